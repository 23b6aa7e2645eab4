// Storing one record: the store protocol shared by every writer (the
// record laid out at end_of_data, its words, the header, the crash-safe
// commit of its bin entry). Runs of stores (ops/store.h) are built from
// these steps; they check the area sizes once for every record kind (see
// record_store.cc for the write order that keeps a crash from corrupting
// earlier records).
#pragma once

#include "os/system.h"

#include <string_view>
#include <vector>

#include "format/bins.h"
#include "format/entry_plan.h"
#include "format/hash.h"
#include "format/record_image.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Steps 2-5 of every store and of alias_add, in the order that keeps a
// crash harmless: the new bin block (if planned), the header `next` (taken
// as the in-memory header once written), the entry, the link of a fresh
// bin. The first failing write ends it.
Status commit_entry(NativeFile& file, const EntryPlan& plan, const FileHeader& next);

// A record laid out at the end of data of a header: its first word S
// (end_of_data), the word E just past it (where its end marker goes and the
// next record or bin block starts) and its info words with the pathname.
struct RecordPlace {
  int64_t start = 0;
  int64_t end = 0;
  Words info;
};

// Lays `image` out at `header`'s end_of_data with store time `now`; writes
// nothing. Fails with check_area_sizes or "Invalid end_of_data address".
Result<RecordPlace> place_record(const FileHeader& header, std::string_view pathname, const RecordImage& image,
                                 int64_t now);
// The same into `place`, whose info buffer is reused; on failure `place`
// may hold anything.
Status place_record_into(RecordPlace& place, const FileHeader& header, std::string_view pathname,
                         const RecordImage& image, int64_t now);

// Appends the record's words to a gather list: the info words, each body
// part with its zero padding and, with `end_marker`, the end marker. The
// list views `place` and `image`, which must outlive its use.
void append_record_parts(const RecordPlace& place, const RecordImage& image, bool end_marker,
                         std::vector<WritePart>& parts);

// Stores `image` under `pathname` (already validated) and makes it
// reachable; returns the record's info address. Fails, writing nothing,
// with check_area_sizes, a damaged header or bin chain.
Result<int64_t> store_image(NativeFile& file, std::string_view pathname, const RecordImage& image);
// The same with the store time `now` (a run of stores shares one).
Result<int64_t> store_image(NativeFile& file, std::string_view pathname, const RecordImage& image, int64_t now);

}  // namespace kel
