// The catalog: the records and aliases of a file in bin-walk order,
// optionally narrowed by a wildcard filter on the pathname parts.
//
// Filter: leading and trailing '/' are removed, the rest is split at each
// '/', and each part is a pattern for the pathname part at the same place
// (missing pathname parts compare as the empty text). A pattern part that is
// empty or "*" matches anything; "*X*" (3 characters or more) contains X;
// "*X" ends with X; "X*" begins with X; anything else must be equal. All
// comparisons are made on full Unicode upper-case forms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Entries with status 1 or 2 whose pathname matches `filter` (all of them
// when there is none). Fails with the walk's errors; no partial list.
Result<std::vector<CatalogEntry>> catalog(NativeFile& file, std::optional<std::string_view> filter);

// The same entries, in the same order, handed one at a time to `visit`
// (File::catalog_each); the view's pathname lies in the bin block read last
// or in a buffer reused for the next entry. `visit` returns false to stop.
// Fails with the walk's errors after visiting the entries before the
// failure.
Status catalog_each(NativeFile& file, std::optional<std::string_view> filter,
                    const std::function<bool(const CatalogView&)>& visit);

// The record type code of the record the pathname leads to (deleted records
// and aliases included), 0 when it is not found.
Result<int32_t> record_type(NativeFile& file, std::string_view pathname);

// The filter matching on its own, for callers that list entries themselves.
class PathnameFilter {
 public:
  explicit PathnameFilter(std::string_view filter);
  bool matches(std::string_view pathname) const;
  // The same test for a pathname whose ASCII-ness the caller knows.
  bool matches(std::string_view pathname, bool ascii) const;

  // A pattern part: its test and the upper-cased text X it compares.
  struct Part {
    enum class Test { kAny, kContains, kEnds, kBegins, kEquals };
    Test test = Test::kAny;
    std::string text;
    static Part of(std::string upper);  // from an upper-cased pattern part
  };

 private:
  std::vector<Part> parts_;  // up to the last one that is not kAny
  bool ascii_ = false;              // every pattern part is ASCII
};

}  // namespace kel
