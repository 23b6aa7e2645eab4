#include "format/header.h"

#include <cstring>
#include <string>

#include "format/words.h"

namespace kel {

Result<FileHeader> read_header(OsFile& file) {
  unsigned char raw[kHeaderWords * 8];
  // One read in the usual case; the file's length is asked for only to
  // word the error about a file too short to hold a header.
  KEL_ASSIGN(size_t got, file.read_up_to(0, raw, sizeof raw));
  if (got < sizeof raw) {
    KEL_ASSIGN(uint64_t length, file.size());
    return CoreError::invalid_data("File too small for KEL7 header (" + std::to_string(length) +
                                   " bytes, need 800)");
  }
  FileHeader h;
  // Bytes 7, 6, 5, 4 of a reversed word 0 spell the identifier.
  const bool reversed = std::memcmp(raw, "ZKEL", 4) != 0 && raw[7] == 'Z' && raw[6] == 'K' && raw[5] == 'E' &&
                        raw[4] == 'L';
  const bool native_order = !reversed;
  for (int i = 0; i < kHeaderWords; ++i) {
    int64_t v = load_le64(raw + i * 8);
    if (!native_order) v = static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v)));
    h[i] = v;
  }
  return h;
}

Status write_header(OsFile& file, const FileHeader& header) {
  return write_words(file, 0, std::span<const int64_t>(header.w.data(), header.w.size()));
}

}  // namespace kel
