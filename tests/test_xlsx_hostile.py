"""Malformed and hostile .xlsx files: each is read in a child process (where a
crash or a runaway allocation would show) and must end in an ordinary
exception naming what is wrong, within bounded memory.
"""

import io
import json
import struct
import subprocess
import sys
import textwrap
import zipfile
import zlib

import os

import pytest

from brindel import xlsx
from xlsx_files import MAIN, one_sheet, package, shared_strings, sheet_xml, workbook_xml

CHILD = textwrap.dedent(
    """
    import json, os, resource, sys
    # Far above what any of these files may take when read soundly (not
    # under the sanitizers, whose shadow memory takes address space).
    if not os.environ.get("BRINDEL_SANITIZED"):
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    from brindel import xlsx
    try:
        f = xlsx.read_finder(sys.argv[1])
        out = {"ok": [[c.letter, c.value] for s in f.sheets for c in s.cells][:5]}
    except BaseException as e:
        out = {"type": type(e).__name__, "message": str(e)}
    # The peak of this process image (the rusage figure counts the parent's).
    with open("/proc/self/status") as st:
        out["rss_kb"] = next(int(l.split()[1]) for l in st if l.startswith("VmHWM:"))
    print(json.dumps(out))
    """
)


# The sanitizers' shadow memory and quarantine make resident sizes say
# nothing about the reader.
SANITIZED = bool(os.environ.get("BRINDEL_SANITIZED"))


def assert_flat_memory(out):
    if not SANITIZED:
        assert out["rss_kb"] < 150_000


def read_in_child(tmp_path, data):
    path = tmp_path / "hostile.xlsx"
    path.write_bytes(data)
    r = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, f"the child ended with {r.returncode}: {r.stderr[-2000:]}"
    return json.loads(r.stdout)


def good():
    return one_sheet('<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c></row>',
                     strings=shared_strings("<t>x</t>"))


def end_record(data):
    at = data.rindex(b"PK\x05\x06")
    return at, list(struct.unpack("<IHHHHIIH", data[at:at + 22]))


def patch_end(data, **fields):
    at, rec = end_record(data)
    names = ["sig", "disk", "cd_disk", "here", "count", "cd_size", "cd_offset", "comment"]
    for k, v in fields.items():
        rec[names.index(k)] = v
    return data[:at] + struct.pack("<IHHHHIIH", *rec) + data[at + 22:]


def patch_central(data, name, **fields):
    """Changes fields of the central directory entry of part `name`."""
    offsets = {"crc": 16, "compressed": 20, "size": 24}
    at = data.index(b"PK\x01\x02" + b"", data.index(b"PK\x01\x02"))
    while True:
        n = struct.unpack("<H", data[at + 28:at + 30])[0]
        if data[at + 46:at + 46 + n] == name.encode():
            break
        at = data.index(b"PK\x01\x02", at + 4)
    out = bytearray(data)
    for k, v in fields.items():
        struct.pack_into("<I", out, at + offsets[k], v)
    return bytes(out)


def stored_with_changed_byte():
    data = one_sheet('<row r="1"><c r="A1"><v>1</v></c></row>', compression=zipfile.ZIP_STORED)
    return data.replace(b"<v>1</v>", b"<v>2</v>")


def corrupt_deflate():
    rows = "".join(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c></row>' for i in range(1, 3000))
    data = bytearray(one_sheet(rows))
    name = b"xl/worksheets/sheet1.xml"
    local = data.index(b"PK\x03\x04" + data[4:4], data.index(name) - 30)
    start = local + 30 + len(name) + struct.unpack("<H", data[local + 28:local + 30])[0]
    for i in range(start + 40, start + 80):
        data[i] ^= 0x5A
    return bytes(data)


def bomb_declared_small():
    rows = "".join(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c></row>' for i in range(1, 20000))
    return patch_central(one_sheet(rows), "xl/worksheets/sheet1.xml", size=1000)


def sheet_with(rows="", tail="", head=""):
    xml = f'<?xml version="1.0"?>{head}<worksheet xmlns="{MAIN}"><sheetData>{rows}</sheetData>{tail}</worksheet>'
    return package({"worksheets/sheet1.xml": xml})


def without(name):
    src = zipfile.ZipFile(io.BytesIO(good()))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for info in src.infolist():
            if info.filename != name:
                z.writestr(info, src.read(info))
    return buf.getvalue()


def relationship_to(target):
    return package({target: sheet_xml("")})


LAUGHS = ('<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;">'
          '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>')

HOSTILE = {
    "not a zip": (lambda: b"this is plain text, not a workbook\n" * 20, "not a readable .xlsx package"),
    "empty file": (lambda: b"", "too short"),
    "truncated": (lambda: good()[: len(good()) // 2], "not a readable .xlsx package"),
    "directory past the file": (lambda: patch_end(good(), cd_offset=10**9), "outside the file"),
    "entry count lies": (lambda: patch_end(good(), count=5000, here=5000), "entry count"),
    "checksum mismatch": (stored_with_changed_byte, "checksum mismatch"),
    "corrupt compressed data": (corrupt_deflate, "xl/worksheets/sheet1.xml"),
    "inflates beyond its declared size": (bomb_declared_small, "beyond its declared size"),
    "declares more than its data can inflate to": (
        lambda: patch_central(good(), "xl/worksheets/sheet1.xml", size=0xFFFFFF00), "declares"),
    "workbook part missing": (lambda: without("xl/workbook.xml"), "workbook part is missing"),
    "sheet part missing": (lambda: without("xl/worksheets/sheet1.xml"), "is missing"),
    "relationship target outside the package": (
        lambda: relationship_to("../../../etc/passwd"), "outside the package"),
    "document type declaration": (lambda: sheet_with(head="<!DOCTYPE worksheet>"), "document type"),
    "entity expansion": (lambda: sheet_with('<row r="1"><c r="A1" t="str"><v>&lol3;</v></c></row>',
                                            head=LAUGHS), "document type"),
    "external entity": (lambda: sheet_with('<row r="1"><c r="A1" t="str"><v>&x;</v></c></row>',
                                           head='<!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]>'),
                        "document type"),
    "undeclared entity": (lambda: sheet_with('<row r="1"><c r="A1" t="str"><v>&x;</v></c></row>'),
                          "malformed XML"),
    "very deep nesting": (lambda: sheet_with("<a>" * 100000 + "</a>" * 100000), "nested deeper"),
    "bad UTF-8": (lambda: package({"worksheets/sheet1.xml": sheet_xml(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>ok</t></is></c></row>').encode().replace(
        b"ok", b"o\xff\xfek")}), "malformed XML"),
    "shared string index out of range": (
        lambda: one_sheet('<row r="1"><c r="A1" t="s"><v>1</v></c></row>',
                          strings=shared_strings("<t>only</t>")), "shared string index 1 is out of range"),
    "negative shared string index": (
        lambda: one_sheet('<row r="1"><c r="A1" t="s"><v>-1</v></c></row>'), "out of range"),
    "style index out of range": (
        lambda: one_sheet('<row r="1"><c r="A1" s="99"><v>1</v></c></row>'), "style index 99 is out of range"),
    "negative style index": (lambda: one_sheet('<row r="1"><c r="A1" s="-1"><v>1</v></c></row>'), "out of range"),
    "row number outside the sheet": (lambda: one_sheet('<row r="1048577"><c><v>1</v></c></row>'), "row number"),
    "row number that does not parse": (lambda: one_sheet('<row r="x"/>'), "row number"),
    "cells past the last column": (
        lambda: one_sheet('<row r="1">' + "<c><v>1</v></c>" * 16385 + "</row>"), "outside the sheet"),
    "merged range malformed": (
        lambda: one_sheet("", '<mergeCells><mergeCell ref="B2:A1"/></mergeCells>'), "merged range"),
    "two sheets naming one part": (
        lambda: package({"worksheets/sheet1.xml": sheet_xml(""), "worksheets/../worksheets/sheet1.xml": sheet_xml("")},
                        names=[("A", None), ("B", None)]), "name the same part"),
    "sheet names an unknown relationship": (
        lambda: package({"worksheets/sheet1.xml": sheet_xml("")}, workbook=workbook_xml().replace(
            'r:id="rId1"', 'r:id="rId9"')),
        "relationship"),
}

# Strings over 256 KiB are read beside the sheets, whose parts wait for them;
# 120,000 rows make a sheet part read in pieces.
for rows in [1, 120_000]:
    HOSTILE[f"large shared strings malformed, {rows} rows"] = (
        lambda rows=rows: one_sheet(
            "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>0</v></c></row>' for r in range(1, rows + 1)),
            strings=shared_strings(*["<t>a string of some length</t>"] * 20_000) + "<junk"),
        "xl/sharedStrings.xml")

for ref in ["XFE1", "A1048577", "A0", "AAAA1", "1A", "A", "A1B", "A-1", "Ä1"]:
    HOSTILE[f"cell reference {ref!r}"] = (
        lambda ref=ref: one_sheet(f'<row r="1"><c r="{ref}"><v>1</v></c></row>'), "cell reference")

for text in ["1.2.3", "abc", "0x10", "1e", "--1", "1 2", "nan."]:
    HOSTILE[f"number {text!r}"] = (
        lambda text=text: one_sheet(f'<row r="1"><c r="A1"><v>{text}</v></c></row>'), "does not parse")


@pytest.mark.parametrize("case", list(HOSTILE))
def test_hostile_files_raise_value_errors(tmp_path, case):
    make, fragment = HOSTILE[case]
    out = read_in_child(tmp_path, make())
    assert out.get("type") == "ValueError", out
    assert fragment in out["message"], out


def test_a_part_that_inflates_a_thousandfold_reads_in_flat_memory(tmp_path):
    # 100 MB of blanks between two rows, about 100 KB compressed.
    xml = sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>' + " " * 100_000_000 +
                    '<row r="2"><c r="A2"><v>2</v></c></row>')
    out = read_in_child(tmp_path, package({"worksheets/sheet1.xml": xml}))
    assert out["ok"] == [["A1", "1"], ["A2", "2"]]
    assert_flat_memory(out)


def test_a_sparse_sheet_reads_in_flat_memory(tmp_path):
    data = one_sheet('<row r="1"><c r="A1"><v>1</v></c></row>'
                     '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row>',
                     '<mergeCells><mergeCell ref="A2:XFD1048575"/></mergeCells>')
    data = data.replace(b"<sheetData>", b'<dimension ref="A1:XFD1048576"/><sheetData>')
    out = read_in_child(tmp_path, data)
    assert out["ok"] == [["A1", "1"], ["XFD1048576", "2"]]
    assert_flat_memory(out)


def test_files_that_cannot_be_read_raise_os_errors(tmp_path):
    with pytest.raises(OSError):
        xlsx.read_finder(tmp_path / "missing.xlsx")
    with pytest.raises(OSError):
        xlsx.read_sheets(tmp_path)  # a folder


def test_a_text_file_object_is_refused():
    with pytest.raises(TypeError, match="binary file object"):
        xlsx.read_finder(io.StringIO("text"))
