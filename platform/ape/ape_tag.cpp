// The APEv2 tag writer.
#include "platform/ape/ape_tag.h"

#include <cstdint>
#include <cstring>

#include "platform/ape/ape_types.h"

namespace {

// Wide text (UTF-16 where wchar_t has 16 bits, code points where it has 32)
// as UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p; ++p) {
    uint32_t c = uint32_t(*p);
    // Removes the sign extension where wchar_t is a signed 16-bit type, so that the range tests
    // below hold.
    if (sizeof(wchar_t) == 2) c &= 0xFFFF;
    if (c >= 0xD800 && c <= 0xDBFF && sizeof(wchar_t) == 2) {
      // p[1] is at worst the terminating 0, which is no low surrogate. D83D DE00 gives 0x10000 +
      // 0xF400 + 0x200 = 0x1F600, and the extra step over p[1] keeps the pair one character.
      const uint32_t low = uint32_t(p[1]) & 0xFFFF;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++p;
      } else {
        c = 0xFFFD;
      }
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Folds ASCII letters only, which is enough because SetFieldString limits keys to 0x20 to 0x7E.
bool sameKey(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

CAPETag::CAPETag(CIO* io, BOOL) : m_io(io) {}

int CAPETag::SetFieldString(const wchar_t* name, const wchar_t* value) {
  if (!name) return APE_ERROR_BAD_PARAMETER;
  std::string key;
  for (const wchar_t* p = name; *p; ++p) {
    if (*p < 0x20 || *p > 0x7E) return APE_ERROR_BAD_PARAMETER;
    key += char(*p);
  }
  if (key.size() < 2 || key.size() > 255 || sameKey(key, "ID3") || sameKey(key, "TAG") ||
      sameKey(key, "OggS") || sameKey(key, "MP+"))
    return APE_ERROR_BAD_PARAMETER;
  // At most one entry can match, as a known key is replaced and not added again. Returning at once
  // also means the iterator is not used after erase has invalidated it. A replaced field keeps the
  // spelling of its first key.
  for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
    if (sameKey(it->first, key)) {
      if (!value || !*value)
        m_fields.erase(it);
      else
        it->second = toUtf8(value);
      return APE_ERROR_SUCCESS;
    }
  }
  if (value && *value) m_fields.emplace_back(key, toUtf8(value));
  return APE_ERROR_SUCCESS;
}

int CAPETag::Save(BOOL) {
  if (m_fields.empty()) return APE_ERROR_SUCCESS;
  if (!m_io) return APE_ERROR_BAD_PARAMETER;
  std::vector<uint8_t> tag;
  for (const auto& field : m_fields) {
    // An item is the value's length, its flags, the key, a 0 byte and the value without a
    // terminator: Title with the text Abc takes 4 + 4 + 5 + 1 + 3 = 17 bytes.
    put32(&tag, uint32_t(field.second.size()));
    put32(&tag, 0);  // UTF-8 text
    tag.insert(tag.end(), field.first.begin(), field.first.end());
    tag.push_back(0);
    tag.insert(tag.end(), field.second.begin(), field.second.end());
  }
  // Counts the items and the footer still to be added: 17 + 32 = 49 for that single item. The
  // limit matches CIO's 32-bit signed positions.
  const uint64_t size = tag.size() + 32;
  if (size > 0x7FFFFFFF) return APE_ERROR_BAD_PARAMETER;
  const char id[] = "APETAGEX";
  tag.insert(tag.end(), id, id + 8);
  put32(&tag, 2000);
  put32(&tag, uint32_t(size));
  put32(&tag, uint32_t(m_fields.size()));
  put32(&tag, 0);  // footer of a tag without a header
  tag.insert(tag.end(), 8, uint8_t(0));

  // Restored after the write whether or not that succeeded; an unknown position (-1) is not
  // restored.
  const int position = m_io->GetPosition();
  if (m_io->Seek(0, APE_FILE_END) != 0) return APE_ERROR_IO_WRITE;
  unsigned int written = 0;
  const int result = m_io->Write(tag.data(), unsigned(tag.size()), &written);
  if (position >= 0) m_io->Seek(position, APE_FILE_BEGIN);
  return (result == 0 && written == tag.size()) ? APE_ERROR_SUCCESS : APE_ERROR_IO_WRITE;
}
