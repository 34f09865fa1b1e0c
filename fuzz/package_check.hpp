// Reads back a written .xlsx package, written apart from the writer: the end
// record, the central directory, each local header and data descriptor, every
// part inflated with its size and checksum compared; and whether each XML
// part is well formed (expat). Shared by the writer's fuzz target and its
// unit tests.
#pragma once

#include <expat.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace package_check {

// One entry of the package: its name from the central directory and its inflated bytes.
struct Part {
    std::string name;
    std::string data;
};

// Reads a little-endian 16-bit value from two bytes, e.g. bytes 0x34 0x12 give 0x1234; u32 joins
// two of these, low half first.
inline uint32_t u16(std::string_view s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}
inline uint32_t u32(std::string_view s, size_t at) { return u16(s, at) | (u16(s, at + 2) << 16); }

// Inflates a raw deflate stream (windowBits -15, so there is no zlib header or trailer) into out,
// which is sized beforehand to exactly size bytes. It succeeds only when the stream ends, the
// output is filled to the byte and no input is left over. A part that inflates to 99 of 100
// declared bytes leaves avail_out at 1 and fails; one that would give 101 cannot end its stream
// within 100 bytes and fails too.
inline bool inflate_raw(std::string_view in, size_t size, std::string& out) {
    out.assign(size, '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

// The parts of the package, or an error text.
inline std::string read(std::string_view zip, std::vector<Part>& parts) {
    // The end record is taken as exactly the last 22 bytes, so a package that ends in an archive
    // comment is refused.
    if (zip.size() < 22) return "shorter than an end record";
    size_t end = zip.size() - 22;
    if (u32(zip, end) != 0x06054b50) return "no end record at the end";
    uint32_t count = u16(zip, end + 10), cd_size = u32(zip, end + 12), cd_at = u32(zip, end + 16);
    // The end record holds two entry counts, and both must agree.
    if (u16(zip, end + 8) != count) return "entry counts differ";
    // The directory must end exactly where the end record begins; the sum is done in 64 bits so
    // that a large offset cannot wrap.
    if (static_cast<uint64_t>(cd_at) + cd_size != end) return "central directory not before the end record";
    size_t at = cd_at;
    uint64_t next_local = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || u32(zip, at) != 0x02014b50) return "bad central header";
        uint32_t flags = u16(zip, at + 8), method = u16(zip, at + 10), crc = u32(zip, at + 16);
        uint32_t csize = u32(zip, at + 20), usize = u32(zip, at + 24);
        uint32_t nlen = u16(zip, at + 28), xlen = u16(zip, at + 30), clen = u16(zip, at + 32);
        uint32_t local = u32(zip, at + 42);
        if (at + 46 + nlen + xlen + clen > end) return "central header past the directory";
        std::string name(zip.substr(at + 46, nlen));
        at += 46 + nlen + xlen + clen;
        if (method != 8) return "not deflated: " + name;
        // Each part must start where the previous part's data descriptor ended, and the first at
        // offset 0, so directory order is also file order and nothing lies between parts.
        if (local != next_local) return "parts not laid end to end: " + name;
        if (local + 30 > cd_at || u32(zip, local) != 0x04034b50) return "bad local header: " + name;
        uint32_t lnlen = u16(zip, local + 26), lxlen = u16(zip, local + 28);
        // The local header must repeat the directory's flags and name; its own extra field length
        // may differ and is only skipped when finding the data.
        if (u16(zip, local + 6) != flags || zip.substr(local + 30, lnlen) != name)
            return "local header differs: " + name;
        size_t data = local + 30 + lnlen + lxlen;
        // The 16 extra bytes are the data descriptor that must follow the compressed data of every
        // part.
        if (data + csize + 16 > cd_at) return "data past the directory: " + name;
        Part p{name, {}};
        if (!inflate_raw(zip.substr(data, csize), usize, p.data)) return "does not inflate: " + name;
        // The checksum is computed over the inflated bytes and compared with the directory's
        // value.
        if (static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.data.data()),
                                        static_cast<uInt>(p.data.size()))) != crc)
            return "checksum differs: " + name;
        size_t d = data + csize;
        // The descriptor holds a signature, followed by the same checksum and both sizes as the
        // directory.
        if (u32(zip, d) != 0x08074b50 || u32(zip, d + 4) != crc || u32(zip, d + 8) != csize ||
            u32(zip, d + 12) != usize)
            return "data descriptor differs: " + name;
        next_local = d + 16;
        parts.push_back(std::move(p));
    }
    if (next_local != cd_at) return "bytes between the last part and the directory";
    // An empty text means success; on an error, parts keeps the entries read before the failing
    // one.
    return {};
}

// Parses the whole text as one final chunk, so an element left unclosed at the end is also
// reported.
inline bool well_formed(std::string_view xml) {
    XML_Parser p = XML_ParserCreate(nullptr);
    bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// Decides by suffix only, and case-sensitively.
inline bool is_xml(std::string_view name) {
    auto ends = [&](std::string_view s) {
        return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
    };
    return ends(".xml") || ends(".rels") || ends(".vml");
}

}  // namespace package_check
