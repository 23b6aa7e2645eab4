// An alias entry is placed like a record's entry (format/bin_insert.h) and
// written in the same crash-safe order: a new bin block first when needed,
// then the header that claims it, then the entry, then the link that makes
// a fresh bin reachable.
#include "aliases.h"

#include "format/bin.h"
#include "format/bin_insert.h"
#include "format/hash.h"

namespace kel {

Status alias_add(NativeFile& file, std::string_view primary_pathname, std::string_view alias_pathname) {
  KEL_TRY(validate_pathname(alias_pathname));
  KEL_ASSIGN(std::optional<BinEntry> primary, find_entry(file, primary_pathname));
  if (!primary) return CoreError::not_found("Primary record not found");
  const int64_t now = current_time_millis();

  FileHeader next = file.header;
  NewEntry entry{alias_pathname, status::kAlias, primary->info_address, primary->record_type, now};
  KEL_ASSIGN(EntryPlan plan, plan_entry(file, next, entry));
  next[hw::kAliasCount] = static_cast<int64_t>(static_cast<uint64_t>(next[hw::kAliasCount]) + 1);
  next[hw::kLastWriteTime] = now;

  KEL_TRY(write_new_block(file, plan));
  KEL_TRY(write_header(file.os, next));
  file.header = next;
  KEL_TRY(write_entry(file, plan));
  return write_bin_link(file, plan);
}

Result<std::vector<std::pair<std::string, int64_t>>> alias_list(NativeFile& file) {
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file));
  std::vector<std::pair<std::string, int64_t>> out;
  for (BinEntry& e : entries) {
    if (e.status == status::kAlias) out.emplace_back(std::move(e.pathname), e.info_address);
  }
  return out;
}

}  // namespace kel
