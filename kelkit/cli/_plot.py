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


def series(fig: Any, s: Any, pathname: str, markers: bool = False) -> None:
    """One series on the time axis; an irregular one (`markers`) with a
    marker at each value. A series without a value in the window is not
    drawn and so gets no legend entry."""
    if not s.notna().any():
        return
    ax = fig.axes[0]
    units = s.attrs.get("units", "")
    style: dict[str, Any] = {"marker": ".", "markersize": 5, "linewidth": 0.6} if markers else {"linewidth": 1}
    ax.plot(s.index, s.to_numpy(), label=f"{pathname} ({units})" if units else pathname, **style)
    ax.set_xlabel("time")
    _units_label(ax, units)


def finish(fig: Any) -> None:
    """Title or legend once every line is drawn: one series is named by the
    title, several by a legend."""
    ax = fig.axes[0]
    if ax.images or ax.get_legend() is not None:  # a grid, or paired data with its legend
        return
    lines = [line for line in ax.get_lines() if not line.get_label().startswith("_")]
    if not lines:
        ax.set_title("no values in the window", fontsize="small")
        return
    if len(lines) > 1:
        ax.legend(handles=lines, fontsize="small")
    else:
        ax.set_title(lines[0].get_label(), fontsize="small")
    if ax.get_xlabel() == "time":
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
