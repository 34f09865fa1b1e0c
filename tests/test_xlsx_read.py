"""The native .xlsx reader against the reference reading (openpyxl, in
tests/xlsx_reference_reader.py), over files made by other programs and by
hand; and a round trip through the package's own writer.
"""

import datetime
import io
import random
import shutil
import subprocess

import pytest

import brindel
from brindel import readable, xlsx

openpyxl = pytest.importorskip("openpyxl")
xlsxwriter = pytest.importorskip("xlsxwriter")

from xlsx_files import STYLES, one_sheet, package, shared_strings, sheet_xml  # noqa: E402
from xlsx_reference_reader import reference_read_sheets  # noqa: E402


def cell_view(c):
    kind = (c.is_value_empty, c.is_value_bool, c.is_value_integer, c.is_value_numeric,
            c.is_value_datetime)
    # Style ids differ by plan (the file's format index here, the reference's
    # own numbering there): only whether a cell has one is compared.
    return (c.row, c.column, c.value, c.formula, c.data_type, c.style is not None, kind)


def snapshot(finder):
    # The reference keeps merged ranges in a set: their order is its own.
    return [
        (s.name, s.sheet_state, sorted(tuple(m) for m in s.merge_cells), [cell_view(c) for c in s.cells])
        for s in finder.sheets
    ]


def assert_reads_as_reference(source):
    data = source if isinstance(source, bytes) else open(source, "rb").read()
    expected = snapshot(readable.create_finder(reference_read_sheets(io.BytesIO(data))))
    got = snapshot(xlsx.read_finder(io.BytesIO(data)))
    assert [s[:3] for s in got] == [s[:3] for s in expected]
    for g, e in zip(got, expected):
        for a, b in zip(g[3], e[3]):
            assert a == b
        assert len(g[3]) == len(e[3])
    # read_sheets holds the same, through create_finder.
    assert snapshot(readable.create_finder(xlsx.read_sheets(io.BytesIO(data)))) == got
    return got


# --- The corpus: files made by other programs -------------------------------

TEXTS = ["plain", "  leading and trailing  ", "line\nbreak", "tab\there", "ünïcödé ✓ 漢字 🎉",
         "007", "1.50", "TRUE", "=not a formula", "", " "]


def xlsxwriter_book(path, **options):
    wb = xlsxwriter.Workbook(path, {"strings_to_numbers": False, **options})
    bold = wb.add_format({"bold": True})
    formats = [wb.add_format({"num_format": f}) for f in (
        "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "d mmm yyyy", "hh:mm", "h:mm:ss AM/PM", "[h]:mm:ss",
        "mm:ss", "[mm]:ss", "0.00", '"day" 0', "[Red]0.00", "\\d0", "m/d/yy h:mm", 14, 22, 45, 47,
    )]
    ws = wb.add_worksheet("Values")
    r = 0
    for t in TEXTS:
        ws.write_string(r, 0, t)
        r += 1
    for n in (0, 1, -1, 7, 2**31 - 1, 2**31, -(2**31), 2**40, 0.5, -2.25, 1e-7, 1e20, 123456.789, 1 / 3):
        ws.write_number(r, 0, n)
        r += 1
    for b in (True, False):
        ws.write_boolean(r, 0, b)
        r += 1
    moments = [datetime.datetime(2024, 2, 29, 13, 45, 30), datetime.datetime(1900, 3, 1),
               datetime.datetime(1904, 1, 2, 0, 0, 1), datetime.datetime(2024, 1, 1, 0, 0, 0, 250000),
               datetime.datetime(9999, 12, 31, 23, 59, 59)]
    for f in formats:
        for m in moments:
            ws.write_datetime(r, 1, m, f)
            r += 1
        for x in (0.0, 0.5, 0.999999, 1.25, 59, 60, 61, 100000.75):
            ws.write_number(r, 1, x, f)
            r += 1
    ws.write_formula(r, 0, "=SUM(A12:A14)", None, 7)
    ws.write_formula(r, 1, '="a"&"b"', None, "ab")
    ws.write_formula(r, 2, "=1/0", None, "#DIV/0!")
    ws.write_formula(r, 3, "=A1=A1", None, True)
    ws.write_formula(r, 4, "=NOW()", formats[1], 45000.5)
    ws.write_formula(r, 5, '="123"', None, "123")
    r += 1
    ws.write_rich_string(r, 0, "a ", bold, "bold", " tail")
    ws.write_blank(r, 1, None, bold)
    ws.write_blank(r, 2, None)
    r += 1
    ws.merge_range(r, 0, r + 1, 2, "merged", bold)
    ws.merge_range(r, 4, r, 5, "wide")
    ws.write(r + 3, 25, "far")
    ws.write(r + 40, 3, "farther")
    hidden = wb.add_worksheet("Hidden")
    hidden.write(0, 0, "h")
    hidden.hide()
    deep = wb.add_worksheet("Very hidden")
    deep.write(2, 2, 3.5)
    deep.very_hidden()
    wb.add_worksheet("Empty")
    wb.close()


def openpyxl_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Made by openpyxl"
    for i, t in enumerate(TEXTS, 1):
        ws.cell(i, 1, t if t else None)
    ws["B1"] = datetime.datetime(2023, 7, 14, 9, 30)
    ws["B2"] = datetime.date(2023, 7, 14)
    ws["B3"] = datetime.time(9, 30, 15)
    ws["B4"] = datetime.timedelta(hours=30, minutes=5)
    ws["B5"] = True
    ws["B6"] = 42
    ws["B7"] = 2.5
    ws["C1"] = "=B6*2"  # no cached value
    ws["C2"] = "=SUM(B6:B7)"
    ws["D1"].font = openpyxl.styles.Font(bold=True)  # styled, empty
    ws["D2"].number_format = "0.000"
    ws["D2"] = 1.23456
    ws.merge_cells("E1:F3")
    ws["E1"] = "merged"
    second = wb.create_sheet("Second")
    second.sheet_state = "hidden"
    second["A1"] = "x"
    wb.create_sheet("Third").sheet_state = "veryHidden"
    wb.save(path)


def pyexcelerate_book(path):
    pyexcelerate = pytest.importorskip("pyexcelerate")
    wb = pyexcelerate.Workbook()
    wb.new_sheet("Data", data=[
        ["text", 1, 2.5, True, datetime.datetime(2022, 12, 31, 23, 59)],
        [" spaced ", -7, 1e-3, False, datetime.date(2020, 2, 29)],
        ["=A1", "ünï", None, 0, "=1+2"],
    ])
    wb.new_sheet("Second", data=[["only"]])
    wb.save(path)


def own_book(path):
    b = brindel.Book()
    s = b.add_sheet("Own")
    for i, t in enumerate(TEXTS, 1):
        s.cell(i, 1).value = t
    s.cell(1, 2, "42")
    s.cell(2, 2, "2.5")
    s.cell(3, 2, "true")
    s.cell(4, 2).set_value_datetime(datetime.datetime(2024, 3, 1, 8, 30))
    c = s.cell(5, 2, "12")
    c.formula = "=B1/3.5"
    s.add_merge_cells(7, 8, 2, 3)
    s.cell(7, 2, "merged")
    b.add_sheet("Back", "hidden").cell(1, 1, "x")
    xlsx.write(b, path)


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    d = tmp_path_factory.mktemp("corpus")
    files = {}
    for name, make in [
        ("xlsxwriter", lambda p: xlsxwriter_book(p)),
        ("xlsxwriter_constant_memory", lambda p: xlsxwriter_book(p, constant_memory=True)),
        ("xlsxwriter_1904", lambda p: xlsxwriter_book(p, date_1904=True)),
        ("openpyxl", openpyxl_book),
        ("pyexcelerate", pyexcelerate_book),
        ("own_writer", own_book),
    ]:
        path = d / f"{name}.xlsx"
        make(str(path))
        files[name] = path
    return files


@pytest.mark.parametrize("name", ["xlsxwriter", "xlsxwriter_constant_memory", "xlsxwriter_1904",
                                  "openpyxl", "pyexcelerate", "own_writer"])
def test_files_of_other_programs_read_as_the_reference(corpus, name):
    got = assert_reads_as_reference(corpus[name])
    assert sum(len(s[3]) for s in got) > 0


def test_a_csv_converted_by_libreoffice_reads_as_the_reference(tmp_path):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        pytest.skip("LibreOffice is not installed")
    csv = tmp_path / "data.csv"
    csv.write_text("name,amount,when,flag\nalpha,1.5,2024-01-05,TRUE\nbeta,-3,2023-12-31,FALSE\n"
                   '"  spaced ",1e3,,"multi\nline"\n', encoding="utf-8")
    subprocess.run([soffice, "--headless", f"-env:UserInstallation=file://{tmp_path}/profile",
                    "--convert-to", "xlsx", "--outdir", str(tmp_path), str(csv)],
                   check=True, capture_output=True, timeout=180)
    got = assert_reads_as_reference(tmp_path / "data.xlsx")
    assert len(got[0][3]) >= 12


def test_paths_and_file_objects_read_alike(corpus):
    path = corpus["own_writer"]
    a = snapshot(xlsx.read_finder(path))
    assert snapshot(xlsx.read_finder(str(path))) == a
    with open(path, "rb") as f:
        assert snapshot(xlsx.read_finder(f)) == a
    assert snapshot(xlsx.read_finder(io.BytesIO(path.read_bytes()))) == a


def test_style_ids_are_the_files_format_indexes():
    data = one_sheet('<row r="1"><c r="A1" s="2" t="s"><v>0</v></c><c r="B1" s="1"><v>45000</v></c>'
                     '<c r="C1" s="0"><v>1</v></c><c r="D1" s="2"/><c r="E1" s="0"/></row>',
                     strings=shared_strings("<t>x</t>"))
    cells = xlsx.read_sheets(io.BytesIO(data))[0]["cells"]
    assert [(c["column"], c["style_id"]) for c in cells] == [(1, "2"), (2, "1"), (3, None), (4, "2")]
    assert_reads_as_reference(data)


# --- Format details, each checked against the reference ---------------------

DETAILS = {
    "rich text runs joined, phonetic runs left out": (
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="A2" t="s"><v>1</v></c></row>',
        shared_strings('<r><t>one </t></r><r><rPr><b/></rPr><t xml:space="preserve">two </t></r>'
                       '<rPh sb="0" eb="1"><t>PHON</t></rPh>',
                       '<t xml:space="preserve">  keep  spaces  </t>'),
    ),
    "inline strings, plain and rich": (
        '<row r="1"><c r="A1" t="inlineStr"><is><t>inline</t></is></c>'
        '<c r="B1" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r></is></c>'
        '<c r="C1" t="inlineStr"/><c r="D1" t="inlineStr" s="2"/></row>', None),
    "cells without references count on": (
        '<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c><c r="E2"><v>4</v></c><c><v>5</v></c></row>'
        '<row r="7"><c><v>6</v></c></row>', None),
    "numbers as the reference reads them": (
        '<row r="1"><c r="A1"><v>1.0</v></c><c r="B1"><v>-0</v></c><c r="C1"><v>1E3</v></c>'
        '<c r="D1"><v>4294967296</v></c><c r="E1"><v> 12 </v></c><c r="F1"><v>.5</v></c>'
        '<c r="G1"><v>+7</v></c><c r="H1"><v>1e400</v></c><c r="I1"><v></v></c></row>', None),
    "typed texts, booleans, errors and ISO dates": (
        '<row r="1"><c r="A1" t="str"><v>12</v></c><c r="B1" t="b"><v>1</v></c><c r="C1" t="b"><v>0</v></c>'
        '<c r="D1" t="e"><v>#N/A</v></c><c r="E1" t="d"><v>2024-05-06T07:08:09</v></c>'
        '<c r="F1" t="d"><v>2024-05-06</v></c><c r="G1" t="str"/></row>', None),
    "dates through the cell formats": (
        '<row r="1"><c r="A1" s="1"><v>45000.25</v></c><c r="B1" s="3"><v>1.5</v></c>'
        '<c r="C1" s="4"><v>0.75</v></c><c r="D1" s="5"><v>60</v></c><c r="E1" s="1"><v>0</v></c>'
        '<c r="F1" s="1"><v>3000000</v></c><c r="G1" s="3"><v>-0.25</v></c><c r="H1" s="1"><v>59.999999999</v></c>'
        '<c r="I1" s="5"><v>1</v></c><c r="J1" s="3"><v>0.0000001</v></c></row>', None),
    "formulas with and without cached values": (
        '<row r="1"><c r="A1"><f>1+1</f><v>2</v></c><c r="B1"><f>A1&amp;"x"</f></c>'
        '<c r="C1" t="str"><f>"TRUE"</f><v>TRUE</v></c><c r="D1" t="e"><f>1/0</f><v>#DIV/0!</v></c>'
        '<c r="E1" t="b"><f>A1=2</f><v>1</v></c><c r="F1" s="1"><f>NOW()</f><v>45000.5</v></c></row>', None),
    "shared formulas give each cell its own text": (
        '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2+$A$1+SUM(A$1:A1)</f><v>4</v></c></row>'
        '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>7</v></c></row>'
        '<row r="3"><c r="B3"><f t="shared" si="0"/><v>3</v></c><c r="C3"><f t="shared" ref="C3:D3" si="1">Sheet1!B3+"B3"</f><v>1</v></c>'
        '<c r="D3"><f t="shared" si="1"/><v>1</v></c></row>', None),
    "cells out of order and repeated: the last one stays": (
        '<row r="3"><c r="B3"><v>1</v></c></row><row r="1"><c r="C1"><v>2</v></c><c r="A1"><v>3</v></c>'
        '<c r="A1"><v>4</v></c></row>', None),
    "whitespace and unicode as written": (
        '<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">\t ä\r\n b </t></is></c>'
        '<c r="B1" t="s"><v>0</v></c></row>',
        shared_strings("<t>𝔘𝔫𝔦 &amp; &lt;x&gt; &#x41;</t>")),
}


@pytest.mark.parametrize("case", list(DETAILS))
def test_format_details_read_as_the_reference(case):
    rows, strings = DETAILS[case]
    assert_reads_as_reference(one_sheet(rows, strings=strings or shared_strings()))


def test_merged_ranges_hide_the_cells_they_cover():
    data = one_sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>top</t></is></c><c r="B1"><v>1</v></c>'
                     '<c r="C1"><v>2</v></c></row><row r="2"><c r="A2"><v>3</v></c><c r="B2"><v>4</v></c></row>',
                     '<mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="$D$5:E9"/></mergeCells>')
    got = assert_reads_as_reference(data)
    assert got[0][2] == [(1, 2, 1, 2), (5, 9, 4, 5)]
    assert [(c[0], c[1]) for c in got[0][3]] == [(1, 1), (1, 3)]


def test_sheets_in_workbook_order_with_their_states():
    data = package(
        {"worksheets/sheet1.xml": sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>'),
         "/xl/worksheets/sheet2.xml": sheet_xml('<row r="1"><c r="A1"><v>2</v></c></row>'),
         "worksheets/../worksheets/sheet3.xml": sheet_xml("")},
        names=[("Zeta", None), ("Alpha", "hidden"), ("Mid", "veryHidden")],
    )
    f = xlsx.read_finder(io.BytesIO(data))
    assert [(s.name, s.sheet_state) for s in f.sheets] == [
        ("Zeta", "visible"), ("Alpha", "hidden"), ("Mid", "veryHidden")]
    assert f.sheets[1].get_value_cell(1, 1) == "2"


def test_1904_dates():
    data = one_sheet('<row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1" s="1"><v>1.5</v></c>'
                     '<c r="C1" s="1"><v>45000</v></c></row>', date1904=True)
    got = assert_reads_as_reference(data)
    assert [c[2] for c in got[0][3]] == ["00:00:00", "1904-01-02 12:00:00", "2027-03-16 00:00:00"]


# --- Where the reference reading is wrong, the reader does the sound thing ---


def test_negative_serials_under_a_date_format_stay_numbers():
    # The 1900 date system has no days before its serial 0; the reference
    # makes dates of them anyway, off by a day (-1 gives 1899-12-29, though
    # 0 is 1899-12-31). They stay the numbers they are.
    data = one_sheet('<row r="1"><c r="A1" s="1"><v>-1.5</v></c><c r="B1" s="1"><v>-3</v></c></row>')
    cells = xlsx.read_finder(io.BytesIO(data)).sheets[0].cells
    assert [(c.value, c.data_type) for c in cells] == [("-1.5", "n"), ("-3", "n")]


def test_array_formulas_keep_their_text():
    # The reference gives the text of its own formula object.
    data = one_sheet('<row r="1"><c r="A1"><f t="array" ref="A1:A2">SUM(B1:B2*C1:C2)</f><v>5</v></c></row>')
    (c,) = xlsx.read_finder(io.BytesIO(data)).sheets[0].cells
    assert (c.formula, c.value, c.data_type) == ("=SUM(B1:B2*C1:C2)", "5", "f")


def test_a_sparse_sheet_reads_only_its_cells():
    # The reference walks every position between A1 and XFD1048576.
    data = one_sheet('<dimension ref="A1:XFD1048576"/>', "")
    data = one_sheet('<row r="1"><c r="A1"><v>1</v></c></row>'
                     '<row r="1048576"><c r="XFD1048576" t="inlineStr"><is><t>corner</t></is></c></row>')
    s = xlsx.read_finder(io.BytesIO(data)).sheets[0]
    assert [(c.letter, c.value) for c in s.cells] == [("A1", "1"), ("XFD1048576", "corner")]
    assert (s.max_row, s.max_column) == (1048576, 16384)


@pytest.mark.parametrize("rows", [50, 120_000])
def test_large_shared_strings_read_beside_the_sheet(rows):
    # Over 256 KiB of strings are read on a thread of their own while the
    # sheet inflates; 120,000 rows make a part read in pieces.
    strings = shared_strings(*(f"<t>string number {i:06d}</t>" for i in range(20_000)))
    body = "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>{(r * 7) % 20_000}</v></c></row>'
                   for r in range(1, rows + 1))
    s = xlsx.read_finder(io.BytesIO(one_sheet(body, strings=strings))).sheets[0]
    cells = s.cells
    assert len(cells) == rows
    assert [c.value for c in cells[:2]] == ["string number 000007", "string number 000014"]
    assert cells[-1].value == f"string number {(rows * 7) % 20_000:06d}"


# --- Round trip through the package's writer ---------------------------------


def random_book(rnd):
    b = brindel.Book()
    for k in range(rnd.randint(1, 3)):
        s = b.add_sheet(f"S{k} ü", rnd.choice(["visible", "hidden", "veryHidden"]) if k else "visible")
        taken = set()
        for _ in range(rnd.randint(0, 60)):
            r, c = rnd.randint(1, 40), rnd.randint(1, 12)
            if (r, c) in taken:
                continue
            taken.add((r, c))
            kind = rnd.randrange(7)
            if kind == 0:
                s.cell(r, c, str(rnd.randint(-(2**31), 2**31 - 1)))
            elif kind == 1:
                # Fifteen significant digits: what every writer keeps.
                s.cell(r, c, repr(round(rnd.uniform(-1e6, 1e6), 6)))
            elif kind == 2:
                s.cell(r, c, rnd.choice(["true", "false"]))
            elif kind == 3:
                s.cell(r, c).value = rnd.choice(TEXTS[:5]) + str(rnd.random())
            elif kind == 4:
                s.cell(r, c).set_value_datetime(datetime.datetime(
                    rnd.randint(1901, 2100), rnd.randint(1, 12), rnd.randint(1, 28),
                    rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59)))
            elif kind == 5:
                cell = s.cell(r, c, str(rnd.randint(0, 99)))
                cell.formula = f"=A1+{rnd.randint(0, 9)}"
            else:
                s.cell(r, c, rnd.choice(["12.5", "-0.125", "1e-5"]))
        if rnd.random() < 0.7:
            r = rnd.randint(41, 60)
            s.add_merge_cells(r, r + 1, 1, rnd.randint(2, 4))
    return b


@pytest.mark.parametrize("seed", range(12))
def test_books_written_by_the_package_read_back_as_their_cells(seed):
    book = random_book(random.Random(seed))
    buf = io.BytesIO()
    xlsx.write(book, buf)
    finder = xlsx.read_finder(io.BytesIO(buf.getvalue()))
    assert [(s.name, s.sheet_state, [tuple(m) for m in s.merge_cells]) for s in finder.sheets] == [
        (s.name, s.sheet_state, [tuple(m) for m in s.merge_cells]) for s in book.sheets]
    for got, want in zip(finder.sheets, book.sheets):
        expected = [(c.row, c.column, c.value, c.formula, c.data_type) for c in want.cells]
        assert [(c.row, c.column, c.value, c.formula, c.data_type) for c in got.cells] == sorted(expected)
