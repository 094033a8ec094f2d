// nubrix.core.coordinate_info_ext: the library's description of what the frames of a trajectory
// hold (box; velocities, forces, times, temperatures present) as an object owning one record.
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/coordinate_info.h"

namespace nubrix::coordinate_info {

namespace {

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(binding::new_owned<lorimax::CoordinateInfo>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<lorimax::CoordinateInfo>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* type =
        binding::add_library_type(module, "nubrix.core.coordinate_info_ext.CoordinateInfo", slots);
    if (!type)
        return -1;
    Py_DECREF(type);
    namespace g = binding::groups;
    if (!binding::import_groups({&g::math(), &g::box()}))
        return -1;
    return binding::run_in_module(module, "_default_crdinfo = {}\n__test__ = {}\n") ? 0 : -1;
}

} // namespace

} // namespace nubrix::coordinate_info

NUBRIX_MODULE(coordinate_info_ext, nubrix::coordinate_info::exec)
