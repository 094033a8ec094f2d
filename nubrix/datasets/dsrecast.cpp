// nubrix.datasets.dsrecast: the cast of a data-set wrapper to the wrapper class a type name
// stands for. The function is bound before the type imports: dataset_list_ext imports it while
// this module may still be loading.
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/module.h"

namespace nubrix::dsrecast {

namespace {

// Runs two Python sources in the module's namespace: the first defines dsrecast, the second, once
// the needed modules are imported, binds Dataset and the table of names. A call takes dsetin
// itself when it is a Dataset, else what its alloc() returns, then compares the upper-cased type
// name with each row and hands the set to the maker of the first row that holds it. For example
// 'traj' becomes "TRAJ" and reaches trajectory_ext._view, while the default 'general' ends in a
// DatasetDouble.
constexpr const char* function = R"py(
def dsrecast(dsetin=None, dtype='general'):
    """dsrecast(dsetin=None, dtype='general')

    A new wrapper of the class that the type name stands for, viewing the set of dsetin (a
    Dataset, or an object whose alloc() gives one); it never deletes the set.
    """
    if isinstance(dsetin, Dataset):
        source = dsetin
    else:
        source = dsetin.alloc()
        if not isinstance(source, Dataset):
            raise TypeError("Cannot convert %.200s to %.200s" % (
                type(source).__module__ + "." + type(source).__qualname__
                if type(source).__module__ != "builtins" else type(source).__qualname__,
                "nubrix.datasets.dataset_types_ext.Dataset"))
    name = dtype.upper()
    for names, make in _cast_table:
        if name in names:
            return make(source)
    raise NotImplementedError("")
)py";

// The cast table, bound once the types are imported; rows are tested in order.
constexpr const char* table = R"py(
def _cast_rows():
    from nubrix.datasets import dataset_types_ext as t
    from nubrix.trajectory.c_traj import trajectory_ext

    def view(cls):
        return lambda source: t._view(cls, source)

    return (
        (("1D",), view(t.Dataset1D)),
        (("2D",), view(t.Dataset2D)),
        (("GENERAL", "DOUBLE"), view(t.DatasetDouble)),
        (("FLOAT",), view(t.DatasetFloat)),
        (("INTEGER",), view(t.DatasetInteger)),
        (("STRING",), view(t.DatasetString)),
        (("XYMESH", "MESH"), view(t.DatasetMesh)),
        (("MODES",), view(t.DatasetModes)),
        (("VECTOR",), view(t.DatasetVector)),
        (("MAT3X3", "MATRIX3X3"), view(t.DatasetMatrix3x3)),
        (("MATRIX_DBL", "MATRIX_DOUBLE", "MATRIX DOUBLE"), view(t.DatasetMatrixDouble)),
        (("MATRIX_FLT", "MATRIX_FLOAT", "MATRIX FLOAT"), view(t.DatasetMatrixFloat)),
        (("GRID_FLT", "GRID_FLOAT", "GRID FLOAT", "GRID"), view(t.DatasetGridFloat)),
        (("GRID_DBL", "GRID_DOUBLE", "GRID DOUBLE"), view(t.DatasetGridDouble)),
        (("COORDS_CRD", "COORDS", "CRD"), view(t.DatasetCoordsCRD)),
        (("COORDS_TRJ", "TRJ", "TRAJ", "COORDS_TRAJ"), trajectory_ext._view),
        (("COORDS_REF_FRAME", "REF_FRAME", "REFFRAME", "REF", "REFERENCE"),
         view(t.DatasetCoordsRef)),
        (("TOPOLOGY",), view(t.DatasetTopology)),
    )


from nubrix.datasets.dataset_types_ext import Dataset
_cast_table = _cast_rows()
del _cast_rows
)py";

// The body of dsrecast looks up Dataset and _cast_table only when it is called. That is why it can
// be defined before either name exists, but a call that reaches them before the table source has
// run ends in a NameError.
int exec(PyObject* module) {
    if (!binding::run_in_module(module, function))
        return -1;
    namespace g = binding::groups;
    // The && keeps the order: the table source names classes of dataset_types_ext and
    // trajectory_ext, so it runs only after every group has been imported. A failure of either
    // step makes the module's load fail.
    return binding::import_groups({&g::math(), &g::box(), &g::dataset_list(), &g::data_files(),
                                   &g::c_core(), &g::topology_items(), &g::parameter_records(),
                                   &g::topology(), &g::coordinate_info(), &g::frame(),
                                   &g::datasets(), &g::actions(), &g::actlane(),
                                   &g::trajectory()}) &&
                   binding::run_in_module(module, table)
               ? 0
               : -1;
}

} // namespace

} // namespace nubrix::dsrecast

NUBRIX_MODULE(dsrecast, nubrix::dsrecast::exec)
