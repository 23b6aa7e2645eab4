"""Types that kelkit's signatures share."""

from __future__ import annotations

import datetime as _dt
import os
from typing import TYPE_CHECKING, TypeAlias, Union

import numpy as np

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["PathArg", "TimeBound"]

#: A file's name, as open() takes it.
PathArg: TypeAlias = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: A window bound: anything pandas reads as a timestamp, None for no bound.
TimeBound: TypeAlias = Union[str, _dt.date, np.datetime64, "pd.Timestamp", None]
