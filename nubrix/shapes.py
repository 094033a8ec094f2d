"""Shapes over the frames: ring puckers, vectors within residues, the area per molecule."""
import numpy as np

from nubrix.commands import run


def _atom_words(name, atoms):
    words = []
    for a in atoms:
        if isinstance(a, (int, np.integer)):
            if a < 0:
                raise ValueError(f"{name}: atom {int(a)} is not an atom number from 0")
            words.append(f"@{int(a) + 1}")
        elif isinstance(a, str) and a.strip():
            words.append(a.strip())
        else:
            raise ValueError(f"{name}: {a!r} is neither an atom number from 0 nor a mask")
    return words


def pucker(traj, atoms, method=None):
    """The pucker of a ring of five or six atoms given in ring order (atom numbers from 0 or
    masks, a mask's centre each). method "altona" (five atoms, the default for five): (phase,
    amplitude) in degrees by Altona-Sundaralingam; "cremer" (the default for six): (phase in
    degrees, amplitude in Å) by Cremer-Pople, and for six atoms also theta in degrees. Arrays of
    (n_frames,). Runs `pucker <masks> [altona|cremer]`."""
    if method not in (None, "altona", "cremer"):
        raise ValueError(f"pucker: method {method!r} is not 'altona' or 'cremer'")
    words = ["pucker"] + _atom_words("pucker", atoms) + ([method] if method else [])
    return tuple(run("pucker", " ".join(words), traj))


def multivector(traj, name1, name2, resrange=None):
    """(n_frames, n_residues, 3) Å: the vector from atom `name1` to atom `name2` of each residue
    (of the range "a" or "a-b", residue numbers from 1) that has both. Runs
    `multivector name1 <a> name2 <b> [resrange <r>]`."""
    words = f"multivector name1 {name1} name2 {name2}"
    if resrange is not None:
        words += f" resrange {resrange}"
    sets = run("multivector", words, traj)
    return np.stack([np.asarray(s, dtype=float).reshape(-1, 3) for s in sets], axis=1)


def areapermol(traj, mask="", n_layers=1, face="xy"):
    """(n_frames,) Å²: the area of the cell face (`face` "xy", "xz" or "yz", spanned by two cell
    vectors) over the molecules with an atom in the mask per layer: the area per lipid of a
    bilayer with n_layers=2. Runs `areapermol <mask> nlayers <n> <face>`."""
    if face not in ("xy", "xz", "yz"):
        raise ValueError(f"areapermol: face {face!r} is not 'xy', 'xz' or 'yz'")
    words = f"areapermol {mask} nlayers {int(n_layers)} {face}"
    return run("areapermol", words, traj)[0]
