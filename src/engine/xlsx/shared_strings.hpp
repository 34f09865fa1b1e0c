// The shared-string table of a package: every distinct text once, numbered
// in order of first use. Texts are copied into one arena; an open-addressing
// table of numbers finds them again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindel::xlsx {

class SharedStrings {
public:
    SharedStrings();
    // The number of t, new texts getting the next one.
    uint32_t intern(std::string_view t);
    size_t size() const noexcept { return hashes_.size(); }
    std::string_view at(uint32_t i) const noexcept {
        return std::string_view(bytes_.data() + offsets_[i], offsets_[i + 1] - offsets_[i]);
    }
    // How many cells refer to the table (the part's count attribute).
    uint64_t references() const noexcept { return references_; }

private:
    void grow();

    std::string bytes_;
    std::vector<uint64_t> offsets_;   // one more than texts
    std::vector<uint32_t> hashes_;    // per text, to compare rarely
    std::vector<uint32_t> slots_;     // text number + 1; 0 is free
    uint64_t references_ = 0;
};

}  // namespace brindel::xlsx
