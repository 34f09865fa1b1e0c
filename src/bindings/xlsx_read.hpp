// The private functions behind brindel.xlsx.read_finder and read_sheets.
#pragma once

#include "py.hpp"

namespace brindel::py {

PyMethodDef* read_xlsx_finder_def();
PyMethodDef* read_xlsx_sheets_def();

}  // namespace brindel::py
