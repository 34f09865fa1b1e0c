"""Workbooks as .xlsx files, and .xlsx files as snapshot input.

``write`` turns a book (a ``Book``, a ``Service`` or the dictionary of
``to_dict()``) into an .xlsx file with the engine's own writer: the book is
read once under its locks, the parts are written and deflated on the worker
pool, and no Python object is made per cell. ``read_finder`` reads an .xlsx
file natively into the snapshots of a ``readable.Finder``; ``read_sheets``
reads it into the sheet dictionaries that ``readable.create_finder`` takes.
Neither needs another library.

Positions count from 1 as in letter coordinates: row 1, column 1 is "A1".
Everything is checked before the first byte is written, so a book the file
format cannot hold raises ValueError and leaves ``target`` untouched: a path
is written to a temporary file beside it and renamed into place.

Styles: a cell's ``style_id`` is looked up in ``styles``, a mapping from style
id to format properties in XlsxWriter's vocabulary (``{"bold": True,
"num_format": "0.00"}``). When ``styles`` is given, a style id it lacks is an
error; without it every cell is written unstyled. Date-time cells get the
format "yyyy-mm-dd hh:mm:ss" unless their style gives a ``num_format``.

Sheet options: ``sheets`` maps a sheet name to options such as
``{"freeze_panes": "A2", "autofilter": "A1:F200", "landscape": True}``.
"""

from __future__ import annotations

import datetime
import io
import math
import os
import re
import tempfile
from typing import IO, TYPE_CHECKING, Any, Dict, List, Mapping, Optional, Union

import _brindel

if TYPE_CHECKING:
    from . import readable

__all__ = ["write", "read_sheets", "read_finder", "MAX_ROWS", "MAX_COLUMNS"]

MAX_ROWS = 1048576
MAX_COLUMNS = 16384
MAX_TEXT = 32767
DATETIME_FORMAT = "yyyy-mm-dd hh:mm:ss"
_STATES = {"visible", "hidden", "veryHidden"}
_BAD_NAME_CHARS = set("[]:*?/\\")
# zlib's deflate level for the parts. Measured on a 200,000-cell book of
# mixed cells: level 5 gives a file 1.025x the size of XlsxWriter's (which
# uses level 6) in three quarters of level 6's time; level 4 is 1.12x.
_LEVEL = 5


def _check_position(sheet: str, what: str, row: Any, col: Any) -> None:
    if not (isinstance(row, int) and 1 <= row <= MAX_ROWS):
        raise ValueError(
            f"sheet {sheet!r}: {what} at row {row}, column {col}: rows run from 1 to {MAX_ROWS}"
        )
    if not (isinstance(col, int) and 1 <= col <= MAX_COLUMNS):
        raise ValueError(
            f"sheet {sheet!r}: {what} at row {row}, column {col}: "
            f"columns run from 1 to {MAX_COLUMNS}"
        )


def _check_name(name: Any, seen: Dict[str, str]) -> None:
    if not isinstance(name, str) or not name:
        raise ValueError(f"sheet name {name!r}: a sheet needs a name")
    if len(name) > 31:
        raise ValueError(f"sheet name {name!r}: longer than 31 characters")
    bad = sorted(set(name) & _BAD_NAME_CHARS)
    if bad:
        raise ValueError(f"sheet name {name!r}: contains {''.join(bad)!r}")
    if name.startswith("'") or name.endswith("'"):
        raise ValueError(f"sheet name {name!r}: starts or ends with an apostrophe")
    if name.casefold() == "history":
        raise ValueError(f"sheet name {name!r}: reserved by the file format")
    key = name.casefold()
    if key in seen:
        raise ValueError(f"sheet name {name!r}: used twice (as {seen[key]!r})")
    seen[key] = name


def _check_sheets(sheets: List[Any]) -> None:
    """Names, states and a visible sheet: what the workbook part needs."""
    if not sheets:
        raise ValueError("a workbook file needs at least one sheet")
    seen: Dict[str, str] = {}
    visible = 0
    for name, state in sheets:
        _check_name(name, seen)
        if state not in _STATES:
            raise ValueError(
                f"sheet {name!r}: unknown sheet state {state!r} "
                "(expected 'visible', 'hidden' or 'veryHidden')"
            )
        visible += state == "visible"
    if visible == 0:
        raise ValueError("a workbook file needs at least one visible sheet")


# ---- a document dictionary, loaded into a temporary book ----


def _parse_datetime(sheet: str, row: int, col: int, text: str) -> datetime.datetime:
    """The document's date-time text, to the microsecond (nanoseconds are cut)."""
    try:
        date, time = text.split("T")
        year, month, day = (int(p) for p in date.rsplit("-", 2)) if date[0] != "-" else (0, 0, 0)
        clock, _, frac = time.partition(".")
        hour, minute, second = (int(p) for p in clock.split(":"))
        micro = int((frac + "000000")[:6]) if frac else 0
        if second == 60:  # a leap second: the last instant of the minute before
            second, micro = 59, 999999
        return datetime.datetime(year, month, day, hour, minute, second, micro)
    except (ValueError, TypeError) as e:
        raise ValueError(
            f"sheet {sheet!r}: date-time {text!r} at row {row}, column {col} cannot be written: {e}"
        ) from None


def _check_document(doc: Dict[str, Any]) -> None:
    sheets = doc.get("sheets")
    if not isinstance(sheets, list):
        raise ValueError("the document has no list of sheets")
    _check_sheets([(s.get("name"), s.get("sheet_state")) for s in sheets])
    for s in sheets:
        name = s.get("name")
        for c in s.get("cells", []):
            r, k = c["row"], c["column"]
            _check_position(name, "cell", r, k)
            v = c.get("value")
            if isinstance(v, str) and len(v) > MAX_TEXT:
                raise ValueError(
                    f"sheet {name!r}: text at row {r}, column {k} is longer than {MAX_TEXT}"
                )
            if c.get("data_type") == "d" and isinstance(v, str):
                d = _parse_datetime(name, r, k, v)
                if d.year < 1900:
                    raise ValueError(
                        f"sheet {name!r}: date-time {v!r} at row {r}, column {k} "
                        "lies before 1900-01-01"
                    )
        for m in s.get("merge_cells", []):
            r0, r1, c0, c1 = m
            _check_position(name, "merged range", r0, c0)
            _check_position(name, "merged range", r1, c1)
        for c in s.get("comments", []):
            _check_position(name, "comment", c["row"], c["column"])
        for key in (s.get("row_dimensions") or {}).get("rows", {}):
            _check_position(name, "row height", int(key), 1)
        for key in (s.get("column_dimensions") or {}).get("columns", {}):
            _check_position(name, "column width", 1, int(key))


def _load_document(doc: Dict[str, Any]) -> Any:
    """A temporary book holding the document (rare: speed does not matter)."""
    import brindel

    _check_document(doc)
    book = brindel.Book()
    for s in doc["sheets"]:
        name = s["name"]
        sheet = book.add_sheet(name, s["sheet_state"])
        for c in s.get("cells", []):
            r, k = c["row"], c["column"]
            cell = sheet.cell(r, k)
            v = c.get("value")
            if isinstance(v, bool):
                cell.set_value_bool(v)
            elif isinstance(v, int) and -(2**31) <= v < 2**31:
                cell.set_value_integer(v)
            elif isinstance(v, (int, float)):
                cell.set_value_number(float(v))
            elif isinstance(v, str) and c.get("data_type") == "d":
                cell.set_value_datetime(_parse_datetime(name, r, k, v))
            elif isinstance(v, str):
                _brindel._xlsx_set_text(cell, v)  # kept as text, never reinterpreted
            if c.get("formula") is not None:
                cell.formula = c["formula"]
            if c.get("style_id") is not None:
                cell.style = c["style_id"]
        for r0, r1, c0, c1 in s.get("merge_cells", []):
            sheet.add_merge_cells(r0, r1, c0, c1)
        for c in s.get("comments", []):
            sheet.add_comment(c["row"], c["column"], c["text"], c["author"])
        for key, d in (s.get("row_dimensions") or {}).get("rows", {}).items():
            if isinstance(d.get("height"), (int, float)):
                sheet.set_height_row(int(key), float(d["height"]))
            sheet.set_hidden_row(int(key), bool(d.get("hidden")))
        for key, d in (s.get("column_dimensions") or {}).get("columns", {}).items():
            if isinstance(d.get("width"), (int, float)):
                sheet.set_width_column(int(key), float(d["width"]))
            sheet.set_hidden_column(int(key), bool(d.get("hidden")))
    return book


def _native_book(book: Any) -> Any:
    import brindel

    if isinstance(book, (brindel.Book, brindel.Service)):
        return book
    if isinstance(book, dict):
        return _load_document(book)
    raise TypeError(
        f"expected a Book, a Service or a document dictionary, not {type(book).__name__!r}"
    )


def _sheet_list(book: Any) -> List[Any]:
    import brindel

    sheets = book.sheets if isinstance(book, brindel.Book) else book._sheets
    return [(s.name, s.sheet_state) for s in sheets]


# ---- styles ----

_COLORS = {
    "black": "000000", "blue": "0000FF", "brown": "800000", "cyan": "00FFFF",
    "gray": "808080", "green": "008000", "lime": "00FF00", "magenta": "FF00FF",
    "navy": "000080", "orange": "FF6600", "pink": "FF00FF", "purple": "800080",
    "red": "FF0000", "silver": "C0C0C0", "white": "FFFFFF", "yellow": "FFFF00",
}  # fmt: skip
_PATTERNS = (
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical",
    "lightDown", "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625",
)  # fmt: skip
_BORDERS = (
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot",
)  # fmt: skip
_UNDERLINES = {1: "single", 2: "double", 33: "singleAccounting", 34: "doubleAccounting"}
_ALIGN = {"left": "left", "center": "center", "centre": "center", "right": "right",
          "fill": "fill", "justify": "justify", "center_across": "centerContinuous",
          "centre_across": "centerContinuous", "distributed": "distributed"}  # fmt: skip
_VALIGN = {"top": "top", "vcenter": "center", "vcentre": "center", "bottom": "bottom",
           "vjustify": "justify", "vdistributed": "distributed"}  # fmt: skip
_FLAGS = ("bold", "italic", "font_strikeout", "text_wrap", "shrink")
_PROPERTIES = set(_FLAGS) | {
    "underline", "font_name", "font_size", "font_color", "bg_color", "fg_color", "pattern",
    "border", "top", "bottom", "left", "right", "border_color", "top_color", "bottom_color",
    "left_color", "right_color", "align", "valign", "indent", "rotation", "num_format",
}  # fmt: skip
_SIDES = ("left", "right", "top", "bottom")


def _esc(text: str) -> str:
    return (
        text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    )


def _is_int(v: Any) -> bool:
    return isinstance(v, int) and not isinstance(v, bool)


class _StyleBook:
    """The format records of the styles part, each distinct one once."""

    def __init__(self) -> None:
        self.num_formats: Dict[str, int] = {}
        self.fonts: Dict[str, int] = {}
        self.fills: Dict[str, int] = {}
        self.borders: Dict[str, int] = {}
        self.xfs: Dict[str, int] = {}
        self._font(None, {})
        for pattern in ("none", "gray125"):
            self._index(self.fills, f'<fill><patternFill patternType="{pattern}"/></fill>')
        self._index(self.borders, "<border><left/><right/><top/><bottom/><diagonal/></border>")
        self.add("", {})  # the default record, number 0

    @staticmethod
    def _index(table: Dict[str, int], key: str) -> int:
        return table.setdefault(key, len(table))

    def _font(self, where: Optional[str], p: Mapping[str, Any]) -> int:
        parts = []
        if p.get("bold"):
            parts.append("<b/>")
        if p.get("italic"):
            parts.append("<i/>")
        if p.get("font_strikeout"):
            parts.append("<strike/>")
        u = p.get("underline")
        if u:
            parts.append("<u/>" if _UNDERLINES[int(u)] == "single" else f'<u val="{_UNDERLINES[int(u)]}"/>')
        size = p.get("font_size", 11)
        parts.append(f'<sz val="{size:g}"/>')
        color = p.get("font_color")
        parts.append(f'<color rgb="FF{color}"/>' if color else '<color theme="1"/>')
        name = p.get("font_name", "Calibri")
        parts.append(f'<name val="{_esc(name)}"/><family val="2"/>')
        if name == "Calibri":
            parts.append('<scheme val="minor"/>')
        return self._index(self.fonts, "<font>" + "".join(parts) + "</font>")

    def _fill(self, p: Mapping[str, Any]) -> int:
        bg, fg = p.get("bg_color"), p.get("fg_color")
        pattern = p.get("pattern", 1 if (bg or fg) else 0)
        if pattern == 0:
            return 0
        if pattern == 1 and bg and not fg:  # a solid fill shows its foreground
            fg, bg = bg, None
        inner = (f'<fgColor rgb="FF{fg}"/>' if fg else "") + (
            f'<bgColor rgb="FF{bg}"/>' if bg else '<bgColor indexed="64"/>'
        )
        return self._index(
            self.fills, f'<fill><patternFill patternType="{_PATTERNS[pattern]}">{inner}</patternFill></fill>'
        )

    def _border(self, p: Mapping[str, Any]) -> int:
        parts = []
        for side in _SIDES:
            style = p.get(side, p.get("border", 0))
            color = p.get(f"{side}_color", p.get("border_color"))
            if not style:
                parts.append(f"<{side}/>")
            else:
                c = f'<color rgb="FF{color}"/>' if color else '<color auto="1"/>'
                parts.append(f'<{side} style="{_BORDERS[style]}">{c}</{side}>')
        return self._index(self.borders, "<border>" + "".join(parts) + "<diagonal/></border>")

    def _num_format(self, fmt: Any) -> int:
        if fmt is None:
            return 0
        if _is_int(fmt):
            return int(fmt)
        return self.num_formats.setdefault(fmt, 164 + len(self.num_formats))

    def add(self, where: str, p: Mapping[str, Any]) -> int:
        num = self._num_format(p.get("num_format"))
        font = self._font(where, p)
        fill = self._fill(p)
        border = self._border(p)
        align = []
        if "align" in p:
            align.append(f'horizontal="{_ALIGN[p["align"]]}"')
        if "valign" in p:
            align.append(f'vertical="{_VALIGN[p["valign"]]}"')
        rotation = p.get("rotation", 0)
        if rotation:
            value = 255 if rotation == 270 else (rotation if rotation > 0 else 90 - rotation)
            align.append(f'textRotation="{value}"')
        if p.get("text_wrap"):
            align.append('wrapText="1"')
        if p.get("indent"):
            align.append(f'indent="{p["indent"]}"')
        if p.get("shrink"):
            align.append('shrinkToFit="1"')
        attrs = f'numFmtId="{num}" fontId="{font}" fillId="{fill}" borderId="{border}" xfId="0"'
        for flag, used in (("NumberFormat", num), ("Font", font), ("Fill", fill),
                           ("Border", border), ("Alignment", align)):  # fmt: skip
            if used:
                attrs += f' apply{flag}="1"'
        xml = f"<xf {attrs}/>" if not align else f"<xf {attrs}><alignment {' '.join(align)}/></xf>"
        return self._index(self.xfs, xml)

    def xml(self) -> str:
        def block(tag: str, items: Any) -> str:
            items = list(items)
            return f'<{tag} count="{len(items)}">' + "".join(items) + f"</{tag}>"

        nums = ""
        if self.num_formats:
            nums = block(
                "numFmts",
                (f'<numFmt numFmtId="{i}" formatCode="{_esc(f)}"/>' for f, i in self.num_formats.items()),
            )
        return (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            + nums
            + block("fonts", self.fonts)
            + block("fills", self.fills)
            + block("borders", self.borders)
            + '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'
            "</cellStyleXfs>"
            + block("cellXfs", self.xfs)
            + '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            '<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium9" '
            'defaultPivotStyle="PivotStyleLight16"/></styleSheet>'
        )


def _color(where: str, key: str, v: Any) -> str:
    if not isinstance(v, str):
        raise TypeError(f"{where}: {key} must be a color name or '#RRGGBB', not {type(v).__name__}")
    if v.lower() in _COLORS:
        return _COLORS[v.lower()]
    if len(v) == 7 and v[0] == "#" and all(c in "0123456789abcdefABCDEF" for c in v[1:]):
        return v[1:].upper()
    raise ValueError(f"{where}: {key} {v!r} is neither a color name nor '#RRGGBB'")


def _style_props(style_id: str, props: Any) -> Dict[str, Any]:
    """The checked properties of one style, colors as RRGGBB."""
    where = f"style {style_id!r}"
    if not isinstance(props, Mapping):
        raise TypeError(f"{where}: the properties must be a mapping, not {type(props).__name__}")
    out: Dict[str, Any] = {}
    for key, v in props.items():
        if key not in _PROPERTIES:
            raise ValueError(f"{where}: unknown property {key!r}")

        def need(ok: bool, kind: str) -> None:
            if not ok:
                raise TypeError(f"{where}: {key} must be {kind}, not {type(v).__name__}")

        def within(ok: bool, what: str) -> None:
            if not ok:
                raise ValueError(f"{where}: {key} {v!r} is out of range ({what})")

        if key in _FLAGS:
            need(isinstance(v, (bool, int)), "a boolean")
            v = bool(v)
        elif key == "underline":
            need(isinstance(v, (bool, int)), "a boolean or 1, 2, 33, 34")
            v = int(v)
            within(v == 0 or v in _UNDERLINES, "0, 1, 2, 33 or 34")
        elif key == "font_name":
            need(isinstance(v, str), "a text")
            within(0 < len(v) <= 31, "1 to 31 characters")
        elif key == "font_size":
            need(isinstance(v, (int, float)) and not isinstance(v, bool), "a number")
            within(math.isfinite(v) and 1 <= v <= 409, "1 to 409 points")
        elif key.endswith("color"):
            v = _color(where, key, v)
        elif key == "pattern":
            need(_is_int(v), "an integer")
            within(0 <= v < len(_PATTERNS), f"0 to {len(_PATTERNS) - 1}")
        elif key in ("border",) + _SIDES:
            need(_is_int(v), "an integer")
            within(0 <= v < len(_BORDERS), f"0 to {len(_BORDERS) - 1}")
        elif key == "align":
            need(isinstance(v, str), "a text")
            within(v in _ALIGN, ", ".join(sorted(_ALIGN)))
        elif key == "valign":
            need(isinstance(v, str), "a text")
            within(v in _VALIGN, ", ".join(sorted(_VALIGN)))
        elif key == "indent":
            need(_is_int(v), "an integer")
            within(0 <= v <= 250, "0 to 250")
        elif key == "rotation":
            need(_is_int(v), "an integer")
            within(-90 <= v <= 90 or v == 270, "-90 to 90, or 270 for stacked text")
        elif key == "num_format":
            need(_is_int(v) or isinstance(v, str), "a built-in format number or a format text")
            if _is_int(v):
                within(0 <= v < 164, "built-in formats run from 0 to 163")
            else:
                within(0 < len(v) <= 255, "1 to 255 characters")
        out[key] = v
    return out


def _style_data(styles: Optional[Mapping[str, Any]]) -> Any:
    """(styles part, [(style id, xf, xf of its date-time cells)], strict, date-time xf)."""
    if styles is not None and not isinstance(styles, Mapping):
        raise TypeError(f"styles must be a mapping of style ids, not {type(styles).__name__}")
    book = _StyleBook()
    entries = []
    for style_id, props in (styles or {}).items():
        if not isinstance(style_id, str):
            raise TypeError(f"styles: a style id must be a text, not {type(style_id).__name__}")
        p = _style_props(style_id, props)
        xf = book.add(style_id, p)
        xf_date = xf if "num_format" in p else book.add(style_id, {**p, "num_format": DATETIME_FORMAT})
        entries.append((style_id, xf, xf_date))
    date_xf = book.add("", {"num_format": DATETIME_FORMAT})
    return (book.xml(), entries, styles is not None, date_xf)


# ---- sheet options ----

_OPTIONS = {"freeze_panes", "autofilter", "landscape", "fit_to_pages", "repeat_rows", "zoom",
            "tab_color", "hide_gridlines"}  # fmt: skip
_CELL = re.compile(r"\$?([A-Za-z]{1,3})\$?([0-9]{1,7})")


def _cell_position(where: str, key: str, text: Any) -> Any:
    if not isinstance(text, str):
        raise TypeError(f"{where}: {key} must be a cell such as 'A2', not {type(text).__name__}")
    m = _CELL.fullmatch(text)
    col = _brindel_column(m.group(1)) if m else 0
    row = int(m.group(2)) if m else 0
    if not (1 <= row <= MAX_ROWS and 1 <= col <= MAX_COLUMNS):
        raise ValueError(f"{where}: {key} {text!r} is not a cell such as 'A2'")
    return row, col


def _brindel_column(letters: str) -> int:
    n = 0
    for ch in letters.upper():
        n = n * 26 + ord(ch) - 64
    return n


def _ref(row: int, col: int) -> str:
    return f"{_brindel.column_number_to_letter(col)}{row}"


def _quoted_sheet(name: str) -> str:
    return "'" + name.replace("'", "''") + "'"


def _sheet_options(name: str, index: int, opts: Any) -> Any:
    """(options tuple for the engine, defined names) of one sheet."""
    where = f"sheet {name!r}"
    if not isinstance(opts, Mapping):
        raise TypeError(f"{where}: the options must be a mapping, not {type(opts).__name__}")
    for key in opts:
        if key not in _OPTIONS:
            raise ValueError(f"{where}: unknown sheet option {key!r}")
    pr = attrs = body = after = page = names = ""
    sheet_ref = _esc(_quoted_sheet(name))

    def flag(key: str) -> bool:
        v = opts.get(key, False)
        if not isinstance(v, bool):
            raise TypeError(f"{where}: {key} must be a boolean, not {type(v).__name__}")
        return v

    if "tab_color" in opts:
        pr += f'<tabColor rgb="FF{_color(where, "tab_color", opts["tab_color"])}"/>'
    fit = opts.get("fit_to_pages")
    if fit is not None:
        if not (isinstance(fit, (tuple, list)) and len(fit) == 2 and all(_is_int(x) for x in fit)):
            raise TypeError(f"{where}: fit_to_pages must be a pair (wide, tall) of integers")
        if not all(0 <= x <= 32767 for x in fit):
            raise ValueError(f"{where}: fit_to_pages {tuple(fit)!r} is out of range (0 to 32767 pages)")
        pr += '<pageSetUpPr fitToPage="1"/>'
    if flag("hide_gridlines"):
        attrs += ' showGridLines="0"'
    if "zoom" in opts:
        z = opts["zoom"]
        if not _is_int(z):
            raise TypeError(f"{where}: zoom must be an integer, not {type(z).__name__}")
        if not 10 <= z <= 400:
            raise ValueError(f"{where}: zoom {z!r} is out of range (10 to 400)")
        attrs += f' zoomScale="{z}" zoomScaleNormal="{z}"'
    if "freeze_panes" in opts:
        row, col = _cell_position(where, "freeze_panes", opts["freeze_panes"])
        if row > 1 or col > 1:
            pane = "bottomRight" if row > 1 and col > 1 else ("bottomLeft" if row > 1 else "topRight")
            split = (f' xSplit="{col - 1}"' if col > 1 else "") + (f' ySplit="{row - 1}"' if row > 1 else "")
            top_left = _ref(row, col)
            body = (
                f'<pane{split} topLeftCell="{top_left}" activePane="{pane}" state="frozen"/>'
                f'<selection pane="{pane}" activeCell="{top_left}" sqref="{top_left}"/>'
            )
    if "autofilter" in opts:
        text = opts["autofilter"]
        if not isinstance(text, str):
            raise TypeError(f"{where}: autofilter must be a range such as 'A1:F200', not {type(text).__name__}")
        first, _, last = text.partition(":")
        try:
            r0, c0 = _cell_position(where, "autofilter", first)
            r1, c1 = _cell_position(where, "autofilter", last or first)
        except ValueError:
            raise ValueError(f"{where}: autofilter {text!r} is not a range such as 'A1:F200'") from None
        if r0 > r1 or c0 > c1:
            raise ValueError(f"{where}: autofilter {text!r} starts after it ends")
        ref = f"{_ref(r0, c0)}:{_ref(r1, c1)}"
        after = f'<autoFilter ref="{ref}"/>'
        absolute = f"${_brindel.column_number_to_letter(c0)}${r0}:${_brindel.column_number_to_letter(c1)}${r1}"
        names += (
            f'<definedName name="_xlnm._FilterDatabase" localSheetId="{index}" hidden="1">'
            f"{sheet_ref}!{absolute}</definedName>"
        )
    if "repeat_rows" in opts:
        rr = opts["repeat_rows"]
        pair = (rr, rr) if _is_int(rr) else rr
        if not (isinstance(pair, (tuple, list)) and len(pair) == 2 and all(_is_int(x) for x in pair)):
            raise TypeError(f"{where}: repeat_rows must be a row or a pair (first, last) of rows")
        first_row, last_row = pair
        if not (1 <= first_row <= last_row <= MAX_ROWS):
            raise ValueError(f"{where}: repeat_rows {rr!r} is out of range (rows 1 to {MAX_ROWS}, first before last)")
        names += (
            f'<definedName name="_xlnm.Print_Titles" localSheetId="{index}">'
            f"{sheet_ref}!${first_row}:${last_row}</definedName>"
        )
    landscape = flag("landscape")
    if landscape or fit is not None:
        setup = ' orientation="landscape"' if landscape else ""
        if fit is not None:
            setup += f' fitToWidth="{fit[0]}" fitToHeight="{fit[1]}"'
        page = (
            '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
            f"<pageSetup{setup}/>"
        )
    return (pr, attrs, body, after, page), names


def _options_data(sheets: Optional[Mapping[str, Any]], names: List[str]) -> Any:
    if sheets is None:
        return [], ""
    if not isinstance(sheets, Mapping):
        raise TypeError(f"sheets must be a mapping of sheet names, not {type(sheets).__name__}")
    for name in sheets:
        if name not in names:
            raise ValueError(f"sheets: the book has no sheet {name!r}")
    out = []
    defined = ""
    for i, name in enumerate(names):
        opts, defined_names = _sheet_options(name, i, sheets.get(name, {}))
        out.append(opts)
        defined += defined_names
    return out, defined


# ---- targets ----


def _umask() -> int:
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):  # pragma: no cover - not Linux
        pass
    return 0o022


def _write_path(path: str, write_fd: Any) -> None:
    """Into a temporary file beside path, renamed over it once complete."""
    directory, base = os.path.split(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + base + ".", suffix=".tmp", dir=directory)
    except OSError as e:  # named for the target, not for the temporary file
        raise type(e)(e.errno, e.strerror, path) from e
    try:
        try:
            os.fchmod(fd, 0o666 & ~_umask())
            write_fd(fd)
        finally:
            os.close(fd)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:  # pragma: no cover - already gone
            pass
        raise


def _write_file_object(target: Any, chunks: List[bytes]) -> None:
    for chunk in chunks:
        view = memoryview(chunk)
        while view:
            n = target.write(view)
            # Raw files may take part of a chunk; buffered ones take it all.
            view = view[n:] if isinstance(n, int) and 0 < n < len(view) else view[len(view) :]


def write(
    book: Any,
    target: Union[str, os.PathLike, IO[bytes]],
    *,
    styles: Optional[Mapping[str, Mapping[str, Any]]] = None,
    sheets: Optional[Mapping[str, Mapping[str, Any]]] = None,
) -> None:
    """Writes the book to ``target``, a path or a binary file object."""
    source = _native_book(book)
    if isinstance(target, (os.PathLike, bytes)):
        target = os.fsdecode(target)
    is_path = isinstance(target, str)
    if not is_path:
        if not hasattr(target, "write"):
            raise TypeError(f"target must be a path or a binary file object, not {type(target).__name__}")
        if isinstance(target, io.TextIOBase) or "b" not in getattr(target, "mode", "b"):
            raise TypeError("target is a text-mode file object: open it in binary mode ('wb')")
    listed = _sheet_list(source)
    _check_sheets(listed)
    style_data = _style_data(styles)
    options, defined = _options_data(sheets, [name for name, _ in listed])
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

    def run(fd: Optional[int]) -> Any:
        return _brindel._xlsx_write(source, fd, style_data, options, defined, created, _LEVEL)

    if isinstance(target, str):
        _write_path(target, run)
    else:
        _write_file_object(target, run(None))


def _file_bytes(source: Union[str, os.PathLike, IO[bytes]]) -> Any:
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(
                f"source: expected a binary file object, whose read() gave {type(data).__name__!r}"
            )
        return data
    with open(os.fspath(source), "rb") as f:
        return f.read()


def read_finder(source: Union[str, os.PathLike, IO[bytes]]) -> "readable.Finder":
    """Reads every sheet of an .xlsx file into a ``readable.Finder``.

    ``source`` is a path or a binary file object. The sheets come in workbook
    order (chart sheets, having no cells, are left out), each a snapshot
    holding what ``read_sheets`` gives for it, built without a Python object
    per cell. A file that is not a well-formed workbook raises ValueError
    naming the part and what is wrong; a path that cannot be read, OSError.
    """
    return _brindel._read_xlsx_finder(_file_bytes(source))


def read_sheets(source: Union[str, os.PathLike, IO[bytes]]) -> List[Dict[str, Any]]:
    """Reads every sheet of an .xlsx file as the dictionaries create_finder takes.

    Each cell carries the keys row, column, value, formula, data_type and
    style_id; a formula cell has data type "f", its formula and, as value, the
    result the file cached for it. A date or time cell (a number under a date
    format) has data type "d" and, as value, a datetime or the text of a time
    of day or a duration. A style id is the cell's format index in the file,
    as text, for cells whose format is not the default one. Merged ranges are
    lists of four numbers [start_row, end_row, start_col, end_col]; the cells
    a merged range hides (all but its top-left one) are left out.
    """
    sheets: List[Dict[str, Any]] = _brindel._read_xlsx_sheets(_file_bytes(source))
    return sheets
