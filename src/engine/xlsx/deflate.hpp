// Raw deflate of one piece of a part, so that the pieces of a large part can
// be compressed on different threads and simply laid end to end: every piece
// but the last ends on a byte boundary with a sync flush and no final block,
// the last one ends the stream. The checksum of a part is the checksums of
// its pieces combined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindel::xlsx {

// Level 5 with its match search tuned (deflate.cpp): level 6's size (what
// other writers use) in under half its time; level 4 and below give files
// over 10% larger.
constexpr int kDefaultLevel = 5;

struct DeflatedPiece {
    std::string data;       // raw deflate bytes
    uint32_t crc = 0;       // CRC-32 of the input
    uint64_t in_size = 0;   // bytes of input
};

// Compresses input at level (1..9); last ends the deflate stream. Throws
// std::bad_alloc when memory runs out.
void deflate_piece(std::string_view input, bool last, int level, DeflatedPiece& out);

// The CRC-32 of a followed by b, from the CRC-32 of each and b's length.
uint32_t crc_combine(uint32_t a, uint32_t b, uint64_t b_size) noexcept;
uint32_t crc32_of(std::string_view data) noexcept;

}  // namespace brindel::xlsx
