# Type information for brindel.readable, the submodule that _brindel
# registers (there is no readable.py: the module object comes from _brindel).
"""Read-only snapshots of sheets, and searches over them and over cell lists.

Input is plain data: each cell a dict (or an object with the same
attributes) with all of "row", "column", "value", "formula", "data_type"
and "style_id"; each sheet one with "name", "sheet_state", "merge_cells"
and "cells". An item that cannot be converted fails the call with the
error of its lookup or conversion (KeyError, AttributeError, ...), naming
the item and the key ("sheets[2].cells[7]: cannot convert 'value': ...").
``cells`` and ``sheets`` must be lists (TypeError otherwise). A list is read
up to the items it held when the call started, fewer if it shrinks while
its items are read: items that the reading itself appends are not read.

The cell searches take plain texts: ``regex``, ``before_regex`` and
``after_regex`` are literal substrings, case-sensitive, never regular
expressions (only ``Finder.find_sheet_by_regex`` takes a real one). A
function of this module searches its ``cells`` list in list order and keeps
duplicates; a ``ReadableSheet`` method searches the snapshot row-major.
Nothing found is None or an empty list, never an error. Searches release the
interpreter lock while they run.
"""

from typing import Any, Sequence, final

__all__ = [
    "Finder",
    "ReadableSheet",
    "ReadableCell",
    "create_finder",
    "find_cell_by_coords",
    "find_value_by_coords",
    "find_cell_by_regex",
    "find_cell_by_str",
    "find_cell_by_letter",
    "find_cells_by_regex",
    "find_cells_by_str",
    "find_cells_for_rows_by_regex",
    "find_cells_for_cols_by_regex",
    "find_cells_multi_regex",
    "find_cells_between_regex",
    "find_cells_range_rows",
    "find_cells_range_cols",
    "find_values_by_col_rows",
    "find_values_by_row_cols",
]

@final
class ReadableCell:
    """A read-only cell of a snapshot or of a searched cell list.

    Made by the searches and ``ReadableSheet.cells``, never directly. It may
    be put back into a ``cells`` list, where it is used as it is.
    """

    @property
    def row(self) -> int:
        """The cell's row number."""
    @property
    def column(self) -> int:
        """The cell's column number."""
    @property
    def letter(self) -> str:
        """The letter coordinate of the cell, such as "AB3"."""
    @property
    def value(self) -> str:
        """The value as text ("" when empty, never None); see the text rule of ``Cell.value``."""
    @property
    def formula(self) -> str | None:
        """The formula text, or None."""
    @property
    def style(self) -> str | None:
        """The input's "style_id", or None."""
    @property
    def data_type(self) -> str:
        """The data type exactly as given in the input."""
    @property
    def is_formula(self) -> bool:
        """True when the cell has a formula and its data type is "f"."""
    @property
    def is_value_bool(self) -> bool:
        """True when the value is a boolean."""
    @property
    def is_value_numeric(self) -> bool:
        """True when the value is a (floating-point) number; an integer gives False."""
    @property
    def is_value_integer(self) -> bool:
        """True when the value is a 32-bit integer."""
    @property
    def is_value_datetime(self) -> bool:
        """True when the value is a date-time."""
    @property
    def is_value_empty(self) -> bool:
        """True when the input's value was None (or "" with a data type other than "s")."""

@final
class ReadableSheet:
    """A read-only snapshot of one sheet, from a ``Finder``; never made directly.

    Its searches run row-major over the snapshot, release the interpreter
    lock, and may run from many threads at once.
    """

    @property
    def name(self) -> str:
        """The sheet's name."""
    @property
    def sheet_state(self) -> str:
        """The state text exactly as given."""
    @property
    def max_row(self) -> int:
        """The highest row number among the cells, 0 when there are none."""
    @property
    def max_column(self) -> int:
        """The highest column number among the cells, 0 when there are none."""
    @property
    def cells(self) -> list[ReadableCell]:
        """Every cell in row-major order; one per position (the last given wins)."""
    @property
    def merge_cells(self) -> list[tuple[int, int, int, int]]:
        """The merged ranges as (start_row, end_row, start_col, end_col), in input order."""
    def get_value_cell(self, row: int, col: int) -> str:
        """The value text at (row, col); "" when there is no cell.

        Raises TypeError or OverflowError for a bad position.
        """
    def get_cells_by_range(
        self,
        start_row: int | None = None,
        end_row: int | None = None,
        start_col: int | None = None,
        end_col: int | None = None,
    ) -> list[ReadableCell]:
        """The cells inside a rectangle, bounds included, in row-major order.

        A bound left out or None defaults to rows 1..1048576 and columns
        1..16384. Returns an empty list when nothing lies inside.
        """
    def find_cell_by_regex(self, regex: str) -> ReadableCell | None:
        """The first cell, row-major, whose value text contains ``regex`` (literal, case-sensitive).

        Returns None when no cell matches. Raises TypeError for a non-str.
        """
    def find_cell_by_str(self, value: str) -> ReadableCell | None:
        """The first cell, row-major, whose value text contains ``value``.

        The test of ``find_cell_by_regex``; the function ``find_cell_by_str``
        and ``find_cells_by_str`` compare whole trimmed texts instead.
        Returns None when no cell matches. Raises TypeError for a non-str.
        """
    def find_cell_by_coords(self, row: int, col: int) -> ReadableCell | None:
        """The cell at (row, col), or None. Raises TypeError or OverflowError."""
    def find_cell_by_letter(self, letter: str) -> ReadableCell | None:
        """The cell at a letter coordinate such as "B7", "b7" or "$B$7".

        Returns None when there is no cell there. Raises ValueError when the
        text holds no coordinate ("7", "B", " B7"), TypeError for a non-str.
        """
    def find_cells_by_regex(self, regex: str) -> list[ReadableCell]:
        """Every cell, row-major, whose value text contains ``regex`` (literal, case-sensitive).

        Returns an empty list when none matches. Raises TypeError for a non-str.
        """
    def find_cells_by_str(self, value: str) -> list[ReadableCell]:
        """Every cell, row-major, whose value text equals ``value`` once both are trimmed of blanks.

        Returns an empty list when none matches. Raises TypeError for a non-str.
        """
    def find_cells_for_rows_by_regex(self, regex: str, col_stop: int) -> list[ReadableCell]:
        """Every cell in columns up to ``col_stop`` (included) whose value text contains ``regex``.

        Returns cells row-major, or an empty list. Raises TypeError or OverflowError.
        """
    def find_cells_for_cols_by_regex(self, regex: str, row_stop: int) -> list[ReadableCell]:
        """Every cell in rows up to ``row_stop`` (included) whose value text contains ``regex``.

        Returns cells row-major, or an empty list. Raises TypeError or OverflowError.
        """
    def find_cells_multi_regex(self, before_regex: str, after_regex: str) -> list[ReadableCell]:
        """The marker cells of alternating blocks: a cell containing ``before_regex``
        opens a block, the next cell containing ``after_regex`` closes it.

        Returns [open, close, open, ...], row-major; an empty list when nothing
        opens. Raises TypeError for a non-str.
        """
    def find_cells_between_regex(self, before_regex: str, after_regex: str) -> list[ReadableCell]:
        """Every cell of the rows from the first cell containing ``before_regex``
        down to the next cell containing ``after_regex``, both rows included.

        All columns, row-major, markers included. Without a closing cell the
        block runs to the last row; with no opening cell the result is an
        empty list. Raises TypeError for a non-str.
        """
    def find_cells_range_rows(self, start_row: int, end_row: int) -> list[ReadableCell]:
        """Every cell of rows start_row..end_row (both included), row-major.

        Returns an empty list when start_row > end_row. Raises TypeError or OverflowError.
        """
    def find_cells_range_cols(self, start_col: int, end_col: int) -> list[ReadableCell]:
        """Every cell of columns start_col..end_col (both included), row-major.

        Returns an empty list when start_col > end_col. Raises TypeError or OverflowError.
        """
    def find_values_by_col_rows(self, col: int, rows: Sequence[int]) -> list[str]:
        """The value texts of column ``col`` at the given rows, in ascending row order.

        rows: any sequence of row numbers but a str; order and repeats do not
          matter, and a row without a cell contributes nothing.
        Returns a list that may be shorter than ``rows``.
        Raises TypeError or OverflowError for bad arguments.
        """
    def find_values_by_row_cols(self, row: int, cols: Sequence[int]) -> list[str]:
        """The value texts of row ``row`` at the given columns, in ascending column order.

        cols: any sequence of column numbers but a str; order and repeats do
          not matter, and a column without a cell contributes nothing.
        Raises TypeError or OverflowError for bad arguments.
        """
    def find_value_by_coords(self, row: int, col: int) -> str | None:
        """The value text of the cell at (row, col); None when there is no cell.

        Raises TypeError or OverflowError for a bad position.
        """

@final
class Finder:
    """Read-only snapshots of a list of sheets, to pick sheets from.

    ``Finder(sheets)``: sheets is a list of sheet dicts or objects (see the
    module's docstring); order and duplicate names are kept. The snapshot is
    a copy: later changes to the input do not reach it. Raises TypeError
    when ``sheets`` is not a list, and the item's error (KeyError,
    AttributeError, ...) for an item that cannot be converted.
    """

    def __new__(cls, sheets: list[Any]) -> "Finder": ...
    @property
    def sheets(self) -> list[ReadableSheet]:
        """Every sheet in input order."""
    def get_sheet_index(self, idx: int) -> ReadableSheet | None:
        """The sheet at position ``idx``, counted from 0; None past the end or when negative.

        Raises TypeError for a non-integer, OverflowError beyond 32 bits.
        """
    def get_sheets_without_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """The sheets whose name equals none of ``name_list``, in finder order.

        name_list: any sequence of str but a single str (TypeError).
        An empty ``name_list`` gives every sheet.
        """
    def get_sheets_with_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """The sheets whose name equals one of ``name_list``, in finder order, each once.

        name_list: any sequence of str but a single str (TypeError); names
          compare exactly (case and blanks count).
        Returns an empty list when none matches.
        """
    def find_sheet_by_name(self, name: str) -> ReadableSheet | None:
        """The first sheet whose name equals ``name`` exactly, or None.

        Raises TypeError for a non-str.
        """
    def find_sheet_by_regex(self, pattern: str) -> ReadableSheet | None:
        """The first sheet whose name contains a match of the regular expression ``pattern``.

        pattern: a real regular expression (unanchored; "^" and "$" anchor to
          the name; "(?i)" ignores case), unlike the literal cell searches.
        Returns None when no name matches. Raises ValueError when the pattern
        does not compile, TypeError for a non-str.
        """

def create_finder(sheets: list[Any]) -> Finder:
    """Builds a ``Finder`` from a list of sheets, exactly as ``Finder(sheets)``.

    Raises TypeError when ``sheets`` is not a list, and the item's error
    (KeyError, AttributeError, ...) for an item that cannot be converted.
    """
def find_cell_by_coords(row: int, col: int, cells: list[Any]) -> ReadableCell | None:
    """The first cell of ``cells``, in list order, at (row, col); None when there is none.

    Raises TypeError or OverflowError for bad arguments.
    """
def find_value_by_coords(row: int, col: int, cells: list[Any]) -> str | None:
    """The value text of the first cell of ``cells`` at (row, col); None when there is none.

    Raises TypeError or OverflowError for bad arguments.
    """
def find_cell_by_regex(regex: str, cells: list[Any]) -> ReadableCell | None:
    """The first cell of ``cells``, in list order, whose value text contains ``regex``.

    regex: a literal text, case-sensitive, not a regular expression.
    Returns None when no cell matches. Raises TypeError for bad arguments.
    """
def find_cell_by_str(value: str, cells: list[Any]) -> ReadableCell | None:
    """The first cell of ``cells`` whose value text equals ``value`` once both are trimmed of blanks.

    Unlike the sheet methods of this name, which test containment.
    Returns None when no cell matches. Raises TypeError for bad arguments.
    """
def find_cell_by_letter(letter: str, cells: list[Any]) -> ReadableCell | None:
    """The first cell of ``cells`` at a letter coordinate such as "B7" or "$b$7".

    Returns None when there is none. Raises ValueError when the text holds no
    coordinate ("7", "B"), TypeError for bad arguments.
    """
def find_cells_by_regex(regex: str, cells: list[Any]) -> list[ReadableCell]:
    """Every cell of ``cells``, in list order, whose value text contains ``regex`` (literal).

    Returns an empty list when none matches. Raises TypeError for bad arguments.
    """
def find_cells_by_str(value: str, cells: list[Any]) -> list[ReadableCell]:
    """Every cell of ``cells``, in list order, whose value text equals ``value`` once both are trimmed.

    Returns an empty list when none matches. Raises TypeError for bad arguments.
    """
def find_cells_for_rows_by_regex(regex: str, col_stop: int, cells: list[Any]) -> list[ReadableCell]:
    """Every cell of ``cells`` in columns up to ``col_stop`` (included) whose value text contains ``regex``.

    Returns cells in list order, or an empty list. Raises TypeError or OverflowError.
    """
def find_cells_for_cols_by_regex(regex: str, row_stop: int, cells: list[Any]) -> list[ReadableCell]:
    """Every cell of ``cells`` in rows up to ``row_stop`` (included) whose value text contains ``regex``.

    Returns cells in list order, or an empty list. Raises TypeError or OverflowError.
    """
def find_cells_multi_regex(before_regex: str, after_regex: str, cells: list[Any]) -> list[ReadableCell]:
    """The marker cells of alternating blocks in ``cells``, in list order: a cell
    containing ``before_regex`` opens a block, the next containing ``after_regex`` closes it.

    Returns [open, close, open, ...]; an empty list when nothing opens.
    Raises TypeError for bad arguments.
    """
def find_cells_between_regex(before_regex: str, after_regex: str, cells: list[Any]) -> list[ReadableCell]:
    """Every cell of ``cells`` whose row lies from the row of the first cell containing
    ``before_regex`` to the row of the next cell containing ``after_regex``, both included.

    Markers are taken in list order; a closing row above the opening row
    gives an empty list, no closing cell a block to the last row, no opening
    cell an empty list. Raises TypeError for bad arguments.
    """
def find_cells_range_rows(start_row: int, end_row: int, cells: list[Any]) -> list[ReadableCell]:
    """Every cell of ``cells`` in rows start_row..end_row (both included), in list order.

    Returns an empty list when start_row > end_row. Raises TypeError or OverflowError.
    """
def find_cells_range_cols(start_col: int, end_col: int, cells: list[Any]) -> list[ReadableCell]:
    """Every cell of ``cells`` in columns start_col..end_col (both included), in list order.

    Returns an empty list when start_col > end_col. Raises TypeError or OverflowError.
    """
def find_values_by_col_rows(col: int, rows: Sequence[int], cells: list[Any]) -> list[str]:
    """The value texts of the cells of ``cells`` in column ``col`` at one of ``rows``, in list order.

    rows: any sequence of row numbers but a str; a row without a cell
      contributes nothing. Raises TypeError or OverflowError for bad arguments.
    """
def find_values_by_row_cols(row: int, cols: Sequence[int], cells: list[Any]) -> list[str]:
    """The value texts of the cells of ``cells`` in row ``row`` at one of ``cols``, in list order.

    cols: any sequence of column numbers but a str; a column without a cell
      contributes nothing. Raises TypeError or OverflowError for bad arguments.
    """
