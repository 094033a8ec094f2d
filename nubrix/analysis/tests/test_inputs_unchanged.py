"""No function that returns measurements changes the trajectory it is given, nor does compute,
also where its commands fit, centre or image the frames: every trajectory function of the
package over one in-memory trajectory, its arrays compared before and after."""
import pathlib

import numpy as np
import pytest

import nubrix
from nubrix.analysis.action_ext.actlane import compute

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"

CALLS = {
    "areapermol": lambda t: nubrix.areapermol(t, ":WAT"),
    "closest": lambda t: nubrix.closest(t, 5, ":WAT", ":1-3"),
    "cluster": lambda t: nubrix.cluster(t, ":1-3", 2),
    "contacts": lambda t: nubrix.contacts(t, ":1-3"),
    "density": lambda t: nubrix.density(t, ":WAT@O"),
    "diffusion": lambda t: nubrix.diffusion(t, ":WAT@O"),
    "dipole": lambda t: nubrix.dipole(t, ":1-3"),
    "dssp": lambda t: nubrix.dssp(t),
    "dssp_fractions": lambda t: nubrix.dssp_fractions(t),
    "ekestro": lambda t: nubrix.ekestro(t, pme=True),
    "energy": lambda t: nubrix.energy(t, pme=True),
    "gist": lambda t: nubrix.gist(t, counts=(8, 8, 8)),
    "hbonds": lambda t: nubrix.hbonds(t, exclude_water=False),
    "lcpo": lambda t: nubrix.lcpo(t, ":1-3"),
    "lie": lambda t: nubrix.lie(t, ":2"),
    "molsurf": lambda t: nubrix.molsurf(t, ":1-3", spacing=0.3),
    "msd": lambda t: nubrix.msd(t, ":WAT@O"),
    "multidihedral": lambda t: nubrix.multidihedral(t),
    "multivector": lambda t: nubrix.multivector(t, "N", "H"),
    "native_contacts": lambda t: nubrix.native_contacts(t, ":1-3"),
    "orderparameter": lambda t: nubrix.orderparameter(t, ":1-3"),
    "pairdist": lambda t: nubrix.pairdist(t, ":WAT@O"),
    "pairwise": lambda t: nubrix.pairwise(t, ":1-3", ":4-20"),
    "pca": lambda t: nubrix.pca(t, ":1-3", 3),
    "phi": lambda t: nubrix.phi(t),
    "projection": lambda t: nubrix.projection(t, ":1-3", 2),
    "psi": lambda t: nubrix.psi(t),
    "pucker": lambda t: nubrix.pucker(t, [0, 1, 4, 5, 6]),
    "radgyr": lambda t: nubrix.radgyr(t, ":1-3"),
    "rdf": lambda t: nubrix.rdf(t, ":WAT@O"),
    "rmsd": lambda t: nubrix.rmsd(t, ":1-3"),
    "rmsf": lambda t: nubrix.rmsf(t, ":1-3"),
    "sasa": lambda t: nubrix.sasa(t, ":1-3"),
    "select": lambda t: nubrix.select(t, ":1-3<@3.0"),
    "spam": lambda t: nubrix.spam(t, t.xyz[0, [22, 400]], cut=8.0),
    "symmrmsd": lambda t: nubrix.symmrmsd(t, ":1-3"),
    "volmap": lambda t: nubrix.volmap(t, ":WAT@O", spacing=2.0),
    "watershell": lambda t: nubrix.watershell(t, ":1-3"),
    # compute over commands that change the frames as they measure them.
    "compute, fit and centre": lambda t: compute(
        ["rms :1-3 first", "center :1-3 origin", "radgyr :1-3"], t),
    "compute, imaging": lambda t: compute(["autoimage", "distance @1 @30"], t),
}

# Functions of series, files and threads: they take no trajectory.
NO_TRAJECTORY = {"autocorr", "corr", "crankshaft", "crosscorr", "divergence", "fft", "kde",
                 "lifetime", "timecorr", "load", "save", "set_threads", "threads"}


def test_every_trajectory_function_is_in_the_table():
    assert set(nubrix.__all__) - NO_TRAJECTORY == {k for k in CALLS if not k.startswith("compute")}


@pytest.fixture(scope="module")
def water_run():
    traj = nubrix.load(DATA / "ala2_water_md" / "md.xtc", DATA / "ala2_water" / "system.top")
    traj.time = np.arange(len(traj)) * 0.5
    return traj


@pytest.mark.parametrize("name", sorted(CALLS))
def test_the_trajectory_is_unchanged(water_run, name):
    if name in ("energy", "ekestro"):
        pytest.importorskip("pykestro")
    traj = water_run[:6]
    before = {k: np.array(getattr(traj, k), copy=True) for k in ("xyz", "unitcells", "time")}
    CALLS[name](traj)
    for k, held in before.items():
        np.testing.assert_array_equal(getattr(traj, k), held, err_msg=f"{name} changed {k}")
