// Reading one stored or deflated zip entry as a stream of chunks: the output
// is never held whole, its size is bounded by what the archive declares, and
// its CRC-32 is checked at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace brindel::xlsx {

// Deflate cannot expand its input by more than about 1032 to 1: an entry
// declaring more than this per compressed byte is refused unread.
constexpr uint64_t kMaxRatio = 1032;
// No part of a workbook is read beyond this size.
constexpr uint64_t kMaxPartSize = uint64_t{1} << 30;

// Receives the entry's bytes in order; returns false to stop reading (the
// receiver keeps its own reason).
using ChunkSink = std::function<bool(const char* data, size_t size)>;

struct EntryData {
    std::string_view part;            // for messages
    std::span<const unsigned char> compressed;
    uint16_t method = 0;              // 0 stored, 8 deflated
    uint64_t declared_size = 0;
    uint32_t crc = 0;
};

// Gives the entry's bytes to sink in chunks of at most 64 KiB. Fails when the
// data is corrupt or truncated, inflates to more or less than declared, or
// its checksum differs; a false from sink ends it with an empty error
// message (the sink's reason is the caller's).
Result<Unit> inflate_entry(const EntryData& e, const ChunkSink& sink);

}  // namespace brindel::xlsx
