// The parts of nubrix.datasets.dataset_types_ext that its files share.
#pragma once

#include "nubrix/core/binding/python.h"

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

// The set behind one of a wrapper's pointers, or null with ValueError "<Class> holds no library
// object".
void no_set(PyObject* self);
template <class T> T* held_set(void* pointer, PyObject* self) {
    if (!pointer)
        no_set(self);
    return static_cast<T*>(pointer);
}

// NotImplementedError "Subscript deletion not supported by <type>"; returns -1.
int refuse_item_deletion(PyObject* self);

// resize(sizeIn) of the one-dimensional sets.
PyObject* resize_1d(PyObject* self, PyObject* value);

// The public _own_memory of the one-dimensional leaves (1: the wrapper owns its set).
PyObject* get_own_memory(PyObject* self, void*);
int set_own_memory(PyObject* self, PyObject* value, void*);

// DatasetDouble(values, ...): a first argument that is a list becomes the data.
bool double_from_list(PyObject* self, PyObject* args);

// The Vec3 type of the vector set's item views (made once math_ext's Vec3 is imported).
bool add_vec3_view(PyObject* module);

} // namespace nubrix::dataset_types
