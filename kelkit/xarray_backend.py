"""The xarray backend "kel".

    xr.open_dataset("data.kel", engine="kel", filter="/BASIN/*/FLOW///*/")
    xr.open_dataset("data.kel", engine="kel", group="/regular/1HOUR")
    xr.open_datatree("data.kel", engine="kel")

A whole-file dataset holds every series and grid variable, each kind of
time on its own dimension (``time_1HOUR``, ``time_<name>``); a group holds
the variables of one interval, one irregular series or one grid variable
on plain ``time``, ``y`` and ``x``. Names, dimensions, groups and the
coordinate conventions are described in `kelkit.xarray_layout`. Values are
read when they are used, through one `kelkit.File` per dataset.

Keywords: `filter` narrows the records ("/A/*/FLOW///*/"); `start` and
`end` the times, read as `File.read_series` reads them; `group` opens one
group. `decode_times=False` gives times as int64 seconds since 1970 with
CF attrs. `mask_and_scale` and the other decoding keywords of xarray are
accepted and change nothing: missing values are stored as NaN, with no
fill value, scale or offset to apply.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Any

import xarray as xr
from xarray.backends import BackendEntrypoint

from ._handle import is_kel_file
from ._remote import FileObjectSource, is_url
from ._types import TimeBound
from .xarray_arrays import Source
from .xarray_cf import global_attrs
from .xarray_layout import dataset, group_datasets, layout

__all__ = ["KelBackendEntrypoint", "open_kel_dataset", "open_kel_groups"]


def _path(filename_or_obj: object) -> object:
    """A local path as str; a URL or a file object as it is."""
    if is_url(filename_or_obj) or not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
        return filename_or_obj
    return os.fsdecode(os.fspath(filename_or_obj))


def _name(path: object) -> str:
    return path if isinstance(path, str) else FileObjectSource.describe(path)


def _drop(drop_variables: str | Iterable[str] | None) -> set[str]:
    return {drop_variables} if isinstance(drop_variables, str) else set(drop_variables or ())


def open_kel_dataset(path: object, filter: str | None = None, start: TimeBound = None, end: TimeBound = None,
                     drop_variables: str | Iterable[str] | None = None, group: str | None = None,
                     decode_times: bool = True, storage_options: dict[str, Any] | None = None) -> xr.Dataset:
    """The file's variables as one Dataset (whole-file dimension names), or
    the variables of one `group` ("/regular/1HOUR", "/grid/G_PRECIP_RADAR",
    ...) with the names inside a group."""
    path = _path(path)
    members, source = layout(path, filter, start, end, _drop(drop_variables), storage_options)
    attrs = global_attrs(_name(path))
    if group is None or group.strip("/") == "":
        ds = dataset(members, attrs, decode_times)
    else:
        wanted = "/" + group.strip("/")
        if not any(m.group == wanted or m.group.startswith(wanted + "/") for m in members):
            raise KeyError(f"{_name(path)}: no group {group!r}")
        chosen = [m for m in members if m.group == wanted]
        if not chosen:
            raise ValueError(f"{_name(path)}: group {group!r} holds only groups; name one of them")
        ds = dataset(chosen, attrs, decode_times, local=True)
    ds.set_close(source.close)
    return ds


def open_kel_groups(path: object, filter: str | None = None, start: TimeBound = None, end: TimeBound = None,
                    drop_variables: str | Iterable[str] | None = None, decode_times: bool = True,
                    storage_options: dict[str, Any] | None = None) -> dict[str, xr.Dataset]:
    """One Dataset per group, by group path, "/" and every parent group
    among them."""
    return _groups(path, filter, start, end, drop_variables, decode_times, storage_options)[0]


def _groups(path: object, filter: str | None, start: TimeBound, end: TimeBound,
            drop_variables: str | Iterable[str] | None, decode_times: bool,
            storage_options: dict[str, Any] | None = None) -> tuple[dict[str, xr.Dataset], Source]:
    path = _path(path)
    members, source = layout(path, filter, start, end, _drop(drop_variables), storage_options)
    groups = group_datasets(members, global_attrs(_name(path)), decode_times)
    for ds in groups.values():
        ds.set_close(source.close)
    return groups, source


class KelBackendEntrypoint(BackendEntrypoint):
    """Open KEL files with ``engine="kel"``."""

    description = "KEL files: series on time axes of their own interval, grids as (time, y, x)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "filter", "start", "end", "group",
                               "decode_times", "mask_and_scale", "storage_options")
    supports_groups = True

    # The decoding keywords of xarray are taken and change nothing (see the
    # module's docstring); their values are whatever xarray passes on.
    def open_dataset(self, filename_or_obj: object, *, drop_variables: str | Iterable[str] | None = None,
                     filter: str | None = None, start: TimeBound = None, end: TimeBound = None,
                     group: str | None = None, decode_times: object = True, mask_and_scale: object = True,
                     decode_timedelta: object = None, use_cftime: object = None, concat_characters: object = None,
                     decode_coords: object = None, storage_options: dict[str, Any] | None = None) -> xr.Dataset:
        return open_kel_dataset(filename_or_obj, filter, start, end, drop_variables, group,
                                decode_times is not False, storage_options)

    def open_groups_as_dict(self, filename_or_obj: object, *, drop_variables: str | Iterable[str] | None = None,
                            filter: str | None = None, start: TimeBound = None, end: TimeBound = None,
                            decode_times: object = True, mask_and_scale: object = True,
                            decode_timedelta: object = None, use_cftime: object = None,
                            concat_characters: object = None, decode_coords: object = None,
                            storage_options: dict[str, Any] | None = None) -> dict[str, xr.Dataset]:
        return open_kel_groups(filename_or_obj, filter, start, end, drop_variables, decode_times is not False,
                               storage_options)

    def open_datatree(self, filename_or_obj: object, *, drop_variables: str | Iterable[str] | None = None,
                      filter: str | None = None, start: TimeBound = None, end: TimeBound = None,
                      decode_times: object = True, mask_and_scale: object = True, decode_timedelta: object = None,
                      use_cftime: object = None, concat_characters: object = None, decode_coords: object = None,
                      storage_options: dict[str, Any] | None = None) -> xr.DataTree:
        groups, source = _groups(filename_or_obj, filter, start, end, drop_variables, decode_times is not False,
                                 storage_options)
        tree = xr.DataTree.from_dict(groups)
        tree.set_close(source.close)
        return tree

    def guess_can_open(self, filename_or_obj: object) -> bool:
        if is_url(filename_or_obj):
            return str(filename_or_obj).lower().endswith(".kel")
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            return False
        return is_kel_file(os.fspath(filename_or_obj))
