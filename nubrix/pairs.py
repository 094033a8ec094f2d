"""Pairs of atoms within a distance: radial distribution functions and hydrogen bonds, both
under the minimum image when the frames have a box."""
import numpy as np

from nubrix.commands import run


def rdf(traj, mask1, mask2=None, bin_width=0.1, r_max=10.0):
    """(bin centres Å, g(r)) of the pairs of distinct atoms of `mask1` and `mask2` (of mask1
    alone without it; a pair counted once), each frame's pair counts normalised by its pair
    density, N_pairs / V, and the shell volumes, then averaged over the frames. The bins fill
    [0, r_max] whole: int(r_max / bin_width) of them, each r_max / that wide. Runs
    `radial <bin_width> <r_max> <mask1> [<mask2>]`."""
    words = ["radial", repr(float(bin_width)), repr(float(r_max)), mask1]
    if mask2 is not None:
        words.append(mask2)
    g = run("rdf", " ".join(words), traj)[0]
    return _centres(g, r_max), g


def _centres(values, r_max):
    """The centres of the whole bins that fill [0, r_max], one a value."""
    return (np.arange(len(values)) + 0.5) * (float(r_max) / max(len(values), 1))


def hbonds(traj, mask="", distance=2.5, angle=120.0, freq=0.1, exclude_water=True,
           per_frame=False):
    """(n, 3) (donor, hydrogen, acceptor) atom numbers from 0, sorted, of the hydrogen bonds
    present in more than `freq` of the frames (freq 0: in any frame): N or O donors bonded to a
    hydrogen, N or O acceptors, hydrogen-acceptor distance at most `distance` Å, donor-hydrogen-
    acceptor angle at least `angle` degrees; solvent residues left out with `exclude_water`.
    With `per_frame`, also (n_frames, n) booleans: which frames have each bond. Runs
    `hbond [<mask>] dist <distance> angle <angle> [water]`."""
    from nubrix.commands import need_frames

    need_frames("hbonds", traj)
    words = ["hbond", mask, "dist", repr(float(distance)), "angle", repr(float(angle))]
    if not exclude_water:
        words.append("water")
    from nubrix.analysis.action_ext.actlane import compute

    try:
        out = compute([" ".join(w for w in words if w)], traj)
    except ValueError as e:
        raise ValueError(f"hbonds: {e}") from None
    n = len(traj)
    found = sorted((tuple(int(x) for x in k.split("-")), np.asarray(v)) for k, v in out.items())
    triplets = np.array([k for k, _ in found], dtype=np.int64).reshape(-1, 3)
    present = np.zeros((n, len(found)), dtype=bool)
    for col, (_, v) in enumerate(found):
        present[:len(v), col] = v[:n] != 0
    share = present.mean(axis=0) if n else np.zeros(len(found))
    keep = share > freq if freq > 0 else present.any(axis=0)
    if per_frame:
        return triplets[keep], present[:, keep]
    return triplets[keep]


def watershell(traj, solute_mask, solvent_mask=":WAT", lower=3.4, upper=5.0):
    """(n_frames, 2) the solvent residues of `solvent_mask` with an atom within `lower` and
    within `upper` Å of an atom of `solute_mask`, under the minimum image. Runs `watershell`."""
    command = (f"watershell {solute_mask} {solvent_mask} lower {float(lower)!r} "
               f"upper {float(upper)!r}")
    return np.stack(run("watershell", command, traj), axis=1)


def contacts(traj, mask="", distance=7.0, resoffset=1):
    """(n_frames,) the pairs of the mask's atoms within `distance` Å (minimum image), their
    residues at least `resoffset` apart in number. Runs `contacts`."""
    command = f"contacts {mask} distance {float(distance)!r} resoffset {int(resoffset)}"
    return run("contacts", " ".join(command.split()), traj)[0]


def native_contacts(traj, mask, ref=0, distance=7.0, resoffset=1, counts=False):
    """(n_frames,) Q: the share of the reference's contacts (pairs of the mask's atoms within
    `distance` Å in frame `ref`, or a Frame; residues at least `resoffset` apart) present in each
    frame; with `counts`, (n_frames, 2) the native contacts and the others. Runs
    `nativecontacts` over the reference and the frames."""
    from nubrix.commands import reference_frame
    from nubrix.trajectory.trajectory import Trajectory

    frame = reference_frame("native_contacts", traj, ref)
    xyz = np.asarray(traj.xyz)
    with_ref = Trajectory(np.concatenate([np.asarray(frame.xyz)[None], xyz]), top=traj.top)
    with_ref.unitcells = np.concatenate([np.asarray([frame.box.values]),
                                         np.asarray(traj.unitcells)])
    command = f"nativecontacts {mask} distance {float(distance)!r} resoffset {int(resoffset)}"
    native, other = run("native_contacts", " ".join(command.split()), with_ref)
    # The first frame is the reference: all its contacts are native.
    total = max(int(native[0]), 1)
    native, other = native[1:], other[1:]
    if counts:
        return np.stack([native, other], axis=1)
    return native / total


def density(traj, mask, axis="z", bin_width=0.25, weight="number"):
    """(slab centres Å, density per Å³) of the mask's atoms (`weight` "number", "mass" in amu or
    "charge" in e) in slabs across the cell along `axis`: about `bin_width` wide, their count
    fixed by the first frame, the atoms counted by their fractional coordinate wrapped into the
    cell, averaged over the frames. Runs `density <mask> <axis> delta <w> <weight>`."""
    if axis not in ("x", "y", "z") or weight not in ("number", "mass", "charge"):
        raise ValueError(f"density: axis {axis!r} must be x, y or z and weight {weight!r} "
                         "number, mass or charge")
    values = run("density", f"density {mask} {axis} delta {float(bin_width)!r} {weight}",
                 traj)[0]
    a, b, c, alpha, beta, gamma = np.asarray(next(iter(traj)).box.values, dtype=float)
    alpha, beta, gamma = np.radians([alpha, beta, gamma])
    cy = c * (np.cos(alpha) - np.cos(beta) * np.cos(gamma)) / np.sin(gamma)
    rows = np.array([[a, 0, 0], [b * np.cos(gamma), b * np.sin(gamma), 0],
                     [c * np.cos(beta), cy, np.sqrt(c * c - (c * np.cos(beta)) ** 2 - cy * cy)]])
    others = np.delete(rows, "xyz".index(axis), axis=0)
    across = abs(np.linalg.det(rows)) / np.linalg.norm(np.cross(others[0], others[1]))
    return (np.arange(len(values)) + 0.5) * across / len(values), values


def distances(traj, pairs, image=True):
    """(n_frames, n_pairs) Å: the distance of each atom pair (`pairs`, (n_pairs, 2) atom numbers
    from 0) in every frame, all pairs and frames in one call (frames on threads), each the
    shortest periodic image of the separation in frames with a box when `image`."""
    from nubrix.math.math_ext import _pair_distances

    pairs = np.asarray(pairs)
    if pairs.ndim != 2 or pairs.shape[1] != 2 or (pairs.size and pairs.dtype.kind not in "iu"):
        raise ValueError(f"distances: pairs must be (n_pairs, 2) atom numbers, not shape "
                         f"{pairs.shape} of {pairs.dtype}")
    if pairs.size and (pairs.min() < 0 or pairs.max() >= traj.n_atoms):
        raise ValueError(f"distances: an atom number of pairs is outside 0 .. {traj.n_atoms - 1}")
    xyz = np.ascontiguousarray(traj.xyz, dtype=np.float64)
    boxes = None
    cells = getattr(traj, "unitcells", None)
    if image and cells is not None and np.asarray(cells).size and (np.asarray(cells)[:, 0] > 0).any():
        boxes = np.ascontiguousarray(cells, dtype=np.float64)
    try:
        return _pair_distances(xyz, np.ascontiguousarray(pairs, dtype=np.intc), boxes)
    except ValueError as e:
        raise ValueError(f"distances: {e}") from None


def closest(traj, n, solvent_mask=":WAT", solute_mask=None, image=True):
    """A Trajectory of the frames cut down to the atoms outside the solvent and the `n` solvent
    molecules (whole residues of `solvent_mask`) closest to `solute_mask` (the smallest distance
    between their atoms, minimum image with `image`), closest first, in the places of the first
    n solvent molecules of the topology. Runs `closest <n> <solute> solventmask <solvent>`."""
    from nubrix.analysis.action_ext.actlane import pipe
    from nubrix.core.c_core import AtomMask
    from nubrix.datasets.dataset_list_ext import DatasetList
    from nubrix.trajectory.trajectory import Trajectory

    from nubrix.commands import need_frames

    need_frames("closest", traj)
    if solute_mask is None:
        raise ValueError("closest: a solute mask is needed")
    command = (f"closest {int(n)} {solute_mask} solventmask {solvent_mask}"
               + ("" if image else " noimage"))
    line = command + " name _kept"
    for mask in (solute_mask, solvent_mask):
        try:
            empty = not traj.top(mask).indices
        except ValueError:
            empty = False  # the action's set-up names what it cannot read
        if empty:
            raise ValueError(f"closest: action '{line}': its mask selects no atoms of the "
                             "topology")
    # One pass: the cut frames, and the atoms kept (a set the first frame fills).
    sets = DatasetList()
    try:
        frames = [(np.array(f.xyz), f.box.values) for f in pipe(traj, [line], sets)]
    except ValueError as e:
        raise ValueError(f"closest: {e}") from None
    kept = np.asarray(list(sets.to_dict().values())[0])
    atoms = AtomMask()
    atoms.add_selected_indices(kept.astype(np.intc))
    out = Trajectory(np.stack([x for x, _ in frames]), top=traj.top._modify_state_by_mask(atoms))
    out.unitcells = np.array([b for _, b in frames], dtype=float)
    time = getattr(traj, "time", None)
    out.time = None if time is None else np.asarray(time).copy()
    return out


def pairdist(traj, mask1, mask2=None, bin_width=0.1, r_max=10.0):
    """(bin centres Å, P(r) per Å): the share of the pairs of distinct atoms of `mask1` and
    `mask2` (of mask1 alone without it) at each distance up to `r_max`, averaged over the
    frames; the minimum image with a box. Runs `pairdist <bin_width> <r_max> <mask1> [<mask2>]`."""
    words = ["pairdist", repr(float(bin_width)), repr(float(r_max)), mask1]
    if mask2 is not None:
        words.append(mask2)
    p = run("pairdist", " ".join(words), traj)[0]
    return _centres(p, r_max), p


def volmap(traj, mask, spacing=1.0, buffer=3.0):
    """(map (nx, ny, nz) atoms per Å³, corner (3,) Å, spacing Å): the mask's atoms counted in
    cubes of side `spacing` on a grid over the first frame's mask atoms and `buffer` Å around
    them, averaged over the frames (atoms outside the grid left out); cube (i, j, k) spans
    corner + (i, j, k) x spacing to one spacing more. Runs `volmap <mask> spacing <d> buffer
    <b>`."""
    grid, values = run("volmap",
                       f"volmap {mask} spacing {float(spacing)!r} buffer {float(buffer)!r}", traj)
    shape = tuple(int(v) for v in grid[:3])
    return values.reshape(shape), np.asarray(grid[3:6], dtype=float), float(spacing)


def select(traj, mask):
    """The atom numbers (from 0) the mask selects in each frame, a list of arrays: a mask with
    distances (`:1-3<@3.0`, atoms within 3 Å of residues 1-3) depends on each frame's
    coordinates. Runs `mask <mask>`."""
    _, atoms = run("select", f"mask {mask}", traj)
    return [np.array([int(w) for w in str(line).split()], dtype=np.int64) for line in atoms]
