/*
 * Reading side of the zip container. open finds the end record, checks the central directory
 * against the file, copies each entry into a ZipEntry and indexes the entries by name. The index
 * keys are string_views into the names held in entries_, which is filled completely before the
 * index is built. read finds an entry's data through its local header and hands it to
 * inflate_entry. read_ahead runs the same read on a producer thread that exchanges fixed buffers
 * with the caller's sink, and read_all collects an entry into one string.
 */
#include "zip_reader.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace brindel::xlsx {

namespace {

// Signatures and fixed sizes of the end record, the central directory entries and the local
// headers.
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

// Zip fields are little-endian.
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

Error not_zip(const std::string& why) {
    return Error("the file is not a readable .xlsx package: " + why);
}

}  // namespace

Result<ZipReader> ZipReader::open(std::span<const unsigned char> data) {
    if (data.size() < kEndSize) return not_zip("too short to be a zip archive");
    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    size_t lowest = data.size() > kEndSize + 0xFFFF ? data.size() - kEndSize - 0xFFFF : 0;
    size_t end = SIZE_MAX;
    // The scan runs backwards from the last offset where a 22-byte record fits. A signature match
    // counts only if its own comment length ends exactly at the end of the file, so stray bytes
    // equal to the signature are passed over unless that length also fits.
    for (size_t at = data.size() - kEndSize + 1; at-- > lowest;) {
        if (u32(&data[at]) == kEndSig && at + kEndSize + u16(&data[at + 20]) == data.size()) {
            end = at;
            break;
        }
    }
    if (end == SIZE_MAX) return not_zip("no end of central directory record");
    const unsigned char* e = &data[end];
    uint16_t disk = u16(e + 4), cd_disk = u16(e + 6);
    uint16_t count_here = u16(e + 8), count = u16(e + 10);
    uint32_t cd_size = u32(e + 12), cd_offset = u32(e + 16);
    // All-ones values mean the real figures are in zip64 records.
    if (cd_offset == 0xFFFFFFFFu || cd_size == 0xFFFFFFFFu || count == 0xFFFF)
        return not_zip("zip64 archives are not supported");
    if (disk != 0 || cd_disk != 0 || count_here != count)
        return not_zip("multi-volume archives are not supported");
    // The sum is taken in 64 bits so a large offset cannot wrap; the directory must end at or
    // before the end record.
    if (static_cast<uint64_t>(cd_offset) + cd_size > end)
        return not_zip("the central directory lies outside the file");
    // Each entry takes at least 46 bytes, so a count too large for the directory's size is refused
    // before anything is reserved.
    if (static_cast<uint64_t>(count) * kCentralSize > cd_size)
        return not_zip("the central directory is shorter than its entry count");

    ZipReader z;
    z.data_ = data;
    z.entries_.reserve(count);
    size_t at = cd_offset;
    const size_t cd_end = static_cast<size_t>(cd_offset) + cd_size;
    for (uint16_t i = 0; i < count; ++i) {
        // The fixed 46 bytes must fit inside the directory before any field of the entry is read.
        if (at + kCentralSize > cd_end || u32(&data[at]) != kCentralSig)
            return not_zip("central directory entry " + std::to_string(i) + " is malformed");
        const unsigned char* c = &data[at];
        uint16_t flags = u16(c + 8);
        ZipEntry ent;
        ent.method = u16(c + 10);
        ent.crc = u32(c + 16);
        ent.compressed_size = u32(c + 20);
        ent.size = u32(c + 24);
        uint16_t name_len = u16(c + 28), extra_len = u16(c + 30), comment_len = u16(c + 32);
        ent.header_offset = u32(c + 42);
        // Name, extra and comment lengths are 16 bits each, so this size_t sum cannot wrap.
        size_t next = at + kCentralSize + name_len + extra_len + comment_len;
        if (next > cd_end)
            return not_zip("central directory entry " + std::to_string(i) + " runs past it");
        ent.name.assign(reinterpret_cast<const char*>(c + kCentralSize), name_len);
        if (ent.compressed_size == 0xFFFFFFFFu || ent.size == 0xFFFFFFFFu ||
            ent.header_offset == 0xFFFFFFFFu)
            return not_zip(ent.name + ": zip64 entries are not supported");
        // Bit 0 of the general-purpose flags marks encryption.
        if (flags & 1) return Error(ent.name + ": encrypted entries are not supported");
        // The local header and the data must lie before the directory.
        if (ent.header_offset + kLocalSize > cd_offset)
            return not_zip(ent.name + ": its local header lies outside the file");
        at = next;
        z.entries_.push_back(std::move(ent));
    }
    for (size_t i = 0; i < z.entries_.size(); ++i) {
        // A duplicate name is refused, so find always gives one unambiguous entry.
        if (!z.by_name_.emplace(z.entries_[i].name, i).second)
            return not_zip(z.entries_[i].name + ": named twice in the central directory");
    }
    return z;
}

const ZipEntry* ZipReader::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &entries_[it->second];
}

Result<Unit> ZipReader::read(const ZipEntry& e, const ChunkSink& sink) const {
    // open made sure the fixed 30 bytes of this header lie inside the file.
    const unsigned char* h = &data_[e.header_offset];
    if (u32(h) != kLocalSig) return Error(e.name + ": local header is missing");
    // The local header has its own name and extra lengths, which may differ from the central
    // entry's, so the data start is taken from here in 64 bits.
    uint64_t start = e.header_offset + kLocalSize + u16(h + 26) + u16(h + 28);
    // The comparison uses a subtraction so that start plus the size cannot overflow.
    if (start > data_.size() || e.compressed_size > data_.size() - start)
        return Error(e.name + ": compressed data runs past the end of the file");
    EntryData d;
    d.part = e.name;
    d.compressed = data_.subspan(static_cast<size_t>(start), static_cast<size_t>(e.compressed_size));
    d.method = e.method;
    d.declared_size = e.size;
    d.crc = e.crc;
    return inflate_entry(d, sink);
}

Result<Unit> ZipReader::read_ahead(const ZipEntry& e, const ChunkSink& sink) const {
    // Chunks in flight between the two threads: the memory stays flat. 2 MiB
    // of them, a window of the pieces a sheet part is read in, so that the
    // next window inflates while one is parsed.
    constexpr size_t kSlots = 32;
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Chunk> full, empty;
    bool done = false, stop = false;
    Result<Unit> produced = Unit{};
    // 32 buffers of 64 KiB circulate between the empty queue and the full queue; nothing else is
    // allocated per chunk.
    for (size_t i = 0; i < kSlots; ++i) empty.push_back(Chunk{std::make_unique<char[]>(64 * 1024), 0});

    std::thread producer([&] {
        Result<Unit> r = Unit{};
        try {
            r = read(e, [&](const char* p, size_t n) {
                std::unique_lock<std::mutex> lk(mu);
                // When all buffers are full the producer blocks. Once the consumer sets stop,
                // returning false ends the inflating.
                cv.wait(lk, [&] { return stop || !empty.empty(); });
                if (stop) return false;
                Chunk c = std::move(empty.front());
                empty.pop_front();
                // The copy is made outside the lock, so the consumer can keep taking chunks
                // meanwhile.
                lk.unlock();
                std::memcpy(c.bytes.get(), p, n);
                c.size = n;
                lk.lock();
                full.push_back(std::move(c));
                cv.notify_all();
                return true;
            });
        } catch (...) {
            // Any exception is turned into an error, so nothing escapes the thread and the
            // consumer still sees done.
            r = Error(e.name + ": out of memory while inflating");
        }
        std::lock_guard<std::mutex> lk(mu);
        produced = std::move(r);
        done = true;
        cv.notify_all();
    });
    bool consumer_stopped = false;
    try {
        for (;;) {
            std::unique_lock<std::mutex> lk(mu);
            cv.wait(lk, [&] { return done || !full.empty(); });
            // The loop breaks only when no full chunk is left, so after the producer finishes
            // every chunk it queued still reaches sink.
            if (full.empty()) break;
            Chunk c = std::move(full.front());
            full.pop_front();
            lk.unlock();
            bool go = sink(c.bytes.get(), c.size);
            lk.lock();
            empty.push_back(std::move(c));
            cv.notify_all();
            // sink asked to stop: stop wakes a producer waiting for a buffer. The result is then a
            // bare Error() rather than the producer's.
            if (!go) {
                stop = consumer_stopped = true;
                cv.notify_all();
                break;
            }
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lk(mu);
            stop = true;
            cv.notify_all();
        }
        producer.join();
        throw;
    }
    producer.join();
    if (consumer_stopped) return Error();
    return produced;
}

Result<std::string> ZipReader::read_all(const ZipEntry& e, uint64_t cap) const {
    // The cap applies to the declared size before any inflating, and the reserve uses that same
    // declared size.
    if (e.size > cap)
        return Error(e.name + ": declares " + std::to_string(e.size) +
                     " bytes, more than this part may hold");
    std::string out;
    out.reserve(static_cast<size_t>(e.size));
    Result<Unit> r = read(e, [&](const char* p, size_t n) {
        out.append(p, n);
        return true;
    });
    if (!r) return r.error();
    return out;
}

}  // namespace brindel::xlsx
