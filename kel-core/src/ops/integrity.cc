// Every finding text below is part of the interface; they are produced in a
// fixed order: header tests first, then info flags in bin-walk order. Read
// failures are not findings: an unreadable bin chain simply skips the walk,
// an unreadable info word skips its entry.
#include "ops/integrity.h"

#include "format/bins.h"
#include "format/header.h"
#include "format/record_info.h"
#include "format/words.h"

namespace kel {

std::vector<std::string> check_file(NativeFile& file) {
  const FileHeader& h = file.header;
  const int64_t end = h[hw::kEndOfData];
  std::vector<std::string> findings;

  if (!h.has_identifier()) findings.emplace_back("Invalid KEL identifier (expected ZKEL)");
  if (h[hw::kEndOfHeaderFlag] != kEndOfHeaderFlagValue) {
    findings.push_back("Invalid end-of-header flag: " + std::to_string(h[hw::kEndOfHeaderFlag]) +
                       " (expected " + std::to_string(kEndOfHeaderFlagValue) + ")");
  }
  const int64_t table = h[hw::kHashTableAddress];
  if (table <= 0 || table >= end) {
    findings.push_back("Invalid hash table start address: " + std::to_string(table));
  }
  const int64_t first_bin = h[hw::kFirstBinAddress];
  if (first_bin <= 0 || first_bin >= end) {
    findings.push_back("Invalid first bin address: " + std::to_string(first_bin));
  }
  const int32_t max_hash = h.low32(hw::kMaxHash);
  if (max_hash < 1 || max_hash > 100000) {
    findings.push_back("Unusual max_hash value: " + std::to_string(max_hash));
  }
  const int32_t bin_size = h.low32(hw::kBinSize);
  if (bin_size < 30 || bin_size > 1000) {
    findings.push_back("Unusual bin_size: " + std::to_string(bin_size));
  }

  if (auto entries = list_bin_entries(file.os, file.header); entries.ok()) {
    for (const BinEntry& e : *entries) {
      if (e.status != status::kRecord || e.info_address < 1) continue;
      auto flag = read_word(file.os, e.info_address);
      if (!flag.ok()) continue;
      if (!has_info_flag(*flag)) {
        findings.push_back("Invalid info flag for " + e.pathname + ": " + std::to_string(*flag) +
                           " (expected " + std::to_string(kInfoFlag) + ")");
      }
    }
  }

  if (findings.empty()) findings.emplace_back("File integrity OK");
  return findings;
}

}  // namespace kel
