// nubrix.core.parameter_records_ext: the analysis library's force-field parameter records as
// small value objects. Each object of a record class owns one library record; the eight
// declared-only classes exist for other modules to import and name.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/parameter_types.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <tuple>

namespace nubrix::parameter_records_ext {

namespace {

using binding::Ref;
using layouts::Parameter_record;

// Set by exec before any class is added. The getters receive only the record object, so
// index_array reaches the module through this pointer.
PyObject* the_module = nullptr; // kept for the module's global `np`

// Neither cast is checked: R must be the record type the object was constructed with, and thisptr
// must be set. Both hold because each attribute table below is paired with the class of the same
// R, and new_object sets thisptr before it gives the object out.
template <class R> R& record(PyObject* self) {
    return *static_cast<R*>(reinterpret_cast<Parameter_record*>(self)->thisptr);
}

// The type is read first because the object's memory is gone after tp_free. Instances of a type
// created at run time hold a reference to it, so that reference is dropped last. Deleting a null
// thisptr does nothing, which covers an object whose record was never made.
template <class R> void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete static_cast<R*>(reinterpret_cast<Parameter_record*>(self)->thisptr);
    type->tp_free(self);
    Py_DECREF(type);
}

// The constructor's argument as `count` values, read by position from a tuple or list and by
// iteration from anything else.
bool unpack(PyObject* arg, Py_ssize_t count, PyObject** items, std::array<Ref, 5>& held) {
    // Only exact tuples and lists are read by position, since a subclass may define its own
    // iteration. The caller has just matched `count` against the length, so every seq[i] read here
    // exists.
    if (PyTuple_CheckExact(arg) || PyList_CheckExact(arg)) {
        PyObject** seq = PySequence_Fast_ITEMS(arg);
        for (Py_ssize_t i = 0; i < count; ++i) {
            held[i] = Ref::borrow(seq[i]); // a conversion's Python code may change the list
            items[i] = seq[i];
        }
        return true;
    }
    Ref it(PyObject_GetIter(arg));
    if (!it)
        return false;
    // `held` owns what `items` points to, as an iterator may keep no reference to the values it
    // yields. An object whose length is 3 but which yields two values ends with "not enough values
    // to unpack (expected 3, got 2)".
    for (Py_ssize_t i = 0; i < count; ++i) {
        held[i] = Ref(PyIter_Next(it.get()));
        if (!held[i]) {
            // Null without an error means the iterator ran out; an error raised by the iterator
            // itself is left as it is.
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError,
                             "not enough values to unpack (expected %zd, got %zd)", count, i);
            return false;
        }
        items[i] = held[i].get();
    }
    // One item more than needed is requested, to detect an iterable that yields more than its
    // length promised.
    Ref extra(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
        return false;
    }
    // A null `extra` is success only if the iterator ended without raising.
    return !PyErr_Occurred();
}

// Reads Class(arg=None): `count` 0 for a false argument (the default record), else the matched
// count of values in `items`. ValueError without a message for a length no form takes.
bool constructor_values(const char* name, PyObject* args, PyObject* kwds,
                        std::initializer_list<Py_ssize_t> counts, Py_ssize_t& count,
                        PyObject** items, std::array<Ref, 5>& held) {
    // Callers read 0 as "build the default record", so it is set before the first return that
    // reports success.
    count = 0;
    PyObject* arg = nullptr;
    if (!binding::parse_args({name, {"arg"}, 0}, args, kwds, &arg))
        return false;
    if (!arg)
        return true;
    // The truth test comes before the length, which is what lets None and 0 stand for the default
    // record although they have no length. An empty tuple is false as well.
    bool truth = false;
    if (!binding::to_bool(arg, truth))
        return false;
    if (!truth)
        return true;
    // A true value without a length, such as the number 5, fails here with Python's TypeError.
    const Py_ssize_t length = PyObject_Length(arg);
    if (length < 0)
        return false;
    // With counts {2, 5} a length of 5 sets count to 5, while a length of 3 matches nothing and
    // leaves 0, which is then refused. Since 0 marks "no match" here, it must not be listed among
    // the counts.
    for (Py_ssize_t c : counts)
        if (c == length)
            count = c;
    if (count == 0) {
        PyErr_SetNone(PyExc_ValueError);
        return false;
    }
    return unpack(arg, count, items, held);
}

// The branch is chosen at compile time. Any T other than double goes to to_int32, so in practice T
// is double or std::int32_t.
template <class T> bool convert(PyObject* value, T& out) {
    if constexpr (std::is_same_v<T, double>)
        return binding::to_double(value, out);
    else
        return binding::to_int32(value, out);
}

// Converts items[0..N) in order into `out`.
template <class T, std::size_t N> bool convert_all(PyObject** items, std::array<T, N>& out) {
    for (std::size_t i = 0; i < N; ++i)
        if (!convert(items[i], out[i]))
            return false;
    return true;
}

// An object of `type` that owns the record `make` returns (made only after every check).
template <class R, class Make> PyObject* new_object(PyTypeObject* type, Make&& make) {
    // Allocating through the type that was passed in gives a Python subclass an object of its own
    // type and size.
    Ref self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    return binding::guarded<PyObject*>(nullptr, [&] {
        // tp_alloc returns zeroed memory, so thisptr is null until make() returns. If make()
        // throws, `self` is released with nothing to delete; otherwise release() passes the
        // finished object to the caller.
        reinterpret_cast<Parameter_record*>(self.get())->thisptr = make();
        return self.release();
    });
}

// Every record class: its name, the value counts its constructor takes and how it builds.
template <class R> struct Record_kind;

// The list of counts is empty, so no length can match: DihedralType() and DihedralType(None) give
// the default record, and a true argument with a length raises ValueError.
template <> struct Record_kind<lorimax::DihedralType> {
    static constexpr const char* name = "DihedralType";
    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        Py_ssize_t n = 0;
        PyObject* items[5];
        std::array<Ref, 5> held;
        if (!constructor_values(name, args, kwds, {}, n, items, held))
            return nullptr;
        return new_object<lorimax::DihedralType>(type, [] { return new lorimax::DihedralType(); });
    }
};

// Records made from no value or from exactly N values of type T, the fields in order.
template <class R, class T, std::size_t N>
PyObject* construct_fixed(const char* name, PyTypeObject* type, PyObject* args, PyObject* kwds) {
    // `held` must live until the conversions are over, because `items` has only plain pointers.
    // Five slots are enough for the longest form in use, the one of DihedralParmType, so N must
    // not exceed 5.
    Py_ssize_t n = 0;
    PyObject* items[5];
    std::array<Ref, 5> held;
    std::array<T, N> v{};
    // With n equal to 0 the items were never filled in, so the conversion is skipped. The record
    // is not made until every value has converted.
    if (!constructor_values(name, args, kwds, {static_cast<Py_ssize_t>(N)}, n, items, held) ||
        (n == static_cast<Py_ssize_t>(N) && !convert_all(items, v)))
        return nullptr;
    // Here n is either 0 or N. std::apply spreads the array over the constructor's parameters, so
    // the values {1.5, 2.0} become new R(1.5, 2.0).
    return new_object<R>(
        type, [&] { return n ? std::apply([](auto... a) { return new R(a...); }, v) : new R(); });
}

// BondType((4, 7, 2)) ends as the library call BondType(4, 7, 2); with two or four values it
// raises ValueError.
template <> struct Record_kind<lorimax::BondType> {
    static constexpr const char* name = "BondType";
    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        return construct_fixed<lorimax::BondType, std::int32_t, 3>(name, type, args, kwds);
    }
};

// Takes four integers where BondType takes three.
template <> struct Record_kind<lorimax::AngleType> {
    static constexpr const char* name = "AngleType";
    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        return construct_fixed<lorimax::AngleType, std::int32_t, 4>(name, type, args, kwds);
    }
};

// Takes exactly two values, converted to double and passed to the library constructor in the order
// given.
template <> struct Record_kind<lorimax::BondParmType> {
    static constexpr const char* name = "BondParmType";
    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        return construct_fixed<lorimax::BondParmType, double, 2>(name, type, args, kwds);
    }
};

template <> struct Record_kind<lorimax::AngleParmType> {
    static constexpr const char* name = "AngleParmType";
    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        return construct_fixed<lorimax::AngleParmType, double, 2>(name, type, args, kwds);
    }
};

// The one record with two non-empty forms, of 2 or 5 values. The count is known only at run time,
// so it cannot go through construct_fixed, whose N is part of the type.
template <> struct Record_kind<lorimax::DihedralParmType> {
    static constexpr const char* name = "DihedralParmType";
    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwds) {
        Py_ssize_t n = 0;
        PyObject* items[5];
        std::array<Ref, 5> held;
        std::array<double, 5> v{};
        if (!constructor_values(name, args, kwds, {2, 5}, n, items, held))
            return nullptr;
        // Converts just the n values that were read; with n equal to 0 the loop does not run.
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!binding::to_double(items[i], v[i]))
                return nullptr;
        return new_object<lorimax::DihedralParmType>(type, [&] {
            using D = lorimax::DihedralParmType;
            // n can be only 5, 2 or 0 here, as constructor_values has refused every other length.
            return n == 5   ? new D(v[0], v[1], v[2], v[3], v[4])
                   : n == 2 ? new D(v[0], v[1])
                            : new D();
        });
    }
};

// The arguments are not read, so the result is the default record whatever is passed, and the name
// serves no error message.
template <> struct Record_kind<lorimax::LES_AtomType> {
    [[maybe_unused]] static constexpr const char* name = "LES_AtomType";
    static PyObject* construct(PyTypeObject* type, PyObject*, PyObject*) {
        return new_object<lorimax::LES_AtomType>(type, [] { return new lorimax::LES_AtomType(); });
    }
};

// The function record_class places in the tp_new slot. Record_kind is only declared in general, so
// naming an R without a specialisation stops the build.
template <class R> PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return Record_kind<R>::construct(type, args, kwds);
}

// np.array of the atom indices, `np` looked up among the module's globals at each call.
PyObject* index_array(std::initializer_list<int> indices) {
    // Each read builds a new list and a new array, so writing to the result does not reach the
    // record.
    Ref list(PyList_New(static_cast<Py_ssize_t>(indices.size())));
    if (!list)
        return nullptr;
    Py_ssize_t i = 0;
    for (int index : indices) {
        PyObject* n = PyLong_FromLong(index);
        if (!n)
            return nullptr;
        // The list takes over the reference to n, and the index moves on in the same step.
        PyList_SET_ITEM(list.get(), i++, n);
    }
    // A lookup at each call means that rebinding `np` in the module takes effect at once. The
    // builtins are tried next, then NameError is raised, as for a global name in Python code.
    PyObject* np = PyDict_GetItemString(PyModule_GetDict(the_module), "np");
    if (!np)
        np = PyDict_GetItemString(PyEval_GetBuiltins(), "np");
    if (!np) {
        PyErr_SetString(PyExc_NameError, "name 'np' is not defined");
        return nullptr;
    }
    // The lookup lends its reference, so `np` is held while its Python code runs.
    Ref held = Ref::borrow(np);
    // A list matters here: with the bare format "O" a tuple would be spread into separate
    // arguments.
    return PyObject_CallMethod(np, "array", "O", list.get());
}

PyObject* int_result(int v) {
    return PyLong_FromLong(v);
}

// The member function is a template argument, so each attribute gets a getter of its own and the
// closure pointer stays unused.
template <class R, auto Get> PyObject* get_int(PyObject* self, void*) {
    return int_result((record<R>(self).*Get)());
}
// Reading through a const reference means that only a const member function can serve as Get.
template <class R, auto Get> PyObject* get_real(PyObject* self, void*) {
    return PyFloat_FromDouble((static_cast<const R&>(record<R>(self)).*Get)());
}

// The three getters of `indices` differ in how many values they gather: two for a bond, three for
// an angle and four for a dihedral.
PyObject* bond_indices(PyObject* self, void*) {
    const auto& r = record<lorimax::BondType>(self);
    return index_array({r.A1(), r.A2()});
}
PyObject* angle_indices(PyObject* self, void*) {
    const auto& r = record<lorimax::AngleType>(self);
    return index_array({r.A1(), r.A2(), r.A3()});
}
PyObject* dihedral_indices(PyObject* self, void*) {
    const auto& r = record<lorimax::DihedralType>(self);
    return index_array({r.A1(), r.A2(), r.A3(), r.A4()});
}
// The value needs an explicit cast to int, which get_int does not make, so it has a getter of its
// own.
PyObject* dihedral_type(PyObject* self, void*) {
    return int_result(static_cast<int>(record<lorimax::DihedralType>(self).Type()));
}

// `del bond.idx` arrives as a null value and must be refused before the conversion. The record
// changes only after the conversion succeeds, so a bad value leaves the old index in place.
int set_bond_idx(PyObject* self, PyObject* value, void*) {
    std::int32_t idx = 0;
    if (binding::refuse_delete(value) || !binding::to_int32(value, idx))
        return -1;
    record<lorimax::BondType>(self).SetIdx(idx);
    return 0;
}

template <void (lorimax::DihedralParmType::*Set)(double)>
int set_scale(PyObject* self, PyObject* value, void*) {
    // Set is fixed by the attribute table, which makes one function of this template for SCEE and
    // one for SCNB. As in set_bond_idx, a failed conversion leaves the record unchanged.
    double v = 0.0;
    if (binding::refuse_delete(value) || !binding::to_double(value, v))
        return -1;
    (record<lorimax::DihedralParmType>(self).*Set)(v);
    return 0;
}

// Returns the integer that the library's Copy() gives, not a duplicate of the object.
PyObject* les_copy(PyObject* self, PyObject*) {
    return int_result(record<lorimax::LES_AtomType>(self).Copy());
}

constexpr const char* indices_doc = "return atom indices as a python array";

using lorimax::AngleParmType;
using lorimax::AngleType;
using lorimax::BondParmType;
using lorimax::BondType;
using lorimax::DihedralParmType;
using lorimax::DihedralType;
using lorimax::LES_AtomType;

// A null third entry makes an attribute read-only. `idx` can be assigned on BondType, but not on
// AngleType or DihedralType.
PyGetSetDef bond_getset[] = {
    {"idx", get_int<BondType, &BondType::Idx>, set_bond_idx, nullptr, nullptr},
    {"indices", bond_indices, nullptr, indices_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef angle_getset[] = {
    {"idx", get_int<AngleType, &AngleType::Idx>, nullptr, nullptr, nullptr},
    {"indices", angle_indices, nullptr, indices_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef dihedral_getset[] = {
    {"type", dihedral_type, nullptr, nullptr, nullptr},
    {"idx", get_int<DihedralType, &DihedralType::Idx>, nullptr, nullptr, nullptr},
    {"indices", dihedral_indices, nullptr, indices_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef bond_parm_getset[] = {
    {"Rk", get_real<BondParmType, &BondParmType::Rk>, nullptr, nullptr, nullptr},
    {"Req", get_real<BondParmType, &BondParmType::Req>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef angle_parm_getset[] = {
    {"Tk", get_real<AngleParmType, &AngleParmType::Tk>, nullptr, nullptr, nullptr},
    {"Teq", get_real<AngleParmType, &AngleParmType::Teq>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The declared type selects the const form of Pk. An `auto` template parameter gives no type by
// which to choose between overloads, so the pointer is named here first.
constexpr double (DihedralParmType::*pk_const)() const = &DihedralParmType::Pk;
// Only the two scale attributes, SCEE and SCNB, have setters; Pk, Pn and phase are read-only.
PyGetSetDef dihedral_parm_getset[] = {
    {"Pk", get_real<DihedralParmType, pk_const>, nullptr, nullptr, nullptr},
    {"Pn", get_real<DihedralParmType, &DihedralParmType::Pn>, nullptr, nullptr, nullptr},
    {"phase", get_real<DihedralParmType, &DihedralParmType::Phase>, nullptr, nullptr, nullptr},
    {"SCEE", get_real<DihedralParmType, &DihedralParmType::SCEE>,
     set_scale<&DihedralParmType::SetSCEE>, nullptr, nullptr},
    {"SCNB", get_real<DihedralParmType, &DihedralParmType::SCNB>,
     set_scale<&DihedralParmType::SetSCNB>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef les_getset[] = {
    {"type", get_int<LES_AtomType, &LES_AtomType::Type>, nullptr, nullptr, nullptr},
    {"ID", get_int<LES_AtomType, &LES_AtomType::ID>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Shared by all classes of the module except LES_AtomType, which adds `copy` in a table of its
// own.
PyMethodDef record_methods[] = {
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef les_methods[] = {
    {"copy", les_copy, METH_NOARGS, nullptr},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// One row of the table in exec, holding what differs between the classes; exec turns each row into
// a Python type.
struct Class_spec {
    const char* name; // full dotted name
    newfunc make;
    destructor release;
    // Null for a class without attributes.
    PyGetSetDef* getset;
    PyMethodDef* methods;
};

template <class R>
Class_spec record_class(const char* name, PyGetSetDef* getset,
                        PyMethodDef* methods = record_methods) {
    // Taking both functions from the same R ensures that a record is deleted as the type it was
    // created as.
    return {name, construct<R>, dealloc<R>, getset, methods};
}
// These classes have no library record and no attributes, so they use the plain pair of functions
// in place of construct and dealloc.
Class_spec declared(const char* name) {
    return {name, binding::new_plain, binding::release_plain, nullptr, record_methods};
}

// Joined to the class name by the compiler, as adjacent string literals: the first row becomes
// "nubrix.core.parameter_records_ext.BondType".
#define NUBRIX_RECORDS "nubrix.core.parameter_records_ext."

int exec(PyObject* module) {
    const Class_spec classes[] = {
        record_class<BondType>(NUBRIX_RECORDS "BondType", bond_getset),
        record_class<AngleType>(NUBRIX_RECORDS "AngleType", angle_getset),
        record_class<DihedralType>(NUBRIX_RECORDS "DihedralType", dihedral_getset),
        record_class<BondParmType>(NUBRIX_RECORDS "BondParmType", bond_parm_getset),
        record_class<AngleParmType>(NUBRIX_RECORDS "AngleParmType", angle_parm_getset),
        record_class<DihedralParmType>(NUBRIX_RECORDS "DihedralParmType", dihedral_parm_getset),
        record_class<LES_AtomType>(NUBRIX_RECORDS "LES_AtomType", les_getset, les_methods),
        declared(NUBRIX_RECORDS "NonbondParmType"),
        declared(NUBRIX_RECORDS "NonbondType"),
        declared(NUBRIX_RECORDS "HB_ParmType"),
        declared(NUBRIX_RECORDS "LES_ParmType"),
        declared(NUBRIX_RECORDS "CapParmType"),
        declared(NUBRIX_RECORDS "TrelbaParmType"),
        declared(NUBRIX_RECORDS "CmapType"),
        declared(NUBRIX_RECORDS "CmapGridType"),
    };
    // A counted reference, so the pointer stays valid for later getter calls even if the importer
    // drops the module.
    the_module = Py_NewRef(module);
    for (const Class_spec& c : classes) {
        // Slot number 0 ends the table, so a class without a getset stops at the fourth entry.
        PyType_Slot slots[] = {
            {Py_tp_new, reinterpret_cast<void*>(c.make)},
            {Py_tp_dealloc, reinterpret_cast<void*>(c.release)},
            {Py_tp_methods, c.methods},
            {c.getset ? Py_tp_getset : 0, c.getset},
            {0, nullptr},
        };
        // Every class uses the size of Parameter_record, the struct through which record, dealloc
        // and new_object reach thisptr. BASETYPE lets Python code derive from the classes.
        PyType_Spec spec = {c.name, sizeof(Parameter_record), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        Ref type(PyType_FromModuleAndSpec(module, &spec, nullptr));
        // The module stores the type under the last part of its dotted name and keeps its own
        // reference, so `type` may drop its one.
        if (!type || PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0)
            return -1;
    }
    // Importing numpy here makes the module's import fail when numpy is absent, instead of the
    // first read of `indices`. The name `np` must match the one index_array looks up.
    Ref np(PyImport_ImportModule("numpy"));
    if (!np || PyModule_AddObjectRef(module, "np", np.get()) < 0)
        return -1;
    Ref test(PyDict_New());
    return test ? PyModule_AddObjectRef(module, "__test__", test.get()) : -1;
}

// One object for all calls of create, which passes it on to create_once.
binding::Module_once once{"parameter_records_ext"};

PyObject* create(PyObject* spec, PyModuleDef*) {
    return binding::create_once(once, spec);
}

// The create slot runs before exec, so exec receives the module that create returned.
PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

// No per-module state is requested, as the module pointer is kept in the static the_module. The
// method table is null because the module offers classes and no functions.
PyModuleDef definition = {PyModuleDef_HEAD_INIT,
                          "parameter_records_ext",
                          nullptr,
                          0,
                          nullptr,
                          slots,
                          nullptr,
                          nullptr,
                          nullptr};

} // namespace

} // namespace nubrix::parameter_records_ext

PyMODINIT_FUNC PyInit_parameter_records_ext() {
    // Hands Python the definition only; the classes come into being later, when the exec slot
    // runs.
    return PyModuleDef_Init(&nubrix::parameter_records_ext::definition);
}
