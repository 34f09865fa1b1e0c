/*
 * Checks a sheet record and plans its output, then writes the worksheet XML piece by piece.
 * prepare_sheet walks the cells in row-major order, validating positions, styles, text lengths and
 * dates. It interns each text into the shared strings, in cell order, and cuts the cells into
 * pieces at row changes. Then it checks merges, comments, default sizes and row and column
 * dimensions, leaving any failure in WriteProblem. sheet_piece_xml writes one piece from that
 * plan: piece 0 opens the part and the last piece closes it. It takes shared-string numbers in the
 * order prepare_sheet pushed them, so both passes must visit and classify cells identically.
 */
#include "sheet_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <queue>

namespace brindel::xlsx {

namespace {

// The root element stays open here; close_part ends it with </worksheet>.
constexpr std::string_view kWorksheetOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

std::string num_text(int64_t v) { return std::to_string(v); }

// A size as the caller's language shows a float: 20.0, 1e+16 (near enough),
// nan, inf.
std::string size_text(double d) {
    // The two non-finite cases are spelled out before the number formatter sees the value.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[32];
    size_t n = format_json_number(d, buf);
    return std::string(buf, n);
}

// Rows come first, then columns, not a cell reference: rows 2 to 4 and columns 1 to 3 show as [2,
// 4, 1, 3].
std::string merge_text(const MergedRange& m) {
    return "[" + num_text(m.start_row) + ", " + num_text(m.end_row) + ", " +
           num_text(m.start_col) + ", " + num_text(m.end_col) + "]";
}

// Code points of a UTF-8 text, counted only when the bytes could pass the limit.
size_t characters(std::string_view t) noexcept {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a code point and are skipped, so each code point counts
    // once: "é" (C3 A9) counts 1.
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return n;
}

// Accepts rows 1..kMaxRows and columns 1..kMaxColumns inclusive. Otherwise it fills p with the
// sheet, the thing and its position, and the row rule when the row is bad, else the column rule: a
// cell at row 0, column 5 gives "cell at row 0, column 5: rows run from 1 to ...".
bool position_ok(const char* what, long index, uint64_t row, uint64_t col, WriteProblem& p) {
    if (row >= 1 && row <= kMaxRows && col >= 1 && col <= kMaxColumns) return true;
    p.sheet = index;
    p.before = std::string(what) + " at row " + num_text(static_cast<int64_t>(row)) +
               ", column " + num_text(static_cast<int64_t>(col)) + ": ";
    p.before += (row < 1 || row > kMaxRows) ? "rows run from 1 to " + num_text(kMaxRows)
                                           : "columns run from 1 to " + num_text(kMaxColumns);
    return false;
}

// NaN and infinities fail isfinite; both bounds are inclusive, so 0 and max pass.
bool size_ok(double v, double max) { return std::isfinite(v) && v >= 0 && v <= max; }

// Each range is checked for both corners, for order and for covering more than one cell, then all
// of them for overlaps; the first failure fills p and returns false.
bool check_merges(const std::vector<MergedRange>& merges, long index, WriteProblem& p) {
    for (const MergedRange& m : merges) {
        if (!position_ok("merged range", index, m.start_row, m.start_col, p) ||
            !position_ok("merged range", index, m.end_row, m.end_col, p))
            return false;
        // Set once here so the two messages below need only their text.
        p.sheet = index;
        if (m.start_row > m.end_row || m.start_col > m.end_col) {
            p.before = "merged range " + merge_text(m) + " starts after it ends";
            return false;
        }
        if (m.start_row == m.end_row && m.start_col == m.end_col) {
            p.before = "merged range " + merge_text(m) + " is a single cell";
            return false;
        }
    }
    // Overlaps: a sweep down the rows. The ranges still open all hold the
    // row where the sweep stands, so (none overlapping yet) their columns are
    // apart: a map by first column finds the one a new range could meet, a
    // heap by last row closes them. n log n for any number of ranges.
    std::vector<size_t> order(merges.size());
    // A stable sort by first row keeps ranges that start on the same row in input order.
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return merges[a].start_row < merges[b].start_row;
    });
    // Open ranges have disjoint column spans, so their first columns are distinct keys.
    std::map<uint16_t, size_t> open;  // first column -> range
    using Closing = std::pair<uint32_t, size_t>;  // last row, range
    std::priority_queue<Closing, std::vector<Closing>, std::greater<Closing>> closing;
    for (size_t i : order) {
        const MergedRange& m = merges[i];
        // Only ranges ending above the new range's first row close; one ending on that same row
        // still shares it and stays open.
        while (!closing.empty() && closing.top().first < m.start_row) {
            open.erase(merges[closing.top().second].start_col);
            closing.pop();
        }
        // The open range with the greatest first column not past m's last column is the only one
        // that can meet m; any with a smaller first column ends before it starts. With open ranges
        // at columns 1-3 and 5-8, a new range 4-6 finds 5-8, whose end 8 >= 4 means overlap.
        auto it = open.upper_bound(m.end_col);
        if (it != open.begin()) {
            size_t j = std::prev(it)->second;
            if (merges[j].end_col >= m.start_col) {
                p.sheet = index;
                // Reported in input order, whatever order the sweep met them in.
                size_t first = std::min(i, j), second = std::max(i, j);
                p.before = "merged ranges " + merge_text(merges[first]) + " and " +
                           merge_text(merges[second]) + " overlap";
                return false;
            }
        }
        // Added only after the check, so a range is never compared with itself.
        open.emplace(m.start_col, i);
        closing.emplace(m.end_row, i);
    }
    return true;
}

}  // namespace

bool prepare_sheet(const SheetRecord& sheet, long index, const StyleTable& styles,
                   SharedStrings& strings, SheetPlan& plan, WriteProblem& p,
                   const std::function<void(size_t)>* on_piece) {
    // Piece boundaries and text positions are indexes into this order, which sheet_piece_xml walks
    // again.
    const std::vector<CellRecord*>& order = sheet.row_major_unlocked();
    // Reset so nothing from an earlier call survives.
    plan = SheetPlan{};
    plan.cell_count = order.size();
    // Reserved, not touched: the list never moves (with the old and the new
    // copy resident at once) as it grows, and takes only the pages it uses.
    plan.texts.reserve(order.size());
    // Every piece but the last holds kPieceCells cells or more.
    plan.pieces.reserve(order.size() / kPieceCells + 2);
    // One interned text per cell at most, so this is an upper bound.
    strings.expect(strings.size() + order.size());
    bool ok = true;
    char buf[kValueTextBuffer];
    SheetPlan::Piece piece;
    size_t in_piece = 0;
    uint32_t last_row = 0;
    // A style, text or date failure sets ok and ends the loop; a bad position returns at once.
    for (size_t i = 0; i < order.size() && ok; ++i) {
        const CellRecord* r = order[i];
        uint32_t row = r->row_unlocked();
        uint16_t col = r->column_unlocked();
        if (!position_ok("cell", index, row, col, p)) return false;
        // The first cell gives every bound; later, max_row is taken from the latest cell, relying
        // on row-major order, while columns are tracked both ways.
        if (i == 0) {
            plan.min_row = plan.max_row = row;
            plan.min_col = plan.max_col = col;
        } else {
            plan.max_row = row;
            plan.min_col = std::min(plan.min_col, col);
            plan.max_col = std::max(plan.max_col, col);
        }
        // A cut happens only at the first cell of a new row, so a row never spans two pieces. The
        // new piece starts at cell i and at the current text count, and its rows start at last_row
        // + 1, so row dimensions in the gap before row go to it.
        if (in_piece >= kPieceCells && row != last_row) {
            piece.cell_end = i;
            piece.text_end = plan.texts.size();
            piece.row_last = last_row;
            plan.pieces.push_back(piece);
            // Told the count of finished pieces, so piece count - 1 can be written while the list
            // still grows.
            if (on_piece) (*on_piece)(plan.pieces.size());
            piece = SheetPlan::Piece{i, i, plan.texts.size(), 0, last_row + 1, 0, false};
            in_piece = 0;
        }
        ++in_piece;
        last_row = row;
        r->with_fields([&](const ValueView& v, const std::string* formula, std::string_view,
                           const std::string* style, const std::string*) {
            // Only strict tables reject an unknown id; otherwise sheet_piece_xml finds nothing and
            // keeps the default format.
            if (style && styles.strict && !styles.by_id.count(*style)) {
                p.sheet = index;
                p.before = "cell at row " + num_text(row) + ", column " + num_text(col) +
                           " has style ";
                p.has_quoted = true;
                p.quoted = *style;
                p.after = ", which styles does not define";
                ok = false;
                return;
            }
            // Takes no shared-string number, matching sheet_piece_xml, which writes the cached
            // value inside the formula cell.
            if (formula) return;  // its cached value is written in place
            switch (v.kind) {
                case ValueKind::Text:
                    // The byte size is checked first: a text of at most kMaxText bytes cannot hold
                    // more code points than that.
                    if (v.text.size() > kMaxText && characters(v.text) > kMaxText) {
                        p.sheet = index;
                        p.before = "text at row " + num_text(row) + ", column " +
                                   num_text(col) + " is longer than " + num_text(kMaxText);
                        ok = false;
                        return;
                    }
                    // Numbers are pushed in cell order; sheet_piece_xml takes them in the same
                    // order.
                    plan.texts.push_back(strings.intern(v.text));
                    break;
                case ValueKind::Number:
                    // Non-finite numbers become shared text, so they use a slot just as texts do;
                    // finite ones use none.
                    if (!std::isfinite(v.number))
                        plan.texts.push_back(strings.intern_copy(value_text(v, buf)));
                    break;
                case ValueKind::DateTime:
                    // Only non-formula dates reach this check; a formula's pre-1900 cached date is
                    // written as text instead.
                    if (v.datetime.year < 1900) {
                        char dt[48];
                        size_t n = format_datetime(v.datetime, 'T', dt);
                        p.sheet = index;
                        p.before = "date-time ";
                        p.has_quoted = true;
                        p.quoted.assign(dt, n);
                        p.after = " at row " + num_text(row) + ", column " + num_text(col) +
                                  " lies before 1900-01-01";
                        ok = false;
                    }
                    break;
                default:
                    break;
            }
        });
    }
    // The plan is partial here; p holds the message.
    if (!ok) return false;
    piece.cell_end = order.size();
    piece.text_end = plan.texts.size();
    // The last piece takes every remaining row dimension, however far below the last cell.
    piece.row_last = UINT32_MAX;
    piece.last = true;
    plan.pieces.push_back(piece);
    if (on_piece) (*on_piece)(plan.pieces.size());

    if (!check_merges(sheet.merges_unlocked(), index, p)) return false;
    for (const auto& c : sheet.comments_unlocked()) {
        Coordinate at = c->coordinate();
        if (!position_ok("comment", index, at.row, at.column, p)) return false;
    }
    // The cells are valid by now; the remaining checks name only the sheet.
    p.sheet = index;
    if (!size_ok(sheet.default_height(), kMaxHeight)) {
        p.before = "default row height " + size_text(sheet.default_height()) +
                   " is out of range: heights run from 0 to 409 points";
        return false;
    }
    if (!size_ok(sheet.default_width(), kMaxWidth)) {
        p.before = "default column width " + size_text(sheet.default_width()) +
                   " is out of range: widths run from 0 to 255 characters";
        return false;
    }
    for (const auto& [num, d] : sheet.rows_unlocked()) {
        // Column 1 stands in so only the row number is judged.
        if (!position_ok("row height", index, num, 1, p)) return false;
        if (!size_ok(d.height, kMaxHeight)) {
            p.sheet = index;
            p.before = "row " + num_text(num) + " height " + size_text(d.height) +
                       " is out of range: heights run from 0 to 409 points";
            return false;
        }
    }
    for (const auto& [num, d] : sheet.columns_unlocked()) {
        // Row 1 stands in so only the column number is judged.
        if (!position_ok("column width", index, 1, num, p)) return false;
        if (!size_ok(d.width, kMaxWidth)) {
            p.sheet = index;
            p.before = "column " + num_text(num) + " width " + size_text(d.width) +
                       " is out of range: widths run from 0 to 255 characters";
            return false;
        }
    }
    // Cleared on success, so the sheet index set above is not left behind.
    p = WriteProblem{};
    return true;
}

namespace {

// Writes everything before the first row: sheet properties, dimension, view, format defaults and
// column widths.
void open_part(const SheetPieceContext& c, XmlOut& o) {
    const SheetRecord& sh = c.sheet;
    const SheetPlan& plan = c.plan;
    o.raw(kWorksheetOpen);
    if (!c.options.sheet_pr.empty()) o.raw("<sheetPr>").raw(c.options.sheet_pr).raw("</sheetPr>");
    o.raw("<dimension ref=\"");
    // An empty sheet claims A1; a one-cell sheet gets a single reference instead of a range.
    if (plan.cell_count == 0) {
        o.raw("A1");
    } else {
        o.cell_ref(plan.min_row, plan.min_col);
        if (plan.max_row != plan.min_row || plan.max_col != plan.min_col)
            o.ch(':').cell_ref(plan.max_row, plan.max_col);
    }
    o.raw("\"/><sheetViews><sheetView");
    if (c.selected) o.raw(" tabSelected=\"1\"");
    o.raw(c.options.view_attrs).raw(" workbookViewId=\"0\"");
    if (c.options.view_body.empty())
        o.raw("/>");
    else
        o.ch('>').raw(c.options.view_body).raw("</sheetView>");
    o.raw("</sheetViews><sheetFormatPr defaultRowHeight=\"").number(sh.default_height());
    // A default height other than 15 is marked as custom.
    if (sh.default_height() != 15) o.raw("\" customHeight=\"1");
    o.raw("\" defaultColWidth=\"").number(file_column_width(sh.default_width())).raw("\"/>");
    if (!sh.columns_unlocked().empty()) {
        o.raw("<cols>");
        for (const auto& [num, d] : sh.columns_unlocked()) {
            // Each column gets its own <col> element, with min equal to max.
            o.raw("<col min=\"").integer(num).raw("\" max=\"").integer(num);
            o.raw("\" width=\"").number(file_column_width(d.width)).raw("\" customWidth=\"1\"");
            if (d.hidden) o.raw(" hidden=\"1\"");
            o.raw("/>");
        }
        o.raw("</cols>");
    }
    o.raw("<sheetData>");
}

void close_part(const SheetPieceContext& c, XmlOut& o) {
    // The caller's after_data text goes between the cells and the merges.
    o.raw("</sheetData>").raw(c.options.after_data);
    const auto& merges = c.sheet.merges_unlocked();
    if (!merges.empty()) {
        // Written in stored order, with count equal to the number of ranges.
        o.raw("<mergeCells count=\"").integer(static_cast<int64_t>(merges.size())).raw("\">");
        for (const MergedRange& m : merges) {
            o.raw("<mergeCell ref=\"").cell_ref(m.start_row, m.start_col).ch(':');
            o.cell_ref(m.end_row, m.end_col).raw("\"/>");
        }
        o.raw("</mergeCells>");
    }
    o.raw(c.options.page);
    // The relationship id is fixed at rId1 whenever the sheet has comments.
    if (c.has_comments) o.raw("<legacyDrawing r:id=\"rId1\"/>");
    o.raw("</worksheet>");
}

// <row r="7" ht=".." customHeight="1" hidden="1"> without its closing '>'.
void row_start(XmlOut& o, std::string_view row_text, const RowDimension* d) {
    // Row dimensions add a height marked custom and, if set, hidden.
    o.raw("<row r=\"").raw(row_text).ch('"');
    if (d) {
        o.raw(" ht=\"").number(d->height).raw("\" customHeight=\"1\"");
        if (d->hidden) o.raw(" hidden=\"1\"");
    }
}

// A row with a dimension but no cells is written as an empty self-closed row.
void dimension_row(XmlOut& o, const RowDimension& d, uint32_t row) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, row);
    row_start(o, std::string_view(buf, static_cast<size_t>(r.ptr - buf)), &d);
    o.raw("/>");
}

std::string_view formula_body(const std::string& f) {
    std::string_view s(f);
    // One leading '=' goes: "=SUM(A1)" is written as SUM(A1).
    if (!s.empty() && s.front() == '=') s.remove_prefix(1);
    return s;
}

// A cell without a formula whose XML is short and of known size, made on
// the stack and added at once; false for the rest (a text that did not get
// a shared-string number), which the general path writes. Without with_ref
// the cell has no reference: it stands in the column after the cell before
// it in its row.
bool plain_cell(XmlOut& o, const ValueView& v, bool with_ref, uint16_t col,
                std::string_view row_text, uint32_t xf, const uint32_t* shared, size_t& text) {
    // <c r="XFD1048576" s="4294967295" t="b"><v>-2.2250738585072014e-308</v></c>
    char buf[128];
    // The buffer fits the longest shape above; put does no bounds check.
    char* p = buf;
    char* const end = buf + sizeof buf;
    auto put = [&](std::string_view t) {
        std::memcpy(p, t.data(), t.size());
        p += t.size();
    };
    // These kinds are exactly the ones prepare_sheet interned.
    bool text_kind = v.kind == ValueKind::Text ||
                     (v.kind == ValueKind::Number && !std::isfinite(v.number));
    // No number is left for this text, so the general path writes it inline.
    if (text_kind && !shared) return false;
    put("<c");
    if (with_ref) {
        put(" r=\"");
        // Left out when the cell follows the previous one in its row.
        p += column_letters(col, p);
        put(row_text);
        *p++ = '"';
    }
    // Format 0 is the default and gets no s attribute.
    if (xf) {
        put(" s=\"");
        p = std::to_chars(p, end, xf).ptr;
        *p++ = '"';
    }
    if (text_kind) {
        put(" t=\"s\"><v>");
        p = std::to_chars(p, end, *shared).ptr;
        // Moves the caller's counter, so the next text takes the next number.
        ++text;
    } else {
        switch (v.kind) {
            // Empty cells reach here only with a format; they self-close, so the </v></c> below is
            // skipped.
            case ValueKind::Empty: put("/>"); break;
            case ValueKind::Number:
                put("><v>");
                p = std::to_chars(p, end, v.number).ptr;
                break;
            case ValueKind::Integer:
                put("><v>");
                p = std::to_chars(p, end, v.integer).ptr;
                break;
            case ValueKind::Bool: put(v.boolean ? " t=\"b\"><v>1" : " t=\"b\"><v>0"); break;
            case ValueKind::DateTime:
                put("><v>");
                p = std::to_chars(p, end, excel_serial(v.datetime)).ptr;
                break;
            // Any other kind falls back to the general path.
            default: return false;
        }
    }
    if (v.kind != ValueKind::Empty) put("</v></c>");
    o.raw(std::string_view(buf, static_cast<size_t>(p - buf)));
    return true;
}

}  // namespace

void sheet_piece_xml(const SheetPieceContext& c, size_t index, XmlOut& o) {
    // Each call writes a whole piece into a cleared buffer; joined in index order, the pieces form
    // the part.
    o.clear();
    const SheetPlan& plan = c.plan;
    // By index: the list may still be growing on another thread.
    const SheetPlan::Piece& piece = plan.pieces.data()[index];
    if (index == 0) open_part(c, o);
    const auto& rows = c.sheet.rows_unlocked();
    // The row dimensions this piece owns run from row_first through row_last.
    auto dim = rows.lower_bound(piece.row_first);
    auto dims_end = piece.row_last == UINT32_MAX ? rows.end() : rows.upper_bound(piece.row_last);
    const std::vector<CellRecord*>& order = c.sheet.row_major_unlocked();
    // Starts at this piece's first number, the count of texts interned before it.
    size_t text = piece.text_begin;
    // The texts numbered for this piece. Only a writer changing cells
    // between the two passes (which the interpreter lock rules out for the
    // module) could make a piece want more; those go inline.
    const size_t text_end = piece.text_end;
    uint32_t open_row = 0;
    // The column of the row's last written cell: a cell in the next column
    // goes without its reference, which readers take as that column (a
    // sheet of full rows shrinks by a third before deflating, and deflates
    // to less than half).
    uint16_t last_col = 0;
    char row_buf[16];
    std::string_view row_text;
    char val[kValueTextBuffer];
    for (size_t i = piece.cell_begin; i < piece.cell_end; ++i) {
        const CellRecord* r = order[i];
        uint32_t row = r->row_unlocked();
        uint16_t col = r->column_unlocked();
        // A new row closes the last one, writes any dimension-only rows above it, then opens
        // itself.
        if (row != open_row) {
            if (open_row) o.raw("</row>");
            for (; dim != dims_end && dim->first < row; ++dim) dimension_row(o, dim->second, dim->first);
            auto rr = std::to_chars(row_buf, row_buf + sizeof row_buf, row);
            row_text = std::string_view(row_buf, static_cast<size_t>(rr.ptr - row_buf));
            const RowDimension* d = nullptr;
            // This row's dimension is used and passed over, so it is not written again as an empty
            // row.
            if (dim != dims_end && dim->first == row) d = &(dim++)->second;
            row_start(o, row_text, d);
            o.ch('>');
            open_row = row;
            // Reset so the first written cell of a row always carries its reference.
            last_col = 0;
        }
        r->with_fields([&](const ValueView& v, const std::string* formula, std::string_view,
                           const std::string* style, const std::string*) {
            // Dates before 1900 have no serial form here and are written as text.
            bool date = v.kind == ValueKind::DateTime && v.datetime.year >= 1900;
            // Dates get the default date format; a known style replaces it with its date or plain
            // format, and an unknown one keeps the default.
            uint32_t xf = date ? c.styles.datetime_xf : 0;
            if (style) {
                auto it = c.styles.by_id.find(std::string_view(*style));
                if (it != c.styles.by_id.end()) xf = date ? it->second.xf_datetime : it->second.xf;
            }
            // Empty unstyled cells are not written and do not move last_col: after B and C, with D
            // skipped, E still carries its reference.
            if (!formula && v.kind == ValueKind::Empty && xf == 0) return;
            bool follows = last_col != 0 && col == last_col + 1;
            last_col = col;
            // Passes the next shared number only while this piece has numbers left.
            if (!formula && plain_cell(o, v, !follows, col, row_text, xf,
                                       text < text_end ? plan.texts.data() + text : nullptr, text))
                return;
            o.raw("<c r=\"");
            char letters[4];
            o.raw(std::string_view(letters, column_letters(col, letters))).raw(row_text).ch('"');
            if (xf) o.raw(" s=\"").integer(xf).ch('"');
            if (formula) {
                std::string_view tail;
                // The cell type tells readers how to take the cached value below.
                switch (v.kind) {
                    case ValueKind::Text: o.raw(" t=\"str\""); break;
                    case ValueKind::Bool: o.raw(" t=\"b\""); break;
                    case ValueKind::Number:
                        if (!std::isfinite(v.number)) o.raw(" t=\"str\"");
                        break;
                    case ValueKind::DateTime:
                        if (!date) o.raw(" t=\"str\"");
                        break;
                    default: break;
                }
                // The formula body is escaped as text.
                o.raw("><f>").text(formula_body(*formula)).raw("</f>");
                switch (v.kind) {
                    case ValueKind::Empty: break;
                    case ValueKind::Text: o.raw("<v>").text(v.text).raw("</v>"); break;
                    case ValueKind::Bool: o.raw(v.boolean ? "<v>1</v>" : "<v>0</v>"); break;
                    case ValueKind::Integer: o.raw("<v>").integer(v.integer).raw("</v>"); break;
                    case ValueKind::Number:
                        if (std::isfinite(v.number))
                            o.raw("<v>").number(v.number).raw("</v>");
                        else
                            o.raw("<v>").text(value_text(v, val)).raw("</v>");
                        break;
                    case ValueKind::DateTime:
                        if (date) {
                            o.raw("<v>").number(excel_serial(v.datetime)).raw("</v>");
                        } else {
                            char dt[48];
                            // Pre-1900 dates are written with a space between date and time.
                            size_t n = format_datetime(v.datetime, ' ', dt);
                            o.raw("<v>").raw(std::string_view(dt, n)).raw("</v>");
                        }
                        break;
                }
                o.raw("</c>");
                return;
            }
            // Uses the next shared number while any are left; otherwise the text goes inline with
            // its spaces kept.
            auto shared = [&](std::string_view t) {
                if (text < text_end)
                    o.raw(" t=\"s\"><v>").integer(plan.texts.data()[text++]).raw("</v></c>");
                else
                    o.raw(" t=\"inlineStr\"><is><t xml:space=\"preserve\">").text(t).raw("</t></is></c>");
            };
            switch (v.kind) {
                case ValueKind::Empty: o.raw("/>"); return;
                case ValueKind::Text: shared(v.text); return;
                case ValueKind::Number:
                    if (std::isfinite(v.number))
                        o.raw("><v>").number(v.number).raw("</v></c>");
                    else
                        shared(value_text(v, val));
                    return;
                case ValueKind::Integer: o.raw("><v>").integer(v.integer).raw("</v></c>"); return;
                case ValueKind::Bool:
                    o.raw(v.boolean ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>");
                    return;
                case ValueKind::DateTime:
                    o.raw("><v>").number(excel_serial(v.datetime)).raw("</v></c>");
                    return;
            }
        });
    }
    // Closes the last row, then writes dimension-only rows through row_last, or all remaining ones
    // for the last piece.
    if (open_row) o.raw("</row>");
    for (; dim != dims_end; ++dim) dimension_row(o, dim->second, dim->first);
    // Only the last piece closes the part.
    if (piece.last) close_part(c, o);
}

}  // namespace brindel::xlsx
