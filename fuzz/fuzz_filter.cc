// Catalog filters. The input is lines: the first is the filter, each further
// line a pathname (at most kMaxPathnames). The pathnames are stored in a new
// file (every third one as an alias of the first stored record, the rest as
// text records) and the catalog is listed with and without the filter.
// Invariants:
//  * the filtered catalog is the unfiltered one with some entries left out,
//    in the same order, and the empty filter leaves nothing out;
//  * where the filter and a pathname are plain ASCII, the pathname is kept
//    exactly when the matching rules below say so.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "kel/file.h"

namespace {

constexpr size_t kMaxPathnames = 12;

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Removes every leading and trailing '/' and splits at each '/'.
std::vector<std::string> parts_of(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::vector<std::string> out;
  for (std::string_view p : split(s, '/')) out.push_back(upper(p));
  return out;
}

bool part_matches(std::string_view pattern, std::string_view part) {
  if (pattern.empty() || pattern == "*") return true;
  if (pattern.front() == '*') {
    if (pattern.back() == '*' && pattern.size() >= 3)
      return part.find(pattern.substr(1, pattern.size() - 2)) != std::string_view::npos;
    return part.ends_with(pattern.substr(1));
  }
  if (pattern.back() == '*') return part.starts_with(pattern.substr(0, pattern.size() - 1));
  return part == pattern;
}

// The matching rules for ASCII texts, written out independently of the core.
bool reference_match(std::string_view filter, std::string_view pathname) {
  const std::vector<std::string> patterns = parts_of(filter);
  const std::vector<std::string> parts = parts_of(pathname);
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (!part_matches(patterns[i], i < parts.size() ? std::string_view(parts[i]) : std::string_view()))
      return false;
  }
  return true;
}

bool same_entry(const kel::CatalogEntry& a, const kel::CatalogEntry& b) {
  return a.pathname == b.pathname && a.status == b.status && a.record_type == b.record_type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines = split(input, '\n');
  const std::string_view filter = lines[0];
  lines.erase(lines.begin());
  if (lines.size() > kMaxPathnames) lines.resize(kMaxPathnames);

  auto created = kel::File::create(fuzz::scratch().path("filter.kel"));
  FUZZ_CHECK(created.ok());
  kel::File& file = created.value();
  std::optional<std::string_view> primary;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (primary && i % 3 == 2) {
      (void)file.alias_add(*primary, lines[i]);
    } else if (file.write_text(lines[i], std::to_string(i)).ok() && !primary) {
      primary = lines[i];
    }
  }

  auto all = file.catalog(std::nullopt);
  FUZZ_CHECK(all.ok());
  auto kept = file.catalog(filter);
  FUZZ_CHECK(kept.ok());
  auto everything = file.catalog(std::string_view());
  FUZZ_CHECK(everything.ok() && everything->size() == all->size());

  // Subsequence in order; where everything is ASCII, exactly the entries the
  // rules keep.
  size_t k = 0;
  const bool ascii_filter = is_ascii(filter);
  for (const kel::CatalogEntry& e : *all) {
    const bool listed = k < kept->size() && same_entry((*kept)[k], e);
    if (listed) ++k;
    if (ascii_filter && is_ascii(e.pathname)) FUZZ_CHECK(listed == reference_match(filter, e.pathname));
  }
  FUZZ_CHECK(k == kept->size());

  // Each listed pathname leads back to a text record, unless it was stored
  // with bytes that are not UTF-8 (listed with U+FFFD in their place).
  for (const kel::CatalogEntry& e : *all) {
    if (std::find(lines.begin(), lines.end(), e.pathname) == lines.end()) continue;
    auto type = file.record_type(e.pathname);
    FUZZ_CHECK(type.ok() && *type == 300);
  }
  return 0;
}
