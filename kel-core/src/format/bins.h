// Lookups through the hash table, and the walk over every bin block.
//
// All of them read the slot and bin words from the file (so records stored
// through another handle are found) and take the header values that bound
// the bin area from `header`.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "format/bin_chain.h"
#include "format/header.h"
#include "format/record_info.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// The first entry of `pathname` in its slot's chain whose status satisfies
// `wanted` (any status when absent); its pathname is the requested text.
// nullopt when the slot is 0 or no entry matches; a slot or link that
// names no bin fails (chain_word_error).
Result<std::optional<BinEntry>> find_entry(OsFile& os, const FileHeader& header, std::string_view pathname,
                                           bool (*wanted)(int64_t status) = nullptr);

// find_entry, then the RecordInfo at its info_address (nullopt when the
// address is below 1 or the block fails has_info_flag).
Result<std::optional<RecordInfo>> find_record(OsFile& os, const FileHeader& header, std::string_view pathname);

// find_record for a writer that builds on what a pathname holds: the
// pathname's first entry is taken as find_record takes it, but an entry
// marked deleted (11) or removed (13), which lookups still follow, gives
// nullopt. What was deleted is no longer part of what a write keeps; the
// store that follows rewrites that entry (format/entry_plan.h).
Result<std::optional<RecordInfo>> find_live_record(OsFile& os, const FileHeader& header, std::string_view pathname);

// The walk over every bin block along the block chain, one read per block:
// calls `visit(block, at, m, w, bin_address)` for each entry, in walk
// order: the entry lies at word `at` of `block`, at offset m of its bin at
// `bin_address`, and has w pathname words;
// and its pathname words may run past its bin but not past the block. Fails
// like list_bin_entries.
//
// With `kept`, every block read is kept there afterwards, with its address
// (the spans the visitor saw stay valid), so its bins can serve later
// walks (image_of). Without it, one buffer serves every block, and a span
// is valid only while the visitor runs.
Status walk_bin_blocks(OsFile& os, const FileHeader& header,
                       const std::function<void(std::span<const int64_t> block, int64_t at, int64_t m,
                                                int64_t w, int64_t bin_address)>& visit,
                       std::vector<std::pair<int64_t, Words>>* kept = nullptr);

// The bins of blocks kept by walk_bin_blocks.
BinImage image_of(const FileHeader& header, const std::vector<std::pair<int64_t, Words>>& blocks);

// The pathname bytes of the entry at word `at` of `region` (w pathname
// words), cut to its stored byte length; not decoded. Empty when its words
// do not all lie in `region`.
std::string_view entry_pathname_bytes(std::span<const int64_t> region, int64_t at, int64_t w);

// Every entry of every bin block along the block chain, in walk order, each
// with its stored pathname. Fails with "Bin chain exceeded maximum
// iterations (possible circular reference)" after 10000 blocks, or as soon
// as the chain returns to a block it has read (it would loop until the
// limit).
Result<std::vector<BinEntry>> list_bin_entries(OsFile& os, const FileHeader& header);

}  // namespace kel
