// Pathnames: validation and the two hashes.
#pragma once

#include <cstdint>
#include <string_view>

#include "kel/result.h"

namespace kel {

constexpr size_t kMaxPathnameBytes = 393;

// Five tests in order: "Empty pathname", "Pathname exceeds 393 bytes",
// "Pathname must start and end with '/'", "Pathname must have exactly 7
// slashes (got N)", "Pathname contains null byte" (all invalid-input).
Status validate_pathname(std::string_view pathname);

// h = h * 31 + fold(b) over every byte, wrapping; 0 becomes 1.
int64_t pathname_hash(std::string_view pathname);

// The hash-table slot: the xor of k-bit groups of the folded first 400
// bytes, modulo max_hash. Requires max_hash >= 2.
int32_t hash_code(std::string_view pathname, int32_t max_hash);

// The matching rule: equal after full Unicode upper-casing. `stored` is
// already decoded (U+FFFD for invalid bytes, trailing NULs removed).
bool pathnames_match(std::string_view stored, std::string_view requested);

}  // namespace kel
