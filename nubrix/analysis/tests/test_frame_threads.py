"""The family functions on threads: an in-memory trajectory's frames measured on several threads
give every result bit for bit as one thread does, and as the file's frames read one at a time;
a refused frame is named as it is on one thread; the thread count's setter refuses bad counts."""
import pathlib

import numpy as np
import pytest

import nubrix
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
ALA2 = (DATA / "ala2_water_md" / "md.xtc", DATA / "ala2_water" / "system.top")
VILLIN = (DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")


@pytest.fixture
def threads():
    was = nubrix.threads()
    yield nubrix.set_threads
    nubrix.set_threads(was)


def on_disk(files):
    from nubrix.topology.topology import Topology
    return TrajectoryLorimax(str(files[0]), Topology(str(files[1])))


def with_times(traj):
    traj.time = 0.1 * np.arange(1, len(traj) + 1)  # the run's times (the file holds none)
    return traj


CASES = {
    "rdf": (ALA2, lambda t: nubrix.rdf(t, ":WAT@O", bin_width=0.05, r_max=9.0)),
    "rdf two masks": (ALA2, lambda t: nubrix.rdf(t, ":1-3@N,O", ":WAT@O")),
    "pairdist": (VILLIN, lambda t: nubrix.pairdist(t, "@CA", bin_width=0.2, r_max=30.0)),
    "hbonds": (ALA2, lambda t: nubrix.hbonds(t, exclude_water=False, freq=0, per_frame=True)),
    "sasa": (VILLIN, lambda t: nubrix.sasa(t)),
    "dssp": (VILLIN, lambda t: nubrix.dssp(t)),
    "contacts": (VILLIN, lambda t: nubrix.contacts(t, "@CA", distance=8.0)),
    "native_contacts": (VILLIN, lambda t: nubrix.native_contacts(t, "@CA", ref=3, counts=True)),
    "watershell": (ALA2, lambda t: nubrix.watershell(t, ":1-3")),
    # Its frames in order, each frame's time origins on the threads.
    "msd": (ALA2, lambda t: nubrix.msd(with_times(t), "*")),
}


def flat(result):
    parts = result if isinstance(result, tuple) else (result,)
    return [np.asarray(p) for p in parts]


@pytest.mark.parametrize("name", CASES)
def test_results_are_the_same_bits_on_any_thread_count(threads, name):
    files, call = CASES[name]
    traj = nubrix.load(*files)
    threads(1)
    one = flat(call(traj))
    # The file's frames go through the actions one at a time: the path without threads (msd
    # needs the times a file of these holds none of).
    read = one if name == "msd" else flat(call(on_disk(files)))
    for n in (2, 4):
        threads(n)
        many = flat(call(traj))
        assert len(many) == len(one)
        for a, b, c in zip(one, many, read):
            assert a.shape == b.shape == c.shape and a.size > 0
            assert np.array_equal(a, b), f"{name}: {n} threads"
            assert np.array_equal(a, c), f"{name}: the file's frames"


def test_a_frame_without_a_box_is_named_on_threads(threads):
    traj = nubrix.load(*ALA2)
    traj.unitcells = np.where(np.arange(len(traj))[:, None] == 6, 0.0,
                              np.asarray(traj.unitcells))
    messages = []
    for n in (1, 3):
        threads(n)
        with pytest.raises(ValueError, match="rdf") as e:
            nubrix.rdf(traj, ":WAT@O")
        messages.append(str(e.value))
    assert "frame 7" in messages[0] and "no box" in messages[0]
    assert messages[0] == messages[1]


@pytest.mark.parametrize("bad, error", [(0, ValueError), (-2, ValueError), (2.5, TypeError),
                                        (True, TypeError), ("4", TypeError)])
def test_set_threads_refuses_what_is_not_a_count(threads, bad, error):
    was = nubrix.threads()
    with pytest.raises(error, match="set_threads"):
        nubrix.set_threads(bad)
    assert nubrix.threads() == was
