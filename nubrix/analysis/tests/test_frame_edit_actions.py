"""runningavg, fiximagedbonds, setvelocity and filterbydata against NumPy: moving means, water
molecules split across the cell walls, the Maxwell-Boltzmann distribution, frames marked by a
distance."""
import pathlib

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


def topology_masses(path):
    """The MASS section of a sectioned topology, read here by hand."""
    body = pathlib.Path(path).read_text().split("%FLAG MASS", 1)[1].split("\n", 2)[2]
    return np.array([float(v) for v in body.split("%FLAG", 1)[0].split()])


@pytest.fixture(scope="module")
def water():
    return nubrix.load(DATA / "gmx" / "water64.trr", DATA / "water64_box" / "system.top")


def cell_vectors(a, b, c, alpha, beta, gamma):
    al, be, ga = np.radians([alpha, beta, gamma])
    cy = (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0],
                     [c * np.cos(be), c * cy, c * np.sqrt(1 - np.cos(be) ** 2 - cy ** 2)]])


def frames(traj, commands):
    from nubrix.analysis.action_ext.actlane import pipe
    return np.stack([np.array(f.xyz) for f in pipe(traj, commands)])


def velocities(traj, commands):
    from nubrix.analysis.action_ext.actlane import pipe
    return np.stack([np.array(f.velocity) for f in pipe(traj, commands)])


@pytest.mark.parametrize("window", [1, 3, 100])
def test_runningavg_is_the_mean_of_the_last_frames(water, window):
    x = water.xyz
    want = np.stack([x[max(0, f - window + 1):f + 1].mean(axis=0) for f in range(len(x))])
    np.testing.assert_allclose(frames(water, [f"runningavg window {window}"]), want,
                               atol=1e-9)


def test_fiximagedbonds_puts_split_waters_back_together(water):
    split = water[:2]
    a, b, c = cell_vectors(*split.unitcells[0])  # a triclinic cell
    # Hydrogens of two waters a cell vector away; the oxygen of a third (its hydrogens follow
    # it into the image the oxygen is in).
    split.xyz[:, 1] += a
    split.xyz[:, 5] -= b + c
    split.xyz[:, 9] += c
    got = frames(split, ["fiximagedbonds"])
    want = water.xyz[:2].copy()
    want[:, 9:12] += c
    np.testing.assert_allclose(got, want, atol=1e-9)
    # Only the molecules of the mask are touched.
    got = frames(split, ["fiximagedbonds :1"])
    np.testing.assert_allclose(got[:, :3], water.xyz[:2, :3], atol=1e-9)
    np.testing.assert_allclose(got[:, 3:], split.xyz[:, 3:], atol=0)


def test_setvelocity_draws_maxwell_boltzmann(water):
    from nubrix.analysis.action_ext.actlane import compute
    many = water[[0] * 20]
    mass = topology_masses(DATA / "water64_box" / "system.top")
    kt = 0.0019872041 * 310.0 * 418.4  # amu Å²/ps²
    v = velocities(many, ["setvelocity tempi 310 ig 11"])
    # Each component of m v² / kT over 20 x 192 atoms has mean 1 and variance 2 (normal).
    u = mass[None, :, None] * v ** 2 / kt
    assert u.mean() == pytest.approx(1.0, abs=4 * np.sqrt(2.0 / u.size))
    z = (v * np.sqrt(mass / kt)[None, :, None]).ravel()
    assert np.mean(np.abs(z) < 1.0) == pytest.approx(0.6827, abs=0.03)
    assert abs(np.mean(z ** 3)) < 0.15 and np.mean(z ** 4) == pytest.approx(3.0, abs=0.4)
    # The temperature action reads what was drawn; every frame draws anew.
    temps = list(compute(["setvelocity tempi 310 ig 11", "temperature"], many).values())[0]
    want = (mass[None, :, None] * v ** 2).sum(axis=(1, 2)) / (3 * 192 * 0.0019872041 * 418.4)
    np.testing.assert_allclose(temps, want, rtol=1e-12)
    assert len(set(np.round(temps, 6))) == len(temps)
    # The same seed draws the same; zeromom leaves no momentum; 0 K is at rest.
    np.testing.assert_array_equal(velocities(many, ["setvelocity tempi 310 ig 11"]), v)
    p = (mass[None, :, None] * velocities(many, ["setvelocity ig 5 zeromom"])).sum(axis=1)
    np.testing.assert_allclose(p, 0, atol=1e-9)
    np.testing.assert_array_equal(velocities(many[:2], ["setvelocity tempi 0"]), 0)
    # Atoms outside the mask keep their velocities.
    kept = velocities(water[:2], ["setvelocity :1 ig 3"])
    np.testing.assert_array_equal(kept[:, 3:], np.stack([f.velocity for f in water[:2]])[:, 3:])


def test_filterbydata_marks_the_frames_within_the_bounds(water):
    from nubrix.analysis.action_ext.actlane import compute
    d = np.linalg.norm(water.xyz[:, 0] - water.xyz[:, 3], axis=-1)
    ordered = np.sort(d)
    lo, hi = ordered[0], 0.5 * (ordered[1] + ordered[2])  # the lowest bound is inclusive
    out = compute(["distance name d @1 @4 noimage", f"filterbydata name keep d min {lo} max {hi}",
                   "radgyr name r", f"filterbydata d min {lo} max {hi} r min 0 max 1"], water)
    values = list(out.values())
    np.testing.assert_array_equal(values[1], ((d >= lo) & (d <= hi)).astype(int))
    np.testing.assert_array_equal(values[3], 0)  # the radius of gyration is above 1 Å


@pytest.mark.parametrize("command, message", [
    ("runningavg window 0", "window 0 is not a frame count"),
    ("setvelocity tempi -1", "tempi must be from 0"),
    ("filterbydata nosuch min 0 max 1", "no set of one number a frame is named 'nosuch'"),
    ("filterbydata min 0 max 1", "no set given"),
    ("areapermol nlayers 0", "nlayers 0 is not a count"),
    ("multivector name1 N", "name1 <atom> and name2 <atom> are needed"),
])
def test_frame_edit_refusals(water, command, message):
    from nubrix.analysis.action_ext.actlane import compute
    with pytest.raises(ValueError, match=message):
        compute([command], water)


def test_filterbydata_needs_both_bounds(water):
    from nubrix.analysis.action_ext.actlane import compute
    with pytest.raises(ValueError, match="set 'd' needs min <a> max <b>"):
        compute(["distance name d @1 @4", "filterbydata d min 3"], water)
