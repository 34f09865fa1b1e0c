// The formula of a cell that shares the formula of another: the relative
// references moved by the distance between the two cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindel::xlsx {

// formula with every relative row moved by rows and every relative column by
// cols: cell references (B7, $B7, B$7), whole columns (B:C) and whole rows
// (7:9). Texts in quotes, quoted sheet names and function names stay as
// they are; a reference moved off the sheet becomes #REF!.
std::string shift_formula(std::string_view formula, int64_t rows, int64_t cols);

}  // namespace brindel::xlsx
