"""Quantities of the topology's charges and Lennard-Jones parameters, and the engine's energy
terms through the command language."""
import numpy as np

from nubrix.commands import run

# The engine's terms in its record's order (the sets of the energy command).
TERMS = ("tot", "vdw", "elec", "gb", "bond", "angle", "dihedral", "vdw_14", "elec_14",
         "constraint", "polar", "hbond", "surf", "scf", "disp", "dvdl", "angle_ub", "imp", "cmap",
         "emap", "les", "noe", "pb", "rism", "ct", "amd_boost", "ml")


def _words(*words):
    return " ".join(str(w) for w in words if w != "" and w is not None)


def dipole(traj, mask=""):
    """(n_frames, 4) debye: x, y, z and size of the dipole moment of the mask's charges about
    its centre of mass. Runs `dipole <mask>`."""
    return np.stack(run("dipole", _words("dipole", mask), traj), axis=1)


def pairwise(traj, mask1="", mask2="", per_atom=False):
    """{"vdw", "elec"}: (n_frames,) kcal/mol, the vacuum Lennard-Jones and Coulomb energies of
    the pairs of `mask1` with `mask2` (without `mask2`: the pairs within `mask1`), from the
    topology's charges and parameters, pairs three bonds apart or closer left out. With
    `per_atom` also "vdw_atom" and "elec_atom": (n_frames, n_atoms of mask1), each atom's share
    (its pairs with the other mask; half of each pair within one mask). Runs `pairwise <mask1>
    [<mask2>] [peratom]`."""
    if mask2 and not mask1:
        raise ValueError("pairwise: give mask1 with mask2")
    sets = run("pairwise", _words("pairwise", mask1 or "*", mask2,
                                  "peratom" if per_atom else ""), traj)
    out = {"vdw": sets[0], "elec": sets[1]}
    if per_atom:
        n = (len(sets) - 2) // 2
        out["vdw_atom"] = np.stack(sets[2:2 + n], axis=1)
        out["elec_atom"] = np.stack(sets[2 + n:], axis=1)
    return out


def lie(traj, ligand, surroundings="", alpha=0.18, beta=0.5, cut_vdw=None, cut_elec=None):
    """{"vdw", "elec", "lie"}: (n_frames,) kcal/mol, the linear interaction energy of the ligand
    mask with the surroundings (every other atom by default): vacuum Lennard-Jones and Coulomb
    energies (pairs three bonds apart or closer left out, within the cutoffs when given) and
    alpha vdw + beta elec. Average "lie" over the bound run and subtract the free one for the
    binding estimate. Runs `lie <ligand> [<surroundings>] alpha <a> beta <b> [cutvdw <r>]
    [cutelec <r>]`."""
    if not ligand:
        raise ValueError("lie: the ligand's mask is needed")
    words = ["lie", ligand, surroundings, "alpha", repr(float(alpha)), "beta", repr(float(beta))]
    if cut_vdw is not None:
        words += ["cutvdw", repr(float(cut_vdw))]
    if cut_elec is not None:
        words += ["cutelec", repr(float(cut_elec))]
    sets = run("lie", _words(*words), traj)
    return {"vdw": sets[0], "elec": sets[1], "lie": sets[2]}


def ekestro(traj, igb=6, pme=False, cut=None):
    """{term: (n_frames,) kcal/mol} of the engine's force field through the command language
    (`energy [igb <n>] [pme] [cut <r>]`, also `ekestro`): libkestro in this process, set up from
    the topology's file at the first frame and cleaned up after the last. `nubrix.energy` gives
    the same terms through pykestro with every engine option."""
    words = ["energy", "igb", int(igb), "pme" if pme else ""]
    if cut is not None:
        words += ["cut", repr(float(cut))]
    sets = run("ekestro", _words(*words), traj)
    return dict(zip(TERMS, sets))
