#include "deflate.hpp"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

namespace brindel::xlsx {

namespace {

// One compressor per thread, reset between pieces: its 300 KB of state and
// the output room are not allocated (and zeroed by the kernel) each time.
struct Compressor {
    z_stream z{};
    int level = 0;
    // Left uninitialised: only the pages deflate writes become resident.
    std::unique_ptr<char[]> room;
    size_t room_size = 0;

    void make_room(size_t n) {
        room.reset(new char[n]);
        room_size = n;
    }

    ~Compressor() {
        if (level) deflateEnd(&z);
    }
    z_stream& ready(int want) {
        if (level == want) {
            deflateReset(&z);
        } else {
            if (level) deflateEnd(&z);
            level = 0;
            z = z_stream{};
            // Raw deflate (negative window bits), a full 32 KiB window.
            if (deflateInit2(&z, want, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::bad_alloc();
            level = want;
        }
        // Level 5 with a short hash chain but every match checked lazily
        // for a longer one at the next byte. A reset goes back to the level's
        // own settings, so they are set again for each piece. On the sheet
        // part of a 200,000-cell book (6.3 MB of XML in 1 MiB pieces), one
        // thread: 46 ms and 899 KB, where zlib's own level 5 takes 63 ms for
        // 948 KB and level 6 98 ms for 898 KB.
        if (want == 5) deflateTune(&z, 32, 258, 258, 12);
        return z;
    }
};

}  // namespace

void deflate_piece(std::string_view input, bool last, int level, DeflatedPiece& out) {
    thread_local Compressor c;
    z_stream& z = c.ready(level);
    out.in_size = input.size();
    out.crc = crc32_of(input);
    // Room for the whole output at once, plus the flush marker.
    size_t bound = deflateBound(&z, static_cast<uLong>(input.size())) + 16;
    if (c.room_size < bound) c.make_room(bound);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(c.room.get());
    z.avail_out = static_cast<uInt>(c.room_size);
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        int rc = deflate(&z, flush);
        if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
        // Not expected with deflateBound's room; grow and go on.
        size_t used = c.room_size - z.avail_out;
        std::unique_ptr<char[]> old = std::move(c.room);
        c.make_room(c.room_size * 2);
        std::memcpy(c.room.get(), old.get(), used);
        z.next_out = reinterpret_cast<Bytef*>(c.room.get() + used);
        z.avail_out = static_cast<uInt>(c.room_size - used);
    }
    out.data.assign(c.room.get(), c.room_size - z.avail_out);
    // A huge piece does not leave its room with the thread.
    if (c.room_size > (size_t{16} << 20)) {
        c.room.reset();
        c.room_size = 0;
    }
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
