#include "deflate.hpp"

#include <zlib.h>

#include <new>

namespace brindel::xlsx {

void deflate_piece(std::string_view input, bool last, int level, DeflatedPiece& out) {
    z_stream z{};
    // Raw deflate (negative window bits), a full 32 KiB window, default memory.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    out.in_size = input.size();
    out.crc = crc32_of(input);
    // Room for the whole output at once, plus the flush marker.
    size_t bound = deflateBound(&z, static_cast<uLong>(input.size())) + 16;
    out.data.resize(bound);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data.data());
    z.avail_out = static_cast<uInt>(bound);
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        int rc = deflate(&z, flush);
        if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
        // Not expected with deflateBound's room; grow and go on.
        size_t used = out.data.size() - z.avail_out;
        out.data.resize(out.data.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data.data() + used);
        z.avail_out = static_cast<uInt>(out.data.size() - used);
    }
    out.data.resize(out.data.size() - z.avail_out);
}

uint32_t crc_combine(uint32_t a, uint32_t b, uint64_t b_size) noexcept {
    return static_cast<uint32_t>(crc32_combine64(a, b, static_cast<z_off64_t>(b_size)));
}

uint32_t crc32_of(std::string_view data) noexcept {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    size_t n = data.size();
    while (n > 0) {
        uInt step = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        crc = crc32(crc, p, step);
        p += step;
        n -= step;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace brindel::xlsx
