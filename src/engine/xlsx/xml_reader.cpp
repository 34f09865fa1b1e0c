/*
 * An XmlReader owns one expat parser per part and registers itself as that parser's user data, so
 * the static callbacks reach the reader and through it the handler. The start and end callbacks
 * keep the nesting depth, strip prefixes and forward to the handler. fail and check record the
 * first error; after that every callback and every feed does nothing. A part is read by any number
 * of feed calls followed by one finish.
 */
#include "xml_reader.hpp"

#include <expat.h>

#include <climits>
#include <new>

namespace brindel::xlsx {

// attrs alternates name and value up to a null name. The first attribute whose local name matches
// wins, so a prefixed and an unprefixed attribute with the same local name give the first one
// listed.
const char* attribute(const char** attrs, std::string_view name) {
    for (const char** a = attrs; *a; a += 2)
        if (local_name(*a) == name) return a[1];
    return nullptr;
}

XmlReader::XmlReader(std::string_view part, XmlHandler& h) : part_(part), h_(h) {
    // A null encoding lets expat take the encoding from the document itself.
    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p) throw std::bad_alloc();
    parser_ = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &XmlReader::on_start, &XmlReader::on_end);
    XML_SetCharacterDataHandler(p, &XmlReader::on_text);
    // Any DOCTYPE fails the reading, so no entity can ever be defined. Parameter entities are
    // never parsed either.
    XML_SetStartDoctypeDeclHandler(p, &XmlReader::on_doctype);
    XML_SetEntityDeclHandler(p, &XmlReader::on_entity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlReader::~XmlReader() { XML_ParserFree(static_cast<XML_Parser>(parser_)); }

void XmlReader::fail(const std::string& what) {
    // Only the first reason is kept; later calls change nothing.
    if (failed_) return;
    failed_ = true;
    XML_Parser p = static_cast<XML_Parser>(parser_);
    message_ = what + " (line " + std::to_string(XML_GetCurrentLineNumber(p)) + ")";
    // Stopping without resume makes the pending XML_Parse return an error. check then sees failed_
    // already set and keeps this message instead of expat's.
    XML_StopParser(p, XML_FALSE);
}

bool XmlReader::check(int status) {
    if (failed_) return false;
    if (status == XML_STATUS_ERROR) {
        XML_Parser p = static_cast<XML_Parser>(parser_);
        failed_ = true;
        message_ = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(p)) +
                   " (line " + std::to_string(XML_GetCurrentLineNumber(p)) + ")";
        return false;
    }
    return true;
}

bool XmlReader::feed(const char* data, size_t n) {
    while (n > 0 && !failed_) {
        // XML_Parse takes an int length, so a buffer larger than that goes in several calls of at
        // most INT_MAX / 2 bytes each.
        int len = n > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(n);
        if (!check(XML_Parse(static_cast<XML_Parser>(parser_), data, len, XML_FALSE)))
            return false;
        data += len;
        n -= static_cast<size_t>(len);
    }
    return !failed_;
}

bool XmlReader::finish() {
    if (failed_) return false;
    // The empty final call tells expat the input has ended, so unclosed elements are reported
    // here.
    return check(XML_Parse(static_cast<XML_Parser>(parser_), "", 0, XML_TRUE));
}

void XmlReader::on_start(void* self, const char* name, const char** attrs) {
    auto* r = static_cast<XmlReader*>(self);
    if (r->failed_) return;
    // depth_ counts up before the check, so the rejected element makes it 257. No end callback
    // follows, because the parser is stopped.
    if (++r->depth_ > kMaxXmlDepth) {
        r->fail("elements nested deeper than " + std::to_string(kMaxXmlDepth));
        return;
    }
    r->h_.start(local_name(name), attrs, r->depth_);
}

void XmlReader::on_end(void* self, const char* name) {
    auto* r = static_cast<XmlReader*>(self);
    if (r->failed_) return;
    // The handler gets the same depth its start tag got; the count drops only afterwards.
    r->h_.end(local_name(name), r->depth_--);
}

// expat may split one run of character data over several calls, so a handler must join the pieces.
void XmlReader::on_text(void* self, const char* s, int n) {
    auto* r = static_cast<XmlReader*>(self);
    if (r->failed_) return;
    r->h_.text(s, static_cast<size_t>(n));
}

void XmlReader::on_doctype(void* self, const char*, const char*, const char*, int) {
    static_cast<XmlReader*>(self)->fail("document type declarations are not allowed");
}

void XmlReader::on_entity(void* self, const char*, int, const char*, int, const char*,
                          const char*, const char*, const char*) {
    static_cast<XmlReader*>(self)->fail("entity declarations are not allowed");
}

}  // namespace brindel::xlsx
