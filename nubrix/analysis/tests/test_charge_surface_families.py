"""dipole, pairwise, lie, energy, symmrmsd, projection, orderparameter, lcpo and molsurf against
sums by hand over the topology file's own sections, the engine's terms and closed forms."""
import itertools
import math
import pathlib

import numpy as np
import pytest

import nubrix
from nubrix.analysis.action_ext.actlane import compute
from frames import fitted_rmsd, moved, system
from nubrix.trajectory.trajectory import Trajectory
from topology_flags import Parm

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
VILLIN_TOP = DATA / "villin_gas" / "system.top"
ALA2_TOP = DATA / "ala2_gas" / "system.top"


@pytest.fixture(scope="module")
def villin():
    return nubrix.load(DATA / "villin_md" / "villin.dcd", VILLIN_TOP)


@pytest.fixture(scope="module")
def parm():
    return Parm(VILLIN_TOP)


def atoms(traj, mask):
    return list(traj.top(mask).indices)


# ---- charges and Lennard-Jones parameters -----------------------------------------------------

@pytest.mark.parametrize("mask", ["*", ":1-5", "@CA"])
def test_dipole_is_the_charges_moment_about_the_centre_of_mass(villin, parm, mask):
    ours = nubrix.dipole(villin, mask)
    sel = atoms(villin, mask)
    q, m = parm.charge[sel], parm.mass[sel]
    for k, x in enumerate(villin.xyz):
        x = x[sel]
        mu = (q[:, None] * (x - (m[:, None] * x).sum(0) / m.sum())).sum(0) * 4.80320471
        np.testing.assert_allclose(ours[k], [*mu, np.linalg.norm(mu)], rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("mask1, mask2", [(":1-3", ":10-14"), (":2-4", "")])
def test_pairwise_is_the_sum_over_the_pairs(villin, parm, mask1, mask2):
    ours = nubrix.pairwise(villin, mask1, mask2, per_atom=True)
    first = atoms(villin, mask1)
    second = atoms(villin, mask2) if mask2 else None
    for k in (0, 7):
        vdw, elec = parm.pair_energies(villin.xyz[k], first, second)
        assert ours["vdw"][k] == pytest.approx(vdw, rel=1e-9)
        assert ours["elec"][k] == pytest.approx(elec, rel=1e-9)
    # Each atom's shares add up to the totals.
    np.testing.assert_allclose(ours["vdw_atom"].sum(axis=1), ours["vdw"], rtol=1e-10)
    np.testing.assert_allclose(ours["elec_atom"].sum(axis=1), ours["elec"], rtol=1e-10)


def test_pairwise_of_every_atom_is_the_engines_nonbonded_terms(villin):
    # In vacuum without a cutoff the engine's vdw and elec leave out the same pairs (its
    # exclusions: three bonds apart or closer) and count the others fully.
    ours = nubrix.pairwise(villin)
    engine = nubrix.energy(villin, igb=6)
    np.testing.assert_allclose(ours["vdw"], engine["vdw"], rtol=1e-8)
    np.testing.assert_allclose(ours["elec"], engine["elec"], rtol=1e-8)


def test_lie_of_a_ligand_with_the_rest(villin, parm):
    out = nubrix.lie(villin, ":35", alpha=0.2, beta=0.4)
    ligand = atoms(villin, ":35")
    rest = [a for a in range(parm.n) if a not in ligand]
    for k in (0, 9):
        vdw, elec = parm.pair_energies(villin.xyz[k], ligand, rest)
        assert out["vdw"][k] == pytest.approx(vdw, rel=1e-9)
        assert out["elec"][k] == pytest.approx(elec, rel=1e-9)
    np.testing.assert_allclose(out["lie"], 0.2 * out["vdw"] + 0.4 * out["elec"], rtol=1e-12)
    # A cutoff drops exactly the pairs beyond it.
    cut = nubrix.lie(villin, ":35", ":1-20", cut_elec=8.0)
    x = villin.xyz[3]
    near = [(i, j) for i in ligand for j in atoms(villin, ":1-20")
            if np.linalg.norm(x[i] - x[j]) < 8.0 and j not in parm.within(i, 3)]
    elec = sum(parm.raw_charge[i] * parm.raw_charge[j] / np.linalg.norm(x[i] - x[j])
               for i, j in near)
    assert cut["elec"][3] == pytest.approx(elec, rel=1e-9)


@pytest.mark.parametrize("trajectory, topology, options", [
    ("villin_md/villin.dcd", "villin_gas", {"igb": 1}),
    ("ala2_water_md/md.xtc", "ala2_water", {"pme": True}),
])
def test_energy_command_gives_the_engines_terms(trajectory, topology, options):
    traj = nubrix.load(DATA / trajectory, DATA / topology / "system.top")[:4]
    ours = nubrix.ekestro(traj, **options)
    theirs = nubrix.energy(traj, **options)
    for term in ("tot", "vdw", "elec", "gb", "bond", "angle", "dihedral", "vdw_14", "elec_14"):
        np.testing.assert_allclose(ours[term], theirs[term], rtol=1e-12, atol=1e-12)
    # The engine is free again afterwards: the pykestro road still sets up.
    assert nubrix.energy(traj[:1], **options)["tot"].shape == (1,)


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.lie(t, ""), "lie: the ligand's mask is needed"),
    (lambda t: nubrix.lie(t, ":1", ":1-3"), "(?s)lie: .*atom 1 is in both"),
    (lambda t: nubrix.pairwise(t, ":1-2", ":2-3"), "(?s)pairwise: .*atom 22 is in both masks"),
    (lambda t: nubrix.lie(t, ":1", cut_vdw=-1), "(?s)lie: .*cutvdw"),
    (lambda t: nubrix.ekestro(t, igb=3), "(?s)ekestro: .*igb 3 is not"),
    (lambda t: nubrix.ekestro(t["@CA"]), "(?s)ekestro: .*the topology needs 3\\*natom = 1746"),
    (lambda t: nubrix.ekestro(t, pme=True), "(?s)ekestro: .*pme needs frames with a box"),
    (lambda t: nubrix.orderparameter(t, axis="w"), "orderparameter: axis 'w'"),
    (lambda t: nubrix.molsurf(t, spacing=5.0), "(?s)molsurf: .*spacing"),
    (lambda t: compute(["projection modes nothere"], t), "'nothere' is not a modes set"),
    (lambda t: compute(["surf lcpo radii 1,2 @1,2"], t), "lcpo takes its radii from its table"),
    (lambda t: compute(["symmrmsd reference"], t), "holds no reference frame"),
])
def test_refusals_name_the_command(villin, call, message):
    with pytest.raises(ValueError, match=message):
        call(villin)


# ---- symmetry, modes, order ----------------------------------------------------------------

def brute_force_rmsd(ref, x, groups, fit=True):
    """The smallest RMSD (fitted or not) over every permutation of each group of atom indices."""
    best = np.inf
    for perms in itertools.product(*[list(itertools.permutations(g)) for g in groups]):
        y = x.copy()
        for g, p in zip(groups, perms):
            y[list(g)] = x[list(p)]
        best = min(best, fitted_rmsd(ref, y) if fit else
                   float(np.sqrt(((y - ref) ** 2).sum() / len(ref))))
    return best


def test_symmrmsd_is_the_smallest_over_the_equivalent_hydrogens():
    top, xyz = system("ala2_gas")
    parm = Parm(ALA2_TOP)
    # The three methyls: ACE's and NME's CH3 and alanine's CB, each with its hydrogens.
    groups = [tuple(sorted(j for j in parm.neighbours[c] if parm.z[j] == 1))
              for c in range(parm.n) if parm.names[c] in ("CH3", "CB")]
    assert len(groups) == 3
    rng = np.random.default_rng(3)
    frames = moved(xyz, 6, seed=11, noise=0.3)
    for f in frames[1:]:
        for g in groups:  # relabel the hydrogens of each methyl at random
            f[list(g)] = f[list(rng.permutation(g))]
    traj = Trajectory(np.array(frames), top)
    ours = nubrix.symmrmsd(traj)
    plain = nubrix.rmsd(traj)
    unfitted = nubrix.symmrmsd(traj, nofit=True)
    for k in range(1, len(frames)):
        assert ours[k] == pytest.approx(brute_force_rmsd(frames[0], frames[k], groups), abs=1e-9)
        assert unfitted[k] == pytest.approx(brute_force_rmsd(frames[0], frames[k], groups, False),
                                            abs=1e-9)
    assert (ours[1:] <= plain[1:] + 1e-12).all() and (ours[1:] < plain[1:]).any()


def test_symmrmsd_finds_the_minimum_where_fitting_and_mapping_in_turn_stop_short():
    # Frames shaken by 1.2 A: fitting and remapping in turn stops above the minimum in some of
    # them (by up to 0.015 A); every one of the 216 relabellings is the judge.
    top, xyz = system("ala2_gas")
    parm = Parm(ALA2_TOP)
    groups = [tuple(sorted(j for j in parm.neighbours[c] if parm.z[j] == 1))
              for c in range(parm.n) if parm.names[c] in ("CH3", "CB")]
    rng = np.random.default_rng(1)
    frames = moved(xyz, 40, seed=5, noise=1.2)
    for f in frames[1:]:
        for g in groups:
            f[list(g)] = f[list(rng.permutation(g))]
    ours = nubrix.symmrmsd(Trajectory(np.array(frames), top))
    want = [brute_force_rmsd(frames[0], f, groups) for f in frames[1:]]
    np.testing.assert_allclose(ours[1:], want, atol=1e-9)


SWAPS = {"PHE": (("CD1", "CD2"), ("CE1", "CE2"), ("HD1", "HD2"), ("HE1", "HE2")),
         "ASP": (("OD1", "OD2"),), "GLU": (("OE1", "OE2"),)}


def test_symmrmsd_undoes_ring_flips_and_oxygen_swaps(villin, parm):
    x = villin.xyz[0].copy()
    flipped = x.copy()
    where = {(parm.resnum[a], parm.names[a]): a for a in range(parm.n)}
    swapped = 0
    for a in range(parm.n):
        for left, right in SWAPS.get(parm.residue[a], ()):
            if parm.names[a] == left:
                b = where[(parm.resnum[a], right)]
                flipped[[a, b]] = x[[b, a]]
                swapped += 1
    assert swapped >= 8
    traj = Trajectory(np.array([x, flipped]), villin.top)
    assert nubrix.rmsd(traj, "!@H=")[1] > 0.3
    assert nubrix.symmrmsd(traj)[1] == pytest.approx(0.0, abs=1e-6)


def test_projection_on_the_modes_is_the_pca_projection(villin):
    values, vectors, projections = nubrix.pca(villin, "@CA", n_vecs=3)
    ours = nubrix.projection(villin, "@CA", n_vecs=3)
    assert ours.shape == (10, 3)
    for k in range(3):  # a mode's sign is the solver's
        sign = np.sign(ours[:, k] @ projections[:, k])
        np.testing.assert_allclose(sign * ours[:, k], projections[:, k], atol=1e-6)
    # The projections' variance over the frames is the mode's eigenvalue.
    np.testing.assert_allclose(ours.var(axis=0, ddof=1), values, rtol=1e-6)


def test_order_parameter_of_hand_placed_hydrogens():
    top, xyz = system("ala2_gas")
    parm = Parm(ALA2_TOP)
    c = parm.names.index("CH3")
    hs = sorted(j for j in parm.neighbours[c] if parm.z[j] == 1)
    frames = []
    cases = [((0, 0, 1),) * 3, ((1, 0, 0), (0, 1, 0), (0, -1, 0)),
             ((1, 1, 1), (1, -1, 1), (-1, 1, -1))]
    for dirs in cases:
        f = xyz.copy()
        for h, d in zip(hs, dirs):
            f[h] = f[c] + 1.09 * np.array(d, float) / np.linalg.norm(d)
        frames.append(f)
    traj = Trajectory(np.array(frames), top)
    ours = nubrix.orderparameter(traj, "@%d" % (c + 1))
    # Along the axis 1, across it -1/2, at the magic angle 0.
    np.testing.assert_allclose(ours[:, 0], [1.0, -0.5, 0.0], atol=1e-12)
    along_x = nubrix.orderparameter(traj, "@%d" % (c + 1), axis="x")
    np.testing.assert_allclose(along_x[1, 0], (1.0 - 0.5 - 0.5) / 3, atol=1e-12)


# ---- surfaces --------------------------------------------------------------------------------

def test_lcpo_is_the_engines_surface_and_near_shrake_rupley(villin, parm):
    ours = nubrix.lcpo(villin)
    # The engine's nonpolar term with gbsa 1 is 0.005 kcal/mol/Å² times the LCPO surface.
    engine = nubrix.energy(villin, igb=1, gbsa=1)["surf"] / 0.005
    np.testing.assert_allclose(ours.sum(axis=1), engine, rtol=1e-10)
    assert (ours[:, parm.z == 1] == 0).all()
    heavy = parm.z != 1
    radii = {6: 1.70, 7: 1.65, 8: 1.60, 16: 1.90}
    sr = nubrix.sasa(villin, "!@H=", radii=[radii[z] for z in parm.z[heavy]], n_points=2000)
    # LCPO's pair and triple terms take the buried parts of a protein short: 12 to 16 % below
    # the numerical surface here.
    ratio = ours.sum(axis=1) / sr.sum(axis=1)
    assert np.all((ratio > 0.8) & (ratio < 0.9))


def two_spheres_excluded_area(r, p, d):
    """The excluded surface of two spheres of radius r at distance d for a probe p: each
    sphere's part the probe touches, and the torus swept by the probe touching both."""
    big = r + p
    cos_t = (d / 2) / big
    contact = 2 * 2 * math.pi * r * r * (1 + cos_t)
    rho = math.sqrt(big * big - d * d / 4)
    phi = math.asin((d / 2) / big)
    torus = 2 * math.pi * p * (2 * phi * rho - 2 * p * math.sin(phi))
    return contact + torus


@pytest.mark.parametrize("d, probe", [(None, 1.4), (2.5, 1.4), (3.0, 0.0), (2.0, 1.0)])
def test_molsurf_of_one_and_two_spheres(d, probe):
    top, xyz = system("ala2_gas")
    parm = Parm(ALA2_TOP)
    c1, c2 = [i for i, n in enumerate(parm.names) if n == "CH3"]  # two carbons, 1.70 Å
    frame = xyz.copy()
    frame[c2] = frame[c1] + [0.0, 0.0, 100.0 if d is None else d]
    traj = Trajectory(frame[None], top)
    ours = nubrix.molsurf(traj, "@%d,%d" % (c1 + 1, c2 + 1), probe=probe, spacing=0.1)[0]
    if d is None:
        want = 2 * 4 * math.pi * 1.7 ** 2
    elif probe == 0.0:  # two overlapping spheres, each less its cap
        want = 2 * 2 * math.pi * 1.7 * (1.7 + d / 2)
    else:
        want = two_spheres_excluded_area(1.7, probe, d)
    assert ours == pytest.approx(want, rel=0.01)


def test_energy_command_refuses_an_engine_another_caller_holds(villin):
    import pykestro
    pykestro.setup(str(VILLIN_TOP), np.array(villin.xyz[0], dtype=float), [0.0] * 3 + [90.0] * 3,
                   pykestro.gas_input(6), None)
    try:
        with pytest.raises(ValueError, match="(?s)ekestro: .*set up by another caller"):
            nubrix.ekestro(villin[:1])
        terms, _ = pykestro.energy_forces()  # the holder's system is untouched
        assert terms.vdw == pytest.approx(nubrix.pairwise(villin[:1])["vdw"][0], rel=1e-8)
    finally:
        pykestro.cleanup()
