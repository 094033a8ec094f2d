"""Analyses of series given as arrays: lag correlation functions, correlation matrices, Fourier
transforms, kernel densities, lifetimes, crankshaft steps, vector time correlations, regression
lines and divergences. Each runs the library's analysis command on sets made from the arrays."""
import numpy as np


def _series(name, values, what="x"):
    """A 1-D array of finite floats, or ValueError naming the function and the element."""
    try:
        x = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: {what} must be an array of numbers") from None
    if x.ndim != 1:
        raise ValueError(f"{name}: {what} must be one-dimensional, not of shape {x.shape}")
    bad = np.flatnonzero(~np.isfinite(x))
    if bad.size:
        raise ValueError(f"{name}: {what}[{bad[0]}] is {x[bad[0]]}, not a finite number")
    return x


def _vectors(name, values, what):
    try:
        v = np.ascontiguousarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: {what} must be an array of numbers") from None
    if v.ndim != 2 or v.shape[1] != 3:
        raise ValueError(f"{name}: {what} must be of shape (n, 3), not {v.shape}")
    if not np.isfinite(v).all():
        raise ValueError(f"{name}: {what} holds a value that is not finite")
    return v


def _lagmax(name, lagmax):
    if lagmax is None:
        return ""
    if int(lagmax) != lagmax or int(lagmax) < 1:
        raise ValueError(f"{name}: lagmax {lagmax!r} is not a whole number, 1 or more")
    return f" lagmax {int(lagmax)}"


def _run(name, analysis, command, series=(), vectors=()):
    """The list after `analysis` ran `command` on double sets `series` and vector sets `vectors`
    (pairs of set name and array)."""
    from nubrix.analysis.analysis_ext import analysis_ext
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList

    dsl = DatasetList()
    for key, x in series:
        dsl.add("double", key).data = x
    for key, v in vectors:
        dsl.add("vector", key).data = v
    try:
        getattr(analysis_ext, analysis)()(command, dsl, DataFileList())
    except (ValueError, RuntimeError) as e:
        raise ValueError(f"{name}: {e}") from None
    return dsl


def _values(dsl, key):
    return np.asarray(dsl[key].values, dtype=np.float64)


def corr(a, b, lagmax=None, norm=True, direct=False):
    """(lagmax + 1,) C(k) = sum_i (a_i - <a>)(b_{i+k} - <b>) / (n - k) for k = 0 .. lagmax
    (n - 1 by default), divided by sd(a) sd(b) (over n) when `norm`; by Fourier transform unless
    `direct` (the command `corr`)."""
    a, b = _series("corr", a, "a"), _series("corr", b, "b")
    words = _lagmax("corr", lagmax) + ("" if norm else " nonorm") + (" direct" if direct else "")
    dsl = _run("corr", "Analysis_Corr", f"_a _b name _c{words}", [("_a", a), ("_b", b)])
    return _values(dsl, "_c")


def autocorr(x, lagmax=None, norm=True, direct=False):
    """(lagmax + 1,) the lag function of `corr` of x with itself: 1 at lag 0 when `norm`, the
    variance otherwise (the command `autocorr`)."""
    x = _series("autocorr", x)
    words = _lagmax("autocorr", lagmax) + ("" if norm else " nonorm") + \
        (" direct" if direct else "")
    dsl = _run("autocorr", "Analysis_AutoCorr", f"_x name _c{words}", [("_x", x)])
    return _values(dsl, "_c")


def crosscorr(series, norm=True):
    """(m, m) the correlation coefficient of every pair of the m series of one length (the rows
    of a 2-D array or a list of arrays); their covariance over n without `norm` (the command
    `crosscorr`)."""
    rows = [_series("crosscorr", s, f"series[{i}]") for i, s in enumerate(series)]
    if len(rows) < 2:
        raise ValueError(f"crosscorr: {len(rows)} series given; two or more are needed")
    names = [(f"_s{i}", s) for i, s in enumerate(rows)]
    words = " ".join(k for k, _ in names) + ("" if norm else " nonorm")
    dsl = _run("crosscorr", "Analysis_CrossCorr", f"{words} name _cc", names)
    m = np.asarray(dsl["_cc"].values, dtype=np.float64)
    if m.ndim == 1:  # half storage read back as its packed upper triangle
        full = np.zeros((len(rows), len(rows)))
        full[np.triu_indices(len(rows))] = m
        m = full + np.triu(full, 1).T
    return m


def fft(x):
    """(n,) complex: X_k = sum_j x_j exp(-2 pi i k j / n), unscaled, as numpy.fft.fft gives it
    (the command `fft`)."""
    x = _series("fft", x)
    dsl = _run("fft", "Analysis_FFT", "_x name _X", [("_x", x)])
    return _values(dsl, "_X[real]") + 1j * _values(dsl, "_X[imag]")


def kde(x, bins=100, bandwidth=None, range=None):
    """(bin centres, density) of the Gaussian kernel density of x at the centres of `bins` equal
    bins over `range` (the least and greatest value by default), bandwidth h by default sd
    (over n - 1) times n^(-1/5) (the command `kde`)."""
    x = _series("kde", x)
    if int(bins) != bins or int(bins) < 1:
        raise ValueError(f"kde: bins {bins!r} is not a whole number, 1 or more")
    lo, hi = (float(x.min()), float(x.max())) if range is None and x.size else \
        (range if range is not None else (0.0, 1.0))
    lo, hi = float(lo), float(hi)
    words = f" bins {int(bins)}"
    if bandwidth is not None:
        if not float(bandwidth) > 0.0:
            raise ValueError(f"kde: bandwidth {bandwidth!r} is not above 0")
        words += f" bandwidth {float(bandwidth)!r}"
    if hi > lo:
        words += f" min {lo!r} max {hi!r}"
    elif range is not None:
        raise ValueError(f"kde: range {range!r} does not have its upper end above the lower")
    dsl = _run("kde", "Analysis_KDE", f"_x name _k{words}", [("_x", x)])
    density = _values(dsl, "_k")
    step = (hi - lo) / int(bins) if hi > lo else 0.0
    if step == 0.0:  # one value: the library spans one bandwidth from it
        h = float(bandwidth)
        step = h / int(bins)
    return lo + (np.arange(int(bins)) + 0.5) * step, density


def lifetime(x, cut=0.5):
    """(mean length, longest length, number) of the runs of consecutive values above `cut` (a
    0/1 presence series by default), lengths in elements (the command `lifetime`)."""
    x = _series("lifetime", x)
    if not np.isfinite(float(cut)):
        raise ValueError(f"lifetime: cut {cut!r} is not a finite number")
    dsl = _run("lifetime", "Analysis_Lifetime", f"_x name _L cut {float(cut)!r}", [("_x", x)])
    return (float(_values(dsl, "_L[avg]")[0]), int(_values(dsl, "_L[max]")[0]),
            int(_values(dsl, "_L[count]")[0]))


def crankshaft(a, b, threshold=60.0):
    """(n - 1,) bool: whether both dihedral series (degrees) turn by at least `threshold` degrees
    in opposite senses from frame k to k + 1 (the command `crankshaft`)."""
    a, b = _series("crankshaft", a, "a"), _series("crankshaft", b, "b")
    if len(a) < 2 or len(a) != len(b):
        raise ValueError(f"crankshaft: a and b must hold the same number of values, 2 or more "
                         f"(a step between frames), not {len(a)} and {len(b)}")
    dsl = _run("crankshaft", "Analysis_CrankShaft",
               f"_a _b name _cs threshold {float(threshold)!r}", [("_a", a), ("_b", b)])
    return _values(dsl, "_cs").astype(bool)


def timecorr(u, v=None, order=2, lagmax=None):
    """(lagmax + 1,) C(k) = mean over t of P_order(u(t) . v(t + k)) of the unit vectors of the
    (n, 3) arrays u and v (v = u by default), P_1(x) = x, P_2(x) = (3 x^2 - 1) / 2 (the command
    `timecorr`)."""
    if order not in (1, 2):
        raise ValueError(f"timecorr: order {order!r} is not 1 or 2")
    vecs = [("_u", _vectors("timecorr", u, "u"))]
    if v is not None:
        vecs.append(("_v", _vectors("timecorr", v, "v")))
    words = " ".join(k for k, _ in vecs) + f" order {order}" + _lagmax("timecorr", lagmax)
    dsl = _run("timecorr", "Analysis_Timecorr", f"{words} name _tc", vectors=vecs)
    return _values(dsl, "_tc")


def divergence(p, q):
    """The Kullback-Leibler divergence sum_i p_i ln(p_i / q_i) of two arrays of non-negative
    weights, each normalised to sum 1 (the command `divergence`)."""
    p, q = _series("divergence", p, "p"), _series("divergence", q, "q")
    dsl = _run("divergence", "Analysis_Divergence", "_p _q name _d", [("_p", p), ("_q", q)])
    return float(_values(dsl, "_d")[0])
