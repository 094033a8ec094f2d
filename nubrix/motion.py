"""Motion over the frames: mean-square displacement and the diffusion coefficient."""
import numpy as np

from nubrix.commands import run


def _lag_step(name, traj):
    time = getattr(traj, "time", None)
    if time is None or len(time) < 2 or not np.all(np.diff(time) > 0):
        raise ValueError(f"{name}: the frames need increasing times (traj.time, ps) for lags in "
                         "ps; set them for a file that holds none")
    steps = np.diff(time)
    if not np.allclose(steps, steps[0], rtol=1e-4):
        raise ValueError(f"{name}: the frames are not evenly spaced in time")
    return float(steps[0])


def msd(traj, mask, unwrap=True):
    """(lag times ps, mean-square displacement Å²) of the mask's atoms, averaged over the atoms
    and every time origin; each step's move is its nearest image in the box with `unwrap`.
    Runs `diffusion <mask> [nounwrap]`."""
    dt = _lag_step("msd", traj)
    values = run("msd", f"diffusion {mask}" + ("" if unwrap else " nounwrap"), traj)[0]
    return np.arange(len(values)) * dt, values


def diffusion(traj, mask, unwrap=True, fit=(0.1, 0.5)):
    """The Einstein diffusion coefficient (Å²/ps; x 1e-4 for cm²/s) of the mask's atoms: a
    sixth of the slope of the least-squares line through the mean-square displacement at the
    lags from fit[0] to fit[1] of the longest lag."""
    lags, values = msd(traj, mask, unwrap)
    lo, hi = fit
    if not 0.0 <= lo < hi <= 1.0:
        raise ValueError(f"diffusion: fit {fit!r} is not 0 <= start < end <= 1")
    use = (lags >= lo * lags[-1]) & (lags <= hi * lags[-1])
    if use.sum() < 2:
        raise ValueError(f"diffusion: the fit range {fit!r} holds fewer than two lags")
    slope = np.polyfit(lags[use], values[use], 1)[0]
    return slope / 6.0
