// One worksheet part read into a snapshot sheet record, with the shared
// strings and the cell formats of its workbook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ref.hpp"
#include "sheet.hpp"
#include "zip_reader.hpp"

namespace brindel::xlsx {

// What a cell format (an entry of cellXfs) tells the reader.
struct CellFormat {
    bool date = false;     // its number format shows dates or times
    bool elapsed = false;  // ... as an elapsed time
    bool styled = false;   // it differs from the default format in any way
};

struct Styles {
    std::vector<CellFormat> formats;  // never empty: a default entry at least
    std::vector<std::string> ids;     // each format's index as text
};

// The shared string table: every string's bytes one after another.
class SharedStringList {
public:
    size_t size() const noexcept { return ends_.size(); }
    std::string_view at(size_t i) const noexcept {
        size_t b = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(b, ends_[i] - b);
    }
    std::string& bytes() noexcept { return bytes_; }
    void close_string() { ends_.push_back(bytes_.size()); }
    void shrink() {
        bytes_.shrink_to_fit();
        ends_.shrink_to_fit();
    }

private:
    std::string bytes_;
    std::vector<size_t> ends_;
};

struct SheetContext {
    const ZipReader* zip = nullptr;
    const Styles* styles = nullptr;
    const SharedStringList* strings = nullptr;
    bool date1904 = false;
    // Waits until the shared strings are read (they may be read beside the
    // sheet's inflating); false when their reading failed. None: read.
    std::function<bool()> strings_ready;
    // Parts of at least this size are read in pieces on the worker pool.
    uint64_t pieces_from = uint64_t{4} << 20;
};

Result<Ref<SheetRecord>> read_sheet(const SheetContext& cx, const ZipEntry& part,
                                    std::string name, std::string state);

}  // namespace brindel::xlsx
