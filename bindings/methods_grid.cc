// Grid records: read_grid, write_grid.
#include "call.h"

namespace ovikel {

// The dict uses write_grid's parameter names for its keys. data comes back as one flat list of
// floats, and a missing record yields None.
constexpr auto read_grid_spec = method<Use::kExclusive>(
    "read_grid", "Read grid data. Returns dict with metadata + flat float data array.",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) -> PyObject* {
      return finish(f.read_grid(pathname), [](std::optional<kel::GridData>& g) {
        if (!g) return ret_none();
        return ret_dict({
            {"grid_type", ret_int(g->grid_type)},
            {"nx", ret_int(g->nx)},
            {"ny", ret_int(g->ny)},
            {"cell_size", ret_float(g->cell_size)},
            {"data_units", ret_text(g->data_units)},
            {"data", ret_list(g->data, [](float v) { return ret_float(v); })},
        });
      });
    });
constexpr MethodDef method_read_grid = define<read_grid_spec>();

// pathname, grid_type, nx, ny and data are required, while data_units and cell_size default to an
// empty text and 0.0. The dimensions and data go to write_grid as given; any check of their sizes
// happens there, not in this binding.
constexpr auto write_grid_spec = method<Use::kExclusive>(
    "write_grid", "Write grid data from flat float array.",
    params(param<ArgText>("pathname"), param<ArgI32>("grid_type"), param<ArgI32>("nx"), param<ArgI32>("ny"),
           param<ArgF32List>("data"), param<ArgText>("data_units", ""), param<ArgF32>("cell_size", 0.0f)),
    [](kel::File& f, std::string_view pathname, int32_t grid_type, int32_t nx, int32_t ny, std::vector<float>& data,
       std::string_view data_units, float cell_size) -> PyObject* {
      return finish(f.write_grid(pathname, grid_type, nx, ny, data, data_units, cell_size));
    });
constexpr MethodDef method_write_grid = define<write_grid_spec>();

}  // namespace ovikel
