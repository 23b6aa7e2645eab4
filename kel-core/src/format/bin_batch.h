// Looking up many pathnames at once, for operations that visit every
// catalog entry (snapshot_crcs, squeeze).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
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

// The live entries of a file (status 1 record and 2 alias, in the order of
// the walk over all bin blocks: the catalog's order, with the catalog's
// texts), read by one walk whose blocks stay in memory together with the
// hash table, so that looking them all up (find_live_addresses) reads
// nothing more in the usual case. Texts are views: into the kept blocks
// when the stored bytes are ASCII (the text is then the bytes without
// trailing NULs), into `decoded` otherwise. Movable, not copyable.
struct LiveEntries {
  std::vector<std::string_view> names;
  std::vector<const int64_t*> entries;  // where each entry's words lie
  std::vector<int32_t> codes;           // hash_code of each text
  std::vector<int64_t> hashes;          // pathname_hash of each text
  std::vector<std::pair<int64_t, Words>> blocks;
  std::deque<std::string> decoded;
  BinImage image;
  Words table;  // the whole hash table, or empty when it was not read

  LiveEntries() = default;
  LiveEntries(LiveEntries&&) = default;
  LiveEntries& operator=(LiveEntries&&) = default;
  LiveEntries(const LiveEntries&) = delete;
  LiveEntries& operator=(const LiveEntries&) = delete;
};

// Fails as the walk over all bin blocks fails. A hash table that cannot be
// read whole is simply not kept (lookups then read its slots one by one).
Result<LiveEntries> read_live_entries(OsFile& os, const FileHeader& header);

// find_info_addresses for every live entry, served from its blocks and table
// (`header` must be the one `live` was read with).
InfoAddresses find_live_addresses(OsFile& os, const FileHeader& header, const LiveEntries& live);

}  // namespace kel
