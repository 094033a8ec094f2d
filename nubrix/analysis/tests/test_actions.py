import gc

import numpy as np
import pytest

from frames import fitted_rmsd, moved, radius_of_gyration, system
from nubrix.analysis.action_ext import action_ext
from nubrix.analysis.action_ext.action_ext import (Action, Action_Radgyr, Action_Rmsd,
                                                     Action_Strip, ActionDict, _get_adict)
from nubrix.analysis.action_ext.actlane import ActLane, _get_arglist
from nubrix.core.c_core import ArgList
from nubrix.data_files_ext.data_files_ext import DataFileList
from nubrix.datasets.dataset_list_ext import DatasetList
from nubrix.topology.topology import Topology
from nubrix.trajectory.frame import Frame
import _lorimax_live

KEYWORDS = (
    "align angle areapermol atomiccorr atomicfluct atommap autoimage average bounds box center "
    "channel checkchirality checkstructure closest clusterdihedral contacts createcrd density "
    "diffusion dihedral dipole distance distrmsd dnaiontracker drmsd dssp ekestro energy "
    "filterbydata fixatomorder fiximagedbonds gist grid gridfreeenergy hbond hydrogenbond image "
    "jcoupling lessplit lie lipidorder makestructure mask matrix minimage molsurf multidihedral "
    "multivector nastruct nativecontacts nmrrst orderparameter outtraj pairdist pairwise principal "
    "projection pucker radgyr radial randomizeions remap replicatecell rms rmsd rog rotate "
    "runningavg scale secstruct setvelocity spam strip superpose surf surf_LCPO surf_lcpo "
    "symmetricrmsd symmrmsd temperature translate unstrip unwrap vector velocityautocorr volmap "
    "volume watershell xtalsymm zohv_diffusion zohvdiffusion").split()


@pytest.fixture(scope="module")
def villin():
    top, xyz = system("villin_gas")
    return top, xyz, moved(xyz, 8)


def frames_of(coords):
    return [Frame(len(c), np.ascontiguousarray(c)) for c in coords]


def ca_indices(top):
    return np.array(top("@CA").indices)


# Keyword table.

def test_keyword_table_lists_every_action_once_sorted():
    assert ActionDict().keys() == KEYWORDS and len(_get_adict()) == 92
    table = _get_adict()
    assert list(table)[-10:] == ["surf_LCPO", "surf_lcpo", "secstruct", "rms", "superpose",
                                 "drmsd", "rog", "zohvdiffusion", "symmrmsd", "hbond"]
    assert "Action_LipidOrder" in dir(action_ext) and action_ext.Action_LipidOrder not in \
        table.values()


@pytest.mark.parametrize("key, cls", [
    ("radgyr", "Action_Radgyr"), ("rog", "Action_Radgyr"), ("lipidorder", "Action_OrderParameter"),
    ("surf_LCPO", "Action_Surf"), ("surf_lcpo", "Action_Surf"), ("surf", "Action_Surf"),
    ("zohv_diffusion", "Action_ZOHV_Diffusion"), ("zohvdiffusion", "Action_ZOHV_Diffusion"),
    ("superpose", "Action_Rmsd"), ("hbond", "Action_HydrogenBond")])
def test_keywords_and_aliases_make_new_wrappers(key, cls):
    d = ActionDict()
    a, b = d[key], d[key]
    assert type(a).__name__ == cls and type(b) is type(a) and a is not b
    assert d.action_holder is b


def test_unknown_keyword_and_table_independence():
    d = ActionDict()
    first = d["box"]
    with pytest.raises(KeyError, match="Surf"):
        d["Surf"]
    assert d.action_holder is first
    with pytest.raises(TypeError):
        d.__getitem__()
    d.adict.clear()
    assert len(ActionDict().adict) == 92
    assert d.__del__() is None and not hasattr(d, "action_holder")
    d.action_holder = None  # finalisation removes it once more


# Action wrapper: per-frame values against NumPy.

def test_radgyr_and_rmsd_per_frame_against_numpy(villin):
    top, xyz, coords = villin
    ca = ca_indices(top)
    expect_rog = [radius_of_gyration(c[ca]) for c in coords]
    expect_rms = [fitted_rmsd(coords[0][ca], c[ca]) for c in coords]
    assert max(expect_rms) > 0.04

    dsl = DatasetList()
    rog = Action_Radgyr("@CA", top, dsl)
    frames = frames_of(coords)
    for f in frames[:3]:
        rog.compute(f)
    assert rog.n_frames == 3
    rog.compute(frames[3:])  # a list of frames goes through one by one
    assert rog.n_frames == len(frames)
    np.testing.assert_allclose(dsl[0].values, expect_rog, rtol=0, atol=1e-8)

    lane_dsl = DatasetList()
    lane = ActLane(["rmsd first @CA", "radgyr @CA"], top=top, dslist=lane_dsl,
                   dflist=DataFileList())
    assert not lane.is_setup and lane.n_frames == 0
    lane.compute(frames[:4])
    lane.compute(frames[4:])
    assert lane.is_setup and lane.n_frames == len(frames)
    values = lane_dsl.to_dict()
    assert list(values) == ["RMSD_0", "RoG_0"]
    np.testing.assert_allclose(values["RMSD_0"], expect_rms, rtol=0, atol=1e-8)
    np.testing.assert_allclose(values["RoG_0"], expect_rog, rtol=0, atol=1e-8)


def test_counter_starts_at_zero_continues_and_resets(villin):
    top, xyz, coords = villin
    seen = []

    class Counting(ActLane):
        def setup(self, *args, **kwargs):
            seen.append("setup")
            return ActLane.setup(self, *args, **kwargs)

    dsl = DatasetList()
    lane = Counting(["radgyr @CA"], top=top, dslist=dsl)
    frames = frames_of(coords[:3])
    lane.compute(frames[0])
    lane.compute(frames[1:])
    assert seen == ["setup"] and lane.n_frames == 3
    lane.is_setup = False
    lane.compute(frames[0])
    assert seen == ["setup", "setup"] and lane.n_frames == 4

    w = Action_Radgyr("@CA", top, DatasetList())
    w.compute(frames[0])
    w.compute(frames[1])
    assert w.n_frames == 2
    assert w.reset_counter() is None and w.n_frames == 0
    w.n_frames = 7.9
    assert w.n_frames == 7


def test_frame_copy_and_in_place_change(villin):
    top, xyz, _ = villin
    w = ActionDict()["translate"]
    w.read_input("x 1.5", top=top, dslist=DatasetList(), dflist=DataFileList())
    w.setup(top)
    f = Frame(len(xyz), xyz.copy())
    new = w.compute(f, get_new_frame=True)
    assert isinstance(new, Frame) and new is not f
    np.testing.assert_allclose(f.xyz[:, 0], xyz[:, 0] + 1.5, atol=1e-12)
    np.testing.assert_array_equal(new.xyz, f.xyz)
    new.xyz[0, 0] = -99.0
    assert f.xyz[0, 0] != -99.0
    assert w.compute(f) is None


def test_constructor_without_top_or_dslist_only_stores(villin):
    top, _, _ = villin
    dsl = DatasetList()
    for w in (Action_Radgyr("@CA", None, dsl), Action_Radgyr("@CA", top)):
        assert w._command == "@CA" and isinstance(w._dflist, DataFileList)
    assert dsl.size == 0
    w = Action_Radgyr("@CA", top, dsl)
    assert dsl.size == 1 and w._dslist is dsl
    del w._dslist
    assert w._dslist is None


# Set-up: a new topology, the coordinate dicts, and a mask of no atoms.

def test_strip_gives_the_stripped_topology_and_keeps_crdinfo():
    top, xyz = system("ala2_water")
    assert top.n_atoms > 22
    w = Action_Strip()
    w.read_input(":WAT", top=top, dslist=DatasetList(), dflist=DataFileList())
    info = {"has_velocity": True}
    new = w.setup(top, info, get_new_top=True)
    assert isinstance(new, Topology) and new.n_atoms == 22 and top.n_atoms > 22
    assert info == {"has_velocity": True}
    assert w.setup(top) is None
    assert action_ext._defaults["setup"][1] == {}
    f = Frame(top.n_atoms, xyz.copy())
    out = w.compute(f, True)
    np.testing.assert_array_equal(out.xyz, xyz[:22])


def test_box_comes_from_crdinfo_or_top():
    from nubrix.core.box import Box
    top, _ = system("ala2_water")
    lane_info = {"box": Box()}
    lane = ActLane(top=top, dslist=DatasetList(), crdinfo=lane_info)
    lane.setup(top)
    lane.setup(top, {})
    assert lane_info == {"box": lane_info["box"]} and len(lane_info) == 1
    with pytest.raises(TypeError, match="Cannot convert int to nubrix.core.box.Box"):
        lane.setup(top, {"box": 3})


def test_mask_of_no_atoms_fails_setup(villin):
    top, _, _ = villin
    w = Action_Radgyr()
    w.read_input(":NOPE", top=top, dslist=DatasetList(), dflist=DataFileList())
    with pytest.raises(RuntimeError) as e:
        w.setup(top)
    # The library's reason travels in the error.
    assert str(e.value) == ("Failed to setup action Action_Radgyr\n"
                            "Warning: radgyr: mask ':NOPE' selects no atoms.")


def test_a_frame_the_wrapper_refuses_raises_its_reason(capfd):
    # The topology has a box, the frame none: imaging cannot place it.
    top, xyz = system("ala2_water")
    f = Frame(len(xyz), np.ascontiguousarray(xyz))
    with pytest.raises(ValueError) as e:
        ActionDict()["image"]("", f, top, dslist=DatasetList())
    assert str(e.value) == "frame 1: the action refused it\nError: image: the frame has no box."
    assert capfd.readouterr().err == ""


def test_master_and_call_share_the_default_list(villin):
    top, xyz, _ = villin
    f = Frame(len(xyz), xyz.copy())
    a = ActionDict()["radgyr"]
    first = a("@CA", f, top)
    second = ActionDict()["radgyr"]("@CA name second", f, top)
    assert first is second and isinstance(first, DatasetList)
    assert "second" in first.get_legends()


# Refusals.

def test_action_refusals(villin):
    top, _, _ = villin
    w = Action_Radgyr()
    dsl, dfl = DatasetList(), DataFileList()
    cases = [
        (lambda: Action_Radgyr("@CA", 3), TypeError,
         "Argument 'top' has incorrect type (expected nubrix.topology.topology.Topology, "
         "got int)"),
        (lambda: Action_Radgyr("@CA", top, []), TypeError,
         "Argument 'dslist' has incorrect type (expected "
         "nubrix.datasets.dataset_list_ext.DatasetList, got list)"),
        (lambda: Action_Radgyr("", None, None, None, 5), TypeError,
         "__init__() takes at most 4 positional arguments (5 given)"),
        (lambda: w.read_input(None, top, dsl, dfl), UnboundLocalError,
         "local variable 'arglist' referenced before assignment"),
        (lambda: w.read_input("@CA", top, None, dfl), TypeError,
         "Argument 'dslist' has incorrect type (expected "
         "nubrix.datasets.dataset_list_ext.DatasetList, got NoneType)"),
        (lambda: w.read_input("@CA", top, dsl, None), TypeError,
         "Argument 'dflist' has incorrect type (expected "
         "nubrix.data_files_ext.data_files_ext.DataFileList, got NoneType)"),
        (lambda: w.read_input("@CA", bogus=1), TypeError,
         "read_input() got an unexpected keyword argument 'bogus'"),
        (lambda: w.read_input("@CA", command="x"), TypeError,
         "read_input() got multiple values for keyword argument 'command'"),
        (lambda: w.read_input("@CA", top, dsl, dfl, 2 ** 40), OverflowError,
         "value too large to convert to int"),
        (lambda: w.setup(None), TypeError,
         "Argument 'top' has incorrect type (expected nubrix.topology.topology.Topology, "
         "got NoneType)"),
        (lambda: w.setup(top, None), AttributeError, "'NoneType' object has no attribute 'items'"),
        (lambda: w.setup(top, {}, "x"), TypeError, "an integer is required"),
        (lambda: w.compute([3]), TypeError, "int is neither a Frame nor a trajectory"),
        (lambda: ActionDict()["nastruct"].read_input("", top, dsl, dfl), ValueError,
         "ERROR: Action_NAstruct\nAction_NAstruct: not available in this build"),
        (lambda: Action().read_input(), TypeError,
         "Action is a base class: use one of its subclasses"),
        (lambda: Action().post_process(), TypeError,
         "Action is a base class: use one of its subclasses"),
        (lambda: w.__reduce__(), TypeError, "no default __reduce__ due to non-trivial __cinit__"),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text, text
    with pytest.raises(NotImplementedError, match="__del__"):
        del w.n_frames
    with pytest.raises(AttributeError):
        w.anything = 1
    # The kept topology was replaced before the command was refused.
    assert str(w) == repr(w) == "<nubrix.actions.LorimaxActions.Action_Radgyr>"
    assert str(Action()) == "<nubrix.actions.LorimaxActions.Action>"

    class Mine(Action_Radgyr):
        pass
    assert str(Mine()) == "<nubrix.actions.LorimaxActions.Mine>"
    assert Action.setup.__doc__.startswith(
        "Action.setup(self, Topology top=Topology(), crdinfo={}, n_frames_t=0, get_new_top=False)")
    assert Action.__doc__.startswith("Action(command=u'', Topology top=None, DatasetList "
                                     "dslist=None, DataFileList dflist=DataFileList())")
    assert Action_Radgyr.help.__doc__ == "Action_Radgyr.help(self)"


def test_del_releases_once_and_leaves_no_action(villin):
    top, xyz, _ = villin
    gc.collect()
    before = _lorimax_live.counts()["actions"]
    w = Action_Rmsd()
    assert _lorimax_live.counts()["actions"] == before + 1
    assert w.__del__() is None and _lorimax_live.counts()["actions"] == before
    w.__del__()
    for call in (w.help, lambda: w.read_input("@CA", top, DatasetList(), DataFileList()),
                 w.post_process):
        with pytest.raises(ValueError, match="holds no library action"):
            call()
    del w
    gc.collect()
    assert _lorimax_live.counts()["actions"] == before


def test_help_prints_the_library_help(capfd):
    assert Action_Radgyr().help() is None
    assert "radgyr [name <set>]" in capfd.readouterr().out


# Action list.

def test_lane_lines_split_at_the_first_blank(villin):
    top, _, _ = villin
    seen = []

    class Recording(ActLane):
        def add(self, *args, **kwargs):
            seen.append((args, kwargs["command"]))

    Recording(["  center :1  ", "hbond :3,8,10", "center  :1", "radgyr", "a\tb c"], top=top)
    assert [(a[0], c) for a, c in seen] == [("center", ":1"), ("hbond", ":3,8,10"),
                                            ("center", " :1"), ("radgyr", ""), ("a\tb", "c")]
    seen.clear()
    Recording(["radgyr"], top=None)
    assert seen == []
    with pytest.raises(KeyError):
        ActLane(["   "], top=top)
    with pytest.raises(KeyError, match="'c'"):
        ActLane("center", top=top)   # a text is read character by character


@pytest.mark.parametrize("keyword, says", [
    ("hbnd", "'hbnd' is no action keyword; the nearest: 'hbond'"),
    ("RMSD", "'RMSD' is no action keyword; the nearest: 'rmsd'"),
    ("radgyration", "'radgyration' is no action keyword; the nearest: 'radgyr'"),
    ("qqqqzz", "'qqqqzz' is no action keyword; ActionDict().keys() lists them"),
])
def test_misspelt_keyword_names_the_nearest(keyword, says):
    with pytest.raises(KeyError) as e:
        ActionDict()[keyword]
    assert e.value.args[0].startswith(says), e.value.args[0]


def test_refused_action_gives_its_reason_once(villin, capfd):
    top, _, _ = villin
    lane = ActLane(top=top)
    capfd.readouterr()
    with pytest.raises(ValueError) as e:
        lane.add("nastruct", "x", dslist=DatasetList(), dflist=DataFileList())
    assert "Action_NAstruct" in str(e.value)
    assert "Action_NAstruct" not in capfd.readouterr().err


def test_lane_refusals(villin):
    top, _, _ = villin
    lane = ActLane(top=top)
    assert lane._dslist is action_lane_defaults()[0] and lane._dflist is \
        action_lane_defaults()[1]
    dsl, dfl = DatasetList(), DataFileList()
    before = dsl.size
    lane.add("radgyr", "@CA", dslist=dsl, dflist=dfl)
    with pytest.raises(ValueError) as e:
        lane.add("nastruct", "x", dslist=dsl, dflist=dfl)
    # the library's reason travels in the error, not also on standard error
    first, reason = str(e.value).split("\n", 1)
    assert first == "ERROR: nastruct x" and reason.startswith("Action_NAstruct: ")
    with pytest.raises(KeyError, match="Radgyr"):
        lane.add("Radgyr", "@CA", dslist=dsl)
    with pytest.raises(TypeError, match="Cannot convert int to "
                       "nubrix.analysis.action_ext.action_ext.Action"):
        lane.add(5, "@CA", dslist=dsl, dflist=dfl)
    for kw, name in (({"action": None}, "action"), ({"dslist": None}, "dslist"),
                     ({"dflist": None}, "dflist")):
        args = {"action": "radgyr", "command": "@CA", "dslist": dsl, "dflist": dfl}
        args.update(kw)
        with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
            lane.add(**args)
    w = Action_Radgyr()
    lane.add(w, "@CA", dslist=dsl, dflist=dfl)
    with pytest.raises(ValueError, match="already handed to an action list"):
        ActLane(top=top).add(w, "@CA", dslist=dsl, dflist=dfl)
    assert dsl.size == before + 2
    with pytest.raises(OverflowError, match="can't convert negative value to unsigned int"):
        lane.n_frames = -1
    for name in ("is_setup", "n_frames"):
        with pytest.raises(NotImplementedError, match="__del__"):
            delattr(lane, name)
    del lane._crdinfo
    assert lane._crdinfo is None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'items'"):
        lane.setup(top)
    with pytest.raises(TypeError, match=r"setup\(\) takes at least 1 positional argument "
                       r"\(0 given\)"):
        lane.setup()
    with pytest.raises(TypeError, match="no default __reduce__"):
        lane.__reduce__()
    assert _get_arglist(a := ArgList("x")) is a and isinstance(_get_arglist("x y"), ArgList)


def action_lane_defaults():
    from nubrix.analysis.action_ext import actlane
    return actlane._defaults["init"]


def test_handed_wrapper_outlives_its_list(villin, capfd):
    top, xyz, _ = villin
    gc.collect()
    before = _lorimax_live.counts()["actions"]
    w = Action_Radgyr()
    lane = ActLane(top=top, dslist=DatasetList())
    lane.add(w, "@CA", dslist=DatasetList(), dflist=DataFileList())
    del lane
    gc.collect()
    w.help()
    assert "radgyr" in capfd.readouterr().out
    del w
    gc.collect()
    assert _lorimax_live.counts()["actions"] == before


def test_add_without_dslist_uses_the_shared_add_list(villin):
    from nubrix.analysis.action_ext import actlane
    top, _, _ = villin
    shared = actlane._defaults["add"][0]
    n = shared.size
    mine = DatasetList()
    lane = ActLane(top=top, dslist=mine)
    lane.add("radgyr", "@CA")
    assert shared.size == n + 1 and mine.size == 0


def test_out_files_are_written_and_read_back(villin, tmp_path):
    top, _, coords = villin
    out = tmp_path / "rog.dat"
    dsl, dfl = DatasetList(), DataFileList()
    lane = ActLane([f"radgyr @CA out {out}", f"rmsd first @CA out {out}"], top=top,
                   dslist=dsl, dflist=dfl)
    lane.compute(frames_of(coords))
    assert not out.exists()
    dfl.write_all_data_files_ext()
    back = DatasetList()
    back.read_data(str(out))
    assert back.size == 2
    for written, read in zip(dsl, back):
        np.testing.assert_allclose(read.values, written.values, rtol=0, atol=5e-4)
