// Instance layouts of the binding types that other modules read and write directly: the field
// order is part of each type's interface, and importers check the sizes against these.
#pragma once

#include "nubrix/core/binding/python.h"

namespace nubrix::layouts {

// The object header and one library pointer, nothing else: the parameter records, ArgList,
// AtomMask, NameType and the plain types of c_core, Box, Matrix_3x3, Grid, Residue, Molecule,
// CoordinateInfo, DatasetRemLog, ReplicaFrame, Analysis.
// clang-format off
struct Library_object {
    PyObject_HEAD
    void* thisptr;
};
// clang-format on
using Parameter_record = Library_object;

// nubrix.topology.topology.Topology: the library topology, whether the object deletes it, and
// the object that keeps alive what a topology it does not own views (None otherwise).
// clang-format off
struct Topology_object {
    PyObject_HEAD
    void* thisptr;
    int own_memory;
    PyObject* owner;
};
// clang-format on

// nubrix.trajectory.frame.Frame: the library frame, whether the object deletes it, the object
// that keeps the storage alive when the frame works on a caller's array (None otherwise), and the
// topology the frame's masks are read with (None when unset).
// clang-format off
struct Frame_object {
    PyObject_HEAD
    void* thisptr;
    int own_memory;
    PyObject* owner;
    PyObject* top;
};
// clang-format on

// The value types of nubrix.math.math_ext and nubrix.core.topology_items_ext with an own flag
// after the library pointer: Vec3, Atom (whose stored index and resname come between).
// clang-format off
struct Vec3_object {
    PyObject_HEAD
    void* thisptr;
    int own_memory;
};
struct Atom_object {
    PyObject_HEAD
    void* thisptr;
    int index;
    PyObject* resname;
    int own_memory;
};
// clang-format on

// The data-set wrappers of nubrix.datasets.dataset_types_ext. Every level appends its fields to
// its parent's; all pointers of one wrapper address the same library set.
// clang-format off
struct Dataset_object {
    PyObject_HEAD
    void* dataset;   // the set as DataSet
    PyObject* base;  // _base: keeps the set's owner alive
};
// Dataset1D, Dataset2D, Dataset3D: the set as DataSet_1D, DataSet_2D, DataSet_3D.
struct Dataset_dim_object {
    Dataset_object head;
    void* dim;
};
// The leaves over a dimension level: the set as its own class, and whether the wrapper deletes it.
struct Dataset_dim_leaf_object {
    Dataset_dim_object head;
    void* typed;
    int own_memory;
};
// The leaves straight over Dataset (DatasetVector, DatasetModes, DatasetMatrix3x3,
// DatasetTopology).
struct Dataset_leaf_object {
    Dataset_object head;
    void* typed;
    int own_memory;
};
// DatasetCoords: the set as DataSet_Coords, the Python topology, the own flag, the frame last
// handed out; its leaves add the set as DataSet_Coords_CRD or DataSet_Coords_REF.
struct Dataset_coords_object {
    Dataset_object head;
    void* dim;
    PyObject* top;
    int own_memory;
    PyObject* last_frame;
};
struct Dataset_coords_leaf_object {
    Dataset_coords_object head;
    void* typed;
};
// clang-format on

// nubrix.datasets.dataset_list_ext.DatasetList; nubrix.data_files_ext.data_files_ext.DataFile
// and DataFileList.
// clang-format off
struct Dataset_list_object {
    PyObject_HEAD
    void* thisptr;
    int own_memory;
    PyObject* parent_lists;
};
struct Data_file_object {
    PyObject_HEAD
    void* thisptr;
    int own_memory;
};
// clang-format on

// nubrix.analysis.action_ext.action_ext.Action and its leaves (which add the typed pointer).
// clang-format off
struct Action_object {
    PyObject_HEAD
    void* thisptr;
    int n_frames;
    PyObject* top;
    PyObject* dslist;
    PyObject* dflist;
    PyObject* command;
    int own;
};
struct Action_leaf_object {
    Action_object head;
    void* typed;
};
// clang-format on

// nubrix.analysis.action_ext.actlane.ActLane: always owns its library list.
// clang-format off
struct Act_lane_object {
    PyObject_HEAD
    void* thisptr;
    PyObject* top;
    int is_setup;
    PyObject* dslist;
    PyObject* dflist;
    PyObject* crdinfo;
    unsigned n_frames;
};
// clang-format on

// nubrix.analysis.analysis_ext.analysis_ext.Analysis (the base pointer) and its leaves (the
// typed pointer); no own flag: a leaf always deletes its analysis.
// clang-format off
struct Analysis_leaf_object {
    Library_object head;
    void* typed;
};
// clang-format on

// nubrix.trajectory.c_traj.trajectory_ext.TrajectoryLorimax.
// clang-format off
struct Trajectory_object {
    PyObject_HEAD
    PyObject* top;
    void* thisptr;  // the DataSet_Coords_TRJ
    PyObject* held_item;
    PyObject* filelist;
    PyObject* base;
    int own_memory;
    PyObject* actlane;
    PyObject* cdslist;
    int being_transformed;
    int being_superposed;
    PyObject* transform_commands;
    int max_count_to_reset;
};
// nubrix.trajectory.c_traj.trajectory_writer_ext.TrajectoryWriter.
struct Trajectory_writer_object {
    PyObject_HEAD
    void* thisptr;  // the TrajoutList
    int count;
};
// clang-format on

} // namespace nubrix::layouts
