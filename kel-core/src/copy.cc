// Each record kind is decoded from the info block found by one lookup and
// written with its writer, so the copy is a new record with a new store
// time. Where that would drop something the source holds, the record's
// words are copied instead
// (record_copy.h). The two modes differ only for records the writers cannot
// take at all: a copy reports them (false, or the writer's error), the
// squeeze keeps them word for word.
#include "copy.h"

#include "array_record.h"
#include "catalog.h"
#include "format/bin.h"
#include "format/record.h"
#include "grid.h"
#include "location.h"
#include "paired_data.h"
#include "record_copy.h"
#include "text.h"
#include "timeseries.h"

namespace kel {

namespace {

enum class Mode { kCopy, kSqueeze };

enum class Outcome {
  kCopied,       // written by its writer
  kNotCopied,    // not found, or the table does not copy it
  kNeedsWords,   // must be copied word for word
};

bool in(int32_t t, int32_t lo, int32_t hi) { return t >= lo && t <= hi; }

// True when a paired-data record carries curve labels (a labels length in
// unit 3 of its internal header, or a header2 area).
Result<bool> has_labels(NativeFile& source, const RecordInfo& info) {
  if (info.word(iw::kHeader2Address) >= 1 && info.low32(iw::kHeader2Length) >= 1) return true;
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(source.os, info));
  return units.size() > 3 && units[3] != 0;
}

Result<Outcome> copy_series(NativeFile& source, const RecordInfo& info, std::string_view pathname,
                            NativeFile& dest, Mode mode) {
  KEL_ASSIGN(std::optional<TimeSeriesData> ts, decode_ts(source, info, pathname));
  if (!ts) return Outcome::kNotCopied;
  if (ts->values.empty()) return mode == Mode::kSqueeze ? Outcome::kNeedsWords : Outcome::kNotCopied;
  // Irregular times and quality flags have no place in a regular record.
  if (info.record_type() == rt::kIrregularTs || ts->quality) return Outcome::kNeedsWords;
  KEL_TRY(write_ts(dest, pathname, ts->values, ts->units, ts->data_type));
  return Outcome::kCopied;
}

Result<Outcome> copy_paired(NativeFile& source, const RecordInfo& info, std::string_view pathname,
                            NativeFile& dest, Mode mode) {
  KEL_ASSIGN(std::optional<PairedData> pd, decode_pd(source, info, pathname));
  if (!pd) return Outcome::kNotCopied;
  if (pd->ordinates.empty()) return mode == Mode::kSqueeze ? Outcome::kNeedsWords : Outcome::kNotCopied;
  if (pd->values.empty() && mode == Mode::kSqueeze) return Outcome::kNeedsWords;
  KEL_ASSIGN(bool labels, has_labels(source, info));
  if (labels) return Outcome::kNeedsWords;
  // n_curves is stored as read: a negative count in a damaged header keeps
  // its 32-bit pattern.
  KEL_TRY(write_pd(dest, pathname, pd->ordinates, pd->values,
                   static_cast<uint64_t>(static_cast<uint32_t>(pd->n_curves)), pd->units_independent,
                   pd->units_dependent));
  return Outcome::kCopied;
}

Result<Outcome> copy_kind(NativeFile& source, const RecordInfo& info, std::string_view pathname, NativeFile& dest,
                          Mode mode) {
  const int32_t t = info.record_type();
  if (t == rt::kLocation) {
    KEL_ASSIGN(std::optional<LocationData> loc, decode_location(source, info, pathname));
    if (!loc) return Outcome::kNotCopied;
    KEL_TRY(write_location(dest, pathname, *loc));
    return Outcome::kCopied;
  }
  if (in(t, 90, 93)) {
    KEL_ASSIGN(std::optional<ArrayData> arrays, decode_array(source, info, pathname));
    if (!arrays) return Outcome::kNotCopied;
    const bool empty = arrays->int_values.empty() && arrays->float_values.empty() && arrays->double_values.empty();
    if (empty && mode == Mode::kSqueeze) return Outcome::kNeedsWords;
    KEL_TRY(write_array(dest, pathname, *arrays));
    return Outcome::kCopied;
  }
  if (in(t, 100, 119)) return copy_series(source, info, pathname, dest, mode);
  if (in(t, 200, 209)) return copy_paired(source, info, pathname, dest, mode);
  if (t == 300 || t == 310) {
    KEL_ASSIGN(std::optional<std::string> text, decode_text(source, info, pathname));
    if (!text) return Outcome::kNotCopied;
    KEL_TRY(write_text(dest, pathname, *text));
    return Outcome::kCopied;
  }
  if (in(t, 400, 450)) {
    KEL_ASSIGN(std::optional<GridData> grid, decode_grid(source, info, pathname));
    if (!grid) return Outcome::kNotCopied;
    if (grid->data.empty()) return mode == Mode::kSqueeze ? Outcome::kNeedsWords : Outcome::kNotCopied;
    KEL_TRY(write_grid(dest, pathname, grid->grid_type, grid->nx, grid->ny, grid->data, grid->data_units,
                       grid->cell_size));
    return Outcome::kCopied;
  }
  return mode == Mode::kSqueeze ? Outcome::kNeedsWords : Outcome::kNotCopied;
}

Result<bool> copy_with(NativeFile& source, std::string_view pathname, NativeFile& dest, Mode mode) {
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(source, pathname));
  if (!entry || entry->info_address < 1) return false;
  KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(source.os, entry->info_address));
  if (!info) return false;
  KEL_ASSIGN(Outcome outcome, copy_kind(source, *info, pathname, dest, mode));
  if (outcome == Outcome::kNotCopied) return false;
  if (outcome == Outcome::kNeedsWords) {
    KEL_TRY(copy_record_words(source, *info, entry->info_address, dest, pathname));
  }
  return true;
}

}  // namespace

Result<bool> copy_record(NativeFile& source, std::string_view pathname, NativeFile& dest) {
  return copy_with(source, pathname, dest, Mode::kCopy);
}

Result<uint64_t> copy_file(NativeFile& source, NativeFile& dest) {
  KEL_ASSIGN(std::vector<CatalogEntry> entries, catalog(source, std::nullopt));
  uint64_t count = 0;
  for (const CatalogEntry& e : entries) {
    KEL_ASSIGN(bool copied, copy_record(source, e.pathname, dest));
    if (copied) ++count;
  }
  return count;
}

Status carry_record(NativeFile& source, std::string_view pathname, NativeFile& dest) {
  KEL_ASSIGN(bool carried, copy_with(source, pathname, dest, Mode::kSqueeze));
  (void)carried;
  return ok_status();
}

}  // namespace kel
