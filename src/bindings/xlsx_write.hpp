// The private module functions behind brindel.xlsx.write.
#pragma once

#include "py.hpp"

namespace brindel::py {

PyMethodDef* xlsx_write_def();
PyMethodDef* xlsx_set_text_def();

}  // namespace brindel::py
