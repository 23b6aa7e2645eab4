"""Type stub for the ovikel extension module."""

from types import TracebackType
from typing import Any, Sequence, final

import numpy as np
import numpy.typing as npt

__all__ = ["KelFile", "__version__"]
__version__: str

@final
class KelFile:
    @staticmethod
    def open(path: str) -> KelFile: ...
    @staticmethod
    def create(path: str) -> KelFile: ...
    def close(self) -> None: ...
    def record_count(self) -> int: ...
    def read_pd(self, pathname: str) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]] | None: ...
    def write_pd(
        self,
        pathname: str,
        ordinates: npt.NDArray[np.float64],
        values: npt.NDArray[np.float64],
        n_curves: int,
        units_independent: str,
        units_dependent: str,
    ) -> None: ...
    def pd_retrieve_info(self, pathname: str) -> tuple[int, int, str, str] | None: ...
    def read_array(self, pathname: str) -> dict[str, list[Any]] | None: ...
    def write_array(
        self,
        pathname: str,
        int_values: Sequence[int] = ...,
        float_values: Sequence[float] = ...,
        double_values: Sequence[float] = ...,
    ) -> None: ...
    def read_location(self, pathname: str) -> dict[str, Any] | None: ...
    def write_location(
        self,
        pathname: str,
        x: float = 0.0,
        y: float = 0.0,
        z: float = 0.0,
        coordinate_system: int = 0,
        horizontal_datum: int = 0,
        vertical_datum: int = 0,
        timezone: str = "",
        supplemental: str = "",
    ) -> None: ...
    def read_grid(self, pathname: str) -> dict[str, Any] | None: ...
    def write_grid(
        self,
        pathname: str,
        grid_type: int,
        nx: int,
        ny: int,
        data: Sequence[float],
        data_units: str = "",
        cell_size: float = 0.0,
    ) -> None: ...
    def __enter__(self) -> KelFile: ...
    def __exit__(
        self,
        _exc_type: type[BaseException] | None = None,
        _exc_val: BaseException | None = None,
        _exc_tb: TracebackType | None = None,
    ) -> None: ...
