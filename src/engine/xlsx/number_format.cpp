/*
 * Tells which number formats show dates, times or durations, and turns serial numbers and ISO
 * strings into date and time text. The built-in table maps ids to codes both ways by linear
 * search. is_date_format and is_elapsed_format scan only the first section of a code and share
 * elapsed_at to spot [h], [m] and [s]. serial_text splits a serial into whole days and
 * milliseconds (microseconds for durations) and turns the days into a calendar date with the
 * civil-date helpers. iso_text validates a stored ISO string with the same helpers and rewrites it
 * in the same layout.
 */
#include "number_format.hpp"

#include <cmath>
#include <cstdio>

namespace brindel::xlsx {

namespace {

struct Builtin {
    uint32_t id;
    std::string_view code;
};

// Ids missing from this table, 23 to 36 among them, get an empty code from builtin_format_code.
constexpr Builtin kBuiltins[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);(\"$\"#,##0)"},
    {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
    {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0_);(#,##0)"},
    {38, "#,##0_);[Red](#,##0)"},
    {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_)_(\"$\"* \\(#,##0.00\\)_(\"$\"* \"-\"??_)_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

// For "0.00;[Red]d" only "0.00" is looked at, so later sections never make a format a date.
std::string_view first_section(std::string_view code) {
    size_t semi = code.find(';');
    return semi == std::string_view::npos ? code : code.substr(0, semi);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// "[h]", "[hh]", "[m]", "[mm]", "[s]", "[ss]" at i, lower case only when
// exact is set.
size_t elapsed_at(std::string_view s, size_t i, bool any_case) {
    // Returns the token's length (3 for "[h]", 4 for "[hh]") or 0. A second letter counts only
    // when it repeats the first, so "[hm]" is not a token.
    if (i + 2 >= s.size() || s[i] != '[') return 0;
    char c = any_case ? lower(s[i + 1]) : s[i + 1];
    if (c != 'h' && c != 'm' && c != 's') return 0;
    size_t j = i + 2;
    if ((any_case ? lower(s[j]) : s[j]) == c) ++j;
    return j < s.size() && s[j] == ']' ? j + 1 - i : 0;
}

bool is_date_letter(char c) {
    switch (c) {
        case 'd': case 'm': case 'h': case 'y': case 's':
        case 'D': case 'M': case 'H': case 'Y': case 'S':
            return true;
        default:
            return false;
    }
}

// Days from 1970-01-01 to the civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are shifted to start in March so the leap day falls at a year's end, then counted in
    // 400-year eras. As a check, 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 584388 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverts days_from_civil over the same March-based eras. iso_text uses the round trip to reject
// days that a month does not have.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Non-negative v in exactly width digits (or more when it needs them).
void append_digits(std::string& out, int64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n < width) buf[n++] = '0';
    while (n) out += buf[--n];
}

// "HH:MM:SS" (the hour unpadded when pad_hour is not set) and ".ffffff" for a
// fraction.
void append_clock_us(std::string& out, int64_t us_of_day, bool pad_hour) {
    // Only a nonzero fraction adds the six-digit part, so 1500 µs past midnight reads
    // "00:00:00.001500".
    int64_t secs = us_of_day / 1000000;
    append_digits(out, secs / 3600, pad_hour ? 2 : 1);
    out += ':';
    append_digits(out, secs / 60 % 60, 2);
    out += ':';
    append_digits(out, secs % 60, 2);
    if (int64_t micro = us_of_day % 1000000) {
        out += '.';
        append_digits(out, micro, 6);
    }
}

void append_clock(std::string& out, int64_t ms_of_day, bool pad_hour) {
    append_clock_us(out, ms_of_day * 1000, pad_hour);
}

bool append_datetime(std::string& out, int64_t days_since_1970, int64_t ms_of_day) {
    int64_t y;
    unsigned m, d;
    civil_from_days(days_since_1970, y, m, d);
    // Years outside 1..9999 are refused here, and serial_text turns the false into OutOfRange.
    if (y < 1 || y > 9999) return false;
    append_digits(out, y, 4);
    out += '-';
    append_digits(out, m, 2);
    out += '-';
    append_digits(out, d, 2);
    out += ' ';
    append_clock(out, ms_of_day, true);
    return true;
}

// Round half to even, as the interpreter's round() of a float does.
double round_even(double x) { return std::nearbyint(x); }

}  // namespace

std::string_view builtin_format_code(uint32_t id) noexcept {
    for (const Builtin& b : kBuiltins)
        if (b.id == id) return b.code;
    return {};
}

int builtin_format_id(std::string_view code) noexcept {
    for (const Builtin& b : kBuiltins)
        if (b.code == code) return static_cast<int>(b.id);
    return -1;
}

bool is_date_format(std::string_view code) noexcept {
    std::string_view s = first_section(code);
    char prev = 0;  // the character before, once literals are taken out
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        // A quoted literal or a bracket such as [Red] is skipped whole when it closes. An unclosed
        // one leaves its opening character to be scanned like any other.
        if (c == '"') {
            size_t close = s.find('"', i + 1);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        } else if (c == '[' && !elapsed_at(s, i, false)) {
            size_t close = s.find(']', i + 1);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        // prev is the last character scanned outside skipped parts, so "_m" and "\d" do not count.
        // "mm-dd-yy" is a date and "[Red]0.00" is not. A lower-case [h] is not skipped above, so
        // its h counts.
        if (is_date_letter(c) && prev != '_' && prev != '\\') return true;
        prev = c;
        ++i;
    }
    return false;
}

bool is_elapsed_format(std::string_view code) noexcept {
    std::string_view s = first_section(code);
    // Any case matches here, so "[H]:mm" is an elapsed format.
    for (size_t i = 0; i < s.size(); ++i)
        if (elapsed_at(s, i, true)) return true;
    return false;
}

SerialResult serial_text(double v, bool date1904, bool elapsed, std::string& out) {
    out.clear();
    // Ten million days is already far past year 9999. Infinities and NaN have no text.
    if (!std::isfinite(v) || std::fabs(v) > 1e7) return SerialResult::OutOfRange;
    if (elapsed) {
        // To the microsecond, then to the millisecond when there is a fraction.
        double total_us = round_even(v * 86400e6);
        int64_t us = static_cast<int64_t>(total_us);
        // A fraction of a second is rounded again, to whole milliseconds, measured from the
        // floored second so negative values round the same way: 1500 µs becomes 2000 µs (half to
        // even) and reads ".002000".
        if (us % 1000000 != 0) {
            int64_t secs = static_cast<int64_t>(std::floor(static_cast<double>(us) / 1e6));
            int64_t frac = us - secs * 1000000;
            frac = static_cast<int64_t>(round_even(static_cast<double>(frac) / 1000.0)) * 1000;
            us = secs * 1000000 + frac;
        }
        int64_t day_us = int64_t{86400} * 1000000;
        // Days are floored, so the clock part stays positive: −0.25 gives days −1 and 18 hours,
        // "-1 day, 18:00:00", while 1.5 gives "1 day, 12:00:00".
        int64_t days = us >= 0 ? us / day_us : -((-us + day_us - 1) / day_us);
        int64_t rest = us - days * day_us;
        if (days) {
            out += std::to_string(days);
            out += (days == 1 || days == -1) ? " day, " : " days, ";
        }
        append_clock_us(out, rest, false);
        return SerialResult::Text;
    }
    if (v < 0 && !date1904) return SerialResult::Negative;
    // The whole days and the fraction as a floored division gives them.
    double frac = std::fmod(v, 1.0);
    // fmod keeps the sign of v, so a negative serial's fraction is moved into [0, 1) to match the
    // floored day: −0.25 gives day −1 and frac 0.75.
    if (frac < 0) frac += 1.0;
    double day = std::floor(v);
    int64_t ms = static_cast<int64_t>(round_even(frac * 86400.0 * 1000.0));
    // 0.5 gives "12:00:00". A fraction that rounds up to a whole day (ms of 86400000) falls
    // through to the date path instead.
    if (v >= 0 && v < 1 && ms < 86400000) {
        append_clock(out, ms, true);
        return SerialResult::Text;
    }
    int64_t d = static_cast<int64_t>(day);
    // Serial 1 becomes d 2, two days after the 1899-12-30 epoch, which is 1900-01-01. Serial 61
    // takes no shift and lands on 1900-03-01.
    if (!date1904 && v > 0 && v < 60) d += 1;
    // Carries a fraction that rounded up to a full day into the day count.
    d += ms / 86400000;
    ms %= 86400000;
    int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    if (!append_datetime(out, epoch + d, ms)) return SerialResult::OutOfRange;
    return SerialResult::Text;
}

bool iso_text(std::string_view s, std::string& out) {
    out.clear();
    auto digits = [&](size_t at, size_t n, int& v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    size_t at = 0;
    bool has_date = false, has_time = false;
    // A date needs dashes at indexes 4 and 7. Without them the whole string must parse as a time.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d)) return false;
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1) return false;
        unsigned m2, d2;
        int64_t y2;
        // The round trip through day numbers rejects a day the month lacks: a February 30 comes
        // back as a day in March, and its d2 differs.
        civil_from_days(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)),
                        y2, m2, d2);
        if (static_cast<int>(d2) != d) return false;
        has_date = true;
        at = 10;
        if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) ++at;
    }
    int64_t micro = 0;
    if (at < s.size()) {
        if (!digits(at, 2, h) || at + 2 >= s.size() || s[at + 2] != ':' || !digits(at + 3, 2, mi))
            return false;
        at += 5;
        if (at < s.size() && s[at] == ':') {
            if (!digits(at + 1, 2, sec)) return false;
            at += 3;
        }
        if (at < s.size() && s[at] == '.') {
            size_t b = ++at;
            // Fraction digits weigh 100000, 10000 and so on down, so ".5" gives 500000 µs. Digits
            // past the sixth are read but add nothing.
            double scale = 100000;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
                if (scale >= 1) micro += static_cast<int64_t>((s[at] - '0') * scale);
                scale /= 10;
                ++at;
            }
            if (at == b) return false;
        }
        if (at < s.size() && s[at] == 'Z') ++at;
        // Only a trailing 'Z' may follow the time. Any other zone or extra text fails.
        if (at != s.size() || h > 23 || mi > 59 || sec > 59) return false;
        has_time = true;
    }
    char buf[48];
    int n = 0;
    if (has_date) {
        n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
        out.append(buf, static_cast<size_t>(n));
        if (!has_time) return true;
        out += ' ';
    }
    // An empty string reaches this point with neither part and gives false.
    if (!has_time) return false;
    n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, sec);
    out.append(buf, static_cast<size_t>(n));
    if (micro) {
        n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micro));
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace brindel::xlsx
