// A test-only module: the analysis library's live-object counts, read from the shared library the
// binding modules use, so the tests see that every object made is released; and readers of the
// records behind binding objects that Python cannot see otherwise.
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/python.h"

#include "lorimax/atom.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/data_set.h"
#include "lorimax/residue.h"

#include "live_counts.h"

#include <string>
#include <utility>

namespace {

PyObject* counts(PyObject*, PyObject*) {
    namespace live = lorimax::live;
    const std::pair<const char*, const std::atomic<long>*> table[] = {
        {"topologies", &live::topologies},
        {"frames", &live::frames},
        {"atoms", &live::atoms},
        {"molecules", &live::molecules},
        {"data_sets", &live::data_sets},
        {"coordinate_infos", &live::coordinate_infos},
        {"data_set_lists", &live::data_set_lists},
        {"data_files", &live::data_files},
        {"data_file_lists", &live::data_file_lists},
        {"actions", &live::actions},
        {"analyses", &live::analyses},
        {"arg_lists", &live::arg_lists},
        {"atom_masks", &live::atom_masks},
        {"boxes", &live::boxes},
    };
    PyObject* d = PyDict_New();
    for (const auto& [name, count] : table) {
        PyObject* n = d ? PyLong_FromLong(count->load()) : nullptr;
        if (!n || PyDict_SetItemString(d, name, n) < 0) {
            Py_XDECREF(n);
            Py_XDECREF(d);
            return nullptr;
        }
        Py_DECREF(n);
    }
    return d;
}

// The library object behind a binding object whose type or a base of it ends in `type_name`
// (checked by name, so the test module imports none of the binding modules).
template <class T> T* library(PyObject* object, const char* type_name) {
    const std::string wanted = std::string(".") + type_name;
    PyObject* mro = Py_TYPE(object)->tp_mro;
    bool found = false;
    for (Py_ssize_t k = 0; mro && k < PyTuple_GET_SIZE(mro) && !found; ++k) {
        const std::string name = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, k))->tp_name;
        found = name.size() > wanted.size() &&
                name.compare(name.size() - wanted.size(), wanted.size(), wanted) == 0;
    }
    if (!found) {
        PyErr_Format(PyExc_TypeError, "expected a %s, got %s", type_name, Py_TYPE(object)->tp_name);
        return nullptr;
    }
    return static_cast<T*>(reinterpret_cast<nubrix::layouts::Library_object*>(object)->thisptr);
}

// What a CoordinateInfo's record holds: the box's six numbers and shape, and the four flags.
PyObject* crdinfo_record(PyObject*, PyObject* object) {
    auto* c = library<lorimax::CoordinateInfo>(object, "CoordinateInfo");
    if (!c)
        return nullptr;
    const lorimax::Box& b = c->TrajBox();
    return Py_BuildValue(
        "{s:[dddddd],s:s,s:O,s:O,s:O,s:O,s:O}", "box", b[0], b[1], b[2], b[3], b[4], b[5], "shape",
        b.CellShapeName(), "has_box", c->HasBox() ? Py_True : Py_False, "has_velocity",
        c->HasVel() ? Py_True : Py_False, "has_force", c->HasForce() ? Py_True : Py_False,
        "has_time", c->HasTime() ? Py_True : Py_False, "has_temperature",
        c->HasTemp() ? Py_True : Py_False);
}

// The characters of a c_core NameType.
PyObject* name_text(PyObject*, PyObject* object) {
    auto* n = library<lorimax::NameType>(object, "NameType");
    return n ? PyBytes_FromString(**n) : nullptr;
}

// The insertion code and chain ID of a Residue, as character codes 0 to 255.
PyObject* residue_codes(PyObject*, PyObject* object) {
    auto* r = library<lorimax::Residue>(object, "Residue");
    if (!r)
        return nullptr;
    return Py_BuildValue("(ii)", static_cast<unsigned char>(r->Icode()),
                         static_cast<unsigned char>(r->ChainID()));
}

// Adds bonds to an Atom, as a topology's reader does.
PyObject* add_bonds(PyObject*, PyObject* args) {
    PyObject *object = nullptr, *indices = nullptr;
    if (!PyArg_ParseTuple(args, "OO", &object, &indices))
        return nullptr;
    auto* a = library<lorimax::Atom>(object, "Atom");
    PyObject* seq = a ? PySequence_Fast(indices, "indices must be a sequence") : nullptr;
    if (!seq)
        return nullptr;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq); ++k) {
        const long i = PyLong_AsLong(PySequence_Fast_GET_ITEM(seq, k));
        if (i == -1 && PyErr_Occurred()) {
            Py_DECREF(seq);
            return nullptr;
        }
        a->AddBondToIdx(static_cast<int>(i));
    }
    Py_DECREF(seq);
    Py_RETURN_NONE;
}

// Sets axis d of a data set's wrapper to the first value and step given, as the library's
// readers and actions do.
PyObject* set_dim(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    int d = 0;
    double min = 0.0, step = 0.0;
    if (!PyArg_ParseTuple(args, "Oidd", &object, &d, &min, &step))
        return nullptr;
    auto* set = library<lorimax::DataSet>(object, "Dataset");
    if (!set)
        return nullptr;
    if (d < 0 || d >= set->Ndim()) {
        PyErr_SetString(PyExc_IndexError, "no such dimension");
        return nullptr;
    }
    set->SetDim(d, lorimax::Dimension(min, step, ""));
    Py_RETURN_NONE;
}

// Appends a vector with its origin to a vector set's wrapper, as the library's analyses do.
PyObject* add_vector(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    double v[3], o[3];
    if (!PyArg_ParseTuple(args, "O(ddd)(ddd)", &object, &v[0], &v[1], &v[2], &o[0], &o[1], &o[2]))
        return nullptr;
    auto* set = library<lorimax::DataSet>(object, "DatasetVector");
    auto* vectors = set ? dynamic_cast<lorimax::DataSet_Vector*>(set) : nullptr;
    if (!vectors)
        return set ? PyErr_Format(PyExc_TypeError, "not a vector set") : nullptr;
    vectors->AddVxyz(lorimax::Vec3(v[0], v[1], v[2]), lorimax::Vec3(o[0], o[1], o[2]));
    Py_RETURN_NONE;
}

// writer_count(w): the frame number a TrajectoryWriter hands on with its next frame.
PyObject* writer_count(PyObject*, PyObject* w) {
    return PyLong_FromLong(reinterpret_cast<nubrix::layouts::Trajectory_writer_object*>(w)->count);
}

PyMethodDef functions[] = {{"counts", counts, METH_NOARGS, nullptr},
                           {"writer_count", writer_count, METH_O, nullptr},
                           {"crdinfo_record", crdinfo_record, METH_O, nullptr},
                           {"name_text", name_text, METH_O, nullptr},
                           {"residue_codes", residue_codes, METH_O, nullptr},
                           {"add_bonds", add_bonds, METH_VARARGS, nullptr},
                           {"set_dim", set_dim, METH_VARARGS, nullptr},
                           {"add_vector", add_vector, METH_VARARGS, nullptr},
                           {nullptr, nullptr, 0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT,
                          "_lorimax_live",
                          nullptr,
                          -1,
                          functions,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

} // namespace

PyMODINIT_FUNC PyInit__lorimax_live() {
    return PyModule_Create(&definition);
}
