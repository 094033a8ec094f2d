// nubrix.trajectory.frame: one library frame (coordinates, velocities, forces, box, time) as an
// object, either owning its storage or working on a caller's array of doubles.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"
#include "nubrix/core/binding/typed_array.h"

#include "lorimax/atom_mask.h"
#include "lorimax/box.h"
#include "lorimax/frame.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace nubrix::frame {

namespace {

using binding::Ref;
using layouts::Frame_object;

PyTypeObject* frame_type = nullptr;
PyTypeObject* box_type = nullptr;  // nubrix.core.box.Box
PyTypeObject* mask_type = nullptr; // nubrix.core.c_core.AtomMask
// Like the three types above, filled once by exec and kept for the life of the process. The
// functions below use these pointers without testing them, so exec has to have succeeded first.
PyObject* numpy = nullptr;

Frame_object* as_frame(PyObject* self) {
    return reinterpret_cast<Frame_object*>(self);
}

// Returns the library frame still owned by the object. Null means that the ValueError is already
// set, so callers just return their own failure value.
lorimax::Frame* held(PyObject* self) {
    auto* f = static_cast<lorimax::Frame*>(as_frame(self)->thisptr);
    if (!f)
        PyErr_Format(PyExc_ValueError, "%s holds no library object",
                     binding::short_name(Py_TYPE(self)));
    return f;
}

// A new object of `type` owning `frame`; `owner` (borrowed, may be null) keeps caller memory alive.
PyObject* wrap(PyTypeObject* type, std::unique_ptr<lorimax::Frame> frame, PyObject* owner) {
    // If the allocation fails, the unique_ptr still holds the frame and frees it. Only after it
    // succeeds does release() hand the frame to the object, with own_memory telling dealloc to
    // delete it.
    PyObject* self = type->tp_alloc(type, 0);
    if (!self)
        return nullptr;
    Frame_object* o = as_frame(self);
    o->thisptr = frame.release();
    o->own_memory = 1;
    // Both fields hold a real reference, None standing for nothing, so the rest of the code
    // compares with Py_None and does not meet a null pointer in a finished object.
    o->owner = Py_NewRef(owner ? owner : Py_None);
    o->top = Py_NewRef(Py_None);
    return self;
}

// The caller's array as the frame's coordinate storage: a writable C-contiguous block of exactly
// 3 * n doubles, held through a memory view so the array can neither go nor be resized.
PyObject* caller_storage(PyObject* array, int n, double*& data) {
    Ref view(PyMemoryView_FromObject(array));
    if (!view)
        return nullptr;
    // The buffer belongs to the memory view. The pointer taken from it is good only while that
    // view is alive, which is why the view itself is returned and becomes the frame's owner.
    Py_buffer* b = PyMemoryView_GET_BUFFER(view.get());
    // The library works on this memory directly as a plain run of doubles, so strides, other
    // number types and read-only data cannot be accepted. A buffer without a format string counts
    // as unsigned bytes, as the buffer protocol lays down, and is refused.
    if (b->readonly || !PyBuffer_IsContiguous(b, 'C') ||
        binding::plain_format(b->format ? b->format : "B") != 'd') {
        PyErr_SetString(PyExc_ValueError,
                        "_as_ptr needs a writable C-contiguous array of float64 coordinates");
        return nullptr;
    }
    // Only the total is compared, not the shape: for n = 2 a block of 48 bytes at 8 bytes an item
    // gives 6 numbers, so both a (2, 3) and a flat (6,) array pass. The product is formed in
    // Py_ssize_t so that a large n does not overflow int.
    const Py_ssize_t items = b->len / b->itemsize;
    if (items != 3 * static_cast<Py_ssize_t>(n)) {
        PyErr_Format(PyExc_ValueError, "the array holds %zd numbers, not 3 * n_atoms = %zd", items,
                     3 * static_cast<Py_ssize_t>(n));
        return nullptr;
    }
    // Set on success only; after a null return the caller's pointer is unchanged.
    data = static_cast<double*>(b->buf);
    return view.release();
}

// Copies 3 * n numbers from any array-like into `out`.
bool copy_in(PyObject* values, double* out, int n, const char* what) {
    // NumPy converts lists, other number types and strided arrays to contiguous doubles, and the
    // reshape to -1 flattens them. The shape is thus free and the count alone matters: for 2
    // atoms, [[0,0,0],[1,1,1]] and six plain numbers are equal.
    Ref array(PyObject_CallMethod(numpy, "ascontiguousarray", "Os", values, "f8"));
    Ref flat(array ? PyObject_CallMethod(array.get(), "reshape", "i", -1) : nullptr);
    binding::Buffer b;
    if (!flat || !b.acquire(flat.get(), 1, 'd', false))
        return false;
    // Tested before the copy, so a wrong count leaves the destination untouched.
    if (b.size() != 3 * static_cast<Py_ssize_t>(n)) {
        PyErr_Format(PyExc_ValueError, "%s holds %zd numbers, not 3 * n_atoms = %zd", what,
                     b.size(), 3 * static_cast<Py_ssize_t>(n));
        return false;
    }
    std::copy_n(static_cast<const double*>(b.data()), 3 * static_cast<std::size_t>(n), out);
    return true;
}

// The atoms of `selection`: an AtomMask, or a mask text read with the frame's topology.
PyObject* as_mask(PyObject* frame, PyObject* selection) {
    // An AtomMask is passed on as it is and needs no topology. Both ways return a new reference,
    // so the caller releases the result without asking which one was taken.
    if (PyObject_TypeCheck(selection, mask_type))
        return Py_NewRef(selection);
    if (!PyUnicode_Check(selection)) {
        PyErr_Format(PyExc_TypeError, "an atom selection is an AtomMask or a mask text, not %.200s",
                     Py_TYPE(selection)->tp_name);
        return nullptr;
    }
    PyObject* top = as_frame(frame)->top;
    if (top == Py_None) {
        PyErr_SetString(PyExc_ValueError, "a mask text needs the frame's top to be set");
        return nullptr;
    }
    // The topology is simply called with the text. Since set_top accepts objects of other kinds
    // too, the result has to be checked to be an AtomMask before its contents are used as one.
    Ref mask(PyObject_CallOneArg(top, selection));
    if (mask && !binding::check_cast(mask.get(), mask_type))
        return nullptr;
    return mask.release();
}

// ValueError when a mask atom lies outside the frame.
bool mask_inside(const lorimax::AtomMask& mask, int natom) {
    // Mask atoms count from 0 but the message counts from 1: in a frame of 10 atoms, index 9 is
    // the last one accepted and index 10 is reported as atom 11. An empty mask passes.
    for (int k = 0; k < mask.Nselected(); ++k)
        if (mask[k] < 0 || mask[k] >= natom) {
            PyErr_Format(PyExc_ValueError, "mask atom %d lies outside the frame of %d atoms",
                         mask[k] + 1, natom);
            return false;
        }
    return true;
}

// Frame(), Frame(n_atoms), Frame(n_atoms, array) (a copy), Frame(n_atoms, array, _as_ptr=True)
// (the array's memory), Frame(frame) (a copy), Frame(frame, mask) (the selected atoms).
PyObject* new_frame(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 3> a{};
        if (!binding::parse_args({"Frame", {"frame", "atoms", "_as_ptr"}, 0}, args, kwds, a.data()))
            return nullptr;
        // None counts as not given, so Frame(None) is an empty frame and Frame(5, None) is the
        // same as Frame(5).
        PyObject* first = a[0] == Py_None ? nullptr : a[0];
        PyObject* second = a[1] == Py_None ? nullptr : a[1];
        bool as_ptr = false;
        if (a[2] && !binding::to_bool(a[2], as_ptr))
            return nullptr;
        if (!first)
            return wrap(type, std::make_unique<lorimax::Frame>(), nullptr);
        // Tested against Frame itself rather than `type`, so a subclass can be built from a plain
        // Frame and the other way round. _as_ptr has no effect in this branch.
        if (PyObject_TypeCheck(first, frame_type)) {
            lorimax::Frame* src = held(first);
            if (!src)
                return nullptr;
            if (!second) {
                PyObject* copy = wrap(type, std::make_unique<lorimax::Frame>(*src), nullptr);
                // A whole copy shares the topology object of its source, so mask texts work on it
                // at once. The copy made from a mask below keeps top as None, since the numbering
                // of the selected atoms no longer matches that topology.
                if (copy)
                    Py_SETREF(as_frame(copy)->top, Py_NewRef(as_frame(first)->top));
                return copy;
            }
            Ref mask(as_mask(first, second));
            auto* m = mask ? binding::held<lorimax::AtomMask>(mask.get()) : nullptr;
            // The mask may have been made for another system, so its atoms are checked against
            // this frame before the library copies coordinates by those indices.
            if (!m || !mask_inside(*m, src->Natom()))
                return nullptr;
            return wrap(type, std::make_unique<lorimax::Frame>(*src, *m), nullptr);
        }
        std::int32_t n = 0;
        if (!binding::to_int32(first, n))
            return nullptr;
        // Must come before the count is used as a size for storage or for comparing with an array.
        if (n < 0) {
            PyErr_Format(PyExc_ValueError, "n_atoms must not be negative (%d given)", n);
            return nullptr;
        }
        if (!second)
            return wrap(type, std::make_unique<lorimax::Frame>(n), nullptr);
        if (as_ptr) {
            double* data = nullptr;
            Ref view(caller_storage(second, n, data));
            if (!view)
                return nullptr;
            // The frame starts empty and is pointed at the caller's doubles, so no coordinates are
            // copied and changes on either side show on the other. wrap() takes its own reference
            // to the view, which keeps the memory in place after the local one is dropped.
            auto frame = std::make_unique<lorimax::Frame>();
            frame->SetCoordinates(n, data);
            return wrap(type, std::move(frame), view.get());
        }
        // The frame has its own storage here, and the array is free to go after the copy. If the
        // copy fails, the unique_ptr frees the frame.
        auto frame = std::make_unique<lorimax::Frame>(n);
        if (!copy_in(second, frame->xAddress(), n, "the array"))
            return nullptr;
        return wrap(type, std::move(frame), nullptr);
    });
}

// Reports to the garbage collector the references that can form a cycle, for instance a top that
// refers back to the frame. The type is visited too, because instances of a heap type hold a
// reference to it.
int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_frame(self)->owner);
    Py_VISIT(as_frame(self)->top);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Drops only top, which is enough to break a cycle through it. The owner has to stay, since the
// library frame still works on its memory until dealloc deletes that frame.
int clear(PyObject* self) {
    Py_CLEAR(as_frame(self)->top);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracked first, so that a collection started by one of the releases below cannot walk a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    Frame_object* o = as_frame(self);
    if (o->own_memory)
        delete static_cast<lorimax::Frame*>(o->thisptr);
    o->thisptr = nullptr;
    // The storage owner goes after the frame that works on it.
    Py_CLEAR(o->owner);
    clear(self);
    type->tp_free(self);
    // The reference to the heap type goes last, after its tp_free has been used, as this may be
    // what frees the type.
    Py_DECREF(type);
}

void drop_block(PyObject* capsule) {
    // The name must equal the one given to PyCapsule_New in view_of; with another name
    // PyCapsule_GetPointer returns null and the block would not be released.
    delete static_cast<lorimax::Frame::Block*>(PyCapsule_GetPointer(capsule, "frame block"));
}

// An (n_atoms, 3) float64 array over `data`. The storage stays alive with the array: a shared
// block through a capsule holding it, a caller's array through the frame's memory view.
PyObject* view_of(PyObject* self, double* data, const lorimax::Frame::Block& block, int natom) {
    Ref owner;
    if (block) {
        // The capsule gets a Block object of its own, so the array does not depend on the Python
        // frame. Until the capsule exists the unique_ptr owns it; release() comes only after that,
        // which avoids both a leak on failure and a double delete.
        auto keep = std::make_unique<lorimax::Frame::Block>(block);
        owner = Ref(PyCapsule_New(keep.get(), "frame block", drop_block));
        if (!owner)
            return nullptr;
        keep.release();
    } else {
        // Without a block the memory belongs either to a caller, whose view is the owner, or to
        // the frame, which then has to stay alive itself as long as the array does.
        PyObject* o = as_frame(self)->owner;
        owner = Ref::borrow(o != Py_None ? o : self);
    }
    // With no atoms there is nothing to point at, so a fresh array of shape (0, 3) is returned and
    // indexing code still finds three columns.
    if (natom == 0)
        return PyObject_CallMethod(numpy, "zeros", "(ii)s", 0, 3, "f8");
    const std::array<Py_ssize_t, 2> shape{natom, 3};
    Ref array(binding::typed_array(owner.get(), data, 'd', shape, true));
    return array ? PyObject_CallMethod(numpy, "asarray", "O", array.get()) : nullptr;
}

PyObject* get_xyz(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Frame* f = held(self);
        return f ? view_of(self, f->xAddress(), f->CoordinateBlock(), f->Natom()) : nullptr;
    });
}

// The numbers overwrite the present coordinates, so the atom count cannot change this way, and
// with _as_ptr they land in the caller's array.
int set_xyz(PyObject* self, PyObject* value, void*) {
    if (binding::refuse_delete(value))
        return -1;
    lorimax::Frame* f = held(self);
    return f && copy_in(value, f->xAddress(), f->Natom(), "xyz") ? 0 : -1;
}

// The velocities (forces) as a view, None when the frame has none.
PyObject* get_part(PyObject* self, bool velocity) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Frame* f = held(self);
        if (!f)
            return nullptr;
        if (!(velocity ? f->HasVelocity() : f->HasForce()))
            Py_RETURN_NONE;
        return velocity ? view_of(self, f->vAddress(), f->VelocityBlock(), f->Natom())
                        : view_of(self, f->fAddress(), f->ForceBlock(), f->Natom());
    });
}

PyObject* get_velocity(PyObject* self, void*) {
    return get_part(self, true);
}

PyObject* get_force(PyObject* self, void*) {
    return get_part(self, false);
}

// Velocities (forces) from an array of 3 * n_atoms numbers; None removes them.
int set_part(PyObject* self, PyObject* value, bool velocity) {
    if (binding::refuse_delete(value))
        return -1;
    return binding::guarded<int>(-1, [&]() -> int {
        lorimax::Frame* f = held(self);
        if (!f)
            return -1;
        if (value == Py_None) {
            velocity ? f->SetHasVelocity(false) : f->SetHasForce(false);
            return 0;
        }
        // The numbers are gathered here first, 6 of them for 2 atoms. A value that cannot be
        // converted or has the wrong count then leaves both the flag and the present velocities or
        // forces as they were.
        std::vector<double> values(3 * static_cast<std::size_t>(f->Natom()));
        if (!copy_in(value, values.data(), f->Natom(), velocity ? "velocity" : "force"))
            return -1;
        // The flag is set before the address is asked for, because the frame may have had no such
        // part until now.
        velocity ? f->SetHasVelocity(true) : f->SetHasForce(true);
        std::copy(values.begin(), values.end(), velocity ? f->vAddress() : f->fAddress());
        return 0;
    });
}

int set_velocity(PyObject* self, PyObject* value, void*) {
    return set_part(self, value, true);
}

int set_force(PyObject* self, PyObject* value, void*) {
    return set_part(self, value, false);
}

PyObject* get_n_atoms(PyObject* self, void*) {
    lorimax::Frame* f = held(self);
    return f ? PyLong_FromLong(f->Natom()) : nullptr;
}

PyObject* get_time(PyObject* self, void*) {
    lorimax::Frame* f = held(self);
    return f ? PyFloat_FromDouble(f->Time()) : nullptr;
}

int set_time(PyObject* self, PyObject* value, void*) {
    double t = 0.0;
    if (binding::refuse_delete(value) || !binding::to_double(value, t))
        return -1;
    lorimax::Frame* f = held(self);
    if (!f)
        return -1;
    f->SetTime(t);
    return 0;
}

// A copy of the frame's box as a nubrix.core.box.Box.
PyObject* get_box(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Frame* f = held(self);
        // Because it is a copy, changing the returned Box does not change the frame; it has to be
        // assigned back to take effect.
        return f ? binding::own(box_type, new lorimax::Box(f->BoxCrd())) : nullptr;
    });
}

// A Box, or six numbers a, b, c, alpha, beta, gamma.
int set_box(PyObject* self, PyObject* value, void*) {
    if (binding::refuse_delete(value))
        return -1;
    return binding::guarded<int>(-1, [&]() -> int {
        lorimax::Frame* f = held(self);
        if (!f)
            return -1;
        if (PyObject_TypeCheck(value, box_type)) {
            auto* b = binding::held<lorimax::Box>(value);
            if (!b)
                return -1;
            f->SetBox(*b);
            return 0;
        }
        // Anything else goes to the Box constructor, whose exception is what the caller sees when
        // the value does not fit. The frame's box is replaced only once a valid Box exists.
        Ref box(PyObject_CallOneArg(reinterpret_cast<PyObject*>(box_type), value));
        auto* b = box ? binding::held<lorimax::Box>(box.get()) : nullptr;
        if (!b)
            return -1;
        f->SetBox(*b);
        return 0;
    });
}

PyObject* get_top(PyObject* self, void*) {
    return Py_NewRef(as_frame(self)->top);
}

// Deleting the topology stores None.
int set_top(PyObject* self, PyObject* value, void*) {
    // The kind of object is not checked here; a wrong one shows when as_mask calls it. Py_SETREF
    // stores the new reference before releasing the old, so code run by that release already sees
    // the new topology.
    Py_SETREF(as_frame(self)->top, Py_NewRef(value ? value : Py_None));
    return 0;
}

PyObject* copy(PyObject* self, PyObject*) {
    // Calls the object's own class with the object as its one argument, so a subclass gives a
    // subclass and new_frame's copying branch carries top over.
    return PyObject_CallOneArg(reinterpret_cast<PyObject*>(Py_TYPE(self)), self);
}

PyObject* tolist(PyObject* self, PyObject*) {
    Ref xyz(PyObject_GetAttrString(self, "xyz"));
    return xyz ? PyObject_CallMethod(xyz.get(), "tolist", nullptr) : nullptr;
}

// The key into xyz an index stands for: an atom mask (text or AtomMask) becomes the list of its
// atoms; anything else (an atom, a slice, a tuple, an index array) is NumPy's.
PyObject* xyz_key(PyObject* self, PyObject* key) {
    if (!PyUnicode_Check(key) && !PyObject_TypeCheck(key, mask_type))
        return Py_NewRef(key);
    Ref mask(as_mask(self, key));
    // The indices go to NumPy as they are, so an atom beyond the frame is NumPy's IndexError and
    // mask_inside plays no part here.
    return mask ? PyObject_GetAttrString(mask.get(), "indices") : nullptr;
}

// A mask selecting atoms 0 and 4 gives a (2, 3) array, which is a copy as with NumPy's index
// lists; a single atom or a slice gives a view that writes into the frame.
PyObject* get_item(PyObject* self, PyObject* key) {
    Ref k(xyz_key(self, key));
    Ref xyz(k ? PyObject_GetAttrString(self, "xyz") : nullptr);
    return xyz ? PyObject_GetItem(xyz.get(), k.get()) : nullptr;
}

int set_item(PyObject* self, PyObject* key, PyObject* value) {
    // Python uses this same slot for del frame[key] and then passes a null value, which has to be
    // caught before it reaches PyObject_SetItem.
    if (!value) {
        PyErr_Format(PyExc_NotImplementedError, "Subscript deletion not supported by %.200s",
                     Py_TYPE(self)->tp_name);
        return -1;
    }
    Ref k(xyz_key(self, key));
    Ref xyz(k ? PyObject_GetAttrString(self, "xyz") : nullptr);
    // The assignment goes through the xyz view and so reaches the frame's storage, also for a
    // mask, with NumPy's broadcasting: one [x, y, z] can be given to many atoms.
    return xyz ? PyObject_SetItem(xyz.get(), k.get(), value) : -1;
}

Py_ssize_t length(PyObject* self) {
    lorimax::Frame* f = held(self);
    // A return of -1 tells Python that an exception is set. As the type defines no truth value of
    // its own, a frame without atoms counts as false.
    return f ? f->Natom() : -1;
}

PyMethodDef methods[] = {
    {"copy", copy, METH_NOARGS, "copy()\na new frame holding a copy of this one"},
    {"tolist", tolist, METH_NOARGS, "tolist()\nthe coordinates as a list of [x, y, z]"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};
// Entries with a null setter, here n_atoms, are read-only from Python.
PyGetSetDef getset[] = {
    {"xyz", get_xyz, set_xyz, "the coordinates, an (n_atoms, 3) view", nullptr},
    {"velocity", get_velocity, set_velocity, "the velocities (a view), None without", nullptr},
    {"force", get_force, set_force, "the forces (a view), None without", nullptr},
    {"n_atoms", get_n_atoms, nullptr, "the number of atoms", nullptr},
    {"time", get_time, set_time, "the time (ps)", nullptr},
    {"box", get_box, set_box, "a copy of the frame's box", nullptr},
    {"top", get_top, set_top, "the topology mask texts are read with", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_frame)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_mp_subscript, reinterpret_cast<void*>(get_item)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(set_item)},
        {Py_mp_length, reinterpret_cast<void*>(length)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    // Subclasses are allowed, and garbage collection is on because top and owner can be part of
    // cycles; that flag is what makes traverse, clear and the untracking in dealloc necessary.
    PyType_Spec spec = {"nubrix.trajectory.frame.Frame", sizeof(Frame_object), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
    frame_type = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
    // PyModule_AddType takes a reference of its own, so frame_type keeps the one it was created
    // with and stays valid even if the name is deleted from the module.
    if (!frame_type || PyModule_AddType(module, frame_type) < 0)
        return -1;
    numpy = PyImport_ImportModule("numpy");
    if (!numpy)
        return -1;
    box_type = binding::import_type("nubrix.core.box", "Box", sizeof(layouts::Library_object));
    if (!box_type)
        return -1;
    mask_type =
        binding::import_type("nubrix.core.c_core", "AtomMask", sizeof(layouts::Library_object));
    return mask_type ? 0 : -1;
}

} // namespace

} // namespace nubrix::frame

NUBRIX_MODULE(frame, nubrix::frame::exec)
