"""rdf and hbonds against MDTraj (fixtures of the solvated dipeptide run and of villin with
their provenance), and against a sum by hand with NumPy."""
import itertools
import pathlib

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


@pytest.fixture(scope="module")
def ala2():
    return nubrix.load(DATA / "ala2_water_md" / "md.xtc", DATA / "ala2_water" / "system.top")


@pytest.fixture(scope="module")
def villin():
    return nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")


@pytest.mark.parametrize("column, mask1, mask2", [
    (1, ":WAT@O", None), (2, ":1-3@N,O", ":WAT@O")])
def test_rdf_agrees_with_mdtraj(ala2, column, mask1, mask2):
    theirs = np.loadtxt(DATA / "ala2_water_md" / "rdf_mdtraj.txt")
    r, g = nubrix.rdf(ala2, mask1, mask2, bin_width=0.1, r_max=10.0)
    np.testing.assert_allclose(r, theirs[:, 0], atol=1e-6)  # theirs: float32 nm
    np.testing.assert_allclose(g, theirs[:, column], atol=1e-3)


def test_rdf_against_numpy(ala2):
    # Oxygens of the first 40 waters, every pair under the minimum image of the cube.
    oxygens = list(ala2.top(":WAT@O").indices)[:40]
    mask = ":%d-%d@O" % (4, 43)
    r, g = nubrix.rdf(ala2, mask, bin_width=0.25, r_max=12.0)
    x = ala2.xyz[:, oxygens]
    box = ala2.unitcells[:, :3]
    i, j = np.triu_indices(len(oxygens), 1)
    d = x[:, j] - x[:, i]
    d -= box[:, None] * np.round(d / box[:, None])
    dist = np.linalg.norm(d, axis=2)
    edges = np.arange(0, 12.0 + 1e-9, 0.25)
    shells = 4 / 3 * np.pi * (edges[1:] ** 3 - edges[:-1] ** 3)
    want = np.mean([np.histogram(dist[f], edges)[0] * np.prod(box[f]) / (len(i) * shells)
                    for f in range(len(ala2))], axis=0)
    np.testing.assert_allclose(g, want, atol=1e-9)


def mdtraj_triplets(path):
    return {tuple(t) for t in np.loadtxt(path, dtype=int).reshape(-1, 3).tolist()}


@pytest.mark.parametrize("system, exclude_water", [("ala2", False), ("villin", True)])
def test_hbond_triplets_are_mdtrajs(ala2, villin, system, exclude_water):
    traj = ala2 if system == "ala2" else villin
    path = DATA / ("ala2_water_md" if system == "ala2" else "villin_md") / "hbonds_mdtraj.txt"
    ours = {tuple(t) for t in nubrix.hbonds(traj, exclude_water=exclude_water).tolist()}
    assert ours == mdtraj_triplets(path)


def test_hbonds_per_frame_and_criteria(villin):
    triplets, present = nubrix.hbonds(villin, freq=0.0, per_frame=True)
    assert present.shape == (10, len(triplets)) and present.any(axis=0).all()
    x = villin.xyz
    for (d, h, a), frames in zip(triplets, present.T):
        ha = np.linalg.norm(x[:, a] - x[:, h], axis=1)
        u, v = x[:, d] - x[:, h], x[:, a] - x[:, h]
        cos = (u * v).sum(axis=1) / np.linalg.norm(u, axis=1) / np.linalg.norm(v, axis=1)
        bond = (ha <= 2.5) & (np.degrees(np.arccos(np.clip(cos, -1, 1))) >= 120.0)
        np.testing.assert_array_equal(frames, bond)
    # A looser distance finds every bond of the default and more.
    looser = {tuple(t) for t in nubrix.hbonds(villin, distance=3.0, freq=0.0).tolist()}
    assert {tuple(t) for t in triplets.tolist()} < looser


def test_hbonds_of_a_water_box_without_water_are_none(ala2):
    waters = ala2[":WAT"]
    assert nubrix.hbonds(waters).shape == (0, 3)
    triplets, present = nubrix.hbonds(waters, per_frame=True)
    assert triplets.shape == (0, 3) and present.shape == (len(ala2), 0)
    assert len(nubrix.hbonds(waters, exclude_water=False)) > 100
    # The dipeptide alone holds donors and acceptors; with a mask of waters only, none are left.
    assert nubrix.hbonds(ala2, ":WAT").shape == (0, 3)


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.rdf(t, ":XYZ"), "rdf: "),
    (lambda t: nubrix.rdf(t, ":1", bin_width=0.0), "(?s)rdf: .*bin width"),
    (lambda t: nubrix.rdf(t, ":1", bin_width=float("nan")), "rdf: "),
    (lambda t: nubrix.hbonds(t, distance=-1.0), "(?s)hbonds: .*distance"),
    (lambda t: nubrix.hbonds(t, angle=200.0), "(?s)hbonds: .*angle"),
    (lambda t: nubrix.hbonds(t, ":XYZ"), "(?s)hbonds: .*selects no atoms"),
])
def test_pair_refusals_name_the_command(ala2, call, message):
    with pytest.raises(ValueError, match=message):
        call(ala2)


def test_rdf_needs_a_box(villin):
    with pytest.raises(ValueError, match="(?s)rdf: .*no box"):
        nubrix.rdf(villin, "@CA")


def numpy_contacts(x, residues, distance, offset):
    i, j = np.triu_indices(x.shape[1], 1)
    keep = np.abs(residues[i] - residues[j]) >= offset
    i, j = i[keep], j[keep]
    return np.linalg.norm(x[:, i] - x[:, j], axis=2) <= distance


def villin_ca_residues(villin):
    return np.arange(len(list(villin.top("@CA").indices)))


def test_contacts_and_native_contacts_against_numpy(villin):
    ca = list(villin.top("@CA").indices)
    residues = villin_ca_residues(villin)
    within = numpy_contacts(villin.xyz[:, ca], residues, 7.0, 3)
    np.testing.assert_array_equal(nubrix.contacts(villin, "@CA", resoffset=3),
                                  within.sum(axis=1))
    native = within[4]
    q = nubrix.native_contacts(villin, "@CA", ref=4, resoffset=3)
    np.testing.assert_allclose(q, (within & native).sum(axis=1) / native.sum())
    assert q[4] == 1.0
    both = nubrix.native_contacts(villin, "@CA", ref=4, resoffset=3, counts=True)
    np.testing.assert_array_equal(both[:, 1], (within & ~native).sum(axis=1))


@pytest.mark.parametrize("axis, weight", [("z", "number"), ("x", "mass"), ("y", "charge")])
def test_density_against_numpy(ala2, axis, weight):
    r, rho = nubrix.density(ala2, ":WAT", axis, bin_width=0.5, weight=weight)
    k = "xyz".index(axis)
    atoms = list(ala2.top(":WAT").indices)
    length = ala2.unitcells[0, k]
    n = int(round(length / 0.5))
    assert len(rho) == n
    np.testing.assert_allclose(r, (np.arange(n) + 0.5) * length / n, atol=1e-9)
    # TIP3P: O 15.9994 amu and -0.834 e, H 1.008 and 0.417.
    per_atom = {"number": [1.0, 1.0, 1.0], "mass": [16.0, 1.008, 1.008],
                "charge": [-0.834, 0.417, 0.417]}[weight]
    w = np.tile(per_atom, len(atoms) // 3)
    want = []
    for f in range(len(ala2)):
        t = ala2.xyz[f, atoms, k] / ala2.unitcells[f, k]
        bins = np.minimum(((t - np.floor(t)) * n).astype(int), n - 1)
        want.append(np.bincount(bins, weights=w, minlength=n) / (np.prod(ala2.unitcells[f, :3]) / n))
    np.testing.assert_allclose(rho, np.mean(want, axis=0), rtol=1e-3 if weight == "mass" else 1e-9,
                               atol=1e-12)


@pytest.mark.parametrize("image", [True, False])
def test_closest_waters_against_numpy(ala2, image):
    cut = nubrix.closest(ala2, 6, ":WAT", ":1-3", image=image)
    assert cut.xyz.shape == (10, 22 + 18, 3) and cut.top.n_atoms == 40
    solute = list(ala2.top(":1-3").indices)
    waters = np.array(list(ala2.top(":WAT").indices)).reshape(-1, 3)
    d = ala2.xyz[:, waters][:, :, :, None, :] - ala2.xyz[:, solute][:, None, None, :, :]
    if image:
        box = ala2.unitcells[:, None, None, None, :3]
        d -= box * np.round(d / box)
    near = np.linalg.norm(d, axis=-1).min(axis=(2, 3))
    for f in range(len(ala2)):
        order = np.argsort(near[f], kind="stable")[:6]
        np.testing.assert_allclose(cut.xyz[f, :22], ala2.xyz[f, solute])
        np.testing.assert_allclose(cut.xyz[f, 22:], ala2.xyz[f, waters[order].ravel()])
    np.testing.assert_allclose(cut.unitcells, ala2.unitcells)


@pytest.mark.parametrize("solute, n, image", [(":1-3", 400, True), (":1-103", 150, True),
                                              (":1-103", 400, True), (":1-103", 620, True),
                                              (":1-103", 400, False)])
def test_closest_of_many_waters_against_numpy(ala2, solute, n, image):
    # More waters than lie within a few Å of the solute (the search reaches farther), nearly all
    # of them (the search covers the cell), and a solute of the dipeptide and 100 waters, whose
    # pairs with the other waters are many.
    traj = ala2[:3]
    solvent = ":104-726" if solute == ":1-103" else ":WAT"
    cut = nubrix.closest(traj, n, solvent, solute, image=image)
    inner = list(traj.top(solute).indices)
    waters = np.array(list(traj.top(solvent).indices)).reshape(-1, 3)
    d = traj.xyz[:, waters][:, :, :, None, :] - traj.xyz[:, inner][:, None, None, :, :]
    if image:
        box = traj.unitcells[:, None, None, None, :3]
        d -= box * np.round(d / box)
    near = np.linalg.norm(d, axis=-1).min(axis=(2, 3))
    # The molecules kept stand in the places of the first n solvent molecules.
    first = waters[0, 0]
    for f in range(len(traj)):
        order = np.argsort(near[f], kind="stable")[:n]
        np.testing.assert_allclose(cut.xyz[f, first:first + 3 * n],
                                   traj.xyz[f, waters[order].ravel()])


@pytest.mark.parametrize("n", [1000, 7000])
def test_closest_beyond_the_first_reach_in_a_large_box(n):
    # Ten waters of the 61 Å box as the solute: a thousand of the others lie past the search's
    # first reach, and 7000 past half the cell.
    traj = nubrix.load(DATA / "water_box_large" / "system.crd",
                       DATA / "water_box_large" / "system.top")
    cut = nubrix.closest(traj, n, ":11-7160", ":1-10")
    inner = list(traj.top(":1-10").indices)
    waters = np.array(list(traj.top(":11-7160").indices)).reshape(-1, 3)
    d = traj.xyz[0][waters][:, :, None, :] - traj.xyz[0][inner][None, None, :, :]
    box = traj.unitcells[0, :3]
    d -= box * np.round(d / box)
    near = np.linalg.norm(d, axis=-1).min(axis=(1, 2))
    order = np.argsort(near, kind="stable")[:n]
    assert near[order[-1]] > 6.0
    np.testing.assert_allclose(cut.xyz[0, 30:], traj.xyz[0][waters[order].ravel()])


def _cell_rows(a, b, c, alpha, beta, gamma):
    """Cell vectors as rows: a along x, b in the xy plane."""
    al, be, ga = np.radians([alpha, beta, gamma])
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0],
                     [c * np.cos(be), cy, np.sqrt(c * c - (c * np.cos(be)) ** 2 - cy * cy)]])


OCTAHEDRON = (28.694,) * 3 + (109.4712206,) * 3
SKEWED = (27.0, 29.0, 31.0, 75.0, 65.0, 80.0)
RIGHT = (26.0, 28.694, 31.0, 90.0, 90.0, 90.0)


@pytest.mark.parametrize("cell, solute, solvent, n, threads", [
    # A truncated octahedron and a skewed cell: many pairs lie past half the narrowest plane
    # spacing, where rounding the fractional coordinates need not give the nearest image.
    (OCTAHEDRON, ":1-3", ":WAT", 30, 1),
    (OCTAHEDRON, ":1-3", ":WAT", 700, 1),
    (SKEWED, ":2", ":WAT", 60, 1),
    (SKEWED, ":1-3", ":WAT", 400, 4),
    # One solute atom; right angles of three lengths.
    (RIGHT, ":2@CA", ":WAT", 50, 1),
    (RIGHT, ":1-3", ":WAT", 100, 4),
    # Nearly every molecule, of many pairs: in the octahedron the grid's reach stops short of
    # them and every pair is taken on the threads; the other cells take them through the grid.
    (OCTAHEDRON, ":1-38", ":39-735", 690, 4),
    (SKEWED, ":1-38", ":39-735", 690, 4),
    ((20.0, 21.0, 22.0, 90.0, 90.0, 90.0), ":1-38", ":39-735", 690, 4),
])
def test_closest_in_any_cell_against_every_image(ala2, cell, solute, solvent, n, threads):
    traj = ala2[:2]
    traj.unitcells = np.repeat([cell], 2, axis=0)
    before = nubrix.threads()
    nubrix.set_threads(threads)
    try:
        cut = nubrix.closest(traj, n, solvent, solute)
    finally:
        nubrix.set_threads(before)
    rows = _cell_rows(*cell)
    inner = list(traj.top(solute).indices)
    waters = np.array(list(traj.top(solvent).indices)).reshape(-1, 3)
    shifts = np.array(list(itertools.product((-2, -1, 0, 1, 2), repeat=3))) @ rows
    first = waters[0, 0]
    for f in range(len(traj)):
        d = traj.xyz[f][waters][:, :, None, :] - traj.xyz[f][inner][None, None, :, :]
        # Fractional coordinates rounded, then every image within two cells of that one.
        s = d @ np.linalg.inv(rows)
        d = (s - np.round(s)) @ rows
        near = np.full(len(waters), np.inf)
        for shift in shifts:
            near = np.minimum(near, np.linalg.norm(d + shift, axis=-1).min(axis=(1, 2)))
        order = np.argsort(near, kind="stable")[:n]
        np.testing.assert_allclose(cut.xyz[f, first:first + 3 * n],
                                   traj.xyz[f][waters[order].ravel()])


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.closest(t, 5, ":WAT"), "closest: a solute mask"),
    (lambda t: nubrix.closest(t, 800, ":WAT", ":1-3"), "(?s)closest: .*800 molecules asked"),
    (lambda t: nubrix.closest(t, 2, ":WAT@O,H1", ":1-3"), "(?s)closest: .*whole molecules"),
    (lambda t: nubrix.closest(t, 2, ":WAT", ":999"), "closest: .*selects no atoms"),
    (lambda t: nubrix.closest(t, 2, ":XYZ", ":1-3"), "closest: .*selects no atoms"),
])
def test_closest_refusals(ala2, call, message):
    with pytest.raises(ValueError, match=message):
        call(ala2)


def test_pairdist_against_numpy(villin, ala2):
    # villin without a box: plain distances; the water box under the minimum image.
    ca = list(villin.top("@CA").indices)
    r, p = nubrix.pairdist(villin, "@CA", bin_width=0.5, r_max=30.0)
    i, j = np.triu_indices(len(ca), 1)
    d = np.linalg.norm(villin.xyz[:, ca][:, i] - villin.xyz[:, ca][:, j], axis=2)
    edges = np.arange(0, 30.0 + 1e-9, 0.5)
    want = np.mean([np.histogram(d[f], edges)[0] for f in range(len(villin))], axis=0)
    np.testing.assert_allclose(p, want / (len(i) * 0.5), atol=1e-12)
    assert abs(p.sum() * 0.5 - (d < 30.0).mean()) < 1e-12
    r, g = nubrix.rdf(ala2, ":WAT@O", bin_width=0.25, r_max=9.0)
    r, p = nubrix.pairdist(ala2, ":WAT@O", bin_width=0.25, r_max=9.0)
    # On one cell volume, P(r) is g(r) times the share of the volume in each shell.
    volume = np.prod(ala2.unitcells[0, :3])
    shells = 4 / 3 * np.pi * ((r + 0.125) ** 3 - (r - 0.125) ** 3)
    np.testing.assert_allclose(p, g * shells / volume / 0.25, rtol=1e-9, atol=1e-15)


def test_volmap_against_numpy(ala2):
    grid, corner, spacing = nubrix.volmap(ala2, ":WAT@O", spacing=2.0, buffer=1.0)
    atoms = list(ala2.top(":WAT@O").indices)
    x = ala2.xyz[:, atoms]
    np.testing.assert_allclose(corner, x[0].min(axis=0) - 1.0)
    shape = np.ceil((x[0].max(axis=0) + 1.0 - corner) / 2.0).astype(int)
    assert grid.shape == tuple(shape)
    edges = [corner[i] + 2.0 * np.arange(shape[i] + 1) for i in range(3)]
    want = np.mean([np.histogramdd(x[f], bins=edges)[0] for f in range(len(ala2))], axis=0) / 8.0
    # The cube faces: NumPy closes the last cube at its far face, the map does not.
    inside = (x >= corner) & (x < corner + 2.0 * shape)
    assert inside.all(axis=2).sum() / 8.0 / len(ala2) == pytest.approx(grid.sum())
    np.testing.assert_allclose(grid, want, atol=1e-12)


def test_select_follows_the_frames(ala2):
    picked = nubrix.select(ala2, ":1-3<@3.0")
    solute = list(ala2.top(":1-3").indices)
    for f, atoms in enumerate(picked):
        d = np.linalg.norm(ala2.xyz[f][:, None, :] - ala2.xyz[f, solute][None], axis=2)
        np.testing.assert_array_equal(atoms, np.flatnonzero(d.min(axis=1) < 3.0))
    assert len({len(a) for a in picked}) > 1


def cell_rows(cell):
    """Rows a (along x), b (in the xy plane), c of a cell (a, b, c, alpha, beta, gamma)."""
    a, b, c = cell[:3]
    al, be, ga = np.radians(cell[3:])
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0],
                     [cx, cy, np.sqrt(c * c - cx * cx - cy * cy)]])


def brute_distances(x, i, j, cell):
    """The minimum-image distances of the pairs (i, j) of the points x: the fractional difference
    wrapped, then the smallest over 125 images."""
    rows = cell_rows(cell)
    s = (x[j] - x[i]) @ np.linalg.inv(rows)
    s -= np.round(s)
    d0 = s @ rows
    best = np.full(len(i), np.inf)
    for n in itertools.product(range(-2, 3), repeat=3):
        best = np.minimum(best, np.einsum("ij,ij->i", d0 + np.array(n) @ rows,
                                          d0 + np.array(n) @ rows))
    return np.sqrt(best)


def whole_bins(r_max, bin_width):
    return np.linspace(0.0, r_max, int(r_max / bin_width * (1 + 1e-9)) + 1)


def numpy_rdf(x, i, j, cell, r_max, bin_width):
    edges = whole_bins(r_max, bin_width)
    shells = 4 / 3 * np.pi * (edges[1:] ** 3 - edges[:-1] ** 3)
    volume = abs(np.linalg.det(cell_rows(cell)))
    return np.mean([np.histogram(brute_distances(f, i, j, cell), edges)[0] * volume
                    / (len(i) * shells) for f in x], axis=0)


def numpy_pairdist(x, i, j, cell, r_max, bin_width):
    edges = whole_bins(r_max, bin_width)
    return np.mean([np.histogram(brute_distances(f, i, j, cell), edges)[0] for f in x],
                   axis=0) / (len(i) * (edges[1] - edges[0]))


DODECAHEDRON = [36.0, 36.0, 36.0, 60.0, 60.0, 90.0]
OCTAHEDRON = [36.0, 36.0, 36.0, 109.4712206, 109.4712206, 109.4712206]


@pytest.fixture(scope="module")
def skewed(ala2):
    """The dipeptide's atoms scattered at random over a cell, three frames, per cell."""
    from nubrix.trajectory.trajectory import Trajectory

    def make(cell):
        rng = np.random.default_rng(17)
        t = Trajectory(rng.uniform(0, 1, (3, ala2.n_atoms, 3)) @ cell_rows(cell), top=ala2.top)
        t.unitcells = np.tile(cell, (3, 1))
        return t
    return make


# Past half the narrowest plane spacing (12.7 A in the dodecahedron, 14.7 A in the octahedron)
# the image a pair needs is not the rounded fractional one; pairdist up to 28 A also goes past
# the octahedron's inscribed sphere, where each pair counts once at its nearest image.
@pytest.mark.parametrize("cell, kind, r_max", [
    (DODECAHEDRON, "rdf", 17.5), (OCTAHEDRON, "rdf", 17.5), (OCTAHEDRON, "pairdist", 28.0),
    (DODECAHEDRON, "pairdist", 30.0)],
    ids=["rdf, dodecahedron", "rdf, octahedron", "pairdist, octahedron", "pairdist, dodecahedron"])
def test_pair_distributions_in_skewed_cells_match_a_brute_force_search(skewed, cell, kind, r_max):
    traj = skewed(cell)
    oxygens = np.array(list(traj.top(":WAT@O").indices))
    i, j = np.triu_indices(len(oxygens), 1)
    x = traj.xyz[:, oxygens]
    if kind == "rdf":
        r, got = nubrix.rdf(traj, ":WAT@O", bin_width=0.5, r_max=r_max)
        want = numpy_rdf(x, i, j, cell, r_max, 0.5)
        # Random points: 1 wherever the shells lie inside the cell's inscribed sphere.
        assert abs(got[-6:].mean() - 1.0) < 0.02
    else:
        r, got = nubrix.pairdist(traj, ":WAT@O", bin_width=0.5, r_max=r_max)
        want = numpy_pairdist(x, i, j, cell, r_max, 0.5)
    np.testing.assert_allclose(r, (np.arange(len(want)) + 0.5) * 0.5)
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12)


def test_contacts_in_a_skewed_cell_match_a_brute_force_search(skewed):
    traj = skewed(DODECAHEDRON)
    oxygens = np.array(list(traj.top(":WAT@O").indices))
    i, j = np.triu_indices(len(oxygens), 1)
    want = [int((brute_distances(f, i, j, DODECAHEDRON) <= 17.0).sum())
            for f in traj.xyz[:, oxygens]]
    np.testing.assert_array_equal(nubrix.contacts(traj, ":WAT@O", distance=17.0), want)


# Masks that share atoms: every distinct pair once, whichever mask holds its lower atom. The
# bins fill r_max whole when it is not a whole number of bin widths (9.15 = 30 x 0.305).
@pytest.mark.parametrize("mask1, mask2, bin_width, r_max", [
    (":4-150@O,H1", ":4-150@O", 0.3, 9.15),
    (":4-150@O", ":4-150@O,H1", 0.3, 9.15),
    (":20-200", ":100-300@O", 0.25, 9.0),
    (":1-3|:WAT@O", ":1-3@N,O", 0.5, 9.7),
], ids=["O,H1 with O", "O with O,H1", "residue ranges that overlap", "solute in both masks"])
def test_overlapping_masks_count_every_pair_once(ala2, mask1, mask2, bin_width, r_max):
    ala2 = ala2[:4]
    a = np.array(list(ala2.top(mask1).indices))
    b = np.array(list(ala2.top(mask2).indices))
    p, q = np.meshgrid(a, b, indexing="ij")
    pairs = np.unique(np.sort(np.stack([p.ravel(), q.ravel()], axis=1), axis=1), axis=0)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    cell = ala2.unitcells[0]
    assert np.allclose(ala2.unitcells, cell)  # one cube through the run
    x = ala2.xyz
    r, g = nubrix.rdf(ala2, mask1, mask2, bin_width=bin_width, r_max=r_max)
    want = numpy_rdf(x, pairs[:, 0], pairs[:, 1], cell, r_max, bin_width)
    edges = whole_bins(r_max, bin_width)
    np.testing.assert_allclose(r, (edges[1:] + edges[:-1]) / 2)
    np.testing.assert_allclose(g, want, rtol=1e-9, atol=1e-12)
    r, p = nubrix.pairdist(ala2, mask1, mask2, bin_width=bin_width, r_max=r_max)
    np.testing.assert_allclose(p, numpy_pairdist(x, pairs[:, 0], pairs[:, 1], cell, r_max,
                                                 bin_width), rtol=1e-9, atol=1e-12)


def test_rdf_of_oxygens_with_their_hydrogens_peaks_at_the_bond(ala2):
    r, g = nubrix.rdf(ala2, ":WAT@O,H1", ":WAT@O", bin_width=0.3, r_max=9.15)
    assert len(r) == 30
    assert g[3] > 3.0 and g[2] == 0.0  # 0.915-1.22 A holds the bond, 0.61-0.915 nothing
    assert abs(g[-1] - 1.0) < 0.1  # the last bin whole
