// CAPETag: an APEv2 tag (text fields, then a 32-byte footer that begins
// with "APETAGEX") appended behind everything else in a CIO. Fields are
// given as wide text and stored as UTF-8. Not thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ape/ape_io.h"
#include "platform/win32.h"

class CAPETag {
 public:
  // `io` must outlive the tag. This library writes tags only: `analyze`
  // is accepted for the interface's sake and no existing tag is read.
  CAPETag(CIO* io, BOOL analyze = TRUE);

  // Sets the text of field `name` (2 to 255 printable ASCII characters,
  // not "ID3", "TAG", "OggS" or "MP+"; compared without case), replacing
  // an earlier value. An empty or NULL value removes the field, as APEv2
  // allows no empty item. 0 or APE_ERROR_BAD_PARAMETER.
  int SetFieldString(const wchar_t* name, const wchar_t* value);
  // Appends the tag at the end of the stream and returns to the position
  // it started from. Without fields nothing is written. 0 or an error.
  int Save(BOOL useOldId3 = FALSE);

  int fieldCount() const { return int(m_fields.size()); }

 private:
  CIO* m_io;
  std::vector<std::pair<std::string, std::string>> m_fields;
};
