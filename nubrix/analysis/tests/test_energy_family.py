"""nubrix.energy: the engine's terms of each frame, against the energies the engine's library
interface gives at the restart coordinates (tests/data/energy_reference) and frame by frame."""
import pathlib

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


def reference_terms(name):
    lines = (DATA / "energy_reference" / name).read_text().splitlines()
    count = int(lines[0].split()[1])
    return {w[0]: float(w[1]) for w in (line.split() for line in lines[1:1 + count])}


@pytest.mark.parametrize("system, reference, options", [
    ("villin_gas", "villin_gas_igb1.txt", {"igb": 1}),
    ("ala2_gas", "ala2_gas_igb6.txt", {}),
    ("ala2_water", "ala2_water_pme.txt", {"pme": True}),
])
def test_energy_terms_are_the_engines(system, reference, options):
    traj = nubrix.load(DATA / system / "system.crd", DATA / system / "system.top")
    ours = nubrix.energy(traj, **options)
    for term, value in reference_terms(reference).items():
        assert ours[term][0] == pytest.approx(value, rel=1e-9, abs=1e-9), term


def test_energy_of_each_frame_is_a_fresh_call():
    traj = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
    every = nubrix.energy(traj, igb=1)
    for k in (0, 4, 9):
        alone = nubrix.energy(traj[k:k + 1], igb=1)
        for term in ("tot", "bond", "gb", "elec"):
            assert every[term][k] == pytest.approx(alone[term][0], rel=1e-10), term
    assert len(set(np.round(every["tot"], 6))) == 10


@pytest.mark.parametrize("call, message", [
    (lambda t: nubrix.energy(t["@CA"]), "energy: the topology file is needed"),
    (lambda t: nubrix.energy(t, warp=1), "energy: 'warp' is no member"),
    (lambda t: nubrix.energy(t, ntc=4), "energy: .*ntc = 4 must be 1, 2 or 3"),
    (lambda t: nubrix.energy(t, pme=True), "energy: PME needs frames with a box"),
])
def test_energy_refusals(call, message):
    traj = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
    with pytest.raises(ValueError, match=message):
        call(traj)
