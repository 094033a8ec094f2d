import os

import pytest

BINDING_MODULES = [
    "nubrix.datasets.dataset_types_ext", "nubrix.datasets.dataset_list_ext",
    "nubrix.datasets.dsrecast", "nubrix.data_files_ext.data_files_ext",
    "nubrix.analysis.action_ext.action_ext", "nubrix.analysis.action_ext.actlane",
    "nubrix.analysis.analysis_ext.analysis_ext", "nubrix.trajectory.c_traj.trajectory_ext",
    "nubrix.trajectory.c_traj.trajectory_writer_ext", "nubrix.math.math_ext",
    "nubrix.core.topology_items_ext", "nubrix.core.parameter_records_ext",
    "nubrix.core.vocabulary_ext", "nubrix.core.options_ext", "nubrix.core.coordinate_info_ext",
]
C_SIBLINGS = ["nubrix.core.c_core", "nubrix.core.box", "nubrix.topology.topology",
              "nubrix.trajectory.frame"]
PYTHON_SIBLINGS = ["nubrix.trajectory.trajectory", "nubrix.trajectory.shared_methods",
                   "nubrix.utils", "nubrix.utils.cyutils", "nubrix.utils.check_and_assert",
                   "nubrix.utils.decorators", "nubrix.utils.progress", "nubrix.core.elements"]


@pytest.mark.parametrize("name", ["nubrix"] + BINDING_MODULES + C_SIBLINGS + PYTHON_SIBLINGS)
def test_each_module_loads_first_in_a_fresh_interpreter(python, name):
    r = python(f"import {name}\nprint('loaded')")
    assert r.returncode == 0 and r.stdout.strip() == "loaded", r.stderr


def test_the_web_loads_in_reverse_order_and_ties_every_module_in(python):
    r = python("import sys\n"
               + "".join(f"import {m}\n" for m in reversed(BINDING_MODULES)) +
               "print(sorted(m for m in sys.modules if m.startswith('nubrix.') and "
               "m.count('.') > 1))")
    assert r.returncode == 0, r.stderr
    for name in BINDING_MODULES + C_SIBLINGS:
        assert name in r.stdout


def test_one_module_loads_the_whole_web(python):
    r = python("import sys, nubrix.math.math_ext\n"
               f"print([m for m in {BINDING_MODULES!r} if m not in sys.modules])")
    # Only the modules no other module names stay out.
    assert r.stdout.strip() == str(["nubrix.analysis.analysis_ext.analysis_ext",
                                    "nubrix.trajectory.c_traj.trajectory_writer_ext",
                                    "nubrix.core.options_ext"]), r.stderr


def test_math_star_import_binds_its_four_names(python):
    r = python("ns = {}\nexec('from nubrix.math.math_ext import *', ns)\n"
               "print(sorted(k for k in ns if k != '__builtins__'))")
    assert r.stdout.strip() == str(sorted(["Grid", "Matrix_3x3", "distance_", "torsion"])), \
        r.stderr


FAKE_BOX = """
import sys, types, warnings
fake = types.ModuleType("nubrix.core.box")
{definition}
sys.modules["nubrix.core.box"] = fake
warnings.simplefilter("error" if {as_error} else "always")
try:
    import {importer}
    print("loaded")
except Exception as e:
    print(type(e).__name__, e)
"""


@pytest.mark.parametrize("importer", ["nubrix.topology.topology", "nubrix.math.math_ext",
                                      "nubrix.trajectory.frame",
                                      "nubrix.analysis.action_ext.actlane"])
@pytest.mark.parametrize("definition, as_error, expected", [
    ("class Box:\n    __slots__ = ()\nfake.Box = Box", False,
     "ValueError nubrix.core.box.Box size changed, may indicate binary incompatibility. "
     "Expected {size} from C header, got {small} from PyObject"),
    ("class Box:\n    __slots__ = ('a', 'b')\nfake.Box = Box", True,
     "RuntimeWarning nubrix.core.box.Box size changed, may indicate binary incompatibility. "
     "Expected {size} from C header, got {large} from PyObject"),
    ("fake.Box = 3", False, "TypeError nubrix.core.box.Box is not a type object"),
], ids=["smaller", "larger", "not a type"])
def test_fake_box_through_the_web(python, importer, definition, as_error, expected):
    r = python(FAKE_BOX.format(definition=definition, as_error=as_error, importer=importer))
    size = object.__basicsize__ + 8
    assert r.stdout.strip() == expected.format(size=size, small=object.__basicsize__,
                                               large=object.__basicsize__ + 16), r.stderr


# Every type of every module: 10^4 constructions and releases leave the library's live objects
# and the process's memory where they were; pickling and copying are refused.
CHURN = """
import gc, importlib, pickle, copy
import _lorimax_live
names = {names!r}
types = []
for name in names:
    m = importlib.import_module(name)
    # The extension types (the plain Python classes such as ActionDict have a dict).
    types += [t for t in vars(m).values()
              if isinstance(t, type) and t.__module__ == name and t.__dictoffset__ == 0]

def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4

for t in types:
    for _ in range(200):
        t()
gc.collect()
counts, rss = _lorimax_live.counts(), rss_kb()
for t in types:
    for _ in range(10**4):
        obj = t()
        del obj
gc.collect()
print(len(types), _lorimax_live.counts() == counts, rss_kb() - rss)
refused = []
for t in types:
    for dump in (pickle.dumps, copy.copy):
        try:
            dump(t())
        except TypeError as e:
            if str(e) == "no default __reduce__ due to non-trivial __cinit__":
                refused.append(t)
print(len(refused) == 2 * len(types), [t.__name__ for t in types if refused.count(t) != 2])
"""


def sanitizer_loaded():
    """AddressSanitizer holds freed blocks in quarantine, so the resident size grows by design;
    its leak detector reports what stays allocated instead."""
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


@pytest.mark.parametrize("names, n_types", [
    (["nubrix.core.c_core", "nubrix.core.box", "nubrix.topology.topology",
      "nubrix.trajectory.frame", "nubrix.core.coordinate_info_ext",
      "nubrix.core.topology_items_ext", "nubrix.core.parameter_records_ext",
      "nubrix.math.math_ext"], 8 + 1 + 2 + 1 + 1 + 3 + 15 + 3),
    (["nubrix.datasets.dataset_types_ext", "nubrix.datasets.dataset_list_ext",
      "nubrix.data_files_ext.data_files_ext", "nubrix.trajectory.c_traj.trajectory_ext",
      "nubrix.trajectory.c_traj.trajectory_writer_ext"], 22 + 1 + 2 + 1 + 1),
    (["nubrix.analysis.action_ext.action_ext", "nubrix.analysis.action_ext.actlane",
      "nubrix.analysis.analysis_ext.analysis_ext"], 83 + 1 + 39),
], ids=["values", "sets and trajectories", "actions and analyses"])
def test_construct_release_and_pickling(python, names, n_types):
    r = python(CHURN.format(names=names))
    lines = r.stdout.split("\n")
    assert r.returncode == 0, r.stderr
    n, same_counts, growth = lines[0].split()
    assert int(n) == n_types and same_counts == "True", r.stdout
    if not sanitizer_loaded():
        assert int(growth) < 1024, f"resident memory grew by {growth} KB"
    assert lines[1] == "True []", lines[1]


def test_each_construction_creates_one_library_object():
    import _lorimax_live
    from nubrix.analysis.action_ext import action_ext
    from nubrix.core.box import Box
    from nubrix.core.c_core import ArgList, AtomMask
    from nubrix.analysis.analysis_ext import analysis_ext
    from nubrix.core.coordinate_info_ext import CoordinateInfo
    from nubrix.core.topology_items_ext import Atom, Molecule
    from nubrix.data_files_ext.data_files_ext import DataFile, DataFileList
    from nubrix.datasets import dataset_types_ext as dt
    from nubrix.datasets.dataset_list_ext import DatasetList
    from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax

    # The counts each construction moves (a set's own members, such as the topology of a
    # coordinates set, count as well).
    cases = [
        (action_ext.Action_Rmsd, {"actions": 1}), (action_ext.Action, {"actions": 0}),
        (analysis_ext.Analysis_Hist, {"analyses": 1}), (analysis_ext.Analysis, {"analyses": 0}),
        (CoordinateInfo, {"coordinate_infos": 1}), (Atom, {"atoms": 1}),
        (Molecule, {"molecules": 1}), (DataFile, {"data_files": 1}),
        (DataFileList, {"data_file_lists": 1}), (DatasetList, {"data_set_lists": 1}),
        (dt.DatasetDouble, {"data_sets": 1}), (dt.Dataset1D, {"data_sets": 0}),
        (dt.Dataset, {"data_sets": 0}),
        (dt.DatasetCoords, {"topologies": 1, "data_sets": 0}),
        (dt.DatasetCoordsRef, {"data_sets": 1}),
        # The trajectory's topology views the set's own: only the set's topology is new.
        (TrajectoryLorimax, {"data_sets": 1, "topologies": 1}),
        (ArgList, {"arg_lists": 1}), (AtomMask, {"atom_masks": 1}), (Box, {"boxes": 1}),
    ]
    for cls, grows in cases:
        before = _lorimax_live.counts()
        obj = cls()
        after = _lorimax_live.counts()
        assert {k: after[k] - before[k] for k in grows} == grows, cls.__name__
        del obj
        import gc
        gc.collect()
        assert _lorimax_live.counts() == before, cls.__name__


def test_dimension_levels_refuse_what_they_do_not_take():
    from nubrix.datasets import dataset_types_ext as dt

    dt.Dataset(1, x=2)
    dt.Dataset1D(1, 2)
    dt.DatasetDouble(1)
    # The 2-D and 3-D levels take and ignore every argument.
    for cls in (dt.Dataset2D, dt.Dataset3D, dt.DatasetMatrixDouble, dt.DatasetGridFloat):
        assert cls(5, x=1)._base is None
    for cls, args, kwargs, text in [
        (dt.Dataset1D, (), {"x": 1}, "__cinit__() got an unexpected keyword argument 'x'"),
        (dt.DatasetDouble, (), {"y": 1}, "__cinit__() got an unexpected keyword argument 'y'"),
    ]:
        with pytest.raises(TypeError) as e:
            cls(*args, **kwargs)
        assert str(e.value) == text
    d = dt.Dataset()
    assert d._base is None
    d._base = d
    del d._base
    assert d._base is None
    assert dt.Dataset.__lorimax_dataset__ is None and dt.DatasetCoordsRef.__lorimax_dataset__ is None


def test_keyword_table_and_module_state():
    from nubrix.analysis.action_ext import action_ext, actlane
    from nubrix.datasets import dataset_list_ext, dsrecast
    from nubrix.trajectory.c_traj import trajectory_ext, trajectory_writer_ext
    from nubrix.utils.decorators import makesureABC

    table = action_ext._get_adict()
    assert len(table) == 92
    assert list(table)[:3] == ["align", "angle", "areapermol"]
    assert list(table)[-10:] == ["surf_LCPO", "surf_lcpo", "secstruct", "rms", "superpose",
                                 "drmsd", "rog", "zohvdiffusion", "symmrmsd", "hbond"]
    assert table["lipidorder"] is action_ext.Action_OrderParameter
    assert table["zohv_diffusion"] is action_ext.Action_ZOHV_Diffusion
    keys = action_ext.ActionDict().keys()
    assert keys == sorted(table) and keys[:4] == ["align", "angle", "areapermol", "atomiccorr"]
    d = action_ext.ActionDict()
    a = d["rms"]
    assert type(a) is action_ext.Action_Rmsd and d.action_holder is a
    with pytest.raises(KeyError):
        d["RMSD"]
    assert actlane.ActionDict is action_ext.ActionDict
    assert action_ext._ALL is vars(action_ext)
    assert action_ext.makesureABC is makesureABC
    assert dataset_list_ext.__all__ == ["DatasetList"]
    assert dataset_list_ext.dsrecast is dsrecast.dsrecast
    assert trajectory_writer_ext.TrajFormatDict["DCD"] == 6
    import nubrix.datasets
    assert nubrix.datasets.LorimaxDatasetList is dataset_list_ext.DatasetList
    with pytest.raises(AttributeError):
        nubrix.datasets.NoSuchName


@pytest.mark.parametrize("chunk, start, stop, pairs", [
    (2, 0, 5, [(0, 2), (2, 4), (4, 5)]),
    (2, 0, 4, [(0, 2), (2, 4)]),
    (3, 1, 2, [(1, 2)]),
    (2, 3, 3, []),
    (2, 5, 3, []),
    (5, 0, 5, [(0, 5)]),
])
def test_split_range(chunk, start, stop, pairs):
    from nubrix.trajectory.c_traj.trajectory_ext import _split_range

    assert list(_split_range(chunk, start, stop)) == pairs


def test_split_range_zero_chunk_fails_at_first_request():
    from nubrix.trajectory.c_traj.trajectory_ext import _split_range

    pieces = _split_range(0, 0, 5)
    with pytest.raises(ZeroDivisionError):
        next(pieces)


def test_the_web_loads_in_shuffled_orders(python):
    import random

    rng = random.Random(7)
    for _ in range(4):
        order = BINDING_MODULES + C_SIBLINGS
        rng.shuffle(order)
        r = python("".join(f"import {m}\n" for m in order) + "print('loaded')")
        assert r.stdout.strip() == "loaded", (order, r.stderr)


def test_cycles_through_object_fields_are_collected():
    import gc

    import _lorimax_live
    from nubrix.datasets import dataset_types_ext as dt
    from nubrix.trajectory.frame import Frame

    gc.collect()
    before = _lorimax_live.counts()
    for _ in range(100):
        d = dt.DatasetDouble()
        d._base = d
        c = dt.DatasetCoordsCRD()
        c._base = [c]
        f = Frame(3)
        f.top = f
    del d, c, f
    gc.collect()
    assert _lorimax_live.counts() == before
