"""The family functions of the analyses against independent calculations: DSSP codes against
MDTraj's (a fixture of villin_md with its provenance)."""
import pathlib

import numpy as np
import pytest

import nubrix
from nubrix.secondary import CODES

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


@pytest.fixture(scope="module")
def villin():
    return nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")


def mdtraj_codes():
    lines = (DATA / "villin_md" / "dssp_mdtraj.txt").read_text().split()
    return np.array([list(line) for line in lines])


def test_dssp_agrees_with_mdtraj(villin):
    ours = nubrix.dssp(villin)
    theirs = mdtraj_codes()
    assert ours.shape == theirs.shape == (10, 35)
    assert (ours == theirs).mean() >= 0.98
    simple = nubrix.dssp(villin, simplified=True)
    assert set(np.unique(simple)) <= set("HEC")
    want = np.where(np.isin(theirs, list("HGI")), "H",
                    np.where(np.isin(theirs, list("EB")), "E", "C"))
    assert (simple == want).mean() >= 0.98


def test_dssp_of_a_mask_and_fractions(villin):
    # Bonds to residues outside the mask do not count: a part is its own structure.
    assert nubrix.dssp(villin, ":1-10").shape == (10, 10)
    np.testing.assert_array_equal(nubrix.dssp(villin, ":1-35"), nubrix.dssp(villin))
    fractions = nubrix.dssp_fractions(villin)
    assert fractions.shape == (35, len(CODES))
    np.testing.assert_allclose(fractions.sum(axis=1), 1.0)
    codes = mdtraj_codes()
    helix = CODES.index("H")
    np.testing.assert_allclose(fractions[:, helix], (codes == "H").mean(axis=0), atol=0.1 + 1e-9)


def test_a_pi_helix_takes_the_residues_of_the_alpha_helices_it_overlaps(villin):
    # Villin turned to phi -60, psi -65 over residues 2-34 holds both i -> i + 4 and i -> i + 5
    # bonds; MDTraj 1.9.7's compute_dssp of this frame (saved as PDB) gives C, 33 I, C.
    from nubrix.analysis.action_ext.actlane import pipe
    traj = villin[:1]
    for _ in pipe(traj, ["makestructure -60,-65:2-34"]):
        pass
    assert "".join(nubrix.dssp(traj)[0]) == "C" + "I" * 33 + "C"


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.dssp(t, ":XYZ"), "dssp: "),
    (lambda t: nubrix.dssp(t, "@H1"), "dssp: "),
])
def test_dssp_refusals_name_the_command(villin, call, message):
    with pytest.raises(ValueError, match=message):
        call(villin)


def mdtraj_dihedrals(kind):
    path = DATA / "villin_md" / f"{kind}_mdtraj.txt"
    residues = [int(w) for w in path.read_text().splitlines()[0].split(":")[-1].split()]
    return residues, np.loadtxt(path)


@pytest.mark.parametrize("kind", ["phi", "psi", "omega", "chi1"])
def test_dihedrals_agree_with_mdtraj(villin, kind):
    residues, theirs = mdtraj_dihedrals(kind)
    labels, ours = nubrix.multidihedral(villin, kind, labels=True)
    assert labels == [f"{kind}:{r}" for r in residues]
    difference = (ours - theirs + 180.0) % 360.0 - 180.0
    assert np.abs(difference).max() < 1e-3


def test_phi_psi_and_ranges(villin):
    _, phi = mdtraj_dihedrals("phi")
    np.testing.assert_allclose(nubrix.phi(villin), phi, atol=1e-3)
    # Residues 5-9: phi and psi of each in turn.
    labels, both = nubrix.multidihedral(villin, ["phi", "psi"], range(5, 10), labels=True)
    assert labels == [f"{k}:{r}" for r in range(5, 10) for k in ("phi", "psi")]
    np.testing.assert_allclose(both[:, 0::2], nubrix.phi(villin, "5-9"))
    np.testing.assert_allclose(both[:, 1::2], nubrix.psi(villin, "5-9"))


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.multidihedral(t, "phi tau"), "multidihedral: kinds"),
    (lambda t: nubrix.multidihedral(t, "phi", "9-5"), "multidihedral: .*resrange '9-5'"),
    (lambda t: nubrix.multidihedral(t, "phi", "0"), "multidihedral: .*resrange '0'"),
    (lambda t: nubrix.phi(t, "1"), "multidihedral: .*multidihedral phi resrange 1"),
])
def test_dihedral_refusals_name_the_command(villin, call, message):
    with pytest.raises(ValueError, match=message):
        call(villin)


def test_sasa_totals_agree_with_mdtraj(villin):
    theirs = np.loadtxt(DATA / "villin_md" / "sasa_mdtraj.txt")
    ours = nubrix.sasa(villin)
    assert ours.shape == (10, 582)
    # The same points and radii: the totals differ by MDTraj's single precision alone.
    np.testing.assert_allclose(ours.sum(axis=1), theirs[:, 0], rtol=2e-4)
    backbone = nubrix.sasa(villin, "@N,CA,C,O")
    np.testing.assert_allclose(backbone.sum(axis=1), theirs[:, 1], rtol=2e-4)


def test_sasa_of_lone_and_touching_spheres(villin):
    # A lone atom is its whole sphere; two atoms closer than their radii lose their caps.
    one = nubrix.sasa(villin, "@1", probe=1.0, n_points=2000, radii=[2.0])
    np.testing.assert_allclose(one[:, 0], 4 * np.pi * 3.0 ** 2, rtol=1e-12)
    x = villin.xyz[0]
    d = np.linalg.norm(x[0] - x[1])
    pair = nubrix.sasa(villin[:1], "@1,2", probe=0.0, n_points=20000, radii=[1.5, 1.5])
    cap = 2 * np.pi * 1.5 * (1.5 - d / 2)  # area of each sphere inside the other
    np.testing.assert_allclose(pair[0], 4 * np.pi * 1.5 ** 2 - cap, rtol=2e-3)


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.sasa(t, probe=-1.0), "sasa: "),
    (lambda t: nubrix.sasa(t, "@1,2", radii=[1.0]), "(?s)sasa: .*1 radii are given for the 2"),
    (lambda t: nubrix.sasa(t, "@1", radii=[float("nan")]), "(?s)sasa: .*radius 1"),
    (lambda t: nubrix.lcpo(t, probe=-1.0), "(?s)lcpo: .*the probe must be a radius"),
])
def test_sasa_refusals_name_the_command(villin, call, message):
    with pytest.raises(ValueError, match=message):
        call(villin)


def test_pca_eigenvalues_agree_with_mdanalysis(villin):
    theirs = np.loadtxt(DATA / "villin_md" / "pca_mdanalysis.txt")
    values, vectors, projections = nubrix.pca(villin, "@CA", n_vecs=9)
    np.testing.assert_allclose(values, theirs, rtol=1e-4)
    assert vectors.shape == (9, 105) and projections.shape == (10, 9)
    np.testing.assert_allclose(vectors @ vectors.T, np.eye(9), atol=1e-10)
    # The projections' variances are the eigenvalues; they are uncorrelated.
    np.testing.assert_allclose(projections.var(axis=0, ddof=1), values, rtol=1e-8)
    np.testing.assert_allclose(np.corrcoef(projections[:, :3].T), np.eye(3), atol=1e-8)
    # The library's modes against NumPy's diagonalisation of the fitted frames' covariance.
    ca = list(villin.top("@CA").indices)
    x = villin.xyz[:, ca]
    fitted = np.stack([kabsch_fit(f, x[0])[0].ravel() for f in x])
    w, v = np.linalg.eigh(np.cov(fitted.T))
    v = v[:, ::-1][:, :9].T
    v *= np.sign(v[np.arange(9), np.abs(v).argmax(axis=1)])[:, None]
    np.testing.assert_allclose(values, w[::-1][:9], rtol=1e-8)
    np.testing.assert_allclose(vectors[:5], v[:5], atol=1e-6)
    np.testing.assert_allclose(projections, (fitted - fitted.mean(axis=0)) @ vectors.T,
                               atol=1e-8)


def test_pca_refusals(villin):
    with pytest.raises(ValueError, match="pca: 1 frames"):
        nubrix.pca(villin[:1], "@CA")
    with pytest.raises(ValueError, match="pca: the mask ':XYZ'"):
        nubrix.pca(villin, ":XYZ")


def kabsch_fit(moving, ref):
    """moving fitted onto ref (n x 3 each) and the RMSD after the fit."""
    a, b = moving - moving.mean(axis=0), ref - ref.mean(axis=0)
    u, _, vt = np.linalg.svd(a.T @ b)
    d = np.diag([1.0, 1.0, np.sign(np.linalg.det(u @ vt))])
    moved = a @ (u @ d @ vt) + ref.mean(axis=0)
    return moved, np.sqrt(((moved - ref) ** 2).sum(axis=1).mean())


def canonical(labels):
    seen = {}
    return [seen.setdefault(label, len(seen)) for label in labels]


@pytest.mark.parametrize("method", ["average", "single", "complete"])
@pytest.mark.parametrize("n_clusters", [2, 3, 4])
def test_hierarchical_clusters_are_scipys(villin, method, n_clusters):
    hierarchy = pytest.importorskip("scipy.cluster.hierarchy")
    from scipy.spatial.distance import squareform
    x = villin.xyz[:, list(villin.top("@CA").indices)]
    n = len(x)
    d = np.array([[kabsch_fit(x[j], x[i])[1] for j in range(n)] for i in range(n)])
    tree = hierarchy.linkage(squareform(d, checks=False), method=method)
    theirs = hierarchy.fcluster(tree, n_clusters, criterion="maxclust")
    ours = nubrix.cluster(villin, "@CA", n_clusters, method)
    assert list(ours) == canonical(theirs)


def test_kmeans_clusters_are_lloyds(villin):
    x = villin.xyz[:, list(villin.top("@CA").indices)]
    fitted = np.stack([x[0]] + [kabsch_fit(f, x[0])[0] for f in x[1:]]).reshape(len(x), -1)
    centres = [fitted[0]]
    nearest = np.full(len(x), np.inf)
    while len(centres) < 3:
        nearest = np.minimum(nearest, ((fitted - centres[-1]) ** 2).sum(axis=1))
        centres.append(fitted[nearest.argmax()])
    centres = np.array(centres)
    for _ in range(100):
        labels = ((fitted[:, None] - centres[None]) ** 2).sum(axis=2).argmin(axis=1)
        new = np.array([fitted[labels == k].mean(axis=0) for k in range(3)])
        if np.allclose(new, centres):
            break
        centres = new
    assert list(nubrix.cluster(villin, "@CA", 3, "kmeans")) == canonical(labels)


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.cluster(t, "@CA", 3, "ward"), "cluster: method 'ward'"),
    (lambda t: nubrix.cluster(t, "@CA", 11), "(?s)cluster: .*10 frames cannot make 11"),
    (lambda t: nubrix.cluster(t, "@CA", 0), "(?s)cluster: .*clusters and iterations"),
])
def test_cluster_refusals(villin, call, message):
    with pytest.raises(ValueError, match=message):
        call(villin)


def values_of(out):
    return np.stack([np.asarray(v) for v in out.values()], axis=1)


def test_checkstructure_finds_an_overlap_and_stretched_bonds(villin):
    from nubrix.analysis.action_ext.actlane import compute
    np.testing.assert_array_equal(values_of(compute(["checkstructure"], villin)), 0)
    broken = villin[:2]
    # Atom 300 put 0.3 A from atom 50 (far apart in the chain): one overlap, its bonds long.
    broken.xyz[1, 300] = broken.xyz[1, 50] + [0.3, 0.0, 0.0]
    counts = values_of(compute(["checkstructure"], broken))
    assert counts[0].tolist() == [0, 0]
    assert counts[1, 0] == 1 and counts[1, 1] >= 1


def test_checkchirality_sees_the_mirror_image(villin):
    from nubrix.analysis.action_ext.actlane import compute
    natural = values_of(compute(["checkchirality"], villin))
    assert natural.shape[1] == 33 and (natural == 1).all()  # 35 residues less 2 glycines
    mirror = villin[:]
    mirror.xyz[:, :, 0] *= -1.0
    assert (values_of(compute(["checkchirality"], mirror)) == -1).all()


def test_jcoupling_is_karplus_of_phi(villin):
    from nubrix.analysis.action_ext.actlane import compute
    phi = np.radians(nubrix.phi(villin))
    c = np.cos(phi - np.pi / 3)
    np.testing.assert_allclose(values_of(compute(["jcoupling"], villin)),
                               6.51 * c * c - 1.76 * c + 1.60, atol=1e-9)
    np.testing.assert_allclose(values_of(compute(["jcoupling karplus 9.5,-1.4,0.3"], villin)),
                               9.5 * c * c - 1.4 * c + 0.3, atol=1e-9)
    with pytest.raises(ValueError, match="karplus '1,2' is not three numbers"):
        compute(["jcoupling karplus 1,2"], villin)
