// _xlsx_write: the engine's .xlsx writer for brindel.xlsx.write, which checks
// the styles and sheet options and hands them over as plain data.
//
//   _xlsx_write(book, fd, styles, sheets, defined_names, created, level)
//     book    a Book or a Service
//     fd      an open file descriptor to write to, or None for the bytes as a
//             list of bytes objects of 1 MiB
//     styles  (styles_xml, [(style_id, xf, xf_datetime), ...], strict, datetime_xf)
//     sheets  one (sheet_pr, view_attrs, view_body, after_data, page) per sheet, or []
//
// The interpreter lock stays held, as for to_json: nothing else changes the
// book meanwhile. A book the format cannot hold raises ValueError naming the
// sheet; a failing descriptor raises OSError.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "objects.hpp"
#include "package_writer.hpp"
#include "xlsx_write.hpp"

namespace brindel::py {

namespace {

constexpr Param kParams[] = {{"book"}, {"fd"}, {"styles"}, {"sheets"},
                             {"defined_names"}, {"created"}, {"level"}};
constexpr Sig kSig{nullptr, "_xlsx_write", kParams};

PyObject* item(PyObject* tuple, Py_ssize_t i, Py_ssize_t size, const char* what) {
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != size)
        throw_type_error(std::string(what) + " must be a tuple of " + std::to_string(size));
    return PyTuple_GET_ITEM(tuple, i);
}

xlsx::PackageInput package_input(const Args& a) {
    xlsx::PackageInput in;
    PyObject* st = a.object(2);
    in.styles_xml = std::string(to_text(item(st, 0, 4, "styles")));
    PyObject* entries = item(st, 1, 4, "styles");
    in.strict_styles = to_flag(item(st, 2, 4, "styles"));
    in.datetime_xf = static_cast<uint32_t>(to_int32(item(st, 3, 4, "styles")));
    if (!PyList_Check(entries)) throw_type_error("style entries must be a list");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
        PyObject* e = PyList_GET_ITEM(entries, i);
        xlsx::StyleRef ref;
        ref.xf = static_cast<uint32_t>(to_int32(item(e, 1, 3, "a style entry")));
        ref.xf_datetime = static_cast<uint32_t>(to_int32(item(e, 2, 3, "a style entry")));
        in.styles.emplace_back(std::string(to_text(item(e, 0, 3, "a style entry"))), ref);
    }
    PyObject* sheets = a.object(3);
    if (!PyList_Check(sheets)) throw_type_error("sheets must be a list");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sheets); ++i) {
        PyObject* s = PyList_GET_ITEM(sheets, i);
        xlsx::SheetOptions o;
        o.sheet_pr = std::string(to_text(item(s, 0, 5, "sheet options")));
        o.view_attrs = std::string(to_text(item(s, 1, 5, "sheet options")));
        o.view_body = std::string(to_text(item(s, 2, 5, "sheet options")));
        o.after_data = std::string(to_text(item(s, 3, 5, "sheet options")));
        o.page = std::string(to_text(item(s, 4, 5, "sheet options")));
        in.sheets.push_back(std::move(o));
    }
    in.defined_names = std::string(a.text(4));
    in.created = std::string(a.text(5));
    in.level = a.int32(6);
    if (in.level < 1 || in.level > 9) throw_value_error("level runs from 1 to 9");
    return in;
}

// Bytes gathered into blocks of 1 MiB before they reach the descriptor.
class FdSink {
public:
    explicit FdSink(int fd) : fd_(fd) { buf_.reserve(kBlock); }
    Result<Unit> put(const char* p, size_t n) {
        if (buf_.size() + n > kBlock) {
            if (auto r = flush(); !r) return r;
            if (n >= kBlock) return write_all(p, n);
        }
        buf_.append(p, n);
        return Unit{};
    }
    Result<Unit> flush() {
        auto r = write_all(buf_.data(), buf_.size());
        buf_.clear();
        return r;
    }
    int error_number() const noexcept { return errno_; }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    Result<Unit> write_all(const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                errno_ = errno;
                return Error("cannot write the file");
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return Unit{};
    }
    int fd_;
    int errno_ = 0;
    std::string buf_;
};

// The bytes as a list of bytes objects of 1 MiB each (the last shorter),
// filled in place: the file is held once, in the objects handed back.
class ChunkSink {
public:
    ChunkSink() : list_(Object::checked(PyList_New(0))) {}
    Result<Unit> put(const char* p, size_t n) {
        while (n > 0) {
            if (!cur_ || used_ == kChunk) next();
            size_t step = std::min(n, kChunk - used_);
            std::memcpy(PyBytes_AS_STRING(cur_.get()) + used_, p, step);
            used_ += step;
            p += step;
            n -= step;
        }
        return Unit{};
    }
    PyObject* finish() {
        if (cur_) {
            PyObject* last = cur_.release();
            if (_PyBytes_Resize(&last, static_cast<Py_ssize_t>(used_)) < 0) throw_error_set();
            Object keep = Object::steal(last);
            if (PyList_Append(list_.get(), keep.get()) < 0) throw_error_set();
        }
        return list_.release();
    }

private:
    static constexpr size_t kChunk = size_t{1} << 20;
    void next() {
        if (cur_ && PyList_Append(list_.get(), cur_.get()) < 0) throw_error_set();
        cur_ = Object::checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(kChunk)));
        used_ = 0;
    }
    Object list_;
    Object cur_;
    size_t used_ = 0;
};

[[noreturn]] void raise_problem(BookRecord& book, const xlsx::WriteProblem& p) {
    std::string head;
    Object msg = Object::checked(PyUnicode_FromString(""));
    auto append = [&](PyObject* part) {
        Object piece = Object::checked(part);
        msg = Object::checked(PyUnicode_Concat(msg.get(), piece.get()));
    };
    if (p.sheet >= 0) {
        Ref<SheetRecord> sh = book.sheet_at(static_cast<int32_t>(p.sheet));
        Object name = Object::checked(new_str(sh ? sh->name() : std::string()));
        append(new_str("sheet "));
        append(PyObject_Repr(name.get()));
        append(new_str(": "));
    }
    append(new_str(p.before));
    if (p.has_quoted) {
        Object q = Object::checked(new_str(p.quoted));
        append(PyObject_Repr(q.get()));
    }
    append(new_str(p.after));
    PyErr_SetObject(PyExc_ValueError, msg.get());
    throw_error_set();
}

BookRecord& book_of(PyObject* o, std::optional<BorrowGuard>& guard) {
    if (PyObject_TypeCheck(o, type_object(TypeId::Book))) {
        auto& b = *reinterpret_cast<BookObject*>(o);
        guard.emplace(b.borrow, Borrow::Shared);
        return *b.rec;
    }
    if (PyObject_TypeCheck(o, type_object(TypeId::Service))) {
        auto& s = *reinterpret_cast<ServiceObject*>(o);
        guard.emplace(s.borrow, Borrow::Shared);
        return *s.rec;
    }
    throw_type_error("argument 'book': '" + type_name(o) + "' object is neither a Book nor a Service");
}

PyObject* xlsx_write(Args a) {
    std::optional<BorrowGuard> guard;
    BookRecord& book = book_of(a.object(0), guard);
    xlsx::PackageInput in = package_input(a);
    xlsx::WriteProblem problem;
    if (a.given(1)) {
        FdSink sink(a.int32(1));
        Result<Unit> r = xlsx::write_package(
            book, in, [&](const char* p, size_t n) { return sink.put(p, n); }, problem);
        if (r) r = sink.flush();
        if (!r) {
            if (problem.sheet >= 0 || !problem.before.empty()) raise_problem(book, problem);
            if (sink.error_number()) {
                errno = sink.error_number();
                PyErr_SetFromErrno(PyExc_OSError);
                throw_error_set();
            }
            throw_engine_error(r.error());
        }
        return none();
    }
    ChunkSink chunks;
    Result<Unit> r = xlsx::write_package(
        book, in, [&](const char* p, size_t n) { return chunks.put(p, n); }, problem);
    if (!r) {
        if (problem.sheet >= 0 || !problem.before.empty()) raise_problem(book, problem);
        throw_engine_error(r.error());
    }
    return chunks.finish();
}

// _xlsx_set_text(cell, text): the cell holds text as a text, whatever it looks
// like; for books loaded from a document dictionary, whose texts are texts.
constexpr Param kSetTextParams[] = {{"cell"}, {"text"}};
constexpr Sig kSetTextSig{nullptr, "_xlsx_set_text", kSetTextParams};

PyObject* xlsx_set_text(Args a) {
    CellObject& c = a.instance<CellObject>(0, type_object(TypeId::Cell), "Cell");
    BorrowGuard g(c.borrow, Borrow::Exclusive);
    c.rec->set_text(a.text(1));
    return none();
}

}  // namespace

PyMethodDef* xlsx_set_text_def() {
    static PyMethodDef def = function_def<xlsx_set_text, kSetTextSig>();
    return &def;
}

PyMethodDef* xlsx_write_def() {
    static PyMethodDef def = function_def<xlsx_write, kSig>();
    return &def;
}

}  // namespace brindel::py
