"""pucker, multivector, areapermol and makestructure against NumPy: ring puckers of built rings
and of villin's proline, N-H vectors, cell faces from the cell's lengths and angles, and the
dihedrals a structure is given."""
import pathlib

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
RING = ":PRO@N :PRO@CA :PRO@CB :PRO@CG :PRO@CD".split()


@pytest.fixture(scope="module")
def villin():
    return nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")


def one_atom(top, mask):
    (i,) = top(mask).indices
    return i


def dihedral(p0, p1, p2, p3):
    """Degrees, per frame (arrays (n, 3)), by the praxeolitic formula."""
    b0, b1, b2 = p0 - p1, p2 - p1, p3 - p2
    b1 = b1 / np.linalg.norm(b1, axis=-1, keepdims=True)
    v = b0 - (b0 * b1).sum(-1, keepdims=True) * b1
    w = b2 - (b2 * b1).sum(-1, keepdims=True) * b1
    x = (v * w).sum(-1)
    y = (np.cross(b1, v) * w).sum(-1)
    return np.degrees(np.arctan2(y, x))


def cremer_pople_normal(ring):
    """The mean-plane normal of the ring's definition (centred ring, (n, 3))."""
    n = len(ring)
    a = 2 * np.pi * np.arange(n) / n
    r1 = (ring * np.sin(a)[:, None]).sum(0)
    r2 = (ring * np.cos(a)[:, None]).sum(0)
    normal = np.cross(r1, r2)
    return normal / np.linalg.norm(normal)


def built_ring(n, q2, phi, q3=0.0, radius=1.45):
    """A ring of n atoms whose displacements from its mean plane are those of puckering
    amplitudes q2 (and q3 for six) and phase phi (degrees)."""
    a = 2 * np.pi * np.arange(n) / n
    flat = radius * np.stack([np.cos(a), np.sin(a), np.zeros(n)], axis=1)
    z = np.sqrt(2.0 / n) * q2 * np.cos(np.radians(phi) + 2 * a)
    if n == 6:
        z = z + np.sqrt(1.0 / n) * q3 * (-1.0) ** np.arange(n)
    return flat + z[:, None] * cremer_pople_normal(flat)


def ring_traj(rings):
    """A trajectory of the dipeptide's first atoms holding each ring as its first atoms."""
    traj = nubrix.load(DATA / "ala2_gas" / "system.crd", DATA / "ala2_gas" / "system.top")
    many = traj[[0] * len(rings)]
    for f, ring in enumerate(rings):
        many.xyz[f, :len(ring)] = ring + [3.0, -2.0, 7.0]
    return many


@pytest.mark.parametrize("n, q2, phi, q3", [
    (5, 0.40, 18.0, 0.0),    # an envelope
    (5, 0.35, 270.0, 0.0),   # a twist
    (5, 0.0, 0.0, 0.0),      # flat
    (6, 0.0, 0.0, 0.55),     # a chair: theta 0
    (6, 0.60, 120.0, 0.0),   # a boat: theta 90
    (6, 0.30, 300.0, -0.40),  # between: theta above 90
])
def test_cremer_pople_recovers_the_built_pucker(n, q2, phi, q3):
    traj = ring_traj([built_ring(n, q2, phi, q3)])
    sets = nubrix.pucker(traj, list(range(n)), method="cremer")
    assert len(sets) == (3 if n == 6 else 2)
    total = np.hypot(q2, q3) if n == 6 else q2
    assert sets[1][0] == pytest.approx(total, abs=1e-9)
    if q2 > 0:
        assert sets[0][0] == pytest.approx(phi, abs=1e-7)
    if n == 6:
        assert sets[2][0] == pytest.approx(np.degrees(np.arctan2(q2, q3)), abs=1e-7)


def test_altona_phase_and_amplitude_against_numpy(villin):
    x = villin.xyz
    atoms = [one_atom(villin.top, m) for m in RING]
    p = [x[:, i] for i in atoms]
    # nu_k about the bond of ring atoms k and k + 1 (from 0): nu_2 about the third and fourth.
    nu = [dihedral(p[(k + 4) % 5], p[k], p[(k + 1) % 5], p[(k + 2) % 5]) for k in range(5)]
    s = np.sin(np.radians(36)) + np.sin(np.radians(72))
    phase = np.arctan2((nu[4] + nu[1]) - (nu[3] + nu[0]), 2 * nu[2] * s)
    want_phase = np.degrees(phase) % 360
    want_amp = nu[2] / np.cos(phase)
    got_phase, got_amp = nubrix.pucker(villin, RING)
    np.testing.assert_allclose(got_phase, want_phase, atol=1e-8)
    np.testing.assert_allclose(got_amp, want_amp, atol=1e-8)
    # A proline ring puckers by 30-45 degrees; each torsion follows amp cos(P + 144 (k - 2)).
    assert (np.abs(got_amp) > 15).all() and (np.abs(got_amp) < 50).all()
    model = [want_amp * np.cos(phase + np.radians(144 * (k - 2))) for k in range(5)]
    assert np.abs(np.array(model) - np.array(nu)).max() < 6.0
    # Masks by atom number from 0 give the same ring; the mirror image turns the phase by 180.
    np.testing.assert_allclose(nubrix.pucker(villin, atoms)[0], got_phase, atol=1e-12)
    mirror = villin[:]
    mirror.xyz[:, :, 0] *= -1
    np.testing.assert_allclose((nubrix.pucker(mirror, RING)[0] - got_phase) % 360, 180,
                               atol=1e-7)


def test_altona_and_cremer_pople_phases_describe_one_pseudorotation(villin):
    # Over the ring in this order Cremer-Pople's phase is the Altona phase less 90 degrees, to
    # the few degrees the two definitions part by; a ring numbered from another atom would
    # shift the Altona phase by a multiple of 144.
    altona = nubrix.pucker(villin, RING)[0]
    cremer = nubrix.pucker(villin, RING, method="cremer")[0]
    offset = (cremer - altona + 180) % 360 - 180
    assert np.abs(offset + 90).max() < 5.0


def test_cremer_pople_of_the_proline_against_numpy(villin):
    atoms = [one_atom(villin.top, m) for m in RING]
    got_phase, got_amp = nubrix.pucker(villin, atoms, method="cremer")
    a = 4 * np.pi * np.arange(5) / 5
    for f in range(len(villin)):
        ring = villin.xyz[f, atoms] - villin.xyz[f, atoms].mean(0)
        z = ring @ cremer_pople_normal(ring)
        qc = np.sqrt(2 / 5) * (z * np.cos(a)).sum()
        qs = -np.sqrt(2 / 5) * (z * np.sin(a)).sum()
        assert got_amp[f] == pytest.approx(np.hypot(qc, qs), abs=1e-10)
        assert got_phase[f] == pytest.approx(np.degrees(np.arctan2(qs, qc)) % 360, abs=1e-7)


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.pucker(t, RING[:4]), "pucker: 4 ring masks given"),
    (lambda t: nubrix.pucker(t, RING + [":1@N"], method="altona"), "altona is for five"),
    (lambda t: nubrix.pucker(t, RING, method="chair"), "method 'chair'"),
    (lambda t: nubrix.pucker(t, RING[:4] + [-1]), "atom -1"),
    (lambda t: nubrix.multivector(t, "N", "H", resrange="5-2"), "resrange '5-2'"),
    (lambda t: nubrix.areapermol(t, face="xx"), "face 'xx'"),
])
def test_shape_refusals_name_the_command(villin, call, message):
    with pytest.raises(ValueError, match=message):
        call(villin)


def test_multivector_is_h_minus_n_of_each_residue(villin):
    top = villin.top
    pairs = [(top(f":{r}@N").indices, top(f":{r}@H").indices) for r in range(1, 36)]
    pairs = [(n[0], h[0]) for n, h in pairs if len(n) == 1 and len(h) == 1]
    assert len(pairs) == 33  # the first residue's hydrogens are H1-H3; the proline has none
    want = villin.xyz[:, [h for _, h in pairs]] - villin.xyz[:, [n for n, _ in pairs]]
    got = nubrix.multivector(villin, "N", "H")
    np.testing.assert_allclose(got, want, atol=1e-12)
    np.testing.assert_allclose(np.linalg.norm(got, axis=-1), 1.01, atol=0.1)  # N-H bonds
    np.testing.assert_allclose(nubrix.multivector(villin, "N", "H", resrange="3-5"),
                               want[:, 1:4], atol=1e-12)


def test_areapermol_is_the_cell_face_over_the_molecules():
    octa = nubrix.load(DATA / "octahedron" / "dipeptide_to" / "system.crd",
                       DATA / "octahedron" / "dipeptide_to" / "system.top")
    waters = len(octa.top(":WAT@O").indices)
    a, b, c, alpha, beta, gamma = octa.unitcells[0]
    assert alpha != 90.0
    faces = {"xy": a * b * np.sin(np.radians(gamma)), "xz": a * c * np.sin(np.radians(beta)),
             "yz": b * c * np.sin(np.radians(alpha))}
    for face, area in faces.items():
        got = nubrix.areapermol(octa, ":WAT", face=face)
        assert got[0] == pytest.approx(area / waters, rel=1e-12)
    # Every molecule (the waters and the dipeptide), two layers.
    got = nubrix.areapermol(octa, n_layers=2)
    assert got[0] == pytest.approx(faces["xy"] / ((waters + 1) / 2), rel=1e-12)
    gas = nubrix.load(DATA / "ala2_gas" / "system.crd", DATA / "ala2_gas" / "system.top")
    from nubrix.analysis.action_ext.actlane import compute
    with pytest.raises(ValueError, match="areapermol: the frames have no box"):
        compute(["areapermol"], gas)


def test_makestructure_sets_phi_and_psi(villin):
    from nubrix.analysis.action_ext.actlane import compute, pipe
    out = compute(["makestructure alpha:1-35", "multidihedral phi psi"], villin)
    prolines = {"phi:21"}
    for label, values in out.items():
        want = -57.8 if label.startswith("phi") else -47.0
        if label in prolines:
            continue
        np.testing.assert_allclose(values, want, atol=1e-8, err_msg=label)
    # The proline's phi is in its ring: left as the frames had it.
    np.testing.assert_allclose(out["phi:21"], nubrix.phi(villin)[:, 19], atol=1e-9)
    # Rigid turns: no bond changes its length; other dihedrals given by value.
    bonds = [(one_atom(villin.top, f":{r}@N"), one_atom(villin.top, f":{r}@CA"))
             for r in range(2, 36)]
    moved = np.stack([np.array(f.xyz) for f in pipe(villin, ["makestructure -60,140:5-10"])])
    for i, j in bonds:
        np.testing.assert_allclose(np.linalg.norm(moved[:, i] - moved[:, j], axis=-1),
                                   np.linalg.norm(villin.xyz[:, i] - villin.xyz[:, j], axis=-1),
                                   atol=1e-9)
    out = compute(["makestructure -60,140:5-10", "multidihedral phi psi resrange 5-10"], villin)
    for label, values in out.items():
        np.testing.assert_allclose(values, -60 if label.startswith("phi") else 140, atol=1e-8)
    with pytest.raises(ValueError, match="makestructure: 'helix:1-3' is not"):
        compute(["makestructure helix:1-3"], villin)
