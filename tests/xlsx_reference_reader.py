"""The reference reading of .xlsx files: what brindel.xlsx.read_sheets gave
when it read files with openpyxl, kept to check the native reader against.
"""

from __future__ import annotations

import io
import os
from typing import IO, Any, Dict, List, Union

import openpyxl


def reference_read_sheets(source: Union[str, os.PathLike, IO[bytes]]) -> List[Dict[str, Any]]:
    """Reads every sheet of an .xlsx file as the dictionaries create_finder takes.

    Each cell carries the keys row, column, value, formula, data_type and
    style_id; a formula cell has data type "f", its formula and, as value, the
    result the file cached for it. Merged ranges are lists of four numbers
    [start_row, end_row, start_col, end_col].
    """
    formulas_src: Any
    values_src: Any
    if hasattr(source, "read") and hasattr(source, "seek"):
        data = source.read()

        formulas_src, values_src = io.BytesIO(data), io.BytesIO(data)
    else:
        formulas_src = values_src = os.fspath(source)
    wb = openpyxl.load_workbook(formulas_src, data_only=False)
    cached = openpyxl.load_workbook(values_src, data_only=True)
    out: List[Dict[str, Any]] = []
    for ws in wb.worksheets:
        values = cached[ws.title]
        cells = []
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None and not cell.has_style:
                    continue
                formula = None
                value = cell.value
                data_type = cell.data_type
                if data_type == "f":
                    formula = value if isinstance(value, str) else str(value)
                    value = values.cell(row=cell.row, column=cell.column).value
                cells.append(
                    {
                        "row": cell.row,
                        "column": cell.column,
                        "value": value,
                        "formula": formula,
                        "data_type": data_type,
                        "style_id": str(cell.style_id) if cell.has_style else None,
                    }
                )
        out.append(
            {
                "name": ws.title,
                "sheet_state": ws.sheet_state,
                "merge_cells": [
                    [m.min_row, m.max_row, m.min_col, m.max_col] for m in ws.merged_cells.ranges
                ],
                "cells": cells,
            }
        )
    return out
