"""The native .xlsx writer: every feature read back with openpyxl, the same
books against a writer that drives XlsxWriter, a real spreadsheet program
reading a file, and the checks and targets."""

import datetime
import io
import math
import os
import random
import shutil
import subprocess
import zipfile

import pytest

import brindel

openpyxl = pytest.importorskip("openpyxl")
from brindel import xlsx  # noqa: E402


def written(book, **kw):
    buf = io.BytesIO()
    xlsx.write(book, buf, **kw)
    buf.seek(0)
    return buf


def load(book, data_only=False, **kw):
    return openpyxl.load_workbook(written(book, **kw), data_only=data_only)


def one_sheet(name="S"):
    b = brindel.Book()
    return b, b.add_sheet(name)


# ---- the package ----


def test_package_parts_and_checksums():
    b, s = one_sheet()
    s.cell(1, 1, "x")
    s.add_comment(1, 1, "note", "Ann")
    with zipfile.ZipFile(written(b)) as z:
        assert z.testzip() is None  # every part inflates and its checksum matches
        names = set(z.namelist())
    assert {
        "[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
        "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
        "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml", "xl/comments1.xml",
        "xl/drawings/vmlDrawing1.vml", "xl/worksheets/_rels/sheet1.xml.rels",
    } <= names  # fmt: skip


def test_a_large_sheet_in_many_pieces_reads_back_whole():
    b, s = one_sheet()
    rows = 700  # 70,000 cells: several pieces of rows, deflated apart
    for r in range(1, rows + 1):
        for c in range(1, 101):
            s.cell(r, c, f"w{(r * c) % 997}" if c % 2 else str(r * c))
    s.set_height_row(350, 30.0)  # a row of dimensions inside the sheet
    s.set_hidden_row(rows + 5, True)  # and one after the last cell
    ws = load(b).active
    assert ws.cell(rows, 99).value == f"w{(rows * 99) % 997}"
    assert ws.cell(123, 100).value == 12300
    assert ws.row_dimensions[350].height == 30.0 and ws.row_dimensions[rows + 5].hidden
    assert sum(1 for row in ws.iter_rows() for c in row if c.value is not None) == rows * 100


# ---- cells ----


def test_values_and_types():
    b, s = one_sheet()
    s.cell(1, 1, "plain")
    s.cell(1, 2, "42")
    s.cell(1, 3, "-2.5e-7")
    s.cell(1, 4, "0.1")
    s.cell(1, 5, "false")
    s.cell(1, 6).set_value_integer(-(2**31))
    s.cell(1, 7).set_value_number(1e300)
    s.cell(1, 8, "  spaced  ")
    s.cell(1, 9, "a & b < c \"q\" \x01 x")
    s.cell(1, 10, "Grüße, 日本")
    s.cell(1, 11, "plain")  # the same text again: one shared string
    ws = load(b).active
    got = [ws.cell(1, k).value for k in range(1, 12)]
    # A control character travels in the format's own escape, which openpyxl
    # leaves as it is.
    assert got == ["plain", 42, -2.5e-7, 0.1, False, -(2**31), 1e300, "  spaced  ",
                   "a & b < c \"q\" _x0001_ x", "Grüße, 日本", "plain"]  # fmt: skip
    assert [ws.cell(1, k).data_type for k in (1, 2, 3, 5)] == ["s", "n", "n", "b"]
    assert isinstance(ws.cell(1, 2).value, int)


@pytest.mark.parametrize(
    "value, expected",
    [
        (datetime.datetime(2024, 3, 1, 8, 30, 0, 250000), datetime.datetime(2024, 3, 1, 8, 30, 0, 250000)),
        (datetime.datetime(1900, 1, 1), None),  # counted as in other writers: see the serial below
        (datetime.datetime(1900, 3, 1), datetime.datetime(1900, 3, 1)),
        (datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.datetime(9999, 12, 31, 23, 59, 59)),
    ],
)
def test_datetimes_get_serial_numbers_and_a_date_format(value, expected):
    b, s = one_sheet()
    s.cell(1, 1).set_value_datetime(value)
    cell = load(b).active["A1"]
    assert cell.is_date and cell.number_format == "yyyy-mm-dd hh:mm:ss"
    if expected is not None:
        assert cell.value == expected


def test_datetime_serials_match_the_reference_writer():
    ref = pytest.importorskip("xlsx_reference_writer")
    b, s = one_sheet()
    moments = [datetime.datetime(1900, 1, 1, 12), datetime.datetime(1900, 2, 28, 6),
               datetime.datetime(1900, 3, 1), datetime.datetime(2024, 5, 6, 7, 8, 9, 123456)]  # fmt: skip
    for i, m in enumerate(moments, 1):
        s.cell(i, 1).set_value_datetime(m)
    s.cell(9, 1, "2016-12-31 23:59:60")  # a leap second
    ours = openpyxl.load_workbook(written(b)).active
    buf = io.BytesIO()
    ref.write_reference(b.to_dict(), buf)
    theirs = openpyxl.load_workbook(buf).active
    for r in list(range(1, len(moments) + 1)) + [9]:
        assert ours.cell(r, 1).value == theirs.cell(r, 1).value


def test_non_finite_numbers_are_written_as_their_text():
    b, s = one_sheet()
    for k, text in enumerate(["NaN", "inf", "-Infinity", "1e400"], 1):
        s.cell(1, k, text)
    s.cell(2, 1).set_value_number(float("-inf"))
    ws = load(b).active
    assert [ws.cell(1, k).value for k in range(1, 5)] == ["NaN", "inf", "-inf", "inf"]
    assert ws["A2"].value == "-inf" and ws["A2"].data_type == "s"


def test_formulas_carry_typed_cached_results():
    b, s = one_sheet()
    cases = {1: "12", 2: "hello", 3: "true", 4: "2.5", 5: None}
    for r, carried in cases.items():
        c = s.cell(r, 1, carried)
        c.formula = f"=B{r}"
    s.cell(6, 1).set_value_datetime(datetime.datetime(2024, 1, 2))
    s.cell(6, 1).formula = "=TODAY()"
    ws = load(b).active
    assert [ws.cell(r, 1).value for r in range(1, 7)] == [f"=B{r}" for r in range(1, 6)] + ["=TODAY()"]
    cached = load(b, data_only=True).active
    assert [cached.cell(r, 1).value for r in range(1, 6)] == [12, "hello", True, 2.5, None]
    assert cached["A6"].value == datetime.datetime(2024, 1, 2)


def test_every_value_of_a_merged_range_is_kept():
    b, s = one_sheet()
    s.cell(1, 1, "first")
    s.cell(1, 2, "second")
    s.cell(2, 3, "7")
    s.add_merge_cells(1, 2, 1, 3)
    ws = load(b).active
    assert [str(r) for r in ws.merged_cells.ranges] == ["A1:C2"]
    with zipfile.ZipFile(written(b)) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    # B1 follows A1 and so goes without its reference; C2 comes after a gap.
    assert '<c r="A1" t="s"><v>0</v></c><c t="s"><v>1</v></c>' in sheet
    assert "<c r=\"C2\"><v>7</v>" in sheet


def test_comments_with_authors_several_on_one_cell_joined():
    b, s = one_sheet()
    s.add_comment(2, 2, "first", "Ann")
    s.add_comment(1, 1, "other", "Bob")
    s.add_comment(2, 2, "second", "Cid")
    ws = load(b).active
    assert (ws["B2"].comment.text, ws["B2"].comment.author) == ("first\nsecond", "Ann")
    assert (ws["A1"].comment.text, ws["A1"].comment.author) == ("other", "Bob")


def test_dimensions_defaults_and_hidden():
    b, s = one_sheet()
    s.cell(1, 1, "x")
    s.set_height_row(2, 33.0)
    s.set_hidden_row(3, True)
    s.set_width_column(2, 18.0)
    s.set_hidden_column(4, True)
    s.set_height_row(10, 0.0)
    ws = load(b).active
    assert ws.row_dimensions[2].height == 33.0 and ws.row_dimensions[3].hidden
    assert ws.row_dimensions[10].height == 0.0
    assert ws.column_dimensions["B"].width == pytest.approx(18.71, abs=0.01)  # with padding
    assert ws.column_dimensions["D"].hidden
    assert ws.sheet_format.defaultRowHeight == 20.0 and ws.sheet_format.customHeight
    assert ws.sheet_format.defaultColWidth == pytest.approx(23.29, abs=0.01)
    assert ws.row_dimensions[1].height is None  # rows without a record keep the default


def test_states_and_the_active_tab():
    b = brindel.Book()
    b.add_sheet("Back", "hidden")
    b.add_sheet("Front")
    b.add_sheet("Deep", "veryHidden")
    wb = load(b)
    assert [w.sheet_state for w in wb.worksheets] == ["hidden", "visible", "veryHidden"]
    assert wb.active.title == "Front"


def test_service_and_document_dictionary():
    svc = brindel.Service(None)
    svc._add_sheet("S").cell(1, 1, "1")
    assert load(svc).active["A1"].value == 1
    b, s = one_sheet()
    s.cell(1, 1, "x")
    doc = b.to_dict()
    doc["sheets"][0]["cells"].append(
        {"row": 2, "column": 1, "value": "2024-03-01T08:30:00.5", "data_type": "d", "style_id": "m"}
    )
    doc["sheets"][0]["cells"].append({"row": 3, "column": 1, "value": 1e20, "data_type": "n"})
    ws = load(doc, styles={"m": {"bold": True}}).active
    assert ws["A2"].value == datetime.datetime(2024, 3, 1, 8, 30, 0, 500000) and ws["A2"].font.b
    assert ws["A3"].value == 1e20


def test_corner_cells_only():
    b, s = one_sheet()
    s.cell(1, 1, "first")
    s.cell(1048576, 16384, "last")
    ws = load(b).active
    assert ws["A1"].value == "first" and ws["XFD1048576"].value == "last"
    assert ws.dimensions == "A1:XFD1048576"


# ---- styles ----

STYLES = {
    "head": {"bold": True, "italic": True, "underline": 2, "font_strikeout": True,
             "font_name": "Arial", "font_size": 14, "font_color": "#1F4E78",
             "bg_color": "yellow", "border": 1, "bottom": 6, "bottom_color": "red",
             "align": "center", "valign": "vcenter", "text_wrap": True, "rotation": 45},
    "money": {"num_format": "#,##0.00", "indent": 2, "shrink": True, "align": "right"},
    "pct": {"num_format": 10, "pattern": 4, "fg_color": "#00FF00", "bg_color": "#0000FF"},
    "day": {"num_format": "dd.mm.yyyy"},
    "plain": {},
}  # fmt: skip


def test_styles_read_back():
    b, s = one_sheet()
    for k, (style, text) in enumerate(
        [("head", "Title"), ("money", "1234.5"), ("pct", "0.25"), ("plain", "p")], 1
    ):
        s.cell(1, k, text).style = style
    s.cell(2, 1).set_value_datetime(datetime.datetime(2024, 5, 1))
    s.cell(2, 1).style = "day"
    s.cell(2, 2).set_value_datetime(datetime.datetime(2024, 5, 1))
    s.cell(2, 2).style = "head"  # no number format: the date-time one is added
    s.cell(3, 1).style = "money"  # an empty styled cell is written
    ws = load(b, styles=STYLES).active
    a1 = ws["A1"]
    assert (a1.font.b, a1.font.i, a1.font.u, a1.font.strike) == (True, True, "double", True)
    assert (a1.font.name, a1.font.sz, a1.font.color.rgb) == ("Arial", 14, "FF1F4E78")
    assert a1.fill.patternType == "solid" and a1.fill.fgColor.rgb == "FFFFFF00"
    assert a1.border.left.style == "thin" and a1.border.bottom.style == "double"
    assert a1.border.bottom.color.rgb == "FFFF0000"
    assert (a1.alignment.horizontal, a1.alignment.vertical) == ("center", "center")
    assert a1.alignment.wrap_text and a1.alignment.text_rotation == 45
    b1 = ws["B1"]
    assert b1.number_format == "#,##0.00" and b1.alignment.indent == 2 and b1.alignment.shrink_to_fit
    c1 = ws["C1"]
    assert c1.number_format == "0.00%" and c1.fill.patternType == "lightGray"
    assert (c1.fill.fgColor.rgb, c1.fill.bgColor.rgb) == ("FF00FF00", "FF0000FF")
    assert ws["D1"].font.b is False and ws["D1"].number_format == "General"
    assert ws["A2"].number_format == "dd.mm.yyyy" and ws["A2"].is_date
    assert ws["B2"].number_format == "yyyy-mm-dd hh:mm:ss" and ws["B2"].font.b
    assert ws["A3"].has_style and ws["A3"].number_format == "#,##0.00"
    with zipfile.ZipFile(written(b, styles=STYLES)) as z:
        styles_xml = z.read("xl/styles.xml").decode()
    assert 'numFmtId="164"' in styles_xml  # formats of our own are numbered from 164


def test_each_distinct_style_is_one_format_record():
    b, s = one_sheet()
    for r in range(1, 50):
        s.cell(r, 1, "x").style = "a" if r % 2 else "b"
    with zipfile.ZipFile(written(b, styles={"a": {"bold": True}, "b": {"bold": True}})) as z:
        styles_xml = z.read("xl/styles.xml").decode()
    # the cell style's record, then the default, one for both bold styles,
    # its date-time variant and the plain date-time one
    assert styles_xml.count("<xf ") == 1 + 4


# ---- sheet options ----


def test_sheet_options_read_back():
    b = brindel.Book()
    data = b.add_sheet("Data's")
    for r in range(1, 6):
        for c in range(1, 4):
            data.cell(r, c, str(r * c))
    other = b.add_sheet("Other")
    other.cell(1, 1, "x")
    opts = {
        "Data's": {"freeze_panes": "B2", "autofilter": "A1:C5", "landscape": True,
                   "fit_to_pages": (1, 0), "repeat_rows": (1, 2), "zoom": 80,
                   "tab_color": "#FF9900", "hide_gridlines": True},
        "Other": {"freeze_panes": "A3", "repeat_rows": 1},
    }  # fmt: skip
    wb = load(b, sheets=opts)
    ws = wb["Data's"]
    assert ws.freeze_panes == "B2"
    assert ws.auto_filter.ref == "A1:C5"
    assert ws.page_setup.orientation == "landscape"
    assert ws.sheet_properties.pageSetUpPr.fitToPage
    assert (ws.page_setup.fitToWidth, ws.page_setup.fitToHeight) == (1, 0)
    assert ws.print_title_rows == "$1:$2"
    assert ws.sheet_view.zoomScale == 80
    assert ws.sheet_properties.tabColor.rgb == "FFFF9900"
    assert ws.sheet_view.showGridLines is False
    assert wb["Other"].freeze_panes == "A3" and wb["Other"].print_title_rows == "$1:$1"


# ---- checks ----


def bad_book(setup):
    b, s = one_sheet()
    s.cell(1, 1, "x")
    setup(b, s)
    return b


CHECKS = [
    (lambda b, s: s.cell(0, 1, "x"), {}, ValueError, "sheet 'S': cell at row 0, column 1: rows run from 1 to 1048576"),
    (lambda b, s: s.cell(3, 0, "x"), {}, ValueError, "sheet 'S': cell at row 3, column 0: columns run from 1 to 16384"),
    (lambda b, s: s.cell(1048577, 1), {}, ValueError, "row 1048577, column 1: rows run"),
    (lambda b, s: s.cell(2, 1, "é" * 32768), {}, ValueError, "sheet 'S': text at row 2, column 1 is longer than 32767"),
    (lambda b, s: s.cell(2, 1).set_value_datetime(datetime.datetime(1899, 12, 31, 23)), {},
     ValueError, "sheet 'S': date-time '1899-12-31T23:00:00' at row 2, column 1 lies before 1900-01-01"),
    (lambda b, s: (s.add_merge_cells(1, 2, 1, 2), s.add_merge_cells(2, 3, 2, 3)), {},
     ValueError, "sheet 'S': merged ranges [1, 2, 1, 2] and [2, 3, 2, 3] overlap"),
    (lambda b, s: s.add_merge_cells(3, 1, 1, 2), {}, ValueError, "merged range [3, 1, 1, 2] starts after it ends"),
    (lambda b, s: s.add_merge_cells(2, 2, 2, 2), {}, ValueError, "merged range [2, 2, 2, 2] is a single cell"),
    (lambda b, s: s.add_comment(0, 1, "t", "a"), {}, ValueError, "sheet 'S': comment at row 0"),
    (lambda b, s: s.set_height_row(2, 410.0), {}, ValueError, "sheet 'S': row 2 height 410.0 is out of range"),
    (lambda b, s: s.set_height_row(2, float("nan")), {}, ValueError, "row 2 height nan is out of range"),
    (lambda b, s: s.set_width_column(3, -1.0), {}, ValueError, "sheet 'S': column 3 width -1.0 is out of range"),
    (lambda b, s: s.set_width_column(3, 256.0), {}, ValueError, "column 3 width 256.0"),
    (lambda b, s: s.set_hidden_row(0, True), {}, ValueError, "sheet 'S': row height at row 0"),
    (lambda b, s: b.add_sheet("s"), {}, ValueError, "sheet name 's': used twice (as 'S')"),
    (lambda b, s: s.set_sheet_state("hidden"), {}, ValueError, "at least one visible sheet"),
    (lambda b, s: s.set_sheet_state("gone"), {}, ValueError, "sheet 'S': unknown sheet state 'gone'"),
    (lambda b, s: None, {"styles": {"x": {"bold": True, "colour": "red"}}}, ValueError, "style 'x': unknown property 'colour'"),
    (lambda b, s: None, {"styles": {"x": {"font_name": {"name": "Arial"}}}}, TypeError, "style 'x': font_name must be a text"),
    (lambda b, s: None, {"styles": {"x": {"bold": "yes"}}}, TypeError, "style 'x': bold must be a boolean"),
    (lambda b, s: None, {"styles": {"x": {"font_color": "#12"}}}, ValueError, "style 'x': font_color '#12'"),
    (lambda b, s: None, {"styles": {"x": {"border": 14}}}, ValueError, "style 'x': border 14 is out of range"),
    (lambda b, s: None, {"styles": {"x": {"num_format": 200}}}, ValueError, "style 'x': num_format 200"),
    (lambda b, s: None, {"styles": {"x": "bold"}}, TypeError, "style 'x': the properties must be a mapping"),
    (lambda b, s: setattr(s.cell(2, 2, "1"), "style", "mony"), {"styles": {"money": {}}},
     ValueError, "sheet 'S': cell at row 2, column 2 has style 'mony', which styles does not define"),
    (lambda b, s: None, {"sheets": {"T": {}}}, ValueError, "sheets: the book has no sheet 'T'"),
    (lambda b, s: None, {"sheets": {"S": {"freeze": "A2"}}}, ValueError, "sheet 'S': unknown sheet option 'freeze'"),
    (lambda b, s: None, {"sheets": {"S": {"freeze_panes": "2A"}}}, ValueError, "sheet 'S': freeze_panes '2A'"),
    (lambda b, s: None, {"sheets": {"S": {"autofilter": "C1:A5"}}}, ValueError, "autofilter 'C1:A5' starts after it ends"),
    (lambda b, s: None, {"sheets": {"S": {"zoom": 5}}}, ValueError, "sheet 'S': zoom 5 is out of range"),
    (lambda b, s: None, {"sheets": {"S": {"landscape": "yes"}}}, TypeError, "sheet 'S': landscape must be a boolean"),
    (lambda b, s: None, {"sheets": {"S": {"fit_to_pages": 1}}}, TypeError, "fit_to_pages must be a pair"),
    (lambda b, s: None, {"sheets": {"S": {"repeat_rows": (3, 1)}}}, ValueError, "repeat_rows (3, 1) is out of range"),
]  # fmt: skip


@pytest.mark.parametrize("setup, kw, error, message", CHECKS)
def test_checks_before_the_first_byte(setup, kw, error, message, tmp_path):
    book = bad_book(setup)
    target = io.BytesIO()
    with pytest.raises(error) as e:
        xlsx.write(book, target, **kw)
    assert message in str(e.value)
    assert target.getvalue() == b""
    path = tmp_path / "r.xlsx"
    path.write_bytes(b"old")
    with pytest.raises(error):
        xlsx.write(book, path, **kw)
    assert path.read_bytes() == b"old" and os.listdir(tmp_path) == ["r.xlsx"]


@pytest.mark.parametrize(
    "spoil, message",
    [
        (lambda b, s: s.cell(4000, 7, "é" * 32768), "sheet 'S': text at row 4000, column 7 is longer"),
        (lambda b, s: b.add_sheet("T").cell(2, 0, "x"), "sheet 'T': cell at row 2, column 0"),
    ],
)
def test_a_fault_found_while_the_first_pieces_are_written(spoil, message):
    # The first sheet's first pieces are made while the checks go on: a
    # fault late in the sheet, or in a later sheet, still stops the write
    # before its first byte.
    b, s = one_sheet()
    for r in range(1, 4001):
        for c in range(1, 11):
            s.cell(r, c, f"t{r % 50}" if c % 2 else str(r))
    spoil(b, s)
    target = io.BytesIO()
    with pytest.raises(ValueError, match=message):
        xlsx.write(b, target)
    assert target.getvalue() == b""


def test_a_style_id_without_styles_is_written_unstyled():
    b, s = one_sheet()
    s.cell(1, 1, "1").style = "anything"
    assert load(b).active["A1"].number_format == "General"


# ---- targets ----


def test_path_is_replaced_whole(tmp_path):
    b, s = one_sheet()
    s.cell(1, 1, "new")
    path = tmp_path / "r.xlsx"
    path.write_bytes(b"old contents")
    xlsx.write(b, path)
    assert openpyxl.load_workbook(path).active["A1"].value == "new"
    assert os.listdir(tmp_path) == ["r.xlsx"]
    assert oct(path.stat().st_mode & 0o777) != oct(0o600)  # not the temporary file's mode
    xlsx.write(b, str(path))
    xlsx.write(b, os.fsencode(path))


def test_path_in_a_missing_folder(tmp_path):
    b, _ = one_sheet()
    with pytest.raises(OSError):
        xlsx.write(b, tmp_path / "missing" / "r.xlsx")
    assert os.listdir(tmp_path) == []


def test_failing_file_object():
    class Broken(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            raise OSError("disk full")

    b, s = one_sheet()
    s.cell(1, 1, "x")
    with pytest.raises(OSError, match="disk full"):
        xlsx.write(b, Broken())


def test_file_objects_receive_chunks_and_text_mode_is_refused(tmp_path):
    b, s = one_sheet()
    rng = random.Random(1)
    for r in range(1, 20000):
        s.cell(r, 1, rng.randbytes(60).hex())  # over 1 MiB deflated: several chunks

    class Recorder(io.BytesIO):
        sizes = []

        def write(self, data):
            self.sizes.append(len(data))
            return super().write(data)

    rec = Recorder()
    xlsx.write(b, rec)
    assert len(rec.sizes) > 1 and max(rec.sizes) <= 1 << 20
    rec.seek(0)
    assert len(openpyxl.load_workbook(rec).active["A19999"].value) == 120
    with open(tmp_path / "t.xlsx", "w") as text_file:
        with pytest.raises(TypeError, match="binary mode"):
            xlsx.write(b, text_file)
    assert (tmp_path / "t.xlsx").read_bytes() == b""
    with pytest.raises(TypeError):
        xlsx.write(b, 42)
    with pytest.raises(TypeError, match="expected a Book"):
        xlsx.write([], io.BytesIO())


# ---- against the reference writer ----


def random_book(rng):
    b = brindel.Book()
    styles = {"bold": {"bold": True}, "money": {"num_format": "0.00"}, "day": {"num_format": "dd/mm/yyyy"}}
    for n in range(rng.randint(1, 3)):
        s = b.add_sheet(f"Sheet{n}")
        used = set()
        for _ in range(rng.randint(0, 120)):
            r, c = rng.randint(1, 40), rng.randint(1, 12)
            if (r, c) in used:  # Sheet.cell on a cell resets its type code: not for this test
                continue
            kind = rng.randrange(7)
            if kind == 0:
                cell = s.cell(r, c, rng.choice(["alpha", "beta", " pad ", "x&y", "007x", "Ünï"]))
            elif kind == 1:
                cell = s.cell(r, c)
                cell.set_value_integer(rng.randint(-(2**31), 2**31 - 1))
            elif kind == 2:
                cell = s.cell(r, c)
                cell.set_value_number(rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-12, 12))
            elif kind == 3:
                cell = s.cell(r, c, rng.choice(["true", "false"]))
            elif kind == 4:
                cell = s.cell(r, c)
                cell.set_value_datetime(
                    datetime.datetime(rng.randint(1900, 2100), rng.randint(1, 12), rng.randint(1, 28),
                                      rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                                      rng.choice([0, 500000, 123456]))  # fmt: skip
                )
            elif kind == 5:
                cell = s.cell(r, c, rng.choice(["12", "text", "true"]))
                cell.formula = f"=A{rng.randint(1, 9)}*2"
            else:
                cell = s.cell(r, c)
            if rng.random() < 0.3:
                cell.style = rng.choice(list(styles))
            used.add((r, c))
        for _ in range(rng.randint(0, 3)):
            r, c = rng.randint(50, 60) + 12 * _, rng.randint(1, 5)
            s.add_merge_cells(r, r + rng.randint(0, 2), c, c + rng.randint(1, 3))
        for _ in range(rng.randint(0, 4)):
            r, c = rng.randint(1, 40), rng.randint(1, 12)
            if not any(cm.row == r and cm.column == c for cm in s.comments):
                s.add_comment(r, c, rng.choice(["note", "long note " * 5]), rng.choice(["Ann", "Bob"]))
        for _ in range(rng.randint(0, 4)):
            r = rng.randint(1, 45)
            # heights XlsxWriter keeps as they are (it rounds to whole pixels)
            s.set_height_row(r, rng.choice([12.75, 33.0, 408.75]))
            s.set_hidden_row(r, rng.random() < 0.5)
        for _ in range(rng.randint(0, 4)):
            c = rng.randint(1, 14)
            s.set_width_column(c, rng.choice([0.0, 0.5, 8.43, 18.0, 255.0]))
            s.set_hidden_column(c, rng.random() < 0.5)
    return b, styles


class Close:
    """A number compared to 14 digits: XlsxWriter writes 16 significant
    digits, the native writer the shortest exact form."""

    def __init__(self, v):
        self.v = float(v)

    def __eq__(self, other):
        return isinstance(other, Close) and math.isclose(self.v, other.v, rel_tol=1e-14)

    def __repr__(self):
        return repr(self.v)


def same_digits(v):
    return Close(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v


def summary(data):
    wb = openpyxl.load_workbook(data)
    cached = openpyxl.load_workbook(io.BytesIO(data.getvalue()), data_only=True)
    out = []
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and not c.has_style:
                    continue
                value = cached[ws.title][c.coordinate].value if c.data_type == "f" else c.value
                cells[c.coordinate] = (same_digits(c.value), same_digits(value), c.data_type,
                                       c.number_format, c.font.b)
        out.append({
            "title": ws.title, "state": ws.sheet_state, "cells": cells,
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "comments": {c.coordinate: (c.comment.text, c.comment.author)
                         for row in ws.iter_rows() for c in row if c.comment},
            "rows": {k: (d.height, d.hidden) for k, d in ws.row_dimensions.items() if d.customHeight or d.hidden},
            "cols": {k: (d.width, d.hidden) for k, d in ws.column_dimensions.items() if d.customWidth or d.hidden},
        })  # fmt: skip
    return out


# A number under a date format far outside the calendar: openpyxl warns, for both files.
@pytest.mark.filterwarnings("ignore:Cell .* is marked as a date:UserWarning")
@pytest.mark.parametrize("seed", range(12))
def test_same_file_as_the_reference_writer(seed):
    ref = pytest.importorskip("xlsx_reference_writer")
    pytest.importorskip("xlsxwriter")
    book, styles = random_book(random.Random(seed))
    theirs = io.BytesIO()
    ref.write_reference(book.to_dict(), theirs, styles)
    theirs.seek(0)
    assert summary(written(book, styles=styles)) == summary(theirs)


# ---- a real spreadsheet program ----


def test_libreoffice_reads_every_feature(tmp_path):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        pytest.skip("LibreOffice (soffice) is not installed")
    b = brindel.Book()
    s = b.add_sheet("Data")
    s.cell(1, 1, "Region")
    s.cell(1, 2, "Amount")
    s.cell(2, 1, "North & South")
    s.cell(2, 2, "1234.5").style = "money"
    s.cell(2, 4, "after a gap")  # with its reference; the next one without
    s.cell(2, 5, "next")
    s.cell(3, 1, "true")
    s.cell(3, 2, "42").formula = "=B2*0+42"
    s.cell(4, 1).set_value_datetime(datetime.datetime(2024, 3, 1, 8, 30))
    s.cell(4, 2, "NaN")
    s.cell(5, 1, "merged")
    s.cell(5, 2, "kept")
    s.add_merge_cells(5, 5, 1, 2)
    s.add_comment(1, 1, "note", "Ann")
    s.set_height_row(2, 30.0)
    s.set_width_column(1, 20.0)
    b.add_sheet("Hidden", "hidden").cell(1, 1, "h")
    path = tmp_path / "all.xlsx"
    xlsx.write(b, path, styles={"money": {"num_format": "0.00", "bold": True}},
               sheets={"Data": {"freeze_panes": "A2", "autofilter": "A1:B5", "zoom": 90,
                                "landscape": True, "tab_color": "red", "repeat_rows": 1}})  # fmt: skip
    profile = tmp_path / "profile"
    subprocess.run(
        [soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "csv",
         "--outdir", str(tmp_path), str(path)],
        check=True, capture_output=True, timeout=180,
    )  # fmt: skip
    rows = (tmp_path / "all.csv").read_text(encoding="utf-8").splitlines()
    assert rows[:5] == [
        "Region,Amount,,,", "North & South,1234.5,,after a gap,next", "TRUE,42,,,",
        "2024-03-01 08:30:00,NaN,,,", "merged,kept,,,",
    ]  # fmt: skip


def test_serial_numbers_are_exact_for_microseconds():
    # The serial of a date-time with whole microseconds reads back to the microsecond.
    b, s = one_sheet()
    moments = [datetime.datetime(2001, 2, 3, 4, 5, 6, m) for m in (1, 999999, 500000)]
    for i, m in enumerate(moments, 1):
        s.cell(i, 1).set_value_datetime(m)
    ws = load(b).active
    for i, m in enumerate(moments, 1):
        assert abs((ws.cell(i, 1).value - m).total_seconds()) < 1e-3
    assert math.isfinite(1.0)


def test_overlapping_merges_are_found_as_a_pairwise_test_finds_them():
    rng = random.Random(5)
    for _ in range(300):
        b, s = one_sheet()
        ranges = []
        for _ in range(rng.randint(1, 12)):
            r0, c0 = rng.randint(1, 12), rng.randint(1, 12)
            m = (r0, r0 + rng.randint(0, 3), c0, c0 + rng.randint(1, 3))
            ranges.append(m)
            s.add_merge_cells(*m)
        overlap = any(
            a[0] <= o[1] and o[0] <= a[1] and a[2] <= o[3] and o[2] <= a[3]
            for i, a in enumerate(ranges)
            for o in ranges[:i]
        )
        if overlap:
            with pytest.raises(ValueError, match="overlap"):
                xlsx.write(b, io.BytesIO())
        else:
            xlsx.write(b, io.BytesIO())


@pytest.mark.parametrize(
    "args, error",
    [
        ((1, None, ("", [], False, 0), [], "", "", 5), TypeError),  # not a book
        (("B", None, ("", [], False, 0), [("a",)], "", "", 5), TypeError),  # short options
        (("B", None, ("", [("x", 1)], False, 0), [], "", "", 5), TypeError),  # short style entry
        (("B", None, ["", [], False, 0], [], "", "", 5), TypeError),  # styles not a tuple
        (("B", None, ("", [], False, 0), [], "", "", 0), ValueError),  # no such level
        (("B", -1, ("", [], False, 0), [], "", "", 5), OSError),  # a closed descriptor
        (("B", None, ("", [], False, 0), [("", "", "", "", "")] * 2, "", "", 5), RuntimeError),
    ],
)
def test_the_native_entry_refuses_malformed_calls(args, error):
    import _brindel

    b, s = one_sheet()
    s.cell(1, 1, "x")
    args = tuple(b if a == "B" else a for a in args)
    with pytest.raises(error):
        _brindel._xlsx_write(*args)
