"""Waters about a solute from the frames: a grid of their populations, energies and
translational entropy (gist), and the waters of hydration sites with their free energies
relative to bulk (spam)."""
import os

import numpy as np

from nubrix.commands import run


def _triple(name, key, values, kind=float):
    v = [kind(x) for x in np.asarray(values).ravel()]
    if len(v) != 3:
        raise ValueError(f"{name}: {key} must hold three numbers, not {len(v)}")
    return ",".join(repr(x) for x in v)


def gist(traj, solvent=":WAT", centre=None, counts=(40, 40, 40), spacing=0.5, density=0.0334,
         cut=12.0):
    """Grid solvation of the waters of `solvent` (whole residues; each water at its first
    oxygen) on `counts` cubes of side `spacing` Å centred on `centre` (the solute's centre,
    every atom not solvent, at the first frame; without a solute, the oxygens' centre). A dict:
    "corner" (3,) Å and "spacing"; then (nx, ny, nz) arrays, cube (i, j, k) spanning corner +
    (i, j, k) x spacing to one spacing more: "pop" (oxygens counted over the frames), "gO"
    (their density over `density` Å^-3), "Esw" and "Eww" (mean energy, kcal/mol, of a water of
    the cube with the solute and with every other water; 0 where none), "dEsw" and "dEww" (the
    cube's energy a frame, dEww halved as each water pair is shared), "Strans" (-k rho0 V g ln g,
    kcal/mol/K). Energies: vacuum Lennard-Jones + Coulomb from the topology with the whole
    residues that have an atom within `cut` Å of the water's oxygen, each atom at its image
    nearest the oxygen. "Sorient": the orientational entropy of the cube's waters relative to
    even orientations (kcal/mol/K a frame), k N/n_frames (gamma + <ln(N (w - sin w) / pi)>) over
    its N waters, w each one's angle of rotation to its nearest neighbour in orientation among
    them (x along the H-O-H bisector, z normal to the plane; waters without two hydrogens and
    cubes of fewer than two waters give none). Runs `gist solvent <mask> [centre x,y,z] counts nx,ny,nz spacing <d>
    density <rho0> cut <r>`."""
    words = ["gist", "solvent", solvent, "counts", _triple("gist", "counts", counts, int),
             "spacing", repr(float(spacing)), "density", repr(float(density)),
             "cut", repr(float(cut))]
    if centre is not None:
        words += ["centre", _triple("gist", "centre", centre)]
    sets = run("gist", " ".join(words), traj)
    grid = sets[0]
    shape = tuple(int(v) for v in grid[:3])
    out = {"corner": np.asarray(grid[3:6], dtype=float), "spacing": float(grid[6])}
    for key, values in zip(("pop", "gO", "Esw", "Eww", "dEsw", "dEww", "Strans",
                                "Sorient"), sets[1:]):
        out[key] = np.asarray(values, dtype=float).reshape(shape)
    return out


def spam(traj, sites, solvent=":WAT", radius=2.5, cut=12.0, temperature=300.0, bulk=None):
    """Hydration sites: `sites` (n, 3) centres in Å, or a file of them (PDB ATOM/HETATM records,
    or lines of x y z; blank lines, lines from '#' and other records passed over). A dict: "water" (n_frames, n) the residue
    (from 0; -1 for none) of the water whose oxygen is nearest each centre within `radius` Å
    (minimum image), "energy" (n_frames, n) its energy with the other residues (kcal/mol,
    vacuum Lennard-Jones + Coulomb with the whole residues that have an atom within `cut` Å of
    the oxygen, each atom at its image nearest it; 0 when empty), and per site "occupancy" (share of frames), "mean" (mean energy) and "dG"
    = -kT ln <exp(-(E - E_bulk) / kT)> over its occupied frames at `temperature` K, E_bulk
    `bulk` or else the mean energy of the waters at no site over every frame. Runs `spam sites
    x,y,z,... | sitefile <file> solvent <mask> radius <r> cut <r> temperature <T> [bulk <E>]`."""
    if isinstance(sites, (str, os.PathLike)):
        path = os.fspath(sites)
        if not path or any(c.isspace() for c in path):
            raise ValueError(f"spam: the sites file name {path!r} is empty or holds a blank")
        where = ["sitefile", path]
    else:
        centres = np.asarray(sites, dtype=float)
        if centres.ndim != 2 or centres.shape[1] != 3 or len(centres) == 0:
            raise ValueError(f"spam: sites must be (n, 3) centres, not shape {centres.shape}")
        where = ["sites", ",".join(repr(float(x)) for x in centres.ravel())]
    words = ["spam", *where, "solvent", solvent, "radius", repr(float(radius)), "cut", repr(float(cut)),
             "temperature", repr(float(temperature))]
    if bulk is not None:
        words += ["bulk", repr(float(bulk))]
    sets = run("spam", " ".join(words), traj)
    n = (len(sets) - 3) // 2
    water = np.stack(sets[:n], axis=1).astype(np.int64) - 1
    energy = np.stack(sets[n:2 * n], axis=1)
    return {"water": water, "energy": energy, "occupancy": sets[2 * n], "mean": sets[2 * n + 1],
            "dG": sets[2 * n + 2]}
