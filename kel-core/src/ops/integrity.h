// The integrity check: header sanity tests and the info flag of every
// record entry. It reads only; it never fails.
#pragma once

#include <string>
#include <vector>

#include "ops/native_file.h"

namespace kel {

// Findings in the order of the tests, or the single text
// "File integrity OK".
std::vector<std::string> check_file(NativeFile& file);

}  // namespace kel
