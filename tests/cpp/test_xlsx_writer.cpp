// The .xlsx writer's pieces: the zip container and piecewise deflate read
// back by an independent reader, the shared-string table, the serial numbers
// of date-times, column widths, XML escaping, and a whole package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fuzz/package_check.hpp"
#include "book.hpp"
#include "package_writer.hpp"
#include "shared_strings.hpp"
#include "xml_out.hpp"
#include "zip_writer.hpp"

using namespace brindel;
using namespace brindel::xlsx;

namespace {

// The sink appends to `out` by reference, so `out` must outlive whatever holds the sink.
ByteSink into(std::string& out) {
    return [&out](const char* p, size_t n) -> Result<Unit> {
        out.append(p, n);
        return Unit{};
    };
}

TEST(Zip, PiecesDeflatedApartReadBackAsOnePart) {
    std::string whole;
    for (int i = 0; i < 200000; ++i) whole += "<c r=\"A" + std::to_string(i) + "\"/>";
    std::string out;
    ZipWriter zip(into(out));
    ASSERT_TRUE(zip.begin_entry("big.xml"));
    // The step is size / 7 + 1, so there are at most 7 pieces. For example, 7000 bytes give a step
    // of 1001 and pieces starting at 0 through 6006.
    size_t step = whole.size() / 7 + 1;
    for (size_t at = 0; at < whole.size(); at += step) {
        DeflatedPiece p;
        std::string_view piece = std::string_view(whole).substr(at, step);
        // Each piece uses a level from 1 to 9 taken from its offset. Only the piece that reaches
        // the end is flagged as the last, yet the reader must see one stream.
        deflate_piece(piece, at + step >= whole.size(), 1 + static_cast<int>(at % 9), p);
        ASSERT_TRUE(zip.add_piece(p));
    }
    ASSERT_TRUE(zip.end_entry());
    ASSERT_TRUE(zip.add_entry("empty.txt", "", 6));
    ASSERT_TRUE(zip.add_entry("dir/small.xml", "<a>\xc3\xa9</a>", 9));
    ASSERT_TRUE(zip.finish());
    // The count of bytes the writer reports must equal what reached the sink.
    EXPECT_EQ(zip.bytes_written(), out.size());
    std::vector<package_check::Part> parts;
    // An empty string means the independent reader accepted the archive.
    ASSERT_EQ(package_check::read(out, parts), "");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "big.xml");
    // EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(parts[0].data == whole);
    EXPECT_EQ(parts[1].data, "");
    EXPECT_EQ(parts[2].name, "dir/small.xml");
    EXPECT_EQ(parts[2].data, "<a>\xc3\xa9</a>");
}

TEST(Zip, CrcOfPiecesCombines) {
    std::string a = "hello ", b = "world";
    // Combining the CRCs of "hello " and "world" with the second one's length gives the CRC of the
    // joined string.
    EXPECT_EQ(crc_combine(crc32_of(a), crc32_of(b), b.size()), crc32_of(a + b));
}

TEST(Zip, SinkErrorStopsTheWrite) {
    int calls = 0;
    ZipWriter zip([&](const char*, size_t) -> Result<Unit> {
        ++calls;
        return Error("disk full");
    });
    auto r = zip.add_entry("a.xml", "<a/>", 6);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk full");
    // The first failing write stops the entry, so the sink is called exactly once.
    EXPECT_EQ(calls, 1);
}

TEST(SharedStrings, NumbersInOrderOfFirstUse) {
    SharedStrings s;
    // Indexes follow first use, a repeated string gets its old index, and the empty string is a
    // valid entry.
    EXPECT_EQ(s.intern("b"), 0u);
    EXPECT_EQ(s.intern("a"), 1u);
    EXPECT_EQ(s.intern("b"), 0u);
    EXPECT_EQ(s.intern(""), 2u);
    std::vector<std::string> many;
    for (int i = 0; i < 50000; ++i) many.push_back("text " + std::to_string(i));  // grows the table
    for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(s.intern(many[i]), 3 + i);
    for (size_t i = 0; i < many.size(); i += 997) EXPECT_EQ(s.intern(many[i]), 3 + i);
    EXPECT_EQ(s.size(), 3 + many.size());
    EXPECT_EQ(s.at(1), "a");
    EXPECT_EQ(s.at(3 + 1234), "text 1234");
    // Every intern call counts as a reference. That is 4 early calls plus 50000 plus the revisits
    // at every 997th index, which number (50000 + 996) / 997 = 51.
    EXPECT_EQ(s.references(), 4 + many.size() + (many.size() + 996) / 997);
}

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t nanos = 0) {
    DateTime dt;
    dt.year = static_cast<int16_t>(y);
    dt.month = static_cast<uint8_t>(mo);
    dt.day = static_cast<uint8_t>(d);
    dt.hour = static_cast<uint8_t>(h);
    dt.minute = static_cast<uint8_t>(mi);
    dt.second = static_cast<uint8_t>(s);
    dt.nanos = nanos;
    return dt;
}

TEST(Serial, NineteenHundredSystem) {
    EXPECT_EQ(excel_serial(at(1900, 1, 1, 12)), 0.5);  // day 1 counts as 0 with its time
    EXPECT_EQ(excel_serial(at(1900, 1, 2)), 2);
    EXPECT_EQ(excel_serial(at(1900, 2, 28)), 59);
    EXPECT_EQ(excel_serial(at(1900, 3, 1)), 61);  // after the assumed 1900-02-29
    EXPECT_EQ(excel_serial(at(2024, 3, 1, 6)), 45352.25);
    // 250000000 ns is 250000 µs, so the value adds 0.25 s to 8:30.
    EXPECT_EQ(excel_serial(at(2024, 3, 1, 8, 30, 0, 250000000)),
              45352 + (8 * 3600 + 30 * 60 + 250000 / 1e6) / 86400.0);
    // A leap second is the last microsecond of its minute.
    EXPECT_EQ(excel_serial(at(2016, 12, 31, 23, 59, 59, 1000000000)),
              42735 + (86399 + 999999 / 1e6) / 86400.0);
    // Nanoseconds beyond microseconds are kept where a double holds them.
    EXPECT_GT(excel_serial(at(1900, 1, 2, 0, 0, 0, 1)), 2.0);
}

// Exact equality holds because each expected width is a multiple of 1/256; for example 9.140625 is
// 2340/256.
TEST(Widths, WholePixelsWithPadding) {
    EXPECT_EQ(file_column_width(0), 0);
    EXPECT_EQ(file_column_width(8.43), 9.140625);
    EXPECT_EQ(file_column_width(18), 18.7109375);
    EXPECT_EQ(file_column_width(0.5), 0.85546875);
}

TEST(Xml, EscapesAndNumbers) {
    XmlOut o;
    o.text("a&b<c>d\"e\x01\tf\n");
    // Text escapes `&`, `<` and `>` but not quotes. Control byte 01 becomes _x0001_, while tab and
    // newline stay.
    EXPECT_EQ(o.str(), "a&amp;b&lt;c&gt;d\"e_x0001_\tf\n");
    o.clear();
    o.attr("say \"hi\"\n");
    // Attributes also escape quotes, and they write a newline as &#10;.
    EXPECT_EQ(o.str(), "say &quot;hi&quot;&#10;");
    o.clear();
    o.number(0.1).ch(' ').number(-0.0).ch(' ').number(1e300).ch(' ').integer(-2147483648LL);
    o.ch(' ').cell_ref(1048576, 16384);
    // -0 keeps its sign, and a huge number uses exponent form. cell_ref takes the row, then the
    // column, so (1048576, 16384) is the last cell, XFD1048576.
    EXPECT_EQ(o.str(), "0.1 -0 1e+300 -2147483648 XFD1048576");
    EXPECT_TRUE(XmlOut::needs_preserve(" a"));
    EXPECT_FALSE(XmlOut::needs_preserve("a b"));
}

TEST(Package, WholeBookWellFormedOrRefusedUnwritten) {
    Ref<BookRecord> book(new BookRecord);
    Ref<SheetRecord> s = book->add_sheet("Data", "visible");
    // 3000 rows by 20 columns. Odd columns hold 50 repeating words, and even columns hold the
    // number r × c.
    for (uint32_t r = 1; r <= 3000; ++r)
        for (uint16_t c = 1; c <= 20; ++c) {
            std::string t = (c % 2) ? "w" + std::to_string(r % 50) : std::to_string(r * c);
            std::string_view v(t);
            s->cell(r, c, &v);
        }
    s->add_comment(2, 2, "one", "Ann");
    s->add_comment(2, 2, "two", "Bob");
    // Sets a height on row 5000, which has no cells, so the sheet gets a row after its data.
    s->set_row_height(5000, 30);
    PackageInput in;
    in.styles_xml = "<styleSheet/>";
    std::string out;
    WriteProblem problem;
    ASSERT_TRUE(write_package(*book, in, into(out), problem));
    std::vector<package_check::Part> parts;
    ASSERT_EQ(package_check::read(out, parts), "");
    for (const auto& p : parts) {
        if (package_check::is_xml(p.name)) {
            EXPECT_TRUE(package_check::well_formed(p.data)) << p.name;
        }
    }
    std::string sheet;
    for (const auto& p : parts)
        if (p.name == "xl/worksheets/sheet1.xml") sheet = p.data;
    // A row's first cell has its reference, the ones after it in the next
    // columns go without.
    EXPECT_NE(sheet.find("<row r=\"3000\"><c r=\"A3000\" t=\"s\"><v>"), std::string::npos);
    // The last cell of row 3000 is column 20, with 3000 × 20 = 60000. The next row written is 5000
    // with its height.
    EXPECT_NE(sheet.find("<c><v>60000</v></c></row><row r=\"5000\" ht=\"30\""),
              std::string::npos);

    std::string_view bad("x");
    // Row 0 is outside 1 to 1048576. The write is then refused before any byte reaches the sink,
    // and `problem` names the sheet and the cell.
    s->cell(0, 1, &bad);
    out.clear();
    ASSERT_FALSE(write_package(*book, in, into(out), problem));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(problem.sheet, 0);
    EXPECT_EQ(problem.before, "cell at row 0, column 1: rows run from 1 to 1048576");
}

}  // namespace
