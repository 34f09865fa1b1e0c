// The zip container of a package, written front to back through a byte
// sink: each entry is a local header, its deflated bytes as they come, and a
// data descriptor with the checksum and sizes; the central directory follows
// the last entry. Entries larger than 4 GiB, a file past 4 GiB or more than
// 65535 entries would need the zip64 extension, which is refused instead.
//
// No well-kept zip library takes a member as pieces compressed separately
// (on several threads) and laid end to end, so the container is our own;
// the deflating is zlib's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "deflate.hpp"
#include "error.hpp"

namespace brindel::xlsx {

// Receives the bytes of the file in order; returns an error to stop.
using ByteSink = std::function<Result<Unit>(const char* data, size_t size)>;

class ZipWriter {
public:
    explicit ZipWriter(ByteSink sink) : sink_(std::move(sink)) {}

    Result<Unit> begin_entry(std::string_view name);
    // The next compressed piece of the open entry.
    Result<Unit> add_piece(const DeflatedPiece& piece);
    Result<Unit> end_entry();
    // An entry made of one piece.
    Result<Unit> add_entry(std::string_view name, std::string_view content, int level);
    // The central directory; nothing may follow.
    Result<Unit> finish();

    uint64_t bytes_written() const noexcept { return offset_; }

private:
    struct Entry {
        std::string name;
        uint64_t offset = 0;
        uint64_t compressed = 0;
        uint64_t size = 0;
        uint32_t crc = 0;
    };
    Result<Unit> emit(const std::string& bytes);
    Result<Unit> emit(const char* data, size_t size);

    ByteSink sink_;
    std::vector<Entry> entries_;
    uint64_t offset_ = 0;
    bool open_ = false;
};

}  // namespace brindel::xlsx
