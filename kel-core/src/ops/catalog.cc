// The catalog and record_type.
//
// The filter is upper-cased once. A pathname is upper-cased once per entry
// rather than once per part: upper-casing maps each character on its own and
// never produces or removes a '/', so splitting before or after it gives the
// same parts. The catalog is one walk over the bin blocks plus a linear
// filter: no cost grows faster than the number of entries.
#include "ops/catalog.h"

#include "format/bins.h"
#include "format/unicode.h"
#include "ops/store.h"

namespace kel {

namespace {

// Removes every leading and trailing '/' and splits the rest at each '/'.
std::vector<std::string_view> split_parts(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

bool part_matches(std::string_view pattern, std::string_view part) {
  if (pattern.empty() || pattern == "*") return true;
  if (pattern.front() == '*') {
    if (pattern.back() == '*' && pattern.size() >= 3) {
      return part.find(pattern.substr(1, pattern.size() - 2)) != std::string_view::npos;
    }
    return part.ends_with(pattern.substr(1));
  }
  if (pattern.back() == '*') return part.starts_with(pattern.substr(0, pattern.size() - 1));
  return part == pattern;
}

}  // namespace

PathnameFilter::PathnameFilter(std::string_view filter) {
  for (std::string_view part : split_parts(filter)) parts_.push_back(to_upper_full(part));
}

bool PathnameFilter::matches(std::string_view pathname) const {
  const std::string upper = to_upper_full(pathname);
  const std::vector<std::string_view> parts = split_parts(upper);
  for (size_t i = 0; i < parts_.size(); ++i) {
    const std::string_view part = i < parts.size() ? parts[i] : std::string_view();
    if (!part_matches(parts_[i], part)) return false;
  }
  return true;
}

Result<std::vector<CatalogEntry>> catalog(NativeFile& file, std::optional<std::string_view> filter) {
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file.os, file.header));
  std::optional<PathnameFilter> pattern;
  if (filter) pattern.emplace(*filter);
  std::vector<CatalogEntry> out;
  for (BinEntry& e : entries) {
    if (e.status != status::kRecord && e.status != status::kAlias) continue;
    if (pattern && !pattern->matches(e.pathname)) continue;
    out.push_back(CatalogEntry{std::move(e.pathname), e.status, e.record_type});
  }
  return out;
}

Result<int32_t> record_type(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, lookup_record(file, pathname));
  return info ? info->record_type() : 0;
}

}  // namespace kel
