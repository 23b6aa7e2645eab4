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

// The first entry of the pathname whose status satisfies `wanted`, in its
// slot's bin chain. A slot below 1 names no bin.
Result<Located> locate(NativeFile& file, std::string_view pathname, const std::function<bool(int64_t)>& wanted) {
  KEL_ASSIGN(int64_t slot_address, slot_address_of(file.header, pathname));
  KEL_ASSIGN(int64_t slot, read_word(file.os, slot_address));
  Located out;
  if (slot < 1) {
    out.bin_missing = true;
    return out;
  }
  if (file.header.low32(hw::kBinSize) < kBinEntryFixedWords) return out;
  KEL_ASSIGN(std::optional<BinEntry> entry, find_in_chain(file, slot, pathname, wanted));
  if (entry) out.status_address = entry->bin_address + entry->offset_in_bin + 1;
  return out;
}

// Counters come from the file and may hold any value: they wrap around
// like every counter the store moves, never overflow.
void count_one(FileHeader& h, int word) {
  h[word] = static_cast<int64_t>(static_cast<uint64_t>(h[word]) + 1);
}

}  // namespace

Status delete_record(NativeFile& file, std::string_view pathname) {
  // The entry the lookup finds is the one marked: it is the first entry of
  // the pathname in its slot's chain, whatever its status, so no second
  // search is needed (and the chain's "Bin not found" and "Record not found
  // in bin" cannot occur once the lookup found it).
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(file, pathname));
  if (!entry) return CoreError::not_found("Record not found");
  const int64_t status_address = entry->bin_address + entry->offset_in_bin + 1;
  KEL_TRY(write_word(file.os, status_address, status::kDeleted));
  count_one(file.header, hw::kDeletedCount);
  return file.flush_header();
}

Status undelete_record(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(Located at, locate(file, pathname, [](int64_t s) { return s == status::kDeleted; }));
  if (at.bin_missing) return CoreError::not_found("Bin not found");
  if (at.status_address == 0) return CoreError::not_found("Deleted record not found");
  return write_word(file.os, at.status_address, status::kRecord);
}

Status alias_remove(NativeFile& file, std::string_view alias_pathname) {
  KEL_ASSIGN(Located at, locate(file, alias_pathname, [](int64_t s) { return s == status::kAlias; }));
  if (at.bin_missing) return CoreError::not_found("Alias not found");
  if (at.status_address == 0) return CoreError::not_found("Alias not found in bin");
  KEL_TRY(write_word(file.os, at.status_address, status::kRemovedAlias));
  count_one(file.header, hw::kAliasesRemovedCount);
  return file.flush_header();
}

}  // namespace kel
