// Reading .xlsx files: the bytes of a file (read by the Python layer) turned
// by the engine into snapshot sheets with the interpreter lock released,
// then given out as a Finder or as the sheet dictionaries of read_sheets.
#include <Python.h>
#include <datetime.h>

#include <unordered_map>

#include "errors.hpp"
#include "readable.hpp"
#include "search/search.hpp"
#include "workbook_reader.hpp"
#include "xlsx_read.hpp"

namespace brindel::py {

namespace {

// The buffer of a bytes-like object, released on every path.
class Bytes {
public:
    explicit Bytes(PyObject* o) {
        // PyBUF_SIMPLE asks for one contiguous run of bytes; the Python error is dropped and
        // replaced by a TypeError naming the type that was passed.
        if (PyObject_GetBuffer(o, &view_, PyBUF_SIMPLE) < 0) {
            PyErr_Clear();
            throw_type_error("expected the bytes of an .xlsx file, not '" + type_name(o) + "'");
        }
    }
    // Runs only after a successful GetBuffer, since a throwing constructor skips the destructor;
    // while the buffer is exported Python refuses to resize the object, so the span stays valid.
    ~Bytes() { PyBuffer_Release(&view_); }
    std::span<const unsigned char> span() const {
        return {static_cast<const unsigned char*>(view_.buf), static_cast<size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// The buffer is held across the whole lock-free read, so the engine can read the Python object's
// memory directly.
std::vector<Ref<SheetRecord>> read_sheets_of(PyObject* data) {
    Bytes bytes(data);
    auto result = without_gil([&] {
        Result<std::vector<Ref<SheetRecord>>> r = xlsx::read_workbook(bytes.span());
        if (r) {
            // The cells came in row-major order: the searches' order is ready.
            for (const Ref<SheetRecord>& s : r.value()) {
                // Each sheet is read-locked while its row-major order is built.
                SharedLock g(s->lock());
                (void)search::row_major(*s);
            }
        }
        return r;
    });
    // An engine error becomes a ValueError carrying the engine's message.
    if (!result) throw_value_error(result.error().message);
    return std::move(result).value();
}

PyObject* read_finder(PyObject*, PyObject* data) noexcept {
    return guarded([&]() -> PyObject* {
        std::vector<Ref<SheetRecord>> sheets = read_sheets_of(data);
        // The sheets move into one FinderRecord that the Finder object wraps.
        return FinderObject::wrap(Ref<FinderRecord>(new FinderRecord(std::move(sheets))));
    });
}

// The objects of the sheet dictionaries, made once per call where cells
// share them.
class DictBuilder {
public:
    DictBuilder() {
        // The datetime C API is imported on first use and kept for the process.
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
            if (!PyDateTimeAPI) throw_error_set();
        }
        // The order of these names must match enum Key, as keys_ is indexed by Key.
        const char* names[] = {"row", "column", "value", "formula", "data_type", "style_id",
                               "name", "sheet_state", "merge_cells", "cells"};
        for (size_t i = 0; i < std::size(names); ++i)
            keys_[i] = Object::checked(PyUnicode_InternFromString(names[i]));
    }

    Object sheet(const SheetRecord& s) {
        Object d = Object::checked(PyDict_New());
        set(d, kName, Object::checked(new_str(s.name_unlocked())));
        set(d, kState, Object::checked(new_str(s.state_unlocked())));
        const auto& merges = s.merges_unlocked();
        Object ml = Object::checked(PyList_New(static_cast<Py_ssize_t>(merges.size())));
        for (size_t i = 0; i < merges.size(); ++i) {
            const MergedRange& m = merges[i];
            // Each merge becomes a list in the order start_row, end_row, start_col, end_col, rows
            // first and not pairs of corners.
            PyObject* one = check(Py_BuildValue("[IIII]", m.start_row, m.end_row,
                                                static_cast<unsigned>(m.start_col),
                                                static_cast<unsigned>(m.end_col)));
            // The list was made at full size, and SET_ITEM takes over the reference that check()
            // returned.
            PyList_SET_ITEM(ml.get(), static_cast<Py_ssize_t>(i), one);
        }
        set(d, kMerges, std::move(ml));
        const auto& cells = s.row_major_unlocked();
        Object cl = Object::checked(PyList_New(static_cast<Py_ssize_t>(cells.size())));
        for (size_t i = 0; i < cells.size(); ++i)
            PyList_SET_ITEM(cl.get(), static_cast<Py_ssize_t>(i), cell(*cells[i]).release());
        set(d, kCells, std::move(cl));
        return d;
    }

private:
    enum Key { kRow, kColumn, kValue, kFormula, kType, kStyle, kName, kState, kMerges, kCells };

    void set(const Object& d, Key k, Object v) {
        if (PyDict_SetItem(d.get(), keys_[k].get(), v.get()) < 0) throw_error_set();
    }

    // Cells next to each other often share a row or column number, so the last int object is
    // reused: a run of cells in row 5 shares one row object.
    Object number(uint32_t v, Object& last, uint32_t& last_v) {
        if (!last || last_v != v) {
            last = Object::checked(PyLong_FromUnsignedLong(v));
            last_v = v;
        }
        return last;
    }

    // Texts that many cells share (data types, style ids): one object each,
    // the last one looked up kept at hand.
    struct TextCache {
        std::unordered_map<std::string, Object> by_text;
        std::string last;
        Object last_obj;

        // The last text looked up is checked first; after that the map, and a miss makes one
        // interned string kept for the rest of the call.
        Object get(std::string_view s) {
            if (last_obj && s == last) return last_obj;
            auto it = by_text.find(std::string(s));
            if (it == by_text.end()) {
                PyObject* raw = new_str(s);
                PyUnicode_InternInPlace(&raw);
                it = by_text.emplace(std::string(s), Object::steal(raw)).first;
            }
            last.assign(s);
            last_obj = it->second;
            return last_obj;
        }
    };

    Object type_text(std::string_view dtype) {
        if (dtype.size() == 1) {
            // One-byte codes such as "s" are cached in an array indexed by that byte, so the
            // common case needs no string comparison.
            Object& o = one_char_[static_cast<unsigned char>(dtype[0])];
            if (!o) o = types_.get(dtype);
            return o;
        }
        return types_.get(dtype);
    }

    Object value(const ValueView& v) {
        switch (v.kind) {
            case ValueKind::Empty:
                return Object::borrow(Py_None);
            case ValueKind::Text:
                return Object::checked(new_str(v.text));
            case ValueKind::Integer:
                return Object::checked(PyLong_FromLong(v.integer));
            case ValueKind::Number:
                return Object::checked(PyFloat_FromDouble(v.number));
            case ValueKind::Bool:
                return Object::borrow(v.boolean ? Py_True : Py_False);
            case ValueKind::DateTime: {
                const DateTime& t = v.datetime;
                return Object::checked(PyDateTime_FromDateAndTime(
                    t.year, t.month, t.day, t.hour, t.minute, t.second,
                    static_cast<int>(t.nanos >= 1000000000u ? 999999 : t.nanos / 1000)));
            }
        }
        return Object::borrow(Py_None);
    }

    // A cell's dictionary: a copy of one with the six keys already in
    // place (cheaper than six insertions into a new one), its values then
    // replaced.
    Object cell(const CellRecord& c) {
        // The template is built on first use and copied for every cell after that.
        if (!cell_template_) {
            cell_template_ = Object::checked(_PyDict_NewPresized(6));
            for (Key k : {kRow, kColumn, kValue, kFormula, kType, kStyle})
                if (PyDict_SetItem(cell_template_.get(), keys_[k].get(), Py_None) < 0) throw_error_set();
        }
        Object d = Object::checked(PyDict_Copy(cell_template_.get()));
        set(d, kRow, number(c.row_unlocked(), last_row_, last_row_v_));
        set(d, kColumn, number(c.column_unlocked(), last_col_, last_col_v_));
        c.with_fields_unlocked([&](const ValueView& v, const std::string* formula,
                                   std::string_view dtype, const std::string* style,
                                   const std::string*) {
            // Keys left unset keep the template's None: an empty value, no formula, no style.
            if (v.kind != ValueKind::Empty) set(d, kValue, value(v));
            if (formula) set(d, kFormula, Object::checked(new_str(*formula)));
            set(d, kType, type_text(dtype));
            if (style) set(d, kStyle, styles_.get(*style));
        });
        return d;
    }

    Object keys_[10];
    Object cell_template_;
    // Each pairs the last int object made with the value it holds.
    Object last_row_, last_col_;
    uint32_t last_row_v_ = 0, last_col_v_ = 0;
    TextCache types_, styles_;
    Object one_char_[256];
};

PyObject* read_sheets(PyObject*, PyObject* data) noexcept {
    return guarded([&]() -> PyObject* {
        std::vector<Ref<SheetRecord>> sheets = read_sheets_of(data);
        // The builder is made only after reading, while the interpreter lock is held again.
        CollectorPause pause;
        DictBuilder b;
        Object out = Object::checked(PyList_New(static_cast<Py_ssize_t>(sheets.size())));
        for (size_t i = 0; i < sheets.size(); ++i) {
            // Holding each sheet's shared lock is what allows the *_unlocked reads inside sheet().
            SharedLock g(sheets[i]->lock());
            // If a sheet fails partway, its slot in the list stays NULL, which Python's list
            // deallocation accepts.
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), b.sheet(*sheets[i]).release());
        }
        return out.release();
    });
}

}  // namespace

PyMethodDef* read_xlsx_finder_def() {
    static PyMethodDef def = {"_read_xlsx_finder", read_finder, METH_O,
                              "_read_xlsx_finder($module, data, /)\n--\n\nThe snapshots of an .xlsx file's sheets."};
    return &def;
}

PyMethodDef* read_xlsx_sheets_def() {
    static PyMethodDef def = {"_read_xlsx_sheets", read_sheets, METH_O,
                              "_read_xlsx_sheets($module, data, /)\n--\n\nThe sheet dictionaries of an .xlsx file."};
    return &def;
}

}  // namespace brindel::py
