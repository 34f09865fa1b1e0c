// A streaming XML reader for package parts, over expat: fed the part's bytes
// chunk by chunk as they are inflated, it hands start tags, end tags and
// character data to a handler. Document type declarations (and with them
// every entity definition) are refused, nesting is bounded, and malformed
// text, bad UTF-8 included, ends the reading with the part's name and line.
//
// Streaming keeps memory flat: a sheet part inflates to some 45 bytes per
// cell, and a parsed tree of it would take several times that again.
//
// Element and attribute names are given without their namespace prefix:
// the parts read here use one namespace per element set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"

namespace brindel::xlsx {

constexpr int kMaxXmlDepth = 256;

class XmlReader;

class XmlHandler {
public:
    // attrs: name, value, name, value, ..., nullptr. depth: 1 for the root.
    virtual void start(std::string_view name, const char** attrs, int depth) = 0;
    virtual void end(std::string_view name, int depth) = 0;
    virtual void text(const char* s, size_t n) = 0;

protected:
    ~XmlHandler() = default;
};

// The name after any "prefix:", found in one pass over the name.
inline std::string_view local_name(const char* name) {
    const char* start = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':') start = p + 1;
    return std::string_view(start, static_cast<size_t>(p - start));
}

// The value of the attribute with this local name; nullptr when absent.
const char* attribute(const char** attrs, std::string_view name);

class XmlReader {
public:
    XmlReader(std::string_view part, XmlHandler& h);
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // False once the reading failed; see error().
    bool feed(const char* data, size_t n);
    bool finish();
    // For handlers: stops the reading with this reason.
    void fail(const std::string& what);
    bool failed() const noexcept { return failed_; }
    Error error() const { return Error(part_ + ": " + message_); }

private:
    static void on_start(void* self, const char* name, const char** attrs);
    static void on_end(void* self, const char* name);
    static void on_text(void* self, const char* s, int n);
    static void on_doctype(void* self, const char*, const char*, const char*, int);
    static void on_entity(void* self, const char*, int, const char*, int, const char*,
                          const char*, const char*, const char*);
    bool check(int status);

    std::string part_;
    XmlHandler& h_;
    void* parser_;
    int depth_ = 0;
    bool failed_ = false;
    std::string message_;
};

}  // namespace brindel::xlsx
