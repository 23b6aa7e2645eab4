// Storing and fetching records: the store protocol shared by every writer,
// the crash-safe commit of a new bin entry, and the lookup-then-decode of
// every reader.
//
// A writer validates its pathname, then its own inputs (its encoder), and
// hands the RecordImage to the store, which checks the area sizes once for
// every record kind and lays the record out at end_of_data (see store.cc
// for the write order that keeps a crash from corrupting earlier records).
#pragma once

#include <sys/uio.h>

#include <optional>
#include <string_view>
#include <type_traits>

#include "format/bins.h"
#include "format/entry_plan.h"
#include "format/hash.h"
#include "format/record_image.h"
#include "kel/result.h"
#include "ops/batch_store.h"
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

// Appends the record's words to a gather list: the info words, each body
// part with its zero padding and, with `end_marker`, the end marker. The
// list views `place` and `image`, which must outlive its use.
void append_record_parts(const RecordPlace& place, const RecordImage& image, bool end_marker,
                         std::vector<struct iovec>& parts);

// Stores `image` under `pathname` (already validated) and makes it
// reachable; returns the record's info address. Fails, writing nothing,
// with check_area_sizes, a damaged header or bin chain.
Result<int64_t> store_image(NativeFile& file, std::string_view pathname, const RecordImage& image);
// The same with the store time `now` (a run of stores shares one).
Result<int64_t> store_image(NativeFile& file, std::string_view pathname, const RecordImage& image, int64_t now);

// The whole writer: validate_pathname, then `encode()` (a
// Result<RecordImage>), then store_record (ops/batch_store.h: store_image's
// result, through the handle's RunImage).
template <typename Encode>
Status write_record(NativeFile& file, std::string_view pathname, Encode&& encode) {
  KEL_TRY(validate_pathname(pathname));
  KEL_ASSIGN(RecordImage image, encode());
  return store_record(file, pathname, image);
}

// Lookups for readers, which take no lock: find_entry / find_record
// through the handle's chain cache (ops/lookups.h), and when they find
// nothing, catch_up (another handle may have added bins beyond the header
// this handle holds, or squeezed the file) and once more when that changed
// anything.
Result<std::optional<BinEntry>> lookup_entry(NativeFile& file, std::string_view pathname);
Result<std::optional<RecordInfo>> lookup_record(NativeFile& file, std::string_view pathname);

// The whole reader: the pathname's record (lookup_record), decoded with
// `decode(os, info)` (a Result<T>); nullopt when the pathname leads to no
// record.
template <typename Decode>
auto read_record(NativeFile& file, std::string_view pathname, Decode&& decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, OsFile&, const RecordInfo&>::Value>> {
  using T = typename std::invoke_result_t<Decode, OsFile&, const RecordInfo&>::Value;
  KEL_ASSIGN(std::optional<RecordInfo> info, lookup_record(file, pathname));
  if (!info) return std::optional<T>();
  KEL_ASSIGN(T value, decode(file.os, *info));
  return std::optional<T>(std::move(value));
}

}  // namespace kel
