"""Fits and sizes: RMSD after a fit, per-atom fluctuations, radius of gyration."""
import numpy as np

from nubrix.commands import reference_frame, run


def rmsd(traj, mask="", ref=0, nofit=False, mass=False):
    """(n_frames,) Å: the RMSD of the mask's atoms of each frame from `ref` (a frame number or a
    Frame) after a least-squares fit (none with `nofit`), mass-weighted with `mass`."""
    frame = reference_frame("rmsd", traj, ref)
    words = ["rms reference", mask, "nofit" if nofit else "", "mass" if mass else ""]
    return run("rmsd", " ".join(w for w in words if w), traj, ref=frame)[0]


def rmsf(traj, mask=""):
    """(n_atoms of the mask, 2): atom number (from 1) and the atom's positional fluctuation in Å
    about its mean over the frames."""
    return run("rmsf", f"atomicfluct {mask}".strip(), traj)[0]


def radgyr(traj, mask="", mass=False):
    """(n_frames,) Å: the radius of gyration of the mask's atoms."""
    return run("radgyr", f"radgyr {mask} {'mass' if mass else ''}".strip(), traj)[0]
