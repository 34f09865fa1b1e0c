/*
 * Writing side of the zip container. Every byte goes through emit, which keeps offset_ as the file
 * position. begin_entry records the entry's offset and writes a local header with zero checksum
 * and sizes. add_piece folds each piece into the entry's checksum and sizes and streams its bytes.
 * end_entry writes the data descriptor, and finish writes the central directory and end record
 * from the recorded entries. Calls go begin_entry, add_piece any number of times, end_entry,
 * repeated per entry, then finish once.
 */
#include "zip_writer.hpp"

namespace brindel::xlsx {

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kMaxEntries = 0xFFFF;
// 1980-01-01 00:00, the earliest time the format holds: the bytes of a file
// depend on the book alone.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Version 2.0 (deflate), made on a system of the same kind.
constexpr uint16_t kVersion = 20;
// Bit 3: sizes and checksum follow the data; bit 11: names are UTF-8.
constexpr uint16_t kFlags = (1 << 3) | (1 << 11);

// Fields are written little-endian.
void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint64_t v) {
    put16(s, static_cast<uint32_t>(v & 0xFFFF));
    put16(s, static_cast<uint32_t>((v >> 16) & 0xFFFF));
}

Error too_large() {
    return Error("the file would need the zip64 extension (a part or the whole file past 4 GiB, "
                 "or more than 65535 parts), which this writer does not write");
}

}  // namespace

Result<Unit> ZipWriter::emit(const char* data, size_t size) {
    // Empty writes skip the sink and leave the offset unchanged.
    if (size == 0) return Unit{};
    offset_ += size;
    return sink_(data, size);
}

Result<Unit> ZipWriter::emit(const std::string& bytes) { return emit(bytes.data(), bytes.size()); }

Result<Unit> ZipWriter::begin_entry(std::string_view name) {
    // Checked before the entry is added, so there are at most 65535 entries and each local header
    // starts within the 32-bit offset range.
    if (entries_.size() >= kMaxEntries || offset_ > kMax32) return too_large();
    Entry e;
    e.name.assign(name);
    e.offset = offset_;
    entries_.push_back(std::move(e));
    open_ = true;
    std::string h;
    h.reserve(30 + name.size());
    put32(h, 0x04034b50);
    put16(h, kVersion);
    put16(h, kFlags);
    put16(h, 8);  // deflate
    put16(h, kDosTime);
    put16(h, kDosDate);
    put32(h, 0);  // checksum and sizes: in the data descriptor
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<uint32_t>(name.size()));
    put16(h, 0);
    h.append(name);
    return emit(h);
}

Result<Unit> ZipWriter::add_piece(const DeflatedPiece& piece) {
    Entry& e = entries_.back();
    // While the entry is still empty, the piece's checksum is the entry's; after that, crc_combine
    // appends it using the piece's uncompressed length.
    e.crc = e.size == 0 ? piece.crc : crc_combine(e.crc, piece.crc, piece.in_size);
    e.size += piece.in_size;
    e.compressed += piece.data.size();
    // The counts are raised first, and an entry that now passes 4 GiB stops the write before its
    // bytes are emitted.
    if (e.size > kMax32 || e.compressed > kMax32) return too_large();
    return emit(piece.data.data(), piece.data.size());
}

Result<Unit> ZipWriter::end_entry() {
    open_ = false;
    const Entry& e = entries_.back();
    std::string d;
    // The data descriptor carries, after its signature, the checksum and 32-bit sizes that the
    // local header left as zero.
    put32(d, 0x08074b50);
    put32(d, e.crc);
    put32(d, e.compressed);
    put32(d, e.size);
    return emit(d);
}

Result<Unit> ZipWriter::add_entry(std::string_view name, std::string_view content, int level) {
    DeflatedPiece p;
    // The whole content is deflated as one piece before the header is written.
    deflate_piece(content, true, level, p);
    if (auto r = begin_entry(name); !r) return r;
    if (auto r = add_piece(p); !r) return r;
    return end_entry();
}

Result<Unit> ZipWriter::finish() {
    // The central directory starts where the last entry ended.
    uint64_t start = offset_;
    std::string cd;
    for (const Entry& e : entries_) {
        if (e.offset > kMax32) return too_large();
        put32(cd, 0x02014b50);
        put16(cd, kVersion);  // made by
        put16(cd, kVersion);  // needed
        put16(cd, kFlags);
        put16(cd, 8);
        put16(cd, kDosTime);
        put16(cd, kDosDate);
        put32(cd, e.crc);
        put32(cd, e.compressed);
        put32(cd, e.size);
        put16(cd, static_cast<uint32_t>(e.name.size()));
        put16(cd, 0);  // extra
        put16(cd, 0);  // comment
        put16(cd, 0);  // disk
        put16(cd, 0);  // internal attributes
        put32(cd, 0);  // external attributes
        // The offset recorded by begin_entry, where the entry's local header starts.
        put32(cd, e.offset);
        cd.append(e.name);
    }
    uint64_t size = cd.size();
    // The directory's size and start must fit the end record's 32-bit fields.
    if (start > kMax32 || size > kMax32) return too_large();
    put32(cd, 0x06054b50);
    put16(cd, 0);
    put16(cd, 0);
    // The entry count on this disk and the total are the same; begin_entry keeps both within 16
    // bits.
    put16(cd, static_cast<uint32_t>(entries_.size()));
    put16(cd, static_cast<uint32_t>(entries_.size()));
    put32(cd, size);
    put32(cd, start);
    // The comment length is zero, so the end record takes exactly the last 22 bytes of the file.
    put16(cd, 0);
    return emit(cd);
}

}  // namespace brindel::xlsx
