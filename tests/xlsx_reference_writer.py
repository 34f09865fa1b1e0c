"""A test-only .xlsx writer that drives XlsxWriter from the document.

It is the writer the package used before the engine wrote files itself, kept
for the differential test: the same book written by both and read back with
openpyxl must give the same cells, types, formats, merges, comments and
dimensions. It checks nothing; give it only books that the native writer
accepts.
"""

from __future__ import annotations

import datetime
import math
from typing import Any, Dict, Mapping, Optional

import xlsxwriter

DATETIME_FORMAT = "yyyy-mm-dd hh:mm:ss"


def _parse_datetime(text: str) -> datetime.datetime:
    date, time = text.split("T")
    year, month, day = (int(p) for p in date.split("-"))
    clock, _, frac = time.partition(".")
    hour, minute, second = (int(p) for p in clock.split(":"))
    micro = int((frac + "000000")[:6]) if frac else 0
    if second == 60:  # a leap second: the last instant of the minute before
        second, micro = 59, 999999
    return datetime.datetime(year, month, day, hour, minute, second, micro)


class _Formats:
    def __init__(self, workbook: Any, styles: Optional[Mapping[str, Mapping[str, Any]]]):
        self._wb = workbook
        self._styles = styles or {}
        self._cache: Dict[Any, Any] = {}

    def get(self, style_id: Optional[str], datetime_cell: bool = False) -> Any:
        key = (style_id, datetime_cell)
        if key not in self._cache:
            props = dict(self._styles.get(style_id, {})) if style_id is not None else {}
            if datetime_cell:
                props.setdefault("num_format", DATETIME_FORMAT)
            self._cache[key] = self._wb.add_format(props) if props else None
        return self._cache[key]


def _finite(x: Any) -> Optional[float]:
    return x if isinstance(x, (int, float)) and math.isfinite(x) else None


def _write_cell(ws: Any, c: Dict[str, Any], formats: _Formats) -> None:
    r, k = c["row"] - 1, c["column"] - 1
    v = c.get("value")
    formula = c.get("formula")
    if c.get("data_type") == "d" and isinstance(v, str) or (
        formula is not None and isinstance(v, str) and "T" in v and v[:4].isdigit() and v[4:5] == "-"
    ):
        v = _parse_datetime(v)
    fmt = formats.get(c.get("style_id"), isinstance(v, datetime.datetime))
    if formula is not None:
        ws.write_formula(r, k, formula, fmt, v if v is not None else 0)
    elif v is None:
        if fmt is not None:
            ws.write_blank(r, k, None, fmt)
    elif isinstance(v, bool):
        ws.write_boolean(r, k, v, fmt)
    elif isinstance(v, (int, float)):
        ws.write_number(r, k, v, fmt)
    elif isinstance(v, datetime.datetime):
        ws.write_datetime(r, k, v, fmt)
    else:
        ws.write_string(r, k, str(v), fmt)


def write_reference(
    doc: Dict[str, Any], target: Any, styles: Optional[Mapping[str, Mapping[str, Any]]] = None
) -> None:
    options = {"strings_to_numbers": False, "strings_to_formulas": False, "strings_to_urls": False}
    wb = xlsxwriter.Workbook(target, options)
    formats = _Formats(wb, styles)
    first_visible = True
    for s in doc["sheets"]:
        ws = wb.add_worksheet(s["name"])
        state = s["sheet_state"]
        if state == "visible" and first_visible:
            ws.activate()
            first_visible = False
        elif state == "hidden":
            ws.hide()
        elif state == "veryHidden":
            ws.very_hidden()
        rows = s.get("row_dimensions") or {}
        # The sheet's default row height is left out: XlsxWriter would give
        # every row a custom height of it (the native writer puts it in the
        # sheet's format properties).
        for key, d in sorted(rows.get("rows", {}).items(), key=lambda kv: int(kv[0])):
            ws.set_row(int(key) - 1, _finite(d.get("height")), None, {"hidden": bool(d.get("hidden"))})
        cols = s.get("column_dimensions") or {}
        for key, d in sorted(cols.get("columns", {}).items(), key=lambda kv: int(kv[0])):
            k = int(key) - 1
            ws.set_column(k, k, _finite(d.get("width")), None, {"hidden": bool(d.get("hidden"))})
        for r0, r1, c0, c1 in s.get("merge_cells", []):
            ws.merge_range(r0 - 1, c0 - 1, r1 - 1, c1 - 1, None)
        for c in s.get("cells", []):
            _write_cell(ws, c, formats)
        for c in s.get("comments", []):
            ws.write_comment(c["row"] - 1, c["column"] - 1, c["text"], {"author": c["author"]})
    wb.close()
