"""Backbone and side-chain dihedrals in degrees, (-180, 180]."""
import numpy as np

from nubrix.commands import run

KINDS = ("phi", "psi", "omega", "chi1")


def _command(kinds, resrange):
    if isinstance(kinds, str):
        kinds = kinds.split()
    bad = [k for k in kinds if k not in KINDS]
    if bad or not kinds:
        raise ValueError(f"multidihedral: kinds {list(kinds)!r} are not among {list(KINDS)}")
    words = ["multidihedral", *kinds]
    if resrange is not None:
        if isinstance(resrange, range):
            if resrange.step != 1 or len(resrange) == 0:
                raise ValueError(f"multidihedral: resrange {resrange!r} is not a step-1 range")
            resrange = f"{resrange.start}-{resrange.stop - 1}"
        words += ["resrange", str(resrange)]
    return " ".join(words)


def multidihedral(traj, kinds="phi psi", resrange=None, labels=False):
    """(n_frames, n_dihedrals) degrees of the `kinds` ("phi psi omega chi1", a text or a list)
    of the residues of `resrange` (residue numbers from 1: "2-10", or a range), residue by
    residue in the order of KINDS; with `labels` also their names ("phi:2", ...). A residue's
    neighbour counts when the peptide bond joins them."""
    from nubrix.analysis.action_ext.actlane import compute
    from nubrix.commands import need_frames

    need_frames("multidihedral", traj)
    command = _command(kinds, resrange)

    try:
        out = compute([command], traj)
    except ValueError as e:
        raise ValueError(f"multidihedral: {e}") from None
    if not out:
        raise ValueError(f"multidihedral: '{command}' finds no dihedral in the residues")
    values = np.stack([np.asarray(v) for v in out.values()], axis=1)
    return (list(out), values) if labels else values


def phi(traj, resrange=None):
    """(n_frames, n_phi) degrees: C(i-1)-N-CA-C of each residue bonded to the one before."""
    return multidihedral(traj, "phi", resrange)


def psi(traj, resrange=None):
    """(n_frames, n_psi) degrees: N-CA-C-N(i+1) of each residue bonded to the one after."""
    return multidihedral(traj, "psi", resrange)
