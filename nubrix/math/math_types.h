// What the files of the math module share: its three types, the vector result every operation
// builds the same way, the unpacking of three items, and the module globals its members read.
#pragma once

#include "nubrix/core/binding/python.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/vec3.h"

#include <array>

namespace nubrix::math_ext {

extern PyTypeObject* vec3_type;
extern PyTypeObject* matrix_type;

// Each adds its type to the module; false with the exception set.
bool add_grid(PyObject* module);
bool add_matrix(PyObject* module);
bool add_vec3(PyObject* module);

// A new Vec3 (the type called with no arguments) that receives `v`.
PyObject* vec3_result(const lorimax::Vec3& v);

// The three items of any iterable, with the interpreter's unpacking texts ("not enough values to
// unpack (expected 3, got n)", "too many values to unpack (expected 3)").
bool unpack3(PyObject* iterable, std::array<binding::Ref, 3>& items);

// The Python members of the three types (written over their C members), run in the module's
// namespace once the types exist.
extern const char* const python_members;

} // namespace nubrix::math_ext
