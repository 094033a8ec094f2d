import numpy as np
import pytest

import nubrix


def lag_function(a, b, lags, norm):
    """sum_i (a_i - <a>)(b_{i+k} - <b>) / (n - k) through numpy.correlate."""
    n = len(a)
    a, b = a - a.mean(), b - b.mean()
    full = np.correlate(b, a, "full")[n - 1:n - 1 + lags] / (n - np.arange(lags))
    return full / (a.std() * b.std()) if norm else full


@pytest.mark.parametrize("n", [2, 17, 64, 301])
@pytest.mark.parametrize("norm, direct, lagmax", [(True, False, None), (True, True, None),
                                                  (False, False, 10), (False, True, 1)])
def test_lag_functions_equal_numpy_correlate(n, norm, direct, lagmax):
    rng = np.random.default_rng(n)
    a = rng.normal(3.0, 2.0, n)
    b = 0.5 * np.roll(a, 3) + rng.normal(size=n)
    lags = n if lagmax is None else min(n, lagmax + 1)
    got = nubrix.corr(a, b, lagmax=lagmax, norm=norm, direct=direct)
    np.testing.assert_allclose(got, lag_function(a, b, lags, norm), rtol=1e-9, atol=1e-11)
    auto = nubrix.autocorr(a, lagmax=lagmax, norm=norm, direct=direct)
    np.testing.assert_allclose(auto, lag_function(a, a, lags, norm), rtol=1e-9, atol=1e-11)
    if norm:
        assert auto[0] == pytest.approx(1.0, abs=1e-12)


def test_autocorrelation_of_a_cosine_is_a_cosine():
    # For a long whole number of periods, the normalised autocorrelation of cos(w t) is cos(w k).
    t = np.arange(4000)
    w = 2 * np.pi / 40
    c = nubrix.autocorr(np.cos(w * t), lagmax=80)
    np.testing.assert_allclose(c, np.cos(w * np.arange(81)), atol=5e-3)


def test_crosscorr_is_numpys_corrcoef_and_covariance():
    rng = np.random.default_rng(7)
    x = rng.normal(size=(4, 200))
    x[2] += 0.8 * x[0]
    np.testing.assert_allclose(nubrix.crosscorr(x), np.corrcoef(x), atol=1e-12)
    np.testing.assert_allclose(nubrix.crosscorr(list(x), norm=False), np.cov(x, bias=True),
                               atol=1e-12)


@pytest.mark.parametrize("n", [1, 2, 5, 16, 100, 1024, 1031])
def test_fft_is_numpys(n):
    x = np.random.default_rng(n).normal(size=n)
    np.testing.assert_allclose(nubrix.fft(x), np.fft.fft(x), atol=1e-9 * max(n, 1))


def test_kde_is_the_gaussian_sum_and_scipys():
    rng = np.random.default_rng(4)
    x = np.concatenate([rng.normal(-2, 0.5, 300), rng.normal(1, 1.0, 200)])
    centres, density = nubrix.kde(x, bins=60)
    h = x.std(ddof=1) * len(x) ** -0.2
    expect = np.exp(-0.5 * ((centres[:, None] - x[None, :]) / h) ** 2).sum(axis=1) / (
        len(x) * h * np.sqrt(2 * np.pi))
    np.testing.assert_allclose(density, expect, rtol=1e-12)
    step = (x.max() - x.min()) / 60
    np.testing.assert_allclose(centres[[0, -1]], [x.min() + step / 2, x.max() - step / 2])
    stats = pytest.importorskip("scipy.stats")
    np.testing.assert_allclose(density, stats.gaussian_kde(x)(centres), rtol=1e-10)
    # Over a range wide enough the density integrates to 1.
    c, d = nubrix.kde(x, bins=400, bandwidth=0.3, range=(-6, 6))
    assert d.sum() * (c[1] - c[0]) == pytest.approx(1.0, abs=1e-6)


@pytest.mark.parametrize("n, bins, bandwidth", [
    (100_000, 2_000, None),  # bins wider than 1/256 of the bandwidth: sums over the reach
    (2_000, 400_000, None),  # finer bins: from sums at nodes h/256 apart
    (3_000, 100_000, 0.002),  # a bandwidth far below the spread: most bins see no value
])
def test_kde_of_many_terms_is_the_direct_sum(n, bins, bandwidth):
    rng = np.random.default_rng(n)
    x = np.concatenate([rng.normal(-2, 0.5, n // 2), rng.standard_cauchy(n - n // 2)])
    centres, density = nubrix.kde(x, bins=bins, bandwidth=bandwidth)
    h = bandwidth or x.std(ddof=1) * len(x) ** -0.2
    some = np.unique(np.concatenate([rng.integers(0, bins, 300), [0, 1, bins - 2, bins - 1],
                                     np.argsort(density)[-20:]]))
    expect = np.exp(-0.5 * ((centres[some, None] - x[None, :]) / h) ** 2).sum(axis=1) / (
        len(x) * h * np.sqrt(2 * np.pi))
    np.testing.assert_allclose(density[some], expect, rtol=1e-8, atol=1e-12 * expect.max())


def runs(x, cut):
    lengths, n = [], 0
    for on in list(np.asarray(x) > cut) + [False]:
        if on:
            n += 1
        elif n:
            lengths.append(n)
            n = 0
    return lengths


@pytest.mark.parametrize("seed, p, cut", [(1, 0.5, 0.5), (2, 0.9, 0.5), (3, 0.05, 0.5)])
def test_lifetimes_are_the_run_lengths(seed, p, cut):
    x = (np.random.default_rng(seed).random(500) < p).astype(float)
    lengths = runs(x, cut)
    avg, longest, count = nubrix.lifetime(x, cut=cut)
    assert count == len(lengths)
    assert longest == (max(lengths) if lengths else 0)
    assert avg == pytest.approx(np.mean(lengths) if lengths else 0.0)


def test_crankshaft_steps_are_opposite_turns():
    rng = np.random.default_rng(5)
    a = rng.uniform(-180, 180, 300)
    b = rng.uniform(-180, 180, 300)
    da = (np.diff(a) + 180) % 360 - 180
    db = (np.diff(b) + 180) % 360 - 180
    expect = (np.abs(da) >= 60) & (np.abs(db) >= 60) & (da * db < 0)
    np.testing.assert_array_equal(nubrix.crankshaft(a, b), expect)


def test_timecorr_is_the_legendre_mean_of_unit_vectors():
    rng = np.random.default_rng(9)
    # A slowly turning vector of changing length.
    steps = rng.normal(scale=0.2, size=(150, 3))
    u = np.cumsum(steps, axis=0) + np.array([3.0, 0.0, 0.0])
    v = rng.normal(size=(150, 3))
    unit = u / np.linalg.norm(u, axis=1)[:, None]
    vunit = v / np.linalg.norm(v, axis=1)[:, None]
    for order, p in ((1, lambda c: c), (2, lambda c: 1.5 * c * c - 0.5)):
        expect = [p((unit[:150 - k] * unit[k:]).sum(axis=1)).mean() for k in range(21)]
        np.testing.assert_allclose(nubrix.timecorr(u, order=order, lagmax=20), expect,
                                   rtol=1e-12)
        cross = [p((unit[:150 - k] * vunit[k:]).sum(axis=1)).mean() for k in range(6)]
        np.testing.assert_allclose(nubrix.timecorr(u, v, order=order, lagmax=5), cross,
                                   rtol=1e-12, atol=1e-14)
    assert nubrix.timecorr(u, lagmax=5)[0] == pytest.approx(1.0)


def test_divergence_is_the_kullback_leibler_sum():
    p = np.array([0.0, 1.0, 3.0, 6.0])
    q = np.array([1.0, 1.0, 1.0, 1.0])
    pn, qn = p / p.sum(), q / q.sum()
    expect = sum(a * np.log(a / b) for a, b in zip(pn, qn) if a > 0)
    assert nubrix.divergence(p, q) == pytest.approx(expect, rel=1e-12)
    assert nubrix.divergence(q, q) == 0.0


@pytest.mark.parametrize("call, text", [
    (lambda: nubrix.corr([1, 2, 3], [1, 2]), "corr: .*set '_a' holds 3 values, set '_b' 2"),
    (lambda: nubrix.autocorr([2.0, 2.0, 2.0]), "autocorr: .*is constant"),
    (lambda: nubrix.autocorr([1.0, np.nan]), r"autocorr: x\[1\] is nan, not a finite number"),
    (lambda: nubrix.autocorr(np.ones((2, 2))), "autocorr: x must be one-dimensional"),
    (lambda: nubrix.autocorr([1.0, 2.0], lagmax=0), "autocorr: lagmax 0 is not"),
    (lambda: nubrix.crosscorr([[1.0, 2.0]]), "crosscorr: 1 series given"),
    (lambda: nubrix.fft([]), "fft: .*holds no values"),
    (lambda: nubrix.kde([1.0, 1.0]), "kde: .*give 'bandwidth <h>'"),
    (lambda: nubrix.kde([1.0, 2.0], range=(3, 1)), r"kde: range \(3, 1\)"),
    (lambda: nubrix.kde([1.0, 2.0], bins=0), "kde: bins 0"),
    (lambda: nubrix.kde([1.0, 2.0], bandwidth=1e-320), "kde: bandwidth 1e-320 is not from"),
    (lambda: nubrix.kde([1.0, 2.0], bandwidth=np.inf), "kde: bandwidth inf is not from"),
    (lambda: nubrix.kde([1.0, 1.0 + 1e-310]), "kde: .*give 'bandwidth <h>'"),
    (lambda: nubrix.timecorr(np.zeros((4, 3))), "timecorr: .*has no direction"),
    (lambda: nubrix.timecorr(np.ones((4, 2))), r"timecorr: u must be of shape \(n, 3\)"),
    (lambda: nubrix.timecorr(np.ones((4, 3)), order=3), "timecorr: order 3"),
    (lambda: nubrix.crankshaft([0, 1], [0, 1], threshold=0), "crankshaft: .*threshold must"),
    (lambda: nubrix.divergence([1, 1], [1, 0]), "divergence: .*the divergence is infinite"),
])
def test_series_refusals_name_the_function(call, text):
    with pytest.raises(ValueError, match=text):
        call()
