// Looking up a list of pathnames known in advance (the blocks of a window)
// in one batched walk: the slot words they need, then the bins of their
// chains round by round, each bin read once and in address order, bins that
// lie close together in one read.
//
// The outcome is, pathname for pathname, what Lookups::caught_up(file)
// .find_entry gives (the caller has just caught up): an entry found through
// the handle's chain cache is the one its image holds, any other comes from
// walk_chain over the file's bins with its errors. The cache's protocol is
// kept (ops/lookups.h): what the call read is kept only when no other
// handle held the lock when it asked and the header reads the same after
// every read; a call whose slots the handle has never met keeps no chain
// (a one-shot reader), but the hash table, once read under the protocol,
// is kept for the calls to come. Files of long chains, and handles with an
// index, look up one pathname after another through Lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

struct PlannedLookups {
  // For pathnames [0, answered): the info_address of the entry found, or 0
  // when none was found (or its info address is below 1).
  std::vector<int64_t> info_addresses;
  size_t answered = 0;
  // The failure of pathname `answered`, when there was one: the pathnames
  // after it are not answered, as a loop over them would have stopped.
  std::optional<CoreError> error;
};

// The caller has caught up (catch_up): the handle's header is the one on
// disk at that moment.
PlannedLookups look_up_planned(NativeFile& file, std::span<const std::string> pathnames);

}  // namespace kel
