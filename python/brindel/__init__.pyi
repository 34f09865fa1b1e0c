# Type information for the package brindel. The classes and functions come
# from the native module _brindel (its classes report the module "brindel"),
# so they are described here, in the typed package, and stubs/_brindel.pyi
# re-exports them. The submodule readable is described in readable.pyi.
#
# The docstrings here are what editors show; the native objects' own
# docstrings hold only their signatures.
"""Report workbooks built from Python, and fast searches over sheets.

Rows and columns count from 1, as in letter coordinates ("A1" is row 1,
column 1); 0 is accepted as an ordinary position. Row numbers run to
2**32 - 1 and column numbers to 65535. A wrong argument type raises
TypeError naming the argument ("argument 'row': ..."), a number out of
range OverflowError; a call that fails changes nothing.
"""

import datetime
from typing import Any, Final, Sequence, SupportsFloat, SupportsIndex, final

from typing_extensions import Self, disjoint_base

from brindel import readable as readable

__all__ = [
    "__version__",
    "Service",
    "Book",
    "Sheet",
    "Cell",
    "Comment",
    "version",
    "column_number_to_letter",
    "get_letter_coordinate",
    "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH",
    "readable",
]

__version__: Final[str]
DEFAULT_ROW_HEIGHT: Final[float]
DEFAULT_COLUMN_WIDTH: Final[float]

def version() -> str:
    """The package version, the same text as ``__version__``."""

def column_number_to_letter(col: int) -> str:
    """The column letters of a column number: 1 is "A", 27 is "AA".

    col: column number, 0 to 65535; 0 gives the empty string.
    Raises TypeError for a non-integer, OverflowError outside 0..65535.
    """

def get_letter_coordinate(row: int, col: int) -> str:
    """The letter coordinate of a position: row 7, column 2 is "B7".

    row: row number; col: column number (0 gives no letters).
    Raises TypeError for a non-integer, OverflowError out of range.
    """

@disjoint_base
class Service:
    """Base class of report services; the only class here that may be subclassed.

    ``Service(conn_db)`` keeps ``conn_db`` (any object) as ``_conn_db`` and
    owns an empty book of its own, built with ``_add_sheet`` and friends and
    exported with ``to_json``/``to_dict`` like a ``Book``. Subclasses
    implement the hooks ``summary_0`` and ``_fmt_0``. A subclass whose own
    ``__init__`` takes further arguments must also define ``__new__`` and
    pass only ``conn_db`` on to ``Service.__new__``.
    """

    def __new__(cls, conn_db: Any) -> Self: ...
    @property
    def _conn_db(self) -> Any:
        """The very object given as ``conn_db``."""
    @property
    def _sheets(self) -> list[Sheet]:
        """The sheets of the service's book, in order, as live ``Sheet`` views."""
    def _add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Appends a new empty sheet to the service's book, as ``Book.add_sheet``.

        name: any text, not checked (may repeat another sheet's name).
        sheet_state: any text, stored as given.
        Returns the new ``Sheet``. Raises TypeError for a non-str argument.
        """
    def _copy_sheet(self, sheet: Sheet) -> Sheet:
        """Appends a copy of ``sheet`` to the service's book, as ``Book.copy_sheet``.

        sheet: a ``Sheet`` of any book.
        Returns the copy, named "Sheet N" (N its position from 1); it shares
        the source's cell and comment records. Raises TypeError for a non-Sheet.
        """
    def _get_sheet_index(self, idx: int) -> Sheet | None:
        """The sheet at position ``idx`` (from 0), as ``Book.get_sheet_index``.

        idx: signed 32-bit integer; negative positions do not count from the end.
        Returns None when there is no sheet there. Raises TypeError or OverflowError.
        """
    def _get_sheet_name(self, name: str) -> Sheet | None:
        """The first sheet named exactly ``name`` (case-sensitive), or None.

        Raises TypeError for a non-str name.
        """
    def to_json(self) -> str:
        """The service's book as one compact JSON document (see ``Book.to_json``)."""
    def to_dict(self) -> dict[str, Any]:
        """The service's book as a dictionary: ``json.loads(self.to_json())``."""
    def summary_0(self, sheets: list[Any], /, **kwargs: Any) -> Any:
        """Hook for subclasses: a summary of ``sheets`` with keyword options.

        sheets: a list (positional only); what it holds is up to the subclass.
        The base version raises NotImplementedError (TypeError first when
        ``sheets`` is not a list).
        """
    def _fmt_0(self, **kwargs: Any) -> Any:
        """Hook for subclasses: formatting with keyword options only.

        The base version raises NotImplementedError.
        """

@final
class Book:
    """A workbook: an ordered list of sheets. ``Book()`` is empty.

    Sheets are only ever added, never removed or reordered. Names and states
    are not checked; the .xlsx writer is the one that insists on valid,
    distinct names.
    """

    def __new__(cls) -> "Book": ...
    @property
    def sheets(self) -> list[Sheet]:
        """Every sheet in book order, each a new live ``Sheet`` view."""
    def add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Appends a new empty sheet.

        name: any text, not checked (may repeat another sheet's name).
        sheet_state: any text, stored as given ("visible", "hidden", ...).
        Returns the new ``Sheet``. Raises TypeError for a non-str argument.
        """
    def copy_sheet(self, sheet: Sheet) -> Sheet:
        """Appends a copy of ``sheet``, which may belong to any book.

        The copy has its own name, state, merges, dimensions and list of
        cells, but shares the cell and comment records with the source: a
        value written through either sheet shows in both.
        Returns the copy, named "Sheet N" with N the new number of sheets.
        Raises TypeError when ``sheet`` is not a ``Sheet``.
        """
    def get_sheet_index(self, idx: int) -> Sheet | None:
        """The sheet at position ``idx``, counted from 0.

        idx: signed 32-bit integer; negative positions do not count from the end.
        Returns None past the end or for a negative position.
        Raises TypeError for a non-integer, OverflowError beyond 32 bits.
        """
    def get_sheet_name(self, name: str) -> Sheet | None:
        """The first sheet whose name equals ``name`` exactly (case-sensitive).

        Returns None when no sheet has that name. Raises TypeError for a non-str.
        """
    def to_json(self) -> str:
        """The whole book as one compact JSON document.

        A cell carries "formula", "style_id" and "hidden_value" only when it
        has them; date-times are written with a "T" between date and time;
        numbers that are not finite are written as null.
        """
    def to_dict(self) -> dict[str, Any]:
        """The document of ``to_json`` as Python objects (``json.loads`` of it)."""

@final
class Sheet:
    """A live view of one sheet of a book; made by ``Book``, never directly.

    Changes through it are changes to the book's sheet. Searches take plain
    texts (``regex`` is a literal substring, case-sensitive, not a regular
    expression), run row-major and return live ``Cell`` views; nothing found
    is None or an empty list. The interpreter lock is kept during searches.
    """

    @property
    def name(self) -> str:
        """The sheet's name; assign a ``str`` to rename (nothing is checked)."""
    @name.setter
    def name(self, name: str) -> None: ...
    @property
    def sheet_state(self) -> str:
        """The state text as stored ("visible" unless set); see ``set_sheet_state``."""
    @property
    def max_row(self) -> int:
        """The highest row number among the sheet's cells, 0 when it has none."""
    @property
    def max_column(self) -> int:
        """The highest column number among the sheet's cells, 0 when it has none."""
    @property
    def cells(self) -> list[Cell]:
        """Every cell in row-major order, each a new live ``Cell`` view."""
    @property
    def merge_cells(self) -> list[tuple[int, int, int, int]]:
        """The merged ranges as (start_row, end_row, start_col, end_col), in the order added."""
    @property
    def comments(self) -> list[Comment]:
        """Every comment in the order added, each a new live ``Comment`` view."""
    def cell(self, row: int, col: int, value: str | None = None) -> Cell:
        """Gets the cell at (row, col), creating an empty one when there is none.

        row, col: the position (from 1; 0 is accepted).
        value: a text classified by the text rule ("12" is the integer 12,
          "true" a boolean, "2024-01-05 10:00:00" a date-time, else text);
          it replaces the value and clears a formula. Without it the value
          stays, but the data type of a cell that is not a formula reads "s".
        Returns the live ``Cell``. Raises TypeError when ``value`` is not a
        str (use the typed setters of ``Cell``), OverflowError out of range.
        """
    def get_value_cell(self, row: int, col: int) -> str:
        """The value text at (row, col); "" when there is no cell (none is created).

        Raises TypeError or OverflowError for a bad position.
        """
    def set_sheet_state(self, state: str) -> None:
        """Sets the state text ("visible", "hidden", "veryHidden"; not checked).

        Raises TypeError for a non-str.
        """
    def add_merge_cells(self, start_row: int, end_row: int, start_col: int, end_col: int) -> None:
        """Adds a merged range: rows first, then columns (A1:D1 is 1, 1, 1, 4).

        Stored as given: not checked against cells or other ranges, and not
        moved by row or column deletion. Raises TypeError or OverflowError.
        """
    def add_comment(self, row: int, col: int, text: str, author: str) -> None:
        """Adds a comment at (row, col): the text first, then the author.

        A position may carry several comments; no cell is created. Comments
        are not moved by row or column deletion. Raises TypeError or OverflowError.
        """
    def delete_rows(self, idx: int, amount: int) -> None:
        """Removes the cells of rows idx .. idx + amount - 1 and moves the cells below up.

        Only cells move: merged ranges, comments, heights and hidden flags
        keep their row numbers, and formula texts are never adjusted: delete
        before writing formulas. amount 0 changes nothing.
        Raises TypeError or OverflowError.
        """
    def delete_cols(self, idx: int, amount: int) -> None:
        """Removes the cells of columns idx .. idx + amount - 1 and moves the cells beyond left.

        Only cells move, as for ``delete_rows``. Raises TypeError or OverflowError.
        """
    def set_height_row(self, row_num: int, val: float) -> None:
        """Sets the height of one row (stored as given, unchecked).

        Raises TypeError for a non-number, OverflowError for a bad row.
        """
    def set_hidden_row(self, row_num: int, val: bool) -> None:
        """Hides or shows one row. val: a bool (not 0 or 1; TypeError otherwise)."""
    def set_width_column(self, col_num: int, val: float) -> None:
        """Sets the width of one column (stored as given, unchecked).

        Raises TypeError for a non-number, OverflowError for a bad column.
        """
    def set_hidden_column(self, col_num: int, val: bool) -> None:
        """Hides or shows one column. val: a bool (not 0 or 1; TypeError otherwise)."""
    def get_height_by_row(self, row_num: int) -> float:
        """The height of a row; ``DEFAULT_ROW_HEIGHT`` (20.0) when never set."""
    def get_hidden_by_row(self, row_num: int) -> bool:
        """Whether a row is hidden; False when never set."""
    def get_width_by_column(self, col_num: int) -> float:
        """The width of a column; ``DEFAULT_COLUMN_WIDTH`` (22.5) when never set."""
    def get_hidden_by_column(self, col_num: int) -> bool:
        """Whether a column is hidden; False when never set."""
    def get_cells_by_range(
        self,
        start_row: int | None = None,
        end_row: int | None = None,
        start_col: int | None = None,
        end_col: int | None = None,
    ) -> list[Cell]:
        """The cells inside a rectangle, bounds included, in row-major order.

        A bound left out or None defaults to rows 1..1048576 and columns
        1..16384, so row 0 and column 0 are left out unless asked for.
        Returns an empty list when nothing lies inside.
        """
    def find_cell_by_regex(self, regex: str) -> Cell | None:
        """The first cell, row-major, whose value text contains ``regex``.

        regex: a literal text, case-sensitive; "1.5" does not find "105";
          the empty text finds the first cell.
        Returns None when no cell matches. Raises TypeError for a non-str.
        """
    def find_cell_by_str(self, value: str) -> Cell | None:
        """The first cell, row-major, whose value text contains ``value``.

        The same test as ``find_cell_by_regex``; unlike ``find_cells_by_str``
        and ``readable.find_cell_by_str``, which compare whole trimmed texts.
        Returns None when no cell matches. Raises TypeError for a non-str.
        """
    def find_cell_by_letter(self, letter: str) -> Cell | None:
        """The cell at a letter coordinate such as "B7", "b7" or "$B$7".

        Only the start of the text is read (letters, then digits).
        Returns None when there is no cell there. Raises ValueError when the
        text holds no coordinate ("7", "B", " B7"), TypeError for a non-str.
        """
    def find_cells_by_regex(self, regex: str) -> list[Cell]:
        """Every cell, row-major, whose value text contains ``regex`` (literal, case-sensitive).

        Returns an empty list when none matches. Raises TypeError for a non-str.
        """
    def find_cells_by_str(self, value: str) -> list[Cell]:
        """Every cell, row-major, whose value text equals ``value`` once both are trimmed of blanks.

        Case-sensitive; inner blanks count. Returns an empty list when none
        matches. Raises TypeError for a non-str.
        """
    def find_cells_for_rows_by_regex(self, regex: str, col_stop: int) -> list[Cell]:
        """Every cell in columns up to ``col_stop`` (included) whose value text contains ``regex``.

        regex: literal text, case-sensitive. col_stop: column number.
        Returns cells row-major, or an empty list. Raises TypeError or OverflowError.
        """
    def find_cells_for_cols_by_regex(self, regex: str, row_stop: int) -> list[Cell]:
        """Every cell in rows up to ``row_stop`` (included) whose value text contains ``regex``.

        regex: literal text, case-sensitive. row_stop: row number.
        Returns cells row-major, or an empty list. Raises TypeError or OverflowError.
        """
    def find_cells_multi_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """The marker cells of alternating blocks: a cell containing ``before_regex``
        opens a block, the next cell containing ``after_regex`` closes it.

        Both are literal texts. Returns [open, close, open, close, ...], row-major,
        possibly ending with an open marker; an empty list when nothing opens.
        Raises TypeError for a non-str.
        """
    def find_cells_between_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """Every cell of the rows from the first cell containing ``before_regex``
        down to the next cell containing ``after_regex``, both rows included.

        Both are literal texts; all columns of those rows are returned,
        row-major, markers included. Without a closing cell the block runs to
        the last row; with no opening cell the result is an empty list.
        Raises TypeError for a non-str.
        """
    def find_cells_range_rows(self, start_row: int, end_row: int) -> list[Cell]:
        """Every cell of rows start_row..end_row (both included), row-major.

        Returns an empty list when start_row > end_row. Raises TypeError or OverflowError.
        """
    def find_cells_range_cols(self, start_col: int, end_col: int) -> list[Cell]:
        """Every cell of columns start_col..end_col (both included), row-major.

        Returns an empty list when start_col > end_col. Raises TypeError or OverflowError.
        """
    def find_value_by_coords(self, row: int, col: int) -> str | None:
        """The value text of the cell at (row, col); None when there is no cell.

        (``get_value_cell`` gives "" instead.) Raises TypeError or OverflowError.
        """

@final
class Cell:
    """A live view of one cell of a sheet; made by ``Sheet``, never directly.

    Changes through it are at once in the sheet. Each call returns a new
    object, so compare cells by position, never with ``is``.
    """

    @property
    def row(self) -> int:
        """The cell's row number (follows the cell when rows are deleted)."""
    @property
    def column(self) -> int:
        """The cell's column number."""
    @property
    def letter(self) -> str:
        """The letter coordinate of the cell, such as "C7"."""
    @property
    def data_type(self) -> str:
        """The data type: "s" text or empty, "n" number or integer, "b" boolean, "d" date-time, "f" formula."""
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
        """True when the cell has no value; the empty text is not empty."""
    @property
    def value(self) -> str:
        """The value as text: numbers shortest ("2", "1.5"), booleans "true"/"false",
        date-times "2024-01-05 10:00:00", "" when empty.

        Assigning a ``str`` classifies it by the text rule ("12" is an
        integer, "true" a boolean, "2024-01-05 10:00:00" a date-time, else
        text) and clears the formula. Raises TypeError for anything but a str.
        """
    @value.setter
    def value(self, value: str) -> None: ...
    @property
    def formula(self) -> str | None:
        """The formula text, or None.

        Assigning a ``str`` stores it as given (never evaluated, never
        adjusted when rows or columns are deleted) and keeps the value as
        the formula's cached result: set the value first. A later value write
        clears it. Raises TypeError for anything but a str (None included).
        """
    @formula.setter
    def formula(self, value: str) -> None: ...
    @property
    def style(self) -> str | None:
        """The style id (``style_id`` in the document), or None.

        Assign a ``str``; it names an entry of the .xlsx writer's ``styles``.
        Raises TypeError for anything but a str.
        """
    @style.setter
    def style(self, value: str) -> None: ...
    @property
    def hidden_value(self) -> str | None:
        """A free text carried with the cell for your own use, or None.

        Raises TypeError on assigning anything but a str.
        """
    @hidden_value.setter
    def hidden_value(self, value: str) -> None: ...
    def set_value_number(self, value: SupportsFloat | SupportsIndex) -> None:
        """Sets a floating-point number (data type "n") and clears the formula.

        value: a float, an int or anything ``float()`` accepts; 3 is stored as 3.0.
        Raises TypeError for a non-number.
        """
    def set_value_integer(self, value: SupportsIndex) -> None:
        """Sets a 32-bit integer (data type "n") and clears the formula.

        Raises TypeError for a non-integer (a float included), OverflowError
        outside -2**31 .. 2**31 - 1.
        """
    def set_value_bool(self, value: bool) -> None:
        """Sets a boolean (data type "b") and clears the formula.

        Raises TypeError for anything but True or False (0 and 1 included).
        """
    def set_value_datetime(self, value: datetime.datetime) -> None:
        """Sets a date-time (data type "d") and clears the formula.

        value: a ``datetime.datetime`` without tzinfo (microseconds kept).
        Raises TypeError for a date, any other non-datetime or an aware datetime.
        """

@final
class Comment:
    """A live view of one comment of a sheet, from ``Sheet.comments``."""

    @property
    def author(self) -> str:
        """The author; assign a ``str`` to change it (TypeError otherwise)."""
    @author.setter
    def author(self, val: str) -> None: ...
    @property
    def text(self) -> str:
        """The comment text; assign a ``str`` to change it (TypeError otherwise)."""
    @text.setter
    def text(self, val: str) -> None: ...
    @property
    def coordinate(self) -> tuple[int, int]:
        """The position as (row, column); it never changes, not even when rows are deleted."""
    @property
    def row(self) -> int:
        """The comment's row number."""
    @property
    def column(self) -> int:
        """The comment's column number."""
