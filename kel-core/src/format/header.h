// The file header: 100 words at word 0. docs/file-format.md lists every word.
#pragma once

#include <array>
#include <cstdint>

#include "format/words.h"
#include "os/os_file.h"
#include "kel/result.h"

namespace kel {

// Word numbers of the header fields the core reads or changes.
namespace hw {
constexpr int kIdentifier = 0;           // "ZKEL" then four zero bytes
constexpr int kHeaderSize = 1;           // 100
constexpr int kVersion = 2;              // "7-JA" then four zero bytes
constexpr int kRecordCount = 3;          // +1 per record store
constexpr int kAliasCount = 4;           // +1 per alias added
constexpr int kEndOfData = 5;            // where the next record goes
constexpr int kDeletedCount = 10;        // +1 per delete
constexpr int kAliasesRemovedCount = 11; // +1 per alias removal
constexpr int kCreateTime = 12;          // ms since 1970 at creation
constexpr int kLastWriteTime = 13;       // ms since 1970 of the last store
constexpr int kMaxHash = 15;             // hash table slots
constexpr int kHashesUsed = 16;          // slots that went from 0 to a bin
constexpr int kHashTableAddress = 19;
constexpr int kBinsPerBlock = 21;
constexpr int kBinsRemaining = 22;
constexpr int kBinSize = 23;             // words per bin
constexpr int kFirstBinAddress = 24;
constexpr int kNextEmptyBin = 25;
constexpr int kBinsUsed = 26;
constexpr int kBinBlocksAdded = 27;
constexpr int kEndOfHeaderFlag = 99;     // -97531
}  // namespace hw

constexpr int kHeaderWords = 100;
constexpr int64_t kEndOfHeaderFlagValue = -97531;
constexpr int64_t kEndMarker = -97532;
constexpr int64_t kInfoFlag = -97534;
// "ZKEL" as the low four bytes of a little-endian word.
constexpr int64_t kIdentifierWord = 0x4c454b5a;
constexpr int64_t kVersionWord = 0x414a2d37;  // "7-JA"

struct FileHeader {
  std::array<int64_t, kHeaderWords> w{};

  int64_t& operator[](int i) { return w[static_cast<size_t>(i)]; }
  int64_t operator[](int i) const { return w[static_cast<size_t>(i)]; }
  // A header word's low 32 bits as a signed number (max_hash, bin_size, ...).
  int32_t low32(int i) const { return kel::low32(w[static_cast<size_t>(i)]); }
  // Moves a counter word by `delta`, wrapping (format/words.h).
  void add(int i, int64_t delta) { w[static_cast<size_t>(i)] = wrapping_add(w[static_cast<size_t>(i)], delta); }
  // True when the first four bytes of word 0 spell "ZKEL".
  bool has_identifier() const { return (w[0] & 0xffffffffLL) == kIdentifierWord; }
};

// Reads and decodes the header. Files shorter than 800 bytes fail with
// "File too small for KEL7 header (L bytes, need 800)". A header whose
// first word spells "ZKEL" only with its bytes reversed (a file written
// with the other byte order) is decoded with every word byte-reversed;
// any other is decoded as stored, so that a damaged identifier leaves the
// other words readable. The identifier itself is not judged here.
Result<FileHeader> read_header(OsFile& file);

// Writes all 100 header words at word 0, little-endian, in one call.
Status write_header(OsFile& file, const FileHeader& header);

}  // namespace kel
