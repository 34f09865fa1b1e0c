/*
 * Out-of-line parts of the XML writer: the escaping loop that text and attr share, the serial
 * number of a date-time in the 1900 date system, and a column width as the file stores it. The
 * escaper never copies byte by byte; it appends whole runs of untouched bytes and breaks a run
 * only where a byte needs a replacement.
 */
#include "xml_out.hpp"

#include <cmath>

namespace brindel::xlsx {

// start marks the first byte of the run not yet appended. Each replacement appends that run, then
// the replacement, and moves start past the byte. For "a<b" this appends "a", then "&lt;", then
// the tail "b".
XmlOut& XmlOut::escaped(std::string_view t, bool quotes) {
    size_t start = 0;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        const char* rep = nullptr;
        // Every byte that can need a replacement ('&', '<', '>', '"' and the control bytes) lies
        // below 0x3F. Bytes from 0x3F up pass through unchanged, and so do all UTF-8 lead and
        // continuation bytes.
        if (c >= 0x3F) continue;  // the common case: nothing to escape
        switch (c) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            // Quote, newline and tab need escaping only inside an attribute value, where XML
            // normalization would turn a raw newline or tab into a space; in element text they
            // stay literal.
            case '"': if (quotes) rep = "&quot;"; break;
            case '\n': if (quotes) rep = "&#10;"; break;
            case '\t': if (quotes) rep = "&#9;"; break;
            default: break;
        }
        // Any control byte other than newline and tab, carriage return included, becomes _x00HH_.
        // For example, 0x01 becomes _x0001_ and '\r' becomes _x000D_.
        if (!rep && c < 0x20 && c != '\n' && c != '\t') {
            s_.append(t.data() + start, i - start);
            // c is below 0x20 here, so two hex digits carry it and the fixed "00" pads it to the
            // four digits the form has.
            char buf[7] = {'_', 'x', '0', '0', kHex[c >> 4], kHex[c & 15], '_'};
            s_.append(buf, 7);
            start = i + 1;
            continue;
        }
        if (!rep) continue;
        s_.append(t.data() + start, i - start);
        s_.append(rep);
        start = i + 1;
    }
    // The tail after the last replacement, or the whole input when nothing was escaped.
    s_.append(t.data() + start, t.size() - start);
    return *this;
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
    // Years are counted from March, so the leap day falls at the end of a year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Floor division into 400-year eras, so negative years land in the era below rather than
    // rounding toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1. For March 1, (0 + 2) / 5 + 1 - 1 = 0.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant shifts the count from the start of the era system to 1970-01-01, so that date
    // gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

double excel_serial(const DateTime& dt) noexcept {
    // Days since 1899-12-31, so 1900-01-01 gives 1 and 1900-02-28 gives 59.
    int64_t days = days_from_civil(dt.year, dt.month, dt.day) - days_from_civil(1899, 12, 31);
    double seconds = dt.hour * 3600.0 + dt.minute * 60.0 + dt.second;
    uint32_t nanos = dt.nanos;
    double frac;
    // A nanosecond count of one billion or more marks a leap second.
    if (nanos >= 1000000000u) {
        frac = (seconds + 999999 / 1e6) / 86400.0;  // a leap second
    } else if (nanos % 1000 == 0) {
        frac = (seconds + (nanos / 1000) / 1e6) / 86400.0;
    } else {
        frac = (seconds + nanos / 1e9) / 86400.0;
    }
    double serial = static_cast<double>(days) + frac;
    // 1900-01-01 is day 1 but counts as 0 with its time, as other writers
    // give it; from 1900-03-01 on, the day after the assumed 1900-02-29.
    if (dt.year == 1900 && dt.month == 1 && dt.day == 1) serial -= 1;
    // 1900-03-01 is 60 days after 1899-12-31 and becomes 61. 1900-02-28 stays at 59, leaving 60
    // for the assumed 1900-02-29.
    if (serial >= 60) serial += 1;
    return serial;
}

// Example: 8.43 characters gives floor(59.01 + 0.5) + 5 = 64 pixels, then floor(64 * 256 / 7) =
// 2340, and 2340 / 256 = 9.140625. Widths under one character are rounded at 12 pixels per
// character, with no padding. Zero, negative and NaN widths give 0.
double file_column_width(double w) noexcept {
    if (!(w > 0)) return 0;
    double pixels = w < 1 ? std::floor(w * 12 + 0.5) : std::floor(w * 7 + 0.5) + 5;
    return std::floor(pixels * 256 / 7) / 256.0;
}

}  // namespace brindel::xlsx
