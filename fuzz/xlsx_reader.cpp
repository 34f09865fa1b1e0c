// The .xlsx reader: file bytes in, snapshot sheets or an error out.
//
// Whatever the bytes, reading ends with sheets or with an error that has a
// message, without a sanitizer report, within the time and memory limits of
// the run. Sheets that come out hold what a snapshot promises: cells in
// strictly ascending row-major order inside A1:XFD1048576, each with a
// standard data type or one the file named, and merged ranges that start
// before they end.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support.hpp"
#include "workbook_reader.hpp"

using namespace brindel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = xlsx::read_workbook(std::span<const unsigned char>(data, size));
    if (!r) {
        FUZZ_CHECK(!r.error().message.empty(), std::string_view());
        return 0;
    }
    for (const Ref<SheetRecord>& s : r.value()) {
        SharedLock g(s->lock());
        uint64_t last = 0;
        bool first = true;
        for (CellRecord* c : s->row_major_unlocked()) {
            uint32_t row = c->row_unlocked();
            uint16_t col = c->column_unlocked();
            FUZZ_CHECK(row >= 1 && row <= 1048576 && col >= 1 && col <= 16384, s->name_unlocked());
            FUZZ_CHECK(first || c->key_unlocked() > last, s->name_unlocked());
            FUZZ_CHECK(c->frozen(), s->name_unlocked());
            last = c->key_unlocked();
            first = false;
            c->with_fields_unlocked([&](const ValueView& v, const std::string*, std::string_view dtype,
                                        const std::string*, const std::string*) {
                FUZZ_CHECK(!dtype.empty() || v.kind == ValueKind::Empty, s->name_unlocked());
            });
        }
        for (const MergedRange& m : s->merges_unlocked())
            FUZZ_CHECK(m.start_row <= m.end_row && m.start_col <= m.end_col && m.start_row >= 1 &&
                           m.start_col >= 1 && m.end_row <= 1048576 && m.end_col <= 16384,
                       s->name_unlocked());
    }
    return 0;
}
