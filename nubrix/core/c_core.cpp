// nubrix.core.c_core: the library's command-line words (ArgList), atom selections (AtomMask)
// and names (NameType) as objects that own their library object, and the plain types the other
// modules import by name.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/arg_list.h"
#include "lorimax/atom_mask.h"
#include "lorimax/name_type.h"

#include <string>
#include <vector>

namespace nubrix::c_core {

namespace {

using binding::Ref;

// The optional text argument of a constructor: str or None.
bool text_argument(const char* function, const char* name, PyObject* args, PyObject* kwds,
                   std::string& text, bool& given) {
    // Stays null when the argument is omitted, which is why each later use tests it first.
    PyObject* value = nullptr;
    if (!binding::parse_args({function, {name}, 0}, args, kwds, &value) ||
        (value && !binding::check_exact_argument(value, &PyUnicode_Type, name, true)))
        return false;
    // `given` separates no text from empty text: ArgList("") is built from an empty string, while
    // ArgList() and ArgList(None) use the default constructor.
    given = value && value != Py_None;
    if (!given)
        return true;
    Py_ssize_t n = 0;
    // The buffer belongs to the str object, so the text is copied out. Copying by length keeps any
    // embedded null character. A str that has no UTF-8 form, such as a lone surrogate, fails here
    // with the Python error set.
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &n);
    if (!utf8)
        return false;
    text.assign(utf8, static_cast<std::size_t>(n));
    return true;
}

// Null until exec has added the class; new_arg_list tests for that before it compares types. It is
// compared against to recognise the copying form of the constructor.
PyTypeObject* arg_list_type = nullptr;

// Chooses between two forms. A single positional ArgList, or an instance of a subclass, is copied;
// everything else, keyword arguments included, goes through text_argument.
PyObject* new_arg_list(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // ArgList(other ArgList): a copy of its words.
        if (PyTuple_GET_SIZE(args) == 1 && (!kwds || PyDict_GET_SIZE(kwds) == 0) && arg_list_type &&
            PyObject_TypeCheck(PyTuple_GET_ITEM(args, 0), arg_list_type)) {
            // The words are copied into a library object of its own, so each Python object
            // releases a different one.
            auto* other = binding::held<lorimax::ArgList>(PyTuple_GET_ITEM(args, 0));
            return other ? binding::own(type, new lorimax::ArgList(*other)) : nullptr;
        }
        std::string text;
        bool given = false;
        if (!text_argument("ArgList", "text", args, kwds, text, given))
            return nullptr;
        return binding::own(type, given ? new lorimax::ArgList(text) : new lorimax::ArgList());
    });
}

PyObject* new_name_type(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::string text;
        bool given = false;
        if (!text_argument("NameType", "name", args, kwds, text, given))
            return nullptr;
        // Same rule as for ArgList: the text constructor runs for any str, even an empty one, and
        // the default constructor for None or no argument.
        return binding::own(type, given ? new lorimax::NameType(text) : new lorimax::NameType());
    });
}

// The argument list is empty, so there is nothing to store and the last parameter is null. Atoms
// are chosen afterwards with add_selected_indices.
PyObject* new_atom_mask(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!binding::parse_args({"AtomMask", {}, 0}, args, kwds, nullptr))
            return nullptr;
        return binding::own(type, new lorimax::AtomMask());
    });
}

// Sets the selection from any iterable of integers (sorted, repeats dropped).
PyObject* add_selected_indices(PyObject* self, PyObject* indices) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto* mask = binding::held<lorimax::AtomMask>(self);
        if (!mask)
            return nullptr;
        Ref it(PyObject_GetIter(indices));
        if (!it)
            return nullptr;
        // All items are converted before the library is called once with the whole vector. With
        // [3, "x"] the second item fails and the mask has not been touched.
        std::vector<int> values;
        while (Ref item{PyIter_Next(it.get())}) {
            std::int32_t v = 0;
            if (!binding::to_int32(item.get(), v))
                return nullptr;
            values.push_back(v);
        }
        // PyIter_Next returns null both at the end and when the iterator raises; only the error
        // indicator tells the two apart. Without this test a half-read iterable would be taken as
        // complete.
        if (PyErr_Occurred())
            return nullptr;
        if (mask->AddSelectedIndices(values) != 0) {
            PyErr_SetString(PyExc_ValueError, "add_selected_indices: an atom index is negative");
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// Returns a new list with one Python int per selected atom; changing that list does not change the
// mask.
PyObject* selected(PyObject* self, void*) {
    auto* mask = binding::held<lorimax::AtomMask>(self);
    if (!mask)
        return nullptr;
    Ref list(PyList_New(mask->Nselected()));
    if (!list)
        return nullptr;
    for (int i = 0; i < mask->Nselected(); ++i) {
        PyObject* n = PyLong_FromLong((*mask)[i]);
        if (!n)
            return nullptr;
        // The list takes over the reference to n. On an early return the slots not yet filled are
        // null, which the list's release accepts.
        PyList_SET_ITEM(list.get(), i, n);
    }
    return list.release();
}

PyMethodDef plain_methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};
// METH_O hands over the single argument itself, so add_selected_indices has no argument tuple to
// parse.
PyMethodDef mask_methods[] = {
    {"add_selected_indices", add_selected_indices, METH_O,
     "add_selected_indices(indices)\nselect the atoms of the indices (from 0)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};
// There is no setter, so assigning to `indices` raises AttributeError.
PyGetSetDef mask_getset[] = {
    {"indices", selected, nullptr, "the selected atoms (from 0), in increasing order", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int add(PyObject* module, const char* name, newfunc make, destructor release, PyMethodDef* methods,
        PyGetSetDef* getset = nullptr) {
    // A slot number of 0 ends the table. Without a getset the fourth entry already has number 0,
    // so the type gets no attributes table and the last entry is not reached.
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(make)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_methods, methods},
        {getset ? Py_tp_getset : 0, getset},
        {0, nullptr},
    };
    PyTypeObject* type = binding::add_library_type(module, name, slots);
    Py_XDECREF(type);
    return type ? 0 : -1;
}

int exec(PyObject* module) {
    // The three classes that own a library object come first; `||` stops at the first failure.
    // ArgList must be in the module before it is looked up below.
    if (add(module, "nubrix.core.c_core.ArgList", new_arg_list,
            binding::release_owned<lorimax::ArgList>, plain_methods) < 0 ||
        add(module, "nubrix.core.c_core.AtomMask", new_atom_mask,
            binding::release_owned<lorimax::AtomMask>, mask_methods, mask_getset) < 0 ||
        add(module, "nubrix.core.c_core.NameType", new_name_type,
            binding::release_owned<lorimax::NameType>, plain_methods) < 0)
        return -1;
    PyObject* args = PyObject_GetAttrString(module, "ArgList");
    arg_list_type = reinterpret_cast<PyTypeObject*>(args); // the module keeps it
    Py_XDECREF(args);
    // These types are made and released by the plain pair of functions and have no attributes
    // table.
    for (const char* name : {"nubrix.core.c_core.LorimaxState", "nubrix.core.c_core.BaseIOtype",
                             "nubrix.core.c_core.DispatchObject", "nubrix.core.c_core.FunctPtr",
                             "nubrix.core.c_core.FileName"})
        if (add(module, name, binding::new_plain, binding::release_plain, plain_methods) < 0)
            return -1;
    return 0;
}

} // namespace

} // namespace nubrix::c_core

NUBRIX_MODULE(c_core, nubrix::c_core::exec)
