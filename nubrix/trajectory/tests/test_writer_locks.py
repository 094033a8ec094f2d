"""The lock of an open trajectory writer is the writer's: an engine call that fails in the same
process (a set-up refused at its topology) gives up only what it took, and a second writer on the
file is still refused, as this process's own."""

import os
import pathlib

import numpy as np
import pytest

import pykestro
from nubrix.topology.topology import Topology
from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter
from nubrix.trajectory.frame import Frame

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


def coordinates(system):
    lines = (DATA / system / "system.crd").read_text().splitlines()
    natom = int(lines[1][:6])
    values = []
    for line in lines[2:]:
        values += [float(line[c : c + 12]) for c in range(0, len(line) - 11, 12)]
    return values[: 3 * natom]


def test_a_failed_set_up_leaves_the_lock_of_an_open_writer(tmp_path):
    top = Topology(str(DATA / "ala2_gas" / "system.top"))
    x = coordinates("ala2_gas")
    frame = Frame(len(x) // 3, np.ascontiguousarray(np.reshape(x, (-1, 3))))
    # A topology the set-up refuses: a section given twice.
    lines = (DATA / "ala2_gas" / "system.top").read_text().splitlines(keepends=True)
    at = next(i for i, l in enumerate(lines) if l.startswith("%FLAG CHARGE"))
    end = next(i for i in range(at + 1, len(lines)) if lines[i].startswith("%FLAG"))
    broken = tmp_path / "broken.top"
    broken.write_text("".join(lines + lines[at:end]))
    path = tmp_path / "md.nc"
    lock = tmp_path / "md.nc.lock"
    with TrajectoryWriter(str(path), top=top) as w:
        w.write(frame)
        with pytest.raises(RuntimeError):
            pykestro.setup(str(broken), x, [0.0, 0.0, 0.0, 90.0, 90.0, 90.0],
                           pykestro.gas_input(), None)
        assert lock.read_text() == "%d\n" % os.getpid()
        with pytest.raises(ValueError, match="is already being written in this process as the "
                                             "output trajectory"):
            TrajectoryWriter(str(path), top=top)
        w.write(frame)
    assert not lock.exists()
    with TrajectoryWriter(str(path), top=top) as again:
        again.write(frame)
    assert not lock.exists()
