"""Figures for `kel plot`, drawn with matplotlib's Agg canvas (no screen
needed).

Series share one time axis. The y axis is labelled with the quantity (the
C part) and the units; a second unit gets a second y axis on the right, and
a third unit is refused (lines of unlike units on one scale mislead). The
legend, when there are several lines, sits below the axes, outside the
data. A grid is drawn as stored: row 0 at the top, columns from the left,
and the axes in the grid's units of length when its cell size is set."""

from __future__ import annotations

from typing import Any

import numpy as np

from kelkit import Pathname

_DPI = 100


class PlotError(ValueError):
    """A plot that cannot be drawn as asked."""


def figure(width: int, height: int) -> Any:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=(width / _DPI, height / _DPI), dpi=_DPI, layout="constrained")
    FigureCanvasAgg(fig)
    fig.add_subplot()
    return fig


def quantity(pathname: str) -> str:
    """The C part of a pathname, what it measures; "" when it has none."""
    try:
        return Pathname.parse(pathname).c.strip()
    except ValueError:
        return ""


def _axis_label(quantities: list[str], units: str) -> str:
    name = ", ".join(dict.fromkeys(q for q in quantities if q)) or "value"
    return f"{name} ({units})" if units else name


def _axis_for(fig: Any, units: str) -> Any:
    """The axis of these units: the first axis, or for a second unit a
    second y axis on the right. PlotError for a third."""
    axes = fig.__dict__.setdefault("_kel_axes", {})
    if units in axes:
        return axes[units]
    if not axes:
        ax = fig.axes[0]
    elif len(axes) == 1:
        ax = fig.axes[0].twinx()
    else:
        raise PlotError(f"a third unit ({units or 'none'}) after {' and '.join(repr(u) for u in axes)}: "
                        "two units share a plot, one y axis each; plot the others separately")
    axes[units] = ax
    ax.__dict__["_kel_quantities"] = []
    return ax


def series(fig: Any, s: Any, pathname: str, markers: bool = False) -> None:
    """One series on the time axis; an irregular one (`markers`) with a
    marker at each value. A series without a value in the window is not
    drawn and so gets no legend entry."""
    units = str(s.attrs.get("units", "") or "").strip()
    ax = _axis_for(fig, units)
    if not s.notna().any():
        return
    style: dict[str, Any] = {"marker": ".", "markersize": 5, "linewidth": 0.6} if markers else {"linewidth": 1}
    # The colours run on across both axes, so that no two lines share one.
    n = sum(len(a.get_lines()) for a in fig.axes)
    style["color"] = f"C{n % 10}"
    ax.plot(s.index, s.to_numpy(), label=f"{pathname} ({units})" if units else pathname, **style)
    ax.__dict__.setdefault("_kel_names", []).append(pathname)
    ax.__dict__["_kel_quantities"].append(quantity(pathname))
    ax.set_ylabel(_axis_label(ax.__dict__["_kel_quantities"], units))
    fig.axes[0].set_xlabel("time")


def finish(fig: Any, title: str | None, default: str) -> None:
    """The title (given; else the pathname of the one line drawn, or
    `default`) and the legend below the axes once every line is drawn."""
    ax = fig.axes[0]
    names = [n for a in fig.axes for n in a.__dict__.get("_kel_names", [])]
    title = title or (names[0] if len(names) == 1 else default)
    if ax.images:
        ax.set_title(title, fontsize="small")
        return
    lines = [line for a in fig.axes for line in a.get_lines() if not line.get_label().startswith("_")]
    if not lines:
        ax.set_title(f"{title}: no values in the window")
        return
    if len(lines) > 1:
        fig.legend(handles=lines, loc="outside lower center", ncols=min(3, len(lines)), fontsize="small")
    ax.set_title(title)
    if ax.get_xlabel() == "time":
        for a in fig.axes:
            for label in a.get_xticklabels():
                label.set_rotation(30)
                label.set_horizontalalignment("right")


def paired(fig: Any, frame: Any, pathname: str) -> None:
    ax = fig.axes[0]
    for column in frame.columns:
        ax.plot(frame.index, frame[column].to_numpy(), marker=".", label=f"{pathname} curve {column}")
    ax.set_xlabel(frame.attrs.get("units_independent", "") or "ordinate")
    ax.set_ylabel(_axis_label([quantity(pathname)], frame.attrs.get("units_dependent", "")))


def grid(fig: Any, values: np.ndarray, pathname: str, units: str, cell_size: float = 0.0) -> None:
    """A grid as stored: row 0 at the top; with a cell size, the axes in
    its units of length (cell edges at multiples of it), else in cells."""
    ax = fig.axes[0]
    shown = np.ma.masked_invalid(values)
    ny, nx = values.shape
    size = float(cell_size) if cell_size and np.isfinite(cell_size) and cell_size > 0 else 1.0
    image = ax.imshow(shown, origin="upper", interpolation="nearest", aspect="equal",
                      extent=(0.0, nx * size, ny * size, 0.0))
    bar = fig.colorbar(image, ax=ax)
    bar.set_label(_axis_label([quantity(pathname)], units))
    if size != 1.0:
        ax.set_xlabel(f"x (column; cell size {size:g})")
        ax.set_ylabel(f"y (row 0 at the top; cell size {size:g})")
    else:
        ax.set_xlabel("x (column)")
        ax.set_ylabel("y (row, 0 at the top as stored)")


def save(fig: Any, output: str) -> None:
    fig.savefig(output, dpi=_DPI)
