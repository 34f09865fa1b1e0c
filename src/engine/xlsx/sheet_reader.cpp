#include "sheet_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <unordered_map>
#include <utility>

#include "cell.hpp"
#include "formula_shift.hpp"
#include "number_format.hpp"
#include "pool.hpp"
#include "record_pool.hpp"
#include "value.hpp"
#include "xml_reader.hpp"

namespace brindel::xlsx {

namespace {

constexpr uint32_t kMaxRow = 1048576;
constexpr uint32_t kMaxCol = 16384;
constexpr uint64_t kReadAheadFrom = uint64_t{1} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// A whole number as the interpreter's int() reads it (surrounding blanks, a
// sign, digits); within 64 bits.
bool parse_int64(std::string_view s, int64_t& out) {
    s = trim(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || (s[0] == '-' && s.size() == 1)) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A decimal number as float() reads it, infinities and NaN included.
bool parse_double(std::string_view s, double& out) {
    s = trim(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] == '+' || s[0] == '-') return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    if (r.ptr != s.data() + s.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the range: an infinity, or zero for a tiny magnitude.
        size_t e = s.find_first_of("eE");
        out = (e != std::string_view::npos && s.substr(e + 1).starts_with('-')) ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (neg) out = -out;
    return true;
}

// A number's snapshot value: integral values within 32 bits are integers.
ValueView number_value(double d) {
    ValueView v;
    if (std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0) {
        v.kind = ValueKind::Integer;
        v.integer = static_cast<int32_t>(d);
    } else {
        v.kind = ValueKind::Number;
        v.number = d;
    }
    return v;
}

// The value of a date serial's text (not a duration's): a whole-second
// date-time read directly, a time of day or a fraction by the text rule.
ValueView serial_value(std::string_view t) {
    auto two = [&](size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    if (t.size() != 19 || t[4] != '-' || t[10] != ' ') return text_to_value(t);
    ValueView v;
    v.kind = ValueKind::DateTime;
    v.datetime.year = static_cast<int16_t>(two(0) * 100 + two(2));
    v.datetime.month = static_cast<uint8_t>(two(5));
    v.datetime.day = static_cast<uint8_t>(two(8));
    v.datetime.hour = static_cast<uint8_t>(two(11));
    v.datetime.minute = static_cast<uint8_t>(two(14));
    v.datetime.second = static_cast<uint8_t>(two(17));
    v.datetime.nanos = 0;
    return v;
}

// "B7" (letters in either case) within A1..XFD1048576.
bool parse_ref(std::string_view s, uint32_t& row, uint32_t& col) {
    size_t i = 0;
    uint32_t c = 0;
    while (i < s.size() && i < 4) {
        char ch = s[i];
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        if (ch < 'A' || ch > 'Z') break;
        c = c * 26 + static_cast<uint32_t>(ch - 'A' + 1);
        ++i;
    }
    if (i == 0 || i > 3 || c > kMaxCol) return false;
    if (i == s.size() || s[i] == '0') return false;
    uint64_t r = 0;
    for (size_t j = i; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9' || j - i > 8) return false;
        r = r * 10 + static_cast<uint64_t>(s[j] - '0');
    }
    if (r < 1 || r > kMaxRow) return false;
    row = static_cast<uint32_t>(r);
    col = c;
    return true;
}

// A merged range's reference: "A1:B2", "$A$1:$B$2" or a single cell.
bool parse_range(std::string_view s, MergedRange& m) {
    auto one = [](std::string_view p, uint32_t& r, uint32_t& c) {
        std::string buf;
        for (char ch : p)
            if (ch != '$') buf += ch;
        return parse_ref(buf, r, c);
    };
    size_t colon = s.find(':');
    uint32_t r0, c0, r1, c1;
    if (!one(s.substr(0, colon), r0, c0)) return false;
    if (colon == std::string_view::npos) {
        r1 = r0, c1 = c0;
    } else if (!one(s.substr(colon + 1), r1, c1)) {
        return false;
    }
    if (r0 > r1 || c0 > c1) return false;
    m.start_row = r0;
    m.end_row = r1;
    m.start_col = static_cast<uint16_t>(c0);
    m.end_col = static_cast<uint16_t>(c1);
    return true;
}

std::string quoted(std::string_view s) {
    std::string out = "'";
    out.append(s.substr(0, 40));
    if (s.size() > 40) out += "...";
    out += '\'';
    return out;
}

class SheetHandler final : public XmlHandler {
public:
    SheetHandler(const SheetContext& cx, std::string_view part) : cx_(cx), part_(part) {}

    void set_reader(XmlReader* r) { reader_ = r; }
    // A piece of the part after its first: it starts inside sheetData, after
    // rows it cannot see.
    void set_piece() { piece_ = true; }
    // The piece needs what an earlier one holds (a row numbered by counting,
    // a shared formula defined before it): the part is read whole instead.
    bool needs_whole() const noexcept { return needs_whole_; }

    // The cells read so far, in reading order, and whether that order is
    // row-major; handed over with their references.
    std::vector<CellRecord*> release_cells(bool& sorted) {
        sorted = sorted_;
        std::vector<CellRecord*> out = std::move(cells_);
        cells_.clear();
        return out;
    }
    // Cells and merged ranges of pieces read apart, in part order.
    void adopt(std::vector<CellRecord*> cells, bool sorted, std::vector<MergedRange> merges) {
        cells_ = std::move(cells);
        sorted_ = sorted;
        merges_ = std::move(merges);
    }

    void start(std::string_view name, const char** attrs, int depth) override {
        if (depth == 2) {
            in_data_ = name == "sheetData";
            in_merges_ = name == "mergeCells";
            return;
        }
        if (in_data_) {
            if (depth == 3 && name == "row") {
                start_row(attrs);
            } else if (depth == 4 && name == "c") {
                start_cell(attrs);
            } else if (depth == 5 && in_cell_) {
                if (name == "v" && !seen_v_) {
                    seen_v_ = true;
                    capture(&v_);
                } else if (name == "f" && !seen_f_) {
                    seen_f_ = true;
                    start_formula(attrs);
                    capture(&f_);
                } else if (name == "is" && !seen_is_) {
                    seen_is_ = in_is_ = true;
                }
            } else if (in_is_) {
                if (depth == 6 && name == "r") in_run_ = true;
                // The runs of an inline string add up.
                if (name == "t" && (depth == 6 || (depth == 7 && in_run_))) target_ = &is_;
            }
        } else if (in_merges_ && depth == 3 && name == "mergeCell") {
            const char* ref = attribute(attrs, "ref");
            MergedRange m;
            if (!ref || !parse_range(ref, m))
                return fail("merged range " + quoted(ref ? ref : "") + " is malformed");
            merges_.push_back(m);
        }
    }

    void end(std::string_view name, int depth) override {
        target_ = nullptr;
        if (depth == 2) {
            in_data_ = in_merges_ = false;
        } else if (in_data_ && depth == 4 && in_cell_ && name == "c") {
            finish_cell();
        } else if (in_is_ && depth == 5) {
            in_is_ = false;
        } else if (in_is_ && depth == 6) {
            in_run_ = false;
        }
    }

    void text(const char* s, size_t n) override {
        if (target_) target_->append(s, n);
    }

    // The cells in row-major order, duplicates and cells hidden by a merge
    // dropped; the handler keeps no reference afterwards.
    std::vector<CellRecord*> take_cells();
    std::vector<MergedRange>& merges() { return merges_; }

    ~SheetHandler() {
        for (CellRecord* r : cells_) Ref<CellRecord>::adopt(r);
    }

private:
    void fail(const std::string& what) { reader_->fail(what); }

    void capture(std::string* t) {
        target_ = t;
        t->clear();
    }

    void start_row(const char** attrs) {
        const char* r = attribute(attrs, "r");
        if (piece_ && !saw_row_ && !r) {
            needs_whole_ = true;  // numbered by counting the rows before
            return fail("a row without a number in a piece");
        }
        saw_row_ = true;
        if (r) {
            int64_t v;
            double d;
            if (parse_int64(r, v)) {
            } else if (parse_double(r, d) && d == std::trunc(d) && std::fabs(d) < 1e10) {
                v = static_cast<int64_t>(d);
            } else {
                return fail("row number " + quoted(r) + " does not parse");
            }
            if (v < 1 || v > kMaxRow) return fail("row number " + quoted(r) + " is outside the sheet");
            row_ = static_cast<uint32_t>(v);
        } else {
            ++row_;
        }
        col_ = 0;
    }

    void start_cell(const char** attrs) {
        in_cell_ = true;
        seen_v_ = seen_f_ = seen_is_ = in_is_ = in_run_ = false;
        v_.clear();
        f_.clear();
        is_.clear();
        const char* r = nullptr;
        const char* s = nullptr;
        const char* t = nullptr;
        for (const char** a = attrs; *a; a += 2) {
            const char* n = *a;
            if (n[0] && !n[1]) {  // the usual one-letter names, without a prefix
                if (n[0] == 'r') r = a[1];
                else if (n[0] == 's') s = a[1];
                else if (n[0] == 't') t = a[1];
                continue;
            }
            std::string_view local = local_name(n);
            if (local == "r") r = a[1];
            else if (local == "s") s = a[1];
            else if (local == "t") t = a[1];
        }
        // The attribute's text lives in the parser's buffer only while the
        // start tag is handled: the known types as constants, others copied.
        type_ = "n";
        if (t) {
            static constexpr std::string_view kKnown[] = {"n", "s", "b", "e", "str", "d", "inlineStr"};
            std::string_view tv(t);
            auto it = std::find(std::begin(kKnown), std::end(kKnown), tv);
            if (it != std::end(kKnown)) {
                type_ = *it;
            } else {
                type_text_.assign(tv);
                type_ = type_text_;
            }
        }
        if (r && *r) {
            uint32_t row, col;
            if (!parse_ref(r, row, col))
                return fail("cell reference " + quoted(r) + " is malformed or outside A1:XFD1048576");
            cell_row_ = row;
            col_ = cell_col_ = col;
        } else {
            if (row_ == 0 || col_ >= kMaxCol) return fail("a cell without a reference lies outside the sheet");
            cell_row_ = row_;
            cell_col_ = ++col_;
        }
        format_ = 0;
        if (s) {
            int64_t v;
            if (!parse_int64(s, v)) return fail("style index " + quoted(s) + " does not parse");
            if (v < 0 || static_cast<uint64_t>(v) >= cx_.styles->formats.size())
                return fail("style index " + std::to_string(v) + " is out of range (" +
                            std::to_string(cx_.styles->formats.size()) + " cell formats)");
            format_ = static_cast<size_t>(v);
        }
    }

    void start_formula(const char** attrs) {
        const char* t = attribute(attrs, "t");
        const char* si = attribute(attrs, "si");
        f_shared_ = t && std::strcmp(t, "shared") == 0;
        f_si_ = si ? si : "";
    }

    // The value of a cell with its type code t and <v> text, as the reading
    // gives it: the value text (in text_) or none, and the data type.
    bool read_value(std::string_view& dtype, ValueView& v, bool& is_string);
    void finish_cell();

    const SheetContext& cx_;
    std::string_view part_;
    XmlReader* reader_ = nullptr;
    bool piece_ = false, needs_whole_ = false, saw_row_ = false;
    bool in_data_ = false, in_merges_ = false;
    bool in_cell_ = false, seen_v_ = false, seen_f_ = false, seen_is_ = false;
    bool in_is_ = false, in_run_ = false;
    uint32_t row_ = 0, col_ = 0;
    uint32_t cell_row_ = 0, cell_col_ = 0;
    size_t format_ = 0;
    std::string_view type_;
    std::string type_text_;
    std::string v_, f_, is_;
    std::string* target_ = nullptr;
    bool f_shared_ = false;
    std::string f_si_;
    std::string text_, formula_;
    std::unordered_map<std::string, std::pair<std::string, std::pair<uint32_t, uint32_t>>> shared_;
    std::vector<CellRecord*> cells_;
    bool sorted_ = true;
    std::vector<MergedRange> merges_;
};

bool SheetHandler::read_value(std::string_view& dtype, ValueView& v, bool& is_string) {
    is_string = false;
    dtype = type_;
    const CellFormat& fmt = cx_.styles->formats[format_];
    if (type_ == "inlineStr") {
        if (!seen_is_) return false;
        dtype = "s";
        is_string = true;
        text_ = is_;
        v.kind = ValueKind::Text;
        v.text = text_;
        return true;
    }
    if (!seen_v_ || v_.empty()) return false;
    if (type_ == "n") {
        double d;
        std::string_view body = v_;
        bool floating = body.find_first_of(".eE") != std::string_view::npos;
        int64_t iv = 0;
        if (floating) {
            if (!parse_double(body, d)) {
                fail("number " + quoted(body) + " does not parse");
                return false;
            }
        } else if (parse_int64(body, iv)) {
            d = static_cast<double>(iv);
        } else {
            // Digits beyond 64 bits still make a number; anything else not.
            std::string_view t = trim(body);
            if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
            if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos ||
                !parse_double(body, d)) {
                fail("number " + quoted(body) + " does not parse");
                return false;
            }
            floating = true;
        }
        if (fmt.date) {
            switch (serial_text(d, cx_.date1904, fmt.elapsed, text_)) {
                case SerialResult::Text:
                    dtype = "d";
                    v = fmt.elapsed ? text_to_value(text_) : serial_value(text_);
                    return true;
                case SerialResult::OutOfRange:
                    dtype = "e";
                    text_ = "#VALUE!";
                    v = text_to_value(text_);
                    return true;
                case SerialResult::Negative:
                    break;  // stays a number
            }
        }
        if (!floating && (iv < INT32_MIN || iv > INT32_MAX)) {
            v.kind = ValueKind::Number;
            v.number = d;
        } else {
            v = number_value(d);
        }
        return true;
    }
    if (type_ == "s") {
        int64_t i;
        if (!parse_int64(v_, i)) {
            fail("shared string index " + quoted(v_) + " does not parse");
            return false;
        }
        if (i < 0 || static_cast<uint64_t>(i) >= cx_.strings->size()) {
            fail("shared string index " + std::to_string(i) + " is out of range (" +
                 std::to_string(cx_.strings->size()) + " strings)");
            return false;
        }
        is_string = true;
        v.kind = ValueKind::Text;
        v.text = cx_.strings->at(static_cast<size_t>(i));
        return true;
    }
    if (type_ == "b") {
        int64_t i;
        if (!parse_int64(v_, i)) {
            fail("boolean " + quoted(v_) + " does not parse");
            return false;
        }
        v.kind = ValueKind::Bool;
        v.boolean = i != 0;
        return true;
    }
    if (type_ == "str") {
        dtype = "s";
        is_string = true;
        v.kind = ValueKind::Text;
        v.text = v_;
        return true;
    }
    if (type_ == "d") {
        if (!iso_text(trim(v_), text_)) {
            fail("date " + quoted(v_) + " does not parse");
            return false;
        }
        v = text_to_value(text_);
        return true;
    }
    v = text_to_value(v_);  // errors, and types the reading does not know
    return true;
}

void SheetHandler::finish_cell() {
    in_cell_ = false;
    if (reader_->failed()) return;
    std::string_view dtype;
    ValueView v;
    bool is_string = false;
    bool has_value = read_value(dtype, v, is_string);
    if (reader_->failed()) return;
    std::optional<std::string_view> formula;
    if (seen_f_) {
        formula_ = "=";
        formula_ += f_;
        if (f_shared_ && piece_) {
            // An earlier piece may define this one, or another of its index
            // before it.
            needs_whole_ = true;
            return fail("a shared formula in a piece");
        }
        if (f_shared_) {
            auto it = shared_.find(f_si_);
            if (it != shared_.end()) {
                const auto& [text, at] = it->second;
                formula_ = shift_formula(text, static_cast<int64_t>(cell_row_) - at.first,
                                         static_cast<int64_t>(cell_col_) - at.second);
            } else if (!f_.empty()) {
                shared_.emplace(f_si_, std::make_pair(formula_, std::make_pair(cell_row_, cell_col_)));
            }
        }
        formula = formula_;
        dtype = "f";
        // A cached text is read like any other value text.
        if (has_value && is_string) v = text_to_value(v.text);
    }
    const CellFormat& fmt = cx_.styles->formats[format_];
    if (!has_value && !formula && !fmt.styled) return;
    if (!has_value) v = ValueView();
    std::optional<std::string_view> style;
    if (fmt.styled) style = cx_.styles->ids[format_];
    Ref<CellRecord> rec = CellRecord::create_snapshot(Coordinate{cell_row_, static_cast<uint16_t>(cell_col_)},
                                                      v, formula, dtype, style);
    if (!cells_.empty()) {
        uint64_t last = cells_.back()->key_unlocked(), key = rec->key_unlocked();
        if (last == key) {
            Ref<CellRecord>::adopt(cells_.back());  // the later cell wins
            cells_.back() = rec.detach();
            return;
        }
        if (last > key) sorted_ = false;
    }
    cells_.push_back(rec.detach());
}

std::vector<CellRecord*> SheetHandler::take_cells() {
    std::vector<CellRecord*> cells = std::move(cells_);
    cells_.clear();
    if (!sorted_) {
        std::stable_sort(cells.begin(), cells.end(), [](CellRecord* a, CellRecord* b) {
            return a->key_unlocked() < b->key_unlocked();
        });
        size_t n = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i + 1 < cells.size() && cells[i + 1]->key_unlocked() == cells[i]->key_unlocked()) {
                Ref<CellRecord>::adopt(cells[i]);
                continue;
            }
            cells[n++] = cells[i];
        }
        cells.resize(n);
    }
    if (merges_.empty()) return cells;
    // Cells covered by a merged range other than its top-left one are left
    // out: a sweep down the rows with the ranges that span the current row,
    // ordered by first column.
    std::vector<const MergedRange*> by_start(merges_.size());
    for (size_t i = 0; i < merges_.size(); ++i) by_start[i] = &merges_[i];
    std::sort(by_start.begin(), by_start.end(),
              [](const MergedRange* a, const MergedRange* b) { return a->start_row < b->start_row; });
    using Active = std::multiset<std::pair<uint32_t, const MergedRange*>>;  // by first column
    Active active;
    // The same ranges by last row, the earliest ending on top.
    auto later = [](const Active::iterator& a, const Active::iterator& b) {
        return a->second->end_row > b->second->end_row;
    };
    std::priority_queue<Active::iterator, std::vector<Active::iterator>, decltype(later)> ending(later);
    size_t next = 0, n = 0;
    uint32_t current = 0;
    for (CellRecord* c : cells) {
        uint32_t r = c->row_unlocked(), col = c->column_unlocked();
        if (r != current) {
            current = r;
            while (!ending.empty() && ending.top()->second->end_row < r) {
                active.erase(ending.top());
                ending.pop();
            }
            while (next < by_start.size() && by_start[next]->start_row <= r) {
                if (by_start[next]->end_row >= r)
                    ending.push(active.emplace(by_start[next]->start_col, by_start[next]));
                ++next;
            }
        }
        bool hidden = false;
        auto it = active.upper_bound({col, reinterpret_cast<const MergedRange*>(UINTPTR_MAX)});
        if (it != active.begin()) {
            const MergedRange* m = std::prev(it)->second;
            hidden = col <= m->end_col && !(r == m->start_row && col == m->start_col);
        }
        if (hidden) {
            Ref<CellRecord>::adopt(c);
            continue;
        }
        cells[n++] = c;
    }
    cells.resize(n);
    return cells;
}

}  // namespace

namespace {

// Large parts are read in pieces on the worker pool. The inflated text
// gathers in a window; the rows it holds whole are cut at row ends into
// pieces, each parsed by a parser of its own inside the part's root and
// sheetData elements (written around it as the part names them), and the
// cells of the window's pieces join the sheet's in part order.
// Whatever does not fit this (text not in UTF-8, a prefixed root, a row
// numbered by counting from an earlier piece, a shared formula after the
// first piece, a row longer than a window may grow, any error) gives up,
// and the part is read whole on one thread: that reading also gives the
// error of a malformed part, as a reading without pieces would.
class PieceReader {
public:
    PieceReader(const SheetContext& cx, const ZipEntry& part) : cx_(cx), part_(part) {}
    ~PieceReader() {
        for (CellRecord* c : cells_) Ref<CellRecord>::adopt(c);
    }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // False: read the part whole instead.
    bool read() {
        auto sink = [&](const char* p, size_t n) {
            window_.append(p, n);
            if (window_.size() < kWindow) return true;
            return step(false);
        };
        Result<Unit> r = cx_.zip->read_ahead(part_, sink);
        if (!r || given_up_) return false;
        return step(true);
    }

    // The cells in part order, and whether that order is row-major; handed
    // over with their references.
    std::vector<CellRecord*> take_cells(bool& sorted) {
        sorted = sorted_;
        return std::exchange(cells_, {});
    }
    std::vector<MergedRange>& merges() { return merges_; }

private:
    static constexpr size_t kWindow = size_t{1} << 21;
    static constexpr size_t kMaxWindow = size_t{16} << 20;
    static constexpr size_t kPiece = size_t{1} << 18;
    enum class Names { Later, Found, Unfit };

    bool give_up() {
        given_up_ = true;
        return false;
    }

    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The names of the root and sheetData elements, from the text before
    // the first row: unprefixed only, after nothing but an XML declaration
    // naming UTF-8 or no encoding (the pieces after the first are read as
    // UTF-8), blanks, comments and processing instructions.
    Names find_names(std::string_view t) {
        const Names later = t.size() > kWindow ? Names::Unfit : Names::Later;
        size_t lt = 0;
        if (t.starts_with("<?xml")) {
            size_t close = t.find("?>");
            if (close == std::string_view::npos) return later;
            std::string_view decl = t.substr(0, close);
            size_t enc = decl.find("encoding");
            if (enc != std::string_view::npos) {
                size_t q = decl.find_first_of("\"'", enc);
                if (q == std::string_view::npos || q + 6 >= decl.size() || decl[q + 6] != decl[q])
                    return Names::Unfit;
                std::string name(decl.substr(q + 1, 5));
                for (char& c : name)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                if (name != "UTF-8") return Names::Unfit;
            }
            lt = close + 2;
        } else if (!t.empty() && t[0] != '<' && !is_blank(t[0])) {
            return Names::Unfit;  // a byte order mark, or text of another encoding
        }
        for (;;) {
            lt = t.find('<', lt);
            if (lt == std::string_view::npos || lt + 1 >= t.size()) return later;
            if (t[lt + 1] != '?' && t[lt + 1] != '!') break;
            ++lt;
        }
        size_t e = lt + 1;
        while (e < t.size() && t[e] != '>' && t[e] != '/' && !is_blank(t[e])) ++e;
        if (e == t.size()) return later;
        std::string_view root = t.substr(lt + 1, e - lt - 1);
        if (root.empty() || root.find(':') != std::string_view::npos) return Names::Unfit;
        size_t at = t.find("<sheetData", e);
        if (at == std::string_view::npos || at + 10 >= t.size()) return later;
        if (t[at + 10] != '>' && !is_blank(t[at + 10])) return Names::Unfit;
        open_ = "<" + std::string(root) + "><sheetData>";
        close_ = "</sheetData></" + std::string(root) + ">";
        data_at_ = at;
        return Names::Found;
    }

    bool step(bool final) {
        if (given_up_) return false;
        std::string_view t = window_;
        if (open_.empty()) {
            Names names = find_names(t);
            if (names == Names::Unfit || (names == Names::Later && final)) return give_up();
            if (names == Names::Later) return true;
        }
        size_t from = first_ ? data_at_ : 0;
        // The text before scanned_ holds no row end: a long row is searched
        // once, not again at every chunk added to it.
        size_t lo = std::max(from, scanned_);
        size_t last = lo < t.size() ? t.substr(lo).rfind("</row>") : std::string_view::npos;
        size_t cut = last == std::string_view::npos ? 0 : lo + last + 6;
        if (!final && cut == 0) {
            if (window_.size() > kMaxWindow) return give_up();
            scanned_ = t.size() > 5 ? t.size() - 5 : 0;
            return true;
        }
        scanned_ = 0;
        size_t end = final ? t.size() : cut;
        std::vector<size_t> bounds{0};
        // More pieces than threads: a thread the system holds up keeps one
        // small piece waiting, not half the window.
        size_t k = std::max(pool::thread_count(), cut / kPiece);
        for (size_t i = 1; i < k && cut > 0; ++i) {
            size_t r = t.find("</row>", std::max(from, cut * i / k));
            if (r == std::string_view::npos || r + 6 > cut) break;
            if (r + 6 > bounds.back()) bounds.push_back(r + 6);
        }
        if (bounds.back() != end) bounds.push_back(end);
        size_t n = bounds.size() - 1;
        // No cell is parsed before the shared strings are read.
        if (first_ && cx_.strings_ready && !cx_.strings_ready()) return give_up();
        std::vector<std::unique_ptr<SheetHandler>> hs(n);
        std::vector<char> ok(n, 0);
        pool::run(n, [&](size_t i) {
            PoolBatch batch;
            auto h = std::make_unique<SheetHandler>(cx_, part_.name);
            XmlReader reader(part_.name, *h);
            h->set_reader(&reader);
            bool head = first_ && i == 0, tail = final && i + 1 == n;
            if (!head) h->set_piece();
            bool good = (head || reader.feed(open_.data(), open_.size())) &&
                        reader.feed(t.data() + bounds[i], bounds[i + 1] - bounds[i]) &&
                        (tail || reader.feed(close_.data(), close_.size())) && reader.finish();
            ok[i] = good && !h->needs_whole();
            h->set_reader(nullptr);
            hs[i] = std::move(h);
        });
        for (size_t i = 0; i < n; ++i)
            if (!ok[i]) return give_up();
        for (size_t i = 0; i < n; ++i) {
            bool s = true;
            std::vector<CellRecord*> cells = hs[i]->release_cells(s);
            if (!s || (!cells_.empty() && !cells.empty() &&
                       cells_.back()->key_unlocked() >= cells.front()->key_unlocked()))
                sorted_ = false;
            cells_.insert(cells_.end(), cells.begin(), cells.end());
            auto& m = hs[i]->merges();
            merges_.insert(merges_.end(), m.begin(), m.end());
            hs[i].reset();
        }
        first_ = false;
        window_.erase(0, end);
        return true;
    }

    const SheetContext& cx_;
    const ZipEntry& part_;
    std::string window_;
    std::string open_, close_;
    size_t data_at_ = 0;
    size_t scanned_ = 0;
    bool first_ = true;
    bool given_up_ = false;
    std::vector<CellRecord*> cells_;
    bool sorted_ = true;
    std::vector<MergedRange> merges_;
};

Ref<SheetRecord> make_sheet(SheetHandler& h, std::string name, std::string state) {
    std::vector<CellRecord*> cells = h.take_cells();
    Ref<SheetRecord> sheet = make_ref<SheetRecord>(std::move(name), std::move(state));
    sheet->reserve_cells_unshared(cells.size());
    for (CellRecord* c : cells) sheet->put_cell_unshared(Ref<CellRecord>::adopt(c));
    sheet->set_merges_unshared(std::move(h.merges()));
    return sheet;
}

}  // namespace

Result<Ref<SheetRecord>> read_sheet(const SheetContext& cx, const ZipEntry& part, std::string name,
                                    std::string state) {
    if (part.size >= cx.pieces_from && pool::thread_count() > 1) {
        PieceReader pieces(cx, part);
        if (pieces.read()) {
            bool sorted = true;
            std::vector<CellRecord*> cells = pieces.take_cells(sorted);
            SheetHandler all(cx, part.name);
            all.adopt(std::move(cells), sorted, std::move(pieces.merges()));
            return make_sheet(all, std::move(name), std::move(state));
        }
    }
    if (cx.strings_ready && !cx.strings_ready())
        return Error(part.name + ": the shared strings did not read");
    PoolBatch batch;
    SheetHandler h(cx, part.name);
    XmlReader reader(part.name, h);
    h.set_reader(&reader);
    // Large parts are inflated on a thread of their own while this one parses.
    auto feed = [&](const char* p, size_t n) { return reader.feed(p, n); };
    Result<Unit> r = part.size >= kReadAheadFrom ? cx.zip->read_ahead(part, feed) : cx.zip->read(part, feed);
    if (!r) return r.error().message.empty() ? reader.error() : r.error();
    if (!reader.finish()) return reader.error();
    return make_sheet(h, std::move(name), std::move(state));
}

}  // namespace brindel::xlsx
