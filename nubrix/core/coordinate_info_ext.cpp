// nubrix.core.coordinate_info_ext: the library's description of what the frames of a trajectory
// hold (box; velocities, forces, times, temperatures present) as an object owning one record.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/box.h"
#include "lorimax/coordinate_info.h"

#include <array>

namespace nubrix::coordinate_info {

namespace {

using binding::Ref;

PyObject* default_crdinfo = nullptr; // the module's shared empty dict, held for the process

// The truth value of crdinfo.get(key, False).
bool flag(PyObject* crdinfo, const char* key, bool& out) {
    PyObject* v = PyDict_GetItemString(crdinfo, key);
    out = false;
    return !v || binding::to_bool(v, out);
}

// CoordinateInfo(crdinfo={}): the record is made first and released with the object when a later
// step fails.
PyObject* new_crdinfo(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* crdinfo = nullptr;
        if (!binding::parse_args({"CoordinateInfo", {"crdinfo"}, 0}, args, kwds, &crdinfo))
            return nullptr;
        if (!crdinfo)
            crdinfo = default_crdinfo;
        if (!binding::check_exact_argument(crdinfo, &PyDict_Type, "crdinfo", true))
            return nullptr;
        Ref self(binding::own(type, new lorimax::CoordinateInfo()));
        if (!self)
            return nullptr;
        if (crdinfo == Py_None) {
            PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
            return nullptr;
        }
        PyTypeObject* box_type = binding::imported("nubrix.core.box", "Box");
        Ref fresh(box_type ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(box_type)) : nullptr);
        if (!fresh)
            return nullptr;
        PyObject* box = PyDict_GetItemString(crdinfo, "box");
        if (!box)
            box = fresh.get();
        // None passes the declared type but holds no library box to copy.
        if (!binding::check_cast(box, box_type))
            return nullptr;
        const lorimax::Box* library_box = binding::held<lorimax::Box>(box);
        bool velocity = false, time = false, temperature = false, force = false;
        if (!library_box || !flag(crdinfo, "has_velocity", velocity) ||
            !flag(crdinfo, "has_time", time) || !flag(crdinfo, "has_temperature", temperature) ||
            !flag(crdinfo, "has_force", force))
            return nullptr;
        auto* record = binding::held<lorimax::CoordinateInfo>(self.get());
        record->SetBox(*library_box);
        record->SetVelocity(velocity);
        record->SetForce(force);
        record->SetTime(time);
        record->SetTemperature(temperature);
        return self.release();
    });
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_crdinfo)},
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
    if (!binding::import_groups({&g::math(), &g::box()}) ||
        !binding::run_in_module(module, "_default_crdinfo = {}\n__test__ = {}\n"))
        return -1;
    default_crdinfo =
        Py_XNewRef(PyDict_GetItemString(PyModule_GetDict(module), "_default_crdinfo"));
    return default_crdinfo ? 0 : -1;
}

} // namespace

} // namespace nubrix::coordinate_info

NUBRIX_MODULE(coordinate_info_ext, nubrix::coordinate_info::exec)
