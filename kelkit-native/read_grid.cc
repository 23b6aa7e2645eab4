// A grid decompressed straight into a (ny, nx) float32 array.
#include <optional>

#include "args.h"
#include "buffer.h"
#include "handle.h"

namespace kelkit {

namespace {

// Builds a new dict from the grid's header; "s#" passes data_units with its length, so the text
// needs no terminating NUL, and a NULL return leaves a Python exception set.
PyObject* info_dict(const kel::GridData& g) {
  return Py_BuildValue("{s:i,s:i,s:i,s:d,s:s#}", "grid_type", static_cast<int>(g.grid_type), "nx",
                       static_cast<int>(g.nx), "ny", static_cast<int>(g.ny), "cell_size",
                       static_cast<double>(g.cell_size), "data_units", g.data_units.data(),
                       static_cast<Py_ssize_t>(g.data_units.size()));
}

}  // namespace

PyObject* handle_read_grid(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!check_nargs("read_grid", nargs, 1, "pathname") || !parse_pathname("read_grid", args[0], pathname)) {
    return nullptr;
  }
  std::optional<std::optional<kel::GridData>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_grid(pathname); }, got)) return nullptr;
  std::optional<kel::GridData>& grid = *got;
  // The inner optional is empty when the file holds no grid at pathname, which the caller sees as
  // None.
  if (!grid) Py_RETURN_NONE;
  const long long nx = grid->nx, ny = grid->ny;
  // The shape must account for every value before the data becomes a 2-D array: nx 3 and ny 4 need
  // exactly 12 values, and a zero or negative side is refused too.
  if (nx <= 0 || ny <= 0 || static_cast<unsigned long long>(nx * ny) != grid->data.size()) {
    PyErr_Format(PyExc_ValueError, "%s: a grid of %lld x %lld holding %zu values", pathname.c_str(), nx, ny,
                 grid->data.size());
    return nullptr;
  }
  PyRef info = PyRef::steal(info_dict(*grid));
  if (!info) return nullptr;
  // Dimensions go rows first, ny rows of nx values each.
  const Py_ssize_t dims[2] = {static_cast<Py_ssize_t>(ny), static_cast<Py_ssize_t>(nx)};
  PyRef array = array_over(std::move(grid->data), 2, dims);
  if (!array) return nullptr;
  return PyTuple_Pack(2, array.get(), info.get());
}

}  // namespace kelkit
