// kel::File: one open KEL version 7 file, and every operation on it.
//
// Contract shared by every member:
//  * A member returns its result or a CoreError whose message is the exact
//    text the Python layer shows. A record that is not found is an ordinary
//    empty result (nullopt, 0, false), never an error; operations that need
//    an existing entry (delete, undelete, the alias operations) report its
//    absence as a not-found CoreError.
//  * Nothing is buffered: a member has written all its words before it
//    returns. Failures are not rolled back; each member states what a failed
//    call leaves behind.
//  * Pathname lookups are case-insensitive for ASCII letters (texts are
//    compared after full Unicode upper-casing) and ignore an entry's status.
//  * A File is not safe for concurrent use from several threads; distinct
//    File objects, in one process or several, may share a path.
//  * Pointers and spans passed in must stay valid for the call only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "kel/series.h"
#include "kel/source.h"
#include "kel/space.h"

namespace kel {

struct NativeFile;

class File {
 public:
  // Opens an existing file. Fails with the system's error for a missing
  // file, "File too small for KEL7 header (...)" or "Not a valid KEL7 file: "
  // and the path.
  static Result<File> open(const std::string& path);
  // Opens the file `source` holds (kel/source.h), read-only: every member
  // that writes fails with the read-only file system error. `name` (a URL)
  // stands for the path in messages.
  static Result<File> open_source(std::shared_ptr<RangeSource> source, const std::string& name,
                                  const SourceOptions& options = {});
  // Creates a new empty file, replacing any file at `path`.
  static Result<File> create(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes the OS file; writes nothing

  // False only after a squeeze that could not reopen either file.
  bool is_open() const;

  // Records stored so far (header word 3, every store counts).
  int64_t record_count() const;

  // --- catalog and record types
  // Entries of status 1 or 2 whose pathname matches the wildcard `filter`
  // (all when absent), in bin-walk order.
  Result<std::vector<CatalogEntry>> catalog(std::optional<std::string_view> filter);
  // The same entries in the same order, handed one at a time to `visit`
  // without building the list. `visit` returns false to end the walk early
  // (the call then succeeds). When the walk fails, the entries before the
  // failure have been visited already: a caller that must show no partial
  // list drops what it built from them.
  Status catalog_each(std::optional<std::string_view> filter,
                      const std::function<bool(const CatalogView&)>& visit);
  // The low 32 bits of the record's type word; 0 when not found.
  Result<int32_t> record_type(std::string_view pathname);

  // --- text records
  Status write_text(std::string_view pathname, std::string_view text);
  Result<std::optional<std::string>> read_text(std::string_view pathname);

  // --- time series
  Status write_ts(std::string_view pathname, std::span<const double> values, std::string_view units,
                  std::string_view data_type);
  Status write_ts_irregular(std::string_view pathname, std::span<const int32_t> times,
                            std::span<const double> values, int32_t time_granularity_seconds,
                            std::string_view units, std::string_view data_type);
  // Any record of type 100..119; values only (irregular times: read_ts_times).
  Result<std::optional<TimeSeriesData>> read_ts(std::string_view pathname);
  // The times of an irregular series (type 115) and their granularity;
  // nullopt when not found; "Record type N is not an irregular time series"
  // for any other record.
  Result<std::optional<IrregularTimes>> read_ts_times(std::string_view pathname);
  // A long series cut into calendar blocks named by their first day.
  Status write_ts_multi(std::string_view pathname, std::span<const double> values, std::string_view start_date,
                        int32_t interval_seconds, std::string_view units, std::string_view data_type);
  // Whole blocks whose start lies in the window, joined in block order.
  Result<std::optional<TimeSeriesData>> read_ts_window(std::string_view pathname, std::string_view start_date,
                                                       std::string_view end_date);
  // The blocks of the series at `pathname` (its D part is not used) that
  // block_start_days lists for first_day..last_day (kel/series.h), joined,
  // with each found block's first day and count; nullopt when they hold no
  // value. The window reader read_ts_window serves from it too.
  Result<std::optional<SeriesBlocks>> read_ts_blocks(std::string_view pathname, int32_t first_day,
                                                     int32_t last_day);
  // Writes that merge under the write lock (each reads, merges and stores
  // in one locked operation, so concurrent writers lose nothing). A regular
  // series: `values` at consecutive positions from `position` of the block
  // starting on `block_day`, across blocks, keeping the stored values at
  // other positions of the first and last block.
  Status merge_ts(std::string_view pathname, int32_t block_day, int64_t position, std::span<const double> values,
                  std::string_view units, std::string_view data_type);
  // An irregular series: `times` in seconds from the midnight of day 0,
  // merged into its stored record (the new value wins at an equal time),
  // sorted by time; without a D part, into the series' records (see
  // ops/series_merge.h). Returns the granularity stored (`granularity`, or
  // with 0 the coarsest of a day, hour, minute, second that fits), or 0
  // when none fits and nothing was written.
  Result<int32_t> merge_ts_irregular(std::string_view pathname, std::span<const int64_t> times,
                                     std::span<const double> values, int32_t granularity, std::string_view units,
                                     std::string_view data_type);
  // An irregular record's values and times from one lookup; nullopt when
  // not found; "Record type N is not an irregular time series" otherwise.
  Result<std::optional<IrregularSeries>> read_ts_irregular(std::string_view pathname);
  // For each of `pathnames`, the span of the irregular record there
  // (kel/series.h), read without its values; nullopt when not found;
  // "Record type N is not an irregular time series" for another record.
  // A window reads the records whose span meets it, and no others.
  Result<std::vector<std::optional<IrregularTimeSpan>>> irregular_spans(std::span<const std::string> pathnames);
  // The condensed listing: the time series records matching `filter`
  // grouped by series (parts A, B, C, E, F), from one catalog walk, sorted
  // by series pathname (kel/series.h). With `entries`, the same walk also
  // hands back every entry matching `filter` (the catalog), in catalog
  // order.
  Result<std::vector<SeriesSummary>> series_list(std::optional<std::string_view> filter,
                                                 std::vector<CatalogEntry>* entries = nullptr);
  Result<TsSizes> ts_get_sizes(std::string_view pathname);
  Result<std::optional<TsInfo>> ts_retrieve_info(std::string_view pathname);
  Result<std::optional<TsDateRange>> ts_get_date_time_range(std::string_view pathname);

  // --- paired data, arrays, locations, grids
  Status write_pd(std::string_view pathname, std::span<const double> ordinates, std::span<const double> values,
                  uint64_t n_curves, std::string_view units_independent, std::string_view units_dependent);
  Result<std::optional<PairedData>> read_pd(std::string_view pathname);
  // write_pd that also stores one label per curve in the record's
  // curve-labels area (UTF-8, no U+0000, at most 64 bytes each); with no
  // labels it writes what write_pd writes.
  Status write_pd_labeled(std::string_view pathname, std::span<const double> ordinates,
                          std::span<const double> values, uint64_t n_curves, std::string_view units_independent,
                          std::string_view units_dependent, std::span<const std::string> curve_labels);
  // read_pd with the record's curve labels (PairedData::curve_labels) from
  // the same lookup.
  Result<std::optional<PairedData>> read_pd_labeled(std::string_view pathname);
  Result<std::optional<PairedDataInfo>> pd_retrieve_info(std::string_view pathname);
  Status write_array(std::string_view pathname, const ArrayData& arrays);
  Result<std::optional<ArrayData>> read_array(std::string_view pathname);
  Status write_location(std::string_view pathname, const LocationData& location);
  Result<std::optional<LocationData>> read_location(std::string_view pathname);
  Status write_grid(std::string_view pathname, int32_t grid_type, int32_t nx, int32_t ny,
                    std::span<const float> data, std::string_view data_units, float cell_size);
  Result<std::optional<GridData>> read_grid(std::string_view pathname);

  // --- entries: delete, undelete, aliases
  Status delete_record(std::string_view pathname);
  Status undelete_record(std::string_view pathname);
  // Every deleted record of the series a pathname names (its D part left
  // aside) whose pathname no live record holds, brought back in one locked
  // operation; the pathnames brought back, in bin-walk order.
  Result<std::vector<std::string>> undelete_series(std::string_view series_pathname);
  Status alias_add(std::string_view primary_pathname, std::string_view alias_pathname);
  Status alias_remove(std::string_view alias_pathname);
  Result<AliasList> alias_list();

  // --- maintenance
  // Rebuilds the file without dead records and swaps it in under the same
  // path. On a failure after the swap began the handle may be left closed
  // (is_open() false).
  Status squeeze();
  // What the file's live records use and how much is dead (kel/space.h).
  Result<SpaceUse> space_use();
  // Copies one record (or every catalog entry) into `dest`; `dest` must be
  // another File. False / not counted when a record cannot be copied.
  Result<bool> copy_record(std::string_view pathname, File& dest);
  Result<uint64_t> copy_file(File& dest);
  // Findings in the order of the tests, or the single "File integrity OK".
  std::vector<std::string> check_file();
  // Reads every catalog entry (records and aliases) with the reader of its
  // record's type, whole, and returns each whose reader fails, in catalog
  // order, without stopping at the first. A pathname whose lookup finds no
  // record is not listed (check_file reports why). Fails only when the
  // catalog itself cannot be read.
  Result<std::vector<RecordFailure>> check_records();
  // CRC-32 of the record's values1 area; 0 when not found.
  Result<uint32_t> get_data_crc(std::string_view pathname);
  Result<CrcSnapshot> snapshot_crcs();
  // The same snapshot, pathnames in one buffer.
  Result<CrcTable> snapshot_crc_table();

 private:
  explicit File(std::unique_ptr<NativeFile> impl);
  std::unique_ptr<NativeFile> impl_;
};

// Compares two snapshots by exact pathname text; a pathname given twice in
// one snapshot counts once, with its last checksum. Each list holds a
// pathname once, in the order it first appears in its snapshot.
Changes what_changed(const CrcSnapshot& before, const CrcSnapshot& after);

}  // namespace kel
