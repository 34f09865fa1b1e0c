"""Small .xlsx packages written by hand, for the cases no writer makes:
hostile files, and format details the readers must agree on.
"""

from __future__ import annotations

import io
import posixpath
import zipfile
from typing import Dict, Optional

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    "</Types>"
)

ROOT_RELS = (
    f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
    f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/>'
    "</Relationships>"
)


def workbook_xml(sheets=(("Sheet1", None),), date1904=False) -> str:
    pr = '<workbookPr date1904="1"/>' if date1904 else "<workbookPr/>"
    items = "".join(
        f'<sheet name="{n}" sheetId="{i}" r:id="rId{i}"' + (f' state="{st}"' if st else "") + "/>"
        for i, (n, st) in enumerate(sheets, 1)
    )
    return f'<?xml version="1.0"?><workbook xmlns="{MAIN}" xmlns:r="{REL}">{pr}<sheets>{items}</sheets></workbook>'


def workbook_rels(n=1, targets=None) -> str:
    targets = targets or [f"worksheets/sheet{i}.xml" for i in range(1, n + 1)]
    items = "".join(
        f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="{t}"/>'
        for i, t in enumerate(targets, 1)
    )
    k = len(targets)
    items += f'<Relationship Id="rId{k + 1}" Type="{REL}/styles" Target="styles.xml"/>'
    items += f'<Relationship Id="rId{k + 2}" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
    return f'<?xml version="1.0"?><Relationships xmlns="{PKG}">{items}</Relationships>'


# Formats: 0 default, 1 a date, 2 bold (a styled format that is no date),
# 3 an elapsed time, 4 a time of day, 5 a custom date code.
STYLES = (
    f'<?xml version="1.0"?><styleSheet xmlns="{MAIN}">'
    '<numFmts count="2"><numFmt numFmtId="164" formatCode="[h]:mm:ss"/>'
    '<numFmt numFmtId="165" formatCode="d\\ mmm\\ yyyy"/></numFmts>'
    '<fonts count="2"><font/><font><b/></font></fonts>'
    '<cellXfs count="6"><xf numFmtId="0" fontId="0"/><xf numFmtId="14" fontId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="0" fontId="1"/><xf numFmtId="164"/><xf numFmtId="21"/><xf numFmtId="165"/></cellXfs>'
    "</styleSheet>"
)


def shared_strings(*items: str) -> str:
    body = "".join(f"<si>{s}</si>" for s in items)
    return f'<?xml version="1.0"?><sst xmlns="{MAIN}" count="{len(items)}" uniqueCount="{len(items)}">{body}</sst>'


def sheet_xml(rows: str, tail: str = "") -> str:
    return f'<?xml version="1.0"?><worksheet xmlns="{MAIN}" xmlns:r="{REL}"><sheetData>{rows}</sheetData>{tail}</worksheet>'


def package(
    sheets: Dict[str, str],
    strings: str = "",
    styles: str = STYLES,
    names=None,
    date1904=False,
    parts: Optional[Dict[str, bytes]] = None,
    compression=zipfile.ZIP_DEFLATED,
    workbook: Optional[str] = None,
) -> bytes:
    """A package with the sheet parts given (path under xl/ -> xml)."""
    names = names or [(f"Sheet{i}", None) for i in range(1, len(sheets) + 1)]
    files = {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": workbook or workbook_xml(names, date1904),
        "xl/_rels/workbook.xml.rels": workbook_rels(targets=list(sheets)),
        "xl/styles.xml": styles,
        "xl/sharedStrings.xml": strings or shared_strings(),
    }
    for target, xml in sheets.items():
        files[target[1:] if target.startswith("/") else posixpath.normpath("xl/" + target)] = xml
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in files.items():
            z.writestr(name, data if isinstance(data, bytes) else data.encode("utf-8"))
        for name, data in (parts or {}).items():
            z.writestr(name, data)
    return buf.getvalue()


def one_sheet(rows: str, tail: str = "", **kw) -> bytes:
    return package({"worksheets/sheet1.xml": sheet_xml(rows, tail)}, **kw)
