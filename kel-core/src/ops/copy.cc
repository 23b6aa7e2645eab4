// Each record kind is decoded from the info block found by one lookup and
// written with its encoder, so the copy is a new record with a new store
// time. Where that would drop something the source holds, the record's
// words are copied instead (copy_words.h). The two modes differ only for
// records the writers cannot take at all: a copy reports them (false, or
// the writer's error), the squeeze keeps them word for word. The kind of a
// record comes from the one table of kinds (kind_of).
#include "ops/copy.h"

#include "format/bins.h"
#include "format/record_info.h"
#include "ops/catalog.h"
#include "ops/copy_words.h"
#include "ops/lookups.h"
#include "ops/store.h"
#include "records/array.h"
#include "records/grid.h"
#include "records/location.h"
#include "records/paired_data.h"
#include "records/text.h"
#include "records/timeseries.h"

namespace kel {

namespace {

enum class Mode { kCopy, kSqueeze };
enum class Outcome {
  kCopied,      // written by its writer
  kNotCopied,   // not found, or the table does not copy it
  kNeedsWords,  // must be copied word for word
};

// What a record that decoded to nothing the writers accept becomes.
Outcome refused(Mode mode) { return mode == Mode::kSqueeze ? Outcome::kNeedsWords : Outcome::kNotCopied; }

// Stores into a file through its writer path.
class FileSink : public RecordSink {
 public:
  explicit FileSink(NativeFile& dest) : dest_(dest) {}
  Status put(std::string_view pathname, const std::function<Result<RecordImage>()>& encode) override {
    return write_record(dest_, pathname, encode);
  }

 private:
  NativeFile& dest_;
};

Result<Outcome> copy_kind(OsFile& source, const RecordInfo& info, std::string_view pathname, RecordSink& dest,
                          Mode mode) {
  switch (kind_of(info.record_type())) {
    case RecordKind::kLocation: {
      KEL_ASSIGN(LocationData loc, decode_location(source, info));
      KEL_TRY(dest.put(pathname, [&]() -> Result<RecordImage> { return encode_location(loc); }));
      return Outcome::kCopied;
    }
    case RecordKind::kArray: {
      KEL_ASSIGN(ArrayData arrays, decode_array(source, info));
      const bool empty = arrays.int_values.empty() && arrays.float_values.empty() && arrays.double_values.empty();
      if (empty && mode == Mode::kSqueeze) return Outcome::kNeedsWords;
      KEL_TRY(dest.put(pathname, [&]() -> Result<RecordImage> { return encode_array(arrays); }));
      return Outcome::kCopied;
    }
    case RecordKind::kTimeSeries: {
      KEL_ASSIGN(TimeSeriesData ts, decode_ts(source, info));
      if (ts.values.empty()) return refused(mode);
      // Irregular times and quality flags have no place in a regular record.
      if (info.record_type() == rt::kIrregularTs || ts.quality) return Outcome::kNeedsWords;
      KEL_TRY(dest.put(pathname, [&]() -> Result<RecordImage> { return encode_ts(ts.values, ts.units, ts.data_type); }));
      return Outcome::kCopied;
    }
    case RecordKind::kPairedData: {
      KEL_ASSIGN(PairedData pd, decode_pd(source, info));
      if (pd.ordinates.empty()) return refused(mode);
      if (pd.values.empty() && mode == Mode::kSqueeze) return Outcome::kNeedsWords;
      KEL_ASSIGN(bool labels, pd_has_labels(source, info));
      if (labels) return Outcome::kNeedsWords;
      // n_curves is stored as read: a negative count in a damaged header
      // keeps its 32-bit pattern.
      const auto n_curves = static_cast<uint64_t>(static_cast<uint32_t>(pd.n_curves));
      KEL_TRY(dest.put(pathname, [&]() -> Result<RecordImage> {
        return encode_pd(pd.ordinates, pd.values, n_curves, pd.units_independent, pd.units_dependent);
      }));
      return Outcome::kCopied;
    }
    case RecordKind::kText: {
      KEL_ASSIGN(std::string text, decode_text(source, info));
      KEL_TRY(dest.put(pathname, [&]() -> Result<RecordImage> { return encode_text(text); }));
      return Outcome::kCopied;
    }
    case RecordKind::kGrid: {
      KEL_ASSIGN(GridData grid, decode_grid(source, info));
      if (grid.data.empty()) return refused(mode);
      KEL_TRY(dest.put(pathname, [&]() -> Result<RecordImage> {
        return encode_grid(grid.grid_type, grid.nx, grid.ny, grid.data, grid.data_units, grid.cell_size);
      }));
      return Outcome::kCopied;
    }
    case RecordKind::kOther:
      break;
  }
  return refused(mode);
}

// Copies the record whose info block `info` lies at `info_address`.
Result<bool> copy_info(NativeFile& source, std::string_view pathname, const RecordInfo& info, int64_t info_address,
                       RecordSink& dest, Mode mode) {
  KEL_ASSIGN(Outcome outcome, copy_kind(source.os, info, pathname, dest, mode));
  if (outcome == Outcome::kNotCopied) return false;
  if (outcome == Outcome::kNeedsWords) {
    KEL_ASSIGN(RecordImage image, record_words_image(source, info, info_address));
    KEL_TRY(dest.put(pathname, [&]() -> Result<RecordImage> { return std::move(image); }));
  }
  return true;
}

// Copies the record at `info_address` (the lookup's result for `pathname`).
Result<bool> copy_at(NativeFile& source, std::string_view pathname, int64_t info_address, NativeFile& dest,
                     Mode mode) {
  if (info_address < 1) return false;
  KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(source.os, info_address));
  if (!info) return false;
  FileSink sink(dest);
  return copy_info(source, pathname, *info, info_address, sink, mode);
}

}  // namespace

Result<bool> carry_record_info(NativeFile& source, std::string_view pathname, const RecordInfo& info,
                               int64_t info_address, RecordSink& sink) {
  return copy_info(source, pathname, info, info_address, sink, Mode::kSqueeze);
}

Result<bool> copy_record(NativeFile& source, std::string_view pathname, NativeFile& dest) {
  KEL_ASSIGN(std::optional<BinEntry> entry, lookup_entry(source, pathname));
  if (!entry) return false;
  return copy_at(source, pathname, entry->info_address, dest, Mode::kCopy);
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

Result<bool> carry_record(NativeFile& source, std::string_view pathname, int64_t info_address, NativeFile& dest) {
  return copy_at(source, pathname, info_address, dest, Mode::kSqueeze);
}

}  // namespace kel
