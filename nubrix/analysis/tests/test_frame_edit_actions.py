"""runningavg, fiximagedbonds, setvelocity and filterbydata against NumPy: moving means, water
molecules split across the cell walls, the Maxwell-Boltzmann distribution, frames marked by a
distance."""
import pathlib
import re

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


def topology_masses(path):
    """The MASS section of a sectioned topology, read here by hand."""
    body = pathlib.Path(path).read_text().split("%FLAG MASS", 1)[1].split("\n", 2)[2]
    return np.array([float(v) for v in body.split("%FLAG", 1)[0].split()])


@pytest.fixture(scope="module")
def water():
    return nubrix.load(DATA / "gmx" / "water64.trr", DATA / "water64_box" / "system.top")


def cell_vectors(a, b, c, alpha, beta, gamma):
    al, be, ga = np.radians([alpha, beta, gamma])
    cy = (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0],
                     [c * np.cos(be), c * cy, c * np.sqrt(1 - np.cos(be) ** 2 - cy ** 2)]])


def frames(traj, commands):
    """The frames after the commands; `pipe` changes the frames of a trajectory in memory in
    place, so it runs on a copy."""
    from nubrix.analysis.action_ext.actlane import pipe
    return np.stack([np.array(f.xyz) for f in pipe(traj[:], commands)])


def velocities(traj, commands):
    from nubrix.analysis.action_ext.actlane import pipe
    return np.stack([np.array(f.velocity) for f in pipe(traj[:], commands)])


@pytest.mark.parametrize("window", [1, 3, 100])
def test_runningavg_is_the_mean_of_the_last_frames(water, window):
    x = water.xyz
    want = np.stack([x[max(0, f - window + 1):f + 1].mean(axis=0) for f in range(len(x))])
    np.testing.assert_allclose(frames(water, [f"runningavg window {window}"]), want,
                               atol=1e-9)


def test_fiximagedbonds_puts_split_waters_back_together(water):
    split = water[:2]
    a, b, c = cell_vectors(*split.unitcells[0])  # a triclinic cell
    # Hydrogens of two waters a cell vector away; the oxygen of a third (its hydrogens follow
    # it into the image the oxygen is in).
    split.xyz[:, 1] += a
    split.xyz[:, 5] -= b + c
    split.xyz[:, 9] += c
    got = frames(split, ["fiximagedbonds"])
    want = water.xyz[:2].copy()
    want[:, 9:12] += c
    np.testing.assert_allclose(got, want, atol=1e-9)
    # Only the molecules of the mask are touched.
    got = frames(split, ["fiximagedbonds :1"])
    np.testing.assert_allclose(got[:, :3], water.xyz[:2, :3], atol=1e-9)
    np.testing.assert_allclose(got[:, 3:], split.xyz[:, 3:], atol=0)


def test_setvelocity_draws_maxwell_boltzmann(water):
    from nubrix.analysis.action_ext.actlane import compute
    many = water[[0] * 20]
    mass = topology_masses(DATA / "water64_box" / "system.top")
    kt = 0.0019872041 * 310.0 * 418.4  # amu Å²/ps²
    v = velocities(many, ["setvelocity tempi 310 ig 11"])
    # Each component of m v² / kT over 20 x 192 atoms has mean 1 and variance 2 (normal).
    u = mass[None, :, None] * v ** 2 / kt
    assert u.mean() == pytest.approx(1.0, abs=4 * np.sqrt(2.0 / u.size))
    z = (v * np.sqrt(mass / kt)[None, :, None]).ravel()
    assert np.mean(np.abs(z) < 1.0) == pytest.approx(0.6827, abs=0.03)
    assert abs(np.mean(z ** 3)) < 0.15 and np.mean(z ** 4) == pytest.approx(3.0, abs=0.4)
    # The temperature action reads what was drawn; every frame draws anew.
    temps = list(compute(["setvelocity tempi 310 ig 11", "temperature"], many).values())[0]
    want = (mass[None, :, None] * v ** 2).sum(axis=(1, 2)) / (3 * 192 * 0.0019872041 * 418.4)
    np.testing.assert_allclose(temps, want, rtol=1e-12)
    assert len(set(np.round(temps, 6))) == len(temps)
    # The same seed draws the same; zeromom leaves no momentum; 0 K is at rest.
    np.testing.assert_array_equal(velocities(many, ["setvelocity tempi 310 ig 11"]), v)
    p = (mass[None, :, None] * velocities(many, ["setvelocity ig 5 zeromom"])).sum(axis=1)
    np.testing.assert_allclose(p, 0, atol=1e-9)
    np.testing.assert_array_equal(velocities(many[:2], ["setvelocity tempi 0"]), 0)
    # Atoms outside the mask keep their velocities.
    kept = velocities(water[:2], ["setvelocity :1 ig 3"])
    np.testing.assert_array_equal(kept[:, 3:], np.stack([f.velocity for f in water[:2]])[:, 3:])


def test_filterbydata_marks_the_frames_within_the_bounds(water):
    from nubrix.analysis.action_ext.actlane import compute
    d = np.linalg.norm(water.xyz[:, 0] - water.xyz[:, 3], axis=-1)
    ordered = np.sort(d)
    lo, hi = ordered[0], 0.5 * (ordered[1] + ordered[2])  # the lowest bound is inclusive
    out = compute(["distance name d @1 @4 noimage", f"filterbydata name keep d min {lo} max {hi}",
                   "radgyr name r", f"filterbydata d min {lo} max {hi} r min 0 max 1"], water)
    values = list(out.values())
    np.testing.assert_array_equal(values[1], ((d >= lo) & (d <= hi)).astype(int))
    np.testing.assert_array_equal(values[3], 0)  # the radius of gyration is above 1 Å


@pytest.mark.parametrize("command, message", [
    ("runningavg window 0", "window 0 is not a frame count"),
    ("setvelocity tempi -1", "tempi must be from 0"),
    ("filterbydata nosuch min 0 max 1", "no set of one number a frame is named 'nosuch'"),
    ("filterbydata min 0 max 1", "no set given"),
    ("areapermol nlayers 0", "nlayers 0 is not a count"),
    ("multivector name1 N", "name1 <atom> and name2 <atom> are needed"),
])
def test_frame_edit_refusals(water, command, message):
    from nubrix.analysis.action_ext.actlane import compute
    with pytest.raises(ValueError, match=message):
        compute([command], water)


def test_filterbydata_needs_both_bounds(water):
    from nubrix.analysis.action_ext.actlane import compute
    with pytest.raises(ValueError, match="set 'd' needs min <a> max <b>"):
        compute(["distance name d @1 @4", "filterbydata d min 3"], water)


def min_image_distance(a, b, box):
    d = a - b
    return np.linalg.norm(d - box * np.round(d / box), axis=-1)


def test_randomizeions_swaps_ions_with_waters_far_from_the_solute():
    ions = nubrix.load(DATA / "ions" / "ala2_water_nacl" / "system.crd",
                       DATA / "ions" / "ala2_water_nacl" / "system.top")
    box = ions.unitcells[0, :3]  # cubic
    x0 = ions.xyz[0]
    solute = np.array(ions.top(":1-3").indices)
    na, cl = ions.top(":Na+,Cl-").indices
    oxygens = np.array(ions.top(":WAT@O").indices)
    many = ions[[0] * 6]
    command = "randomizeions :Na+,Cl- around :1-3 by 7 overlap 9 ig 4"
    got = frames(many, [command])
    np.testing.assert_array_equal(frames(many, [command]), got)  # the seed repeats the draws
    sites = set()
    for x in got:
        for ion in (na, cl):
            # The ion sits where a water's oxygen was, that water (whole) where the ion was.
            (w,) = np.flatnonzero(np.all(np.abs(x0[oxygens] - x[ion]) < 1e-9, axis=1))
            o = oxygens[w]
            shift = x0[ion] - x0[o]
            np.testing.assert_allclose(x[o:o + 3], x0[o:o + 3] + shift, atol=1e-9)
            assert min_image_distance(x[ion], x[solute], box).min() >= 7.0 - 1e-9
            sites.add(o)
        assert min_image_distance(x[na], x[cl], box) >= 9.0
        # Every other atom stays.
        moved = np.any(np.abs(x - x0) > 1e-9, axis=1)
        assert moved.sum() == 8
    assert len(sites) > 2  # the frames draw anew
    with pytest.raises(ValueError, match="no solvent molecule is far enough"):
        frames(ions, ["randomizeions :Na+,Cl- around :1-3 by 40"])


@pytest.mark.parametrize("bins", [2, 6, 36])
def test_clusterdihedral_numbers_bin_combinations_in_order(bins):
    villin = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
    from nubrix.analysis.action_ext.actlane import compute
    phi, psi = nubrix.phi(villin)[:, 4], nubrix.psi(villin)[:, 5]
    b = np.floor((np.stack([phi, psi], axis=1) + 180.0) * bins / 360.0).astype(int)
    _, first, inverse = np.unique(b, axis=0, return_index=True, return_inverse=True)
    rank = np.argsort(np.argsort(first))  # clusters by first appearance
    want = rank[inverse.ravel()]
    masks = ":5@C :6@N :6@CA :6@C :6@N :6@CA :6@C :7@N"
    got = list(compute([f"clusterdihedral bins {bins} {masks}"], villin).values())[0]
    np.testing.assert_array_equal(got, want)
    with pytest.raises(ValueError, match="3 masks given; each dihedral needs four"):
        compute(["clusterdihedral :1@N :1@CA :1@C"], villin)


def test_replicatecell_repeats_the_atoms_in_the_neighbouring_cells(water):
    from nubrix.analysis.action_ext.actlane import compute, pipe
    cell = cell_vectors(*water.unitcells[0])
    got = frames(water[:1], ["replicatecell"])
    shifts = [(i, j, k) for i in (-1, 0, 1) for j in (-1, 0, 1) for k in (-1, 0, 1)]
    want = np.concatenate([water.xyz[0] + np.array(s) @ cell for s in shifts])
    np.testing.assert_allclose(got[0], want, atol=1e-9)
    (frame,) = list(pipe(water[:1], ["replicatecell"]))
    np.testing.assert_allclose(np.array(frame.box.values)[:3], 3 * water.unitcells[0, :3],
                               rtol=1e-12)
    # The copies are molecules of the new topology: 27 x 64 waters in a face 9 times larger.
    per_water = compute(["areapermol"], water)["APM_0"]
    np.testing.assert_allclose(compute(["replicatecell", "areapermol"], water)["APM_0"],
                               per_water * 9 / 27, rtol=1e-12)
    # Chosen cells of one molecule, in the order given, without a box.
    got = frames(water[:1], ["replicatecell :2 dir 0,0,1 dir -1,2,0"])
    want = np.concatenate([water.xyz[0, 3:6] + cell[2], water.xyz[0, 3:6] - cell[0] + 2 * cell[1]])
    np.testing.assert_allclose(got[0], want, atol=1e-9)
    with pytest.raises(ValueError, match="dir '1,1' is not three integers"):
        frames(water[:1], ["replicatecell dir 1,1"])


def edit_ints(text, flag, change):
    """The topology text with the integers of a 10I8 section passed through change(list)."""
    head, rest = text.split(f"%FLAG {flag}\n", 1)
    fmt, rest = rest.split("\n", 1)
    body, sep, tail = rest.partition("%FLAG")  # the last section has no %FLAG after it
    values = change([int(v) for v in body.split()])
    rows = ["".join(f"{v:8d}" for v in values[i:i + 10]) for i in range(0, len(values), 10)]
    return f"{head}%FLAG {flag}\n{fmt}\n" + "\n".join(rows) + "\n" + sep + tail


def test_fixatomorder_puts_each_molecules_atoms_together(tmp_path):
    from nubrix.analysis.action_ext.actlane import compute
    text = (DATA / "ala2_gas" / "system.top").read_text()

    def rebond_h2(v):  # the bond CH3-HH31 of the first residue becomes one to the last CH3
        v[0:3] = [54, 3, 1]
        return v

    def cut_n_ca(v):  # N-CA of the alanine becomes a second copy of its C-O bond
        k = next(i for i in range(0, len(v), 3) if v[i:i + 2] == [24, 18])
        v[k:k + 3] = [42, 45, 4]
        return v

    text = edit_ints(edit_ints(text, "BONDS_INC_HYDROGEN", rebond_h2), "BONDS_WITHOUT_HYDROGEN",
                     cut_n_ca)
    (tmp_path / "split.top").write_text(text)
    traj = nubrix.load(DATA / "ala2_gas" / "system.crd", tmp_path / "split.top")
    traj = traj[[0, 0]]
    traj.xyz[1] += 0.1 * np.arange(66).reshape(22, 3) % 0.7
    # The two molecules by the bonds: atoms 1, 3-8 and 2, 9-22 (from 1).
    order = [0, 2, 3, 4, 5, 6, 7, 1] + list(range(8, 22))
    got = frames(traj, ["fixatomorder"])
    np.testing.assert_allclose(got, traj.xyz[:, order], atol=0)
    # The bonds moved with their atoms: one long bond (the rebonded hydrogen's) either way.
    before = [v.tolist() for v in compute(["checkstructure"], traj).values()]
    after = [v.tolist() for v in compute(["fixatomorder", "checkstructure"], traj).values()]
    assert before == after and before[1] == [1, 1]
    # Atoms already in order go through unchanged.
    plain = nubrix.load(DATA / "ala2_gas" / "system.crd", DATA / "ala2_gas" / "system.top")
    np.testing.assert_array_equal(frames(plain, ["fixatomorder"]), plain.xyz)


def test_dnaiontracker_counts_the_ions_across_the_groove():
    from nubrix.analysis.action_ext.actlane import compute
    ions = nubrix.load(DATA / "ions" / "ala2_water_nacl" / "system.crd",
                       DATA / "ions" / "ala2_water_nacl" / "system.top")
    a_at, b_at = ions.top(":1@CH3").indices[0], ions.top(":3@CH3").indices[0]
    oxygens = np.array(ions.top(":WAT@O").indices)
    traj = ions[[0, 0]]
    a, b = traj.xyz[1, a_at], traj.xyz[1, b_at]
    axis = (b - a) / np.linalg.norm(b - a)
    side = np.cross(axis, [0.0, 0.0, 1.0])
    side /= np.linalg.norm(side)
    mid = 0.5 * (a + b)
    # Three waters placed by hand in frame 2: within the cylinder, past its end, too far out.
    traj.xyz[1, oxygens[:3]] = [mid + 2.0 * side, b + 1.5 * axis, mid + 6.0 * side]
    commands = [":1@CH3 :3@CH3 :WAT@O poffset 5", ":1@CH3 :3@CH3 :WAT@O shortest"]
    count, shortest = compute([f"dnaiontracker name d{k} {c}" for k, c in enumerate(commands)],
                              traj).values()
    x = traj.xyz[:, oxygens]
    ends = traj.xyz[:, [a_at, b_at]]
    u = ends[:, 1] - ends[:, 0]
    t = ((x - ends[:, :1]) * u[:, None]).sum(-1) / (u * u).sum(-1)[:, None]
    off = np.linalg.norm(x - ends[:, :1] - t[..., None] * u[:, None], axis=-1)
    want = ((t >= 0) & (t <= 1) & (off <= 5)).sum(axis=1)
    np.testing.assert_array_equal(count, want)
    first = (t[0] >= 0) & (t[0] <= 1) & (off[0] <= 5)
    assert count[1] - count[0] == 1 - first[:3].sum()  # of the three placed, only the first
    np.testing.assert_allclose(shortest, np.linalg.norm(x - ends.mean(axis=1)[:, None], axis=-1)
                               .min(axis=1), rtol=1e-12)
    assert shortest[1] == pytest.approx(2.0, abs=1e-9)  # no water nearer than the placed one


@pytest.mark.parametrize("system", ["ala2_gas", "ala2_water"])
def test_lessplit_gives_each_copy_and_their_mean(system):
    from nubrix.analysis.action_ext.actlane import compute
    les = nubrix.load(DATA / "les" / f"{system}_les3" / "system.crd",
                      DATA / "les" / f"{system}_les3" / "system.top")
    plain = nubrix.load(DATA / system / "system.crd", DATA / system / "system.top")
    side = np.array(plain.top(":2@CB,HB1,HB2,HB3").indices)
    # The fixture's copy s of a side-chain atom sits 0.1 (s - 1) Å along x from the original.
    for copy in (1, 2, 3):
        want = plain.xyz.copy()
        want[:, side, 0] += 0.1 * (copy - 1)
        np.testing.assert_allclose(frames(les, [f"lessplit copy {copy}"]), want, atol=1e-6)
    want = plain.xyz.copy()
    want[:, side, 0] += 0.1
    np.testing.assert_allclose(frames(les, ["lessplit"]), want, atol=1e-6)
    # The single-copy topology has the plain system's bonds: no long bond, no overlap.
    checks = [v.tolist() for v in compute(["lessplit", "checkstructure"], les).values()]
    assert checks == [[0], [0]]
    with pytest.raises(ValueError, match="copy 4 is beyond the 3 copies"):
        frames(les, ["lessplit copy 4"])
    with pytest.raises(ValueError, match="the topology holds no LES copies"):
        frames(plain, ["lessplit"])


def section_fields(text, flag):
    """(head, format, fields, tail, fields a line) of a section: its values as fixed-width
    texts."""
    head, rest = text.split(f"%FLAG {flag}\n", 1)
    fmt, rest = rest.split("\n", 1)
    body, tail = rest.split("%FLAG", 1)
    per_line, width = (int(v) for v in re.match(r"%FORMAT\((\d+)[aIE](\d+)", fmt).groups())
    lines = body.split("\n")[:-1]
    fields = [line[k:k + width] for line in lines for k in range(0, len(line), width)]
    return head, fmt, fields, tail, per_line


def set_fields(text, flag, change):
    head, fmt, fields, tail, per_line = section_fields(text, flag)
    fields = change(fields)
    rows = ["".join(fields[i:i + per_line]) for i in range(0, len(fields), per_line)] or [""]
    return f"{head}%FLAG {flag}\n{fmt}\n" + "\n".join(rows) + "\n%FLAG" + tail


def renumbered_topology(text, order):
    """The topology with its atoms in `order` (old numbers from 0 at each new place), the bonded
    terms and exclusions numbered anew."""
    inv = {old: new for new, old in enumerate(order)}
    for flag in ("ATOM_NAME", "CHARGE", "ATOMIC_NUMBER", "MASS", "ATOM_TYPE_INDEX",
                 "VELMO_ATOM_TYPE", "TREE_CHAIN_CLASSIFICATION", "JOIN_ARRAY", "IROTAT", "RADII",
                 "SCREEN"):
        if f"%FLAG {flag}\n" in text:
            text = set_fields(text, flag, lambda f: [f[old] for old in order])

    def terms(size):
        def change(v):
            for t in range(0, len(v), size):
                for k in range(size - 1):
                    sign = -1 if v[t + k] < 0 else 1
                    v[t + k] = sign * 3 * inv[abs(v[t + k]) // 3]
            return v
        return change

    for flag, size in (("BONDS_INC_HYDROGEN", 3), ("BONDS_WITHOUT_HYDROGEN", 3),
                       ("ANGLES_INC_HYDROGEN", 4), ("ANGLES_WITHOUT_HYDROGEN", 4),
                       ("DIHEDRALS_INC_HYDROGEN", 5), ("DIHEDRALS_WITHOUT_HYDROGEN", 5)):
        text = edit_ints(text, flag, terms(size))
    # Exclusions: each atom's excluded partners numbered after it, 0 for none.
    counts = [int(v) for v in section_fields(text, "NUMBER_EXCLUDED_ATOMS")[2]]
    listed = [int(v) for v in section_fields(text, "EXCLUDED_ATOMS_LIST")[2]]
    pairs, at = set(), 0
    for atom, n in enumerate(counts):
        for j in listed[at:at + n]:
            if j > 0:
                pairs.add(frozenset((inv[atom], inv[j - 1])))
        at += n
    lists = [sorted(max(p) + 1 for p in pairs if min(p) == a and len(p) == 2) or [0]
             for a in range(len(order))]
    text = edit_ints(text, "NUMBER_EXCLUDED_ATOMS", lambda v: [len(x) for x in lists])
    text = edit_ints(text, "EXCLUDED_ATOMS_LIST", lambda v: [j for x in lists for j in x])
    n_pointers = sum(len(x) for x in lists)
    return edit_ints(text, "POINTERS", lambda v: v[:10] + [n_pointers] + v[11:])


def test_atommap_and_remap_follow_a_renumbered_topology(tmp_path):
    from nubrix.analysis.action_ext.actlane import compute
    plain = nubrix.load(DATA / "ala2_gas" / "system.crd", DATA / "ala2_gas" / "system.top")
    # The alanine's C and O put before its side chain.
    order = list(range(8)) + [8, 9, 14, 15, 10, 11, 12, 13] + list(range(16, 22))
    ref = tmp_path / "renumbered.top"
    ref.write_text(renumbered_topology((DATA / "ala2_gas" / "system.top").read_text(), order))
    got = list(compute([f"atommap {ref}"], plain).values())[0]
    np.testing.assert_array_equal(got, order)
    np.testing.assert_allclose(frames(plain, [f"remap {ref}"]), plain.xyz[:, order], atol=0)
    # The plain coordinates do not fit the renumbered topology's bonds; remapped ones do.
    misfit = nubrix.load(DATA / "ala2_gas" / "system.crd", ref)
    long_bonds = [list(compute(["checkstructure"], t).values())[1][0]
                  for t in (misfit, plain)]
    assert long_bonds[0] > 0 and long_bonds[1] == 0
    assert list(compute([f"remap {ref}", "checkstructure"], plain).values())[1][0] == 0
    with pytest.raises(ValueError, match="the reference has 735 residues"):
        compute([f"atommap {DATA / 'ala2_water' / 'system.top'}"], plain)
    with pytest.raises(ValueError, match="the reference topology 'nosuch.top' cannot be read"):
        compute(["remap nosuch.top"], plain)


@pytest.mark.parametrize("flag, change, message", [
    ("LES_CNUM", lambda v: v[:10] + [7] + v[11:],
     "LES_CNUM: atom 11: copy 7 is outside 0 to NCOPY"),
    ("LES_TYPE", lambda v: [0] + v[1:], "LES_TYPE: atom 1: type 0 is outside 1 to NLESTY"),
    ("LES_ID", lambda v: v[:4] + [-2] + v[5:], "LES_ID: atom 5: subspace -2 is negative"),
    ("LES_NTYP", lambda v: [40], "NLESTY = 40 is outside 1 to NATOM"),
    ("POINTERS", lambda v: v[:31] + [0], "NCOPY = 0 is outside 1 to NATOM"),
])
def test_les_sections_are_checked_where_they_are_read(tmp_path, flag, change, message):
    from nubrix.topology.topology import Topology
    text = (DATA / "les" / "ala2_gas_les3" / "system.top").read_text()
    (tmp_path / "bad.top").write_text(edit_ints(text, flag, change))
    with pytest.raises(ValueError, match=message):
        Topology(str(tmp_path / "bad.top"))
