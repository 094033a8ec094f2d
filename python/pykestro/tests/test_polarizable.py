"""The solvated dipeptide with induced point dipoles through the module: a copy of its topology
with IPOL 1 and per-atom polarizabilities, written by the test."""

import numpy as np
import pytest

import pykestro
from conftest import VACUUM_BOX, gradient_by_central_difference, restart, topology


def polarizable_copy(path):
    """The topology with IPOL 1 and 0.4 A^3 for hydrogens, 1.0 A^3 for every other atom."""
    text = open(topology("ala2_water")).read()
    names_block = text.split("%FLAG ATOM_NAME")[1].split("%FLAG")[0]
    lines = names_block.splitlines()[2:]
    names = [line[c:c + 4] for line in lines for c in range(0, len(line) - 3, 4)]
    values = [0.4 if n.startswith("H") else 1.0 for n in names]
    rows = ["".join(f"{v:16.8E}" for v in values[k:k + 5]) for k in range(0, len(values), 5)]
    # IPOL 1 in place of the topology's own section.
    head, _, tail = text.partition("%FLAG IPOL")
    rest = tail.partition("%FLAG")
    text = head + ("%FLAG" + rest[2] if rest[1] else "")
    if not text.endswith("\n"):
        text += "\n"
    text += "%FLAG IPOL\n%FORMAT(1I8)\n       1\n"
    text += "%FLAG POLARIZABILITY\n%FORMAT(5E16.8)\n" + "\n".join(rows) + "\n"
    path.write_text(text)
    return len(names)


def test_polarizable_water_sets_up_runs_and_has_consistent_forces(tmp_path):
    top = tmp_path / "ala2_pol.top"
    natom = polarizable_copy(top)
    x, box = restart("ala2_water")
    pykestro.setup(str(top), x, box or VACUUM_BOX, pykestro.pme_input(), None)
    energy, forces = pykestro.energy_forces(numpy=True)
    assert forces.shape == (natom, 3)
    assert np.isfinite(forces).all()
    # The induction lowers the energy.
    assert energy.polar < 0.0
    assert np.isfinite(energy.tot)
    # The default tolerance converges the dipoles to 1e-4 debye: the forces follow the energy to
    # that order.
    x0 = np.array(pykestro.get_positions())
    for k in (0, 13, 31):
        assert -gradient_by_central_difference(x0, k, 1e-4) == pytest.approx(
            forces.ravel()[k], rel=1e-3, abs=1e-3)
    pykestro.cleanup()
