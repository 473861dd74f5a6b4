// A file: its top-level boxes read in order up to and including the first
// 'moov', which becomes the movie, keeping the 'ftyp' met on the way.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/isobmff/ap4_atoms.h"
#include "platform/isobmff/ap4_byte_stream.h"
#include "platform/isobmff/ap4_movie.h"

class AP4_File {
 public:
  // A movie box larger than this is not read.
  static constexpr uint64_t kMaxMovieSize = 256 * 1024 * 1024;
  // At most this much of a file type box is kept.
  static constexpr size_t kMaxFileTypeSize = 4096;

  // Parses from the stream's start. A read that fails, or a box that runs
  // past the end of the stream, ends the list of boxes there. The tracks
  // hold references on the stream until the file goes.
  explicit AP4_File(AP4_ByteStream& stream);
  ~AP4_File();
  AP4_File(const AP4_File&) = delete;
  AP4_File& operator=(const AP4_File&) = delete;

  // NULL when no 'ftyp' came before the movie.
  AP4_FtypAtom* GetFileType() const { return m_fileType.get(); }
  // NULL when there is no whole 'moov'.
  AP4_Movie* GetMovie() const { return m_movie.get(); }

 private:
  // Reads `size` bytes at `position` into a new array; NULL on failure.
  static std::unique_ptr<uint8_t[]> readBytes(AP4_ByteStream& stream, uint64_t position, size_t size);

  std::unique_ptr<uint8_t[]> m_fileTypeBytes;
  std::unique_ptr<AP4_FtypAtom> m_fileType;
  std::unique_ptr<AP4_Movie> m_movie;
};
