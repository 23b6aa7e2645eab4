"""Grids: a 2-D NumPy array in, a (ny, nx) float32 array or an xarray
DataArray out."""

import pathlib
import tempfile

import numpy as np

import kelkit

path = pathlib.Path(tempfile.mkdtemp()) / "grid.kel"
GRID = "/BASIN/RADAR/PRECIP/01JAN2020:0100/01JAN2020:0200/QPE/"

y, x = np.mgrid[0:300, 0:200]
rain = np.maximum(0.0, 5.0 * np.sin(x / 30.0) * np.cos(y / 40.0))

with kelkit.open(path, "w") as kel:
    kel.write_grid(GRID, rain, grid_type=420, units="MM", cell_size=2000.0)
    try:
        kel.write_grid(GRID, rain.ravel(), grid_type=420)
    except ValueError as err:
        print("refused:", err)

with kelkit.open(path) as kel:
    values = kel.read_grid_array(GRID)
    print(values.shape, values.dtype, float(np.max(values)))
    da = kel.read_grid(GRID)
    print(da.dims, da.attrs)
