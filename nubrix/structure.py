"""Fits and sizes: RMSD after a fit, per-atom fluctuations, radius of gyration."""
import numpy as np

from nubrix.commands import reference_frame, run


def rmsd(traj, mask="", ref=0, nofit=False, mass=False):
    """(n_frames,) Å: the RMSD of the mask's atoms of each frame from `ref` (a frame number or a
    Frame) after a least-squares fit (none with `nofit`), mass-weighted with `mass`."""
    frame = reference_frame("rmsd", traj, ref)
    from nubrix.trajectory.trajectory import Trajectory

    if not mass and isinstance(traj, Trajectory):
        # Frames held in memory: one call for all of them (frames on threads), no command a frame.
        from nubrix.math.math_ext import _rmsd_series

        atoms = np.asarray(list(traj.top(mask).indices) if mask else range(traj.n_atoms),
                           dtype=np.intc)
        if atoms.size == 0:
            raise ValueError(f"rmsd: the mask '{mask}' selects no atoms")
        reference = np.ascontiguousarray(np.asarray(frame.xyz, dtype=np.float64)[atoms])
        return _rmsd_series(np.ascontiguousarray(traj.xyz, dtype=np.float64), atoms, reference,
                            not nofit)
    words = ["rms reference", mask, "nofit" if nofit else "", "mass" if mass else ""]
    return run("rmsd", " ".join(w for w in words if w), traj, ref=frame)[0]


def rmsf(traj, mask=""):
    """(n_atoms of the mask, 2): atom number (from 1) and the atom's positional fluctuation in Å
    about its mean over the frames."""
    return run("rmsf", f"atomicfluct {mask}".strip(), traj)[0]


def radgyr(traj, mask="", mass=False):
    """(n_frames,) Å: the radius of gyration of the mask's atoms."""
    return run("radgyr", f"radgyr {mask} {'mass' if mass else ''}".strip(), traj)[0]


def symmrmsd(traj, mask="", ref=0, nofit=False):
    """(n_frames,) Å: the RMSD of the mask's atoms from `ref` (a frame number or a Frame) after a
    least-squares fit (none with `nofit`), over the mapping of symmetry-equivalent atoms that
    makes it smallest (hydrogens of one methyl or amine, carboxylate and phosphate oxygens,
    isopropyl methyls, guanidinium amines, PHE and TYR ring flips). Runs `symmrmsd reference
    <mask> [nofit]`."""
    frame = reference_frame("symmrmsd", traj, ref)
    words = ["symmrmsd reference", mask, "nofit" if nofit else ""]
    return run("symmrmsd", " ".join(w for w in words if w), traj, ref=frame)[0]


def orderparameter(traj, mask="", axis="z"):
    """(n_frames, n_carbons) the order parameter S_CH = (3 cos^2 theta - 1) / 2 of each carbon
    of the mask bonded to hydrogens, theta the C-H bonds' angle with `axis` ("x", "y" or "z"),
    averaged over the carbon's hydrogens; the mean over the frames is the chain's profile. Runs
    `orderparameter <mask> axis <axis>` (also `lipidorder`)."""
    if axis not in ("x", "y", "z"):
        raise ValueError(f"orderparameter: axis {axis!r} is not x, y or z")
    sets = run("orderparameter", " ".join(w for w in ["orderparameter", mask, "axis", axis] if w),
               traj)
    return np.stack(sets, axis=1)
