// The zip archive an .xlsx file is: its central directory read and checked
// against the file before any entry is trusted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "inflate.hpp"

namespace brindel::xlsx {

struct ZipEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;  // uncompressed, as declared
    uint64_t header_offset = 0;
};

class ZipReader {
public:
    // The archive in data, which must outlive the reader. Fails when data is
    // not a zip archive or its directory points outside the file.
    static Result<ZipReader> open(std::span<const unsigned char> data);

    const ZipEntry* find(std::string_view name) const;
    const std::vector<ZipEntry>& entries() const noexcept { return entries_; }

    // The entry's bytes in chunks (see inflate_entry).
    Result<Unit> read(const ZipEntry& e, const ChunkSink& sink) const;
    // The same with the inflating on a thread of its own, a few chunks
    // ahead of sink, which runs on the calling thread.
    Result<Unit> read_ahead(const ZipEntry& e, const ChunkSink& sink) const;
    // The whole entry, refused when it declares more than cap bytes.
    Result<std::string> read_all(const ZipEntry& e, uint64_t cap) const;

private:
    std::span<const unsigned char> data_;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string_view, size_t> by_name_;
};

}  // namespace brindel::xlsx
