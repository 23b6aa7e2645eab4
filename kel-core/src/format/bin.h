// Pathname bins: the hash table, bins, bin blocks and the lookups over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../native_file.h"
#include "../result.h"
#include "record.h"

namespace kel {

// Bin entry status values.
namespace status {
constexpr int64_t kRecord = 1;
constexpr int64_t kAlias = 2;
constexpr int64_t kDeleted = 11;
constexpr int64_t kRemovedAlias = 13;
}  // namespace status

constexpr int kBinEntryFixedWords = 7;
constexpr int kMaxBinChain = 10000;

struct BinEntry {
  std::string pathname;  // requested text (find_entry) or stored text (walk)
  int64_t pathname_hash = 0;
  int64_t status = 0;
  int64_t info_address = 0;
  int64_t store_time = 0;
  int32_t byte_length = 0;
  int32_t word_length = 0;
  int32_t record_type = 0;
  int32_t record_type_high = 0;
  int32_t first_day = 0;  // low half of word 6
  int32_t last_day = 0;   // high half of word 6
  // Where the entry lies: address of its bin and its word offset there.
  int64_t bin_address = 0;
  int64_t offset_in_bin = 0;
};

// Looks a pathname up through its hash-table slot, following overflow
// links; nullopt when not found. Status is not tested.
Result<std::optional<BinEntry>> find_entry(NativeFile& file, std::string_view pathname);

// find_entry, then the RecordInfo at its info_address (nullopt when the
// address is below 1 or the info flag is wrong).
Result<std::optional<RecordInfo>> find_record(NativeFile& file, std::string_view pathname);

// Every entry of every bin block along the chain, in walk order. Fails with
// "Bin chain exceeded maximum iterations (possible circular reference)"
// after 10000 blocks, or as soon as the chain returns to a block it has
// read (it would loop until the limit).
Result<std::vector<BinEntry>> list_bin_entries(NativeFile& file);

}  // namespace kel
