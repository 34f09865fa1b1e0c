// One worksheet part: a serial pass over the sheet that checks what the file
// format cannot hold and numbers the texts in the shared-string table, then
// the XML of pieces of whole rows, each piece on its own (so that pieces are
// written and compressed on the worker pool at once).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared_strings.hpp"
#include "sheet.hpp"
#include "xml_out.hpp"

namespace brindel::xlsx {

constexpr uint32_t kMaxRows = 1048576;
constexpr uint16_t kMaxColumns = 16384;
constexpr size_t kMaxText = 32767;  // characters
constexpr double kMaxHeight = 409;  // points
constexpr double kMaxWidth = 255;   // characters

// What makes a book unwritable, in parts that the caller joins into its
// message: "sheet <name as the caller quotes it>: " before, the quoted text
// when there is one, after.
struct WriteProblem {
    long sheet = -1;  // index in the book; -1: the book as a whole
    std::string before;
    bool has_quoted = false;
    std::string quoted;
    std::string after;
};

// The format records of a style id: for most cells, and for date-time cells
// (which get a date format when the style gives no number format).
struct StyleRef {
    uint32_t xf = 0;
    uint32_t xf_datetime = 0;
};

struct StyleTable {
    std::unordered_map<std::string_view, StyleRef> by_id;  // views of the caller's texts
    bool strict = false;  // a style id missing from by_id is a problem
    uint32_t datetime_xf = 0;
};

// Pieces of the sheet's XML that the sheet options give, put in their places.
struct SheetOptions {
    std::string sheet_pr;    // children of <sheetPr>
    std::string view_attrs;  // attributes of <sheetView>, each with its leading space
    std::string view_body;   // children of <sheetView> (the pane of frozen rows)
    std::string after_data;  // right after </sheetData> (the autofilter)
    std::string page;        // after the merged ranges (print options, margins, setup)
};

// The plan of one sheet, made under its read lock by prepare().
struct SheetPlan {
    struct Piece {
        size_t cell_begin = 0, cell_end = 0;  // in row-major order
        size_t text_begin = 0, text_end = 0;  // in texts
        uint32_t row_first = 0, row_last = 0; // the rows whose dimensions it writes
        bool last = false;                    // closes the part
    };
    std::vector<uint32_t> texts;  // shared-string numbers of the text cells, in order
    std::vector<Piece> pieces;
    uint32_t min_row = 0, max_row = 0;
    uint16_t min_col = 0, max_col = 0;
    size_t cell_count = 0;
};

// Cells per piece: some 170 to 260 KiB of XML. Small pieces keep the
// buffers of each thread small and the threads evenly loaded; the deflated
// part grows by half a percent over pieces four times as large.
constexpr size_t kPieceCells = 6144;

// Checks the sheet (held read-locked by the caller) and plans it; false with
// the problem filled when it cannot be written. on_piece, when given, is told
// the number of pieces planned each time one more is complete: their cells
// and text numbers no longer change, so that other threads may write them
// (plan.pieces and plan.texts are reserved once and never move), all but the
// dimension of the part, which is known when prepare_sheet returns.
bool prepare_sheet(const SheetRecord& sheet, long index, const StyleTable& styles,
                   SharedStrings& strings, SheetPlan& plan, WriteProblem& problem,
                   const std::function<void(size_t)>* on_piece = nullptr);

struct SheetPieceContext {
    const SheetRecord& sheet;
    const SheetPlan& plan;
    const SheetOptions& options;
    const StyleTable& styles;
    bool selected;     // the tab shown when the file opens
    bool has_comments; // refers to its drawing of comments as rId1
};

// The XML of piece i of the sheet's part (the first one opens the part, the
// last one closes it), replacing out's contents.
void sheet_piece_xml(const SheetPieceContext& c, size_t i, XmlOut& out);

}  // namespace brindel::xlsx
