/*
 * Streams one stored or raw-deflated zip entry to a sink in chunks of at most 64 KiB while
 * computing its CRC-32, so no part is held whole. Sizes are checked at three points: before
 * reading (against the part limit and, for deflate, the compression ratio), while inflating (never
 * past the declared size) and at the end (exactly the declared size, then the checksum). The
 * checksum is compared last, so the sink may already have taken every byte of an entry that then
 * fails.
 */
#include "inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace brindel::xlsx {

namespace {

constexpr size_t kChunk = 64 * 1024;

Error part_error(std::string_view part, const std::string& what) {
    return Error(std::string(part) + ": " + what);
}

// Releases the inflate state on every path.
struct Stream {
    z_stream z{};
    bool ready = false;
    // ready is set only after inflateInit2 succeeds, so a failed start is never passed to
    // inflateEnd.
    ~Stream() {
        if (ready) inflateEnd(&z);
    }
};

}  // namespace

Result<Unit> inflate_entry(const EntryData& e, const ChunkSink& sink) {
    if (e.declared_size > kMaxPartSize)
        return part_error(e.part, "declares " + std::to_string(e.declared_size) +
                                      " bytes, more than a workbook part may hold");
    uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    if (e.method == 0) {
        if (e.compressed.size() != e.declared_size)
            return part_error(e.part, "stored size differs from the declared size");
        for (size_t at = 0; at < e.compressed.size(); at += kChunk) {
            size_t n = std::min(kChunk, e.compressed.size() - at);
            const unsigned char* p = e.compressed.data() + at;
            crc = static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
            if (!sink(reinterpret_cast<const char*>(p), n)) return Error();
        }
    } else if (e.method == 8) {
        // The +1 lets a very short compressed entry still declare some output: 10 compressed bytes
        // may declare at most 11 × 1032 = 11352.
        if (e.declared_size > (static_cast<uint64_t>(e.compressed.size()) + 1) * kMaxRatio)
            return part_error(e.part, "declares a size its compressed data cannot inflate to");
        Stream s;
        // A negative window size selects raw deflate with no zlib header or trailer, the form in
        // which a zip entry stores its data.
        if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK)
            return part_error(e.part, "cannot start inflating");
        s.ready = true;
        auto buf = std::make_unique<unsigned char[]>(kChunk);
        const unsigned char* in = e.compressed.data();
        size_t in_left = e.compressed.size();
        uint64_t total = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (s.z.avail_in == 0 && in_left > 0) {
                // avail_in is a uInt, so the input is handed over in slices of at most 1 GiB.
                size_t n = std::min<size_t>(in_left, size_t{1} << 30);
                s.z.next_in = const_cast<unsigned char*>(in);
                s.z.avail_in = static_cast<uInt>(n);
                in += n;
                in_left -= n;
            }
            s.z.next_out = buf.get();
            s.z.avail_out = static_cast<uInt>(kChunk);
            rc = inflate(&s.z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                // Z_BUF_ERROR with every input byte consumed means the stream wanted more data
                // than the entry holds.
                if (rc == Z_BUF_ERROR && s.z.avail_in == 0 && in_left == 0)
                    return part_error(e.part, "compressed data ends early");
                return part_error(e.part, std::string("corrupt compressed data (") +
                                              (s.z.msg ? s.z.msg : "inflate failed") + ")");
            }
            size_t got = kChunk - s.z.avail_out;
            total += got;
            // The size is checked before the chunk reaches the sink, so a sink never receives
            // bytes past the declared size.
            if (total > e.declared_size)
                return part_error(e.part, "inflates beyond its declared size of " +
                                              std::to_string(e.declared_size) + " bytes");
            if (got) {
                crc = static_cast<uint32_t>(crc32(crc, buf.get(), static_cast<uInt>(got)));
                if (!sink(reinterpret_cast<const char*>(buf.get()), got)) return Error();
            }
            // No output and no input left, yet no end of stream: the data stops short, and looping
            // on would never end.
            if (rc == Z_OK && got == 0 && s.z.avail_in == 0 && in_left == 0)
                return part_error(e.part, "compressed data ends early");
        }
        if (total != e.declared_size)
            return part_error(e.part, "inflates to " + std::to_string(total) +
                                          " bytes, not the declared " +
                                          std::to_string(e.declared_size));
    } else {
        return part_error(e.part, "compression method " + std::to_string(e.method) +
                                      " is not supported");
    }
    if (crc != e.crc) return part_error(e.part, "checksum mismatch (CRC-32)");
    return Unit{};
}

}  // namespace brindel::xlsx
