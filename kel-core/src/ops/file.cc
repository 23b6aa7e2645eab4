// kel::File: each member is one operation of the layers below, on the
// handle's NativeFile. Writers are validate-encode-store (write_record),
// readers are lookup-decode (read_record); nothing here knows a record's
// layout.
//
// Invariant: every member that writes holds the file's write lock for its
// whole duration (copying: the destination's), so that handles sharing a
// file, in one process or several, never place two records in the same
// space; members that read many entries catch up with the file first.
#include "kel/file.h"

#include "format/bins.h"
#include "ops/catalog.h"
#include "ops/checksums.h"
#include "ops/copy.h"
#include "ops/entries.h"
#include "ops/integrity.h"
#include "ops/native_file.h"
#include "ops/record_check.h"
#include "ops/series_blocks.h"
#include "ops/series_list.h"
#include "ops/irregular_read.h"
#include "ops/series_merge.h"
#include "ops/squeeze.h"
#include "ops/dead_space.h"
#include "ops/lookups.h"
#include "ops/store.h"
#include "records/array.h"
#include "records/grid.h"
#include "records/location.h"
#include "records/paired_data.h"
#include "records/text.h"
#include "records/timeseries.h"

namespace kel {

File::File(std::unique_ptr<NativeFile> impl) : impl_(std::move(impl)) {}
// A moved-from File holds a null impl_; is_open is the member that tests for it.
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

// The NativeFile is moved onto the heap, so moving a File moves only the pointer.
Result<File> File::open(const std::string& path) {
  KEL_ASSIGN(NativeFile f, open_file(path));
  return File(std::make_unique<NativeFile>(std::move(f)));
}

// Same as open, but the bytes come from `source`, with `name` and `options` passed through
// unchanged.
Result<File> File::open_source(std::shared_ptr<RangeSource> source, const std::string& name,
                               const SourceOptions& options) {
  KEL_ASSIGN(NativeFile f, kel::open_source(std::move(source), name, options));
  return File(std::make_unique<NativeFile>(std::move(f)));
}

// Wraps create_file's NativeFile the same way as open.
Result<File> File::create(const std::string& path) {
  KEL_ASSIGN(NativeFile f, create_file(path));
  return File(std::make_unique<NativeFile>(std::move(f)));
}

bool File::is_open() const { return impl_ != nullptr && impl_->os.is_open(); }

// Read from the in-memory header with no catch_up, so it shows the header as this handle last read
// or committed it.
int64_t File::record_count() const { return impl_->header[hw::kRecordCount]; }

// Catches up first, so entries written through other handles since the last read are listed.
Result<std::vector<CatalogEntry>> File::catalog(std::optional<std::string_view> filter) {
  KEL_TRY(catch_up(*impl_));
  return kel::catalog(*impl_, filter);
}

// Catches up like catalog, then hands each entry to `visit` instead of collecting them.
Status File::catalog_each(std::optional<std::string_view> filter,
                          const std::function<bool(const CatalogView&)>& visit) {
  KEL_TRY(catch_up(*impl_));
  return kel::catalog_each(*impl_, filter, visit);
}

// A single lookup: no lock and no catch_up.
Result<int32_t> File::record_type(std::string_view pathname) { return kel::record_type(*impl_, pathname); }

// The lock is taken before write_record, which runs the encoder after validating the pathname;
// `text` is captured by reference, which holds because the lambda runs inside this call.
Status File::write_text(std::string_view pathname, std::string_view text) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] { return encode_text(text); });
}

// Readers take no lock; the optional is empty when read_record finds no record.
Result<std::optional<std::string>> File::read_text(std::string_view pathname) {
  return read_record(*impl_, pathname, decode_text);
}

Status File::write_ts(std::string_view pathname, std::span<const double> values, std::string_view units,
                      std::string_view data_type) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] { return encode_ts(values, units, data_type); });
}

Status File::write_ts_irregular(std::string_view pathname, std::span<const int32_t> times,
                                std::span<const double> values, int32_t time_granularity_seconds,
                                std::string_view units, std::string_view data_type) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] {
    return encode_ts_irregular(times, values, time_granularity_seconds, units, data_type);
  });
}

// The pathname is set from the argument as the caller spelled it, not from the stored entry.
Result<std::optional<TimeSeriesData>> File::read_ts(std::string_view pathname) {
  KEL_ASSIGN(std::optional<TimeSeriesData> ts, read_record(*impl_, pathname, decode_ts));
  if (ts) ts->pathname = std::string(pathname);
  return ts;
}

Result<std::optional<IrregularTimes>> File::read_ts_times(std::string_view pathname) {
  return read_record(*impl_, pathname, decode_ts_times);
}

// Delegated whole, under the lock; the multi-record split is done in the layer below.
Status File::write_ts_multi(std::string_view pathname, std::span<const double> values, std::string_view start_date,
                            int32_t interval_seconds, std::string_view units, std::string_view data_type) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::write_ts_multi(*impl_, pathname, values, start_date, interval_seconds, units, data_type);
}

// Reading a window touches many entries, so the handle catches up first.
Result<std::optional<TimeSeriesData>> File::read_ts_window(std::string_view pathname, std::string_view start_date,
                                                           std::string_view end_date) {
  KEL_TRY(catch_up(*impl_));
  return kel::read_ts_window(*impl_, pathname, start_date, end_date);
}

// Catches up like read_ts_window before reading the blocks between the two day numbers.
Result<std::optional<SeriesBlocks>> File::read_ts_blocks(std::string_view pathname, int32_t first_day,
                                                         int32_t last_day) {
  KEL_TRY(catch_up(*impl_));
  return kel::read_ts_blocks(*impl_, pathname, first_day, last_day);
}

// Delegated under the lock; `block_day` and `position` pass through unchanged.
Status File::merge_ts(std::string_view pathname, int32_t block_day, int64_t position, std::span<const double> values,
                      std::string_view units, std::string_view data_type) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::merge_ts(*impl_, pathname, block_day, position, values, units, data_type);
}

Result<int32_t> File::merge_ts_irregular(std::string_view pathname, std::span<const int64_t> times,
                                         std::span<const double> values, int32_t granularity,
                                         std::string_view units, std::string_view data_type) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::merge_ts_irregular(*impl_, pathname, times, values, granularity, units, data_type);
}

// Forwarded as is: no lock and no catch_up.
Result<std::optional<IrregularSeries>> File::read_ts_irregular(std::string_view pathname) {
  KEL_ASSIGN(std::optional<IrregularSeries> got, kel::read_ts_irregular(*impl_, pathname));
  return got;
}

// One lookup per pathname, without catch_up.
Result<std::vector<std::optional<IrregularTimeSpan>>> File::irregular_spans(
    std::span<const std::string> pathnames) {
  return kel::irregular_spans(*impl_, pathnames);
}

// Catches up, then passes `entries` through to the layer below.
Result<std::vector<SeriesSummary>> File::series_list(std::optional<std::string_view> filter,
                                                     std::vector<CatalogEntry>* entries) {
  KEL_TRY(catch_up(*impl_));
  return kel::series_list(*impl_, filter, entries);
}

// A record that is not found gives a default TsSizes instead of an error or an empty optional.
Result<TsSizes> File::ts_get_sizes(std::string_view pathname) {
  KEL_ASSIGN(std::optional<TsSizes> sizes, read_record(*impl_, pathname, decode_ts_sizes));
  return sizes.value_or(TsSizes{});
}

// read_record wraps the decoder's optional in another: the outer one is empty when nothing is
// found, the inner one when the decoder gives none; both become one empty result.
Result<std::optional<TsInfo>> File::ts_retrieve_info(std::string_view pathname) {
  KEL_ASSIGN(std::optional<std::optional<TsInfo>> info, read_record(*impl_, pathname, decode_ts_info));
  return info ? std::move(*info) : std::optional<TsInfo>();
}

// first_day and last_day come from the bin entry, and both times are set to zero.
Result<std::optional<TsDateRange>> File::ts_get_date_time_range(std::string_view pathname) {
  // The range is the one the bin entry records; the record is not read.
  KEL_ASSIGN(std::optional<BinEntry> entry, lookup_entry(*impl_, pathname));
  if (!entry) return std::optional<TsDateRange>();
  return std::optional<TsDateRange>(TsDateRange{entry->first_day, 0, entry->last_day, 0});
}

// Same encoder as write_pd_labeled, called without labels.
Status File::write_pd(std::string_view pathname, std::span<const double> ordinates, std::span<const double> values,
                      uint64_t n_curves, std::string_view units_independent, std::string_view units_dependent) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] {
    return encode_pd(ordinates, values, n_curves, units_independent, units_dependent);
  });
}

Result<std::optional<PairedData>> File::read_pd(std::string_view pathname) {
  KEL_ASSIGN(std::optional<PairedData> pd, read_record(*impl_, pathname, decode_pd));
  if (pd) pd->pathname = std::string(pathname);
  return pd;
}

Status File::write_pd_labeled(std::string_view pathname, std::span<const double> ordinates,
                              std::span<const double> values, uint64_t n_curves, std::string_view units_independent,
                              std::string_view units_dependent, std::span<const std::string> curve_labels) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] {
    return encode_pd(ordinates, values, n_curves, units_independent, units_dependent, curve_labels);
  });
}

// Values and labels are decoded from the same info block in one read_record call, so a failure of
// either decoder fails the whole read.
Result<std::optional<PairedData>> File::read_pd_labeled(std::string_view pathname) {
  KEL_ASSIGN(std::optional<PairedData> pd,
             read_record(*impl_, pathname, [](OsFile& os, const RecordInfo& info) -> Result<PairedData> {
               KEL_ASSIGN(PairedData got, decode_pd(os, info));
               KEL_ASSIGN(got.curve_labels, decode_pd_labels(os, info));
               return got;
             }));
  if (pd) pd->pathname = std::string(pathname);
  return pd;
}

// Flattens the nested optional as ts_retrieve_info does.
Result<std::optional<PairedDataInfo>> File::pd_retrieve_info(std::string_view pathname) {
  KEL_ASSIGN(std::optional<std::optional<PairedDataInfo>> info, read_record(*impl_, pathname, decode_pd_info));
  return info ? std::move(*info) : std::optional<PairedDataInfo>();
}

// Writers below all follow the same pattern: lock, then validate, encode and store through
// write_record.
Status File::write_array(std::string_view pathname, const ArrayData& arrays) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] { return encode_array(arrays); });
}

Result<std::optional<ArrayData>> File::read_array(std::string_view pathname) {
  return read_record(*impl_, pathname, decode_array);
}

Status File::write_location(std::string_view pathname, const LocationData& location) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] { return encode_location(location); });
}

Result<std::optional<LocationData>> File::read_location(std::string_view pathname) {
  return read_record(*impl_, pathname, decode_location);
}

Status File::write_grid(std::string_view pathname, int32_t grid_type, int32_t nx, int32_t ny,
                        std::span<const float> data, std::string_view data_units, float cell_size) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return write_record(*impl_, pathname, [&] {
    return encode_grid(grid_type, nx, ny, data, data_units, cell_size);
  });
}

Result<std::optional<GridData>> File::read_grid(std::string_view pathname) {
  return read_record(*impl_, pathname, decode_grid);
}

// Entry operations run under the lock, because they rewrite a status word and then the header
// counter.
Status File::delete_record(std::string_view pathname) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::delete_record(*impl_, pathname);
}

Status File::undelete_record(std::string_view pathname) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::undelete_record(*impl_, pathname);
}

// A single lock covers every undelete in the series, so no other writer can slip in between them.
Result<std::vector<std::string>> File::undelete_series(std::string_view series_pathname) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::undelete_series(*impl_, series_pathname);
}

Status File::alias_add(std::string_view primary_pathname, std::string_view alias_pathname) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::alias_add(*impl_, primary_pathname, alias_pathname);
}

Status File::alias_remove(std::string_view alias_pathname) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::alias_remove(*impl_, alias_pathname);
}

// Catches up before walking every bin entry.
Result<AliasList> File::alias_list() {
  KEL_TRY(catch_up(*impl_));
  return kel::alias_list(*impl_);
}

Status File::squeeze() {
  // Held from the first read to the rename (the squeeze closes the old
  // file, and with it this lock, once the rebuilt file has its name).
  KEL_ASSIGN(WriteLock lock, lock_for_write(*impl_));
  return kel::squeeze(*impl_);
}

// space_use requires a caught-up header, since it reads the bin block counts and the end of data
// from it.
Result<SpaceUse> File::space_use() {
  KEL_TRY(catch_up(*impl_));
  return kel::space_use(*impl_);
}

// Only the destination is locked; the source is read as this handle holds it, with no catch_up.
Result<bool> File::copy_record(std::string_view pathname, File& dest) {
  KEL_ASSIGN(WriteLock lock, lock_for_write(*dest.impl_));
  return kel::copy_record(*impl_, pathname, *dest.impl_);
}

// The source catches up before the destination lock is taken; copy_file then walks every catalog
// entry of the source.
Result<uint64_t> File::copy_file(File& dest) {
  KEL_TRY(catch_up(*impl_));
  KEL_ASSIGN(WriteLock lock, lock_for_write(*dest.impl_));
  return kel::copy_file(*impl_, *dest.impl_);
}

// Returns findings instead of a Result, so a failed catch_up or header read does not stop the
// check.
std::vector<std::string> File::check_file() {
  (void)catch_up(*impl_);  // the check reports what it can read either way
  // A header without its identifier is not taken by catching up (it may be
  // a squeeze's mark, which is taken once the file has lost its name); the
  // check judges the header the file holds.
  const FileHeader kept = impl_->header;
  // If the re-read fails or its header has the identifier, the caught-up header stays in use.
  if (Result<FileHeader> now = read_header(impl_->os); now.ok() && !now->has_identifier()) impl_->header = *now;
  std::vector<std::string> findings = kel::check_file(*impl_);
  // The kept header is restored, so later members never work from an identifier-less header taken
  // only for the check.
  impl_->header = kept;
  return findings;
}

// A single lookup without catch_up, like record_type.
Result<uint32_t> File::get_data_crc(std::string_view pathname) { return kel::get_data_crc(*impl_, pathname); }

// Checks every record, so the handle catches up first.
Result<std::vector<RecordFailure>> File::check_records() {
  KEL_TRY(catch_up(*impl_));
  return kel::check_records(*impl_);
}

// Both snapshots cover every entry and catch up first, so they include other handles' writes.
Result<CrcSnapshot> File::snapshot_crcs() {
  KEL_TRY(catch_up(*impl_));
  return kel::snapshot_crcs(*impl_);
}

Result<CrcTable> File::snapshot_crc_table() {
  KEL_TRY(catch_up(*impl_));
  return kel::snapshot_crc_table(*impl_);
}

}  // namespace kel
