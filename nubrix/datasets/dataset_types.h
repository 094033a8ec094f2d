// The parts of nubrix.datasets.dataset_types_ext that its files share.
#pragma once

#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/python.h"

#include "lorimax/data_set.h"

#include <memory>
#include <span>
#include <vector>

namespace nubrix::dataset_types {

// A module global as the members look it up at every call (borrowed), or null with NameError.
PyObject* global(const char* name);

// What one level of the family adds to its type: methods (null: the pickling refusal alone),
// properties, and further slots.
struct Members {
    PyMethodDef* methods;
    PyGetSetDef* getset;
    std::vector<PyType_Slot> slots;
};

extern const Members dataset_members; // Dataset: _base, the metadata, data, items
extern const Members dim1_members;    // Dataset1D
extern const Members double_members;  // DatasetDouble
extern const Members float_members;   // DatasetFloat
extern const Members integer_members; // DatasetInteger
extern const Members string_members;  // DatasetString
extern const Members vector_members;  // DatasetVector
extern const Members dim2_members;    // Dataset2D
extern const Members matrix_double_members;
extern const Members matrix_float_members;
extern const Members grid_float_members;
extern const Members grid_double_members;
extern const Members modes_members;
extern const Members mat3x3_members;
extern const Members mesh_members;
extern const Members topology_members;
extern const Members coords_members;     // DatasetCoords
extern const Members coords_ref_members; // DatasetCoordsRef

// The Python members of the files (written over their C members), run in the module's namespace
// once its types and names exist.
extern const char* const matrix_python; // the 2-D and matrix sets
extern const char* const grid_python;
extern const char* const series_python; // modes, 3x3 matrices, mesh, topology
extern const char* const coords_python; // the coordinate and reference-frame sets

// The set behind one of a wrapper's pointers, or null with ValueError "<Class> holds no library
// object".
void no_set(PyObject* self);
template <class T> T* held_set(void* pointer, PyObject* self) {
    if (!pointer)
        no_set(self);
    return static_cast<T*>(pointer);
}

// The set of a leaf through its typed pointer, as its library class T: null with ValueError for a
// wrapper that holds none, TypeError for a set of another class.
void wrong_class(PyObject* self);
template <class T, class Layout> T* leaf_set(PyObject* self) {
    auto* set = held_set<lorimax::DataSet>(reinterpret_cast<Layout*>(self)->typed, self);
    T* t = set ? dynamic_cast<T*>(set) : nullptr;
    if (set && !t)
        wrong_class(self);
    return t;
}

// A typed array over `data` (storage that `block` keeps alive) that also holds the wrapper, so a
// view stays readable after the set grows or goes (it then reads the old block).
PyObject* storage_view(PyObject* self, std::shared_ptr<const void> block, void* data, char format,
                       std::span<const Py_ssize_t> shape);

// A new list of Python floats copying n values.
PyObject* float_list(const double* v, std::size_t n);

// np.empty(shape, dtype) (a new reference), or null.
PyObject* new_array(std::span<const Py_ssize_t> shape, const char* dtype);

// An index inside 0 .. size - 1, else IndexError naming both.
bool index_within(std::size_t i, std::size_t size, const char* what);

// NotImplementedError "Subscript deletion not supported by <type>"; returns -1.
int refuse_item_deletion(PyObject* self);

// resize(sizeIn) of the one-dimensional sets.
PyObject* resize_1d(PyObject* self, PyObject* value);

// The public _own_memory of the one-dimensional leaves (1: the wrapper owns its set).
PyObject* get_own_memory(PyObject* self, void*);
int set_own_memory(PyObject* self, PyObject* value, void*);
// The same flag read as a bool and written by truth value, for the leaves of either layout.
template <class Layout> PyObject* get_own_flag(PyObject* self, void*) {
    return PyBool_FromLong(reinterpret_cast<Layout*>(self)->own_memory);
}
template <class Layout> int set_own_flag(PyObject* self, PyObject* value, void*) {
    bool v = false;
    if (binding::refuse_delete(value) || !binding::to_bool(value, v))
        return -1;
    reinterpret_cast<Layout*>(self)->own_memory = v ? 1 : 0;
    return 0;
}

// DatasetDouble(values, ...): a first argument that is a list becomes the data.
bool double_from_list(PyObject* self, PyObject* args);

// The Vec3 type of the vector set's item views (made once math_ext's Vec3 is imported).
bool add_vec3_view(PyObject* module);

} // namespace nubrix::dataset_types
