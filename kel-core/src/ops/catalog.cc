// The catalog and record_type.
//
// The filter is upper-cased once, and each of its parts becomes its test
// (any, contains, ends, begins, equals) once. A pathname is upper-cased once
// per entry rather than once per part: upper-casing maps each character on
// its own and never produces or removes a '/', so splitting before or after
// it gives the same parts. An ASCII pathname against an ASCII filter is
// compared in place, folding a-z, which is what full upper-casing does to
// ASCII. The catalog is one walk over the bin blocks: no cost grows faster
// than the number of entries. Entries are judged and handed over where they
// lie in the block just read: nothing is allocated per entry for an ASCII
// pathname, listed or not.
#include "ops/catalog.h"

#include <algorithm>
#include <cstring>

#include "format/bins.h"
#include "format/words.h"
#include "format/unicode.h"
#include "ops/lookups.h"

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

// Comparison of a pathname piece with an upper-cased pattern piece: as
// stored (the pathname already upper-cased), or with ASCII letters folded
// in place (an ASCII pathname, where full upper-casing changes only a-z).
struct Exact {
  static bool eq(std::string_view a, std::string_view upper) { return a == upper; }
};
struct FoldAscii {
  static bool eq(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
      if (c != upper[i]) return false;
    }
    return true;
  }
};

}  // namespace

// One pattern part, its test decided once: the precedence of the rules is
// applied when the filter is prepared, not for every entry.
PathnameFilter::Part PathnameFilter::Part::of(std::string upper) {
  Part p;
  const size_t n = upper.size();
  if (n == 0 || upper == "*") {
    p.test = Test::kAny;
  } else if (upper.front() == '*' && upper.back() == '*' && n >= 3) {
    p.test = Test::kContains;
    p.text = upper.substr(1, n - 2);
  } else if (upper.front() == '*') {
    p.test = Test::kEnds;  // "**" tests for a trailing '*'
    p.text = upper.substr(1);
  } else if (upper.back() == '*') {
    p.test = Test::kBegins;
    p.text = upper.substr(0, n - 1);
  } else {
    p.test = Test::kEquals;
    p.text = std::move(upper);
  }
  return p;
}

namespace {

template <typename Cmp>
bool part_matches(const PathnameFilter::Part& pattern, std::string_view part) {
  using Test = PathnameFilter::Part::Test;
  const std::string_view x = pattern.text;
  switch (pattern.test) {
    case Test::kAny:
      return true;
    case Test::kContains:
      for (size_t i = 0; i + x.size() <= part.size(); ++i) {
        if (Cmp::eq(part.substr(i, x.size()), x)) return true;
      }
      return false;
    case Test::kEnds:
      return part.size() >= x.size() && Cmp::eq(part.substr(part.size() - x.size()), x);
    case Test::kBegins:
      return part.size() >= x.size() && Cmp::eq(part.substr(0, x.size()), x);
    case Test::kEquals:
      return Cmp::eq(part, x);
  }
  return false;
}

// The position of the first '/' in `s` (its size when there is none).
// Parts are short, so a call to memchr costs more than the search: eight
// bytes are tested at a time, a byte equal to '/' becoming a zero byte of
// x ^ 0x2f..2f, found by the borrow trick (whose lowest flagged byte is
// always a true zero; on the little-endian hosts of words.h the lowest byte
// comes first); the last bytes one by one, never reading past `s`.
size_t find_slash(std::string_view s) {
  constexpr uint64_t kSlashes = 0x2f2f2f2f2f2f2f2fULL;
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t eight;
    std::memcpy(&eight, s.data() + i, 8);
    const uint64_t x = eight ^ kSlashes;
    const uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero != 0) return i + static_cast<size_t>(__builtin_ctzll(zero) >> 3);
  }
  while (i < s.size() && s[i] != '/') ++i;
  return i;
}

// The parts of a pathname one at a time, as split_parts gives them; the
// empty text once they run out.
class PartReader {
 public:
  explicit PartReader(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    rest_ = text;
  }
  std::string_view next() {
    if (done_) return std::string_view();
    const size_t slash = find_slash(rest_);
    if (slash == rest_.size()) {
      done_ = true;
      return rest_;
    }
    const std::string_view part = rest_.substr(0, slash);
    rest_.remove_prefix(slash + 1);
    return part;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

template <typename Cmp>
bool parts_match(const std::vector<PathnameFilter::Part>& patterns, std::string_view pathname) {
  PartReader parts(pathname);
  for (const PathnameFilter::Part& pattern : patterns) {
    if (!part_matches<Cmp>(pattern, parts.next())) return false;
  }
  return true;
}

// True when every byte is below 0x80, eight bytes at a time: pathnames
// are tested once per entry on every catalog call.
bool ascii_bytes(std::string_view s) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t eight;
    std::memcpy(&eight, s.data() + i, 8);
    seen |= eight;
  }
  for (; i < s.size(); ++i) seen |= static_cast<unsigned char>(s[i]);
  return (seen & 0x8080808080808080ULL) == 0;
}

}  // namespace

PathnameFilter::PathnameFilter(std::string_view filter) {
  for (std::string_view part : split_parts(filter)) parts_.push_back(Part::of(to_upper_full(part)));
  // Trailing parts that match anything, a missing part included, decide
  // nothing: a pathname is tested up to the last part that can fail.
  while (!parts_.empty() && parts_.back().test == Part::Test::kAny) parts_.pop_back();
  ascii_ = std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return is_ascii(p.text); });
}

bool PathnameFilter::matches(std::string_view pathname) const { return matches(pathname, is_ascii(pathname)); }

bool PathnameFilter::matches(std::string_view pathname, bool ascii) const {
  if (parts_.empty()) return true;
  if (ascii_ && ascii) return parts_match<FoldAscii>(parts_, pathname);
  return parts_match<Exact>(parts_, to_upper_full(pathname));
}

Status catalog_each(NativeFile& file, std::optional<std::string_view> filter,
                    const std::function<bool(const CatalogView&)>& visit) {
  std::optional<PathnameFilter> pattern;
  if (filter) pattern.emplace(*filter);
  std::string decoded;  // the text of a non-ASCII entry, reused
  bool stopped = false;
  // Status and filter are judged on the entry's own bytes in the block; an
  // ASCII pathname is handed over where it lies, and only a non-ASCII one is
  // decoded first (the rare case).
  KEL_TRY(walk_bin_blocks(file.os, file.header, [&](std::span<const int64_t> block, int64_t at, int64_t, int64_t w,
                                                    int64_t) {
    if (stopped) return;
    const int64_t status = block[static_cast<size_t>(at) + 1];
    if (status != status::kRecord && status != status::kAlias) return;
    const std::string_view raw = entry_pathname_bytes(block, at, w);
    CatalogView view;
    view.ascii = ascii_bytes(raw);
    if (view.ascii) {
      view.pathname = trim_trailing_nuls(raw);
    } else {
      decoded = decode_stored_text(raw);
      view.pathname = decoded;
    }
    if (pattern && !pattern->matches(view.pathname, view.ascii)) return;
    view.status = status;
    view.record_type = low32(block[static_cast<size_t>(at) + 4]);
    view.store_time = block[static_cast<size_t>(at) + 5];
    view.info_address = block[static_cast<size_t>(at) + 3];
    stopped = !visit(view);
  }));
  return ok_status();
}

Result<std::vector<CatalogEntry>> catalog(NativeFile& file, std::optional<std::string_view> filter) {
  std::vector<CatalogEntry> out;
  KEL_TRY(catalog_each(file, filter, [&](const CatalogView& e) {
    out.push_back(CatalogEntry{std::string(e.pathname), e.status, e.record_type, e.store_time});
    return true;
  }));
  return out;
}

Result<int32_t> record_type(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, lookup_record(file, pathname));
  return info ? info->record_type() : 0;
}

}  // namespace kel
