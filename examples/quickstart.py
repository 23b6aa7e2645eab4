"""A first look at ovikel: create a file, store records, read them back."""

import os
import tempfile

import ovikel
from ovikel import KelFile

path = os.path.join(tempfile.mkdtemp(), "quickstart.kel")

with KelFile.create(path) as kel:
    print("created", path, "with", kel.record_count(), "records")

with KelFile.open(path) as kel:
    print(repr(kel), "ovikel", ovikel.__version__)
    print("records:", kel.record_count())
