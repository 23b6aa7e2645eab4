// Looking up many pathnames at once, for operations that visit every
// catalog entry (snapshot_crcs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/bin_chain.h"
#include "format/header.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

struct InfoAddresses {
  // For pathname i: the info_address of the entry that find_entry finds,
  // or 0 when it finds none.
  std::vector<int64_t> address;
  // For pathname i: the error find_entry fails with, if it fails.
  std::unordered_map<size_t, CoreError> errors;
};

// The outcome of find_entry for each pathname, exactly, but with each
// hash-table slot and each bin of its chain read once for all the
// pathnames of that slot rather than once per pathname.
//
// With `hash_table` (the words of the whole hash table, read at once) and
// `image` (bins already in memory), slots and bins come from memory where
// they can; the outcome is the same.
//
// With `own_entries` (one per pathname, or empty), pathname i was read from
// the entry whose words start at own_entries[i] in `image`'s memory: when
// the walk meets that very entry (same memory, pathname words inside its
// bin) its text is known to match and is not compared again.
InfoAddresses find_info_addresses(OsFile& os, const FileHeader& header, std::span<const std::string_view> pathnames,
                                  std::span<const int64_t> hash_table = {}, const BinImage* image = nullptr,
                                  std::span<const int64_t* const> own_entries = {});

}  // namespace kel
