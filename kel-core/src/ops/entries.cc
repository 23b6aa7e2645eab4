// These operations find their entry in the bins of the pathname's hash-table
// slot (walk_chain). An entry must match the pathname as a lookup does (its
// hash, then its text after full upper-casing), not by hash alone: different
// pathnames can share a hash (a control character folds like '?'), and
// marking the other one would delete or restore a record the caller never
// named. A status change writes only the status word, then the header with
// its counter; the in-memory header changes only once that write succeeded.
#include "ops/entries.h"

#include <optional>
#include <set>

#include "format/bins.h"
#include "format/entry_plan.h"
#include "format/hash.h"
#include "format/unicode.h"
#include "format/words.h"
#include "ops/record_store.h"

namespace kel {

namespace {

struct Located {
  bool bin_missing = false;
  int64_t status_address = 0;  // 0 when no entry satisfied the condition
};

// The first entry of the pathname whose status satisfies `wanted`, in its
// slot's bin chain.
Result<Located> locate(NativeFile& file, std::string_view pathname, bool (*wanted)(int64_t)) {
  KEL_ASSIGN(int64_t slot_address, slot_address_of(file.header, pathname));
  KEL_ASSIGN(int64_t slot, read_word(file.os, slot_address));
  Located out;
  // A slot value below 1 is an empty slot here; any other value that names
  // no bin fails the lookup below (format/bin_chain.h).
  if (slot < 1) {
    out.bin_missing = true;
    return out;
  }
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(file.os, file.header, pathname, wanted));
  if (entry) out.status_address = entry->bin_address + entry->offset_in_bin + 1;
  return out;
}

// Writes the new status, then counts it in header word `counter` (when
// given).
Status mark(NativeFile& file, int64_t status_address, int64_t new_status, int counter) {
  KEL_TRY(write_word(file.os, status_address, new_status));
  if (counter < 0) return ok_status();
  FileHeader next = file.header;
  next.add(counter, 1);
  return file.commit_header(next);
}

// The parts of a pathname "/A/B/C/D/E/F/" without its D part, upper-cased,
// joined by '/'; nullopt when it has not six parts.
std::optional<std::string> series_key(std::string_view pathname) {
  if (pathname.size() < 7 || pathname.front() != '/' || pathname.back() != '/') return std::nullopt;
  std::string key;
  int part = 0;
  size_t start = 1;
  while (start < pathname.size()) {
    const size_t slash = pathname.find('/', start);
    if (slash == std::string_view::npos) return std::nullopt;
    if (part != 3) {
      key += to_upper_full(pathname.substr(start, slash - start));
      key += '/';
    }
    ++part;
    start = slash + 1;
  }
  if (part != 6) return std::nullopt;
  return key;
}

}  // namespace

Status delete_record(NativeFile& file, std::string_view pathname) {
  // The entry the lookup finds is the one marked: it is the first entry of
  // the pathname in its slot's chain, whatever its status, so no second
  // search is needed (and the chain's "Bin not found" and "Record not found
  // in bin" cannot occur once the lookup found it).
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(file.os, file.header, pathname));
  if (!entry) return CoreError::not_found("Record not found");
  return mark(file, entry->bin_address + entry->offset_in_bin + 1, status::kDeleted, hw::kDeletedCount);
}

Status undelete_record(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(Located at, locate(file, pathname, [](int64_t s) { return s == status::kDeleted; }));
  if (at.bin_missing) return CoreError::not_found("Bin not found");
  if (at.status_address == 0) return CoreError::not_found("Deleted record not found");
  return mark(file, at.status_address, status::kRecord, -1);
}

Result<std::vector<std::string>> undelete_series(NativeFile& file, std::string_view series_pathname) {
  const std::optional<std::string> wanted = series_key(series_pathname);
  if (!wanted) return CoreError::invalid_input("Not a series pathname");
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file.os, file.header));
  std::set<std::string> live;
  for (const BinEntry& e : entries) {
    if (e.status == status::kRecord || e.status == status::kAlias) live.insert(to_upper_full(e.pathname));
  }
  std::vector<std::string> out;
  std::set<std::string> done;
  for (const BinEntry& e : entries) {
    if (e.status != status::kDeleted) continue;
    std::optional<std::string> key = series_key(e.pathname);
    if (!key || *key != *wanted) continue;
    std::string upper = to_upper_full(e.pathname);
    if (live.count(upper) != 0 || !done.insert(upper).second) continue;
    KEL_TRY(undelete_record(file, e.pathname));
    out.push_back(e.pathname);
  }
  return out;
}

Status alias_remove(NativeFile& file, std::string_view alias_pathname) {
  KEL_ASSIGN(Located at, locate(file, alias_pathname, [](int64_t s) { return s == status::kAlias; }));
  if (at.bin_missing) return CoreError::not_found("Alias not found");
  if (at.status_address == 0) return CoreError::not_found("Alias not found in bin");
  return mark(file, at.status_address, status::kRemovedAlias, hw::kAliasesRemovedCount);
}

Status alias_add(NativeFile& file, std::string_view primary_pathname, std::string_view alias_pathname) {
  KEL_TRY(validate_pathname(alias_pathname));
  KEL_ASSIGN(std::optional<BinEntry> primary, find_entry(file.os, file.header, primary_pathname));
  if (!primary) return CoreError::not_found("Primary record not found");
  const int64_t now = current_time_millis();

  FileHeader next = file.header;
  NewEntry entry{alias_pathname, status::kAlias, primary->info_address, primary->record_type, now};
  KEL_ASSIGN(EntryPlan plan, plan_entry(file.os, file.header, next, entry));
  next.add(hw::kAliasCount, 1);
  next[hw::kLastWriteTime] = now;
  return commit_entry(file, plan, next);
}

Result<AliasList> alias_list(NativeFile& file) {
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file.os, file.header));
  AliasList out;
  for (BinEntry& e : entries) {
    if (e.status == status::kAlias) out.emplace_back(std::move(e.pathname), e.info_address);
  }
  return out;
}

}  // namespace kel
