// The .xlsx package of random books.
//
// The input is a program: each step adds a sheet, writes a cell (from text or
// typed), sets a formula or style, merges, comments, sets a dimension or a
// sheet's state. The book is written with styles and sheet options drawn from
// the input too. Either the writer refuses the book without a byte reaching
// the sink, or the bytes read back as a zip whose central directory, local
// headers, sizes and checksums agree, every part inflates, and every XML part
// is well formed.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "book.hpp"
#include "package_check.hpp"
#include "package_writer.hpp"
#include "support.hpp"

using namespace brindel;

namespace {

// Turns the fuzz input into values one byte at a time. Past the end every byte reads as 0, so a
// step cut short still gets arguments; e.g. row() then gives 1 + 0 % 40 = 1.
class Input {
public:
    Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool more() const { return i_ < n_; }
    uint8_t byte() { return i_ < n_ ? p_[i_++] : 0; }
    uint32_t raw32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(byte()) << (8 * k);
        return v;
    }
    // Mostly gives rows 1 to 40 (byte 45 gives 1 + 45 % 40 = 6), so steps keep hitting the same
    // cells. Bytes 240 and above pick one of eight edge values, among them 0 and rows past the
    // 1048576 limit that the reader checks.
    uint32_t row() {
        uint8_t b = byte();
        if (b < 240) return 1 + b % 40;
        static const uint32_t kEdges[] = {0, 1, 1048576, 1048577, 65536, 4294967295u, 100000, 2};
        return kEdges[b % 8];
    }
    // Works like row(), with columns 1 to 30 and edge values that include 0 and 16385, one past
    // the 16384 limit.
    uint16_t column() {
        uint8_t b = byte();
        if (b < 240) return static_cast<uint16_t>(1 + b % 30);
        static const uint16_t kEdges[] = {0, 1, 16384, 16385, 26, 27, 702, 65535};
        return kEdges[b % 8];
    }
    // Joins up to seven pieces. Bytes below 87 (three times the 29 pieces) pick a piece by b % 29,
    // so 30 gives a space; byte 255 adds 16000 letters; any other byte adds b % 40 letters, e.g.
    // 100 adds 20.
    std::string text() {
        static const char* const kPieces[] = {
            "a", " ", "&", "<", ">", "\"", "'", "\n", "\r", "\t", "\x01", "\x1f", "_x0041_",
            "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "]]>", "1", "-2.5", "true", "nan",
            "inf", "-Infinity", "1e400", "2024-02-29 23:59:60", "1899-12-31 00:00:00",
            "1900-01-01 12:00:00", "=A1", "007",
        };
        constexpr size_t kCount = sizeof kPieces / sizeof kPieces[0];
        size_t len = byte() % 8;
        std::string t;
        for (size_t k = 0; k < len; ++k) {
            uint8_t b = byte();
            if (b < 3 * kCount)
                t += kPieces[b % kCount];
            else if (b == 255)
                t.append(16000, 'x');  // towards the text limit
            else
                t.append(static_cast<size_t>(b % 40), 'w');
        }
        return t;
    }
    // Bytes below 200 pick one of the 15 listed values by b % 15, among them NaN, infinity,
    // negative zero and the smallest subnormal. Higher bytes take the next eight bytes as the raw
    // bits of a double, so any bit pattern can reach the writer.
    double number() {
        static const double kEdges[] = {0.0, -0.0, 1e300, 5e-324, 0.1, 409.0, 410.0, 255.0, -1.0,
                                        NAN, INFINITY, 20.0, 22.5, 1e16, 0.75};
        uint8_t b = byte();
        if (b < 200) return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
        uint64_t bits = raw32() | (static_cast<uint64_t>(raw32()) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
};

const char* const kStyles[] = {"bold", "money", "day", "unknown"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Longer inputs are skipped, which keeps each run short.
    if (size > 8192) return 0;
    Input in(data, size);
    Ref<BookRecord> book(new BookRecord);
    std::vector<Ref<SheetRecord>> sheets;
    static const char* const kStates[] = {"visible", "hidden", "veryHidden", "gone"};
    while (in.more()) {
        uint8_t op = in.byte();
        // The first step always adds a sheet, whatever its byte, so sh below is never taken from
        // an empty list; after that, op % 16 == 0 adds one. Beyond six sheets the step is dropped.
        // The state is visible unless a byte divisible by 16 comes first; then the next byte picks
        // any of the four, including gone.
        if (sheets.empty() || op % 16 == 0) {
            if (sheets.size() >= 6) continue;
            std::string name = "S" + std::to_string(sheets.size());
            sheets.push_back(book->add_sheet(name, kStates[in.byte() % 16 == 0 ? in.byte() % 4 : 0]));
            continue;
        }
        // Every other step works on a sheet chosen by the next byte.
        SheetRecord& sh = *sheets[in.byte() % sheets.size()];
        switch (op % 16) {
            case 1: case 2: case 3: {
                std::string t = in.text();
                // Texts that are not valid UTF-8 are dropped before they reach the book.
                if (!fuzz::valid_utf8(t)) break;
                std::string_view v(t);
                sh.cell(in.row(), in.column(), &v);
                break;
            }
            case 4: sh.cell(in.row(), in.column(), nullptr)->set_number(in.number()); break;
            case 5: {
                DateTime dt;
                // Days stop at 28 so that every month gives a real date; half the time nanos is
                // exactly 1000000000, one more than the other branch can produce.
                dt.year = static_cast<int16_t>(1890 + in.byte() % 200);
                dt.month = static_cast<uint8_t>(1 + in.byte() % 12);
                dt.day = static_cast<uint8_t>(1 + in.byte() % 28);
                dt.hour = static_cast<uint8_t>(in.byte() % 24);
                dt.second = static_cast<uint8_t>(in.byte() % 60);
                dt.nanos = in.byte() % 2 ? in.raw32() % 1000000000u : 1000000000u;
                sh.cell(in.row(), in.column(), nullptr)->set_datetime(dt);
                break;
            }
            case 6: {
                std::string f = in.text();
                if (fuzz::valid_utf8(f)) sh.cell(in.row(), in.column(), nullptr)->set_formula(f);
                break;
            }
            case 7: sh.cell(in.row(), in.column(), nullptr)->set_style(kStyles[in.byte() % 4]); break;
            case 8: {
                // Both rows and both columns are drawn separately, so the range may be inverted, a
                // single cell or outside the sheet.
                MergedRange m{in.row(), in.row(), in.column(), in.column()};
                sh.add_merged_range(m);
                break;
            }
            case 9: {
                std::string t = in.text(), a = in.text();
                if (fuzz::valid_utf8(t) && fuzz::valid_utf8(a))
                    sh.add_comment(in.row(), in.column(), t, a);
                break;
            }
            // Heights and widths come from number(), so NaN, infinities and negative values are
            // written too.
            case 10: sh.set_row_height(in.row(), in.number()); break;
            case 11: sh.set_row_hidden(in.row(), in.byte() & 1); break;
            case 12: sh.set_column_width(in.column(), in.number()); break;
            case 13: sh.set_column_hidden(in.column(), in.byte() & 1); break;
            case 14: sh.cell(in.row(), in.column(), nullptr)->set_bool(in.byte() & 1); break;
            // Only op % 16 == 15 lands here, since 0 adds a sheet; all 32 input bits become the
            // integer.
            default: sh.cell(in.row(), in.column(), nullptr)->set_integer(static_cast<int32_t>(in.raw32())); break;
        }
    }
    // Only an empty input leaves no sheet, because the first step always adds one.
    if (sheets.empty()) return 0;

    xlsx::PackageInput pin;
    pin.styles_xml = "<?xml version=\"1.0\"?><styleSheet/>";
    // The fourth name in kStyles has no entry in this map, so cells styled with it exercise the
    // writer's handling of a name it does not know.
    pin.styles = {{"bold", {1, 2}}, {"money", {3, 3}}, {"day", {4, 4}}};
    // These settings follow the input's length, so programs of different lengths cover both
    // strict_styles values and all levels from 1 to 9.
    pin.strict_styles = size % 2;
    pin.datetime_xf = 5;
    pin.level = 1 + static_cast<int>(size % 9);
    pin.created = "2024-01-01T00:00:00Z";
    // When the length is a multiple of three, every sheet gets the same raw XML options; otherwise
    // pin.sheets stays empty.
    if (size % 3 == 0) {
        for (size_t i = 0; i < sheets.size(); ++i) {
            xlsx::SheetOptions o;
            o.sheet_pr = "<tabColor rgb=\"FFFF0000\"/>";
            o.view_attrs = " zoomScale=\"80\"";
            o.view_body = "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>";
            o.after_data = "<autoFilter ref=\"A1:B2\"/>";
            o.page = "<pageSetup orientation=\"landscape\"/>";
            pin.sheets.push_back(o);
        }
    }
    std::string out;
    xlsx::WriteProblem problem;
    Result<Unit> r = xlsx::write_package(
        *book, pin,
        [&](const char* p, size_t n) -> Result<Unit> {
            out.append(p, n);
            return Unit{};
        },
        problem);
    // A refusal must leave out empty and fill problem.before; the error message goes into the
    // report.
    if (!r) {
        FUZZ_CHECK(out.empty(), "bytes written before a refusal");
        FUZZ_CHECK(!problem.before.empty(), r.error().message);
        return 0;
    }
    std::vector<package_check::Part> parts;
    std::string err = package_check::read(out, parts);
    FUZZ_CHECK(err.empty(), err);
    size_t worksheets = 0;
    for (const auto& p : parts) {
        if (package_check::is_xml(p.name)) FUZZ_CHECK(package_check::well_formed(p.data), p.name);
        // Counts the parts named with the worksheet prefix; every sheet, whatever its state, must
        // have exactly one.
        worksheets += p.name.rfind("xl/worksheets/sheet", 0) == 0;
    }
    FUZZ_CHECK(worksheets == sheets.size(), "a worksheet part per sheet");
    return 0;
}
