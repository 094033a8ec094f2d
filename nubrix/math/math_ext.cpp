// nubrix.math.math_ext: the library's vector, 3x3 matrix and grid types, and distances, angles and
// torsions over frame arrays and vector pairs.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"
#include "nubrix/core/binding/typed_array.h"

#include "lorimax/geometry.h"
#include "lorimax/grid.h"
#include "lorimax/matrix_3x3.h"
#include "lorimax/vec3.h"

#include <array>
#include <cmath>

namespace nubrix::math_ext {

namespace {

using binding::Ref;
using layouts::Vec3_object;

PyTypeObject* vec3_type = nullptr;
PyTypeObject* matrix_type = nullptr;
PyObject* module_dict = nullptr; // borrowed: the module lives as long as the process

lorimax::Vec3* held_vec3(PyObject* self) {
    return binding::held<lorimax::Vec3>(self);
}

// set_vec(*args): one 1-D writable float64 array of three, or x, y, z. Every value is converted
// before the vector changes.
PyObject* set_vec(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Vec3* v = held_vec3(self);
        if (!v)
            return nullptr;
        std::array<double, 3> x{};
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        if (n == 1) {
            PyObject* a = PyTuple_GET_ITEM(args, 0);
            binding::Buffer b;
            Py_ssize_t length = 0;
            if (a != Py_None) {
                if (!b.acquire(a, 1, 'd', true, true))
                    return nullptr;
                length = b.shape(0);
            }
            if (length != 3) {
                PyErr_SetString(PyExc_ValueError, "must a an array of 3 elements");
                return nullptr;
            }
            const char* base = static_cast<const char*>(b.data());
            for (int k = 0; k < 3; ++k)
                x[k] = *reinterpret_cast<const double*>(base + k * b.stride(0));
        } else if (n == 3) {
            for (int k = 0; k < 3; ++k)
                if (!binding::to_double(PyTuple_GET_ITEM(args, k), x[k]))
                    return nullptr;
        } else {
            PyErr_SetString(PyExc_ValueError, "must a an array or x, y, z format");
            return nullptr;
        }
        v->SetVec(x[0], x[1], x[2]);
        Py_RETURN_NONE;
    });
}

// A writable memory view of the vector's three doubles; it keeps the Vec3 alive.
PyObject* buffer1d(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Vec3* v = held_vec3(self);
        if (!v)
            return nullptr;
        const std::array<Py_ssize_t, 1> shape{3};
        Ref array(binding::typed_array(self, v->Dptr(), 'd', shape, true));
        return array ? PyMemoryView_FromObject(array.get()) : nullptr;
    });
}

// Vec3(), Vec3(v) (a copy), Vec3([x, y, z]) or Vec3((x, y, z)) (further arguments ignored),
// otherwise set_vec(*args).
PyObject* new_vec3(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (kwds && PyDict_GET_SIZE(kwds) != 0) {
            PyErr_SetString(PyExc_TypeError, "Vec3() takes no keyword arguments");
            return nullptr;
        }
        Ref self(type->tp_alloc(type, 0));
        if (!self)
            return nullptr;
        auto* o = reinterpret_cast<Vec3_object*>(self.get());
        o->own_memory = 1;
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        PyObject* first = n > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
        if (n == 1 && PyObject_TypeCheck(first, vec3_type)) {
            lorimax::Vec3* src = held_vec3(first);
            if (!src)
                return nullptr;
            o->thisptr = new lorimax::Vec3(*src);
            return self.release();
        }
        o->thisptr = new lorimax::Vec3();
        if (n == 0)
            return self.release();
        Ref result;
        if (PyList_Check(first) || PyTuple_Check(first)) {
            Ref items(PySequence_Tuple(first));
            if (!items)
                return nullptr;
            const Py_ssize_t got = PyTuple_GET_SIZE(items.get());
            if (got != 3) {
                if (got < 3)
                    PyErr_Format(PyExc_ValueError,
                                 "not enough values to unpack (expected 3, got %zd)", got);
                else
                    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
                return nullptr;
            }
            std::array<Ref, 3> x;
            for (int k = 0; k < 3; ++k) {
                x[k] = Ref(PyNumber_Float(PyTuple_GET_ITEM(items.get(), k)));
                if (!x[k])
                    return nullptr;
            }
            result = Ref(PyObject_CallMethod(self.get(), "set_vec", "OOO", x[0].get(), x[1].get(),
                                             x[2].get()));
        } else {
            Ref method(PyObject_GetAttrString(self.get(), "set_vec"));
            result = Ref(method ? PyObject_Call(method.get(), args, nullptr) : nullptr);
        }
        return result ? self.release() : nullptr;
    });
}

void release_vec3(PyObject* self) {
    auto* v = reinterpret_cast<Vec3_object*>(self);
    PyTypeObject* type = Py_TYPE(self);
    if (v->own_memory)
        delete static_cast<lorimax::Vec3*>(v->thisptr);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};
PyGetSetDef vec3_getset[] = {
    {"buffer1d", buffer1d, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef vec3_methods[] = {
    {"set_vec", set_vec, METH_VARARGS,
     "Vec3.set_vec(self, *args)\nargs = either array of 3 elements or x, y, z"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// A module global (np, math) as the functions look it up at every call; borrowed.
PyObject* global(const char* name) {
    PyObject* v = PyDict_GetItemString(module_dict, name);
    if (!v)
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return v;
}

// The frame-array functions: k points a frame, `kernel` the value of one frame from the k
// addresses, `degrees` through math.degrees, `root` the square root of the whole result.
template <int K, class F>
PyObject* per_frame(PyObject* p, const char* shape_text, bool degrees, bool root, F kernel) {
    binding::Buffer b;
    Py_ssize_t n_frames = 0, points = 0, coordinates = 0;
    if (p != Py_None) {
        if (!b.acquire(p, 3, 'd', true, true))
            return nullptr;
        n_frames = b.shape(0);
        points = b.shape(1);
        coordinates = b.shape(2);
    }
    PyObject* np = global("np");
    Ref out(np ? PyObject_CallMethod(np, "empty", "n", n_frames) : nullptr);
    binding::Buffer o;
    if (!out || !o.acquire(out.get(), 1, 'd', true))
        return nullptr;
    if (points != K || coordinates != 3) {
        PyErr_SetString(PyExc_ValueError, shape_text);
        return nullptr;
    }
    if (n_frames > 0 && b.stride(2) != static_cast<Py_ssize_t>(sizeof(double))) {
        PyErr_SetString(PyExc_ValueError, "the three coordinates of a point must lie next to each "
                                          "other in memory");
        return nullptr;
    }
    auto* result = static_cast<double*>(o.data());
    const char* base = static_cast<const char*>(b.data());
    for (Py_ssize_t i = 0; i < n_frames; ++i) {
        std::array<const double*, K> at{};
        for (int k = 0; k < K; ++k)
            at[k] = reinterpret_cast<const double*>(base + i * b.stride(0) + k * b.stride(1));
        double value = kernel(at);
        if (degrees) {
            PyObject* math = global("math");
            Ref d(math ? PyObject_CallMethod(math, "degrees", "d", value) : nullptr);
            if (!d)
                return nullptr;
            value = PyFloat_AsDouble(d.get());
            if (value == -1.0 && PyErr_Occurred())
                return nullptr;
        }
        result[i] = value;
    }
    if (root)
        return PyObject_CallMethod(np, "sqrt", "O", out.get());
    return PyObject_CallMethod(np, "asarray", "O", out.get());
}

PyObject* distance_(PyObject*, PyObject* p) {
    return binding::guarded<PyObject*>(nullptr, [&] {
        return per_frame<2>(p, "shape of input array must be (n_frames, 2, 3)", false, true,
                            [](const auto& a) { return lorimax::DIST2_NoImage(a[0], a[1]); });
    });
}

PyObject* torsion(PyObject*, PyObject* p) {
    return binding::guarded<PyObject*>(nullptr, [&] {
        return per_frame<4>(p, "shape of input array must be (n_frames, 4, 3)", true, false,
                            [](const auto& a) { return lorimax::Torsion(a[0], a[1], a[2], a[3]); });
    });
}

PyObject* angle(PyObject*, PyObject* p) {
    return binding::guarded<PyObject*>(nullptr, [&] {
        return per_frame<3>(p, "shape of input array must be (n_frames, 3, 3)", true, false,
                            [](const auto& a) { return lorimax::CalcAngle(a[0], a[1], a[2]); });
    });
}

lorimax::Vec3* vec3_argument(PyObject* value, const char* name) {
    if (!binding::check_argument(value, vec3_type, name, false))
        return nullptr;
    return binding::held<lorimax::Vec3>(value);
}

lorimax::Matrix_3x3* matrix_argument(PyObject* value, const char* name) {
    if (!binding::check_argument(value, matrix_type, name, false))
        return nullptr;
    return binding::held<lorimax::Matrix_3x3>(value);
}

PyObject* dist_noimage(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 2> a{};
        if (!binding::parse_args({"dist_noimage", {"v1", "v2"}, 2}, args, kwds, a.data()))
            return nullptr;
        lorimax::Vec3* v1 = vec3_argument(a[0], "v1");
        lorimax::Vec3* v2 = v1 ? vec3_argument(a[1], "v2") : nullptr;
        return v2 ? PyFloat_FromDouble(lorimax::DIST2_NoImage(*v1, *v2)) : nullptr;
    });
}

PyObject* dist2_image_nonOrtho(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 4> a{};
        if (!binding::parse_args({"dist2_image_nonOrtho", {"v1", "v2", "m1", "m2"}, 4}, args, kwds,
                                 a.data()))
            return nullptr;
        lorimax::Vec3* v1 = vec3_argument(a[0], "v1");
        lorimax::Vec3* v2 = v1 ? vec3_argument(a[1], "v2") : nullptr;
        lorimax::Matrix_3x3* m1 = v2 ? matrix_argument(a[2], "m1") : nullptr;
        lorimax::Matrix_3x3* m2 = m1 ? matrix_argument(a[3], "m2") : nullptr;
        return m2 ? PyFloat_FromDouble(lorimax::DIST2_ImageNonOrtho(*v1, *v2, *m1, *m2)) : nullptr;
    });
}

// A Vec3 of p[0], p[1], p[2] built through the Vec3 type.
PyObject* as_vec3(PyObject* p) {
    std::array<Ref, 3> c;
    for (int k = 0; k < 3; ++k) {
        c[k] = Ref(PySequence_GetItem(p, k));
        if (!c[k])
            return nullptr;
    }
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(vec3_type), c[0].get(),
                                        c[1].get(), c[2].get(), nullptr);
}

PyObject* distance(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // p1, p2, image, image_type by position or keyword; anything further is ignored.
        std::array<PyObject*, 4> a{};
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        for (Py_ssize_t i = 0; i < n && i < 4; ++i)
            a[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
        static constexpr std::array<const char*, 4> names{"p1", "p2", "image", "image_type"};
        for (std::size_t i = 0; kwds && i < names.size(); ++i)
            if (PyObject* v = PyDict_GetItemString(kwds, names[i])) {
                if (a[i]) {
                    PyErr_Format(PyExc_TypeError,
                                 "distance() got multiple values for argument '%s'", names[i]);
                    return nullptr;
                }
                a[i] = v;
            }
        if (!a[0] || !a[1]) {
            PyErr_Format(PyExc_TypeError, "distance() missing required argument '%s'",
                         a[0] ? "p2" : "p1");
            return nullptr;
        }
        if (a[2]) {
            const int truth = PyObject_IsTrue(a[2]);
            if (truth < 0)
                return nullptr;
            if (truth) {
                PyErr_SetString(PyExc_NotImplementedError, "not yet supported");
                return nullptr;
            }
        }
        Ref v1, v2;
        if (PyObject_TypeCheck(a[0], vec3_type) && PyObject_TypeCheck(a[1], vec3_type)) {
            v1 = Ref::borrow(a[0]);
            v2 = Ref::borrow(a[1]);
        } else {
            v1 = Ref(as_vec3(a[0]));
            v2 = Ref(v1 ? as_vec3(a[1]) : nullptr);
        }
        if (!v2)
            return nullptr;
        auto* x1 = binding::held<lorimax::Vec3>(v1.get());
        auto* x2 = x1 ? binding::held<lorimax::Vec3>(v2.get()) : nullptr;
        return x2 ? PyFloat_FromDouble(std::sqrt(lorimax::DIST2_NoImage(*x1, *x2))) : nullptr;
    });
}

PyMethodDef functions[] = {
    {"distance_", distance_, METH_O, "distance_(double[:, :, :] p)"},
    {"dist2_image_nonOrtho", binding::with_keywords(dist2_image_nonOrtho),
     METH_VARARGS | METH_KEYWORDS,
     "dist2_image_nonOrtho(Vec3 v1, Vec3 v2, Matrix_3x3 m1, Matrix_3x3 m2)"},
    {"dist_noimage", binding::with_keywords(dist_noimage), METH_VARARGS | METH_KEYWORDS,
     "dist_noimage(Vec3 v1, Vec3 v2)"},
    {"distance", binding::with_keywords(distance), METH_VARARGS | METH_KEYWORDS,
     "distance(p1, p2, image=None, image_type=None, *args, **kwd)"},
    {"torsion", torsion, METH_O, "torsion(double[:, :, :] p)"},
    {"angle", angle, METH_O, "angle(double[:, :, :] p)"},
    {nullptr, nullptr, 0, nullptr},
};

// The members of Vec3 that go through its other members by attribute lookup (so a subclass's
// overrides take part): the array views, indexing, the text forms.
constexpr const char* vec3_members = R"py(
def _vec3_members():
    import numpy

    def to_ndarray(self):
        return numpy.asarray(self.buffer1d[:])

    def tolist(self):
        return list(self.buffer1d[:])

    def values(self):
        return self.to_ndarray()

    def getitem(self, idx):
        return self.values[idx]

    def setitem(self, idx, value):
        self.values[idx] = value

    def delitem(self, idx):
        raise NotImplementedError("Subscript deletion not supported by nubrix.math.math_ext.Vec3")

    def text(self):
        x, y, z = self.tolist()
        return "<Vec3: " + str(x) + " " + str(y) + " " + str(z) + ">"

    def representation(self):
        return self.__str__()

    to_ndarray.__doc__ = "Vec3.to_ndarray(self)\nreturn a ndarray view of Vec3"
    tolist.__doc__ = "Vec3.tolist(self)"
    Vec3.to_ndarray = to_ndarray
    Vec3.tolist = tolist
    Vec3.values = property(values, doc="return numpy array as memoryview of Vec3")
    Vec3.__getitem__ = getitem
    Vec3.__setitem__ = setitem
    Vec3.__delitem__ = delitem
    Vec3.__str__ = text
    Vec3.__repr__ = representation


_vec3_members()
del _vec3_members
)py";

constexpr const char* load_names = R"py(
import math
import numpy as np
__all__ = ['Grid', 'Matrix_3x3', 'distance_', 'torsion']
)py";

int exec(PyObject* module) {
    module_dict = PyModule_GetDict(module);
    PyType_Slot grid_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(binding::new_owned<lorimax::Grid<float>>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<lorimax::Grid<float>>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyType_Slot matrix_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(binding::new_owned<lorimax::Matrix_3x3>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<lorimax::Matrix_3x3>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyType_Slot vec3_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_vec3)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release_vec3)},
        {Py_tp_methods, vec3_methods},
        {Py_tp_getset, vec3_getset},
        {0, nullptr},
    };
    PyTypeObject* grid = binding::add_library_type(module, "nubrix.math.math_ext.Grid", grid_slots);
    if (!grid)
        return -1;
    Py_DECREF(grid);
    matrix_type =
        binding::add_library_type(module, "nubrix.math.math_ext.Matrix_3x3", matrix_slots);
    vec3_type = matrix_type ? binding::make_type(module, "nubrix.math.math_ext.Vec3",
                                                 sizeof(Vec3_object), nullptr, vec3_slots, false)
                            : nullptr;
    if (!vec3_type)
        return -1;
    if (!binding::run_in_module(module, vec3_members))
        return -1;
    namespace g = binding::groups;
    if (!binding::import_groups({&g::box(), &g::parameter_records(), &g::topology(),
                                 &g::coordinate_info(), &g::datasets(), &g::dataset_list(),
                                 &g::data_files(), &g::c_core(), &g::topology_items(),
                                 &g::frame()}) ||
        !binding::run_in_module(module, load_names))
        return -1;
    Ref name(PyModule_GetNameObject(module));
    for (PyMethodDef* f = functions; name && f->ml_name; ++f) {
        Ref function(PyCFunction_NewEx(f, nullptr, name.get()));
        if (!function || PyModule_AddObjectRef(module, f->ml_name, function.get()) < 0)
            return -1;
    }
    return name && binding::run_in_module(module, "__test__ = {}\n") ? 0 : -1;
}

} // namespace

} // namespace nubrix::math_ext

NUBRIX_MODULE(math_ext, nubrix::math_ext::exec)
