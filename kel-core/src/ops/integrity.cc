// Every finding text below is part of the interface; they are produced in a
// fixed order: header tests first, then the end of data against the file's
// length and the other rules of format/header_rules.h, then each record
// entry in bin-walk order (its info flag, or where it points past the end
// of the file; the info flag as a whole word, while readers judge it by its
// low half), then the bin chains and the records lookups cannot reach
// (ops/integrity_chains.h). Read failures are not findings: an
// unreadable bin chain simply skips the walk, an unreadable info word skips
// its entry. A file cut short is found by its end of data, which then lies
// beyond the file's length, and by the entries and areas that point past it.
// The entries' info blocks are read together, in address order through
// large windows (ops/record_windows.h); only a block no window holds whole
// is read on its own, with the reads a single entry takes.
#include "ops/integrity.h"

#include <algorithm>

#include "ops/integrity_chains.h"
#include "ops/record_windows.h"

#include "format/bins.h"
#include "format/header.h"
#include "format/header_rules.h"
#include "format/record_info.h"
#include "format/words.h"

namespace kel {

namespace {

// The words read for an info block in a window: the 30 fixed words and the
// longest pathname (256 words), so that a window never pulls in a whole
// record's values.
constexpr int64_t kInfoBlockReach = 256;
constexpr size_t kWindowBytes = size_t{8} << 20;

}  // namespace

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

  const Result<uint64_t> length = file.os.size();
  const uint64_t file_words = length.ok() ? *length / 8 : UINT64_MAX;
  // Everything stored lies before end_of_data (a store's end marker sits
  // at it, a bin block added by an alias ends at it).
  if (end >= 0 && static_cast<uint64_t>(end) > file_words) {
    findings.push_back("End of data beyond end of file: " + std::to_string(end) + " (file holds " +
                       std::to_string(file_words) + " words)");
  }
  // The rest of the rules writers hold a header to, where the tests above
  // have not already named the word concerned.
  const bool table_reported = table <= 0 || table >= end;
  const bool first_bin_reported = first_bin <= 0 || first_bin >= end;
  for (const HeaderProblem& p : header_problems(h, length.ok() ? *length : UINT64_MAX)) {
    switch (p.rule) {
      case HeaderRule::kIdentifier:
      case HeaderRule::kEndOfHeaderFlag:
      case HeaderRule::kMaxHash:
      case HeaderRule::kBinSize:
      case HeaderRule::kFileLength:
        continue;
      case HeaderRule::kHashTableAddress:
      case HeaderRule::kHashTableExtent:
        if (table_reported) continue;
        break;
      case HeaderRule::kFirstBinAddress:
      case HeaderRule::kFirstBinExtent:
        if (first_bin_reported) continue;
        break;
      default:
        break;
    }
    findings.push_back("Damaged header: " + p.detail);
  }
  // Where the next record would go, when the layout itself is sound (the
  // bin counters are judged against the walked blocks further on).
  if (length.ok() && header_problems(h, *length).empty()) {
    const Status free_space = check_end_of_data(file, *length);
    constexpr std::string_view kDamaged = "KEL header damaged: ";
    if (!free_space.ok() && free_space.error().message.starts_with(kDamaged)) {
      findings.push_back("Damaged header: " + free_space.error().message.substr(kDamaged.size()));
    }
  }
  // True when `units` int32 units at word `address` do not lie inside the file.
  const auto past_end = [&](int64_t address, int64_t units) {
    if (address < 1 || units < 1) return false;
    return static_cast<uint64_t>(address) > file_words ||
           (static_cast<uint64_t>(units) + 1) / 2 > file_words - static_cast<uint64_t>(address);
  };
  // The first area of a record that lies past the end of the file.
  const auto check_areas = [&](const RecordInfo& info, const std::string& pathname) {
    static constexpr int kAreaWords[6] = {iw::kInternalHeaderAddress, iw::kHeader2Address, iw::kHeader3Address,
                                          iw::kValues1Address,        iw::kValues2Address, iw::kValues3Address};
    for (int word : kAreaWords) {
      if (past_end(info.word(word), info.low32(word + 1))) {
        findings.push_back("Record area past end of file for " + pathname + ": info word " + std::to_string(word));
        break;
      }
    }
  };

  if (auto entries = list_bin_entries(file.os, file.header); entries.ok()) {
    // The info blocks, read in address order through large windows; a
    // block the windows do not hold whole is read on its own below.
    std::vector<int64_t> addresses;
    for (const BinEntry& e : *entries) {
      if (e.status == status::kRecord && e.info_address >= 1 && !past_end(e.info_address, 2 * kInfoFixedWords)) {
        addresses.push_back(e.info_address);
      }
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    std::vector<int64_t> ends(addresses.size());
    const auto readable = static_cast<int64_t>(std::min<uint64_t>(file_words, INT64_MAX));
    for (size_t i = 0; i < addresses.size(); ++i) {
      const int64_t next = i + 1 < addresses.size() ? addresses[i + 1] : readable;
      ends[i] = addresses[i] + std::min<int64_t>(next - addresses[i], kInfoBlockReach);
    }
    // A window that cannot be read skips the entries it was to serve, as
    // an unreadable info word does: the failed read is not made again.
    auto windows = read_record_windows(file.os, addresses, ends, kWindowBytes);

    for (const BinEntry& e : *entries) {
      // A record or alias entry must lead to a record: one below 1 leads
      // lookups to nothing, and a squeeze has nothing to carry for it.
      if ((e.status == status::kRecord || e.status == status::kAlias) && e.info_address < 1) {
        findings.push_back("Entry without a record for " + e.pathname + ": info address " +
                           std::to_string(e.info_address));
        continue;
      }
      if (e.status != status::kRecord || e.info_address < 1) continue;
      if (past_end(e.info_address, 2 * kInfoFixedWords)) {
        findings.push_back("Record past end of file for " + e.pathname + ": info address " +
                           std::to_string(e.info_address));
        continue;
      }
      if (!windows.ok()) continue;
      if (const std::span<const int64_t> words = windows->record(e.info_address); !words.empty()) {
        if (words[iw::kInfoFlag] != kInfoFlag) {
          findings.push_back("Invalid info flag for " + e.pathname + ": " + std::to_string(words[iw::kInfoFlag]) +
                             " (expected " + std::to_string(kInfoFlag) + ")");
        }
        RecordInfo info;
        info.words.assign(words.begin(), words.begin() + kInfoFixedWords);
        check_areas(info, e.pathname);
        continue;
      }
      auto flag = read_word(file.os, e.info_address);
      if (!flag.ok()) continue;
      // Readers take a block by the low half of its flag; the check wants
      // the whole word, so damage to the high half is still reported.
      if (*flag != kInfoFlag) {
        findings.push_back("Invalid info flag for " + e.pathname + ": " + std::to_string(*flag) + " (expected " +
                           std::to_string(kInfoFlag) + ")");
      }
      if (has_info_flag(*flag)) {
        auto info = read_record_info(file.os, e.info_address);
        if (!info.ok() || !*info) continue;
        check_areas(**info, e.pathname);
      }
    }
  }

  // What lookups can and cannot reach (ops/integrity_chains.h).
  check_chains(file, findings);

  if (findings.empty()) findings.emplace_back("File integrity OK");
  return findings;
}

}  // namespace kel
