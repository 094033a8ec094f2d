// The members of the sets that are neither plain arrays nor matrices: normal modes, series of 3x3
// matrices, X-Y meshes and topologies. Everything they hand to Python is a copy.
#include "nubrix/datasets/dataset_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"

#include <array>
#include <vector>

namespace nubrix::dataset_types {

namespace {

using binding::Ref;
using layouts::Dataset_dim_leaf_object;
using layouts::Dataset_leaf_object;

// A null result means an exception is already set: the callers below return nullptr at once and
// add no message of their own. The layout named here has to agree with the one used by the
// _own_memory accessors in modes_getset.
lorimax::DataSet_Modes* modes_of(PyObject* self) {
    return leaf_set<lorimax::DataSet_Modes, Dataset_leaf_object>(self);
}

lorimax::DataSet_Mat3x3* mat3x3_of(PyObject* self) {
    return leaf_set<lorimax::DataSet_Mat3x3, Dataset_leaf_object>(self);
}

// Meshes use Dataset_dim_leaf_object, while the other three sets of this group use
// Dataset_leaf_object. A new accessor for meshes has to name the same layout, as mesh_getset does.
lorimax::DataSet_Mesh* mesh_of(PyObject* self) {
    return leaf_set<lorimax::DataSet_Mesh, Dataset_dim_leaf_object>(self);
}

lorimax::DataSet_Topology* topology_set_of(PyObject* self) {
    return leaf_set<lorimax::DataSet_Topology, Dataset_leaf_object>(self);
}

// Null goes in and comes out, so a caller can pass on the result of a failed list without testing
// it and the first exception survives. The list is borrowed: the caller's Ref still owns it after
// the call.
PyObject* np_array(PyObject* list) {
    PyObject* np = list ? global("np") : nullptr;
    return np ? PyObject_CallMethod(np, "array", "O", list) : nullptr;
}

// A 1-D float64 buffer of any stride, copied.
bool doubles_from_buffer(PyObject* value, std::vector<double>& out) {
    binding::Buffer b;
    if (!b.acquire(value, 1, 'd', true, true))
        return false;
    // Strides count bytes, not elements, hence the char pointer. For every second double of an
    // array the stride is 16, so element 3 is read at base + 48. Indexing a double pointer would
    // be right for a stride of 8 alone.
    const auto* base = static_cast<const char*>(b.data());
    out.resize(static_cast<std::size_t>(b.shape(0)));
    for (Py_ssize_t i = 0; i < b.shape(0); ++i)
        out[static_cast<std::size_t>(i)] = *reinterpret_cast<const double*>(base + i * b.stride(0));
    return true;
}

// Normal modes.

PyObject* get_n_modes(PyObject* self, void*) {
    auto* m = modes_of(self);
    return m ? PyLong_FromLong(m->Nmodes()) : nullptr;
}

PyObject* get_vector_size(PyObject* self, void*) {
    auto* m = modes_of(self);
    return m ? PyLong_FromLong(m->VectorSize()) : nullptr;
}

// Eigenvalues are read one at a time through Eigenvalue(i), gathered in a temporary vector and
// turned into a list, from which np.array makes the result. With no modes the loop does not run
// and the vector stays empty.
PyObject* get_eigenvalues(PyObject* self, void*) {
    auto* m = modes_of(self);
    if (!m)
        return nullptr;
    std::vector<double> v(static_cast<std::size_t>(m->Nmodes()));
    for (int i = 0; i < m->Nmodes(); ++i)
        v[static_cast<std::size_t>(i)] = m->Eigenvalue(i);
    Ref list(float_list(v.data(), v.size()));
    return np_array(list.get());
}

// The row length is asked of the Python attribute, so a subclass that overrides vector_size
// decides the shape of the result. With 2 modes and a vector size of 6, the first 12 stored values
// become an array of shape (2, 6).
PyObject* get_eigenvectors(PyObject* self, void*) {
    Ref size(PyObject_GetAttrString(self, "vector_size"));
    std::int32_t v = 0;
    auto* m = size && binding::to_int32(size.get(), v) ? modes_of(self) : nullptr;
    if (!m)
        return nullptr;
    // A vector size a subclass reports must stay within the stored block.
    if (v < 0 || v > m->VectorSize()) {
        PyErr_Format(PyExc_ValueError, "vector_size %d is outside 0 to %d", v, m->VectorSize());
        return nullptr;
    }
    // Both factors are widened to size_t before they are multiplied, so the product is not formed
    // in 32 bits.
    const std::size_t modes = static_cast<std::size_t>(m->Nmodes());
    Ref list(float_list(m->Eigenvectors(), modes * static_cast<std::size_t>(v)));
    Ref arr(np_array(list.get()));
    // The format letters have to match the widths of the variadic arguments: "n" reads a
    // Py_ssize_t, which is why modes is cast, and "i" reads the 32-bit v.
    return arr ? PyObject_CallMethod(arr.get(), "reshape", "ni", static_cast<Py_ssize_t>(modes), v)
               : nullptr;
}

// The argument is converted before the set is looked up, so a value that is no number fails with
// the conversion's exception. The result goes back as a Python int.
PyObject* eigval_to_freq(PyObject* self, PyObject* value) {
    double x = 0.0;
    auto* m = binding::to_double(value, x) ? modes_of(self) : nullptr;
    return m ? PyLong_FromLong(m->EigvalToFreq(x)) : nullptr;
}

PyObject* is_reduced(PyObject* self, PyObject*) {
    auto* m = modes_of(self);
    return m ? PyBool_FromLong(m->IsReduced()) : nullptr;
}

// An array argument of at least `needed` doubles; None and shorter arrays are refused.
bool mode_array(PyObject* value, const char* name, std::size_t needed, std::vector<double>& out) {
    if (value == Py_None) {
        PyErr_Format(PyExc_ValueError, "%s must be an array of doubles, not None", name);
        return false;
    }
    if (!doubles_from_buffer(value, out))
        return false;
    // The length is a lower bound: surplus values are accepted here and left for the caller to
    // ignore. When needed is 0, an empty array passes too.
    if (out.size() < needed) {
        PyErr_Format(PyExc_ValueError, "%s holds %zu values, %zu are needed", name, out.size(),
                     needed);
        return false;
    }
    return true;
}

// Everything that can be refused is dealt with first: parsing, conversion, signs and array
// lengths. The library set is looked up and written after that, so a bad argument leaves the
// stored modes as they were.
PyObject* set_modes(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 5> a{};
        if (!binding::parse_args({"_set_modes",
                                  {"is_reduced", "n_modes", "vsize", "eigenvalues", "eigenvectors"},
                                  5},
                                 args, kwds, a.data()))
            return nullptr;
        bool reduced = false;
        std::int32_t n = 0, v = 0;
        if (!binding::to_bool(a[0], reduced) || !binding::to_int32(a[1], n) ||
            !binding::to_int32(a[2], v))
            return nullptr;
        // Signs are tested before the casts below, because a negative count turned into size_t
        // becomes enormous: -1 would ask for 2^64 - 1 values on a 64-bit platform. If both counts
        // are negative, the message names n_modes.
        if (n < 0 || v < 0) {
            PyErr_Format(PyExc_ValueError, "%s %d is negative", n < 0 ? "n_modes" : "vsize",
                         n < 0 ? n : v);
            return nullptr;
        }
        // The arrays are copied into these vectors, which makes them contiguous whatever stride
        // they came with. For n_modes 2 and vsize 6, at least 2 eigenvalues and 12 eigenvector
        // values must be given.
        std::vector<double> values, vectors;
        const std::size_t modes = static_cast<std::size_t>(n);
        if (!mode_array(a[3], "eigenvalues", modes, values) ||
            !mode_array(a[4], "eigenvectors", modes * static_cast<std::size_t>(v), vectors))
            return nullptr;
        auto* m = modes_of(self);
        if (!m)
            return nullptr;
        // The two vectors are destroyed when the lambda returns, so the pointers passed here hold
        // good for the length of this call and no longer.
        m->SetModes(reduced, n, v, values.data(), vectors.data());
        Py_RETURN_NONE;
    });
}

PyObject* compute_mw_eigenvectors(PyObject* self, PyObject*) {
    auto* m = modes_of(self);
    if (!m)
        return nullptr;
    m->MassWtEigvect();
    Py_RETURN_NONE;
}

PyObject* allocate_avgcoords(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::int32_t n = 0;
        auto* m = binding::to_int32(value, n) ? modes_of(self) : nullptr;
        if (!m)
            return nullptr;
        // The count is signed, so a negative one is stopped here with its value in the message,
        // before the library allocates anything.
        if (n < 0) {
            PyErr_Format(PyExc_ValueError, "n %d is negative", n);
            return nullptr;
        }
        m->AllocateAvgCoords(n);
        Py_RETURN_NONE;
    });
}

PyObject* set_avg_frame(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::vector<double> v;
        auto* m = doubles_from_buffer(value, v) ? modes_of(self) : nullptr;
        if (!m)
            return nullptr;
        // AvgFramePtr() is a bare pointer that carries no length, so the size of AvgCrd() is the
        // limit for the copy below. Without this test a longer array would be written past the end
        // of the coordinates. A shorter one is accepted and replaces just the leading values: 9
        // values for 12 coordinates leave the last 3 alone.
        if (v.size() > m->AvgCrd().size()) {
            PyErr_Format(PyExc_ValueError, "%zu values for %zu average coordinates", v.size(),
                         m->AvgCrd().size());
            return nullptr;
        }
        std::copy(v.begin(), v.end(), m->AvgFramePtr());
        Py_RETURN_NONE;
    });
}

// Unlike the eigenvalues and eigenvectors, the average coordinates are returned as a plain Python
// list, without the step through np.array.
PyObject* get_avg_crd(PyObject* self, PyObject*) {
    auto* m = modes_of(self);
    return m ? float_list(m->AvgCrd().data(), m->AvgCrd().size()) : nullptr;
}

// A METH_O function gets its one argument directly as the second parameter. set_modes has the
// three-parameter keyword form, so with_keywords has to adapt it to the function type of this
// table. The null entry marks the end and must stay last.
PyMethodDef modes_methods[] = {
    {"eigval_to_freq", eigval_to_freq, METH_O, "DatasetModes.eigval_to_freq(self, double x)"},
    {"_is_reduced", is_reduced, METH_NOARGS, "DatasetModes._is_reduced(self)"},
    {"_set_modes", binding::with_keywords(set_modes), METH_VARARGS | METH_KEYWORDS,
     "DatasetModes._set_modes(self, bool is_reduced, int n_modes, int vsize, double[:] "
     "eigenvalues, double[:] eigenvectors)\neigenvectors is one-dimensional (mode after mode): "
     "reshape a two-dimensional array first."},
    {"_compute_mw_eigenvectors", compute_mw_eigenvectors, METH_NOARGS,
     "DatasetModes._compute_mw_eigenvectors(self)"},
    {"_allocate_avgcoords", allocate_avgcoords, METH_O,
     "DatasetModes._allocate_avgcoords(self, int n)"},
    {"_set_avg_frame", set_avg_frame, METH_O, "DatasetModes._set_avg_frame(self, double[:] arr)"},
    {"_get_avg_crd", get_avg_crd, METH_NOARGS, "DatasetModes._get_avg_crd(self)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// The four entries without a setter are read-only: assigning to them raises AttributeError.
// Changes to the modes go through _set_modes.
PyGetSetDef modes_getset[] = {
    {"n_modes", get_n_modes, nullptr, nullptr, nullptr},
    {"vector_size", get_vector_size, nullptr, nullptr, nullptr},
    {"eigenvalues", get_eigenvalues, nullptr, nullptr, nullptr},
    {"eigenvectors", get_eigenvectors, nullptr, nullptr, nullptr},
    {"_own_memory", get_own_flag<Dataset_leaf_object>, set_own_flag<Dataset_leaf_object>, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Series of 3x3 matrices.

PyObject* mat3x3_subscript(PyObject* self, PyObject* key) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::int32_t i = 0;
        if (!binding::to_int32(key, i))
            return nullptr;
        // Emptiness is judged by the Python attribute, which a subclass may override, and gives
        // ValueError whatever the index. The range test further down uses the library's own
        // Size(), so a size reported too large cannot lead to a read past the end.
        Ref size(PyObject_GetAttrString(self, "size"));
        std::int32_t n = 0;
        if (!size || !binding::to_int32(size.get(), n))
            return nullptr;
        if (n <= 0) {
            PyErr_SetString(PyExc_ValueError, "size should be > 0");
            return nullptr;
        }
        auto* set = mat3x3_of(self);
        if (!set)
            return nullptr;
        // The sign is tested before the cast, since -1 as size_t would be a huge index.
        // index_within is not called for a negative index, so that case sets its own message here.
        // In a set of 5, the index -1 is refused with "outside 0 to 4"; it does not count from the
        // end.
        if (i < 0 || !index_within(static_cast<std::size_t>(i), set->Size(), "matrix index")) {
            if (i < 0)
                PyErr_Format(PyExc_IndexError, "matrix index %d is outside 0 to %zd", i,
                             static_cast<Py_ssize_t>(set->Size()) - 1);
            return nullptr;
        }
        // A default Matrix_3x3 is created through its Python type and then overwritten by value.
        // It therefore holds its own nine numbers, and changing it later does not alter the set.
        PyTypeObject* type = binding::imported("nubrix.math.math_ext", "Matrix_3x3");
        Ref m(type ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)) : nullptr);
        auto* held = m ? binding::held<lorimax::Matrix_3x3>(m.get()) : nullptr;
        if (!held)
            return nullptr;
        *held = (*set)[static_cast<unsigned>(i)];
        return m.release();
    });
}

// Item assignment ends in an exception on each path. Conversion comes first, so a bad index or
// value reports its own error, and a well-formed pair such as index 0 and value 1.0 gets
// NotImplementedError. A null value is how Python signals del.
int mat3x3_assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    if (!value)
        return refuse_item_deletion(self);
    std::int32_t i = 0;
    double v = 0.0;
    if (!binding::to_int32(key, i) || !binding::to_double(value, v))
        return -1;
    PyErr_SetString(PyExc_NotImplementedError, "does not support setitem");
    return -1;
}

PyObject* mat3x3_append(PyObject* self, PyObject* mat) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The type is checked before held reads the object as a Matrix_3x3 wrapper; with another
        // type that read would interpret foreign memory.
        PyTypeObject* type = binding::imported("nubrix.math.math_ext", "Matrix_3x3");
        if (!type || !binding::check_argument(mat, type, "mat", false))
            return nullptr;
        auto* m = binding::held<lorimax::Matrix_3x3>(mat);
        auto* set = m ? mat3x3_of(self) : nullptr;
        if (!set)
            return nullptr;
        // A local copy is handed over, so the argument stays valid even if mat's matrix lies in
        // storage that the append moves.
        const lorimax::Matrix_3x3 copy(*m);
        set->AddMat3x3(copy);
        Py_RETURN_NONE;
    });
}

// One matrix per row of a row-major 2-D array of doubles, from the row's first nine values.
PyObject* append_from_2array(PyObject* self, PyObject* arr) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        binding::Buffer b;
        if (!b.acquire(arr, 2, 'd', true))
            return nullptr;
        // Each matrix is built from nine consecutive doubles, so a narrower row would run into its
        // neighbour, and the last one past the end of the buffer. An array with no rows passes at
        // any width and appends nothing.
        if (b.shape(0) > 0 && b.shape(1) < 9) {
            PyErr_Format(PyExc_ValueError, "rows of %zd values: a 3x3 matrix needs 9", b.shape(1));
            return nullptr;
        }
        auto* set = mat3x3_of(self);
        if (!set)
            return nullptr;
        // Row starts are computed from the shape alone, which is right just for row-major data
        // without gaps. With 10 columns, row 2 starts at value 20 and the matrix takes values 20
        // to 28; value 29 is skipped.
        const auto* values = static_cast<const double*>(b.data());
        for (Py_ssize_t i = 0; i < b.shape(0); ++i)
            set->AddMat3x3(lorimax::Matrix_3x3(values + i * b.shape(1)));
        Py_RETURN_NONE;
    });
}

PyMethodDef mat3x3_methods[] = {
    {"append", mat3x3_append, METH_O, "DatasetMatrix3x3.append(self, Matrix_3x3 mat)"},
    {"_append_from_2array", append_from_2array, METH_O,
     "DatasetMatrix3x3._append_from_2array(self, double[:, ::1] arr)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// X-Y meshes.

PyObject* mesh_tolist(PyObject* self, PyObject*) {
    Ref size(PyObject_GetAttrString(self, "size"));
    std::size_t n = 0;
    // A subclass may report fewer pairs than the mesh holds, and the list then stops early.
    // Testing the last index once covers the whole loop: n = 3 needs index 2 to exist. The n > 0
    // test keeps n - 1 from wrapping round for an empty mesh.
    auto* mesh = size && binding::to_size(size.get(), n) ? mesh_of(self) : nullptr;
    if (!mesh || (n > 0 && !index_within(n - 1, mesh->Size(), "pair index")))
        return nullptr;
    // The list starts with null slots and stays private to this function until it is full. If a
    // pair cannot be built, dropping the Ref frees the half-filled list, which Python allows.
    Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list)
        return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* pair = Py_BuildValue("[dd]", mesh->X(i), mesh->Y(i));
        if (!pair)
            return nullptr;
        // PyList_SET_ITEM takes over the reference to the pair, so there is no decref here.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
}

PyObject* mesh_append_from_array(PyObject* self, PyObject* values) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        binding::Buffer b;
        if (!b.acquire(values, 2, 'd', false))
            return nullptr;
        // Two values are read from each row, so a single column would pair an x with the next
        // row's value. Further columns are ignored: at width 3, row 1 supplies v[3] and v[4].
        if (b.shape(0) > 0 && b.shape(1) < 2) {
            PyErr_Format(PyExc_ValueError, "rows of %zd values: a mesh takes x and y", b.shape(1));
            return nullptr;
        }
        auto* mesh = mesh_of(self);
        if (!mesh)
            return nullptr;
        const auto* v = static_cast<const double*>(b.data());
        for (Py_ssize_t i = 0; i < b.shape(0); ++i)
            mesh->AddXY(v[i * b.shape(1)], v[i * b.shape(1) + 1]);
        Py_RETURN_NONE;
    });
}

PyObject* get_mesh_data(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref size(PyObject_GetAttrString(self, "size"));
        std::uint32_t n = 0;
        auto* mesh = size && binding::to_uint32(size.get(), n) ? mesh_of(self) : nullptr;
        // As in mesh_tolist, one test of the last index stands for all of them, and n = 0 skips it
        // because n - 1 would wrap round.
        if (!mesh || (n > 0 && !index_within(n - 1, mesh->Size(), "pair index")))
            return nullptr;
        const std::array<Py_ssize_t, 2> shape{static_cast<Py_ssize_t>(n), 2};
        Ref arr(new_array(shape, "f8"));
        binding::Buffer b;
        if (!arr || !b.acquire(arr.get(), 2, 'd', true))
            return nullptr;
        // The array is filled in place through its buffer, row by row: pair 4 lands in out[8] and
        // out[9].
        auto* out = static_cast<double*>(b.data());
        for (std::uint32_t i = 0; i < n; ++i) {
            out[2 * i] = mesh->X(i);
            out[2 * i + 1] = mesh->Y(i);
        }
        // np.asarray gives back the same object if arr is already a NumPy array, so this step adds
        // no second copy in that case.
        PyObject* np = global("np");
        return np ? PyObject_CallMethod(np, "asarray", "O", arr.get()) : nullptr;
    });
}

PyMethodDef mesh_methods[] = {
    {"tolist", mesh_tolist, METH_NOARGS, "DatasetMesh.tolist(self)"},
    {"_append_from_array", mesh_append_from_array, METH_O,
     "DatasetMesh._append_from_array(self, double[:, ::1] values)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// There is no setter for data: pairs are added through _append_from_array, and assigning to data
// raises AttributeError.
PyGetSetDef mesh_getset[] = {
    {"data", get_mesh_data, nullptr, nullptr, nullptr},
    {"_own_memory", get_own_flag<Dataset_dim_leaf_object>, set_own_flag<Dataset_dim_leaf_object>,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Topology sets.

PyObject* get_top(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // A new Python Topology is made first and then assigned from the set's own. Edits to the
        // returned object stay in that copy until it is assigned back through _top.
        auto* set = topology_set_of(self);
        PyTypeObject* type =
            set ? binding::imported("nubrix.topology.topology", "Topology") : nullptr;
        Ref top(type ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)) : nullptr);
        auto* t = top ? static_cast<lorimax::Topology*>(
                            reinterpret_cast<layouts::Topology_object*>(top.get())->thisptr)
                      : nullptr;
        // Two failures meet here. If no Topology object was created, an exception is already set
        // and must be kept; if it was created but its pointer is null, nothing has been raised
        // yet, so this branch does it.
        if (!t) {
            if (top)
                PyErr_SetString(PyExc_ValueError, "Topology() holds no library topology");
            return nullptr;
        }
        *t = set->Top();
        return top.release();
    });
}

int set_top(PyObject* self, PyObject* value, void*) {
    return binding::guarded<int>(-1, [&]() -> int {
        // Deleting the attribute arrives as a null value, which has to be turned away before the
        // type check and the cast look at it.
        if (binding::refuse_delete(value))
            return -1;
        PyTypeObject* type = binding::imported("nubrix.topology.topology", "Topology");
        if (!type || !binding::check_argument(value, type, "top", false))
            return -1;
        // This cast relies on the type check above: it reads a field of Topology_object, which
        // other Python objects do not have.
        auto* t = static_cast<lorimax::Topology*>(
            reinterpret_cast<layouts::Topology_object*>(value)->thisptr);
        if (!t) {
            PyErr_SetString(PyExc_ValueError, "Topology holds no library object");
            return -1;
        }
        auto* set = topology_set_of(self);
        if (!set)
            return -1;
        set->SetTop(*t);
        return 0;
    });
}

// _top is the raw access point. The Python code in series_python builds the public data and values
// properties of DatasetTopology on it and adds the refusal to delete.
PyGetSetDef topology_getset[] = {
    {"_top", get_top, set_top, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

const Members modes_members{modes_methods, modes_getset, {}};
// The matrix series is the one set here that registers item access slots: reading copies out a
// matrix, assigning raises. It has no getset table, and its data property comes from
// series_python.
const Members mat3x3_members{
    mat3x3_methods,
    nullptr,
    {{Py_mp_subscript, reinterpret_cast<void*>(mat3x3_subscript)},
     {Py_mp_ass_subscript, reinterpret_cast<void*>(mat3x3_assign_subscript)}}};
const Members mesh_members{mesh_methods, mesh_getset, {}};
const Members topology_members{nullptr, topology_getset, {}};

// Python source for members built on the native ones. When it runs, np and the four Dataset
// classes must be in its namespace; _members keeps the helpers local and is deleted afterwards.
// For matrices, tolist calls to_ndarray, which reads data, which iterates self and so fetches each
// matrix through self[i]. An empty series therefore raises ValueError from all of them. A (5, 3,
// 3) array is reshaped to (5, 9) before it reaches _append_from_2array.
const char* const series_python = R"py(
def _members():
    def refuse_delete(self):
        raise NotImplementedError("__del__")

    def modes_data(self):
        return (self.eigenvalues, self.eigenvectors)

    DatasetModes.data = property(modes_data)
    DatasetModes.values = property(modes_data)

    # The 3x3 matrices: walked by index, the size read again at every step.
    def mat_iterate(self):
        if self.size <= 0:
            raise ValueError("size should be > 0")
        i = 0
        while i < self.size:
            yield self[i]
            i += 1

    def mat_data(self):
        return np.array([np.array(m) for m in self])

    def mat_tolist(self):
        return self.to_ndarray().tolist()

    def mat_to_ndarray(self, copy=True):
        return np.asarray(self.data)

    def append_from_array(self, arr):
        a = np.asarray(arr)
        if a.ndim == 2:
            self._append_from_2array(a)
        elif a.ndim == 3:
            self._append_from_2array(a.reshape(a.shape[0], a.shape[1] * a.shape[2]))

    mat_iterate.__doc__ = "return copy"
    mat_tolist.__doc__ = "DatasetMatrix3x3.tolist(self)"
    mat_to_ndarray.__doc__ = "DatasetMatrix3x3.to_ndarray(self, copy=True)"
    append_from_array.__doc__ = (
        "DatasetMatrix3x3._append_from_array(self, arr)\n"
        "arr: an array of shape (n_frames, 9) or (n_frames, 3, 3)")
    DatasetMatrix3x3.__iter__ = mat_iterate
    DatasetMatrix3x3.data = property(mat_data)
    DatasetMatrix3x3.tolist = mat_tolist
    DatasetMatrix3x3.to_ndarray = mat_to_ndarray
    DatasetMatrix3x3._append_from_array = append_from_array

    def mesh_to_ndarray(self, copy=True):
        return np.asarray(self.data)

    mesh_to_ndarray.__doc__ = "DatasetMesh.to_ndarray(self, copy=True)"
    DatasetMesh.to_ndarray = mesh_to_ndarray

    def top_data(self):
        return self._top

    def set_top_data(self, value):
        self._top = value

    def top_values(self):
        return self.data

    DatasetTopology.data = property(top_data, set_top_data, refuse_delete)
    DatasetTopology.values = property(top_values)


_members()
del _members
)py";

} // namespace nubrix::dataset_types
