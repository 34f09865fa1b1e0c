// The pieces of the .xlsx reader: the zip directory over crafted archives,
// the date-format classifier, date serials, shared-formula shifting and
// relationship targets, and large sheet parts read in pieces against the
// same parts read whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "formula_shift.hpp"
#include "number_format.hpp"
#include "pool.hpp"
#include "sheet_reader.hpp"
#include "workbook_reader.hpp"
#include "zip_reader.hpp"

using namespace brindel;
using namespace brindel::xlsx;

namespace {

struct Part {
    std::string name, data;
    bool deflate = true;
};

void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
}

// Returns a raw deflate stream, with no zlib header or trailer, because the negative window bits
// ask for that; zip method 8 stores data in this form.
std::string raw_deflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized by deflateBound, so a single deflate call with Z_FINISH has room for the
    // whole input.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The string is cut down to the bytes deflate actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zip archive of the parts; `declared` overrides each part's declared size.
std::string zip(const std::vector<Part>& parts, const std::vector<uint32_t>& declared = {},
                const std::string& comment = "") {
    // `out` gathers each local header followed by its body; `dir` gathers the central directory
    // records, which go after every body.
    std::string out, dir;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        // A stored part (method 0) keeps its bytes as they are, so its text can be found and
        // altered in the archive.
        std::string body = p.deflate ? raw_deflate(p.data) : p.data;
        // The CRC covers the uncompressed data. Changing a stored byte afterwards leaves the sizes
        // right but the checksum wrong.
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), static_cast<uInt>(p.data.size())));
        // This is the uncompressed size the archive claims. An entry in `declared` replaces the
        // true size, which lets a test make the archive lie about it.
        uint32_t size = i < declared.size() ? declared[i] : static_cast<uint32_t>(p.data.size());
        // The local header's offset is written into the matching central record, so the reader
        // jumps to where this header starts.
        uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        // The fields are: version needed 20, flags 0, method (8 deflated or 0 stored), time 0 and
        // date 0.
        put16(out, 20), put16(out, 0), put16(out, p.deflate ? 8 : 0), put16(out, 0), put16(out, 0);
        // The compressed size is always the real body length; only the uncompressed size can be
        // false.
        put32(out, crc), put32(out, static_cast<uint32_t>(body.size())), put32(out, size);
        put16(out, static_cast<uint16_t>(p.name.size())), put16(out, 0);
        out += p.name + body;
        put32(dir, 0x02014b50);
        // The fields are: version made by, version needed, flags and method.
        put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, p.deflate ? 8 : 0);
        put16(dir, 0), put16(dir, 0);
        put32(dir, crc), put32(dir, static_cast<uint32_t>(body.size())), put32(dir, size);
        put16(dir, static_cast<uint16_t>(p.name.size())), put16(dir, 0), put16(dir, 0);
        // The fields are: start disk, internal attributes, external attributes, then the local
        // header offset from above.
        put16(dir, 0), put16(dir, 0), put32(dir, 0), put32(dir, offset);
        dir += p.name;
    }
    // The central directory begins where the last body ends. The end record stores this offset as
    // `dir_at`.
    uint32_t dir_at = static_cast<uint32_t>(out.size());
    out += dir;
    // Writes the end-of-central-directory record: both disk numbers 0, then the entry count for
    // this disk and in total, the directory size and offset, and the comment length. The comment
    // follows, so bytes come after the record and the reader has to find it before the end of the
    // file.
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0);
    put16(out, static_cast<uint16_t>(parts.size())), put16(out, static_cast<uint16_t>(parts.size()));
    put32(out, static_cast<uint32_t>(dir.size())), put32(out, dir_at);
    put16(out, static_cast<uint16_t>(comment.size()));
    return out + comment;
}

// The span only views the string's bytes, so the string must outlive any reader opened on it.
std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Opens the archive, looks up `name` and reads the whole entry with a 1 GiB cap (1 << 30). The
// first error along the way becomes the result.
Result<std::string> read_part(const std::string& archive, const std::string& name) {
    auto z = ZipReader::open(bytes(archive));
    if (!z) return z.error();
    const ZipEntry* e = z.value().find(name);
    if (!e) return Error("no such part");
    return z.value().read_all(*e, 1 << 30);
}

// Returns "ok" on success, so a case that expected an error message fails its substring check.
std::string error_of(const Result<std::string>& r) { return r ? std::string("ok") : r.error().message; }

}  // namespace

TEST(ZipReader, ReadsStoredAndDeflatedParts) {
    std::string big(300000, 'x');
    // Every 7th byte becomes a letter cycling through a–z. The 300000 bytes then vary, but they
    // still compress.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    // Covers a stored part, a deflated part in a subdirectory and an empty deflated part, all
    // behind an archive comment.
    std::string a = zip({{"a.xml", "<a/>", false}, {"dir/b.xml", big, true}, {"empty", "", true}},
                        {}, "a comment");
    EXPECT_EQ(read_part(a, "a.xml").value(), "<a/>");
    EXPECT_EQ(read_part(a, "dir/b.xml").value(), big);
    EXPECT_EQ(read_part(a, "empty").value(), "");
    // Read ahead on a thread of its own, the same bytes.
    auto z = ZipReader::open(bytes(a));
    std::string got;
    // The callback gets the entry in chunks and returns true to go on. Its appended chunks must
    // add up to the whole entry.
    ASSERT_TRUE(z.value().read_ahead(*z.value().find("dir/b.xml"), [&](const char* p, size_t n) {
        got.append(p, n);
        return true;
    }));
    EXPECT_EQ(got, big);
}

TEST(ZipReader, RefusesWhatTheArchiveGetsWrong) {
    std::string good = zip({{"p", std::string(5000, 'q'), true}});
    struct Case {
        std::string archive, message;
    };
    std::string bad_crc = zip({{"p", "abc", false}});
    // Replaces the first byte of the stored "abc" in place, so the sizes stay right and only the
    // CRC disagrees.
    bad_crc[bad_crc.find("abc")] = 'x';
    std::string dup = zip({{"p", "1", false}, {"p", "2", false}});
    // Expected failures: an empty input; 100 bytes with no end record; the end record cut short by
    // 5 bytes; the first 10 bytes removed, so each recorded offset points 10 bytes past its
    // record; a changed byte; a duplicate name; 5000 bytes inflating past a declared 100;
    // inflating to fewer than a declared 6000; and a declared size above the 1 GiB cap.
    Case cases[] = {
        {"", "too short"},
        {std::string(100, 'z'), "no end of central directory"},
        {good.substr(0, good.size() - 5), "no end of central directory"},
        {good.substr(10), "outside the file"},
        {bad_crc, "checksum mismatch"},
        {dup, "named twice"},
        {zip({{"p", std::string(5000, 'q'), true}}, {100}), "beyond its declared size"},
        {zip({{"p", std::string(5000, 'q'), true}}, {6000}), "not the declared"},
        {zip({{"p", "abc", true}}, {0xFFFFFF00u}), "declares"},
    };
    for (const Case& c : cases) {
        std::string e = error_of(read_part(c.archive, "p"));
        // The message only has to contain the expected text. It is printed beside the expected
        // text when it doesn't.
        EXPECT_NE(e.find(c.message), std::string::npos) << e << " / expected: " << c.message;
    }
}

// The table expects these rules. Quoted text, backslash escapes, `_` padding and a bracketed color
// hide their letters. Only the first section before `;` counts. An unclosed quote still leaves a
// date. A bare "s" in "0 sec" makes a date. Bracketed hours, minutes or seconds in either case are
// elapsed, but "[SS]" alone is not a date.
TEST(NumberFormat, DateFormats) {
    struct Case {
        const char* code;
        bool date, elapsed;
    } cases[] = {
        {"General", false, false},       {"0.00", false, false},
        {"yyyy-mm-dd", true, false},     {"d mmm yyyy", true, false},
        {"hh:mm", true, false},          {"[h]:mm:ss", true, true},
        {"[mm]:ss", true, true},         {"[SS]", false, true},
        {"\"day\" 0", false, false},     {"[Red]0.00", false, false},
        {"\\d0", false, false},          {"_d0", false, false},
        {"0;yyyy", false, false},        {"[$-409]mmm", true, false},
        {"\"unclosed d", true, false},   {"[H]:mm", true, true},
        {"#,##0 \"items\"", false, false}, {"0 sec", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_date_format(c.code), c.date) << c.code;
        EXPECT_EQ(is_elapsed_format(c.code), c.elapsed) << c.code;
    }
    // Built-in id 14 has a code and 27 gives an empty one. Lookup also works by code, mapping
    // "[h]:mm:ss" to 46.
    EXPECT_EQ(builtin_format_code(14), "mm-dd-yy");
    EXPECT_EQ(builtin_format_id("[h]:mm:ss"), 46);
    EXPECT_EQ(builtin_format_code(27), "");
}

// In the 1900 system, 59 is Feb 28 and 61 is Mar 1, because 60 is the assumed Feb 29. A value
// under 1 prints only a time. Seconds are rounded to the millisecond: 2.0000001 days leaves
// 0.00864 s, which prints as .009000. Serial 2958466 runs past 9999-12-31. Negative values fail in
// the 1900 system, but in 1904 the value -1 gives 1903-12-31. Elapsed values take whole days
// downward, so -0.25 becomes "-1 day, 18:00:00".
TEST(NumberFormat, Serials) {
    struct Case {
        double v;
        bool date1904, elapsed;
        SerialResult result;
        const char* text;
    } cases[] = {
        {1, false, false, SerialResult::Text, "1900-01-01 00:00:00"},
        {59, false, false, SerialResult::Text, "1900-02-28 00:00:00"},
        {61, false, false, SerialResult::Text, "1900-03-01 00:00:00"},
        {45000.5, false, false, SerialResult::Text, "2023-03-15 12:00:00"},
        {0.25, false, false, SerialResult::Text, "06:00:00"},
        {0.0000116, false, false, SerialResult::Text, "00:00:01.002000"},
        {2958465.9999999, false, false, SerialResult::Text, "9999-12-31 23:59:59.991000"},
        {2958466, false, false, SerialResult::OutOfRange, ""},
        {-1, false, false, SerialResult::Negative, ""},
        {-1, true, false, SerialResult::Text, "1903-12-31 00:00:00"},
        {0, true, false, SerialResult::Text, "00:00:00"},
        {1.5, false, true, SerialResult::Text, "1 day, 12:00:00"},
        {-0.25, false, true, SerialResult::Text, "-1 day, 18:00:00"},
        {2.0000001, false, true, SerialResult::Text, "2 days, 0:00:00.009000"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(serial_text(c.v, c.date1904, c.elapsed, out), c.result) << c.v;
        if (c.result == SerialResult::Text) EXPECT_EQ(out, c.text) << c.v;
    }
}

// The table expects these rules. `$` parts stay fixed. Quoted strings, sheet names, function names
// such as LOG10 and the exponent in 1.5E3 are not references. Whole columns and rows shift. A row
// shifted above 1 turns the formula into #REF!.
TEST(FormulaShift, MovesRelativeReferencesOnly) {
    struct Case {
        const char* formula;
        int rows, cols;
        const char* shifted;
    } cases[] = {
        {"=A1*2", 1, 0, "=A2*2"},
        {"=$A$1+A$1+$A1", 2, 3, "=$A$1+D$1+$A3"},
        {"=SUM(A1:B2)", 1, 1, "=SUM(B2:C3)"},
        {"=Sheet1!B3+\"B3\"", 0, 1, "=Sheet1!C3+\"B3\""},
        {"='My sheet'!A1", 1, 0, "='My sheet'!A2"},
        {"=LOG10(A1)", 1, 0, "=LOG10(A2)"},
        {"=SUM(A:A)+SUM(1:1)", 1, 1, "=SUM(B:B)+SUM(2:2)"},
        {"=A1", -1, 0, "=#REF!"},
        {"=1.5E3+A1", 0, 1, "=1.5E3+B1"},
    };
    for (const Case& c : cases) EXPECT_EQ(shift_formula(c.formula, c.rows, c.cols), c.shifted) << c.formula;
}

// A target resolves against the source part's directory, and a leading `/` means the package root.
// `.` and `..` are collapsed. A target that climbs above the root, or one that is only `/`, is
// refused.
TEST(WorkbookReader, RelationshipTargets) {
    EXPECT_EQ(resolve_target("xl/workbook.xml", "worksheets/sheet1.xml").value(), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(resolve_target("xl/workbook.xml", "/xl/worksheets/s.xml").value(), "xl/worksheets/s.xml");
    EXPECT_EQ(resolve_target("xl/workbook.xml", "../x/./y.xml").value(), "x/y.xml");
    EXPECT_FALSE(resolve_target("xl/workbook.xml", "../../etc/passwd"));
    EXPECT_FALSE(resolve_target("xl/workbook.xml", "/"));
}

TEST(WorkbookReader, AnArchiveWithoutAWorkbook) {
    std::string a = zip({{"hello.txt", "hi", true}});
    auto r = read_workbook(bytes(a));
    ASSERT_FALSE(r);
    // The error names the workbook part that the archive lacks.
    EXPECT_NE(r.error().message.find("xl/workbook.xml"), std::string::npos);
}

namespace {

// The cells of a sheet as text: one line per cell with all its fields.
std::string dump(const SheetRecord& s) {
    std::string out;
    // Cells appear in the order the sheet visits them, so two equal dumps also mean the same
    // order. A missing formula or style prints as "-".
    s.for_each_cell_unlocked([&](const CellRecord* c) {
        out += std::to_string(c->row_unlocked()) + "," + std::to_string(c->column_unlocked()) + " " +
               c->value_text() + " [" + c->data_type() + "] " + c->formula().value_or("-") + " " +
               c->style().value_or("-") + "\n";
    });
    for (const MergedRange& m : s.merges_unlocked())
        out += "merge " + std::to_string(m.start_row) + ":" + std::to_string(m.end_row) + "\n";
    return out;
}

// A sheet part of some 3 MB, more than one window of the pieces: numbered rows of numbers, inline
// strings, dates, formulas and booleans, some merged ranges, a repeated
// cell and a row out of order; `head` comes before the root and `row_extra`
// is put into every `every`th row.
std::string big_sheet(const std::string& head = "", const std::string& row_extra = "", int every = 500) {
    // The dimension A1:J8000 matches the 8000 rows of 10 cells built below.
    std::string x = head + "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                           "<dimension ref=\"A1:J8000\"/><sheetData>";
    for (int r = 1; r <= 8000; ++r) {
        // Rows 4000 and 7999 swap numbers, so the part holds one row out of order.
        int row = r == 4000 ? 7999 : r == 7999 ? 4000 : r;
        x += "<row r=\"" + std::to_string(row) + "\">";
        // Columns A to J cycle through five kinds of cell: numbers, inline strings, style 1
        // values, formulas on column A of the same row with cached value 1, and booleans.
        for (int c = 0; c < 10; ++c) {
            std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(row);
            switch (c % 5) {
                case 0: x += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 7 + c) + ".25</v></c>"; break;
                case 1: x += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>t" + std::to_string(r) + "</t></is></c>"; break;
                case 2: x += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + r % 900) + "</v></c>"; break;
                case 3: x += "<c r=\"" + ref + "\"><f>A" + std::to_string(row) + "*2</f><v>1</v></c>"; break;
                default: x += "<c r=\"" + ref + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>"; break;
            }
        }
        // Every `every`th row repeats its A cell with -1 and then adds `row_extra`. With every =
        // 500 that happens in 16 rows.
        if (r % every == 0) x += "<c r=\"A" + std::to_string(row) + "\"><v>-1</v></c>" + row_extra;
        x += "</row>";
    }
    // The merged ranges come after sheetData, so both readings must get as far as the end of the
    // part.
    x += "</sheetData><mergeCells><mergeCell ref=\"B3:C4\"/><mergeCell ref=\"E6000:F6001\"/></mergeCells></worksheet>";
    return x;
}

// The part read with pieces and read whole: the same cells, or the same
// error.
void expect_pieces_match_whole(const std::string& part) {
    std::string archive = zip({{"xl/worksheets/sheet1.xml", part}});
    auto z = ZipReader::open(bytes(archive));
    ASSERT_TRUE(z);
    // Format 1 is marked as a date, and id "1" points to it, so `s="1"` cells read as dates.
    Styles styles;
    styles.formats.resize(2);
    styles.formats[1].date = styles.formats[1].styled = true;
    styles.ids = {"0", "1"};
    SharedStringList strings;
    SheetContext cx;
    cx.zip = &z.value();
    cx.styles = &styles;
    cx.strings = &strings;
    const ZipEntry& e = *z.value().find("xl/worksheets/sheet1.xml");
    // Sets `pieces_from` to its two extremes, UINT64_MAX first and 0 second, to get the whole
    // reading and the pieced reading from the same context.
    cx.pieces_from = UINT64_MAX;
    auto whole = read_sheet(cx, e, "S", "visible");
    cx.pieces_from = 0;
    auto pieces = read_sheet(cx, e, "S", "visible");
    // Either both readings succeed or both fail. On failure the messages must be identical.
    ASSERT_EQ(whole.ok(), pieces.ok());
    if (!whole) {
        EXPECT_EQ(whole.error().message, pieces.error().message);
        return;
    }
    EXPECT_EQ(dump(*whole.value()), dump(*pieces.value()));
    // 8000 rows of 10 cells make 80000 cells, so a reading that stopped early would fall under
    // 78000.
    EXPECT_GT(whole.value()->cell_count_unlocked(), 78000u);
}

}  // namespace

// The pieces only run with more than one thread; with one, both readings
// are the same one.
TEST(SheetReader, PiecesReadWhatTheWholePartHolds) {
    // Cases: Latin-1 reads the bytes C3 A9 as two characters; "</row><row>" opens rows with no r
    // attribute; ZZZZ1 is a column too far; 3 << 20 bytes of text in rows 4000 and 8000 exceed a
    // window; `&bad;` is an undefined entity. The last three must fail with the same message both
    // ways.
    struct Case {
        const char* what;
        std::string part;
    } cases[] = {
        {"plain", big_sheet()},
        {"declared UTF-8", big_sheet("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n")},
        {"Latin-1 text", big_sheet("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                   "<c r=\"K1\" t=\"inlineStr\"><is><t>\xC3\xA9</t></is></c>")},
        {"byte order mark", big_sheet("\xEF\xBB\xBF")},
        {"rows numbered by counting", big_sheet("", "</row><row>")},
        {"shared formulas", big_sheet("", "<c r=\"L1\"><f t=\"shared\" si=\"0\">A1</f></c>")},
        {"a bad cell late", big_sheet("", "<c r=\"ZZZZ1\"/>")},
        {"a row longer than a window",
         big_sheet("", "<c r=\"K1\" t=\"inlineStr\"><is><t>" + std::string(3 << 20, 'x') + "</t></is></c>", 4000)},
        {"an entity late", big_sheet("", "<c r=\"K1\" t=\"inlineStr\"><is><t>&bad;</t></is></c>")},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.what);
        expect_pieces_match_whole(c.part);
    }
}
