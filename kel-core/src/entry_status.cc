// These operations find their entry in the bins of the pathname's hash-table
// slot, following the overflow links that a full bin carries in its last
// word. An entry must match the pathname as a lookup does (its hash, then
// its text after full upper-casing), not by hash alone: different pathnames
// can share a hash (a control character folds like '?'), and marking the
// other one would delete or restore a record the caller never named. Only
// the status word is written; the record's words and the hash table never
// change.
#include "entry_status.h"

#include <functional>

#include "format/bin.h"
#include "format/bin_scan.h"
#include "format/hash.h"
#include "format/io.h"

namespace kel {

namespace {

struct Located {
  bool bin_missing = false;
  int64_t status_address = 0;  // 0 when no entry satisfied the condition
};

// Searches the slot's bin chain for the first entry of the pathname (hash
// and text) whose status satisfies `wanted`.
Result<Located> search_by_hash(NativeFile& file, std::string_view pathname,
                               const std::function<bool(int64_t)>& wanted) {
  const FileHeader& h = file.header;
  const int64_t hash = pathname_hash(pathname);
  KEL_ASSIGN(int64_t slot_address, slot_address_of(h, pathname));
  KEL_ASSIGN(int64_t address, read_word(file.os, slot_address));
  Located out;
  if (address < 1) {
    out.bin_missing = true;
    return out;
  }
  const BinBounds bounds = BinBounds::of(h);
  if (bounds.bin_size < kBinEntryFixedWords) return out;
  for (int bins_read = 0; address != 0; ++bins_read) {
    if (bins_read == kMaxBinChain) return chain_error();
    KEL_ASSIGN(Words bin, read_words(file.os, address, static_cast<uint64_t>(bounds.bin_size)));
    int64_t hit = -1;
    const BinScan scan = scan_bin(bin, [&](int64_t m, int64_t w) {
      if (bin[static_cast<size_t>(m)] != hash || !wanted(bin[static_cast<size_t>(m) + 1])) return false;
      if (!pathnames_match(entry_pathname(bin, m, w, false), pathname)) return false;
      hit = m;
      return true;
    });
    if (hit >= 0) {
      out.status_address = address + hit + 1;
      return out;
    }
    address = overflow_link(bin, scan, bounds);
  }
  return out;
}

// Counters come from the file and may hold any value: they wrap around
// like every counter the store moves, never overflow.
void count_one(FileHeader& h, int word) {
  h[word] = static_cast<int64_t>(static_cast<uint64_t>(h[word]) + 1);
}

}  // namespace

Status delete_record(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(file, pathname));
  if (!entry) return CoreError::not_found("Record not found");
  KEL_ASSIGN(Located at, search_by_hash(file, pathname, [](int64_t) { return true; }));
  if (at.bin_missing) return CoreError::not_found("Bin not found");
  if (at.status_address == 0) return CoreError::not_found("Record not found in bin");
  KEL_TRY(write_word(file.os, at.status_address, status::kDeleted));
  count_one(file.header, hw::kDeletedCount);
  return file.flush_header();
}

Status undelete_record(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(Located at, search_by_hash(file, pathname, [](int64_t s) { return s == status::kDeleted; }));
  if (at.bin_missing) return CoreError::not_found("Bin not found");
  if (at.status_address == 0) return CoreError::not_found("Deleted record not found");
  return write_word(file.os, at.status_address, status::kRecord);
}

Status alias_remove(NativeFile& file, std::string_view alias_pathname) {
  KEL_ASSIGN(Located at, search_by_hash(file, alias_pathname, [](int64_t s) { return s == status::kAlias; }));
  if (at.bin_missing) return CoreError::not_found("Alias not found");
  if (at.status_address == 0) return CoreError::not_found("Alias not found in bin");
  KEL_TRY(write_word(file.os, at.status_address, status::kRemovedAlias));
  count_one(file.header, hw::kAliasesRemovedCount);
  return file.flush_header();
}

}  // namespace kel
