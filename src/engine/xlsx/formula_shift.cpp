/*
 * Rewrites a shared formula for another cell by scanning it once from left to right. Quoted texts
 * and quoted sheet names are copied untouched. Wherever a word may start, the scanner tries a cell
 * reference, then a column range, then a row range: col_at and row_at read the parts, and col_text
 * and row_text write them moved. A moved reference that falls off the sheet turns the whole token
 * into #REF!, and any other word is copied whole.
 */
#include "formula_shift.hpp"

namespace brindel::xlsx {

namespace {

// Parsing rejects values outside 1..kRows and 1..kCols, and shifting flags them as off the sheet.
constexpr int64_t kRows = 1048576;
constexpr int64_t kCols = 16384;

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// Characters that keep a word going. '.' is among them, so "3.5" passes as one word and its 3 is
// never taken for a row.
bool word(char c) { return letter(c) || digit(c) || c == '_' || c == '.' || c == '\\'; }

// Letters are built last first in buf: 28 gives B, then A, so "AB". A c of 0 or less writes
// nothing.
void put_col(std::string& out, int64_t c) {
    char buf[4];
    int n = 0;
    while (c > 0) {
        buf[n++] = static_cast<char>('A' + (c - 1) % 26);
        c = (c - 1) / 26;
    }
    while (n) out += buf[--n];
}

// One parsed part of a reference: whether it had a $, its number, and the index just past it.
struct Part {
    bool abs = false;
    int64_t v = 0;
    size_t end = 0;
};

// [$]letters at i.
bool col_at(std::string_view s, size_t i, Part& p) {
    p.abs = i < s.size() && s[i] == '$';
    size_t j = i + p.abs, b = j;
    int64_t c = 0;
    // Up to four letters are read so that a longer word fails the length check below instead of
    // being cut short: in "Sheet1" the four letters "Shee" are rejected.
    while (j < s.size() && letter(s[j]) && j - b < 4) {
        char ch = s[j] >= 'a' ? static_cast<char>(s[j] - 32) : s[j];
        c = c * 26 + (ch - 'A' + 1);
        ++j;
    }
    if (j == b || j - b > 3 || c > kCols) return false;
    p.v = c;
    p.end = j;
    return true;
}

// [$]digits at i.
bool row_at(std::string_view s, size_t i, Part& p) {
    p.abs = i < s.size() && s[i] == '$';
    size_t j = i + p.abs, b = j;
    int64_t r = 0;
    while (j < s.size() && digit(s[j]) && j - b < 8) r = r * 10 + (s[j++] - '0');
    // A ninth digit, a row of 0 or a row past the last all fail, so "0" and "123456789" stay plain
    // numbers.
    if (j == b || (j < s.size() && digit(s[j])) || r < 1 || r > kRows) return false;
    p.v = r;
    p.end = j;
    return true;
}

// A reference must not run on into a word or a call: "LOG10(" reads as column LOG, row 10, but the
// '(' keeps it a function name.
bool ends_token(std::string_view s, size_t j) { return j >= s.size() || (!word(s[j]) && s[j] != '('); }

}  // namespace

std::string shift_formula(std::string_view s, int64_t rows, int64_t cols) {
    std::string out;
    out.reserve(s.size() + 8);
    bool bad = false;
    auto col_text = [&](const Part& p) {
        int64_t c = p.abs ? p.v : p.v + cols;
        if (c < 1 || c > kCols) bad = true;
        if (p.abs) out += '$';
        put_col(out, c);
    };
    auto row_text = [&](const Part& p) {
        int64_t r = p.abs ? p.v : p.v + rows;
        if (r < 1 || r > kRows) bad = true;
        if (p.abs) out += '$';
        out += std::to_string(r);
    };
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // A doubled quote stays inside the text. An unclosed quote copies the rest of the formula
        // as it is.
        if (c == '"' || c == '\'') {  // a text, or a quoted sheet name
            size_t j = i + 1;
            while (j < s.size()) {
                if (s[j] == c) {
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = j < s.size() ? j + 1 : j;
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        // References are tried only where a word starts, so the 1 in "Sheet1" is not a row. A '!'
        // ends the sheet name, so in "Sheet1!A1" only A1 moves.
        bool start = i == 0 || !word(s[i - 1]) || s[i - 1] == '!';
        if (start && (c == '$' || letter(c) || digit(c))) {
            Part a, b, d, e;
            size_t save = out.size();
            bad = false;
            // With rows 1 and cols 1, "A1+$B$2" becomes "B2+$B$2", "B:C" becomes "C:D", and "7:9"
            // becomes "8:10".
            if (col_at(s, i, a) && row_at(s, a.end, b) && ends_token(s, b.end)) {
                col_text(a);
                row_text(b);
                // save marks where the token began in out, so a reference moved off the sheet is
                // replaced whole: A1 with cols -1 gives column 0, which becomes #REF!.
                if (bad) {
                    out.resize(save);
                    out += "#REF!";
                }
                i = b.end;
                continue;
            }
            if (col_at(s, i, a) && a.end < s.size() && s[a.end] == ':' && col_at(s, a.end + 1, d) &&
                ends_token(s, d.end)) {
                col_text(a);
                out += ':';
                col_text(d);
                if (bad) {
                    out.resize(save);
                    out += "#REF!";
                }
                i = d.end;
                continue;
            }
            if (row_at(s, i, a) && a.end < s.size() && s[a.end] == ':' && row_at(s, a.end + 1, e) &&
                ends_token(s, e.end)) {
                row_text(a);
                out += ':';
                row_text(e);
                if (bad) {
                    out.resize(save);
                    out += "#REF!";
                }
                i = e.end;
                continue;
            }
            // Any other word (a function or a name) passes whole.
            size_t j = i;
            while (j < s.size() && (word(s[j]) || s[j] == '$')) ++j;
            if (j == i) j = i + 1;
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace brindel::xlsx
