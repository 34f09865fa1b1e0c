// Number formats and date serials: which formats show a number as a date or
// a time, and the text a date serial reads as.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindel::xlsx {

// The code of a built-in number format id; empty for ids without one.
std::string_view builtin_format_code(uint32_t id) noexcept;
// The built-in id whose code this is, or -1.
int builtin_format_id(std::string_view code) noexcept;

// Whether a format code shows dates or times: in its first section, a day,
// month, year, hour, minute or second letter outside quoted literals, square
// brackets (other than the elapsed-time [h], [m], [s]) and not escaped by a
// backslash or an underscore.
bool is_date_format(std::string_view code) noexcept;
// Whether its first section holds an elapsed-time part: [h], [mm], [ss], ...
bool is_elapsed_format(std::string_view code) noexcept;

enum class SerialResult {
    Text,        // out holds the date-time, time of day or duration text
    Negative,    // a negative serial of the 1900 system: no date; keep the number
    OutOfRange,  // beyond the years 1 to 9999 (or not a number)
};

// The text of serial v under a date format: "YYYY-MM-DD HH:MM:SS", a time of
// day "HH:MM:SS" for serials in [0, 1), a fraction to the millisecond as
// ".ffffff"; under an elapsed format a duration ("1 day, 2:03:04").
// Serials below 60 in the 1900 system count from 1899-12-31 (the system's
// nonexistent 1900-02-29 is serial 60); the system has no dates before its
// serial 0. In the 1904 system a negative serial is a day before 1904.
SerialResult serial_text(double v, bool date1904, bool elapsed, std::string& out);

// An ISO 8601 date-time, date or time of a cell typed "d", as the same texts.
bool iso_text(std::string_view s, std::string& out);

}  // namespace brindel::xlsx
