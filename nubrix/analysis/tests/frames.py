"""Shared fixtures of the action and analysis tests: topologies and coordinates of the shipped
systems, and frames moved by random rigid motions with noise."""
import pathlib

import numpy as np

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


def cell_rows(cell):
    """Rows a (along x), b (in the xy plane), c of a cell (a, b, c, alpha, beta, gamma)."""
    a, b, c = cell[:3]
    al, be, ga = np.radians(cell[3:])
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0],
                     [cx, cy, np.sqrt(c * c - cx * cx - cy * cy)]])


def read_restart(path):
    """The (n_atoms, 3) coordinates of a text restart (12-column fields, six a line)."""
    lines = pathlib.Path(path).read_text().splitlines()
    n = int(lines[1].split()[0])
    values = []
    for line in lines[2:]:
        values.extend(float(line[k:k + 12]) for k in range(0, len(line.rstrip()), 12))
        if len(values) >= 3 * n:
            break
    return np.array(values[:3 * n]).reshape(n, 3)


def system(name):
    from nubrix.topology.topology import Topology
    return Topology(str(DATA / name / "system.top")), read_restart(DATA / name / "system.crd")


def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def moved(xyz, n_frames, seed=7, noise=0.05):
    """n_frames copies of xyz, each turned, shifted and shaken; the first is xyz itself."""
    rng = np.random.default_rng(seed)
    out = [xyz.copy()]
    for _ in range(n_frames - 1):
        c = xyz @ random_rotation(rng).T + rng.normal(scale=5.0, size=3)
        out.append(c + rng.normal(scale=noise, size=xyz.shape))
    return out


def fitted_rmsd(a, b):
    """RMSD of b onto a after the optimal rotation (SVD of the covariance), no weights."""
    a = a - a.mean(axis=0)
    b = b - b.mean(axis=0)
    u, _, vt = np.linalg.svd(b.T @ a)
    d = np.sign(np.linalg.det(u @ vt))
    rot = u @ np.diag([1.0, 1.0, d]) @ vt
    return float(np.sqrt(((b @ rot - a) ** 2).sum() / len(a)))


def radius_of_gyration(x):
    return float(np.sqrt(((x - x.mean(axis=0)) ** 2).sum(axis=1).mean()))
