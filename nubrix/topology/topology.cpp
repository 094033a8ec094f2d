// nubrix.topology.topology: the library's topology (read from a topology file or made by
// selection) with its atoms and residues (copies, as the topology-item types), box, masks and
// stripping; ParmFile for importers.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/library_lines.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/atom.h"
#include "lorimax/atom_mask.h"
#include "lorimax/box.h"
#include "lorimax/file_name.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"
#include "lorimax/residue.h"
#include "lorimax/topology.h"

#include <memory>
#include <string>

namespace nubrix::topology {

namespace {

using binding::Ref;
using layouts::Topology_object;

using binding::refuse_with;

// Wraps a library topology in a garbage-collected Python object and answers questions about it
// with independent copies. A topology is first completed in C++, by reading a file or applying a
// mask, and only then given to wrap, so a failure leaves no half-made object behind. Methods reach
// it through held, which raises when the pointer is null. Mask text is resolved against the atoms
// by SetupIntegerMask, and ModifyStateByMask builds the reduced topology from the result. exec
// fills the type pointers for topologies, boxes and masks, while those for atoms and residues wait
// for item_types.
PyTypeObject* topology_type = nullptr;
PyTypeObject* box_type = nullptr;     // nubrix.core.box.Box
PyTypeObject* mask_type = nullptr;    // nubrix.core.c_core.AtomMask
// This pointer and residue_type stay null until the first atom or residue is asked for, so use
// them only after item_types has returned true.
PyTypeObject* atom_type = nullptr;    // nubrix.core.topology_items_ext.Atom
PyTypeObject* residue_type = nullptr; // nubrix.core.topology_items_ext.Residue

// A bare cast with no check of type or contents; traverse, clear and dealloc use it because they
// must also work when thisptr is null.
Topology_object* as_topology(PyObject* self) {
    return reinterpret_cast<Topology_object*>(self);
}

lorimax::Topology* held(PyObject* self) {
    auto* t = static_cast<lorimax::Topology*>(as_topology(self)->thisptr);
    // An object whose thisptr was never filled gives a ValueError here rather than a null
    // dereference in the caller.
    if (!t)
        PyErr_Format(PyExc_ValueError, "%s holds no library object",
                     binding::short_name(Py_TYPE(self)));
    return t;
}

// A new object of `type` owning `top`.
PyObject* wrap(PyTypeObject* type, std::unique_ptr<lorimax::Topology> top) {
    PyObject* self = type->tp_alloc(type, 0);
    // If allocation fails, top still owns the topology and deletes it on return; ownership passes
    // to the object only at release() below.
    if (!self)
        return nullptr;
    Topology_object* o = as_topology(self);
    o->thisptr = top.release();
    // Tells dealloc to delete the topology. owner is set to a counted None, as nothing else has to
    // be kept alive for it.
    o->own_memory = 1;
    o->owner = Py_NewRef(Py_None);
    return self;
}

PyObject* new_topology(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* name = nullptr;
        // The file name is optional and may be None. Topology() leaves name null, and both forms
        // give a default-made topology with no file read.
        if (!binding::parse_args({"Topology", {"filename"}, 0}, args, kwds, &name) ||
            (name && !binding::check_exact_argument(name, &PyUnicode_Type, "filename", true)))
            return nullptr;
        auto top = std::make_unique<lorimax::Topology>();
        if (name && name != Py_None) {
            const char* path = PyUnicode_AsUTF8(name);
            if (!path)
                return nullptr;
            lorimax::ParmFile file;
            // Has to exist before ReadTopology runs to catch the lines it writes. They go into the
            // refusal when reading fails and are passed on when it succeeds.
            lorimax::Error_capture lines;
            if (file.ReadTopology(*top, lorimax::FileName(path)) != 0)
                return refuse_with(std::string("cannot read a topology from '") + path + "'",
                                   lines);
            lines.pass_on();
        }
        return wrap(type, std::move(top));
    });
}

// The type is visited as well because each instance of a heap type owns a reference to it; without
// that the collector could not free a cycle running through the type.
int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_topology(self)->owner);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Drops only the owner reference. The topology stays until dealloc, so a method called after the
// collector has cleared the object still finds it.
int clear(PyObject* self) {
    Py_CLEAR(as_topology(self)->owner);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first so that the collector cannot traverse the object while it is being
    // taken apart.
    PyObject_GC_UnTrack(self);
    Topology_object* o = as_topology(self);
    if (o->own_memory)
        delete static_cast<lorimax::Topology*>(o->thisptr);
    // The pointer is cleared before owner is released, since dropping a reference can run other
    // code.
    o->thisptr = nullptr;
    clear(self);
    type->tp_free(self);
    // Matches the reference the instance held on its type, and comes last because tp_free is
    // called through that type.
    Py_DECREF(type);
}

PyObject* n_atoms(PyObject* self, void*) {
    lorimax::Topology* t = held(self);
    return t ? PyLong_FromLong(t->Natom()) : nullptr;
}

PyObject* n_residues(PyObject* self, void*) {
    lorimax::Topology* t = held(self);
    return t ? PyLong_FromLong(t->Nres()) : nullptr;
}

// A number from 0 to n - 1 (negative from the end) naming an atom or a residue, or -1 with the
// exception set.
long item_number(PyObject* value, long n, const char* what) {
    const long i = PyLong_AsLong(value);
    // -1 is both a valid index and PyLong_AsLong's error value, so PyErr_Occurred decides which it
    // is.
    if (i == -1 && PyErr_Occurred())
        return -1;
    // With n = 10, -10 to 9 pass: -1 becomes 9 and -10 becomes 0, while 10 and -11 raise
    // IndexError. With n = 0 every number is refused.
    if (i < -n || i >= n) {
        PyErr_Format(PyExc_IndexError, "%s %ld is outside the topology's %ld %ss", what, i, n,
                     what);
        return -1;
    }
    return i < 0 ? i + n : i;
}

// The item types, imported at first use: their module imports the trajectory module, which
// imports this one.
bool item_types() {
    // A failed import leaves the pointer null, so the next call tries again; after success the
    // calls cost two tests.
    if (!atom_type)
        atom_type = binding::import_type("nubrix.core.topology_items_ext", "Atom",
                                         sizeof(layouts::Atom_object));
    if (atom_type && !residue_type)
        residue_type = binding::import_type("nubrix.core.topology_items_ext", "Residue",
                                            sizeof(layouts::Library_object));
    // residue_type is only imported once atom_type is there, so testing it alone covers both.
    return residue_type != nullptr;
}

// A new object of the item type `type` (made with no arguments) holding a copy of `record`.
template <class T> Ref copy_of(PyTypeObject* const& type, const T& record) {
    // type is a reference to the global pointer, not its value. On the first call the pointer is
    // still null when copy_of is entered; item_types fills it, and only then is it read.
    Ref o(item_types() ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)) : nullptr);
    auto* held = o ? binding::held<T>(o.get()) : nullptr;
    if (!held)
        return Ref();
    *held = record;
    return o;
}

// A copy of atom i as a nubrix.core.topology_items_ext.Atom, its index and residue name set.
PyObject* atom_at(const lorimax::Topology& t, int i) {
    // i is not checked here. atom passes an index that item_number has accepted, and all_of counts
    // from 0 to n - 1.
    Ref a = copy_of(atom_type, t[i]);
    if (!a)
        return nullptr;
    auto* o = reinterpret_cast<layouts::Atom_object*>(a.get());
    o->index = i;
    // An atom whose residue number lies outside the topology gets an empty residue name instead of
    // an out-of-range lookup.
    const int r = t[i].ResNum();
    PyObject* name =
        PyUnicode_FromString(r >= 0 && r < t.Nres() ? t.Res(r).Name().Truncated().c_str() : "");
    if (!name)
        return nullptr;
    // Takes over the new reference to name and stores it before the old resname is dropped.
    Py_SETREF(o->resname, name);
    return a.release();
}

// A copy of residue i as a nubrix.core.topology_items_ext.Residue.
PyObject* residue_at(const lorimax::Topology& t, int i) {
    return copy_of(residue_type, t.Res(i)).release();
}

PyObject* atom(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Topology* t = held(self);
        // item_number returns no negative value on success, so a single test below covers a
        // missing topology, a bad type and a bad index.
        const long i = t ? item_number(value, t->Natom(), "atom") : -1;
        return i < 0 ? nullptr : atom_at(*t, static_cast<int>(i));
    });
}

PyObject* residue(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Topology* t = held(self);
        const long i = t ? item_number(value, t->Nres(), "residue") : -1;
        return i < 0 ? nullptr : residue_at(*t, static_cast<int>(i));
    });
}

// Every atom (or residue) in order, each a copy, as a list.
template <PyObject* (*at)(const lorimax::Topology&, int), bool residues>
PyObject* all_of(PyObject* self, void*) {
    // The list is built afresh at each access, one Python object per atom or residue, so code that
    // loops should fetch it once.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Topology* t = held(self);
        if (!t)
            return nullptr;
        const int n = residues ? t->Nres() : t->Natom();
        Ref list(PyList_New(n));
        if (!list)
            return nullptr;
        for (int i = 0; i < n; ++i) {
            // On failure the list is dropped with its remaining slots still null, which list
            // deallocation allows. PyList_SET_ITEM takes over the reference to item.
            PyObject* item = at(*t, i);
            if (!item)
                return nullptr;
            PyList_SET_ITEM(list.get(), i, item);
        }
        return list.release();
    });
}

// A copy of the topology's box as a nubrix.core.box.Box.
PyObject* box(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Topology* t = held(self);
        return t ? binding::own(box_type, new lorimax::Box(t->ParmBox())) : nullptr;
    });
}

// The atoms a mask text selects, as a nubrix.core.c_core.AtomMask.
PyObject* select(PyObject* self, PyObject* args, PyObject* kwds) {
    // Installed as the call slot, so topology("...") or topology(mask="...") runs it.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* text = nullptr;
        if (!binding::parse_args({"__call__", {"mask"}, 1}, args, kwds, &text) ||
            !binding::check_exact_argument(text, &PyUnicode_Type, "mask", false))
            return nullptr;
        lorimax::Topology* t = held(self);
        const char* utf8 = t ? PyUnicode_AsUTF8(text) : nullptr;
        if (!utf8)
            return nullptr;
        // At this point the mask holds only the text; SetupIntegerMask turns it into atom numbers
        // for this topology. The unique_ptr deletes it if that fails.
        auto mask = std::make_unique<lorimax::AtomMask>(std::string(utf8));
        lorimax::Error_capture lines;
        if (t->SetupIntegerMask(*mask) != 0)
            return refuse_with(std::string("the mask '") + utf8 + "' selects nothing it can read",
                               lines);
        lines.pass_on();
        return binding::own(mask_type, mask.release());
    });
}

PyObject* modify_state_by_mask(PyObject* self, PyObject* mask) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The mask is used as it comes, with no SetupIntegerMask here, so it should have been
        // resolved for this topology, as the masks from select are.
        if (!binding::check_argument(mask, mask_type, "mask", false))
            return nullptr;
        lorimax::Topology* t = held(self);
        auto* m = t ? binding::held<lorimax::AtomMask>(mask) : nullptr;
        if (!m)
            return nullptr;
        std::unique_ptr<lorimax::Topology> part(t->ModifyStateByMask(*m));
        if (!part) {
            PyErr_SetString(PyExc_ValueError, "the mask selects atoms the topology does not have");
            return nullptr;
        }
        // The result is a plain Topology even when self is an instance of a subclass.
        return wrap(topology_type, std::move(part));
    });
}

// Removes the atoms the mask text selects, in place.
PyObject* strip(PyObject* self, PyObject* text) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!binding::check_exact_argument(text, &PyUnicode_Type, "mask", false))
            return nullptr;
        lorimax::Topology* t = held(self);
        const char* utf8 = t ? PyUnicode_AsUTF8(text) : nullptr;
        if (!utf8)
            return nullptr;
        lorimax::AtomMask mask{std::string(utf8)};
        lorimax::Error_capture lines;
        if (t->SetupIntegerMask(mask) != 0)
            return refuse_with(std::string("the mask '") + utf8 + "' selects nothing it can read",
                               lines);
        lines.pass_on();
        // The text names the atoms to remove, but ModifyStateByMask takes those to keep. If it
        // selects 3 of 10 atoms, the inverted mask holds the other 7.
        mask.InvertMask();
        std::unique_ptr<lorimax::Topology> kept(t->ModifyStateByMask(mask));
        // The assignment below is the last step, so a failure up to here leaves the topology
        // unchanged. It copies into the existing object, so thisptr stays valid, while Atom
        // objects handed out earlier keep their old index.
        if (!kept) {
            PyErr_SetString(PyExc_ValueError, "the topology cannot be stripped");
            return nullptr;
        }
        *t = *kept;
        Py_RETURN_NONE;
    });
}

PyMethodDef methods[] = {
    {"_modify_state_by_mask", modify_state_by_mask, METH_O,
     "_modify_state_by_mask(mask)\nthe topology of the atoms of an AtomMask"},
    {"strip", strip, METH_O, "strip(mask)\nremove the atoms the mask text selects"},
    {"atom", atom, METH_O,
     "atom(i)\na copy of atom i (from 0, negative from the end): name, element, resname, resid"},
    {"residue", residue, METH_O,
     "residue(i)\na copy of residue i (from 0): name, first and last atom, n_atoms"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};
// The null setters make these attributes read-only. In the all_of entries the flag has to match
// the function: false counts atoms for atom_at, true counts residues for residue_at.
PyGetSetDef getset[] = {
    {"n_atoms", n_atoms, nullptr, "the number of atoms", nullptr},
    {"box", box, nullptr, "a copy of the topology's box", nullptr},
    {"n_residues", n_residues, nullptr, "the number of residues", nullptr},
    {"atoms", all_of<atom_at, false>, nullptr, "a list of copies of every atom, in order", nullptr},
    {"residues", all_of<residue_at, true>, nullptr, "a list of copies of every residue, in order",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef plain_methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

int exec(PyObject* module) {
    // The module's own types first, then the imports (a cycle back here finds them bound).
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_topology)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_tp_call, reinterpret_cast<void*>(select)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    // Py_TPFLAGS_HAVE_GC requires the traverse slot above and the untracking in dealloc.
    // Py_TPFLAGS_BASETYPE lets Python code derive from Topology.
    PyType_Spec spec = {"nubrix.topology.topology.Topology", sizeof(Topology_object), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
    topology_type =
        reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
    // PyModule_AddType takes a reference of its own, so topology_type keeps the one from creation
    // and stays valid for modify_state_by_mask.
    if (!topology_type || PyModule_AddType(module, topology_type) < 0)
        return -1;
    PyType_Slot plain[] = {
        {Py_tp_new, reinterpret_cast<void*>(binding::new_plain)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_plain)},
        {Py_tp_methods, plain_methods},
        {0, nullptr},
    };
    PyTypeObject* parm_file =
        binding::add_library_type(module, "nubrix.topology.topology.ParmFile", plain);
    if (!parm_file)
        return -1;
    // Nothing here uses ParmFile after this point, so the local reference is given up.
    Py_DECREF(parm_file);
    // Imported while the module loads, so a missing Box or AtomMask fails the import of this
    // module and box and select need no null check.
    box_type = binding::import_type("nubrix.core.box", "Box", sizeof(layouts::Library_object));
    if (!box_type)
        return -1;
    mask_type =
        binding::import_type("nubrix.core.c_core", "AtomMask", sizeof(layouts::Library_object));
    return mask_type ? 0 : -1;
}

} // namespace

} // namespace nubrix::topology

// exec returns 0 on success or -1 with an exception set, which makes the import fail.
NUBRIX_MODULE(topology, nubrix::topology::exec)
