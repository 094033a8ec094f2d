"""msd, diffusion and watershell against sums by hand with NumPy on the solvated dipeptide."""
import pathlib

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


@pytest.fixture(scope="module")
def ala2():
    traj = nubrix.load(DATA / "ala2_water_md" / "md.xtc", DATA / "ala2_water" / "system.top")
    traj.time = 0.1 * np.arange(1, len(traj) + 1)  # the run's times (the file holds none)
    return traj


def numpy_msd(x, box, unwrap):
    if unwrap:
        steps = np.diff(x, axis=0)
        steps -= box[1:, None, :] * np.round(steps / box[1:, None, :])
        x = np.concatenate([x[:1], x[:1] + np.cumsum(steps, axis=0)])
    n = len(x)
    return np.array([np.mean([((x[o + lag] - x[o]) ** 2).sum(axis=1).mean()
                              for o in range(n - lag)]) for lag in range(n)])


@pytest.mark.parametrize("unwrap", [True, False])
def test_msd_over_every_origin(ala2, unwrap):
    oxygens = list(ala2.top(":WAT@O").indices)
    lags, values = nubrix.msd(ala2, ":WAT@O", unwrap=unwrap)
    np.testing.assert_allclose(lags, 0.1 * np.arange(10), atol=1e-12)
    want = numpy_msd(ala2.xyz[:, oxygens], ala2.unitcells[:, :3], unwrap)
    np.testing.assert_allclose(values, want, rtol=1e-10, atol=1e-12)


def test_unwrapping_undoes_jumps_by_a_box_vector(ala2):
    # The same run with every other water moved by a box vector from frame 5 on: as if imaged.
    jumped = ala2[:]
    box = jumped.unitcells[0, :3]
    waters = np.array(list(ala2.top(":WAT").indices)).reshape(-1, 3)[::2].ravel()
    jumped.xyz[5:, waters] += box * np.array([1.0, 0.0, -1.0])
    np.testing.assert_allclose(nubrix.msd(jumped, ":WAT@O")[1], nubrix.msd(ala2, ":WAT@O")[1],
                               rtol=1e-9)
    assert nubrix.msd(jumped, ":WAT@O", unwrap=False)[1][5] > 10 * nubrix.msd(ala2, ":WAT@O")[1][5]


def test_diffusion_is_a_sixth_of_the_slope(ala2):
    lags, values = nubrix.msd(ala2, ":WAT@O")
    use = (lags >= 0.1 * lags[-1]) & (lags <= 0.5 * lags[-1])
    want = np.polyfit(lags[use], values[use], 1)[0] / 6
    assert nubrix.diffusion(ala2, ":WAT@O") == pytest.approx(want, rel=1e-12)


def test_watershell_against_numpy(ala2):
    shells = nubrix.watershell(ala2, ":1-3")
    solute = list(ala2.top(":1-3").indices)
    waters = np.array(list(ala2.top(":WAT").indices)).reshape(-1, 3)
    box = ala2.unitcells[:, None, None, :3]
    d = ala2.xyz[:, waters][:, :, :, None, :] - ala2.xyz[:, solute][:, None, None, :, :]
    d -= box[..., None, :] * np.round(d / box[..., None, :])
    near = np.linalg.norm(d, axis=-1).min(axis=(2, 3))
    np.testing.assert_array_equal(shells[:, 0], (near <= 3.4).sum(axis=1))
    np.testing.assert_array_equal(shells[:, 1], (near <= 5.0).sum(axis=1))


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.msd(t[:1], ":WAT@O"), "msd: the frames need"),
    (lambda t: nubrix.diffusion(t, ":WAT@O", fit=(0.6, 0.5)), "diffusion: fit"),
    (lambda t: nubrix.watershell(t, ":1-3", lower=6.0), "(?s)watershell: .*lower"),
])
def test_motion_refusals_name_the_command(ala2, call, message):
    with pytest.raises(ValueError, match=message):
        call(ala2)


def test_msd_agrees_with_mdanalysis(ala2):
    theirs = np.loadtxt(DATA / "ala2_water_md" / "msd_mdanalysis.txt")
    np.testing.assert_allclose(nubrix.msd(ala2, ":WAT@O")[1], theirs, rtol=1e-4, atol=1e-12)


def only(out):
    (values,) = out.values()
    return np.asarray(values)


def test_bounds_and_distrmsd_against_numpy(ala2):
    from nubrix.analysis.action_ext.actlane import compute
    atoms = list(ala2.top(":1-3").indices)
    x = ala2.xyz[:, atoms]
    bounds = only(compute(["bounds :1-3"], ala2))
    want = np.ravel(np.column_stack([x.min(axis=(0, 1)), x.max(axis=(0, 1))]))
    np.testing.assert_allclose(bounds, want)
    i, j = np.triu_indices(len(atoms), 1)
    d = np.linalg.norm(x[:, i] - x[:, j], axis=2)
    np.testing.assert_allclose(only(compute(["distrmsd :1-3"], ala2)),
                               np.sqrt(((d - d[0]) ** 2).mean(axis=1)), atol=1e-12)


def test_minimage_against_numpy(ala2):
    from nubrix.analysis.action_ext.actlane import compute
    atoms = list(ala2.top(":1-3").indices)
    got = only(compute(["minimage :1-3"], ala2))
    shifts = np.array([(a, b, c) for a in range(-2, 3) for b in range(-2, 3) for c in range(-2, 3)
                       if (a, b, c) != (0, 0, 0)], dtype=float)
    for f in range(len(ala2)):
        x = ala2.xyz[f, atoms]
        images = x[None, :, :] + (shifts * ala2.unitcells[f, :3])[:, None, :]
        d = np.linalg.norm(x[None, :, None, :] - images[:, None, :, :], axis=-1)
        assert got[f] == pytest.approx(d.min(), rel=1e-12)


def test_unwrap_undoes_jumps_by_a_box_vector(ala2):
    from nubrix.analysis.action_ext.actlane import pipe
    jumped = ala2[:]
    waters = np.array(list(ala2.top(":WAT").indices))[::5]
    jumped.xyz[3:, waters] -= ala2.unitcells[0, :3] * np.array([0.0, 1.0, 2.0])
    out = np.stack([np.array(f.xyz) for f in pipe(jumped, ["unwrap"])])
    np.testing.assert_allclose(out, ala2.xyz, atol=1e-9)


def test_temperature_from_trr_velocities():
    from nubrix.analysis.action_ext.actlane import compute
    traj = nubrix.load(DATA / "gmx" / "water64.trr", DATA / "water64_box" / "system.top")
    v = np.stack([np.array(f.velocity) for f in traj])  # Å/ps
    mass = np.tile([15.9994, 1.008, 1.008], 64)
    # m v² in amu Å²/ps² is 10 J/mol: over 3N k_B.
    want = (mass[None, :, None] * v ** 2).sum(axis=(1, 2)) * 10.0 / (3 * 192 * 8.314462618)
    got = only(compute(["temperature"], traj))
    np.testing.assert_allclose(got, want, rtol=1e-4)
    half = only(compute(["temperature dof 288"], traj))
    np.testing.assert_allclose(half, 2 * got, rtol=1e-12)
    with pytest.raises(ValueError, match="(?s)temperature: .*no velocities"):
        compute(["temperature"], nubrix.load(DATA / "gmx" / "water64.xtc",
                                             DATA / "water64_box" / "system.top"))


def test_velocity_autocorrelation_against_numpy():
    from nubrix.analysis.action_ext.actlane import compute
    traj = nubrix.load(DATA / "gmx" / "water64.trr", DATA / "water64_box" / "system.top")
    v = np.stack([np.array(f.velocity) for f in traj])[:, 0::3]  # the oxygens
    n = len(v)
    want = np.array([np.mean([(v[o] * v[o + lag]).sum(axis=1).mean() for o in range(n - lag)])
                     for lag in range(n)])
    np.testing.assert_allclose(only(compute(["velocityautocorr @O"], traj)), want, rtol=1e-12)
    np.testing.assert_allclose(only(compute(["velocityautocorr @O norm"], traj)), want / want[0],
                               rtol=1e-12)
