// An .xlsx file read into snapshot sheet records: the package's
// relationships lead to the workbook part, which lists the sheets in order;
// the shared strings and the cell formats are read once, then the sheets in
// parallel on the worker pool.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ref.hpp"
#include "sheet.hpp"

namespace brindel::xlsx {

// Every worksheet in workbook order (chart sheets have no cells and are
// left out). Fails, naming the part and what is wrong, on any file that is
// not a well-formed package.
Result<std::vector<Ref<SheetRecord>>> read_workbook(std::span<const unsigned char> file);

// A relationship target resolved against the folder of the part that names
// it ("xl/" for "xl/workbook.xml"); an absolute target starts at the package
// root. Fails for targets that leave the package.
Result<std::string> resolve_target(std::string_view base_part, std::string_view target);

}  // namespace brindel::xlsx
