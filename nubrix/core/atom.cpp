// The Atom type of nubrix.core.topology_items_ext: one library atom the object owns, a stored
// index and a residue name that belong to the Python object alone.
#include "nubrix/core/topology_items.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/atom.h"

#include <array>
#include <cstring>
#include <string>
#include <type_traits>

namespace nubrix::topology_items {

namespace {

using binding::Ref;
using layouts::Atom_object;

// Set by add_atom and read by copy, which allocates from it, so add_atom must have succeeded
// first.
PyTypeObject* atom_type = nullptr;

Atom_object* as_atom(PyObject* self) {
    return reinterpret_cast<Atom_object*>(self);
}

// The getters and methods return straight after a null from here, which relies on the Python error
// being set by then.
lorimax::Atom* held(PyObject* self) {
    return binding::held<lorimax::Atom>(self);
}

// A library name made by c_core's NameType from `value`; `keep` holds the Python object.
const lorimax::NameType* library_name(PyObject* value, Ref& keep) {
    PyTypeObject* type = name_type();
    if (!type)
        return nullptr;
    // The returned pointer belongs to the Python object in keep, so keep has to outlive the use of
    // the name.
    keep = Ref(PyObject_CallOneArg(reinterpret_cast<PyObject*>(type), value));
    return keep ? binding::held<lorimax::NameType>(keep.get()) : nullptr;
}

// kwd.get(key, fallback) as a new reference.
Ref keyword(PyObject* kwds, const char* key, PyObject* fallback) {
    // The dictionary lookup gives a borrowed reference; taking an own one lets callers treat a
    // found value and the fallback alike.
    PyObject* v = PyDict_GetItemString(kwds, key);
    return Ref::borrow(v ? v : fallback);
}

// Atom(**kwd): no keyword at all gives the default atom; otherwise the four-value constructor
// from name, type, charge and mass, then the resid property.
PyObject* new_atom(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (PyTuple_GET_SIZE(args) != 0) {
            PyErr_Format(PyExc_TypeError, "Atom() takes exactly 0 positional arguments (%zd given)",
                         PyTuple_GET_SIZE(args));
            return nullptr;
        }
        if (kwds) {
            Py_ssize_t pos = 0;
            PyObject *key = nullptr, *value = nullptr;
            while (PyDict_Next(kwds, &pos, &key, &value))
                if (!PyUnicode_Check(key)) {
                    PyErr_SetString(PyExc_TypeError, "keywords must be strings");
                    return nullptr;
                }
        }
        // A return before release() drops this reference, which sends the half-built object
        // through release_atom.
        Ref self(type->tp_alloc(type, 0));
        if (!self)
            return nullptr;
        Atom_object* a = as_atom(self.get());
        // These fields are set before any conversion can fail. thisptr is still null from
        // tp_alloc, so an early failure deletes nothing. resname gets None rather than null
        // because get_resname takes a reference without a check.
        a->index = 0;
        a->resname = Py_NewRef(Py_None);
        a->own_memory = 1;
        // Atom() alone gives the library's default atom. Atom(mass=12.0) takes the longer path
        // below, with empty name and type, charge 0.0 and resid 0.
        if (!kwds || PyDict_GET_SIZE(kwds) == 0) {
            a->thisptr = new lorimax::Atom();
            return self.release();
        }
        Ref empty(PyUnicode_FromString(""));
        if (!empty)
            return nullptr;
        // These two keep the NameType objects alive until the Atom constructor has read them.
        Ref name_object, type_object;
        const lorimax::NameType* name =
            library_name(keyword(kwds, "name", empty.get()).get(), name_object);
        // Skipped when the name failed, so that error stays set and the one test below covers both
        // names.
        const lorimax::NameType* atom_type_name =
            name ? library_name(keyword(kwds, "type", empty.get()).get(), type_object) : nullptr;
        if (!atom_type_name)
            return nullptr;
        // The chain stops at the first failure, so a charge that does not convert is reported
        // before the mass is looked at.
        Ref zero(PyFloat_FromDouble(0.0));
        double charge = 0.0, mass = 0.0;
        if (!zero || !binding::to_double(keyword(kwds, "charge", zero.get()).get(), charge) ||
            !binding::to_double(keyword(kwds, "mass", zero.get()).get(), mass))
            return nullptr;
        a->thisptr = new lorimax::Atom(*name, charge, mass, *atom_type_name);
        // From here a failure releases the object and with it the atom.
        Ref resid_zero(PyLong_FromLong(0));
        // Set through the Python property, so the value gets the same conversion and errors as an
        // assignment to atom.resid.
        if (!resid_zero ||
            PyObject_SetAttrString(self.get(), "resid",
                                   keyword(kwds, "resid", resid_zero.get()).get()) < 0)
            return nullptr;
        return self.release();
    });
}

// resname can be any Python object, even one that refers back to this atom, so the collector must
// see it. The type is visited too because the instance holds a reference to its heap type.
int traverse_atom(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_atom(self)->resname);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Breaks a reference cycle through resname. None takes its place, so the getter still has an
// object to return, and the old value is released last because its release may run Python code
// that reads this atom.
int clear_atom(PyObject* self) {
    PyObject* old = as_atom(self)->resname;
    as_atom(self)->resname = Py_NewRef(Py_None);
    Py_XDECREF(old);
    return 0;
}

void release_atom(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracked first, so the collector cannot visit the object while its fields are being taken
    // apart.
    PyObject_GC_UnTrack(self);
    Atom_object* a = as_atom(self);
    // A wrapper that does not own its atom leaves it alone; new_atom and copy both set own_memory
    // to 1.
    if (a->own_memory)
        delete static_cast<lorimax::Atom*>(a->thisptr);
    a->thisptr = nullptr;
    Py_CLEAR(a->resname);
    type->tp_free(self);
    Py_DECREF(type);
}

// Properties.

PyObject* get_index(PyObject* self, void*) {
    return PyLong_FromLong(as_atom(self)->index);
}

int set_index(PyObject* self, PyObject* value, void*) {
    // Converted into a local first, so a refused value or a deletion leaves the old index in
    // place.
    std::int32_t v = 0;
    if (binding::refuse_delete(value) || !binding::to_int32(value, v))
        return -1;
    as_atom(self)->index = v;
    return 0;
}

PyObject* get_resid(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    return a ? PyLong_FromLong(a->ResNum()) : nullptr;
}

// A writable property of the library atom: the value converted as the setter's argument.
template <class V, void (lorimax::Atom::*Set)(V)>
int set_field(PyObject* self, PyObject* value, void*) {
    // The setter is a template argument, so one body serves resid, charge and gb_radius. For resid
    // = 7, V is int and the call becomes SetResNum(7).
    V v{};
    bool converted = false;
    if (binding::refuse_delete(value))
        return -1;
    if constexpr (std::is_same_v<V, double>)
        converted = binding::to_double(value, v);
    else
        converted = binding::to_int32(value, v);
    // The atom is looked up only after a good conversion, so the conversion's error is not
    // replaced and the atom is unchanged on failure.
    lorimax::Atom* a = converted ? held(self) : nullptr;
    if (!a)
        return -1;
    (a->*Set)(v);
    return 0;
}

PyObject* get_charge(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    return a ? PyFloat_FromDouble(a->Charge()) : nullptr;
}

PyObject* get_gb_radius(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    return a ? PyFloat_FromDouble(a->GBRadius()) : nullptr;
}

// The element's name in small letters; an element number without a name has no lower().
PyObject* get_element(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    // Both helpers are fetched from the module's globals, each only if the step before succeeded.
    // They are not released here, so they are treated as borrowed.
    PyObject* get_key = a ? global("get_key") : nullptr;
    PyObject* table = get_key ? global("AtomicElementDict") : nullptr;
    if (!table)
        return nullptr;
    // Finds the name by searching the name-to-number table backwards from the atom's element
    // number.
    Ref key(PyObject_CallFunction(get_key, "iO", static_cast<int>(a->Element()), table));
    return key ? PyObject_CallMethod(key.get(), "lower", nullptr) : nullptr;
}

PyObject* get_atomic_number(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    return a ? PyLong_FromLong(a->AtomicNumber()) : nullptr;
}

PyObject* get_name(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    if (!a)
        return nullptr;
    // Trailing blanks are removed, so a stored "CA  " reads as "CA". Bytes that are not valid
    // UTF-8 raise UnicodeDecodeError instead of being replaced.
    Ref text(PyUnicode_DecodeUTF8(a->c_str(), static_cast<Py_ssize_t>(std::strlen(a->c_str())),
                                  nullptr));
    return text ? PyObject_CallMethod(text.get(), "rstrip", nullptr) : nullptr;
}

PyObject* get_type(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    if (!a)
        return nullptr;
    // The shortened name is a string of its own, so it stays valid while Python decodes it.
    const std::string t = a->Type().Truncated();
    return PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), nullptr);
}

PyObject* get_molnum(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    return a ? PyLong_FromLong(a->MolNum()) : nullptr;
}

PyObject* get_n_bonds(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    return a ? PyLong_FromLong(a->Nbonds()) : nullptr;
}

PyObject* get_mass(PyObject* self, void*) {
    lorimax::Atom* a = held(self);
    return a ? PyFloat_FromDouble(a->Mass()) : nullptr;
}

PyObject* get_resname(PyObject* self, void*) {
    return Py_NewRef(as_atom(self)->resname);
}

int set_resname(PyObject* self, PyObject* value, void*) {
    // Takes an object of any type, and deleting the attribute stores None. The new value is in
    // place before the old one is released, since that release may run Python code that looks at
    // resname.
    PyObject* old = as_atom(self)->resname;
    as_atom(self)->resname = Py_NewRef(value ? value : Py_None);
    Py_XDECREF(old);
    return 0;
}

// Methods.

PyObject* copy(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Atom* a = held(self);
        if (!a)
            return nullptr;
        // Allocates the plain Atom type even when self is of a subclass. Only the library atom is
        // duplicated: index starts again at 0 and resname at None.
        PyObject* c = atom_type->tp_alloc(atom_type, 0);
        if (!c)
            return nullptr;
        Atom_object* o = as_atom(c);
        o->index = 0;
        o->resname = Py_NewRef(Py_None);
        o->own_memory = 1;
        o->thisptr = new lorimax::Atom(*a);
        return c;
    });
}

PyObject* bonded_indices(PyObject* self, PyObject*) {
    lorimax::Atom* a = held(self);
    PyObject* np = a ? global("np") : nullptr;
    if (!np)
        return nullptr;
    // The format yields a shape tuple and the type "i4", so three bonds ask for np.empty((3,),
    // "i4"). An atom without bonds gets an array of length 0.
    Ref arr(PyObject_CallMethod(np, "empty", "(i)s", a->Nbonds(), "i4"));
    // The writable one-dimensional view confirms that the items are C ints before the raw writes
    // below.
    binding::Buffer b;
    if (!arr || !b.acquire(arr.get(), 1, 'i', true))
        return nullptr;
    // The array was sized by Nbonds, so the range from bondbegin to bondend must hold exactly that
    // many indices; there is no further bounds check.
    auto* out = static_cast<int*>(b.data());
    for (auto it = a->bondbegin(); it != a->bondend(); ++it)
        *out++ = *it;
    // An ndarray passes through asarray as the same object with a new reference, so the array
    // outlives arr.
    return PyObject_CallMethod(np, "asarray", "O", arr.get());
}

PyObject* set_mol(PyObject* self, PyObject* value) {
    std::int32_t m = 0;
    // Conversion comes first: a value that is no integer leaves the molecule number as it was.
    lorimax::Atom* a = binding::to_int32(value, m) ? held(self) : nullptr;
    if (!a)
        return nullptr;
    a->SetMol(m);
    Py_RETURN_NONE;
}

PyObject* is_bonded_to(PyObject* self, PyObject* value) {
    std::int32_t i = 0;
    // As in set_mol, a failed conversion returns null before the atom is looked up.
    lorimax::Atom* a = binding::to_int32(value, i) ? held(self) : nullptr;
    return a ? PyBool_FromLong(a->IsBondedTo(i)) : nullptr;
}

// The element number of an element name in capitals (KeyError for a name with no key).
bool element_of(PyObject* upper, std::int32_t& element) {
    PyObject* table = global("AtomicElementDict");
    if (!table)
        return false;
    // The lookup is case-sensitive, which is why the caller passes capitals. element may already
    // be overwritten when the range check refuses the number, so callers must go by the returned
    // bool.
    Ref number(PyObject_GetItem(table, upper));
    if (!number || !binding::to_int32(number.get(), element))
        return false;
    // The table is a plain dict a script may change: only the library's numbering goes on.
    if (element < 0 || element >= lorimax::Atom::element_count) {
        PyErr_Format(PyExc_ValueError, "element number %d is outside 0 to %d", element,
                     lorimax::Atom::element_count - 1);
        return false;
    }
    return true;
}

PyObject* get_bond_length(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // A class method that needs no atom, so the first parameter is unused. The ids are
        // borrowed from the call's arguments and stay valid until it returns.
        std::array<PyObject*, 2> id{};
        if (!binding::parse_args({"_get_bond_length", {"id1", "id2"}, 2}, args, kwds, id.data()))
            return nullptr;
        // "cl" becomes "CL" before the table lookup. An argument without an upper method fails
        // here with AttributeError. The second call is skipped after a failure, so testing upper2
        // covers both.
        Ref upper1(PyObject_CallMethod(id[0], "upper", nullptr));
        Ref upper2(upper1 ? PyObject_CallMethod(id[1], "upper", nullptr) : nullptr);
        std::int32_t e1 = 0, e2 = 0;
        if (!upper2 || !element_of(upper1.get(), e1) || !element_of(upper2.get(), e2))
            return nullptr;
        // The casts rely on the range check in element_of, which both numbers have passed.
        return PyFloat_FromDouble(
            lorimax::Atom::GetBondLength(static_cast<lorimax::Atom::AtomicElementType>(e1),
                                         static_cast<lorimax::Atom::AtomicElementType>(e2)));
    });
}

// Must have static storage, because the method objects Python builds keep pointing at these
// entries. The same holds for getset below.
PyMethodDef methods[] = {
    {"copy", copy, METH_NOARGS, "Atom.copy(self)"},
    {"bonded_indices", bonded_indices, METH_NOARGS,
     "Atom.bonded_indices(self)\nget bond indices that `self` bonds to\n        "},
    {"set_mol", set_mol, METH_O, "Atom.set_mol(self, int mol_num)"},
    {"is_bonded_to", is_bonded_to, METH_O, "Atom.is_bonded_to(self, int idx)"},
    {"_get_bond_length", binding::with_keywords(get_bond_length),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "get_bond_length(id1, id2)\nreturn the bond length of two atomic elements (Angstrom)\n\n"
     "Parameters\n----------\nid1 : str, element name\nid2 : str, element name\n"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// An entry without a setter is read-only, and assigning to it raises AttributeError. chain shares
// get_molnum, so it reads as the molecule number and not as a letter.
PyGetSetDef getset[] = {
    {"index", get_index, set_index, nullptr, nullptr},
    {"resid", get_resid, set_field<int, &lorimax::Atom::SetResNum>, nullptr, nullptr},
    {"charge", get_charge, set_field<double, &lorimax::Atom::SetCharge>, nullptr, nullptr},
    {"gb_radius", get_gb_radius, set_field<double, &lorimax::Atom::SetGBradius>, nullptr, nullptr},
    {"element", get_element, nullptr, nullptr, nullptr},
    {"atomic_number", get_atomic_number, nullptr, nullptr, nullptr},
    {"name", get_name, nullptr, nullptr, nullptr},
    {"type", get_type, nullptr, nullptr, nullptr},
    {"molnum", get_molnum, nullptr, nullptr, nullptr},
    {"chain", get_molnum, nullptr, nullptr, nullptr},
    {"n_bonds", get_n_bonds, nullptr, nullptr, nullptr},
    {"mass", get_mass, nullptr, nullptr, nullptr},
    {"resname", get_resname, set_resname, "resname: object", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

bool add_atom(PyObject* module) {
    // Traverse and clear go together with the collector calls in release_atom: an object field
    // added to Atom_object has to be handled in all three.
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_atom)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release_atom)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse_atom)},
        {Py_tp_clear, reinterpret_cast<void*>(clear_atom)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    // Stored for copy. On failure it is null, and the caller gets false with the Python error set.
    atom_type = binding::make_type(module, "nubrix.core.topology_items_ext.Atom",
                                   sizeof(Atom_object), nullptr, slots, true);
    return atom_type != nullptr; // kept: the module's types live as long as the process
}

} // namespace nubrix::topology_items
