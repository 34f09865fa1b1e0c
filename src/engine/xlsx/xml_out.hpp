// Appending XML text to a growing buffer: escaped texts and attributes,
// numbers in their shortest exact form, cell references. The buffer is
// reused piece after piece, so writing a cell allocates nothing.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "coordinate.hpp"
#include "value.hpp"

namespace brindel::xlsx {

class XmlOut {
public:
    std::string& str() noexcept { return s_; }
    void clear() noexcept { s_.clear(); }
    size_t size() const noexcept { return s_.size(); }

    XmlOut& raw(std::string_view t) {
        s_.append(t);
        return *this;
    }
    XmlOut& ch(char c) {
        s_.push_back(c);
        return *this;
    }
    // Element text: &, < and > escaped, and the control characters XML
    // cannot carry written as _xHHHH_ (which spreadsheet programs read back).
    XmlOut& text(std::string_view t) { return escaped(t, false); }
    // An attribute value between double quotes: quotes escaped too.
    XmlOut& attr(std::string_view t) { return escaped(t, true); }

    XmlOut& integer(int64_t v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        s_.append(buf, static_cast<size_t>(r.ptr - buf));
        return *this;
    }
    // Shortest digits that read back as the same double, in any locale.
    XmlOut& number(double d) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        s_.append(buf, static_cast<size_t>(r.ptr - buf));
        return *this;
    }
    XmlOut& cell_ref(uint32_t row, uint16_t col) {
        char buf[kMaxLetterCoordinate];
        size_t n = letter_coordinate(row, col, buf);
        s_.append(buf, n);
        return *this;
    }

    // Whether a text needs xml:space="preserve" (spaces at either end).
    static bool needs_preserve(std::string_view t) noexcept {
        if (t.empty()) return false;
        auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        return sp(t.front()) || sp(t.back());
    }

private:
    XmlOut& escaped(std::string_view t, bool quotes);
    std::string s_;
};

// The serial number of a date-time in the 1900 date system: days since
// 1899-12-31 and the fraction of the day, counting the 1900-02-29 that the
// system assumes (so dates from 1900-03-01 on are one more). A fraction of
// whole microseconds is computed as from microseconds, so that the number is
// the one other writers give; a leap second counts as 59.999999.
double excel_serial(const DateTime& dt) noexcept;

// A column width in characters as the file stores it: whole pixels of a
// 7-pixel digit plus 5 pixels of padding, in 1/256 of a digit.
double file_column_width(double characters) noexcept;

}  // namespace brindel::xlsx
