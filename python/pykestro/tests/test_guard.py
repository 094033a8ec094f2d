"""An engine stop inside a call raises RuntimeError with the engine's message; the interpreter
carries on and a new system can be set up."""

import pytest

import pykestro
from conftest import bits, restart, set_up, topology


def gas_reference():
    set_up("ala2_gas", pykestro.gas_input(5))
    energy, forces = pykestro.energy_forces()
    pykestro.cleanup()
    return bits([energy.tot, energy.gb, energy.bond]), bits(forces)


def test_engine_stop_in_the_energy_call(capfd):
    before = gas_reference()
    x, box = restart("ala2_water")
    options = pykestro.pme_input()
    options.jfastw = 4  # no rigid waters: the system keeps its plain bonds
    options.ntc = 1
    pykestro.setup(topology("ala2_water"), x, box, options, None)
    capfd.readouterr()
    # A cell far smaller than the cut-off sphere: the engine cannot evaluate it and stops.
    pykestro.set_box(12.0, 12.0, 12.0, 90.0, 90.0, 90.0)
    with pytest.raises(RuntimeError) as info:
        pykestro.energy_forces()
    message = str(info.value)
    out = capfd.readouterr()
    assert message
    # the message is the engine's own text, given once: in the exception, not on the streams
    assert message.splitlines()[-1] not in out.out + out.err
    assert info.value.__notes__ == [
        "The kestro system was released; set it up again to continue."]
    assert not pykestro.is_setup()
    with pytest.raises(RuntimeError, match="no system set up"):
        pykestro.energy_forces()
    # the engine starts clean: the next system gives what it gave before
    assert gas_reference() == before
