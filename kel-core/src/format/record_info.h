// The record info block and the shared readers of record areas.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "os/os_file.h"
#include "format/words.h"

namespace kel {

// Word numbers inside a RecordInfo.
namespace iw {
constexpr int kInfoFlag = 0;
constexpr int kStatus = 1;
constexpr int kPathnameLength = 2;
constexpr int kPathnameHash = 3;
constexpr int kRecordType = 4;
constexpr int kStoreTime = 6;
constexpr int kStoreTime2 = 11;
constexpr int kInternalHeaderAddress = 13;
constexpr int kInternalHeaderLength = 14;
constexpr int kHeader2Address = 15;
constexpr int kHeader2Length = 16;
constexpr int kHeader3Address = 17;
constexpr int kHeader3Length = 18;
constexpr int kValues1Address = 19;
constexpr int kValues1Length = 20;
constexpr int kValues2Address = 21;
constexpr int kValues2Length = 22;
constexpr int kValues3Address = 23;
constexpr int kValues3Length = 24;
constexpr int kAllocatedLength = 25;
constexpr int kNumberValues = 26;
constexpr int kLogicalNumberValues = 27;
constexpr int kPathnameWords = 30;
}  // namespace iw

constexpr int kInfoFixedWords = 30;

struct RecordInfo {
  Words words;           // 30 + ceil(P / 8) words, pathname words included
  std::string pathname;  // decoded (U+FFFD for invalid bytes, trailing NULs removed)

  // The file's bytes from the info block on, as far as they were read with
  // it (a record's small areas usually lie inside and need no read of
  // their own), and the byte offset they start at.
  Words window;
  size_t window_bytes = 0;
  int64_t window_offset = -1;

  // The `n` bytes at byte `offset` when the window holds them all;
  // nullptr otherwise.
  const unsigned char* in_window(int64_t offset, uint64_t n) const {
    if (window_offset < 0 || offset < window_offset) return nullptr;
    const uint64_t skip = static_cast<uint64_t>(offset - window_offset);
    if (skip > window_bytes || n > window_bytes - skip) return nullptr;
    return reinterpret_cast<const unsigned char*>(window.data()) + skip;
  }

  // Word i, or 0 when the block is shorter (never for a valid block).
  int64_t word(int i) const { return i < static_cast<int>(words.size()) ? words[static_cast<size_t>(i)] : 0; }
  int32_t low32(int i) const { return kel::low32(word(i)); }
  int32_t record_type() const { return low32(iw::kRecordType); }
};

// The info flag rule, the same for every reader and the integrity check: a
// block is an info block when the low 32 bits of its word 0 are those of
// -97534 (the high half is not looked at).
bool has_info_flag(int64_t word0);

// The length in words of the info block whose 30 fixed words are `fixed`:
// 30 plus the pathname words its word 2 asks for.
uint64_t info_block_words(std::span<const int64_t> fixed);

// Decodes an info block from its words (info_block_words of them, the
// flag already tested).
RecordInfo parse_record_info(std::span<const int64_t> block);

// Reads the info block at `address`; not found (nullopt) when it fails
// has_info_flag.
Result<std::optional<RecordInfo>> read_record_info(OsFile& file, int64_t address);

// Bytes of the area whose address and length (int32 units) are info words
// `address_word` and `length_word`: empty without any read when the address
// is below 1 or the low 32 bits of the length, as a signed number, are
// below 1; otherwise length * 4 bytes.
Result<Bytes> read_area(OsFile& file, const RecordInfo& info, int address_word, int length_word);

// Internal header as signed int32 units; empty when absent.
Result<std::vector<int32_t>> read_internal_header(OsFile& file, const RecordInfo& info);

enum class ValuesArea { kValues1, kValues2 };
// The values1 or values2 area as doubles (8 bytes each, a trailing 4-byte
// remainder ignored) or as singles widened exactly to double.
Result<std::vector<double>> read_values(OsFile& file, const RecordInfo& info, ValuesArea area,
                                        bool double_precision);

// Units laid out as little-endian bytes, decoded as UTF-8 (U+FFFD), trailing
// U+0000 removed, then White_Space trimmed at both ends.
std::string decode_int32_text(std::span<const int32_t> units);

// Splits at the first U+0000: the first text unchanged, the second with
// U+0000 removed from both its ends. Without U+0000 the second is empty.
std::pair<std::string, std::string> split_unit_pair(std::string_view text);

// The header3 area decoded as UTF-8 (U+FFFD) with trailing U+0000 removed;
// white space kept. Empty when the area is absent.
Result<std::string> decode_area_text(OsFile& file, const RecordInfo& info);

}  // namespace kel
