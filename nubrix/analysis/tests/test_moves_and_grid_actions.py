"""atomiccorr and gridfreeenergy against NumPy on villin: correlations of the atoms' moves from
frame to frame, and the free energy of the cells of a grid from counts made here."""
import pathlib

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


@pytest.fixture(scope="module")
def villin():
    return nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")


def only(out):
    (values,) = out.values()
    return np.asarray(values)


def move_correlation(points):
    d = np.diff(points, axis=0)  # (frames - 1, n, 3)
    dots = np.einsum("tia,tja->ij", d, d)
    norm = np.sqrt(np.diag(dots))
    return dots / np.outer(norm, norm)


def test_atomiccorr_of_atoms_and_residues(villin):
    from nubrix.analysis.action_ext.actlane import compute
    ca = np.array(villin.top("@CA").indices)
    want = move_correlation(villin.xyz[:, ca])
    got = only(compute(["atomiccorr @CA"], villin))
    np.testing.assert_allclose(got, want, atol=1e-12)
    np.testing.assert_allclose(np.diag(got), 1.0, atol=1e-12)
    assert np.abs(got).max() <= 1.0 + 1e-12
    # byres: the moves of the residues' centres (of the mask's atoms), here residues 1-4.
    centres = np.stack([villin.xyz[:, villin.top(f":{r}").indices].mean(axis=1)
                        for r in range(1, 5)], axis=1)
    got = only(compute(["atomiccorr :1-4 byres"], villin))
    np.testing.assert_allclose(got, move_correlation(centres), atol=1e-12)


def test_gridfreeenergy_against_counts_by_hand(villin):
    from nubrix.analysis.action_ext.actlane import compute
    n, d, temp = np.array([6, 5, 7]), np.array([3.0, 4.0, 2.5]), 310.0
    out = compute(["center @CA origin",
                   f"gridfreeenergy {n[0]} {d[0]} {n[1]} {d[1]} {n[2]} {d[2]} @CA temp {temp}"],
                  villin)
    got = only(out)
    # The frames as the grid saw them: centred on the CA atoms' mean.
    ca = np.array(villin.top("@CA").indices)
    x = villin.xyz[:, ca] - villin.xyz[:, ca].mean(axis=1, keepdims=True)
    cell = np.floor((x.reshape(-1, 3) + 0.5 * n * d) / d).astype(int)
    inside = np.all((cell >= 0) & (cell < n), axis=1)
    assert 0 < inside.sum() < len(cell)  # some atoms fall outside the grid
    counts = np.zeros(n)
    np.add.at(counts, tuple(cell[inside].T), 1.0)
    kt = 0.0019872041 * temp
    with np.errstate(divide="ignore"):
        want = -kt * np.log(counts / counts.mean())
    want[counts == 0] = want[counts > 0].max()
    np.testing.assert_allclose(got, want, atol=1e-12)
    with pytest.raises(ValueError, match="gridfreeenergy: each of nx, ny, nz"):
        compute(["gridfreeenergy 0 1.0 2 1.0 2 1.0 @CA"], villin)


def sphere_points(n, radius):
    """n points spread evenly over a sphere (a Fibonacci lattice)."""
    k = np.arange(n) + 0.5
    z = 1 - 2 * k / n
    phi = np.pi * (1 + 5 ** 0.5) * k
    r = np.sqrt(1 - z * z)
    return radius * np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1)


def flooded_volume(atoms, seed, cut, dx):
    """The channel by hand: grid points over the atoms' box farther than cut from every atom,
    joined face to face to the point nearest the seed (a breadth-first walk)."""
    lo, hi = atoms.min(axis=0), atoms.max(axis=0)
    n = np.floor((hi - lo) / dx).astype(int) + 1
    axes = [lo[i] + dx * np.arange(n[i]) for i in range(3)]
    points = np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1).reshape(-1, 3)
    d2 = ((points[:, None, :] - atoms[None, :, :]) ** 2).sum(-1).min(axis=1)
    free = (d2 > cut * cut).reshape(n)
    start = tuple(np.floor((seed - lo) / dx + 0.5).astype(int))
    if not free[start]:
        return 0.0
    seen = np.zeros_like(free)
    seen[start] = True
    todo = [start]
    while todo:
        p = todo.pop()
        for axis in range(3):
            for step in (-1, 1):
                q = list(p)
                q[axis] += step
                q = tuple(q)
                if 0 <= q[axis] < n[axis] and free[q] and not seen[q]:
                    seen[q] = True
                    todo.append(q)
    return seen.sum() * dx ** 3


def test_channel_fills_the_cavity_of_a_closed_shell_and_leaks_from_an_open_one():
    from nubrix.analysis.action_ext.actlane import compute
    water = nubrix.load(DATA / "gmx" / "water64.xtc", DATA / "water64_box" / "system.top")
    shell = water[[0, 0]]
    atoms = sphere_points(192, 6.0) + [1.0, -2.0, 0.5]
    shell.xyz[0] = atoms
    shell.xyz[1] = atoms
    # The top cap's atoms moved out to two far corners: a hole, and a larger box around.
    shell.xyz[1, :10] = atoms.mean(axis=0) + 9.0
    shell.xyz[1, 10:20] = atoms.mean(axis=0) - 9.0
    got = only(compute(["channel * cut 2.0 dx 0.4"], shell))
    closed = flooded_volume(atoms, atoms.mean(axis=0), 2.0, 0.4)
    open_ = flooded_volume(shell.xyz[1], shell.xyz[1].mean(axis=0), 2.0, 0.4)
    assert np.linalg.norm(shell.xyz[1].mean(axis=0) - atoms.mean(axis=0)) < 1.0
    assert got[0] == pytest.approx(closed, rel=1e-12)
    assert got[1] == pytest.approx(open_, rel=1e-12)
    # The closed cavity is about a ball of radius 6 less the cut; the open one reaches out.
    assert 0.6 < closed / (4 / 3 * np.pi * 4.0 ** 3) < 1.4 and open_ > 2 * closed
    # A seed inside the wall gives nothing.
    seeded = only(compute(["channel * seed @1 cut 2.0 dx 0.4"], shell))
    np.testing.assert_array_equal(seeded, 0.0)
