// Cell records, sheet contents, dimensions, row and column deletion, the cell
// table, and the book's sheet list with its copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "book.hpp"
#include "cell_table.hpp"
#include "sheet.hpp"

namespace brindel {
namespace {

// Builds a sheet that belongs to no book, in the "visible" state; tests that copy it into a book
// or check names pass a name of their own.
Ref<SheetRecord> new_sheet(std::string name = "S") {
    return make_ref<SheetRecord>(std::move(name), "visible");
}

// Passing the text by pointer makes this a value write: the tests below expect it to reuse the
// record already at the position, replace any formula and keep the style.
Ref<CellRecord> put(SheetRecord& s, uint32_t row, uint16_t col, std::string_view text) {
    return s.cell(row, col, &text);
}

// A null text asks only for the record, creating an empty one if none is there; on an existing
// non-formula cell the tests expect the type code to fall back to "s" while the value is kept.
Ref<CellRecord> touch(SheetRecord& s, uint32_t row, uint16_t col) {
    return s.cell(row, col, nullptr);
}

// Positions are compared as their debug strings, so a failing EXPECT_EQ prints both positions in
// readable form rather than as packed numbers.
std::string at(const Coordinate& c) { return debug_form(c); }

// Every cell is listed once, in row-major order, and is found under the very
// position its record holds.
void expect_consistent(const SheetRecord& s) {
    // Three checks together: the listing length matches the count, each record is found under the
    // coordinate it carries (so moved records were re-keyed), and packed keys strictly increase.
    // The listing tests compare it against a sorted set of packed keys, so the strict increase
    // shows both row-major order and the absence of duplicates.
    std::vector<Ref<CellRecord>> cells = s.cells();
    EXPECT_EQ(cells.size(), s.cell_count());
    for (size_t i = 0; i < cells.size(); ++i) {
        Coordinate c = cells[i]->coordinate();
        EXPECT_EQ(s.find_cell(c.row, c.column).get(), cells[i].get()) << at(c);
        if (i > 0) {
            EXPECT_LT(pack_key(cells[i - 1]->coordinate()), pack_key(c)) << at(c);
        }
    }
}

// What a reader of the sheet sees: each listed record with its position and
// fields, in listing order.
struct Seen {
    // The record pointer is part of the comparison, so two snapshots differ whenever a position
    // now holds a different record, even if every field reads the same; the copy tests rely on
    // this to prove that originals were not swapped out.
    const CellRecord* record;
    uint64_t key;
    std::string value;
    std::string data_type;
    std::optional<std::string> formula, style, hidden;
    bool operator==(const Seen&) const = default;
};

// Captures every readable field in listing order; the defaulted equality then compares the whole
// sheet state in one assertion.
std::vector<Seen> seen(const SheetRecord& s) {
    std::vector<Seen> out;
    for (const auto& c : s.cells())
        out.push_back({c.get(), pack_key(c->coordinate()), c->value_text(), c->data_type(),
                       c->formula(), c->style(), c->hidden_value()});
    return out;
}

// Keeps only position and shown value, ignoring record identity, so it describes where values
// ended up after a deletion regardless of which record holds them.
std::vector<std::pair<std::string, std::string>> layout(const SheetRecord& s) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : s.cells()) out.emplace_back(at(c->coordinate()), c->value_text());
    return out;
}

// ---- cell records ----

TEST(CellRecord, CreationAndValueWrites) {
    // A record created without text is Empty, shows an empty string and carries the "s" code and
    // no optional fields.
    CellRef blank = CellRecord::create({2, 3}, nullptr);
    EXPECT_EQ(blank->kind(), ValueKind::Empty);
    EXPECT_EQ(blank->data_type(), "s");
    EXPECT_EQ(blank->value_text(), "");
    EXPECT_FALSE(blank->formula());
    EXPECT_FALSE(blank->style());
    EXPECT_FALSE(blank->hidden_value());
    EXPECT_EQ(at(blank->coordinate()), at({2, 3}));

    // Each row gives the input text, the kind it must parse to, the one-letter type code and the
    // text read back. 2147483648 is one past the largest 32-bit signed integer, and the table
    // expects it as Number rather than Integer; "TRUE" reads back in lower case.
    struct Case {
        const char* text;
        ValueKind kind;
        const char* code;
        const char* shown;
    } cases[] = {
        {"", ValueKind::Empty, "s", ""},
        {"abc", ValueKind::Text, "s", "abc"},
        {"12", ValueKind::Integer, "n", "12"},
        {"2147483648", ValueKind::Number, "n", "2147483648"},
        {"1.5", ValueKind::Number, "n", "1.5"},
        {"TRUE", ValueKind::Bool, "b", "true"},
        {"2024-01-05 10:00:00", ValueKind::DateTime, "d", "2024-01-05 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string_view t = c.text;
        // Both paths must give identical results: creation with text, and write_text on a record
        // that first held a formula, which must leave no formula behind.
        CellRef made = CellRecord::create({1, 1}, &t);
        CellRef written = CellRecord::create({1, 1}, nullptr);
        written->set_formula("=A1");
        written->write_text(t);
        for (const CellRef& r : {made, written}) {
            EXPECT_EQ(r->kind(), c.kind);
            EXPECT_EQ(r->data_type(), c.code);
            EXPECT_EQ(r->value_text(), c.shown);
            EXPECT_FALSE(r->formula());
            EXPECT_FALSE(r->is_formula());
        }
    }
}

// Only set_formula sets the "f" code, and it keeps the value beside the formula; every typed write
// after it clears the formula and sets the code for its own kind.
TEST(CellRecord, TypedWritesClearTheFormulaAndSetTheCode) {
    std::string_view five = "5";
    CellRef r = CellRecord::create({1, 1}, &five);
    r->set_formula("=2+3");
    EXPECT_EQ(r->formula(), "=2+3");
    EXPECT_EQ(r->data_type(), "f");
    EXPECT_TRUE(r->is_formula());
    EXPECT_EQ(r->value_text(), "5");  // the value stays beside the formula
    EXPECT_EQ(r->kind(), ValueKind::Integer);

    r->set_bool(true);
    EXPECT_FALSE(r->formula());
    EXPECT_FALSE(r->is_formula());
    EXPECT_EQ(r->data_type(), "b");
    EXPECT_EQ(r->value_text(), "true");

    r->set_formula("");
    EXPECT_TRUE(r->is_formula());  // an empty formula is still a formula
    EXPECT_EQ(r->formula(), "");

    r->set_number(3.0);
    EXPECT_EQ(r->kind(), ValueKind::Number);
    EXPECT_EQ(r->data_type(), "n");
    EXPECT_EQ(r->value_text(), "3");
    EXPECT_FALSE(r->formula());

    r->set_formula("=1");
    r->set_integer(-7);
    EXPECT_EQ(r->kind(), ValueKind::Integer);
    EXPECT_EQ(r->data_type(), "n");
    EXPECT_EQ(r->value_text(), "-7");
    EXPECT_FALSE(r->formula());

    r->set_formula("=NOW()");
    // The nanosecond field is formatted as a fraction: 250000000 must read as three digits
    // (".250") and 123456000 as six (".123456").
    r->set_datetime(DateTime{2024, 3, 7, 9, 5, 0, 250000000});
    EXPECT_EQ(r->kind(), ValueKind::DateTime);
    EXPECT_EQ(r->data_type(), "d");
    EXPECT_EQ(r->value_text(), "2024-03-07 09:05:00.250");
    EXPECT_FALSE(r->formula());
    r->set_datetime(DateTime{2024, 3, 7, 9, 5, 0, 123456000});
    EXPECT_EQ(r->value_text(), "2024-03-07 09:05:00.123456");
}

// The style and hidden value are set once at the start; every value write and reset_code below
// must leave both untouched.
TEST(CellRecord, StyleAndHiddenValueStayThroughEveryWrite) {
    CellRef r = CellRecord::create({1, 1}, nullptr);
    r->set_style("bold");
    r->set_hidden_value("secret");
    EXPECT_EQ(r->kind(), ValueKind::Empty);
    EXPECT_EQ(r->data_type(), "s");
    EXPECT_FALSE(r->formula());

    r->write_text("12");
    r->set_formula("=A2");
    r->set_number(1.5);
    r->set_bool(false);
    r->set_integer(1);
    r->set_datetime(DateTime{2020, 1, 1, 0, 0, 0, 0});
    // reset_code runs last, after the datetime write, and the datetime text is still expected at
    // the end, so dropping the code does not drop the value.
    r->reset_code();
    EXPECT_EQ(r->style(), "bold");
    EXPECT_EQ(r->hidden_value(), "secret");

    // Style and hidden writes leave value, formula and code alone.
    r->set_formula("=B1");
    r->set_style("");
    r->set_hidden_value("");
    EXPECT_EQ(r->style(), "");
    EXPECT_EQ(r->hidden_value(), "");
    EXPECT_EQ(r->formula(), "=B1");
    EXPECT_EQ(r->data_type(), "f");
    EXPECT_EQ(r->value_text(), "2020-01-01 00:00:00");
}

// Texts on either side of the inline limit keep their bytes when the record
// gains its out-of-line fields, is written again and is duplicated.
TEST(CellRecord, SnapshotStylesSharedByNameOrKeptWhole) {
    // One parsed value is reused for every snapshot; only the style varies, covering a plain word,
    // a digit string and an empty style.
    ValueView v = text_to_value("12");
    std::string longer(40, 'x');
    for (const char* style : {"money", "3", ""}) {
        Ref<CellRecord> r = CellRecord::create_snapshot(Coordinate{1, 1}, v, std::nullopt, "n",
                                                        std::string_view(style));
        EXPECT_EQ(r->style(), std::optional<std::string>(style));
        // A snapshot sits in no cell table until a sheet takes it, so its table count starts at
        // zero.
        EXPECT_EQ(r->tables(), 0);
        EXPECT_EQ(r->duplicate()->style(), std::optional<std::string>(style));
        // with_fields passes the formula and style as pointers: a missing formula arrives as null,
        // while a present style, even an empty one, arrives as a non-null pointer.
        r->with_fields([&](const ValueView&, const std::string* f, std::string_view dt,
                           const std::string* st, const std::string*) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(dt, "n");
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(*st, style);
        });
    }
    // Long styles, and styles beside a formula, stay in the record's own block.
    Ref<CellRecord> a = CellRecord::create_snapshot(Coordinate{1, 1}, v, std::nullopt, "n",
                                                    std::string_view(longer));
    Ref<CellRecord> b = CellRecord::create_snapshot(Coordinate{1, 2}, v, std::string_view("=A1"),
                                                    "f", std::string_view("money"));
    EXPECT_EQ(a->style(), longer);
    EXPECT_EQ(b->style(), "money");
    EXPECT_EQ(b->formula(), "=A1");
    EXPECT_EQ(CellRecord::create_snapshot(Coordinate{1, 3}, v, std::nullopt, "n", std::nullopt)->style(),
              std::nullopt);

    // Many threads naming styles at once read back what they named.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads each make 2000 snapshots over 500 names drawn from (i * 7 + t) % 500, so the
    // same names are requested from several threads at once; for example i = 1 with t = 0 gives
    // "s7". Any mix-up between names counts as wrong.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string name = "s" + std::to_string((i * 7 + t) % 500);
                Ref<CellRecord> r = CellRecord::create_snapshot(Coordinate{1, 1}, v, std::nullopt, "s",
                                                                std::string_view(name));
                if (r->style() != name) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CellRecord, TextsSurviveEveryChangeOfStorage) {
    // Sizes 12 and 13 straddle the inline limit, the 1002-byte text forces separate storage, and
    // the NUL text is built with an explicit length because a plain literal would stop at the NUL.
    const std::string texts[] = {
        "twelve bytes",                      // exactly inline
        "thirteen byte",                     // one past it
        std::string(1000, 'x') + "\xC3\xA9",  // long, non-ASCII at the end
        std::string("a\0b", 3),              // an embedded NUL
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.size());
        std::string_view v = t;
        CellRef r = CellRecord::create({4, 5}, &v);
        ASSERT_EQ(r->kind(), ValueKind::Text);
        EXPECT_EQ(r->value_text(), t);
        r->set_style("st");  // moves the value out of line
        EXPECT_EQ(r->value_text(), t);
        r->set_formula("=F");
        EXPECT_EQ(r->value_text(), t);

        // The duplicate is a separate record carrying the same coordinate, value, formula, style
        // and code.
        CellRef d = r->duplicate();
        EXPECT_NE(d.get(), r.get());
        EXPECT_EQ(d->value_text(), t);
        EXPECT_EQ(d->formula(), "=F");
        EXPECT_EQ(d->style(), "st");
        EXPECT_EQ(d->data_type(), "f");
        EXPECT_TRUE(d->is_formula());
        EXPECT_EQ(at(d->coordinate()), at({4, 5}));

        // The duplicate owns its text: changing the original leaves it.
        r->write_text(t + t);
        EXPECT_EQ(r->value_text(), t + t);
        EXPECT_EQ(d->value_text(), t);
        r->write_text("short");
        EXPECT_EQ(r->value_text(), "short");
        d->write_text(t);
        EXPECT_EQ(d->value_text(), t);

        // contents() returns owned copies of the fields, and moving the result keeps the text
        // intact.
        CellContents c = d->contents();
        EXPECT_EQ(c.value().kind, ValueKind::Text);
        EXPECT_EQ(c.value().text, t);
        EXPECT_EQ(c.data_type, "s");
        EXPECT_EQ(c.style, "st");
        CellContents moved = std::move(c);
        EXPECT_EQ(moved.value().text, t);
    }
}

TEST(CellRecord, FormulaCellNeedsBothFormulaAndCode) {
    // The value is built by hand as an Integer, so the shown "5" does not depend on text parsing.
    ValueView five;
    five.kind = ValueKind::Integer;
    five.integer = 5;
    // A record counts as a formula only when a formula is present and the code is exactly "f"; an
    // empty formula counts, while a missing formula, another code, or the longer code "formula"
    // does not.
    struct Case {
        std::optional<std::string_view> formula;
        std::string_view code;
        bool is_formula;
    } cases[] = {
        {"=A1", "f", true},
        {"", "f", true},
        {"=A1", "n", false},
        {std::nullopt, "f", false},
        {"=A1", "formula", false},
    };
    for (const auto& c : cases) {
        CellRef r = CellRecord::create_snapshot({1, 1}, five, c.formula, c.code, std::nullopt);
        EXPECT_EQ(r->is_formula(), c.is_formula) << c.code;
        EXPECT_EQ(r->data_type(), c.code);
        // Records made by create_snapshot report themselves as frozen, whatever their formula and
        // code.
        EXPECT_TRUE(r->frozen());
        EXPECT_EQ(r->value_text(), "5");
    }
}

// Readers on other threads see each write whole: never a new value beside an
// old code, and never a text that is being replaced.
TEST(CellRecord, ConcurrentReadersSeeWholeWrites) {
    // The long text is 200 bytes, well past the inline size, so each switch between it and "12"
    // changes how the value is stored while readers are looking.
    const std::string long_text(200, 'L');
    std::string_view first = "12";
    CellRef r = CellRecord::create({1, 1}, &first);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Each reader formats into its own buffer and accepts only the three states the writer passes
    // through: Integer "12" with "n", the long text with "s", or the long text with "f" and "=F";
    // any mixture is counted as bad.
    auto reader = [&] {
        char buf[kValueTextBuffer];
        while (!stop.load(std::memory_order_relaxed)) {
            r->with_fields([&](const ValueView& v, const std::string* f, std::string_view dt,
                               const std::string*, const std::string*) {
                std::string_view shown = value_text(v, buf);
                bool ok = (v.kind == ValueKind::Integer && dt == "n" && shown == "12" && !f) ||
                          (v.kind == ValueKind::Text && dt == "s" && shown == long_text && !f) ||
                          (v.kind == ValueKind::Text && dt == "f" && shown == long_text && f &&
                           *f == "=F");
                if (!ok) bad.fetch_add(1);
            });
        }
    };
    std::thread a(reader), b(reader);
    // On odd rounds a formula is set between the two text writes, so readers also meet the "f"
    // state; each round ends on "12".
    for (int i = 0; i < 20000; ++i) {
        r->write_text(long_text);
        if (i % 2) r->set_formula("=F");
        r->write_text("12");
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(SheetCells, ConcurrentListingWhileCellsAreAdded) {
    auto s = new_sheet();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Rows are inserted in order from 0, each with one cell in column 1, so position i of any
    // listing must hold row i. max_row is read after the listing, so it can only have grown since,
    // and must cover every listed row.
    std::thread lister([&] {
        size_t last = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            auto cells = s->cells();
            // Cells are only added, row by row: a listing is a prefix.
            for (size_t i = 0; i < cells.size(); ++i)
                if (cells[i]->coordinate().row != i) bad.fetch_add(1);
            if (cells.size() < last) bad.fetch_add(1);
            last = cells.size();
            if (s->max_row() + 1 < cells.size()) bad.fetch_add(1);
        }
    });
    // 20000 cells are added, one per row, while the lister runs; the final count confirms that
    // every insert landed.
    for (uint32_t r = 0; r < 20000; ++r) put(*s, r, 1, "x");
    stop = true;
    lister.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(s->cell_count(), 20000u);
}

// ---- sheet contents ----

TEST(SheetCells, GetOrCreateAndCodeReset) {
    auto s = new_sheet();
    // touch on a new position creates one record; a second touch must return the same record and
    // add nothing.
    CellRef a = touch(*s, 2, 3);
    EXPECT_EQ(a->kind(), ValueKind::Empty);
    EXPECT_EQ(a->data_type(), "s");
    EXPECT_EQ(s->cell_count(), 1u);
    CellRef b = touch(*s, 2, 3);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(s->cell_count(), 1u);

    // A value write on an existing cell changes the same record.
    CellRef c = put(*s, 2, 3, "12");
    EXPECT_EQ(c.get(), a.get());
    EXPECT_EQ(a->kind(), ValueKind::Integer);
    EXPECT_EQ(a->data_type(), "n");

    // Read without a value: the code drops to "s", the value stays.
    touch(*s, 2, 3);
    EXPECT_EQ(a->kind(), ValueKind::Integer);
    EXPECT_EQ(a->value_text(), "12");
    EXPECT_EQ(a->data_type(), "s");

    // A formula cell keeps its code.
    a->set_formula("=1+1");
    touch(*s, 2, 3);
    EXPECT_EQ(a->data_type(), "f");
    EXPECT_TRUE(a->is_formula());

    // A value write on a formula cell clears the formula; the style stays.
    a->set_style("st");
    put(*s, 2, 3, "abc");
    EXPECT_EQ(a->kind(), ValueKind::Text);
    EXPECT_EQ(a->data_type(), "s");
    EXPECT_FALSE(a->formula());
    EXPECT_EQ(a->style(), "st");
    EXPECT_EQ(s->cell_count(), 1u);

    // Row 0 and column 0 are ordinary positions.
    CellRef z = put(*s, 0, 0, "origin");
    EXPECT_NE(z.get(), a.get());
    EXPECT_EQ(s->value_text_at(0, 0), "origin");
    EXPECT_EQ(s->cell_count(), 2u);
}

// value_text_at reads without creating, so probing empty positions leaves the count at zero.
TEST(SheetCells, ValueTextAtCreatesNothing) {
    auto s = new_sheet();
    EXPECT_EQ(s->value_text_at(1, 1), "");
    EXPECT_EQ(s->cell_count(), 0u);
    EXPECT_FALSE(s->find_cell(1, 1));
    // "1.50" is stored as a Number and reads back as "1.5", so the shown text is formatted from
    // the parsed value, not the input.
    put(*s, 1, 1, "1.50");
    EXPECT_EQ(s->value_text_at(1, 1), "1.5");
    EXPECT_EQ(s->value_text_at(1, 2), "");
    EXPECT_EQ(s->value_text_at(2, 1), "");
    EXPECT_EQ(s->cell_count(), 1u);
}

TEST(SheetCells, MaxRowAndColumn) {
    // An empty sheet and a sheet with one cell at the origin both report zero for the maxima, so
    // these values alone cannot tell the two apart.
    auto s = new_sheet();
    EXPECT_EQ(s->max_row(), 0u);
    EXPECT_EQ(s->max_column(), 0u);
    touch(*s, 0, 0);
    EXPECT_EQ(s->max_row(), 0u);
    EXPECT_EQ(s->max_column(), 0u);
    touch(*s, 7, 2);  // an empty cell counts too
    put(*s, 3, 9, "x");
    EXPECT_EQ(s->max_row(), 7u);
    EXPECT_EQ(s->max_column(), 9u);
    // The largest row and column values (the 32-bit and 16-bit maxima) are stored and reported
    // without overflow.
    touch(*s, 4294967295u, 1);
    touch(*s, 1, 65535);
    EXPECT_EQ(s->max_row(), 4294967295u);
    EXPECT_EQ(s->max_column(), 65535u);
}

TEST(SheetCells, ListedRowMajorWhateverTheInsertionOrder) {
    // Inserted out of order, the three cells must still list row by row and, within a row, by
    // column.
    auto s = new_sheet();
    touch(*s, 5, 1);
    touch(*s, 1, 2);
    touch(*s, 1, 1);
    std::vector<std::string> got;
    for (const auto& c : s->cells()) got.push_back(at(c->coordinate()));
    EXPECT_EQ(got, (std::vector<std::string>{at({1, 1}), at({1, 2}), at({5, 1})}));

    // Many positions, extremes included, in random order.
    auto big = new_sheet();
    // A fixed seed keeps the test repeatable. Most positions fall under 300 in both coordinates,
    // so many repeat and must not create second cells; every fifth uses a full 32-bit row to
    // spread the keys. The set collects each packed key once, in the order the listing must
    // follow.
    std::mt19937 rng(11);
    std::set<uint64_t> keys;
    std::vector<Coordinate> extremes = {{0, 0}, {0, 65535}, {1, 0}, {4294967295u, 0},
                                        {4294967295u, 65535}, {65536, 1}, {1, 65535}};
    for (auto c : extremes) {
        touch(*big, c.row, c.column);
        keys.insert(pack_key(c));
    }
    for (int i = 0; i < 5000; ++i) {
        Coordinate c{static_cast<uint32_t>(rng() % 300), static_cast<uint16_t>(rng() % 300)};
        if (i % 5 == 0) c.row = static_cast<uint32_t>(rng());
        touch(*big, c.row, c.column);
        keys.insert(pack_key(c));
    }
    std::vector<uint64_t> listed;
    for (const auto& c : big->cells()) listed.push_back(pack_key(c->coordinate()));
    EXPECT_EQ(listed, std::vector<uint64_t>(keys.begin(), keys.end()));
    expect_consistent(*big);
}

// Past a quarter million slots the table's arrays lie in huge pages; it
// grows into them and keeps every cell findable.
TEST(SheetCells, ALargeTableKeepsEveryCell) {
    // 3000 rows by 100 columns gives 300000 cells, above the quarter million named in the comment
    // before this test.
    auto s = new_sheet();
    constexpr uint32_t kRows = 3000;
    constexpr uint16_t kCols = 100;
    for (uint32_t r = 0; r < kRows; ++r)
        for (uint16_t c = 0; c < kCols; ++c) touch(*s, r, c);
    EXPECT_EQ(s->cell_count(), size_t{kRows} * kCols);
    // A sample of every seventh row and every third column is looked up by position to confirm
    // each cell survived the growth.
    for (uint32_t r = 0; r < kRows; r += 7)
        for (uint16_t c = 0; c < kCols; c += 3) {
            auto cell = s->find_cell(r, c);
            ASSERT_TRUE(cell) << r << "," << c;
            EXPECT_EQ(pack_key(cell->coordinate()), pack_key(Coordinate{r, c}));
        }
    EXPECT_FALSE(s->find_cell(kRows, 0));
    expect_consistent(*s);
}

// Ranges are kept with no checks and in the order added: no swapping of reversed ends, no removal
// of duplicates, no clamping, and no cells created. The field order, as the assertions show, is
// start row, end row, start column, end column.
TEST(SheetMerges, KeptExactlyAsGiven) {
    auto s = new_sheet();
    EXPECT_TRUE(s->merged_ranges().empty());
    s->add_merged_range({5, 2, 4, 1});  // start after end
    s->add_merged_range({1, 1, 1, 3});
    s->add_merged_range({5, 2, 4, 1});  // a duplicate
    s->add_merged_range({4294967295u, 0, 65535, 0});
    auto m = s->merged_ranges();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].start_row, 5u);
    EXPECT_EQ(m[0].end_row, 2u);
    EXPECT_EQ(m[0].start_col, 4u);
    EXPECT_EQ(m[0].end_col, 1u);
    EXPECT_EQ(m[1].end_col, 3u);
    EXPECT_EQ(m[2].start_row, 5u);
    EXPECT_EQ(m[3].start_row, 4294967295u);
    EXPECT_EQ(m[3].start_col, 65535u);
    EXPECT_EQ(s->cell_count(), 0u);
}

// Two comments may share a position, and an empty text and author are kept.
TEST(SheetComments, ListedInOrderAndSharedAsRecords) {
    auto s = new_sheet();
    s->add_comment(3, 2, "first", "Ann");
    s->add_comment(3, 2, "second", "Bob");
    s->add_comment(0, 0, "", "");
    EXPECT_EQ(s->cell_count(), 0u);  // comments need no cell
    auto cs = s->comments();
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0]->text(), "first");
    EXPECT_EQ(cs[0]->author(), "Ann");
    EXPECT_EQ(cs[1]->text(), "second");
    EXPECT_EQ(cs[1]->author(), "Bob");
    EXPECT_EQ(at(cs[1]->coordinate()), at({3, 2}));
    EXPECT_EQ(cs[2]->text(), "");

    // comments() hands out the stored records themselves, so edits made through one listing show
    // in the next, which returns the same pointer.
    cs[0]->set_text("changed");
    cs[0]->set_author("Cy");
    auto again = s->comments();
    EXPECT_EQ(again[0].get(), cs[0].get());
    EXPECT_EQ(again[0]->text(), "changed");
    EXPECT_EQ(again[0]->author(), "Cy");
}

TEST(SheetNameAndState, StoredUnchanged) {
    // Neither the name nor the state is checked; an empty name and any state string are stored and
    // read back unchanged.
    auto s = make_ref<SheetRecord>("", "hidden");
    EXPECT_EQ(s->name(), "");
    EXPECT_EQ(s->state(), "hidden");
    for (const char* st : {"", "veryHidden", "visible", " odd state "}) {
        s->set_state(st);
        EXPECT_EQ(s->state(), st);
    }
    s->set_name("R\xC3\xA9sum\xC3\xA9");
    EXPECT_EQ(s->name(), "R\xC3\xA9sum\xC3\xA9");
}

// ---- dimensions ----

TEST(SheetDimensions, DefaultsAndRecords) {
    // Before any setter runs, every row reads the default height of 20.0 and every column the
    // default width of 22.5, even at the extreme indices.
    auto s = new_sheet();
    EXPECT_EQ(s->default_height(), 20.0);
    EXPECT_EQ(s->default_width(), 22.5);
    for (uint32_t r : {0u, 1u, 4294967295u}) {
        EXPECT_EQ(s->row_height(r), 20.0);
        EXPECT_FALSE(s->row_hidden(r));
    }
    for (uint16_t c : {0, 1, 65535}) {
        EXPECT_EQ(s->column_width(c), 22.5);
        EXPECT_FALSE(s->column_hidden(c));
    }
    EXPECT_TRUE(s->rows_unlocked().empty());  // reading created nothing
    EXPECT_TRUE(s->columns_unlocked().empty());

    // Setting one field creates a record only for that row; neighbouring rows still read the
    // default.
    s->set_row_height(3, 35.5);
    EXPECT_EQ(s->row_height(3), 35.5);
    EXPECT_EQ(s->row_height(4), 20.0);
    EXPECT_FALSE(s->row_hidden(3));

    s->set_column_hidden(2, true);
    EXPECT_EQ(s->column_width(2), 22.5);
    EXPECT_TRUE(s->column_hidden(2));

    // Setting a flag to false still makes a record, with the default height.
    s->set_row_hidden(5, false);
    ASSERT_EQ(s->rows_unlocked().count(5), 1u);
    // A new record holds its own row number, the default height, and false or zero for every flag
    // and the level.
    const RowDimension& r5 = s->rows_unlocked().at(5);
    EXPECT_EQ(r5.row_num, 5u);
    EXPECT_EQ(r5.height, 20.0);
    EXPECT_FALSE(r5.hidden);
    EXPECT_FALSE(r5.collapsed);
    EXPECT_EQ(r5.level, 0u);

    // Hiding keeps the height; setting the height keeps the flag.
    s->set_row_hidden(3, true);
    EXPECT_EQ(s->row_height(3), 35.5);
    s->set_row_height(3, 20.0);
    EXPECT_TRUE(s->row_hidden(3));
    s->set_column_width(2, 8.0);
    EXPECT_TRUE(s->column_hidden(2));
    s->set_column_hidden(2, false);
    EXPECT_EQ(s->column_width(2), 8.0);
    ASSERT_EQ(s->columns_unlocked().count(2), 1u);
    EXPECT_EQ(s->columns_unlocked().at(2).col_num, 2u);

    // Stored as given: row 0, negative, not-a-number, infinite.
    s->set_row_height(0, 0.0);
    s->set_column_width(0, -1.0);
    s->set_column_width(65535, NAN);
    s->set_row_height(4294967295u, HUGE_VAL);
    EXPECT_EQ(s->row_height(0), 0.0);
    EXPECT_EQ(s->column_width(0), -1.0);
    EXPECT_TRUE(std::isnan(s->column_width(65535)));
    EXPECT_EQ(s->row_height(4294967295u), HUGE_VAL);

    // Rows are visited in ascending key order, and each key must equal the row number stored in
    // its record.
    std::vector<uint32_t> rows;
    for (const auto& [k, d] : s->rows_unlocked()) {
        EXPECT_EQ(k, d.row_num);
        rows.push_back(k);
    }
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 3, 5, 4294967295u}));
    EXPECT_EQ(s->cell_count(), 0u);
}

// ---- deletion ----

struct SpanCase {
    // Row or column of each cell, one cell per entry.
    const char* name;
    std::vector<uint32_t> at;  // rows (or columns) holding one cell each
    // The deletion starts at idx and removes amount rows or columns; an end past the maximum is
    // covered by the cases.
    uint32_t idx, amount;
    std::vector<int64_t> moved;  // where each cell ends up; -1: removed
};

// Runs one deletion case along rows or columns. The other number of each
// cell varies, and must never change.
template <bool Rows>
void run_span(const SpanCase& c) {
    SCOPED_TRACE(c.name);
    auto s = new_sheet();
    std::vector<CellRef> held;
    std::vector<Coordinate> before;
    for (size_t i = 0; i < c.at.size(); ++i) {
        uint32_t other = 1 + static_cast<uint32_t>(i % 3);
        Coordinate p = Rows ? Coordinate{c.at[i], static_cast<uint16_t>(other)}
                            : Coordinate{other, static_cast<uint16_t>(c.at[i])};
        before.push_back(p);
        held.push_back(put(*s, p.row, p.column, "cell " + std::to_string(i)));
    }
    if (Rows)
        s->delete_rows(c.idx, c.amount);
    else
        s->delete_columns(static_cast<uint16_t>(c.idx), static_cast<uint16_t>(c.amount));

    size_t kept = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE("cell " + std::to_string(i) + " at " + at(before[i]));
        Coordinate now = held[i]->coordinate();
        // A removed cell's position may now hold a record that moved in, so the check only
        // requires that the removed record is not the one found there.
        if (c.moved[i] < 0) {
            // Gone from the sheet; the handle keeps its old position.
            EXPECT_EQ(at(now), at(before[i]));
            EXPECT_NE(s->find_cell(now.row, now.column).get(), held[i].get());
            continue;
        }
        ++kept;
        Coordinate want = before[i];
        if (Rows)
            want.row = static_cast<uint32_t>(c.moved[i]);
        else
            want.column = static_cast<uint16_t>(c.moved[i]);
        EXPECT_EQ(at(now), at(want));
        EXPECT_EQ(s->find_cell(want.row, want.column).get(), held[i].get());
        EXPECT_EQ(s->value_text_at(want.row, want.column), "cell " + std::to_string(i));
    }
    // The count must equal the kept cells exactly, so a deletion that left stale entries or made
    // extra ones fails here.
    EXPECT_EQ(s->cell_count(), kept);
    expect_consistent(*s);
}

TEST(DeleteRows, ShiftTable) {
    // M is the largest row value. Example "middle span": idx 2, amount 3 removes rows 2 to 4, and
    // rows 5 and 6 move up by 3 to 2 and 3. In "end past the maximum", idx 5 plus amount M runs
    // beyond the row range, so every row from 5 up, M included, is removed. In "all but the last
    // row", rows 0 to M-1 go and row M moves down by M to 0.
    const uint32_t M = 4294967295u;
    const SpanCase cases[] = {
        {"middle span", {1, 2, 3, 4, 5, 6}, 2, 3, {1, -1, -1, -1, 2, 3}},
        {"amount zero", {1, 2, 3, 4, 5, 6}, 5, 0, {1, 2, 3, 4, 5, 6}},
        {"beyond all cells", {1, 2, 3, 4, 5, 6}, 100, 10, {1, 2, 3, 4, 5, 6}},
        {"span holds no cell", {1, 10, 20}, 3, 4, {1, 6, 16}},
        {"span ends on a cell", {2, 3, 4, 5}, 2, 2, {-1, -1, 2, 3}},
        {"just below the span", {1, 2}, 2, 1, {1, -1}},
        {"idx zero", {0, 1, 2}, 0, 1, {-1, 0, 1}},
        {"idx zero, amount zero", {0, 1}, 0, 0, {0, 1}},
        {"long gap", {1, 4000000000u}, 2, 3999999998u, {1, 2}},
        {"end past the maximum", {1, 10, M}, 5, M, {1, -1, -1}},
        {"last row", {0, M - 1, M}, M, 1, {0, M - 1, -1}},
        {"last row, huge amount", {M}, M, M, {-1}},
        {"all but the last row", {0, 5, M}, 0, M, {-1, -1, 0}},
        {"empty sheet", {}, 0, 10, {}},
    };
    for (const auto& c : cases) run_span<true>(c);
}

TEST(DeleteColumns, ShiftTable) {
    // The same shapes as the row table, limited to the 16-bit column range; idx and amount are
    // narrowed to uint16_t before the call.
    const uint32_t M = 65535;
    const SpanCase cases[] = {
        {"middle span", {1, 2, 3, 4, 5, 6}, 2, 3, {1, -1, -1, -1, 2, 3}},
        {"amount zero", {1, 2, 3, 4, 5, 6}, 5, 0, {1, 2, 3, 4, 5, 6}},
        {"beyond all cells", {1, 2, 3, 4, 5, 6}, 100, 10, {1, 2, 3, 4, 5, 6}},
        {"span holds no cell", {1, 10, 20}, 3, 4, {1, 6, 16}},
        {"idx zero", {0, 1, 2}, 0, 1, {-1, 0, 1}},
        {"end past the maximum", {1, 10, M}, 5, M, {1, -1, -1}},
        {"last column", {0, M - 1, M}, M, 1, {0, M - 1, -1}},
        {"last column, huge amount", {M}, M, M, {-1}},
        {"all but the last column", {0, 5, M}, 0, M, {-1, -1, 0}},
    };
    for (const auto& c : cases) run_span<false>(c);
}

TEST(Deletion, HeldCellsAndTheDocumentExample) {
    auto s = new_sheet();
    // Seven slots let each handle's index equal its row; slot 0 stays unused.
    std::vector<CellRef> h(7);
    for (uint32_t r = 1; r <= 6; ++r) h[r] = put(*s, r, 1, "v" + std::to_string(r));
    // Rows 2 to 4 go; row 5 moves to 2 and row 6 to 3, so the largest row drops to 3.
    s->delete_rows(2, 3);
    EXPECT_EQ(s->value_text_at(2, 1), "v5");
    EXPECT_EQ(s->max_row(), 3u);
    EXPECT_EQ(h[6]->coordinate().row, 3u);
    EXPECT_EQ(h[3]->coordinate().row, 3u);  // removed, keeps its row
    CellRef now3 = touch(*s, 3, 1);
    EXPECT_EQ(now3.get(), h[6].get());
    EXPECT_NE(now3.get(), h[3].get());

    // Writes through a removed handle reach no sheet; a later cell at its old
    // position is a new record.
    h[2]->write_text("orphan");
    EXPECT_EQ(s->value_text_at(2, 1), "v5");
    // h[2] and h[3] were already removed; rows 1 to 3 now hold the cells first at rows 1, 5 and 6,
    // so this removes the last three and empties the sheet.
    s->delete_rows(1, 3);
    EXPECT_EQ(s->cell_count(), 0u);
    CellRef fresh = touch(*s, 2, 1);
    EXPECT_NE(fresh.get(), h[5].get());
    EXPECT_EQ(fresh->kind(), ValueKind::Empty);
    // The removed record keeps the value it last had in the sheet.
    EXPECT_EQ(h[5]->value_text(), "v5");

    // Columns: the cell that was at column 6 reads C1 afterwards.
    auto t = new_sheet();
    std::vector<CellRef> k;
    for (uint16_t c = 1; c <= 6; ++c) k.push_back(put(*t, 1, c, std::to_string(c)));
    // Columns 2 to 4 go; column 6 moves left by 3 to column 3, which letter_coordinate writes as C
    // for row 1.
    t->delete_columns(2, 3);
    Coordinate p = k[5]->coordinate();
    EXPECT_EQ(letter_coordinate(p.row, p.column), "C1");
    EXPECT_EQ(t->max_column(), 3u);
}

TEST(Deletion, MergesCommentsAndDimensionsStay) {
    auto s = new_sheet();
    // Eight cells sit in column 2, rows 1 to 8, each holding its row number as text.
    for (uint32_t r = 1; r <= 8; ++r) put(*s, r, 2, std::to_string(r));
    s->add_comment(5, 2, "note", "Ann");
    s->add_merged_range({4, 6, 1, 3});
    s->set_row_height(5, 31.0);
    s->set_row_height(10, 12.0);
    s->set_column_width(2, 9.0);
    // Only cells move: after removing row 2 the cell first at row 5 is at row 4, and after
    // removing column 1 it is in column 1. The comment, the merge and the row and column sizes
    // keep their original numbers.
    s->delete_rows(2, 1);
    s->delete_columns(1, 1);  // column 2 moves to 1

    auto cs = s->comments();
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(at(cs[0]->coordinate()), at({5, 2}));
    auto m = s->merged_ranges();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].start_row, 4u);
    EXPECT_EQ(m[0].end_row, 6u);
    EXPECT_EQ(m[0].start_col, 1u);
    EXPECT_EQ(m[0].end_col, 3u);
    EXPECT_EQ(s->row_height(5), 31.0);
    EXPECT_EQ(s->row_height(10), 12.0);
    EXPECT_EQ(s->column_width(2), 9.0);
    EXPECT_EQ(s->column_width(1), 22.5);
    EXPECT_EQ(s->value_text_at(4, 1), "5");
    EXPECT_EQ(s->max_column(), 1u);
}

TEST(Deletion, LargeSheet) {
    auto s = new_sheet();
    const uint32_t rows = 3000;
    const uint16_t cols = 100;
    // Cells fill rows 0 to 2999 and columns 1 to 100, each holding r * 1000 + c, so any cell's
    // text names where it started.
    for (uint32_t r = 0; r < rows; ++r)
        for (uint16_t c = 1; c <= cols; ++c) put(*s, r, c, std::to_string(r * 1000 + c));
    ASSERT_EQ(s->cell_count(), 300000u);
    EXPECT_EQ(s->max_row(), rows - 1);

    // Rows 1000 to 1499 go, leaving 2500 rows of 100 cells; then columns 1 to 50 go, and columns
    // 51 to 100 move to 1 to 50, halving the count to 125000.
    s->delete_rows(1000, 500);
    ASSERT_EQ(s->cell_count(), 250000u);
    EXPECT_EQ(s->max_row(), 2499u);
    s->delete_columns(1, 50);
    ASSERT_EQ(s->cell_count(), 125000u);
    EXPECT_EQ(s->max_column(), 50u);
    for (uint32_t r = 0; r < 2500; ++r) {
        // Rows from 1000 on came from 500 rows further down, and each column from 50 to the right;
        // for example, row 1000, column 1 must read 1500 * 1000 + 1 + 50, that is "1500051".
        uint32_t from = r < 1000 ? r : r + 500;
        for (uint16_t c = 1; c <= 50; ++c)
            ASSERT_EQ(s->value_text_at(r, c), std::to_string(from * 1000 + c + 50))
                << at({r, c});
        ASSERT_EQ(s->value_text_at(r, 51), "");
    }
    expect_consistent(*s);
}

// ---- shared records after a copy ----

struct CopyFixture {
    // The source sits in a book, so copies made through the book share its records. Rows 2 and 3
    // exist to be deleted; row 4 carries a formula, style, hidden value and comment; row 5 keeps
    // an Integer under the "s" code; rows 6 and 7 hold a long text and a datetime in other
    // columns.
    Ref<BookRecord> book = make_ref<BookRecord>();
    Ref<SheetRecord> src;
    CopyFixture() {
        src = book->add_sheet("Data", "visible");
        put(*src, 1, 1, "stays");
        put(*src, 2, 1, "removed");
        put(*src, 3, 1, "removed too");
        CellRef f = put(*src, 4, 1, "5");
        f->set_formula("=2+3");
        f->set_style("s1");
        f->set_hidden_value("h1");
        put(*src, 5, 1, "12");
        touch(*src, 5, 1);  // Integer with code "s"
        put(*src, 6, 2, "a text too long to be stored inline");
        put(*src, 7, 3, "2024-01-05 10:00:00");
        src->add_comment(4, 1, "note", "Ann");
    }
};

// The deleting sheet moves copies of its own; the other keeps the originals
// where they were, and both tables stay consistent with their records.
TEST(CopyThenDelete, DeletingInTheSourceLeavesTheCopyAsItWas) {
    CopyFixture fx;
    // The copy's table holds the same records as the source, so each record counts two tables.
    Ref<SheetRecord> copy = fx.book->copy_sheet(*fx.src);
    CellRef orig4 = copy->find_cell(4, 1);
    ASSERT_EQ(orig4.get(), fx.src->find_cell(4, 1).get());
    EXPECT_EQ(orig4->tables(), 2u);
    const auto copy_before = seen(*copy);

    // Rows 2 and 3 go from the source only. The cells below move up by two there, and the copy
    // must still list the same records at the same positions.
    fx.src->delete_rows(2, 2);
    expect_consistent(*fx.src);
    expect_consistent(*copy);
    EXPECT_EQ(seen(*copy), copy_before);
    EXPECT_EQ(at(orig4->coordinate()), at({4, 1}));

    EXPECT_EQ(layout(*fx.src),
              (std::vector<std::pair<std::string, std::string>>{
                  {at({1, 1}), "stays"},
                  {at({2, 1}), "5"},
                  {at({3, 1}), "12"},
                  {at({4, 2}), "a text too long to be stored inline"},
                  {at({5, 3}), "2024-01-05 10:00:00"}}));
    // The moved copy carries every field of the original.
    CellRef moved = fx.src->find_cell(2, 1);
    // The source's cell at row 2 is a new record copied from the original at row 4, whose
    // coordinate in the copy is still row 4.
    EXPECT_NE(moved.get(), orig4.get());
    EXPECT_EQ(moved->formula(), "=2+3");
    EXPECT_EQ(moved->style(), "s1");
    EXPECT_EQ(moved->hidden_value(), "h1");
    EXPECT_EQ(moved->data_type(), "f");
    EXPECT_TRUE(moved->is_formula());
    EXPECT_EQ(fx.src->find_cell(3, 1)->data_type(), "s");
    EXPECT_EQ(fx.src->find_cell(3, 1)->kind(), ValueKind::Integer);
    EXPECT_EQ(fx.src->find_cell(5, 3)->kind(), ValueKind::DateTime);
    // Once each sheet holds its own record for that cell, both the original and its moved copy
    // count one table.
    EXPECT_EQ(orig4->tables(), 1u);
    EXPECT_EQ(moved->tables(), 1u);

    // A cell in front of the span is still shared; moved ones are not.
    fx.src->find_cell(1, 1)->write_text("both");
    EXPECT_EQ(copy->value_text_at(1, 1), "both");
    moved->write_text("only source");
    EXPECT_EQ(copy->value_text_at(4, 1), "5");

    // Writes in the copy find the originals: no second cell appears.
    size_t n = copy->cell_count();
    EXPECT_EQ(put(*copy, 4, 1, "x").get(), orig4.get());
    put(*copy, 2, 1, "y");
    EXPECT_EQ(copy->cell_count(), n);
    EXPECT_EQ(fx.src->value_text_at(2, 1), "only source");
    expect_consistent(*copy);

    // Comments are not moved and stay shared.
    EXPECT_EQ(fx.src->comments()[0].get(), copy->comments()[0].get());

    // Now delete in the copy: the source reads as before.
    const auto src_before = seen(*fx.src);
    // Removing row 1 in the copy moves its record at row 4, which holds "x", up to row 3; the
    // source must read exactly as before.
    copy->delete_rows(1, 1);
    expect_consistent(*copy);
    expect_consistent(*fx.src);
    EXPECT_EQ(seen(*fx.src), src_before);
    EXPECT_EQ(copy->value_text_at(3, 1), "x");
}

TEST(CopyThenDelete, DeletingInTheCopyLeavesTheSourceAsItWas) {
    CopyFixture fx;
    Ref<BookRecord> other = make_ref<BookRecord>();
    // The other book holds no sheets yet, so the copy is named "Sheet 1" even though the source is
    // named "Data".
    Ref<SheetRecord> copy = other->copy_sheet(*fx.src);  // into another book
    EXPECT_EQ(copy->name(), "Sheet 1");
    const auto src_before = seen(*fx.src);
    // The source book's JSON is taken before the deletion, so any change reaching it through
    // shared records would show in the comparison below.
    auto json_before = fx.book->to_json();
    ASSERT_TRUE(json_before.ok());

    // Removing column 1 removes every cell in it; the cells in columns 2 and 3 move left by one.
    copy->delete_columns(1, 1);
    expect_consistent(*copy);
    expect_consistent(*fx.src);
    EXPECT_EQ(seen(*fx.src), src_before);
    EXPECT_EQ(fx.book->to_json().value(), json_before.value());
    EXPECT_EQ(layout(*copy),
              (std::vector<std::pair<std::string, std::string>>{
                  {at({6, 1}), "a text too long to be stored inline"},
                  {at({7, 2}), "2024-01-05 10:00:00"}}));

    // A third sheet sharing the same records: deleting in the middle one
    // disturbs neither of the others.
    CopyFixture fy;
    // b and c are the second and third sheets of this book, so c is named "Sheet 3"; the datetime
    // record then counts three tables.
    Ref<SheetRecord> b = fy.book->copy_sheet(*fy.src);
    Ref<SheetRecord> c = fy.book->copy_sheet(*b);
    EXPECT_EQ(c->name(), "Sheet 3");
    EXPECT_EQ(fy.src->find_cell(7, 3)->tables(), 3u);
    const auto a_before = seen(*fy.src);
    const auto c_before = seen(*c);
    // b removes rows 1 to 3, which moves its datetime cell from row 7 to row 4. This gives b its
    // own copy of the record, leaving the original in the other two sheets.
    b->delete_rows(1, 3);
    for (const SheetRecord* s : {fy.src.get(), b.get(), c.get()}) expect_consistent(*s);
    EXPECT_EQ(seen(*fy.src), a_before);
    EXPECT_EQ(seen(*c), c_before);
    EXPECT_EQ(b->value_text_at(4, 3), "2024-01-05 10:00:00");
    EXPECT_EQ(fy.src->find_cell(7, 3)->tables(), 2u);
}

TEST(CopyThenDelete, TableCountFollowsTheSheets) {
    CopyFixture fx;
    CellRef r = fx.src->find_cell(1, 1);
    {
        // A copy made through the sheet, with no book, still shares the records while it exists.
        Ref<SheetRecord> loose = fx.src->copy();  // a copy in no book
        EXPECT_EQ(r->tables(), 2u);
    }
    EXPECT_EQ(r->tables(), 1u);  // the copy went with its last handle
    // Removing row 1 from the only remaining table leaves the record in no table; this test's
    // handle keeps it alive.
    fx.src->delete_rows(1, 1);
    EXPECT_EQ(r->tables(), 0u);
    // Deleting alone moves the records themselves, not copies.
    CellRef six = fx.src->find_cell(5, 2);
    ASSERT_TRUE(six);
    EXPECT_EQ(six->value_text(), "a text too long to be stored inline");
    // This is the formula record first at row 4, now at row 3; after one more deletion the same
    // pointer must be found at row 2.
    CellRef held = fx.src->find_cell(3, 1);
    fx.src->delete_rows(1, 1);
    EXPECT_EQ(fx.src->find_cell(2, 1).get(), held.get());
}

// ---- the cell table ----

TEST(CellTable, GrowsAndFindsEveryKey) {
    // An empty table returns null for any key.
    CellTable t;
    EXPECT_EQ(t.find(pack_key(0, 0)), nullptr);
    std::vector<Coordinate> keys;
    // Keys that differ only in high bits, only in the column, and at random.
    for (uint32_t i = 0; i < 20000; ++i) keys.push_back({i << 12, 0});
    for (uint32_t i = 0; i < 20000; ++i) keys.push_back({7, static_cast<uint16_t>(i)});
    std::mt19937 rng(3);
    std::set<uint64_t> used;
    for (auto c : keys) used.insert(pack_key(c));
    while (keys.size() < 100000) {
        Coordinate c{static_cast<uint32_t>(rng()), static_cast<uint16_t>(rng())};
        if (used.insert(pack_key(c)).second) keys.push_back(c);
    }
    std::vector<CellRef> recs;
    size_t next_check = 1;
    for (size_t i = 0; i < keys.size(); ++i) {
        recs.push_back(CellRecord::create(keys[i], nullptr));
        t.insert_new(recs.back());
        ASSERT_EQ(t.size(), i + 1);
        // A full lookup of every inserted key runs at sizes 1, 2, 4, 8 and so on and at the end,
        // so each growth stage is checked while the total work stays roughly linear.
        if (i + 1 == next_check || i + 1 == keys.size()) {
            next_check *= 2;
            for (size_t j = 0; j <= i; ++j)
                ASSERT_EQ(t.find(pack_key(keys[j])), recs[j].get()) << at(keys[j]);
        }
    }
    // Random keys not in the set must not be found; keys that happen to be in use are skipped.
    for (uint32_t i = 0; i < 1000; ++i) {
        Coordinate c{static_cast<uint32_t>(rng()), static_cast<uint16_t>(rng())};
        if (!used.count(pack_key(c))) {
            ASSERT_EQ(t.find(pack_key(c)), nullptr);
        }
    }
    size_t visited = 0;
    // for_each must visit each record exactly once, and each counts exactly one table.
    t.for_each([&](CellRecord* r) {
        ++visited;
        EXPECT_EQ(r->tables(), 1u);
    });
    EXPECT_EQ(visited, keys.size());
    // The table holds its own reference beside the one in recs.
    EXPECT_EQ(recs[0]->ref_count(), 2u);  // ours and the table's
}

TEST(CellTable, PutTakeAllAndReuse) {
    CellTable t;
    CellRef a = CellRecord::create({1, 1}, nullptr);
    CellRef b = CellRecord::create({1, 1}, nullptr);
    CellRef c = CellRecord::create({2, 1}, nullptr);
    // a and b share a position, so putting b replaces a: the size stays at two, and a loses both
    // its table count and the table's reference.
    t.put(a);
    t.put(c);
    EXPECT_EQ(t.size(), 2u);
    t.put(b);  // replaces a
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.find(pack_key(1, 1)), b.get());
    EXPECT_EQ(a->tables(), 0u);
    EXPECT_EQ(a->ref_count(), 1u);
    EXPECT_EQ(b->tables(), 1u);

    // take_all empties the table and passes its references to the caller, so b counts no table but
    // still has two references until the returned vector is cleared.
    auto all = t.take_all();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.find(pack_key(1, 1)), nullptr);
    EXPECT_EQ(t.find(pack_key(2, 1)), nullptr);
    EXPECT_EQ(b->tables(), 0u);
    EXPECT_EQ(b->ref_count(), 2u);
    all.clear();
    EXPECT_EQ(b->ref_count(), 1u);

    // The emptied table takes records again, and grows from a reservation.
    t.reserve(5000);
    // After take_all and a reserve, the table accepts 5000 new keys plus a record put under a
    // position none of them use.
    std::vector<CellRef> recs;
    for (uint32_t i = 0; i < 5000; ++i) {
        recs.push_back(CellRecord::create({i, 3}, nullptr));
        t.insert_new(recs.back());
    }
    t.put(a);
    EXPECT_EQ(t.size(), 5001u);
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(t.find(pack_key(i, 3)), recs[i].get());
    EXPECT_EQ(t.find(pack_key(1, 1)), a.get());
    // clear drops the table's references and table counts, leaving only the handles held here.
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(a->ref_count(), 1u);
    EXPECT_EQ(recs[0]->tables(), 0u);
}

// ---- the book ----

TEST(Book, AddAndLookUpSheets) {
    auto book = make_ref<BookRecord>();
    EXPECT_EQ(book->sheet_count(), 0u);
    // sheet_at takes a signed index: negative or out-of-range values, including INT32_MIN, give
    // null rather than a sheet.
    EXPECT_FALSE(book->sheet_at(0));
    auto a = book->add_sheet("Data", "visible");
    auto b = book->add_sheet("Data", "hidden");
    auto c = book->add_sheet("", "anything");
    EXPECT_EQ(book->sheet_count(), 3u);
    EXPECT_EQ(book->sheet_at(0).get(), a.get());
    EXPECT_EQ(book->sheet_at(2).get(), c.get());
    EXPECT_FALSE(book->sheet_at(-1));
    EXPECT_FALSE(book->sheet_at(3));
    EXPECT_FALSE(book->sheet_at(INT32_MIN));
    // Name lookup is exact, including case and trailing spaces, and returns the first sheet with
    // that name in book order.
    EXPECT_EQ(book->sheet_named("Data").get(), a.get());  // the first of the name
    EXPECT_EQ(book->sheet_named("").get(), c.get());
    EXPECT_FALSE(book->sheet_named("data"));
    EXPECT_FALSE(book->sheet_named("Data "));
    EXPECT_EQ(b->state(), "hidden");
    EXPECT_EQ(c->state(), "anything");
    auto all = book->sheets();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].get(), b.get());

    // A renamed sheet is found under its new name only.
    b->set_name("Other");
    EXPECT_EQ(book->sheet_named("Other").get(), b.get());
    EXPECT_EQ(book->sheet_named("Data").get(), a.get());
}

TEST(Book, CopyNamesAndSharing) {
    auto book = make_ref<BookRecord>();
    auto src = book->add_sheet("Report", "hidden");
    put(*src, 1, 1, "12");
    src->add_merged_range({1, 1, 1, 2});
    src->set_row_height(1, 30.0);
    src->set_column_hidden(2, true);
    src->add_comment(1, 1, "check", "Ann");

    // A copy is named "Sheet N", where N is the book's sheet count once the copy is added. The
    // source is first, so its copy is "Sheet 2"; the state is copied too.
    auto c2 = book->copy_sheet(*src);
    EXPECT_EQ(c2->name(), "Sheet 2");
    EXPECT_EQ(c2->state(), "hidden");
    // This makes the book's third sheet, so the next copy becomes the fourth and is named "Sheet
    // 4" as well; two sheets then share the name.
    book->add_sheet("Sheet 4", "visible");
    auto c4 = book->copy_sheet(*c2);
    EXPECT_EQ(c4->name(), "Sheet 4");  // the count decides; names are not compared
    EXPECT_NE(book->sheet_named("Sheet 4").get(), c4.get());  // the earlier one
    EXPECT_EQ(book->sheet_count(), 4u);

    // Copied as tables: dimensions and merges.
    EXPECT_EQ(c2->row_height(1), 30.0);
    EXPECT_TRUE(c2->column_hidden(2));
    ASSERT_EQ(c2->merged_ranges().size(), 1u);
    EXPECT_EQ(c2->default_height(), 20.0);
    EXPECT_EQ(c2->default_width(), 22.5);

    // Cell and comment records are shared.
    CellRef via_copy = touch(*c2, 1, 1);
    EXPECT_EQ(via_copy.get(), src->find_cell(1, 1).get());
    via_copy->write_text("TRUE");
    EXPECT_EQ(src->value_text_at(1, 1), "true");
    c2->comments()[0]->set_text("seen by both");
    EXPECT_EQ(src->comments()[0]->text(), "seen by both");

    // Everything else is the sheet's own.
    put(*c2, 9, 9, "new");
    c2->add_comment(2, 2, "own", "Bob");
    c2->add_merged_range({3, 3, 3, 3});
    c2->set_row_height(1, 5.0);
    c2->set_column_width(7, 1.0);
    c2->set_state("visible");
    EXPECT_EQ(src->cell_count(), 1u);
    EXPECT_EQ(src->comments().size(), 1u);
    EXPECT_EQ(src->merged_ranges().size(), 1u);
    EXPECT_EQ(src->row_height(1), 30.0);
    EXPECT_EQ(src->column_width(7), 22.5);
    EXPECT_EQ(src->state(), "hidden");
    EXPECT_EQ(src->name(), "Report");

    // A sheet that belongs to no book can be copied too.
    auto loose = new_sheet("Loose");
    put(*loose, 3, 3, "x");
    // Copying a sheet from no book still names the copy by this book's count: it becomes the fifth
    // sheet, "Sheet 5", and carries the cell.
    auto c5 = book->copy_sheet(*loose);
    EXPECT_EQ(c5->name(), "Sheet 5");
    EXPECT_EQ(c5->value_text_at(3, 3), "x");
}

}  // namespace
}  // namespace brindel
