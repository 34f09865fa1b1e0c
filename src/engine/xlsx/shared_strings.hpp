// The shared-string table of a package: every distinct text once, numbered
// in order of first use. The table refers to the texts where they are
// instead of copying them: the cells' own, which stay put for the write
// (their sheets are read-locked, so no cell goes away, and the module
// writes cells only under the interpreter lock, which the write holds
// throughout); an open-addressing table of numbers finds them again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindel::xlsx {

class SharedStrings {
public:
    SharedStrings();
    // Room for up to n distinct texts reserved without being touched, so
    // that the list of texts never moves while it grows.
    void expect(size_t n);
    // The number of t, new texts getting the next one. t must stay where it
    // is as long as the table is used.
    uint32_t intern(std::string_view t);
    // The same for a text that goes away: a new one is copied.
    uint32_t intern_copy(std::string_view t);
    size_t size() const noexcept { return entries_.size(); }
    std::string_view at(uint32_t i) const noexcept {
        return std::string_view(entries_[i].data, entries_[i].size);
    }
    // How many cells refer to the table (the part's count attribute).
    uint64_t references() const noexcept { return references_; }

private:
    struct Entry {
        const char* data;
        uint32_t size;
        uint32_t hash;  // to compare texts rarely
    };
    // The slot where t is or would go.
    size_t find(std::string_view t, uint32_t h) const noexcept;
    uint32_t add(size_t slot, std::string_view t, uint32_t h);
    void grow();

    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;  // text number + 1; 0 is free
    std::deque<std::string> copies_;
    uint64_t references_ = 0;
};

}  // namespace brindel::xlsx
