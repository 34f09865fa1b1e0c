// The module entry: builds _brindel once per process and registers every
// name in its fixed order, the submodule readable included.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "functions.hpp"
#include "objects.hpp"
#include "readable_module.hpp"
#include "sheet.hpp"
#include "workbook.hpp"
#include "xlsx_write.hpp"
#include "xlsx_read.hpp"

namespace brindel::py {

namespace {

// m_size is 0, so the module keeps no per-module state; init caches the one object it builds in
// g_module and returns that same object on every later call.
PyModuleDef g_def = {
    PyModuleDef_HEAD_INIT,
    "_brindel",
    "",
    0,  // no per-module state; a second import calls the entry again
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Set only once a build has finished, under mu. It keeps its own reference for the rest of the
// process.
PyObject* g_module = nullptr;  // the one module object of the process
// The ID of the first interpreter that reached init, or -1 until one has.
std::atomic<int64_t> g_first_interpreter{-1};

}  // namespace

// Appends name to the module's __all__ (creating it first) and sets the
// attribute. Steals value.
void add_to_module(PyObject* module, const char* name, PyObject* value) {
    // Taking ownership first means value is released on every throw path below, including the ones
    // for __all__.
    Object v = Object::checked(value);
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    // A missing __all__ is created as an empty list; any error other than AttributeError
    // propagates unchanged.
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_set();
        PyErr_Clear();
        all = check(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_DECREF(all);
            throw_error_set();
        }
    }
    // The module's attribute holds its own reference, so this handle can drop the one returned by
    // the get or the new.
    Object all_ref = Object::steal(all);
    Object n = Object::checked(PyUnicode_FromString(name));
    // An existing __all__ that is not a list is refused instead of being appended to.
    if (!PyList_Check(all) || PyList_Append(all, n.get()) < 0) {
        PyErr_Clear();
        throw InternalFault{"could not append __name__ to __all__"};
    }
    if (PyObject_SetAttrString(module, name, v.get()) < 0) throw_error_set();
}

// The function is bound with the module as its self, and the module's name is passed as the
// function's module name.
PyObject* new_function(PyMethodDef* def, PyObject* module) {
    Object modname = Object::checked(PyModule_GetNameObject(module));
    return check(PyCFunction_NewEx(def, module, modname.get()));
}

namespace {

// The public names are added in a fixed order, so __all__ lists them in that order.
void build_module_body(PyObject* m) {
    add_to_module(m, "__version__", new_str(kVersion));
    add_to_module(m, "Service", Py_NewRef(type_object(TypeId::Service)));
    add_to_module(m, "Book", Py_NewRef(type_object(TypeId::Book)));
    add_to_module(m, "Sheet", Py_NewRef(type_object(TypeId::Sheet)));
    add_to_module(m, "Cell", Py_NewRef(type_object(TypeId::Cell)));
    add_to_module(m, "Comment", Py_NewRef(type_object(TypeId::Comment)));
    add_to_module(m, "version", new_function(version_def(), m));
    add_to_module(m, "column_number_to_letter", new_function(column_number_to_letter_def(), m));
    add_to_module(m, "get_letter_coordinate", new_function(get_letter_coordinate_def(), m));
    add_to_module(m, "DEFAULT_ROW_HEIGHT", new_float(kDefaultRowHeight));
    add_to_module(m, "DEFAULT_COLUMN_WIDTH", new_float(kDefaultColumnWidth));

    // The readable submodule is also put into sys.modules under "brindel.readable", so it can be
    // imported by that dotted name.
    Object readable = Object::checked(build_readable_module());
    add_to_module(m, "readable", Py_NewRef(readable.get()));
    Object sys = Object::checked(PyImport_ImportModule("sys"));
    Object modules = Object::checked(PyObject_GetAttrString(sys.get(), "modules"));
    if (PyObject_SetItem(modules.get(), Object::checked(PyUnicode_FromString("brindel.readable")).get(),
                         readable.get()) < 0)
        throw_error_set();
    workbook::remember_json_loads();
    // Private: a plain attribute, outside __all__.
    Object xlsx_write = Object::checked(new_function(xlsx_write_def(), m));
    if (PyObject_SetAttrString(m, "_xlsx_write", xlsx_write.get()) < 0) throw_error_set();
    Object set_text = Object::checked(new_function(xlsx_set_text_def(), m));
    if (PyObject_SetAttrString(m, "_xlsx_set_text", set_text.get()) < 0) throw_error_set();
    // Private: brindel.xlsx gives them their public names.
    for (PyMethodDef* def : {read_xlsx_finder_def(), read_xlsx_sheets_def()}) {
        Object f = Object::checked(new_function(def, m));
        if (PyObject_SetAttrString(m, def->ml_name, f.get()) < 0) throw_error_set();
    }
#ifdef BRINDEL_DEBUG_HOOKS
    // A plain attribute: the hook stays out of __all__.
    Object panic = Object::checked(new_function(debug_panic_def(), m));
    if (PyObject_SetAttrString(m, "_debug_panic", panic.get()) < 0) throw_error_set();
#endif
}

PyObject* init() {
    PyInterpreterState* interp = PyInterpreterState_Get();
    int64_t id = PyInterpreterState_GetID(interp);
    // A negative ID means the lookup failed. A SystemError is set when no exception is pending, so
    // throw_error_set always leaves one set.
    if (id < 0) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        throw_error_set();
    }
    int64_t expected = -1;
    // Only the first caller's exchange succeeds. Afterwards only that interpreter's ID passes the
    // check below; any other interpreter gets ImportError.
    g_first_interpreter.compare_exchange_strong(expected, id);
    if (g_first_interpreter.load() != id) {
        PyErr_SetString(PyExc_ImportError,
                        "_brindel does not support sub-interpreters: it can be imported only in "
                        "the main interpreter of the process");
        throw_error_set();
    }

    // One-time build. Imports are serialised by the interpreter lock; a
    // thread that finds another one building waits with the lock released.
    static std::mutex mu;
    static std::condition_variable cv;
    static bool building = false;
    {
        std::unique_lock<std::mutex> lk(mu);
        if (g_module) return Py_NewRef(g_module);
        if (building) {
            // The interpreter lock is released during the wait so the building thread can take it
            // and finish. If that build threw, g_module is still null and this thread builds the
            // module itself.
            Py_BEGIN_ALLOW_THREADS
            cv.wait(lk, [] { return !building; });
            Py_END_ALLOW_THREADS
            if (g_module) return Py_NewRef(g_module);
        }
        building = true;
    }
    // The destructor clears building and wakes every waiter whether the build succeeds or throws.
    struct Done {
        ~Done() {
            {
                std::lock_guard<std::mutex> lk(mu);
                building = false;
            }
            cv.notify_all();
        }
    } done;
    Object m = Object::checked(PyModule_Create(&g_def));
    build_module_body(m.get());
    {
        std::lock_guard<std::mutex> lk(mu);
        // One reference goes to g_module and the other goes to the caller through release.
        g_module = Py_NewRef(m.get());
    }
    return m.release();
}

}  // namespace

}  // namespace brindel::py

extern "C" PyMODINIT_FUNC PyInit__brindel() {
    return brindel::py::guarded([] { return brindel::py::init(); });
}
