"""Figures for `kel plot`, drawn with matplotlib's Agg canvas (no screen
needed)."""

from __future__ import annotations

from typing import Any

import numpy as np

_DPI = 100


def figure(width: int, height: int) -> Any:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=(width / _DPI, height / _DPI), dpi=_DPI, layout="constrained")
    FigureCanvasAgg(fig)
    fig.add_subplot()
    return fig


def series(fig: Any, s: Any, pathname: str) -> None:
    ax = fig.axes[0]
    units = s.attrs.get("units", "")
    ax.plot(s.index, s.to_numpy(), label=f"{pathname} ({units})" if units else pathname, linewidth=1)
    ax.set_xlabel("time")
    lines = ax.get_lines()
    if len(lines) > 1:
        ax.set_title("")
        ax.legend(fontsize="small")
    else:
        ax.set_title(pathname, fontsize="small")
    _units_label(ax, units)
    fig.autofmt_xdate()


def paired(fig: Any, frame: Any, pathname: str) -> None:
    ax = fig.axes[0]
    for column in frame.columns:
        ax.plot(frame.index, frame[column].to_numpy(), marker=".", label=f"{pathname} curve {column}")
    ax.set_xlabel(frame.attrs.get("units_independent", "") or "ordinate")
    _units_label(ax, frame.attrs.get("units_dependent", ""))
    ax.legend(fontsize="small")


def grid(fig: Any, values: np.ndarray, pathname: str, units: str) -> None:
    ax = fig.axes[0]
    shown = np.ma.masked_invalid(values)
    image = ax.imshow(shown, origin="lower", interpolation="nearest", aspect="equal")
    bar = fig.colorbar(image, ax=ax)
    if units:
        bar.set_label(units)
    ax.set_title(pathname, fontsize="small")
    ax.set_xlabel("x (column)")
    ax.set_ylabel("y (row)")


def _units_label(ax: Any, units: str) -> None:
    """The units as the y label while every line has the same; several
    units on one axis are named by the legend alone."""
    seen = ax.__dict__.setdefault("_kel_units", set())
    seen.add(units)
    ax.set_ylabel(units if len(seen) == 1 else "")


def save(fig: Any, output: str, title: str | None) -> None:
    if title:
        fig.suptitle(title)
    fig.savefig(output, dpi=_DPI)
