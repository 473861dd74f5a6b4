// The narrow and wide tag lists.
#include "encoders/tag_list.h"

namespace {

// A std::wstring must not be built from a null pointer.
std::wstring wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

// The owner's converter is called only for text with at least one character.
std::string CTagList::narrow(const wchar_t* text) const {
  return text && *text ? m_narrow(text) : std::string();
}

// The name is narrowed before the search, so two wide names that narrow to the same bytes share
// one pair.
void CTagList::set(const wchar_t* name, const wchar_t* value) {
  setPair(narrow(name), narrow(value));
}

// An index out of range leaves the list unchanged.
void CTagList::setAt(int i, const wchar_t* name, const wchar_t* value) {
  setPairAt(i, narrow(name), narrow(value));
}

void CTagList::append(const wchar_t* name, const wchar_t* value) {
  appendPair(narrow(name), narrow(value));
}

void CWideTagList::set(const wchar_t* name, const wchar_t* value) {
  setPair(wide(name), wide(value));
}

void CWideTagList::setAt(int i, const wchar_t* name, const wchar_t* value) {
  setPairAt(i, wide(name), wide(value));
}

void CWideTagList::append(const wchar_t* name, const wchar_t* value) {
  appendPair(wide(name), wide(value));
}
