// Aliases: second bin entries (status 2) that lead to an existing record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_file.h"
#include "result.h"

namespace kel {

// Adds an alias entry for `alias_pathname` that copies the primary entry's
// info address and record type. The alias pathname is validated; the
// primary is looked up whatever its status ("Primary record not found").
// Counts the alias in header word 4 and sets the last write time.
Status alias_add(NativeFile& file, std::string_view primary_pathname, std::string_view alias_pathname);

// (alias pathname, info address) of every entry with status 2, in walk order.
Result<std::vector<std::pair<std::string, int64_t>>> alias_list(NativeFile& file);

}  // namespace kel
