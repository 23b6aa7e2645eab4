"""A first look at ovikel: create a file, store a few records, read them
back, list the catalog and check the file."""

import os
import tempfile

import numpy as np

import ovikel
from ovikel import KelFile

path = os.path.join(tempfile.mkdtemp(), "quickstart.kel")
flow = "/BASIN/SITE/FLOW/01JAN2000/1HOUR/OBS/"

with KelFile.create(path) as kel:
    kel.write_ts(flow, np.array([12.5, 13.0, 14.25, np.nan]), "CFS", "INST-VAL")
    kel.write_text("/BASIN/SITE/NOTES///README/", "Gauge moved 20 m upstream in 1998.")
    kel.write_pd("/BASIN/SITE/STAGE-FLOW///RATING/", np.array([0.0, 1.0, 2.0]),
                 np.array([0.0, 40.0, 150.0]), 1, "FT", "CFS")
    # Ten years of hourly values, cut into monthly block records.
    hourly = np.sin(np.arange(24 * 3653) / 24.0)
    kel.write_ts_multi("/BASIN/SITE/TEMP//1HOUR/SIM/", hourly, "01JAN2000", 3600, "DEG C", "INST-VAL")

with KelFile.open(path) as kel:
    print(repr(kel), "ovikel", ovikel.__version__, "-", kel.record_count(), "records")
    print("flow:", kel.read_ts(flow), kel.ts_retrieve_info(flow))
    print("notes:", kel.read_text("/BASIN/SITE/NOTES///README/"))
    print("first blocks:", [p for p, _ in kel.catalog("/BASIN/SITE/TEMP/*/")][:3])
    window = kel.read_ts_window("/BASIN/SITE/TEMP//1HOUR/SIM/", "15MAR2004", "20APR2004")
    assert window is not None  # None only when no block of the series is there
    print("values in the blocks covering Mar-Apr 2004:", len(window))
    print("day number of 01JAN2000:", KelFile.date_to_julian("01JAN2000"))
    print("integrity:", kel.check_file())
