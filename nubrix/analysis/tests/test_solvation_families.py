"""gist and spam against sums by hand over the topology file's own sections: the waters'
populations on the grid, their energies with the solute and the other waters under the minimum
image, the bulk density, and the sites' waters and free energies."""
import pathlib

import numpy as np
import pytest

import nubrix
from frames import cell_rows, random_rotation, system
from nubrix.analysis.action_ext.actlane import compute
from nubrix.trajectory.trajectory import Trajectory
from topology_flags import Parm

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
KT300 = 0.0019872041 * 300.0


@pytest.fixture(scope="module")
def solvated():
    traj = nubrix.load(DATA / "ala2_water_md" / "md.xtc", DATA / "ala2_water" / "system.top")
    return traj, Parm(DATA / "ala2_water" / "system.top")


class Residues:
    """Energies of one water with whole residues within a cutoff of its oxygen, in NumPy."""

    def __init__(self, parm, box):
        self.p, self.box = parm, np.asarray(box[:3], float)
        self.res = np.array(parm.resnum)
        self.water = np.array([label == "WAT" for label in parm.residue])
        self.oxygens = np.where(self.water & (np.array(parm.z) == 8))[0]

    def energy(self, x, o, cut, with_solute):
        d = x - x[o]
        d -= self.box * np.round(d / self.box)
        xi = x[o] + d
        near = np.zeros(self.res.max() + 1, bool)
        np.logical_or.at(near, self.res, (d ** 2).sum(1) < cut * cut)
        mine = self.res == self.res[o]
        kind = ~self.water if with_solute else self.water
        atoms, others = np.where(mine)[0], np.where(near[self.res] & ~mine & kind)[0]
        r = np.linalg.norm(xi[atoms][:, None] - xi[others][None], axis=2)
        a, b = self.p.a[np.ix_(atoms, others)], self.p.b[np.ix_(atoms, others)]
        qq = self.p.raw_charge[atoms][:, None] * self.p.raw_charge[others][None]
        return float((a / r ** 12 - b / r ** 6 + qq / r).sum())


def test_gist_populations_and_energies_are_the_sums_over_the_waters(solvated):
    traj, parm = solvated
    traj = traj[:3]
    counts, spacing, cut = np.array([12, 14, 10]), 0.9, 9.0
    out = nubrix.gist(traj, counts=counts, spacing=spacing, cut=cut)
    by_hand = Residues(parm, traj.unitcells[0])
    solute = np.where(~by_hand.water)[0]
    corner = traj.xyz[0][solute].mean(0) - 0.5 * counts * spacing
    np.testing.assert_allclose(out["corner"], corner, atol=1e-9)
    pop, esw, eww = (np.zeros(tuple(counts)) for _ in range(3))
    for x in traj.xyz:
        for o in by_hand.oxygens:
            c = np.floor((x[o] - corner) / spacing).astype(int)
            if (c < 0).any() or (c >= counts).any():
                continue
            pop[tuple(c)] += 1
            esw[tuple(c)] += by_hand.energy(x, o, cut, True)
            eww[tuple(c)] += by_hand.energy(x, o, cut, False)
    assert pop.sum() > 40
    np.testing.assert_array_equal(out["pop"], pop)
    seen = pop > 0
    np.testing.assert_allclose(out["Esw"][seen], esw[seen] / pop[seen], rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(out["Eww"][seen], eww[seen] / pop[seen], rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(out["dEsw"], esw / 3, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(out["dEww"], eww / 6, rtol=1e-9, atol=1e-9)
    assert not out["Esw"][~seen].any()
    volume = spacing ** 3
    g = pop / (3 * 0.0334 * volume)
    np.testing.assert_allclose(out["gO"], g, rtol=1e-12)
    with np.errstate(divide="ignore", invalid="ignore"):
        strans = np.where(g > 0, -0.0019872041 * 0.0334 * volume * g * np.log(g), 0.0)
    np.testing.assert_allclose(out["Strans"], strans, rtol=1e-9, atol=1e-15)
    # A water next to the solute feels it; the waters bind each other about as in bulk water.
    assert (out["Eww"][seen] < 0).mean() > 0.9


def test_gist_energies_with_a_cutoff_past_half_the_box():
    # 64 waters in a 12.4 Å cube: a cutoff of 8 Å reaches past half the cell, where every
    # residue is a candidate and each atom is taken at its image nearest the oxygen.
    traj = nubrix.load(DATA / "water64_box" / "system.crd", DATA / "water64_box" / "system.top")
    parm = Parm(DATA / "water64_box" / "system.top")
    by_hand = Residues(parm, traj.unitcells[0])
    out = nubrix.gist(traj, counts=(31, 31, 31), spacing=0.4, cut=8.0, centre=(6.2, 6.2, 6.2))
    x = traj.xyz[0]
    assert out["pop"].sum() == 64
    total = sum(by_hand.energy(x, o, 8.0, False) for o in by_hand.oxygens)
    assert out["dEww"].sum() == pytest.approx(0.5 * total, rel=1e-9)
    # Each water once, with its neighbours: the cube's mean is its one water's energy.
    one = by_hand.oxygens[17]
    c = tuple(np.floor((x[one] - out["corner"]) / 0.4).astype(int))
    assert out["pop"][c] == 1
    assert out["Eww"][c] == pytest.approx(by_hand.energy(x, one, 8.0, False), rel=1e-9)


@pytest.mark.parametrize("widest", [np.pi, 1.0])
def test_gist_orientational_entropy_of_turns_spread_evenly_within_an_angle(widest):
    # One water held in one cube, turned by rotations drawn evenly (Haar) within `widest` of
    # the identity: its entropy relative to even orientations is ln of that share of the
    # rotations, (w - sin w) / pi (0 for every rotation).
    top, x0 = system("water64_box")
    rng = np.random.default_rng(3)
    half = np.radians(104.52 / 2)
    local = 0.9572 * np.array([[0, 0, 0], [np.cos(half), np.sin(half), 0],
                               [np.cos(half), -np.sin(half), 0]])
    where = np.array([2.35, 2.35, 2.35])  # between the other oxygens
    turns = []
    while len(turns) < 500:
        r = random_rotation(rng)
        if np.arccos(np.clip((np.trace(r) - 1) / 2, -1, 1)) <= widest:
            turns.append(r)
    xyz = np.repeat(x0[None], len(turns), axis=0)
    for k, r in enumerate(turns):
        xyz[k, :3] = where + local @ r.T
    out = nubrix.gist(Trajectory(xyz=xyz, top=top), counts=(1, 1, 1), spacing=1.0,
                      centre=where)
    assert out["pop"][0, 0, 0] == 500
    per_water = out["Sorient"][0, 0, 0] / 0.0019872041
    assert per_water == pytest.approx(np.log((widest - np.sin(widest)) / np.pi), abs=0.15)


def test_gist_on_threads_gives_the_same_bits(solvated):
    # Each water's energies are summed whole on one thread and added up in the waters' order.
    traj = solvated[0][:3]
    was = nubrix.threads()
    try:
        nubrix.set_threads(1)
        one = nubrix.gist(traj, counts=(16, 16, 16), spacing=0.75)
        nubrix.set_threads(4)
        four = nubrix.gist(traj, counts=(16, 16, 16), spacing=0.75)
    finally:
        nubrix.set_threads(was)
    for key in ("pop", "Esw", "Eww", "Sorient"):
        np.testing.assert_array_equal(four[key], one[key])


@pytest.mark.parametrize("cut", [12.0, 8.0])
@pytest.mark.parametrize("bulk", [None, -20.0])
def test_spam_bulk_on_threads_gives_the_same_bits(solvated, cut, bulk):
    # The water pairs are summed in fixed groups of waters, added up in the groups' order; at
    # 12 Å each water takes every later one, at 8 Å the cells near it.
    traj = solvated[0][:3]
    site = traj.xyz[0][30]
    was = nubrix.threads()
    try:
        nubrix.set_threads(1)
        one = nubrix.spam(traj, [site], radius=2.0, cut=cut, bulk=bulk)
        for threads in (3, 4, 8):
            nubrix.set_threads(threads)
            more = nubrix.spam(traj, [site], radius=2.0, cut=cut, bulk=bulk)
            for key in ("water", "energy", "occupancy", "mean", "dG"):
                np.testing.assert_array_equal(more[key], one[key], err_msg=f"{threads} threads")
    finally:
        nubrix.set_threads(was)


def test_gist_of_a_bulk_box_gives_the_bulk_density():
    traj = nubrix.load(DATA / "water_box_large" / "system.crd",
                       DATA / "water_box_large" / "system.top")
    rho = 7160 / 61.0 ** 3
    out = nubrix.gist(traj, counts=(40, 40, 40), spacing=0.6, density=rho)
    x = traj.xyz[0][::3]
    inside = ((x >= out["corner"]) & (x < out["corner"] + 24.0)).all(axis=1)
    assert out["pop"].sum() == inside.sum()
    # A 24 Å cube of water holds about rho V oxygens: g_O averages to 1 up to its count's noise.
    assert abs(out["gO"].mean() - 1.0) < 0.1
    # No solute: no solute-water energy; a bulk water binds its neighbours by about 20 kcal/mol.
    assert not out["Esw"].any()
    mean_eww = (out["Eww"] * out["pop"]).sum() / out["pop"].sum()
    assert -30.0 < mean_eww < -15.0


def test_spam_sites_waters_energies_and_free_energies(solvated):
    traj, parm = solvated
    traj = traj[:4]
    by_hand = Residues(parm, traj.unitcells[0])
    box = traj.unitcells[0][:3]
    x0 = traj.xyz[0]
    # Two sites on first-frame oxygens (one given a box length away: the minimum image finds
    # it), one at the solute's centre where no oxygen comes within the radius.
    sites = np.array([x0[by_hand.oxygens[5]] + [box[0], 0, 0], x0[by_hand.oxygens[300]],
                      x0[:22].mean(0)])
    radius, cut = 1.5, 10.0
    out = nubrix.spam(traj, sites, radius=radius, cut=cut, bulk=-19.0)
    water = np.full((4, 3), -1)
    energy = np.zeros((4, 3))
    for f, x in enumerate(traj.xyz):
        for k, s in enumerate(sites):
            d = x[by_hand.oxygens] - s
            d -= box * np.round(d / box)
            r = np.linalg.norm(d, axis=1)
            if r.min() <= radius:
                o = by_hand.oxygens[r.argmin()]
                water[f, k] = parm.resnum[o]
                energy[f, k] = (by_hand.energy(x, o, cut, True) +
                                by_hand.energy(x, o, cut, False))
    np.testing.assert_array_equal(out["water"], water)
    assert water[0, 0] == parm.resnum[by_hand.oxygens[5]] and (water[:, 2] == -1).all()
    np.testing.assert_allclose(out["energy"], energy, rtol=1e-9, atol=1e-9)
    occupied = water >= 0
    np.testing.assert_allclose(out["occupancy"], occupied.mean(axis=0))
    for k in range(2):
        e = energy[occupied[:, k], k]
        assert out["mean"][k] == pytest.approx(e.mean(), rel=1e-9)
        dg = -KT300 * np.log(np.mean(np.exp(-(e + 19.0) / KT300)))
        assert out["dG"][k] == pytest.approx(dg, rel=1e-9)
        # The exponential average weighs the low energies: never above the mean's difference.
        assert out["dG"][k] <= e.mean() + 19.0 + 1e-9
    assert out["dG"][2] == 0.0 and out["occupancy"][2] == 0.0


def test_spam_bulk_energy_is_the_mean_of_the_waters_at_no_site(solvated):
    traj, parm = solvated
    traj = traj[:2]
    by_hand = Residues(parm, traj.unitcells[0])
    site = traj.xyz[0][by_hand.oxygens[10]]
    out = nubrix.spam(traj, [site], radius=1.5, cut=8.0)
    taken = out["water"][:, 0]
    assert taken[0] == parm.resnum[by_hand.oxygens[10]]
    bulk = np.mean([by_hand.energy(x, o, 8.0, True) + by_hand.energy(x, o, 8.0, False)
                    for x, t in zip(traj.xyz, taken) for o in by_hand.oxygens
                    if parm.resnum[o] != t])
    e = out["energy"][taken >= 0, 0]
    dg = -KT300 * np.log(np.mean(np.exp(-(e - bulk) / KT300)))
    assert out["dG"][0] == pytest.approx(dg, rel=1e-9)


def water_energy(parm, x, unitcell, o, cut):
    """One water's energy with the whole residues that have an atom within cut of its oxygen,
    each atom at its image nearest the oxygen, found among the 27 images about the rounded one."""
    d = x - x[o]
    if unitcell[:3].any():
        cell = cell_rows(unitcell)
        f = d @ np.linalg.inv(cell)
        d = (f - np.round(f)) @ cell
        shifts = np.array([[i, j, k] for i in (-1, 0, 1) for j in (-1, 0, 1)
                           for k in (-1, 0, 1)]) @ cell
        images = d[:, None, :] + shifts[None]
        d = images[np.arange(len(d)), np.argmin((images ** 2).sum(2), axis=1)]
    res = np.array(parm.resnum)
    near = np.zeros(res.max() + 1, bool)
    np.logical_or.at(near, res, (d ** 2).sum(1) < cut * cut)
    mine = res == res[o]
    atoms, others = np.where(mine)[0], np.where(near[res] & ~mine)[0]
    r = np.linalg.norm(d[atoms][:, None] - d[others][None], axis=2)
    a, b = parm.a[np.ix_(atoms, others)], parm.b[np.ix_(atoms, others)]
    qq = parm.raw_charge[atoms][:, None] * parm.raw_charge[others][None]
    return float((a / r ** 12 - b / r ** 6 + qq / r).sum())


def wrapped_atom_by_atom(traj):
    # Every atom into the cell on its own, so that waters at the faces come apart.
    out = Trajectory(xyz=traj.xyz.copy(), top=traj.top)
    out.unitcells = traj.unitcells
    box = traj.unitcells[0][:3]
    out.xyz = traj.xyz - box * np.floor(traj.xyz / box)
    return out


def skewed(traj):
    # The same positions in a cell of other angles: atoms meet across its faces, where every
    # image must be the one the definition takes.
    out = Trajectory(xyz=traj.xyz, top=traj.top)
    cells = traj.unitcells.copy()
    cells[:, 3:] = (84.0, 78.0, 72.0)
    out.unitcells = cells
    return out


def without_box(traj):
    return Trajectory(xyz=traj.xyz, top=traj.top)


def the_system(name):
    def load(_):
        return nubrix.load(DATA / name / "system.crd", DATA / name / "system.top")
    return load, Parm(DATA / name / "system.top")


@pytest.mark.parametrize("case, make, cut, first_oxygen", [
    ("dipeptide, every later water at a 12 Å cutoff", lambda t: t, 12.0, 10),
    ("dipeptide, the cell grid at 8 Å", lambda t: t, 8.0, 10),
    ("dipeptide, atoms wrapped one by one", wrapped_atom_by_atom, 12.0, 10),
    ("dipeptide, a skewed cell", skewed, 9.0, 10),
    ("dipeptide, no box", without_box, 10.0, 10),
    ("64 waters, a cutoff past half the cell", "water64_box", 8.0, 3),
    ("four-site waters", "water4_box", 6.0, 1),
])
def test_spam_bulk_energy_against_each_water_by_brute_force(solvated, case, make, cut,
                                                            first_oxygen):
    # The bulk energy from the free energies: dG + E_bulk does not hang on E_bulk.
    if isinstance(make, str):
        load, parm = the_system(make)
        traj = load(None)
    else:
        traj, parm = solvated
        traj = make(traj[:1])
    oxygens = [o for o in np.where(np.array(parm.z) == 8)[0] if parm.residue[o] == "WAT"]
    site = traj.xyz[0][oxygens[first_oxygen]]
    none = nubrix.spam(traj, [site], radius=0.5, cut=cut)
    zero = nubrix.spam(traj, [site], radius=0.5, cut=cut, bulk=0.0)
    assert none["water"][0, 0] == parm.resnum[oxygens[first_oxygen]], case
    bulk = zero["dG"][0] - none["dG"][0]
    x = traj.xyz[0]
    expected = np.mean([water_energy(parm, x, traj.unitcells[0], o, cut) for k, o in
                        enumerate(oxygens) if k != first_oxygen])
    assert bulk == pytest.approx(expected, rel=1e-10), case


@pytest.mark.parametrize("make", [lambda t: t, skewed], ids=["right-angled", "skewed"])
@pytest.mark.parametrize("bulk", [None, -19.0])
def test_spam_sites_waters_are_the_nearest_images_among_every_water(solvated, make, bulk):
    # Sites beside oxygens several cells away, and sites anywhere: each takes the water whose
    # oxygen's nearest image (of the 27 about the rounded one) is nearest within the radius.
    traj, parm = solvated
    traj = make(traj[:1])
    oxygens = np.array([o for o in np.where(np.array(parm.z) == 8)[0]
                        if parm.residue[o] == "WAT"])
    x, cell = traj.xyz[0], cell_rows(traj.unitcells[0])
    rng = np.random.default_rng(7)
    shifts = rng.integers(-2, 3, size=(12, 3))
    near = x[oxygens[rng.choice(len(oxygens), 12, replace=False)]] + shifts @ cell
    near += rng.normal(scale=0.6, size=near.shape)
    anywhere = rng.uniform(size=(24, 3)) @ cell + rng.integers(-1, 2, size=(24, 3)) @ cell
    sites, radius = np.vstack([near, anywhere]), 2.5
    out = nubrix.spam(traj, sites, radius=radius, cut=8.0, bulk=bulk)
    images = np.array([[i, j, k] for i in (-1, 0, 1) for j in (-1, 0, 1)
                       for k in (-1, 0, 1)]) @ cell
    expected = []
    for s in sites:
        f = (x[oxygens] - s) @ np.linalg.inv(cell)
        d = (f - np.round(f)) @ cell
        r2 = ((d[:, None, :] + images[None]) ** 2).sum(2).min(1)
        expected.append(parm.resnum[oxygens[np.argmin(r2)]] if r2.min() <= radius ** 2
                        else -1)
    np.testing.assert_array_equal(out["water"][0], expected)
    assert (np.array(expected[:12]) >= 0).sum() >= 10 and -1 in expected[12:]


@pytest.mark.parametrize("cut", [12.0, 8.0])
def test_spam_bulk_refuses_two_waters_atoms_at_one_point(solvated, cut):
    # A hydrogen of one water on a hydrogen of a neighbour: the pair's energy is not finite,
    # whichever road (each later water, or the cells) sums it.
    traj, parm = solvated
    traj = traj[:1]
    oxygens = [o for o in np.where(np.array(parm.z) == 8)[0] if parm.residue[o] == "WAT"]
    x = traj.xyz[0]
    box = traj.unitcells[0][:3]
    d = x[oxygens] - x[oxygens[200]]
    d -= box * np.round(d / box)
    near = oxygens[int(np.argsort((d ** 2).sum(1))[1])]
    xyz = traj.xyz.copy()
    xyz[0, near + 1] = xyz[0, oxygens[200] + 1]
    moved = Trajectory(xyz=xyz, top=traj.top)
    moved.unitcells = traj.unitcells
    with pytest.raises(ValueError, match="(?s)spam: .*non-finite energy"):
        nubrix.spam(moved, [x[oxygens[10]]], radius=0.5, cut=cut)


def test_spam_sites_from_a_pdb_or_a_text_file_are_the_same_sites(solvated, tmp_path):
    traj = solvated[0][:2]
    sites = np.array([[3.25, -1.5, 2.0], [10.125, 4.0, -7.75], [0.0, 0.0, 0.0]])
    pdb = tmp_path / "sites.pdb"
    pdb.write_text("REMARK three sites\n" + "".join(
        f"{'HETATM' if k else 'ATOM':6s}{k + 1:5d} {'O':^4s} WAT A{k + 1:4d}    "
        f"{x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00           O\n"
        for k, (x, y, z) in enumerate(sites)) + "END\n")
    text = tmp_path / "sites.txt"
    text.write_text("# x y z\n" + "".join(f"  {x} {y}\t{z}\r\n" for x, y, z in sites) + "\n")
    given = nubrix.spam(traj, sites, radius=3.0, bulk=-19.0)
    for path in (pdb, text):
        out = nubrix.spam(traj, path, radius=3.0, bulk=-19.0)
        for key in ("water", "energy", "occupancy", "dG"):
            np.testing.assert_array_equal(out[key], given[key])


@pytest.mark.parametrize("content, message", [
    ("1 2 3\n1 2\n", "sites file '.*' line 2: '1 2' is not three numbers"),
    ("1 2 3 4\n", "line 1: '1 2 3 4' is not three numbers"),
    ("0 0 nan\n", "line 1: '0 0 nan' is not three numbers"),
    ("ATOM      1  O   WAT     4       1.000   2.0\n", "line 1: an ATOM/HETATM record shorter"),
    ("ATOM      1  O   WAT     4       1.000   2.000   x.000\n",
     "line 1: coordinate column 3 '   x.000' is not a finite number"),
    ("REMARK nothing\n", "holds no site"),
])
def test_spam_sites_file_refusals_name_the_file_and_line(solvated, tmp_path, content, message):
    path = tmp_path / "sites.txt"
    path.write_text(content)
    with pytest.raises(ValueError, match="(?s)spam: .*" + message):
        nubrix.spam(solvated[0][:1], path)


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.gist(t, counts=(0, 4, 4)), "(?s)gist: .*counts '0,4,4' is not three"),
    (lambda t: nubrix.gist(t, counts=(4, 4)), "gist: counts must hold three numbers, not 2"),
    (lambda t: nubrix.gist(t, counts=(200, 200, 200)), "(?s)gist: .*at most 4000000 cubes"),
    (lambda t: compute(["gist centre 1,2"], t), "(?s)centre '1,2' is not three numbers"),
    (lambda t: compute(["gist centre 1,x,2"], t), "(?s)centre '1,x,2' is not three numbers"),
    (lambda t: nubrix.gist(t, spacing=0.0), "(?s)gist: .*spacing"),
    (lambda t: nubrix.gist(t, cut=float("nan")), "(?s)gist: .*cut"),
    (lambda t: nubrix.gist(t, solvent=":WAT@O"), "(?s)gist: .*takes part of residue 4"),
    (lambda t: compute(["gist counts 4,4,4 extra"], t), "extra"),
    (lambda t: compute(["spam radius 2"], t), "(?s)spam: give the sites' centres"),
    (lambda t: nubrix.spam(t, "/nonexistent/sites.pdb"), "(?s)spam: .*cannot be read"),
    (lambda t: compute(["spam sites 1,2,3,4"], t), "(?s)sites '1,2,3,4' is not a list"),
    (lambda t: nubrix.spam(t, [1.0, 2.0, 3.0]), "spam: sites must be \\(n, 3\\) centres"),
    (lambda t: nubrix.spam(t, [[0, 0, 0]], temperature=0.0), "(?s)spam: .*temperature"),
])
def test_refusals_name_the_command(solvated, call, message):
    with pytest.raises(ValueError, match=message):
        call(solvated[0][:1])


def test_spam_needs_a_bulk_energy_when_every_water_is_at_a_site():
    traj = nubrix.load(DATA / "water4_box" / "system.crd", DATA / "water4_box" / "system.top")
    oxygens = traj.xyz[0][::4]  # O, H1, H2, EP a water
    with pytest.raises(ValueError, match="(?s)spam: .*every water sits at a site"):
        nubrix.spam(traj, oxygens, radius=0.5)
    out = nubrix.spam(traj, oxygens, radius=0.5, bulk=-10.0)
    assert (out["occupancy"] == 1.0).all()
