import numpy as np
import pytest

from ncfiles import read_netcdf, write_netcdf
from nubrix.core.box import Box
from nubrix.core.c_core import ArgList
from nubrix.topology.topology import Topology
from nubrix.trajectory.c_traj import trajectory_writer_ext
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter
from nubrix.trajectory.frame import Frame
import _lorimax_live

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
TOP = str(DATA / "ala2_gas" / "system.top")
FORMATS = ["VELMONETCDF", "VELMORESTARTNC", "PDBFILE", "PDB", "MOL2FILE", "MOL2", "CIF",
           "CHARMMDCD", "DCD", "GMXTRX", "TRX", "BINPOS", "VELMORESTART", "VELMOTRAJ", "XJQ",
           "SDF", "CONFLIB"]


@pytest.fixture(scope="module")
def frames():
    rng = np.random.default_rng(2)
    coords = rng.uniform(-9.0, 9.0, size=(5, 22, 3))
    return Topology(TOP), coords


def frame_of(xyz, box=None):
    f = Frame(len(xyz), np.ascontiguousarray(xyz))
    if box is not None:
        f.box = box
    return f


def read_back(path, top):
    t = TrajectoryLorimax()
    t._load(str(path), top)
    return t.xyz


@pytest.mark.parametrize("name, kwargs, atol", [
    ("out.nc", {}, 0.0), ("out.crd", {}, 5e-4), ("out.mdcrd", {"format": "velmotraj"}, 5e-4),
    ("out.pdb", {}, 5e-4), ("out.dat", {"format": "PDB"}, 5e-4)])
def test_outputs_read_back_to_their_rounding(frames, tmp_path, name, kwargs, atol):
    top, coords = frames
    path = tmp_path / name
    with TrajectoryWriter(str(path), top=top, **kwargs) as w:
        for c in coords:
            w.write(frame_of(c))
    got = read_back(path, top)
    if atol == 0.0:
        # NetCDF holds float32: bit for bit in both readers.
        expect = coords.astype(np.float32).astype(np.float64)
        assert np.array_equal(got, expect)
        assert np.array_equal(read_netcdf(path), coords.astype(np.float32))
    else:
        assert got.shape == coords.shape
        np.testing.assert_allclose(got, coords, rtol=0, atol=atol)


def test_restart_output_holds_the_last_frame_to_its_rounding(frames, tmp_path):
    top, coords = frames
    path = tmp_path / "last.rst7"
    w = TrajectoryWriter()
    w.open(str(path), top)
    for c in coords:
        w.write(frame_of(c))
    w.close()
    np.testing.assert_allclose(read_back(path, top)[0], coords[-1], rtol=0, atol=5e-8)


def test_boxes_are_written_with_the_crdinfo_box(frames, tmp_path):
    top, coords = frames
    path = tmp_path / "boxed.nc"
    cell = [30.0, 31.0, 32.0, 90.0, 90.0, 90.0]
    info = {"box": Box(cell)}
    with TrajectoryWriter(str(path), top, info) as w:
        w.write(frame_of(coords[0], Box(cell)))
    assert list(info) == ["box"]
    t = TrajectoryLorimax()
    t._load(str(path), top)
    np.testing.assert_allclose(t.unitcells[0], cell)


def test_frames_keep_their_boxes_under_a_topology_without_one(frames, tmp_path):
    # The dipeptide's topology has no box: the first frame's box makes the file's cell.
    top, coords = frames
    cells = [[30.0, 31.0, 32.0, 90.0, 90.0, 90.0], [30.5, 31.5, 32.5, 90.0, 90.0, 90.0]]
    path = tmp_path / "boxed.nc"
    with TrajectoryWriter(str(path), top=top) as w:
        for c, cell in zip(coords, cells):
            w.write(frame_of(c, Box(cell)))
    import netCDF4
    with netCDF4.Dataset(str(path)) as nc:
        np.testing.assert_allclose(nc.variables["cell_lengths"][:], [c[:3] for c in cells])
        np.testing.assert_allclose(nc.variables["cell_angles"][:], [c[3:] for c in cells])
    assert read_netcdf(path).shape[0] == 2


def test_a_file_that_cannot_hold_the_trajectory_is_refused_and_kept(frames, tmp_path):
    # The NetCDF library removes a file its create fails on: a pipe, or (as a user) a file
    # without write permission, is refused before it and stays.
    top, _ = frames
    pipe = tmp_path / "pipe.nc"
    os.mkfifo(pipe)
    with pytest.raises(ValueError, match="not a regular file"):
        TrajectoryWriter(str(pipe), top=top)
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode)
    if os.geteuid() != 0:
        pytest.skip("the write-protected file is tried as another user, from root")
    folder = pathlib.Path(tempfile.mkdtemp(dir="/tmp"))
    try:
        folder.chmod(0o777)
        kept = folder / "md.nc"
        kept.write_bytes(b"an earlier trajectory\n")
        kept.chmod(0o444)
        script = ("import sys\nfrom nubrix.topology.topology import Topology\n"
                  "from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter\n"
                  "try:\n    TrajectoryWriter(sys.argv[1], top=Topology(sys.argv[2]))\n"
                  "except ValueError as e:\n    print(e)\n    sys.exit(3)\n")
        done = subprocess.run(
            [sys.executable, "-c", script, str(kept), TOP], capture_output=True, text=True,
            env=dict(os.environ), cwd=str(folder),
            preexec_fn=lambda: (os.setgroups([]), os.setgid(65534), os.setuid(65534)))
        assert done.returncode == 3, done.stderr
        assert "Permission denied" in done.stdout
        assert kept.read_bytes() == b"an earlier trajectory\n"
    finally:
        shutil.rmtree(folder)


def test_counter_runs_on_across_close_and_open(frames, tmp_path):
    top, coords = frames
    w = TrajectoryWriter()
    assert _lorimax_live.writer_count(w) == 0
    w.open(str(tmp_path / "a.nc"), top)
    w.write(frame_of(coords[0]))
    w.write(frame_of(coords[1]))
    w.close()
    w.open(str(tmp_path / "b.nc"), top)
    w.write(frame_of(coords[2]))
    w.close()
    assert _lorimax_live.writer_count(w) == 3
    # The first file keeps its two frames when the second output is opened.
    assert read_netcdf(tmp_path / "a.nc").shape[0] == 2
    assert read_netcdf(tmp_path / "b.nc").shape[0] == 1


def test_with_closes_once_also_when_the_block_raises(frames, tmp_path):
    top, coords = frames
    closed = []

    class Counting(TrajectoryWriter):
        def close(self):
            closed.append(1)
            TrajectoryWriter.close(self)

    with Counting(str(tmp_path / "c.nc"), top=top) as w:
        w.write(frame_of(coords[0]))
    assert closed == [1]
    with pytest.raises(KeyError):
        with Counting(str(tmp_path / "d.nc"), top=top) as w:
            w.write(frame_of(coords[0]))
            raise KeyError("inside")
    assert closed == [1, 1]
    assert read_netcdf(tmp_path / "d.nc").shape[0] == 1


def test_formats_help_and_refusals(frames, tmp_path, capsys):
    top, coords = frames
    assert TrajectoryWriter.get_formats() == FORMATS and TrajectoryWriter().get_formats() == FORMATS
    assert TrajectoryWriter.get_formats() is not TrajectoryWriter.get_formats()
    assert TrajectoryWriter.help() is None
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "TrajFormat" and out[1].startswith("dict_keys(['VELMONETCDF'")
    w = TrajectoryWriter()
    path = str(tmp_path / "x.nc")
    cases = [
        (lambda: w.open(path, 5), AttributeError, "'int' object has no attribute 'box'"),
        (lambda: w.open(path, 5, {"box": Box()}), UnboundLocalError,
         "local variable 'top_' referenced before assignment"),
        (lambda: w.open(path, top, None), AttributeError,
         "'NoneType' object has no attribute 'items'"),
        (lambda: w.open(path, top, {}, "infer", 5), ValueError, ""),
        (lambda: w.open(b"x.nc", top), AttributeError, "'bytes' object has no attribute 'encode'"),
        (lambda: w.open(path, top, {"box": 1}), TypeError,
         "Cannot convert int to nubrix.core.box.Box"),
        (lambda: w.write(None), TypeError,
         "Argument 'frame' has incorrect type (expected nubrix.trajectory.frame.Frame, got "
         "NoneType)"),
        (lambda: w.open(path, top, {}, "infer", "", 1), TypeError,
         "open() takes at most 5 positional arguments (6 given)"),
        (lambda: w.__exit__(1, 2), TypeError,
         "__exit__() takes exactly 3 positional arguments (2 given)"),
        (lambda: w.__reduce__(), TypeError, "no default __reduce__ due to non-trivial __cinit__"),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text, text
    assert trajectory_writer_ext._defaults["open"][1] == {}
    assert TrajectoryWriter.write.__doc__ == "TrajectoryWriter.write(self, Frame frame)"


def test_topology_by_file_name_and_an_arglist(frames, tmp_path):
    _, coords = frames
    path = tmp_path / "named.pdb"
    w = TrajectoryWriter(str(path), TOP, {"box": Box()}, "infer", ArgList(""))
    w.write(frame_of(coords[0]))
    w.close()
    np.testing.assert_allclose(read_back(path, Topology(TOP))[0], coords[0], atol=5e-4)


def test_a_refused_format_writes_nothing(frames, tmp_path, capfd):
    top, coords = frames
    path = tmp_path / "x.trr"
    with pytest.raises(ValueError, match="GMXTRX: format not available in this build"):
        TrajectoryWriter(str(path), top, format="trx")
    assert not path.exists()
