// _kelkit.Handle: one open KEL file (a kel::File) for the life of a
// kelkit.File. Every read kelkit makes beyond ovikel.KelFile goes through
// it, so a handle keeps reading the file it opened even when its path is
// renamed or replaced, and no call opens the file again.
//
// Contract: a method runs one storage-core operation with the interpreter
// lock released; the handle's mutex keeps two threads from using the
// kel::File at once (a second caller waits). A failure is the OSError of
// raise_core_error about the handle's path. After close() every method
// raises OSError "PATH: KEL file is closed".
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "kel/file.h"
#include "pyref.h"
#include "source.h"

namespace kelkit {

struct HandleObject {
  PyObject_HEAD
  kel::File* file;    // null once closed
  std::mutex* busy;   // held while a core operation runs
  PyObject* path;     // str: the path as opened, for error messages
  PySource* source;   // the file's source when it is read from one (owned by `file`)
};

// Adds the Handle type to `module`. False with an exception set on failure.
bool add_handle_type(PyObject* module);

// Runs `work(kel::File&)`, which returns a kel::Result<T>, with the
// interpreter lock released. True with `out` set; false with an exception
// set (OSError for a closed handle or a core failure).
template <typename T, typename Work>
bool run_on(HandleObject* self, Work&& work, std::optional<T>& out) {
  if (self->file == nullptr) {
    raise_core_error(kel::CoreError::invalid_input("KEL file is closed"), self->path);
    return false;
  }
  std::optional<kel::CoreError> error;
  if (self->source != nullptr) self->source->clear_pending();
  Py_BEGIN_ALLOW_THREADS
  {
    const std::lock_guard<std::mutex> hold(*self->busy);
    auto got = work(*self->file);
    if (got.ok()) {
      out.emplace(std::move(got.value()));
    } else {
      error = std::move(got.error());
    }
  }
  Py_END_ALLOW_THREADS
  if (error) {
    // The source's own exception, when a read of it failed.
    if (self->source == nullptr || !self->source->restore_pending()) raise_core_error(*error, self->path);
    return false;
  }
  return true;
}

// The methods, one file each.
// read_ts_times(pathname) -> (int32 times, granularity seconds) | None
PyObject* handle_read_ts_times(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// read_grid(pathname) -> ((ny, nx) float32 values, info dict) | None
PyObject* handle_read_grid(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// read_blocks(pathnames) -> (float64 values of all records joined, int64
// count per record (-1 where there is none), header text of the first
// record found: its units, U+0000 and data type)
PyObject* handle_read_blocks(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// check_records() -> [(pathname, error message), ...]: the live records
// that the readers of their type cannot read, in catalog order
PyObject* handle_check_records(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// space_use() -> (file bytes, live bytes, dead bytes, live records)
PyObject* handle_space_use(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// contents(filter) -> (series_list(filter), [(pathname, record type, status,
// store time), ...] of every entry matching filter), from one catalog walk
PyObject* handle_contents(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// catalog(filter) -> [(pathname, record type, status, store time), ...]:
// the catalog in one walk, the store time in milliseconds since 1970 UTC
PyObject* handle_catalog(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// undelete_series(pathname) -> [pathname, ...]: every deleted record of the
// series pathname names (any D part) that no live record replaced, brought
// back; the pathnames, in bin-walk order
PyObject* handle_undelete_series(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// Catalog entries as catalog() returns them; also the entries of contents().
PyObject* catalog_entries_list(const std::vector<kel::CatalogEntry>& entries);

// The readers of the other record kinds, for files that ovikel.KelFile
// cannot open (those read from a source), in the shapes KelFile gives:
// record_type, read_text, read_pd, pd_retrieve_info, read_array,
// read_location, get_data_crc, check_file, snapshot_crcs, and
// copy_file(dest) / copy_record(pathname, dest) into another Handle.
PyObject* handle_record_type(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_read_text(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_read_pd(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_pd_retrieve_info(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_read_array(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_read_location(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_get_data_crc(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_check_file(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_snapshot_crcs(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_copy_file(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* handle_copy_record(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// The Handle type, for copy's destination argument.
bool is_handle(PyObject* obj);

// is_kel_file(path) -> bool: whether the storage core opens the file at
// `path` as a KEL file (module function)
PyObject* is_kel_file(PyObject* module, PyObject* path);

// merge_ts(pathname, block_day, position, values, units, data_type) ->
// None: values at consecutive positions of a regular series from
// `position` of the block starting on `block_day`, merged into the stored
// blocks under the write lock
PyObject* handle_merge_ts(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// merge_ts_irregular(pathname, int64 seconds since day 0, values,
// granularity (0: the coarsest that fits), units, data_type) -> the
// granularity stored, 0 when none fits (nothing written)
PyObject* handle_merge_ts_irregular(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// read_ts_irregular(pathname) -> (float64 values, int32 times, granularity,
// header text) | None, from one lookup
PyObject* handle_read_ts_irregular(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// irregular_spans(pathnames) -> [(count, least stored time, greatest
// stored time, granularity, units, data type) | None], without the values
PyObject* handle_irregular_spans(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// read_ts_blocks(pathname, first_day, last_day) -> (float64 values, int32
// first day per block found, int64 count per block found, header text) |
// None
PyObject* handle_read_ts_blocks(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// series_list(filter | None) -> [(pathname, irregular, block pathnames,
// first day | None, last day | None, count, units, data type,
// first present, last present, last count, first time | None,
// last time | None), ...]: the core's condensed listing (kel/series.h)
PyObject* handle_series_list(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);

// write_pd_labeled(pathname, ordinates, values, n_curves, units_independent,
// units_dependent, curve_labels) -> None: write_pd that also stores one
// label per curve (none: the unlabelled record)
PyObject* handle_write_pd_labeled(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);
// read_pd_labeled(pathname) -> (float64 ordinates, float64 values as
// stored, n_curves, units_independent, units_dependent, [label, ...]) | None,
// from one lookup
PyObject* handle_read_pd_labeled(HandleObject* self, PyObject* const* args, Py_ssize_t nargs);

}  // namespace kelkit
