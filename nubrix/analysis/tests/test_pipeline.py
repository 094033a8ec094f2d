import re
from collections import OrderedDict

import numpy as np
import pytest

from frames import fitted_rmsd, moved, radius_of_gyration, system
from nubrix.analysis.action_ext import actlane
from nubrix.analysis.action_ext.actlane import compute, pipe
from nubrix.datasets.dataset_list_ext import DatasetList
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter
from nubrix.trajectory.frame import Frame


@pytest.fixture(scope="module")
def villin(tmp_path_factory):
    """villin_gas under random rigid motions with noise, written to NetCDF and loaded again; the
    NumPy references use the float32 coordinates read back."""
    top, xyz = system("villin_gas")
    path = tmp_path_factory.mktemp("pipe") / "villin.nc"
    with TrajectoryWriter(str(path), top) as w:
        for c in moved(xyz, 6, seed=3):
            w.write(Frame(len(c), np.ascontiguousarray(c)))
    traj = TrajectoryLorimax()
    traj._load(str(path), top)
    return traj, traj.xyz


def ca_of(traj):
    return np.array(traj.top("@CA").indices)


def test_compute_writes_the_data_files_its_commands_name(villin, tmp_path, monkeypatch):
    traj, xyz = villin
    ca = ca_of(traj)
    monkeypatch.chdir(tmp_path)
    out = compute(["radgyr @CA out rg.dat"], traj)
    rog = [radius_of_gyration(c[ca]) for c in xyz]
    rows = [line.split() for line in (tmp_path / "rg.dat").read_text().splitlines()]
    assert rows[0] == ["#Frame", "RoG_0"]
    assert [int(r[0]) for r in rows[1:]] == list(range(1, len(xyz) + 1))
    np.testing.assert_allclose([float(r[1]) for r in rows[1:]], rog, atol=1e-4)
    np.testing.assert_allclose(list(out.values())[0], rog, atol=1e-8)
    # A file that cannot be written is refused, not left out without a word.
    with pytest.raises(ValueError, match="nofolder/rg.dat"):
        compute(["radgyr @CA out nofolder/rg.dat"], traj)


def test_compute_text_of_four_lines_against_numpy(villin):
    traj, xyz = villin
    ca = ca_of(traj)
    text = "rms first @CA\nradgyr @CA\n\n   distance @1 @30   \n"
    out = compute(text, traj)
    assert isinstance(out, OrderedDict) and list(out) == ["RMSD_0", "RoG_0", "Dis_0"]
    rms, rog, dist = out.values()
    np.testing.assert_allclose(rms, [fitted_rmsd(xyz[0][ca], c[ca]) for c in xyz], atol=1e-8)
    np.testing.assert_allclose(rog, [radius_of_gyration(c[ca]) for c in xyz], atol=1e-8)
    np.testing.assert_allclose(dist, np.linalg.norm(xyz[:, 0] - xyz[:, 29], axis=1), atol=1e-8)
    for form in (["rms first @CA", "radgyr @CA"], ("rms first @CA", "radgyr @CA")):
        again = compute(form, traj)
        np.testing.assert_allclose(list(again.values())[1], rog, atol=1e-12)


def test_reference_sets_are_left_out(villin):
    traj, xyz = villin
    ca = ca_of(traj)
    ref = traj[3]
    out = compute(["rms reference @CA"], traj, ref=ref)
    assert len(out) == 1
    np.testing.assert_allclose(list(out.values())[0],
                               [fitted_rmsd(xyz[3][ca], c[ca]) for c in xyz], atol=1e-8)
    two = compute(["radgyr @CA"], traj, ref=[traj[0], traj[1]])
    assert len(two) == 1
    assert len(compute(["radgyr @CA"], traj, ref=[])) == 1


@pytest.mark.parametrize("lines, named, reason", [
    (["radgyr :ALAX"], "radgyr :ALAX", "its mask selects no atoms"),
    # Number lists with a gap would select residue 1: refused, with the mask named.
    (["radgyr :-"], "radgyr :-", r"its set-up failed\nError: mask ':-': the number list"),
    (["radgyr :1-"], "radgyr :1-", r"its set-up failed\nError: mask ':1-': the number list"),
    (["distance @1 @5,"], "distance @1 @5,", r"its set-up failed\nError: mask '@5,': the number"),
    (["strip :1-", "radgyr"], "strip :1-", r"its set-up failed\nError: mask ':1-'"),
    ("radgyr @CA\n  distance @1 @QQ  \n", "distance @1 @QQ", "its mask selects no atoms"),
    (("rms first @CA", "radgyr :NOSUCH"), "radgyr :NOSUCH",
     r"its set-up failed\nError: mask ':NOSUCH': .*residue name should not have more than 4"),
])
def test_compute_refuses_an_action_left_out(villin, capfd, lines, named, reason):
    traj, xyz = villin
    with pytest.raises(ValueError, match="action '" + re.escape(named) + "': " + reason):
        compute(lines, traj)
    assert capfd.readouterr().err == ""  # the reason is in the error, not on standard error
    assert traj.n_frames == len(xyz) and np.array_equal(traj.xyz, xyz)
    # The frames still go through pipe, which leaves an action that selects nothing out; a
    # set-up that fails it refuses too.
    assert sum(1 for _ in pipe(traj, ["radgyr :ALAX"])) == len(xyz)
    if "set-up failed" in reason:
        with pytest.raises(ValueError, match="action '" + re.escape(named) + "': " + reason):
            next(pipe(traj, lines))


def test_callable_other_objects_and_progress(villin, monkeypatch):
    traj, _ = villin
    seen = []

    def f(*args, **kwargs):
        seen.append((args, kwargs))
        return "done"

    assert compute(f, traj, 1, k=2, color="red") == "done"
    assert seen[-1] == ((traj, 1), {"k": 2})
    compute(f, traj, color=None)
    assert seen[-1] == ((traj,), {"color": None})
    assert compute(42, traj) is None

    import nubrix.utils.progress as progress
    bars, displays = [], []
    monkeypatch.setattr(progress, "make_bar", lambda i, n: bars.append((i, n)))
    monkeypatch.setattr(progress, "init_display", lambda c: displays.append(c))
    compute(["radgyr @CA"], traj, progress=2)
    assert bars == [(0, 6), (2, 6), (4, 6), (6, 6)] and displays == ["#0080FF"]


def test_pipe_hands_out_the_trajectory_frames_centred(villin):
    traj, xyz = villin
    got = []
    for frame in pipe(traj, ["center :1 origin"]):
        got.append((frame, np.array(frame.xyz)))
    assert len(got) == len(xyz) and all(f is got[0][0] for f, _ in got)
    for (_, c), raw in zip(got, xyz):
        res1 = np.array(traj.top(":1").indices)
        np.testing.assert_allclose(c[res1].mean(axis=0), 0.0, atol=1e-9)
        np.testing.assert_allclose(c - c[0], raw - raw[0], atol=1e-9)
    lazy = pipe(traj, ["nosuchaction"])
    with pytest.raises(KeyError):
        next(lazy)
    with pytest.raises(TypeError, match="Argument 'dslist' has incorrect type"):
        pipe(traj, ["radgyr"], 3)


@pytest.mark.parametrize("lines, kept", [
    (["strip :WAT"], "!:WAT"), (["strip :WAT", "center origin"], "!:WAT"),
    (["strip @H="], "!@H="), (["strip :WAT", "unstrip"], "*")])
def test_pipe_hands_out_the_frames_a_strip_leaves(tmp_path, lines, kept):
    top, xyz = system("ala2_water")
    path = tmp_path / "water.nc"
    with TrajectoryWriter(str(path), top) as w:
        for c in moved(xyz, 3, seed=4):
            w.write(Frame(len(c), np.ascontiguousarray(c)))
    traj = TrajectoryLorimax(str(path), top)
    keep = np.array(top(kept).indices)
    got = [np.array(f.xyz) for f in pipe(traj, lines)]
    assert len(got) == 3
    for c, raw in zip(got, traj.xyz):
        assert c.shape == (len(keep), 3)
        want = raw[keep] - (raw[keep].mean(axis=0) if "center origin" in lines else 0.0)
        np.testing.assert_allclose(c, want, atol=1e-9)
    assert traj.n_atoms == 2218 and np.array_equal(traj.xyz[0], traj[0].xyz)


def test_pipe_with_frame_indices_starts_at_zero_and_shares_the_default_list(villin):
    traj, xyz = villin
    shared = actlane._defaults["pipe_dslist"]
    n = shared.size
    frames = [np.array(f.xyz) for f in pipe(traj, ["radgyr @CA"], frame_indices=[2, 4])]
    assert len(frames) == 2 and np.array_equal(frames[0], xyz[2])
    list(pipe(traj, ["radgyr @CA"]))
    assert shared.size == n + 2
    values = shared[n].values
    assert len(values) == 2  # frames 2 and 4 went in as numbers 0 and 1
    assert len(shared[n + 1].values) == len(xyz)


def test_an_output_that_is_the_trajectory_being_read_is_refused(tmp_path, monkeypatch):
    """outtraj, a writer and a data file on the file the frames come from, under its name or
    another, are refused before anything is written; the frames read afterwards are the file's."""
    import os
    from nubrix.analysis.action_ext.actlane import ActLane
    from nubrix.data_files_ext.data_files_ext import DataFileList
    top, xyz = system("villin_gas")
    path = tmp_path / "md.nc"
    with TrajectoryWriter(str(path), top) as w:
        for c in moved(xyz, 10, seed=5):
            w.write(Frame(len(c), np.ascontiguousarray(c)))
    before = path.read_bytes()
    os.link(path, tmp_path / "same.nc")
    monkeypatch.chdir(tmp_path)
    traj = TrajectoryLorimax()
    traj._load(str(path), top)
    xyz_read = traj.xyz
    first3 = np.array(top(":1-3").indices)
    rog = [radius_of_gyration(c[first3]) for c in xyz_read]
    for lines in (["outtraj md.nc", "radgyr :1-3"], ["outtraj " + str(path), "radgyr :NOSUCH"],
                  ["outtraj same.nc", "radgyr :1-3"]):
        with pytest.raises(ValueError, match="is the same file as the trajectory being read"):
            compute(lines, traj)
        assert path.read_bytes() == before, lines
    # The writer raises the reason and writes nothing.
    with pytest.raises(ValueError, match='the output trajectory "same.nc" is the same file as '
                       'the trajectory being read'):
        TrajectoryWriter("same.nc", top)
    assert path.read_bytes() == before
    files = DataFileList()
    lane = ActLane(["radgyr :1-3 out same.nc"], top=traj.top, dslist=DatasetList(), dflist=files)
    lane.compute(traj)
    with pytest.raises(ValueError, match='the data file "same.nc" is the same file as the '
                       'trajectory being read'):
        files.write_all_data_files_ext()
    assert path.read_bytes() == before
    assert np.array_equal(traj.xyz, xyz_read)
    # Another file is written, and the radii are those of every frame read.
    out = compute(["outtraj other.nc", "radgyr :1-3"], traj)
    np.testing.assert_allclose(list(out.values())[0], rog, atol=1e-8)
    again = TrajectoryLorimax()
    again._load(str(tmp_path / "other.nc"), top)
    assert again.n_frames == 10 and np.array_equal(again.xyz, xyz_read)


def test_an_output_another_run_writes_is_refused(tmp_path, monkeypatch):
    """A trajectory or data file another run holds (its lock file beside it, locked as a run of
    the engine holds it) is refused by outtraj, the writer and the data files, under its name or
    a link, and is left as it was; a writer into a missing folder raises its reason too."""
    import fcntl
    import os
    from nubrix.analysis.action_ext.actlane import ActLane
    from nubrix.data_files_ext.data_files_ext import DataFileList
    top, xyz = system("villin_gas")
    monkeypatch.chdir(tmp_path)
    with TrajectoryWriter("frames.nc", top) as w:
        for c in moved(xyz, 3, seed=7):
            w.write(Frame(len(c), np.ascontiguousarray(c)))
    assert not os.path.exists("frames.nc.lock")
    traj = TrajectoryLorimax()
    traj._load("frames.nc", top)
    earlier = b"an earlier run's frames\n"
    (tmp_path / "md.nc").write_bytes(earlier)
    (tmp_path / "rog.dat").write_bytes(earlier)
    os.symlink("md.nc", "link.nc")
    held = []
    # As another run (the parent process's id) would hold them.
    for name in ("md.nc.lock", "rog.dat.lock"):
        f = open(name, "w")
        f.write("%d\n" % os.getppid())
        f.flush()
        fcntl.flock(f, fcntl.LOCK_EX)
        held.append(f)
    try:
        busy = 'is being written by another run: process %d holds its lock file' % os.getppid()
        for name in ("md.nc", "link.nc"):
            with pytest.raises(ValueError, match=busy):
                compute(["outtraj " + name, "radgyr :1-3"], traj)
            with pytest.raises(ValueError, match=busy):
                TrajectoryWriter(name, top)
        files = DataFileList()
        lane = ActLane(["radgyr :1-3 out rog.dat"], top=traj.top, dslist=DatasetList(),
                       dflist=files)
        lane.compute(traj)
        with pytest.raises(ValueError, match=busy):
            files.write_all_data_files_ext()
        assert (tmp_path / "md.nc").read_bytes() == earlier
        assert (tmp_path / "rog.dat").read_bytes() == earlier
    finally:
        for f in held:
            f.close()
    # Free again (the locks of a run that is gone taken over): written, and no lock is left.
    compute(["outtraj link.nc", "radgyr :1-3"], traj)
    files.write_all_data_files_ext()
    assert (tmp_path / "md.nc").read_bytes() != earlier
    assert (tmp_path / "rog.dat").read_bytes().startswith(b"#Frame")
    assert list(tmp_path.glob("*.lock")) == []
    with pytest.raises(ValueError, match="no_such_folder"):
        TrajectoryWriter(str(tmp_path / "no_such_folder" / "x.nc"), top)
