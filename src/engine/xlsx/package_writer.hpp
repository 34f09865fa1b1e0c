// The whole .xlsx package of a book: content types, relationships, document
// properties, the workbook, styles, shared strings, one worksheet per sheet
// and, for sheets with comments, the comments part and its legacy drawing.
//
// The book is read under its read lock and every sheet's, held from the
// first check to the last part (taken in book order, as the one lock order
// has them); every sheet is checked and planned before the first byte goes
// to the sink. Worksheet and
// shared-string parts are written as pieces, each turned into XML and
// deflated on the worker pool, and laid end to end in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "book.hpp"
#include "deflate.hpp"
#include "sheet_writer.hpp"
#include "zip_writer.hpp"

namespace brindel::xlsx {

struct PackageInput {
    std::string styles_xml;                             // the whole styles part
    std::vector<std::pair<std::string, StyleRef>> styles;  // by style id
    bool strict_styles = false;
    uint32_t datetime_xf = 0;
    // One per sheet of the book, in order; none: every sheet without options.
    std::vector<SheetOptions> sheets;
    std::string defined_names;  // <definedName> elements of the workbook
    std::string created;        // W3CDTF, as "2024-01-31T12:00:00Z"
    int level = kDefaultLevel;
};

// Writes the package to sink. A problem of the book leaves sink untouched and
// fills problem (the error then says the book cannot be written); a failing
// sink stops the write with its error. No cell of the book may be written
// meanwhile (the module holds the interpreter lock throughout): the plan and
// the shared strings refer to the cells' values as they were checked.
Result<Unit> write_package(const BookRecord& book, const PackageInput& in, const ByteSink& sink,
                           WriteProblem& problem);

}  // namespace brindel::xlsx
