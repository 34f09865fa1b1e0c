"""The file workloads: writing the book as an .xlsx file, end to end from the
same Python data, and reading .xlsx files back.

Writers and readers are plain module-level functions, so the memory
subprocess runs exactly the code that the timing runs. A writer takes its
input (rows of texts, rows of typed values or records) and a path; a reader
takes a path. The files read are written by XlsxWriter, not by the project.
"""

from __future__ import annotations

import datetime
import zipfile

from . import data, workbook
from .harness import PEER, PROJECT, Unavailable, impl

SHEET = "Data"


def _module(name, dist=None):
    try:
        return __import__(name)
    except ImportError as exc:
        raise Unavailable(f"{dist or name} is not installed ({exc})") from exc


def _xlsx():
    try:
        import brindel.xlsx as xlsx
    except ImportError as exc:
        raise Unavailable(f"brindel.xlsx is not importable: {exc}") from exc
    return xlsx


def _xlsx_function(name):
    fn = getattr(_xlsx(), name, None)
    if fn is None:
        raise Unavailable(f"brindel.xlsx has no {name}")
    return fn


# ---------------------------------------------------------------------------
# Writers: build + write from the same Python data.


def write_project(texts, path):
    _xlsx_function("write")(workbook.build_project(texts), path)


def write_prebuilt(book, path):
    _xlsx_function("write")(book, path)


def write_xlsxwriter(typed, path, constant_memory=False):
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": True} if constant_memory else {})
    write = wb.add_worksheet(SHEET).write
    for r, values in enumerate(typed):
        for c, value in enumerate(values):
            write(r, c, value)
    wb.close()


def write_xlsxwriter_constant(typed, path):
    write_xlsxwriter(typed, path, constant_memory=True)


def write_openpyxl(typed, path):
    import openpyxl

    wb = openpyxl.Workbook(write_only=True)
    append = wb.create_sheet(SHEET).append
    for values in typed:
        append(values)
    wb.save(path)


def write_pyexcelerate(typed, path):
    import pyexcelerate

    wb = pyexcelerate.Workbook()
    wb.new_sheet(SHEET, data=typed)
    wb.save(path)


def write_rustpy(records, path):
    import rustpy_xlsxwriter

    rustpy_xlsxwriter.write_worksheet(records, path, sheet_name=SHEET)


def records_of(typed):
    """The rows as records (one dict per row, keyed by column names), the
    input rustpy-xlsxwriter takes; it writes the names as a header row."""
    if not typed:
        return []
    names = [f"c{c + 1}" for c in range(len(typed[0]))]
    return [dict(zip(names, values)) for values in typed]


#: key -> (label, role, function, input: "texts", "typed" or "records", module needed, distribution)
WRITERS = {
    "brindel": (
        "brindel sheet.cell(r, c, text) + xlsx.write",
        PROJECT,
        write_project,
        "texts",
        "brindel.xlsx",
        None,
    ),
    "xlsxwriter": (
        "XlsxWriter write, typed values + close",
        PEER,
        write_xlsxwriter,
        "typed",
        "xlsxwriter",
        "XlsxWriter",
    ),
    "xlsxwriter_constant": (
        "XlsxWriter constant_memory, typed values + close",
        PEER,
        write_xlsxwriter_constant,
        "typed",
        "xlsxwriter",
        "XlsxWriter",
    ),
    "openpyxl_write_only": ("openpyxl write-only, append rows + save", PEER, write_openpyxl, "typed", "openpyxl", None),
    "pyexcelerate": (
        "pyexcelerate new_sheet(data=rows) + save",
        PEER,
        write_pyexcelerate,
        "typed",
        "pyexcelerate",
        None,
    ),
    "rustpy_xlsxwriter": (
        "rustpy-xlsxwriter write_worksheet, prebuilt records",
        PEER,
        write_rustpy,
        "records",
        "rustpy_xlsxwriter",
        "rustpy-xlsxwriter",
    ),
}


#: Short names of the writers, for the line of file sizes.
SHORT_NAMES = {
    "brindel": "brindel",
    "xlsxwriter": "XlsxWriter",
    "xlsxwriter_constant": "XlsxWriter constant_memory",
    "openpyxl_write_only": "openpyxl",
    "pyexcelerate": "pyexcelerate",
    "rustpy_xlsxwriter": "rustpy-xlsxwriter",
}


def writer_input(kind, grids):
    """The input of one writer from the two grids (records are made here)."""
    if kind == "records":
        return records_of(grids["typed"])
    return grids[kind]


def sheet_cells(path) -> int:
    """The number of cells in the first worksheet part of an .xlsx file,
    counted in its inflated XML: every writer writes one <c> element per
    value."""
    with zipfile.ZipFile(path) as z:
        name = sorted(n for n in z.namelist() if n.startswith("xl/worksheets/") and n.endswith(".xml"))[0]
        count, tail = 0, b""
        with z.open(name) as part:
            while True:
                chunk = part.read(1 << 20)
                if not chunk:
                    break
                block = tail + chunk
                count += block.count(b"<c ") + block.count(b"<c>")
                # Two bytes carried over find a tag split between chunks;
                # they cannot hold a whole tag, so none is counted twice.
                tail = block[-2:]
    return count


def _probe(run):
    """Runs a writer or reader once on a one-cell book: a missing library
    that it imports only when called makes it unavailable here."""
    try:
        run()
    except ImportError as exc:
        raise Unavailable(str(exc)) from exc


def writer_ready(key, directory):
    """Raises Unavailable when the writer `key` cannot run here."""
    label, role, fn, kind, module, dist = WRITERS[key]
    _module(module, dist)
    if module == "brindel.xlsx":
        _xlsx_function("write")
    _probe(lambda: fn(writer_input(kind, data.file_grids(1, 1)), str(directory / f"probe-{key}.xlsx")))


def writer_unavailable(key, directory):
    try:
        writer_ready(key, directory)
    except Unavailable as exc:
        return str(exc)
    return None


def write_impls(grids, directory, prebuilt=None) -> list:
    """The write workload's implementations, each writing its own file in
    `directory`; the check counts the cells of the written sheet."""
    cols = len(grids["texts"][0]) if grids["texts"] else 0
    out = []
    for key, (label, role, fn, kind, module, dist) in WRITERS.items():
        path = str(directory / f"{key}.xlsx")

        def make(key=key, fn=fn, kind=kind, path=path):
            writer_ready(key, directory)
            inp = writer_input(kind, grids)

            def run():
                fn(inp, path)
                return path

            return run

        # rustpy-xlsxwriter always writes the record keys as a header row.
        header = cols if kind == "records" else 0
        item = impl(key, label, role, make, check=lambda p, header=header: sheet_cells(p) - header)
        item.extra["path"] = path
        out.append(item)
    if prebuilt is not None:
        path = str(directory / "brindel_prebuilt.xlsx")

        def make_prebuilt():
            writer_ready("brindel", directory)

            def run():
                write_prebuilt(prebuilt, path)
                return path

            return run

        label = "brindel xlsx.write of the book built beforehand"
        item = impl("brindel_write", label, PROJECT, make_prebuilt, check=sheet_cells)
        item.extra["path"] = path
        out.append(item)
    return out


# ---------------------------------------------------------------------------
# Readers.


def read_finder(path):
    return _xlsx_function("read_finder")(path)


def read_sheets(path):
    return _xlsx_function("read_sheets")(path)


def read_sheets_finder(path):
    from brindel.readable import create_finder

    return create_finder(_xlsx_function("read_sheets")(path))


def calamine_python(path):
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_path(path)
    return [wb.get_sheet_by_index(i).to_python() for i in range(len(wb.sheet_names))]


_CALAMINE_TYPES = {
    str: "s",
    float: "n",
    int: "n",
    bool: "b",
    datetime.datetime: "d",
    datetime.date: "d",
    datetime.time: "d",
    datetime.timedelta: "d",
}
_CALAMINE_STATES = {"Visible": "visible", "Hidden": "hidden", "VeryHidden": "veryHidden"}


def calamine_sheets(path):
    """The sheet dictionaries create_finder takes, from python-calamine's
    rows: what a user of that reader writes to search a file."""
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_path(path)
    types = _CALAMINE_TYPES
    sheets = []
    for i, meta in enumerate(wb.sheets_metadata):
        sheet = wb.get_sheet_by_index(i)
        r0, c0 = sheet.start or (0, 0)
        cells = []
        append = cells.append
        for r, values in enumerate(sheet.to_python(), r0 + 1):
            for c, value in enumerate(values, c0 + 1):
                if value == "":
                    continue
                append(
                    {
                        "row": r,
                        "column": c,
                        "value": value,
                        "formula": None,
                        "data_type": types.get(type(value), "s"),
                        "style_id": None,
                    }
                )
        merged = [[a[0] + 1, b[0] + 1, a[1] + 1, b[1] + 1] for a, b in (sheet.merged_cell_ranges or [])]
        state = _CALAMINE_STATES.get(str(meta.visible).rsplit(".", 1)[-1], "visible")
        sheets.append({"name": meta.name, "sheet_state": state, "merge_cells": merged, "cells": cells})
    return sheets


def calamine_finder(path):
    from brindel.readable import create_finder

    return create_finder(calamine_sheets(path))


def openpyxl_values(path):
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    try:
        return [list(ws.iter_rows(values_only=True)) for ws in wb.worksheets]
    finally:
        wb.close()


#: key -> (label, role, function, module needed, distribution)
READERS = {
    "read_finder": ("brindel xlsx.read_finder", PROJECT, read_finder, "brindel.xlsx", None),
    "read_sheets": ("brindel xlsx.read_sheets", PROJECT, read_sheets, "brindel.xlsx", None),
    "read_sheets_finder": (
        "brindel create_finder(xlsx.read_sheets(...))",
        PROJECT,
        read_sheets_finder,
        "brindel.readable",
        None,
    ),
    "calamine": ("python-calamine to_python, every sheet", PEER, calamine_python, "python_calamine", "python-calamine"),
    "calamine_finder": (
        "python-calamine + cell dicts + create_finder",
        PEER,
        calamine_finder,
        "python_calamine",
        "python-calamine",
    ),
    "openpyxl_read_only": ("openpyxl read-only, values", PEER, openpyxl_values, "openpyxl", None),
}

_READ_FUNCTIONS = {"read_finder": "read_finder", "read_sheets": "read_sheets", "read_sheets_finder": "read_sheets"}


def reader_ready(key, probe):
    """Raises Unavailable when the reader `key` cannot run here; `probe` is
    a small file to try it on."""
    label, role, fn, module, dist = READERS[key]
    _module(module, dist)
    if key == "calamine_finder" or key == "read_sheets_finder":
        _module("brindel.readable")
    if key in _READ_FUNCTIONS:
        _xlsx_function(_READ_FUNCTIONS[key])
    _probe(lambda: fn(str(probe)))


def reader_unavailable(key, probe):
    try:
        reader_ready(key, probe)
    except Unavailable as exc:
        return str(exc)
    return None


def read_summary(result):
    """(cells, last row, last column) of what a reader returns: a Finder,
    sheet dictionaries, or rows of values per sheet (empty values left out)."""
    if hasattr(result, "sheets"):
        sheets = result.sheets
        return (
            sum(len(s.cells) for s in sheets),
            max((s.max_row for s in sheets), default=0),
            max((s.max_column for s in sheets), default=0),
        )
    if result and isinstance(result[0], dict):
        cells = [c for s in result for c in s["cells"]]
        return (
            len(cells),
            max((c["row"] for c in cells), default=0),
            max((c["column"] for c in cells), default=0),
        )
    count = last_row = last_col = 0
    for rows in result:
        for r, values in enumerate(rows, 1):
            filled = [c for c, v in enumerate(values, 1) if v is not None and v != ""]
            if filled:
                count += len(filled)
                last_row = max(last_row, r)
                last_col = max(last_col, filled[-1])
    return count, last_row, last_col


def read_impls(path, probe, unavailable=None) -> list:
    """The read workload's implementations on the file at `path`; with
    `unavailable` (why there is no file to read) every one is unavailable."""
    out = []
    for key, (label, role, fn, module, dist) in READERS.items():

        def make(key=key, fn=fn):
            if unavailable:
                raise Unavailable(unavailable)
            reader_ready(key, probe)
            return lambda: fn(path)

        out.append(impl(key, label, role, make, check=read_summary))
    return out


def input_file(path, typed) -> None:
    """The file the readers read: the book written by XlsxWriter."""
    _module("xlsxwriter", "XlsxWriter")
    write_xlsxwriter(typed, str(path))

