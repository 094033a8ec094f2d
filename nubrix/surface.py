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
    """(n_frames, n_atoms of the mask) Å², the LCPO estimate: each atom's sphere (C 1.70, N 1.65,
    O 1.60, S and P 1.90 Å, plus `probe`; hydrogens none) less what the others' spheres cut off
    it, in pairs and overlapping triples, weighted by the published numbers of its element,
    hybridisation (from its bond count) and bonded heavy atoms. Runs `surf <mask> lcpo probe
    <p>`."""
    words = ["surf", mask, "lcpo", "probe", repr(float(probe))]
    sets = run("lcpo", " ".join(w for w in words if w), traj)
    return np.stack(sets, axis=1)


def molsurf(traj, mask="", probe=1.4, spacing=0.1):
    """(n_frames,) Å², the solvent-excluded (molecular) surface of the mask's atoms (Bondi radii
    by element) for a probe of radius `probe` (0: the van der Waals surface): the points at
    the probe's distance inside the accessible surface, their area from the volume of a shell
    4 `spacing` thick about them counted on a grid of that spacing. Runs `molsurf <mask> probe
    <p> spacing <h>`."""
    words = ["molsurf", mask, "probe", repr(float(probe)), "spacing", repr(float(spacing))]
    return run("molsurf", " ".join(w for w in words if w), traj)[0]
