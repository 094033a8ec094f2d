"""The whole-set analysis commands run on sets made from arrays, against NumPy (and SciPy where
it is installed)."""
import pathlib

import numpy as np
import pytest

import nubrix
from nubrix.analysis.analysis_ext import analysis_ext
from nubrix.data_files_ext.data_files_ext import DataFileList
from nubrix.datasets.dataset_list_ext import DatasetList

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


def run(analysis, command, doubles=(), vectors=(), dsl=None):
    dsl = DatasetList() if dsl is None else dsl
    for name, x in doubles:
        dsl.add("double", name).data = np.asarray(x, dtype=float)
    for name, v in vectors:
        dsl.add("vector", name).data = np.ascontiguousarray(v, dtype=float)
    getattr(analysis_ext, analysis)()(command, dsl, DataFileList())
    return dsl


def villin_lane(commands=("createcrd name crd",)):
    """The villin trajectory and the list its frames filled through the actions `commands`."""
    from nubrix.analysis.action_ext.actlane import ActLane

    villin = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
    dsl = DatasetList()
    lane = ActLane(list(commands), top=villin.top, dslist=dsl)
    lane.setup(villin.top)
    for frame in villin:
        lane.compute(frame)
    return villin, dsl


def test_spline_is_scipys_natural_cubic_spline():
    interpolate = pytest.importorskip("scipy.interpolate")
    x = np.arange(1.0, 13.0)  # a double set's x axis: 1, 2, ...
    y = np.sin(0.7 * x) + 0.1 * x
    dsl = run("Analysis_Spline", "y meshsize 101 meshmin 0.5 meshmax 12.5 name s", [("y", y)])
    mesh = np.linspace(0.5, 12.5, 101)
    expect = interpolate.CubicSpline(x, y, bc_type="natural")(mesh)
    np.testing.assert_allclose(np.asarray(dsl["s"].values)[:, 1], expect, rtol=1e-10, atol=1e-12)


def test_multihist_is_numpys_histogram_on_shared_bins():
    rng = np.random.default_rng(2)
    a, b = rng.normal(size=300), rng.normal(1.0, 2.0, size=200)
    dsl = run("Analysis_MultiHist", "a b bins 25 name h", [("a", a), ("b", b)])
    edges = np.linspace(min(a.min(), b.min()), max(a.max(), b.max()), 26)
    np.testing.assert_array_equal(dsl["h[a]"].values, np.histogram(a, edges)[0])
    np.testing.assert_array_equal(dsl["h[b]"].values, np.histogram(b, edges)[0])


def test_phipsi_map_is_numpys_histogram2d():
    rng = np.random.default_rng(3)
    phi, psi = rng.uniform(-180, 180, 500), rng.normal(120, 30, 500)
    dsl = run("Analysis_PhiPsi", "phi psi bins 12 name rama", [("phi", phi), ("psi", psi)])
    wrapped = (psi + 180) % 360 - 180
    counts, _, _ = np.histogram2d(phi, wrapped, bins=12, range=[[-180, 180], [-180, 180]])
    np.testing.assert_allclose(np.asarray(dsl["rama"].values), counts / 500,
                               atol=1e-12)


def test_ired_modes_are_numpys_eigenvectors():
    rng = np.random.default_rng(4)
    # Five bond vectors wobbling about fixed directions over 200 frames.
    axes = rng.normal(size=(5, 3))
    vecs = [a + rng.normal(scale=0.6, size=(200, 3)) for a in axes]
    dsl = run("Analysis_IRED", "v0 v1 v2 v3 v4 name ired",
              vectors=[(f"v{i}", v) for i, v in enumerate(vecs)])
    unit = [v / np.linalg.norm(v, axis=1)[:, None] for v in vecs]
    m = np.array([[(1.5 * (u * w).sum(axis=1) ** 2 - 0.5).mean() for w in unit] for u in unit])
    values, vectors = dsl["ired[modes]"].eigenvalues, dsl["ired[modes]"].eigenvectors
    w, v = np.linalg.eigh(m)
    np.testing.assert_allclose(values, w[::-1], rtol=1e-10)
    np.testing.assert_allclose(np.abs(np.sum(vectors * v[:, ::-1].T, axis=1)), 1.0, atol=1e-10)
    assert values.sum() == pytest.approx(5.0)  # the trace: P_2(1) on the diagonal


def test_crdfluct_is_the_spread_about_the_mean_position():
    villin, dsl = villin_lane()
    run("Analysis_CrdFluct", "crd @CA window 4 name f", dsl=dsl)
    ca = list(villin.top("@CA").indices)
    x = villin.xyz[:, ca]
    for frames in (4, 8, 10):
        expect = np.sqrt(x[:frames].var(axis=0).sum(axis=1))
        got = dsl[f"f:{frames}"]
        values = np.asarray(got.values)
        np.testing.assert_allclose(values[:, 1], expect, rtol=1e-9, atol=1e-12)
        np.testing.assert_array_equal(values[:, 0], np.array(ca) + 1)


def test_regression_is_numpys_polyfit():
    rng = np.random.default_rng(6)
    y = 0.3 * np.arange(1, 41) - 2.0 + rng.normal(scale=0.2, size=40)
    dsl = run("Analysis_Regression", "y name fit", [("y", y)])
    slope, intercept = np.polyfit(np.arange(1, 41), y, 1)
    assert dsl["fit[slope]"].values[0] == pytest.approx(slope, rel=1e-12)
    assert dsl["fit[intercept]"].values[0] == pytest.approx(intercept, rel=1e-12)
    assert dsl["fit[r]"].values[0] == pytest.approx(np.corrcoef(np.arange(1, 41), y)[0, 1])


@pytest.mark.parametrize("op, expect", [
    ("dotproduct", lambda a, b: (a * b).sum(axis=1)),
    ("angle", lambda a, b: np.degrees(np.arccos((a * b).sum(axis=1) / np.linalg.norm(a, axis=1)
                                                / np.linalg.norm(b, axis=1)))),
    ("crossproduct", np.cross),
])
def test_vectormath_is_numpys(op, expect):
    rng = np.random.default_rng(8)
    a, b = rng.normal(size=(30, 3)), rng.normal(size=(30, 3))
    dsl = run("Analysis_VectorMath", f"a b {op} name out", vectors=[("a", a), ("b", b)])
    np.testing.assert_allclose(dsl["out"].values, expect(a, b), rtol=1e-10, atol=1e-12)


def test_wavelet_is_the_morlet_sum():
    rng = np.random.default_rng(10)
    t = np.arange(120)
    x = np.sin(2 * np.pi * t / 15) * (t < 60) + np.sin(2 * np.pi * t / 5) * (t >= 60) + \
        0.1 * rng.normal(size=120)
    dsl = run("Analysis_Wavelet", "x scales 8 smin 1 smax 16 omega0 6 name w", [("x", x)])
    got = np.asarray(dsl["w"].values)
    assert got.shape == (8, 120)
    scales = np.geomspace(1, 16, 8)
    u = (t[None, None, :] - t[None, :, None]) / scales[:, None, None]
    psi = np.pi ** -0.25 * np.exp(1j * 6 * u) * np.exp(-u * u / 2)
    expect = np.abs((x[None, None, :] * np.conj(psi)).sum(axis=2)) / np.sqrt(scales)[:, None]
    np.testing.assert_allclose(got, expect, rtol=1e-10, atol=1e-12)


def test_rmsavgcorr_is_the_running_average_deviation():
    villin, dsl = villin_lane()
    run("Analysis_RmsAvgCorr", "crd @CA maxwindow 6 name rc", dsl=dsl)
    x = villin.xyz[:, list(villin.top("@CA").indices)]
    fitted = []
    for f in x:  # Kabsch onto frame 0
        a, b = f - f.mean(axis=0), x[0] - x[0].mean(axis=0)
        u, _, vt = np.linalg.svd(a.T @ b)
        d = np.diag([1.0, 1.0, np.sign(np.linalg.det(u @ vt))])
        fitted.append(a @ (u @ d @ vt) + x[0].mean(axis=0))
    fitted = np.array(fitted)
    expect = []
    for w in range(1, 7):
        avgs = [fitted[i:i + w].mean(axis=0) for i in range(len(x) - w + 1)]
        expect.append(np.mean([np.sqrt(((a - x[0]) ** 2).sum(axis=1).mean()) for a in avgs]))
    np.testing.assert_allclose(dsl["rc"].values, expect, rtol=1e-8)


def test_curvefit_agrees_with_scipy_curve_fit():
    optimize = pytest.importorskip("scipy.optimize")
    rng = np.random.default_rng(11)
    x = np.arange(1.0, 101.0)
    y = 1.5 * np.exp(-x / 12.0) + 0.2 + rng.normal(scale=0.01, size=100)
    dsl = run("Analysis_CurveFit", "y exp offset name f", [("y", y)])
    theirs, _ = optimize.curve_fit(lambda t, a, tau, c: a * np.exp(-t / tau) + c, x, y,
                                   p0=(1.0, 30.0, 0.0))
    np.testing.assert_allclose(dsl["f[params]"].values, theirs, rtol=1e-6)
    curve = np.asarray(dsl["f"].values)
    np.testing.assert_allclose(curve[:, 1], theirs[0] * np.exp(-x / theirs[1]) + theirs[2],
                               rtol=1e-6)
    poly = run("Analysis_Multicurve", "y z poly 2 name p",
               [("y", y), ("z", np.cos(x / 30.0))])
    np.testing.assert_allclose(poly["p_0[params]"].values, np.polyfit(x, y, 2)[::-1],
                               rtol=1e-8, atol=1e-12)
    np.testing.assert_allclose(poly["p_1[params]"].values,
                               np.polyfit(x, np.cos(x / 30.0), 2)[::-1], rtol=1e-8, atol=1e-12)


def test_state_of_each_frame():
    d = np.array([1.0, 5.0, 2.0, 9.0, 2.5])
    dsl = run("Analysis_State", "low,d,0,3 high,d,4,10 name s", [("d", d)])
    np.testing.assert_array_equal(dsl["s"].values, np.where(d <= 3, 0, 1))
    assert dsl["s[low]"].values[0] == pytest.approx(0.6)


def rodrigues(w):
    theta = np.linalg.norm(w)
    k = np.array([[0, -w[2], w[1]], [w[2], 0, -w[0]], [-w[1], w[0], 0]]) / theta
    return np.eye(3) + np.sin(theta) * k + (1 - np.cos(theta)) * k @ k


def rotating_body(turns, seed=0):
    """A coordinate set of a rigid body (the dipeptide's atoms placed at random) turned by
    `turns` (and shifted)."""
    from nubrix.analysis.action_ext.actlane import ActLane
    from nubrix.trajectory.frame import Frame
    from frames import system

    top, xyz = system("ala2_gas")
    rng = np.random.default_rng(seed)
    body = rng.normal(scale=3.0, size=xyz.shape)
    dsl = DatasetList()
    lane = ActLane(["createcrd name crd"], top=top, dslist=dsl)
    lane.setup(top)
    for q in turns:
        xyz = body @ q.T + rng.normal(scale=4.0, size=3)
        lane.compute(Frame(len(xyz), np.ascontiguousarray(xyz)))
    return dsl


def fibonacci(n):
    i = np.arange(n)
    z = 1 - (2 * i + 1) / n
    r = np.sqrt(1 - z * z)
    phi = i * np.pi * (3 - np.sqrt(5))
    return np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1)


def test_rotdif_correlation_is_that_of_the_known_turns():
    rng = np.random.default_rng(12)
    turns = [np.eye(3)]
    for _ in range(39):
        turns.append(rodrigues(rng.normal(scale=0.15, size=3)) @ turns[-1])
    dsl = rotating_body(turns)
    run("Analysis_Rotdif", "crd nvecs 30 lagmax 10 dt 2.0 name rd", dsl=dsl)
    v = fibonacci(30)
    u = np.einsum("tab,vb->tva", np.array(turns), v)
    for_lag = [(1.5 * (u[:40 - k] * u[k:]).sum(axis=2) ** 2 - 0.5).mean() for k in range(11)]
    np.testing.assert_allclose(dsl["rd"].values, for_lag, rtol=1e-9)
    lags = 2.0 * np.arange(1, 11)
    d = -(lags * np.log(for_lag[1:])).sum() / (6 * (lags * lags).sum())
    assert dsl["rd[D]"].values[0] == pytest.approx(d, rel=1e-9)


def test_rotdif_recovers_the_diffusion_constant_of_brownian_turns():
    # Small random turns of variance 2 D dt about each axis: C_2(t) = exp(-6 D t).
    rng = np.random.default_rng(13)
    D, dt = 0.002, 1.0
    turns = [np.eye(3)]
    for _ in range(2999):
        turns.append(rodrigues(rng.normal(scale=np.sqrt(2 * D * dt), size=3)) @ turns[-1])
    dsl = rotating_body(turns)
    run("Analysis_Rotdif", "crd lagmax 20 name rd", dsl=dsl)
    assert dsl["rd[D]"].values[0] == pytest.approx(D, rel=0.15)


def test_modes_set_up_before_the_diagonalisation_runs():
    # Both analyses read their commands first, then run in order, as a queued input runs them.
    villin, dsl = villin_lane(["matrix name cov covar @CA", "createcrd name crd"])
    diag, modes = analysis_ext.Analysis_Matrix(), analysis_ext.Analysis_Modes()
    assert diag.read_input("cov vecs 3 name md", dsl, DataFileList()) == 0
    assert modes.read_input("md crd @CA end 2 name p", dsl, DataFileList()) == 0
    diag.do_analysis()
    modes.do_analysis()
    x = villin.xyz[:, list(villin.top("@CA").indices)].reshape(len(villin), -1)
    vectors = np.asarray(dsl["md"].eigenvectors)
    expect = (x - x.mean(axis=0)) @ vectors[:2].T
    np.testing.assert_allclose(np.stack([dsl["p[Mode1]"].values, dsl["p[Mode2]"].values], 1),
                               expect, atol=1e-8)
