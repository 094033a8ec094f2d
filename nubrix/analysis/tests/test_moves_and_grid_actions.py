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
