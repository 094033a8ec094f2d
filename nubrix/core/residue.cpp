// The Residue and Molecule types of nubrix.core.topology_items_ext: small value holders, each
// owning one library record.
#include "nubrix/core/topology_items.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/residue.h"

#include <array>
#include <cstring>
#include <memory>

namespace nubrix::topology_items {

namespace {

using binding::Ref;

// Exposes two library records to Python as types whose instances each own one C++ object made with
// new. A constructor converts its Python arguments first and only then hands a new record to
// binding::own. From then on the methods and getters fetch that record through the two helpers
// below, call the library and convert the answer back. A null from either helper is passed on as
// the member's failure result, so no member dereferences it. The add functions at the end tie
// constructor, release function and member tables together for each type.
lorimax::Residue* residue(PyObject* self) {
    return binding::held<lorimax::Residue>(self);
}

lorimax::Molecule* molecule(PyObject* self) {
    return binding::held<lorimax::Molecule>(self);
}

// A character code given as an integer: its low eight bits.
bool to_code(PyObject* value, char& out) {
    std::int32_t v = 0;
    if (!binding::to_int32(value, v))
        return false;
    // The mask wraps instead of rejecting: 65 gives 'A', 321 (0x141) gives 'A' too, and -1 gives
    // the byte 0xff. The step through unsigned char keeps the value in 0 to 255 before it becomes
    // a char, whose signedness depends on the platform.
    out = static_cast<char>(static_cast<unsigned char>(v & 0xff));
    return true;
}

// Residue(name='', resid=0, icode=0, chainID=0): every argument is converted before the library
// residue is made.
PyObject* new_residue(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Starts as all nulls; the tests below read a null entry as an argument that was not given
        // and keep its default.
        std::array<PyObject*, 4> a{};
        if (!binding::parse_args({"Residue", {"name", "resid", "icode", "chainID"}, 0}, args, kwds,
                                 a.data()))
            return nullptr;
        std::int32_t resid = 0;
        if (a[1] && !binding::to_int32(a[1], resid))
            return nullptr;
        PyTypeObject* names = name_type();
        Ref empty(PyUnicode_FromString(""));
        if (!names || !empty)
            return nullptr;
        // The name goes through NameType's own constructor, so a text is accepted or refused by
        // that type's rules and not by rules repeated here.
        Ref name(
            PyObject_CallOneArg(reinterpret_cast<PyObject*>(names), a[0] ? a[0] : empty.get()));
        // n points at the record of the temporary object that `name` keeps alive, so it must not
        // be used after this lambda returns.
        const lorimax::NameType* n = name ? binding::held<lorimax::NameType>(name.get()) : nullptr;
        char icode = 0, chain = 0;
        // The chain stops at its first failure: a failed name comes before icode, and icode before
        // chainID. An argument that was not given skips its conversion and leaves its code at 0.
        if (!n || (a[2] && !to_code(a[2], icode)) || (a[3] && !to_code(a[3], chain)))
            return nullptr;
        return binding::own(type, new lorimax::Residue(*n, resid, icode, chain));
    });
}

PyObject* set_last_atom(PyObject* self, PyObject* value) {
    std::int32_t i = 0;
    // The value is converted before the residue is fetched, so a bad argument returns with the
    // record untouched.
    lorimax::Residue* r = binding::to_int32(value, i) ? residue(self) : nullptr;
    if (!r)
        return nullptr;
    r->SetLastAtom(i);
    Py_RETURN_NONE;
}

// A new name object holding a copy of the residue's name.
PyObject* ntype(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Residue* r = residue(self);
        // Each step runs only if the one before it gave a result, so the single test of n covers a
        // failed record fetch, type lookup and constructor call alike.
        PyTypeObject* names = r ? name_type() : nullptr;
        Ref name(names ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(names)) : nullptr);
        auto* n = name ? binding::held<lorimax::NameType>(name.get()) : nullptr;
        if (!n)
            return nullptr;
        *n = r->Name();
        // Hands the caller the reference that `name` holds; without the release, Ref would drop
        // the new object on return.
        return name.release();
    });
}

PyObject* residue_is_solvent(PyObject* self, PyObject*) {
    lorimax::Residue* r = residue(self);
    return r ? PyBool_FromLong(r->NameIsSolvent()) : nullptr;
}

PyObject* first_atom(PyObject* self, void*) {
    lorimax::Residue* r = residue(self);
    return r ? PyLong_FromLong(r->FirstAtom()) : nullptr;
}

PyObject* last_atom(PyObject* self, void*) {
    lorimax::Residue* r = residue(self);
    return r ? PyLong_FromLong(r->LastAtom()) : nullptr;
}

PyObject* residue_n_atoms(PyObject* self, void*) {
    lorimax::Residue* r = residue(self);
    return r ? PyLong_FromLong(r->NumAtoms()) : nullptr;
}

PyObject* get_original_resid(PyObject* self, void*) {
    lorimax::Residue* r = residue(self);
    return r ? PyLong_FromLong(r->OriginalResNum()) : nullptr;
}

int set_original_resid(PyObject* self, PyObject* value, void*) {
    std::int32_t v = 0;
    // CPython calls a setter with a null value for `del r.original_resid`, so refuse_delete has to
    // run before to_int32 reads the value.
    if (binding::refuse_delete(value) || !binding::to_int32(value, v))
        return -1;
    lorimax::Residue* r = residue(self);
    if (!r)
        return -1;
    r->SetOriginalNum(v);
    return 0;
}

// Computed from the original residue number, not from a stored position: number 1 gives 0, and
// number 0 gives -1. Widening before the subtraction lets -2147483648 give -2147483649 instead of
// overflowing a 32-bit int.
PyObject* residue_index(PyObject* self, void*) {
    lorimax::Residue* r = residue(self);
    return r ? PyLong_FromLongLong(static_cast<long long>(r->OriginalResNum()) - 1) : nullptr;
}

PyObject* residue_name(PyObject* self, void*) {
    lorimax::Residue* r = residue(self);
    if (!r)
        return nullptr;
    // The null error mode means strict decoding: bytes that are not valid UTF-8 raise
    // UnicodeDecodeError instead of being replaced.
    Ref text(PyUnicode_DecodeUTF8(r->c_str(), static_cast<Py_ssize_t>(std::strlen(r->c_str())),
                                  nullptr));
    // Only trailing whitespace goes: "WAT " is returned as "WAT", while leading blanks stay.
    return text ? PyObject_CallMethod(text.get(), "rstrip", nullptr) : nullptr;
}

PyMethodDef residue_methods[] = {
    {"set_last_atom", set_last_atom, METH_O, "Residue.set_last_atom(self, int i)"},
    {"ntype", ntype, METH_NOARGS, "Residue.ntype(self)"},
    {"is_solvent", residue_is_solvent, METH_NOARGS, "Residue.is_solvent(self)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// The long and short names share one getter, so they cannot disagree. Only original_resid has a
// setter; assigning to another of these properties raises AttributeError.
PyGetSetDef residue_getset[] = {
    {"first_atom_index", first_atom, nullptr, nullptr, nullptr},
    {"first", first_atom, nullptr, nullptr, nullptr},
    {"last_atom_index", last_atom, nullptr, nullptr, nullptr},
    {"last", last_atom, nullptr, nullptr, nullptr},
    {"n_atoms", residue_n_atoms, nullptr, nullptr, nullptr},
    {"original_resid", get_original_resid, set_original_resid, nullptr, nullptr},
    {"index", residue_index, nullptr, nullptr, nullptr},
    {"name", residue_name, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Molecule(*args): none, or begin and end of its one atom range.
PyObject* new_molecule(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // kwds is null when the call has no keywords, hence the null test before the size. An
        // empty dict, as from Molecule(**{}), is let through.
        if (kwds && PyDict_GET_SIZE(kwds) != 0) {
            Py_ssize_t pos = 0;
            PyObject *key = nullptr, *value = nullptr;
            // Fetches just one entry, to name it in the message; the dict is known not to be
            // empty, so key is set.
            PyDict_Next(kwds, &pos, &key, &value);
            if (PyUnicode_Check(key))
                PyErr_Format(PyExc_TypeError, "Molecule() got an unexpected keyword argument '%U'",
                             key);
            else
                PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            return nullptr;
        }
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        if (n == 0)
            return binding::own(type, new lorimax::Molecule());
        // A wrong count raises ValueError, unlike the TypeError for keywords: Molecule(5) and
        // Molecule(1, 2, 3) both end here.
        if (n != 2) {
            PyErr_SetString(PyExc_ValueError, "Must have None or 2 integers");
            return nullptr;
        }
        std::int32_t begin = 0, end = 0;
        if (!binding::to_int32(PyTuple_GET_ITEM(args, 0), begin) ||
            !binding::to_int32(PyTuple_GET_ITEM(args, 1), end))
            return nullptr;
        return binding::own(type, new lorimax::Molecule(begin, end));
    });
}

PyObject* set_solvent(PyObject* self, PyObject*) {
    lorimax::Molecule* m = molecule(self);
    if (!m)
        return nullptr;
    m->SetSolvent();
    Py_RETURN_NONE;
}

PyObject* set_no_solvent(PyObject* self, PyObject*) {
    lorimax::Molecule* m = molecule(self);
    if (!m)
        return nullptr;
    m->SetNoSolvent();
    Py_RETURN_NONE;
}

PyObject* molecule_is_solvent(PyObject* self, PyObject*) {
    lorimax::Molecule* m = molecule(self);
    return m ? PyBool_FromLong(m->IsSolvent()) : nullptr;
}

PyObject* molecule_n_atoms(PyObject* self, void*) {
    lorimax::Molecule* m = molecule(self);
    return m ? PyLong_FromLong(m->NumAtoms()) : nullptr;
}

PyMethodDef molecule_methods[] = {
    {"set_solvent", set_solvent, METH_NOARGS, "Molecule.set_solvent(self)"},
    {"set_no_solvent", set_no_solvent, METH_NOARGS, "Molecule.set_no_solvent(self)"},
    {"is_solvent", molecule_is_solvent, METH_NOARGS, "Molecule.is_solvent(self)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef molecule_getset[] = {
    {"n_atoms", molecule_n_atoms, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Shared by both types. CPython keeps pointers into the methods and getset arrays, so they must
// outlive the type, as the namespace-scope tables above do.
bool add(PyObject* module, const char* name, newfunc make, destructor release, PyMethodDef* methods,
         PyGetSetDef* getset) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(make)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    PyTypeObject* type = binding::add_library_type(module, name, slots);
    // Gives up the reference that add_library_type returned. Py_XDECREF accepts null, and
    // afterwards the pointer is only compared with null, not followed.
    Py_XDECREF(type);
    return type != nullptr;
}

} // namespace

// The record type given to release_owned must be the one that new_residue allocates and residue()
// reads, or the object would be destroyed as the wrong type. add_molecule keeps the same pairing.
bool add_residue(PyObject* module) {
    return add(module, "nubrix.core.topology_items_ext.Residue", new_residue,
               binding::release_owned<lorimax::Residue>, residue_methods, residue_getset);
}

bool add_molecule(PyObject* module) {
    return add(module, "nubrix.core.topology_items_ext.Molecule", new_molecule,
               binding::release_owned<lorimax::Molecule>, molecule_methods, molecule_getset);
}

} // namespace nubrix::topology_items
