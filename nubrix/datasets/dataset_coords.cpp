// The coordinate sets of nubrix.datasets.dataset_types_ext: DatasetCoords over the library's
// coordinates sets (frames in memory, one reference frame), the library calls its Python
// members are written over.
#include "nubrix/datasets/dataset_types.h"

#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set_coords.h"
#include "lorimax/frame.h"
#include "lorimax/topology.h"

#include <cstdint>

namespace nubrix::dataset_types {

namespace {

using layouts::Dataset_coords_object;

// An unchecked cast: self must be an instance whose layout begins as Dataset_coords_object. The
// methods in the tables below meet this because they are bound to such types.
Dataset_coords_object* as_coords(PyObject* self) {
    return reinterpret_cast<Dataset_coords_object*>(self);
}

// The set, or null with ValueError for a wrapper that holds none (a bare DatasetCoords).
lorimax::DataSet_Coords* coords_of(PyObject* self) {
    return held_set<lorimax::DataSet_Coords>(as_coords(self)->dim, self);
}

using binding::library_of;

lorimax::Frame* frame_of(PyObject* v, const char* name) {
    return library_of<lorimax::Frame>(v, "nubrix.trajectory.frame", "Frame", name);
}

// Counts from the front only, with no wrapping of negative values: in a set of 5 frames 0 to 4
// pass, while 5 and -1 raise IndexError. i is written on success alone, so a caller must not use
// it after false.
bool inside(lorimax::DataSet_Coords* set, PyObject* index, int& i) {
    std::int32_t k = 0;
    if (!binding::to_int32(index, k))
        return false;
    if (k < 0 || static_cast<std::size_t>(k) >= set->Size()) {
        PyErr_Format(PyExc_IndexError, "frame %d is outside the set of %zu frames", k,
                     set->Size());
        return false;
    }
    i = k;
    return true;
}

// _alloc_into(frame): the frame becomes one sized for the set.
PyObject* alloc_into(PyObject* self, PyObject* frame) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // A missing set leaves f null without looking at the frame, so a single null test covers
        // both failures and the exception already raised stands. The other methods here follow the
        // same pattern.
        lorimax::DataSet_Coords* set = coords_of(self);
        lorimax::Frame* f = set ? frame_of(frame, "frame") : nullptr;
        if (!f)
            return nullptr;
        *f = set->AllocateFrame();
        Py_RETURN_NONE;
    });
}

// _read(i, frame): frame i (inside the set) into the frame; a frame of another atom count is
// refused by the library with its error line and left unchanged.
PyObject* read(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *index = nullptr, *frame = nullptr;
        // Exactly two positional arguments are accepted. index and frame are borrowed from args
        // and need no release.
        if (!PyArg_UnpackTuple(args, "_read", 2, 2, &index, &frame))
            return nullptr;
        lorimax::DataSet_Coords* set = coords_of(self);
        int i = 0;
        // Set, index and frame are checked in that order, and && stops at the first failure, so
        // one exception is raised even when several arguments are bad. ReadFrame below relies on
        // the index test having passed.
        lorimax::Frame* f = set && inside(set, index, i) ? frame_of(frame, "frameout") : nullptr;
        if (!f)
            return nullptr;
        set->ReadFrame(i, *f);
        Py_RETURN_NONE;
    });
}

// _replace(i, frame): a copy of the frame as frame i (i == size appends).
PyObject* replace(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        int i = 0;
        PyObject* frame = nullptr;
        // The "i" format refuses values outside a C int, but the range within the set is the
        // caller's duty. In coords_python, setitem checks the position against the size, and
        // ref_set_data passes 0.
        if (!PyArg_ParseTuple(args, "iO:_replace", &i, &frame))
            return nullptr;
        lorimax::DataSet_Coords* set = coords_of(self);
        lorimax::Frame* f = set ? frame_of(frame, "other") : nullptr;
        if (!f)
            return nullptr;
        set->ReplaceFrame(i, *f);
        Py_RETURN_NONE;
    });
}

// Atom counts are not compared here. The Python add_frame compares the frame with the topology
// first and raises ValueError on a mismatch, so new callers should go through it.
PyObject* append(PyObject* self, PyObject* frame) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::DataSet_Coords* set = coords_of(self);
        lorimax::Frame* f = set ? frame_of(frame, "frame") : nullptr;
        if (!f)
            return nullptr;
        set->AppendFrame(*f);
        Py_RETURN_NONE;
    });
}

// _refresh_top(): _top, holding a copy of the set's topology.
PyObject* refresh_top(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::DataSet_Coords* set = coords_of(self);
        if (!set)
            return nullptr;
        // The wrapper keeps one Topology object and overwrites its contents at every call. Code
        // that holds an earlier result of the top property therefore sees the refreshed contents,
        // and edits made to that object are lost at the next read unless they were assigned back
        // through _set_top.
        PyObject* top = as_coords(self)->top;
        auto* t = library_of<lorimax::Topology>(top, "nubrix.topology.topology", "Topology", "top");
        if (!t)
            return nullptr;
        *t = set->Top();
        // The field keeps its own reference, so the caller is given a new one.
        return Py_NewRef(top);
    });
}

// _set_top(top): the set holds a copy of the topology, with its own coordinate information.
PyObject* set_top(PyObject* self, PyObject* top) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::DataSet_Coords* set = coords_of(self);
        auto* t = set ? library_of<lorimax::Topology>(top, "nubrix.topology.topology", "Topology",
                                                      "other")
                      : nullptr;
        if (!t)
            return nullptr;
        // Topology and coordinate information are both copied into locals before the set is
        // changed, so SetTopologyAndInfo does not read its arguments from an object it is
        // rewriting. The comparison of atom counts for a set that has frames is made earlier, in
        // the Python put_top.
        const lorimax::Topology copy = *t;
        const lorimax::CoordinateInfo info = set->CoordsInfo();
        set->SetTopologyAndInfo(copy, info);
        Py_RETURN_NONE;
    });
}

// _set_last(frame): the frame the wrapper keeps referenced until the next one.
PyObject* set_last(PyObject* self, PyObject* frame) {
    // Py_SETREF stores the new frame before it releases the old one, so code run by the old
    // frame's destruction already finds the new value. It requires the field to hold an object,
    // not null. The Python getitem and ref_get_frame call this for the frame they return.
    Py_SETREF(as_coords(self)->last_frame, Py_NewRef(frame));
    Py_RETURN_NONE;
}

// _fill_xyz(array): every frame straight into its row of the C-contiguous float64 array of
// frames x atoms x 3, through one frame whose coordinates move from row to row.
PyObject* fill_xyz(PyObject* self, PyObject* array) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::DataSet_Coords* set = coords_of(self);
        binding::Buffer b;
        // Asks for a writable buffer of three dimensions with C double elements. An array of
        // another type or rank fails here, before a frame is read.
        if (!set || !b.acquire(array, 3, 'd', true))
            return nullptr;
        const Py_ssize_t n = b.shape(0), a = b.shape(1);
        // Fewer rows than frames are allowed and take the first n frames, while more rows are
        // refused because ReadFrame would be asked for frames the set does not have. The atom
        // extent is not compared here: the Python xyz property sizes it from the topology.
        if (b.shape(2) != 3 || static_cast<std::size_t>(n) > set->Size()) {
            PyErr_SetString(PyExc_ValueError, "the array does not match the set's frames");
            return nullptr;
        }
        auto* base = static_cast<double*>(b.data());
        // Declared after b, so f is destroyed first and its coordinates do not point into the
        // array once the buffer is released.
        lorimax::Frame f;
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Rows lie a * 3 doubles apart. With 100 atoms, frame 2 starts 2 * 100 * 3 = 600
            // doubles after base, so ReadFrame writes directly into the array and no temporary
            // coordinates are copied.
            f.SetCoordinates(static_cast<int>(a), base + i * a * 3);
            set->ReadFrame(static_cast<int>(i), f);
        }
        Py_RETURN_NONE;
    });
}

// _ref_frame(frame): a copy of the stored reference frame into the frame.
PyObject* ref_frame(PyObject* self, PyObject* frame) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The cast gives null both for a wrapper without a set and for a set of another class. In
        // the first case coords_of has already raised ValueError, which the PyErr_Occurred test
        // keeps; the TypeError is for the second.
        auto* set = dynamic_cast<lorimax::DataSet_Coords_REF*>(coords_of(self));
        if (!set) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "the set is not a reference frame");
            return nullptr;
        }
        lorimax::Frame* f = frame_of(frame, "frame");
        if (!f)
            return nullptr;
        *f = lorimax::Frame(set->RefFrame());
        Py_RETURN_NONE;
    });
}

// Low-level steps for the Python members in coords_python, which do most of the argument and
// atom-count checks before calling them. The table needs static storage because the type refers to
// it.
PyMethodDef coords_methods[] = {
    {"_alloc_into", alloc_into, METH_O, nullptr},
    {"_read", read, METH_VARARGS, nullptr},
    {"_replace", replace, METH_VARARGS, nullptr},
    {"_append", append, METH_O, nullptr},
    {"_refresh_top", refresh_top, METH_NOARGS, nullptr},
    {"_set_top", set_top, METH_O, nullptr},
    {"_set_last", set_last, METH_O, nullptr},
    {"_fill_xyz", fill_xyz, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// Kept apart from coords_methods because _ref_frame works on a DataSet_Coords_REF alone.
PyMethodDef ref_methods[] = {{"_ref_frame", ref_frame, METH_O, nullptr},
                             {nullptr, nullptr, 0, nullptr}};

} // namespace

// The second field, the getset table, is null because the properties of these classes are assigned
// in coords_python.
const Members coords_members{coords_methods, nullptr, {}};
const Members coords_ref_members{ref_methods, nullptr, {}};

// Runs in the module's namespace, which must already hold the Dataset classes, np and helpers such
// as _int32. Iteration yields one Frame that is refilled at each step, so a caller that keeps
// frames must copy them, as load does. Indexing makes a new Frame per call. Assignment wraps
// negative positions: with 5 frames, -1 becomes 4, but -5 becomes 0 and is refused, since 0 is
// accepted from 0 and -1 alone. The topology setter compares atom counts once the set has frames,
// so an empty set takes any topology.
const char* const coords_python = R"py(
def _members():
    from nubrix.topology.topology import Topology
    from nubrix.trajectory.frame import Frame

    def refuse_delete(self):
        raise NotImplementedError("__del__")

    def n_frames(self):
        return self.size

    def n_atoms(self):
        return self.top.n_atoms

    def text(self):
        return my_str_method(self)

    def repr_by_str(self):
        return self.__str__()

    def iterate(self):
        count = _uint32(self.size)
        frame = Frame()
        self._alloc_into(frame)
        for i in range(count):
            self._read(i, frame)
            yield frame

    def getitem(self, idx):
        frame = Frame()
        self._alloc_into(frame)
        if self.size == 0:
            raise ValueError("Your Trajectory is empty, how can I index it?")
        self._read(_int32(idx), frame)
        self._set_last(frame)
        return frame

    def setitem(self, idx, other):
        idx = _int32(idx)
        _check_argument(other, Frame, "other", False)
        n = self.size
        position = idx + n if idx < 0 else idx
        # Position 0 reached from an index other than 0 and -1 counts as outside, as does any
        # index of an empty set.
        if n == 0 or position < 0 or position >= n or (position == 0 and idx not in (0, -1)):
            raise ValueError("index is out of range")
        if other.n_atoms != self.top.n_atoms:
            raise ValueError("Frame and Topology must have the same number of atoms")
        self._replace(position, other)

    def delitem(self, idx):
        raise NotImplementedError("Subscript deletion not supported by %.200s" % (
            type(self).__module__ + "." + type(self).__qualname__))

    def allocate_frame(self):
        frame = Frame()
        self._alloc_into(frame)
        return frame

    def get_top(self):
        return self._refresh_top()

    def put_top(self, other):
        _check_argument(other, Topology, "other", False)
        if self.size > 0 and other.n_atoms != self.top.n_atoms:
            raise ValueError("Topology and frames must have the same number of atoms")
        self._set_top(other)

    def add_frame(self, frame):
        _check_argument(frame, Frame, "frame", False)
        if self.top.n_atoms != frame.n_atoms:
            raise ValueError("Frame and Topology must have the same number of atoms")
        self._append(frame)

    def append(self, frame):
        self.add_frame(frame)

    def get_frame(self, *args, **kwargs):
        idx, frameout = _parse_args("get_frame", ("idx", "frameout"), 2, args, kwargs,
                                    (None, None))
        idx = _int32(idx)
        _check_argument(frameout, Frame, "frameout", False)
        self._read(idx, frameout)

    def xyz(self):
        n = _int32(self.n_frames)
        a = _int32(self.top.n_atoms)
        out = np.empty((n, a, 3), dtype="f8")
        self._fill_xyz(out)
        return np.asarray(out)

    def tolist(self):
        out = []
        for item in self:
            if item is not None:
                _check_cast(item, Frame)
            out.append(item.tolist())
        return out

    def to_dataframe(self):
        raise NotImplementedError()

    c = DatasetCoords
    c.n_frames = property(n_frames)
    c.n_atoms = property(n_atoms)
    c.__str__ = text
    c.__repr__ = repr_by_str
    c.__iter__ = iterate
    c.__getitem__ = getitem
    c.__setitem__ = setitem
    c.__delitem__ = delitem
    c.allocate_frame = allocate_frame
    c.top = property(get_top, put_top, refuse_delete)
    c.add_frame = add_frame
    c.append = append
    c.get_frame = get_frame
    c.xyz = property(xyz, doc="a copy of the coordinates, (n_frames, n_atoms, 3)")
    c.tolist = tolist
    c.to_dataframe = to_dataframe
    get_frame.__doc__ = "DatasetCoords.get_frame(self, int idx, Frame frameout)"
    add_frame.__doc__ = "DatasetCoords.add_frame(self, Frame frame)"

    def load(self, filename):
        traj = TrajectoryLorimax()
        traj._load(filename, self.top)
        for frame in traj:
            self.append(frame.copy())

    def itself(self):
        return self

    DatasetCoordsCRD.load = load
    DatasetCoordsCRD.data = property(itself)
    DatasetCoordsCRD.values = property(itself)
    load.__doc__ = "DatasetCoordsCRD.load(self, filename)"

    def ref_get_frame(self):
        frame = Frame()
        self._ref_frame(frame)
        self._set_last(frame)
        return frame

    def ref_values(self):
        return self.data.xyz

    def ref_get_data(self):
        return self.get_frame()

    def ref_set_data(self, frame):
        _check_argument(frame, Frame, "frame", False)
        self._replace(0, frame)

    def ref_xyz(self):
        return np.array(self.data.xyz)

    DatasetCoordsRef.get_frame = ref_get_frame
    DatasetCoordsRef.values = property(ref_values)
    DatasetCoordsRef.data = property(ref_get_data, ref_set_data, refuse_delete)
    DatasetCoordsRef.xyz = property(ref_xyz)
    ref_get_frame.__doc__ = "DatasetCoordsRef.get_frame(self)"


_members()
del _members
)py";

} // namespace nubrix::dataset_types
