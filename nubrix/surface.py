"""Solvent-accessible surface areas."""
import numpy as np

from nubrix.commands import run


def sasa(traj, mask="", probe=1.4, n_points=960, radii=None):
    """(n_frames, n_atoms of the mask) Å² by Shrake-Rupley: `n_points` points of a golden
    spiral on each atom's sphere of its radius plus `probe`, counted when no other atom of the
    mask covers them (the minimum image with a box). Radii by element (Å): H 1.20, C 1.70,
    N 1.55, O 1.52, F 1.47, Na 2.27, Mg 1.73, P 1.80, S 1.80, Cl 1.75, K 2.75, Br 1.85, others
    1.80; or `radii`, one a mask atom. Runs `surf <mask> probe <p> points <n> [radii ...]`."""
    words = ["surf", mask, "probe", repr(float(probe)), "points", str(int(n_points))]
    if radii is not None:
        values = np.asarray(radii, dtype=float).ravel()
        words += ["radii", ",".join(repr(float(r)) for r in values)]
    sets = run("sasa", " ".join(w for w in words if w), traj)
    return np.stack(sets, axis=1)


def lcpo(traj, mask="", probe=1.4):
    """The LCPO estimate of the surface: not computed in this build (`surf lcpo` is refused);
    `sasa` gives the Shrake-Rupley areas."""
    return run("lcpo", f"surf {mask} lcpo probe {float(probe)!r}".replace("  ", " "), traj)
