"""Every kelkit example runs to the end and shows what it is about."""

import os
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, "examples")


@pytest.mark.parametrize("script, shows", [
    ("kelkit_open.py", ["holds 2 records", "GRID_420", "missing file: [Errno 2]"]),
    ("kelkit_series.py", ["877 hourly values, 2021-03-15 00:00:00 to 2021-04-20 12:00:00", "2021-03-01 18:40:30    3.9"]),
    ("kelkit_listing.py", ["180 records, 5 series", "/BASIN/G5/FLOW//1HOUR/OBS/     regular   2019-01-01 00:00:00"]),
    ("kelkit_grid.py", ["refused: a grid is a 2-D array", "(300, 200) float32"]),
    ("kelkit_xarray.py", ["float32 /BASIN/RADAR/PRECIP///QPE/", "('time', 'y', 'x')", "96 hours"]),
    # Four series and grid variables, and the time bounds of the grids' periods.
    ("kelkit_netcdf_zarr.py", ["netCDF: 5 variables read back equal", "Zarr: 5 variables read back equal"]),
])
def test_example(script, shows, tmp_path):
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, script)], capture_output=True, text=True,
                         cwd=tmp_path, timeout=300)
    assert out.returncode == 0, out.stderr
    for text in shows:
        assert text in out.stdout, (text, out.stdout)
