"""Trajectories of other programs read, and ours read by them: DCD files written by MDTraj and
MDAnalysis (fixtures with their provenance in tests/data/dcd), and our DCD files read by those
packages when they are installed (skipped otherwise)."""
import pathlib
import warnings

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
TOP = DATA / "ala2_gas" / "system.top"


def fixture_frames():
    xyz = np.loadtxt(DATA / "dcd" / "frames.txt").reshape(4, 22, 3)
    return xyz, np.loadtxt(DATA / "dcd" / "cells.txt")


@pytest.mark.parametrize("name, times", [
    ("mdtraj.dcd", 0.04888821 * np.arange(4)), ("mdanalysis.dcd", [0.0, 0.5, 1.0, 1.5])])
def test_dcd_of_other_programs(name, times):
    xyz, cells = fixture_frames()
    traj = nubrix.load(DATA / "dcd" / name, TOP)
    np.testing.assert_allclose(traj.xyz, xyz, atol=2e-6)
    np.testing.assert_allclose(traj.unitcells, cells, atol=2e-4)
    np.testing.assert_allclose(traj.time, times, atol=1e-6)


def saved_dcd(tmp_path):
    xyz, cells = fixture_frames()
    traj = nubrix.load(DATA / "dcd" / "mdanalysis.dcd", TOP)
    path = tmp_path / "ours.dcd"
    nubrix.save(traj, path)
    return path, xyz, cells


def test_mdtraj_reads_our_dcd(tmp_path):
    mdtraj = pytest.importorskip("mdtraj")
    path, xyz, cells = saved_dcd(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = mdtraj.load_dcd(str(path), top=mdtraj.load_prmtop(str(TOP)))
    np.testing.assert_allclose(t.xyz * 10, xyz, atol=1e-5)
    np.testing.assert_allclose(t.unitcell_lengths * 10, cells[:, :3], atol=1e-4)
    np.testing.assert_allclose(t.unitcell_angles, cells[:, 3:], atol=1e-4)


def test_mdanalysis_reads_our_dcd(tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    path, xyz, cells = saved_dcd(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(str(TOP), str(path), topology_format="PRMTOP", format="DCD")
        got = [(ts.positions.copy(), ts.dimensions.copy(), ts.time) for ts in u.trajectory]
    np.testing.assert_allclose(np.stack([g[0] for g in got]), xyz, atol=2e-6)
    np.testing.assert_allclose(np.stack([g[1] for g in got]), cells, atol=1e-4)
    np.testing.assert_allclose([g[2] for g in got], [0.0, 0.5, 1.0, 1.5], atol=1e-5)
