"""Outputs nubrix could lose or block: a data file that cannot be written whole leaves the earlier
one as it was, a socket at an output name is refused, and a writer open while a process pool is
forked, or whose copy a forked child closes, keeps its lock and leaves nothing held behind it.
Every wait is on a pipe or an event, none on time."""
import multiprocessing
import os
import resource
import signal
import socket
import subprocess
import sys

import numpy as np
import pytest

from frames import moved, system
from nubrix.analysis.action_ext.actlane import ActLane
from nubrix.data_files_ext.data_files_ext import DataFileList
from nubrix.datasets.dataset_list_ext import DatasetList
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter
from nubrix.trajectory.frame import Frame

EARLIER = b"#Frame RoG_0\n1 9.99\n" * 4


@pytest.fixture
def frames(tmp_path, monkeypatch):
    top, xyz = system("villin_gas")
    monkeypatch.chdir(tmp_path)
    with TrajectoryWriter("frames.nc", top) as w:
        for c in moved(xyz, 4, seed=5):
            w.write(Frame(len(c), np.ascontiguousarray(c)))
    traj = TrajectoryLorimax()
    traj._load("frames.nc", top)
    return top, xyz, traj


def write_rog(traj, name):
    files = DataFileList()
    lane = ActLane(["radgyr :1-3 out " + name], top=traj.top, dslist=DatasetList(), dflist=files)
    lane.compute(traj)
    files.write_all_data_files_ext()


# Runs in a child with a file-size limit below the new table: its write fails part way.
FULL_DISK = r"""
import resource, signal, sys
sys.path[:0] = %r
from frames import system
from nubrix.analysis.action_ext.actlane import ActLane
from nubrix.data_files_ext.data_files_ext import DataFileList
from nubrix.datasets.dataset_list_ext import DatasetList
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
top, _ = system("villin_gas")
traj = TrajectoryLorimax()
traj._load("frames.nc", top)
files = DataFileList()
ActLane(["radgyr :1-3 out rg.dat"], top=traj.top, dslist=DatasetList(), dflist=files).compute(traj)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (40, 40))
try:
    files.write_all_data_files_ext()
except ValueError as e:
    print(e)
    sys.exit(3)
"""


def test_a_data_file_not_written_whole_leaves_the_earlier_one(frames, tmp_path):
    top, xyz, traj = frames
    (tmp_path / "rg.dat").write_bytes(EARLIER)
    here = os.path.dirname(os.path.abspath(__file__))
    ran = subprocess.run([sys.executable, "-c", FULL_DISK % ([here] + sys.path,)],
                         capture_output=True, text=True)
    assert ran.returncode == 3, ran.stdout + ran.stderr
    assert "data file 'rg.dat' could not be written: File too large; the earlier file is kept" \
        in ran.stdout + ran.stderr
    assert (tmp_path / "rg.dat").read_bytes() == EARLIER
    assert sorted(p.name for p in tmp_path.iterdir()) == ["frames.nc", "rg.dat"]
    # Written whole: the new table replaces it.
    write_rog(traj, "rg.dat")
    assert (tmp_path / "rg.dat").read_bytes().startswith(b"#Frame")
    assert (tmp_path / "rg.dat").read_bytes() != EARLIER
    assert not (tmp_path / "rg.dat.tmp").exists()



def test_a_link_left_at_the_tmp_name_of_a_data_file_is_not_written_through(frames, tmp_path):
    top, xyz, traj = frames
    (tmp_path / "victim").write_bytes(b"victim\n")
    (tmp_path / "rg.dat.tmp").symlink_to(tmp_path / "victim")
    write_rog(traj, "rg.dat")
    assert (tmp_path / "victim").read_bytes() == b"victim\n"
    assert os.readlink(tmp_path / "rg.dat.tmp") == str(tmp_path / "victim")
    assert (tmp_path / "rg.dat").read_text().startswith("#Frame")
    assert sorted(p.name for p in tmp_path.iterdir()) == \
        ["frames.nc", "rg.dat", "rg.dat.tmp", "victim"]

@pytest.mark.parametrize("writer", ["data file", "trajectory writer"])
def test_a_socket_at_an_output_name_is_refused(frames, tmp_path, writer):
    top, xyz, traj = frames
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(str(tmp_path / "out.sock"))
    try:
        with pytest.raises(ValueError, match='"out.sock" is a socket, which cannot be opened as '
                                             'a file'):
            if writer == "data file":
                write_rog(traj, "out.sock")
            else:
                TrajectoryWriter("out.sock", top)
    finally:
        s.close()
    assert list(tmp_path.glob("*.lock")) == []


def _nothing(_):
    return os.getpid()


def _close_copy(writer, done):
    # A forked child ends the writer it copied.
    writer.close()
    done.set()


def test_a_fork_leaves_its_parents_lock(frames, tmp_path):
    """A pool forked while a writer is open holds nothing once the writer is closed; a child that
    closes its copy of a writer leaves the parent's lock file, which still keeps others off."""
    top, xyz, traj = frames
    fork = multiprocessing.get_context("fork")
    w = TrajectoryWriter("md.nc", top)
    w.write(Frame(len(xyz), np.ascontiguousarray(xyz)))
    with fork.Pool(2) as pool:
        assert len(set(pool.map(_nothing, range(4)))) >= 1
        w.close()
        assert not (tmp_path / "md.nc.lock").exists()
        # Free while the pool's workers live on.
        again = TrajectoryWriter("md.nc", top)
        again.close()

    w = TrajectoryWriter("md.nc", top)
    done = fork.Event()
    child = fork.Process(target=_close_copy, args=(w, done))
    child.start()
    done.wait()
    child.join()
    assert child.exitcode == 0
    assert (tmp_path / "md.nc.lock").read_text() == "%d\n" % os.getpid()
    # Another process is still kept off the file the parent writes.
    refused = fork.Queue()
    other = fork.Process(target=_try_writer, args=(top, refused))
    other.start()
    said = refused.get()
    other.join()
    assert "is being written by another run: process %d holds its lock file" % os.getpid() in said
    w.close()
    assert list(tmp_path.glob("*.lock")) == []


def _try_writer(top, report):
    try:
        TrajectoryWriter("md.nc", top).close()
        report.put("written")
    except ValueError as e:
        report.put(str(e))
