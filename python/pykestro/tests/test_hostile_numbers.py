"""Numbers the engine cannot compute with are refused where they enter, as ValueError naming the
atom, option or entry: the interpreter carries on, a refused set-up sets nothing up, a refused
position or box leaves the system as it was, and the next set-up gives what it gave before."""

import math
import pathlib
import warnings

import pytest

import pykestro
from conftest import DATA, VACUUM_BOX, bits, restart, topology

NAN = float("nan")
INF = float("inf")


def gas():
    return pykestro.gas_input()


def gb():
    return pykestro.gas_input(5)


def pme():
    return pykestro.pme_input()


SYSTEMS = {"gas-phase": ("ala2_gas", gas), "GB": ("ala2_gas", gb), "PME": ("ala2_water", pme)}


def reference(system):
    name, options = SYSTEMS[system]
    x, box = restart(name)
    pykestro.setup(topology(name), x, box or VACUUM_BOX, options(), None)
    energy, forces = pykestro.energy_forces()
    pykestro.cleanup()
    return bits([energy.tot, energy.elec, energy.vdw]), bits(forces)


def with_nan_charge(tmp_path):
    """ala2_gas with its second charge replaced by NaN."""
    lines = (DATA / "ala2_gas" / "system.top").read_text().splitlines()
    at = lines.index(next(l for l in lines if l.startswith("%FLAG CHARGE"))) + 2
    lines[at] = lines[at][:16] + "NaN".rjust(16) + lines[at][32:]
    path = tmp_path / "nan_charge.top"
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def changed(values, at, new):
    values = list(values)
    values[at : at + len(new)] = new
    return values


def on_image(x, box, n):
    """x with atom 3 on the image of atom 11 n = (na, nb, nc) cell vectors away, to the 7
    decimals of a coordinate file."""
    d = math.pi / 180
    ca, cb, cg = (math.cos(a * d) for a in box[3:])
    sg = math.sin(box[5] * d)
    cy = (ca - cb * cg) / sg
    vectors = [(box[0], 0, 0), (box[1] * cg, box[1] * sg, 0),
               (box[2] * cb, box[2] * cy, box[2] * math.sqrt(1 - cb * cb - cy * cy))]
    image = [x[30 + k] + sum(n[m] * vectors[m][k] for m in range(3)) for k in range(3)]
    return changed(x, 6, [round(v, 7) for v in image])


OCTAHEDRON = [109.4712206] * 3
IMAGE_CELLS = [
    ("truncated octahedron", OCTAHEDRON, (0, 1, 0)),
    ("truncated octahedron", OCTAHEDRON, (0, 0, 1)),
    ("truncated octahedron", OCTAHEDRON, (1, -1, 1)),
    ("monoclinic cell", [90.0, 105.0, 90.0], (0, 0, 1)),
    ("triclinic cell", [80.0, 100.0, 70.0], (0, 1, 1)),
]

# (case, system, change of (topology, coordinates, box, options), last line of the message)
SETUP_CASES = [
    (f"{what} in a {system} system", system, change, message)
    for system in SYSTEMS
    for what, change, message in [
        ("NaN coordinate", lambda t, x, b, o: (t, changed(x, 4, [NAN]), b, o),
         "Error: atom 2 has a position that is not finite: ("),
        ("infinite coordinate", lambda t, x, b, o: (t, changed(x, 6, [-INF]), b, o),
         "Error: atom 3 has a position that is not finite: (-inf, "),
        ("two atoms at one point", lambda t, x, b, o: (t, changed(x, 6, x[30:33]), b, o),
         "Error: atoms 3 and 11 are at the same point ("),
        ("coordinate 1e308", lambda t, x, b, o: (t, changed(x, 7, [1e308]), b, o),
         "Error: atom 3 has a position beyond 100000000 Angstrom: ("),
        ("coordinate -2e8", lambda t, x, b, o: (t, changed(x, 11, [-2e8]), b, o),
         "Error: atom 4 has a position beyond 100000000 Angstrom: ("),
    ]
] + [
    ("an atom on a periodic image of another", "PME",
     lambda t, x, b, o: (t.name, changed(x, 6, [x[30] - b[0], x[31], x[32] + 2 * b[2]]), b, o),
     "Error: atoms 3 and 11 are at the same point of the periodic cell: ("),
    ("an atom on a periodic image in a truncated octahedron", "PME",
     lambda t, x, b, o: (t.name, changed(x, 6, [x[30] + b[0], x[31], x[32]]),
                         b[:3] + [109.4712206] * 3, o),
     "Error: atoms 3 and 11 are at the same point of the periodic cell: ("),
] + [
    (f"an atom on a periodic image along {n} of a {cell}", "PME",
     lambda t, x, b, o, angles=angles, n=n: (t.name, on_image(x, b[:3] + angles, n),
                                             b[:3] + angles, o),
     "Error: atoms 3 and 11 are at the same point of the periodic cell: (")
    for cell, angles, n in IMAGE_CELLS
] + [
    ("NaN charge", "gas-phase", lambda t, x, b, o: (t.nan_charge, x, b, o),
     "ERROR: Bad topology file. CHARGE entry 2 = nan is not a finite number"),
    ("cut-off NaN", "gas-phase", lambda t, x, b, o: (t.name, x, b, setattr(o, "cut", NAN) or o),
     "Error: cut = nan is not a finite number"),
    ("cut-off -5", "gas-phase", lambda t, x, b, o: (t.name, x, b, setattr(o, "cut", -5.0) or o),
     "Error: cut = -5 must be at least 1"),
    ("cut-off -5 in a PME system", "PME",
     lambda t, x, b, o: (t.name, x, b, setattr(o, "cut", -5.0) or o),
     "Error: cut = -5 must be at least 1"),
    ("box 0", "PME", lambda t, x, b, o: (t.name, x, [0.0] * 3 + b[3:], o),
     "Error: box a = 0; a periodic box needs positive lengths"),
    ("box -1", "PME", lambda t, x, b, o: (t.name, x, [-1.0] * 3 + b[3:], o),
     "Error: box a = -1; a box length cannot be negative"),
    ("box 1e6", "PME", lambda t, x, b, o: (t.name, x, [1e6] * 3 + b[3:], o),
     "pmesh_kspace_get_sizes: the reciprocal grid of 1000000 x 1000000 x 1000000 points needs"),
    ("box 1500", "PME", lambda t, x, b, o: (t.name, x, [1500.0] * 3 + b[3:], o),
     "pmesh_kspace_get_sizes: the reciprocal grid of 1500 x 1500 x 1500 points needs"),
    ("box 700", "PME", lambda t, x, b, o: (t.name, x, [700.0] * 3 + b[3:], o),
     "pmesh_kspace_get_sizes: the reciprocal grid of 720 x 720 x 720 points needs"),
]


class Topology:
    def __init__(self, name, tmp_path):
        self.name = topology(name)
        self.nan_charge = with_nan_charge(tmp_path)


@pytest.mark.parametrize("case, system, change, message", SETUP_CASES,
                         ids=[c[0] for c in SETUP_CASES])
def test_refused_set_up(case, system, change, message, tmp_path, capfd):
    before = reference(system)
    name, options = SYSTEMS[system]
    x, box = restart(name)
    top, x, box, opts = change(Topology(name, tmp_path), x, box or VACUUM_BOX, options())
    top = top if isinstance(top, str) else top.name
    with pytest.raises(ValueError) as info:
        pykestro.setup(top, x, box, opts, None)
    assert str(info.value).splitlines()[-1].startswith(message)
    assert not pykestro.is_setup()
    capfd.readouterr()
    assert reference(system) == before


@pytest.mark.parametrize("system", list(SYSTEMS))
def test_refused_positions_leave_the_system_as_it_was(system):
    name, options = SYSTEMS[system]
    x, box = restart(name)
    pykestro.setup(topology(name), x, box or VACUUM_BOX, options(), None)
    energy, forces = pykestro.energy_forces()
    before = bits([energy.tot]), bits(forces)
    for bad, message in [
        (changed(x, 0, [NAN]), "Error: atom 1 has a position that is not finite: (nan, "),
        (changed(x, 8, [INF]), "Error: atom 3 has a position that is not finite: ("),
        (changed(x, 3, x[0:3]), "Error: atoms 1 and 2 are at the same point ("),
        (changed(x, 5, [1e308]), "Error: atom 2 has a position beyond 100000000 Angstrom: ("),
        (changed(x, 5, [2e8]), "Error: atom 2 has a position beyond 100000000 Angstrom: ("),
    ]:
        with pytest.raises(ValueError) as info:
            pykestro.set_positions(bad)
        assert str(info.value).splitlines()[-1].startswith(message)
        assert pykestro.is_setup()
        assert pykestro.get_positions() == x
    energy, forces = pykestro.energy_forces()
    assert (bits([energy.tot]), bits(forces)) == before


def test_positions_in_every_array_layout_are_read_alike_and_refused_alike():
    import numpy as np
    x, cell = restart("ala2_water")
    pykestro.setup(topology("ala2_water"), x, cell, pme(), None)
    rows = np.reshape(np.array(x), (-1, 3))
    moved = rows + 0.01 * np.sin(np.arange(rows.size)).reshape(rows.shape)
    image = moved.copy()
    image[0] = moved[99] + [cell[0], -cell[1], 0.0]
    message = "Error: atoms 1 and 100 are at the same point of the periodic cell: ("

    def layouts(a):
        raw = np.zeros(a.size * 8 + 1, np.uint8)
        unaligned = np.frombuffer(raw.data, np.float64, a.size, offset=1).reshape(a.shape)
        unaligned[...] = a
        wide = np.zeros((a.shape[0], 5))
        wide[:, 1:4] = a
        return {"rows": np.ascontiguousarray(a), "flat": a.ravel().copy(),
                "column order": np.asfortranarray(a), "every other column": wide[:, 1:4],
                "unaligned": unaligned}

    for name, given in layouts(moved).items():
        kept = given.copy()
        pykestro.set_positions(given)
        assert pykestro.get_positions() == moved.ravel().tolist(), name
        assert np.array_equal(given, kept), name
    for name, given in layouts(image).items():
        with pytest.raises(ValueError) as info:
            pykestro.set_positions(given)
        assert str(info.value).splitlines()[-1].startswith(message), name
        assert pykestro.get_positions() == moved.ravel().tolist(), name


def test_positions_and_boxes_that_put_an_atom_on_an_image_are_refused():
    x, cell = restart("ala2_water")
    pykestro.setup(topology("ala2_water"), x, cell, pme(), None)
    energy, forces = pykestro.energy_forces()
    before = bits([energy.tot]), bits(forces)
    on_image = changed(x, 0, [x[3 * 99] + cell[0], x[3 * 99 + 1] - cell[1], x[3 * 99 + 2]])
    message = "Error: atoms 1 and 100 are at the same point of the periodic cell: ("
    with pytest.raises(ValueError) as info:
        pykestro.set_positions(on_image)
    assert str(info.value).splitlines()[-1].startswith(message)
    assert pykestro.get_positions() == x
    # 40 A from atom 100 along x and y: an image only in a cell of edge 40.
    apart = changed(x, 0, [x[3 * 99] + 40.0, x[3 * 99 + 1] - 40.0, x[3 * 99 + 2]])
    pykestro.set_positions(apart)
    with pytest.raises(ValueError) as info:
        pykestro.set_box(40.0, 40.0, 40.0, 90.0, 90.0, 90.0)
    assert str(info.value).splitlines()[-1].startswith(message)
    assert list(pykestro.get_box()) == pytest.approx(cell)
    pykestro.set_positions(x)
    energy, forces = pykestro.energy_forces()
    assert (bits([energy.tot]), bits(forces)) == before


@pytest.mark.parametrize("box, message", [
    ([0.0, 30.0, 30.0, 90.0, 90.0, 90.0], "Error: box a = 0; a periodic box needs positive lengths"),
    ([30.0, -1.0, 30.0, 90.0, 90.0, 90.0], "Error: box b = -1; a box length cannot be negative"),
    ([30.0, 30.0, NAN, 90.0, 90.0, 90.0], "Error: box c = nan is not a finite number"),
    ([30.0, 30.0, 30.0, 90.0, 180.0, 90.0],
     "Error: box beta = 180; a periodic box needs angles between 0 and 180 degrees"),
    ([1e6, 1e6, 1e6, 90.0, 90.0, 90.0], "Error: a box of 1000000 x 1000000 x 1000000 A needs "
     "more than 4194304 pair-list subcells for cutlist 10 (cut + skinnb)"),
])
def test_refused_box_leaves_the_system_as_it_was(box, message):
    x, cell = restart("ala2_water")
    pykestro.setup(topology("ala2_water"), x, cell, pme(), None)
    with pytest.raises(ValueError) as info:
        pykestro.set_box(*box)
    assert str(info.value).splitlines()[-1] == message
    assert pykestro.is_setup()
    assert list(pykestro.get_box()) == pytest.approx(cell)


# The program's cell rule (lib/cell_checks) on every road: setup, set_box and read_coordinates.
NO_CELL_LENGTH = "is no periodic cell: its lengths must be finite, at least 1 A and at most 1e8 A"
NO_CELL_VOLUME = "is no periodic cell: its angles give it no volume (at least 1e-5 of a b c)"
CELLS = [
    ([1e-4, 30.0, 30.0, 90.0, 90.0, 90.0], NO_CELL_LENGTH),
    ([30.0, 0.5, 30.0, 90.0, 90.0, 90.0], NO_CELL_LENGTH),
    ([30.0, 30.0, 30.0, 120.0, 120.0, 120.0], NO_CELL_VOLUME),
    ([30.0, 30.0, 30.0, 60.0, 60.0, 179.0], NO_CELL_VOLUME),
]


@pytest.mark.parametrize("box, why", CELLS, ids=["side 1e-4", "side 0.5", "120/120/120",
                                                   "angles of no volume"])
def test_boxes_that_are_no_cell_are_refused_on_every_road(tmp_path, box, why):
    x, cell = restart("ala2_water")
    # setup
    with pytest.raises(ValueError) as info:
        pykestro.setup(topology("ala2_water"), x, box, pme(), None)
    assert str(info.value).splitlines()[-1].startswith("Error: the box (a = ")
    assert str(info.value).splitlines()[-1].endswith(") " + why)
    assert not pykestro.is_setup()
    # set_box
    pykestro.setup(topology("ala2_water"), x, cell, pme(), None)
    with pytest.raises(ValueError) as info:
        pykestro.set_box(*box)
    assert str(info.value).splitlines()[-1].endswith(") " + why)
    assert list(pykestro.get_box()) == pytest.approx(cell)
    pykestro.cleanup()
    # read_coordinates: the file's box line
    lines = (DATA / "ala2_water" / "system.crd").read_text().splitlines()
    lines[-1] = "".join("%12.7f" % v for v in box)
    path = tmp_path / "flat.crd"
    path.write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError) as info:
        pykestro.read_coordinates(str(path))
    assert str(info.value) == "%s: the box (a = %.10g, b = %.10g, c = %.10g, alpha = %.10g, " \
        "beta = %.10g, gamma = %.10g) %s" % (path, *box, why)


def argon_coefficients():
    """The Lennard-Jones A and B of the argon topology, as the file writes them."""
    lines = (DATA / "argon" / "argon256" / "system.top").read_text().splitlines()
    value = lambda flag: float(lines[lines.index(f"%FLAG {flag}") + 2].split()[0])
    return value("LENNARD_JONES_ACOEF"), value("LENNARD_JONES_BCOEF")


def argon_pair_at(r):
    """256 argon atoms: atoms 1 and 2 r apart, the rest in a line 300 A off, 101 A apart."""
    x = [0.0, 0.0, 0.0, r, 0.0, 0.0]
    for k in range(254):
        x += [101.0 * k, 300.0, 0.0]
    return x


def lennard_jones_by_hand(x, a, b, cut=1000.0):
    n = len(x) // 3
    e = 0.0
    for i in range(n):
        for j in range(i + 1, n):
            r2 = sum((x[3 * i + k] - x[3 * j + k]) ** 2 for k in range(3))
            if r2 < cut * cut:
                e += a / r2 ** 6 - b / r2 ** 3
    return e


def distance_for_pair_energy(target, a, b):
    """The distance at which A/r^12 - B/r^6 equals target, by bisection."""
    lo, hi = 0.1, 3.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if a / mid ** 12 - b / mid ** 6 > target else (lo, mid)
    return 0.5 * (lo + hi)


def test_energies_beyond_the_blown_up_limit_are_returned_with_a_warning(capfd):
    """Two argon atoms pressed together: a van der Waals energy just below 1e8 kcal/mol is
    returned as it is; one just above it is returned too, with an EnergyWarning naming the term
    and its value (where a program run stops); the system stays set up and gives the first
    energies again."""
    a, b = argon_coefficients()
    near = {t: argon_pair_at(distance_for_pair_energy(t, a, b)) for t in (0.99e8, 1.01e8)}
    pykestro.setup(topology("argon/argon256"), near[0.99e8], VACUUM_BOX, gas(), None)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        energy, forces = pykestro.energy_forces()
    below = lennard_jones_by_hand(near[0.99e8], a, b)
    assert 0.98e8 < below < 1e8
    assert energy.tot == pytest.approx(below, rel=1e-9)
    assert energy.vdw == pytest.approx(below, rel=1e-9)
    first = bits([energy.tot]), bits(forces)

    above = lennard_jones_by_hand(near[1.01e8], a, b)
    assert 1e8 < above < 1.02e8
    pykestro.set_positions(near[1.01e8])
    with pytest.warns(pykestro.EnergyWarning) as caught:
        energy, forces = pykestro.energy_forces()
    assert issubclass(pykestro.EnergyWarning, RuntimeWarning)
    assert energy.vdw == pytest.approx(above, rel=1e-9)
    assert all(math.isfinite(f) for f in forces)
    message = str(caught[0].message)
    assert message.startswith("Warning: the energy call: the energy term VDWAALS = ")
    assert float(message.split("VDWAALS = ")[1].split()[0]) == pytest.approx(above, rel=1e-9)
    assert "kcal/mol is beyond 100000000 kcal/mol (1e8, or 1000 an atom)" in message
    # Turned into an error by the caller, the warning is raised; nothing else changes.
    with warnings.catch_warnings():
        warnings.simplefilter("error", pykestro.EnergyWarning)
        with pytest.raises(pykestro.EnergyWarning):
            pykestro.energy_forces()
    assert pykestro.is_setup()
    capfd.readouterr()

    pykestro.set_positions(near[0.99e8])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        energy, forces = pykestro.energy_forces()
    assert (bits([energy.tot]), bits(forces)) == first


def test_energies_that_are_not_finite_are_refused_and_the_system_kept():
    """Two argon atoms 1e-30 A apart, where 1/r^12 overflows: closer than 1e-5 A they are one
    point for the force terms, and the call raises ValueError naming both before any term is
    summed; the system stays set up."""
    pykestro.setup(topology("argon/argon256"), argon_pair_at(3.8), VACUUM_BOX, gas(), None)
    with pytest.raises(ValueError) as info:
        pykestro.set_positions(argon_pair_at(1e-30))
        pykestro.energy_forces()
    message = str(info.value).splitlines()[-1]
    assert message.startswith("Error: atoms 1 and 2 are 1e-30 A apart, closer than 1e-05 A"), \
        message
    assert pykestro.is_setup()
