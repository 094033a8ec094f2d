"""The mutation runner's sorting of outcomes and its mutants, and one short run over two roads
against the build (KESTRO_BUILD)."""
import importlib.util
import os
import pathlib
import random
import re
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "mutate_inputs.py"
spec = importlib.util.spec_from_file_location("mutate_inputs", SCRIPT)
mi = importlib.util.module_from_spec(spec)
spec.loader.exec_module(mi)
DATA = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"

LOG_FINITE = b" NSTEP =       20   TIME(PS) =       0.040\n Etot   =     -6961.3416  EKtot   = 1290.0\n"


@pytest.mark.parametrize("case, code, err, log, outcome", [
    ("finite run", 0, b"", LOG_FINITE, "ran"),
    ("NaN energy, status 0", 0, b"", b" Etot   =        NaN  EKtot   =        NaN\n", "nonfinite"),
    ("infinite energy, status 0", 0, b"", b" EPB    =  -Infinity\n", "nonfinite"),
    ("starred energy, status 0", 0, b"", b" Etot   = **************\n", "starred"),
    ("stars before a clean last report", 0, b"",
     b" NSTEP =  1\n Etot   = ******\n NSTEP =  2\n Etot   = -5.0\n", "wide"),
    ("stars in the averages", 0, b"",
     b" NSTEP =  2\n Etot = -5.0\n A V E R A G E S\n NSTEP =  2\n Etot = *****\n", "starred"),
    ("minimisation ending far up", 0, b"",
     b"   NSTEP       ENERGY          RMS\n      10       1.3E+23     4.0E+20\n", "absurd"),
    ("minimisation ending low", 0, b"",
     b"   NSTEP       ENERGY          RMS\n      10      -5.4E+03     4.0E+00\n", "ran"),
    ("NaN beside a starred one", 0, b"", b" Etot   = ******  EPB =  NaN\n", "nonfinite"),
    ("signal", -11, b"", b"", "crash"),
    ("status of a signal", 139, b"Segmentation fault\n", b"", "crash"),
    ("file named", 1, b"system.top: section ANGLE_FORCE_CONSTANT holds 3 values\n", b"",
     "refused"),
    ("item named", 1, b"temp0 = -300 is below 0\n", b"", "refused"),
    ("nothing named", 1, b"Unreasonably large value\n", b"", "unnamed"),
    ("silent stop", 1, b"", b"", "unnamed"),
    ("control character", 1, b"bad \x01 byte\n", b"", "raw"),
    ("no UTF-8", 1, b"bad \xff byte\n", b"", "raw"),
    ("UTF-8 text naming the file", 1, "system.top: \u00c5 is no number\n".encode(), b"",
     "refused"),
    ("timed out, stepping", None, b"", b" NSTEP = 1\n NSTEP = 2\n", "long"),
    ("timed out, no step", None, b"", b"", "timeout"),
    ("hot dynamics", 0, b"", b" NSTEP = 5  TIME(PS) = 0.01  TEMP(K) = 260512.4\n", "absurd"),
    ("huge energy in dynamics", 0, b"", b" TEMP(K) = 300.0\n Etot   =  1.2E+09\n", "absurd"),
    ("large but physical", 0, b"", b" TEMP(K) = 99000.0\n Etot   =  -9.9E+07\n", "ran"),
    # A widened number that lost its exponent letter reads as another number.
    ("widened without its exponent letter", 0, b"",
     b"     t       = 1.00+200, dt      =   0.00100\n" + LOG_FINITE, "wide"),
    ("widened with its exponent letter", 0, b"",
     b"     t       = 1.00E+200, dt      =   0.00100\n" + LOG_FINITE, "ran"),
])
def test_outcomes(case, code, err, log, outcome):
    assert mi.classify(code, err, {"system.top"}, {"temp0", "cntrl"}, log) == outcome, case


def test_a_mutant_that_must_be_refused_is_not_a_run():
    assert mi.classify(0, b"", {"system.top"}, set(), LOG_FINITE, "section twice") == "accepted"
    assert mi.classify(0, b"", {"md.in"}, set(), LOG_FINITE,
                       "unread group: &zarku scf_cyc = 0 /") == "accepted"
    # the runner takes the words of the kind as items a message may name
    assert mi.classify(1, b" &zarku: scf_cyc = 0 must be at least 1\n", {"md.in"},
                       {"zarku", "scf_cyc"}, b"", "unread group: &zarku scf_cyc = 0 /") == "refused"
    assert mi.classify(1, b"section CHARGE given twice (system.top)", {"system.top"}, set(), b"",
                       "section twice") == "refused"


def test_structure_and_option_mutants():
    top = (DATA / "ala2_gas" / "system.top").read_bytes()
    rng = random.Random(3)
    seen = {}
    for _ in range(200):
        kind, data = mi.structure_mutant(top, rng)
        seen.setdefault(kind, data)
    names = [n for n, _, _ in mi.sections(top)]
    twice = [n for n, _, _ in mi.sections(seen["section twice"])]
    assert len(twice) == len(names) + 1 and len(set(twice)) == len(set(names))
    assert len(mi.sections(seen["section lost"])) == len(names) - 1
    assert b"%flag " in seen["flag in small letters"].lower() and seen["flag in small letters"] != top
    options = b"t\n &cntrl\n  imin = 0, nstlim = 20, ntc = 2,\n /\n &ewald\n order = 4,\n /\n"
    kinds = {}
    for _ in range(200):
        kind, data = mi.options_mutant(options, rng)
        kinds.setdefault(kind.split(":")[0], data)
    assert kinds["group twice"].count(b"&") == 3
    unread = [k for k in kinds if k == "unread group"]
    assert unread and kinds["unread group"].startswith(options.rstrip(b"\n"))
    assert kinds["unread group"].count(b"&") == 3
    assert any(b"&" in line and line.rstrip().endswith(b"/")
               for line in kinds["one line"].split(b"\n"))
    combined = kinds["combination"]
    assert combined.count(b"&cntrl") == 1
    for word in re.findall(rb"(\w+)\s*=", combined.split(b"&ewald")[0]):
        assert combined.split(b"&ewald")[0].count(word + b" =") <= 1, word


def test_documented_edges_and_cut_restraint_lists():
    rng = random.Random(7)
    one_line = b"t\n &cntrl imin=1, maxcyc=3, ipb=1, ntb=0, /\n &pb istrng=0.1, cutnb=0 /\n"
    edges = {}
    for _ in range(300):
        kind, data = mi.options_mutant(one_line, rng)
        if kind.startswith("documented edge"):
            edges[kind] = data
    groups = {k.split()[2] for k in edges}
    assert groups == {"&cntrl", "&pb"}, groups
    for kind, data in edges.items():
        value = kind.split(" ", 3)[3].encode()
        group = kind.split()[2][1:].encode()
        # the value is inside its group, once, and the other group is as it was
        body = [g for g in mi.ANY_GROUP.finditer(data) if g.group(1) == group][0].group(0)
        assert body.count(value) == 1, (kind, data)
        assert data.count(b"&") == 2 and data.count(b"/") == 2, (kind, data)
    disang = (b" &rst iat=5,15, r1=1, r2=2, r3=3, r4=4, /\n"
              b" &rst iat=5,9, r1=1, r2=2, r3=3, r4=4, /\n")
    for _ in range(20):
        kind, data = mi.restraint_list_cut(disang, rng)
        lines = data.split(b"\n")
        # between the two restraints, never after the last
        assert lines[0].startswith(b" &rst iat=5,15") and lines[2].startswith(b" &rst iat=5,9")
        assert kind.split(": ", 1)[1].encode() in lines[1]


def test_placements_and_counts():
    crd = (DATA / "ala2_gas" / "system.crd").read_bytes()
    head, natom, values, _, _ = mi.text_coordinates(crd)
    seen = set()
    rng = random.Random(4)
    while len(seen) < 2:
        kind, data = mi.coordinates_mutant(crd, rng)
        if kind not in ("atom on atom", "atom moved"):
            continue
        seen.add(kind)
        _, n, moved, _, _ = mi.text_coordinates(data)
        atoms = [tuple(moved[3 * i:3 * i + 3]) for i in range(n)]
        changed = [i for i in range(n) if atoms[i] != tuple(values[3 * i:3 * i + 3])]
        assert n == natom and len(changed) <= 1
        if kind == "atom on atom" and changed:
            assert atoms.count(atoms[changed[0]]) == 2
        if kind == "atom moved":
            d = sum((a - b) ** 2 for a, b in zip(atoms[changed[0]], values[3 * changed[0]:])) ** 0.5
            assert 1.0 - 1e-6 <= d <= 20.0 + 1e-6
    top = (DATA / "ala2_gas" / "system.top").read_bytes()
    changed = mi.pointers_mutant(top, random.Random(2))
    assert changed != top and len(changed.split(b"\n")) == len(top.split(b"\n"))
    assert changed.split(b"%FLAG POINTERS")[0] == top.split(b"%FLAG POINTERS")[0]


def test_a_short_run_over_two_roads_finds_no_fault():
    build = os.environ.get("KESTRO_BUILD")
    if not build:
        pytest.skip("KESTRO_BUILD names no build folder")
    p = subprocess.run([sys.executable, str(SCRIPT), "--build", build, "--roads", "pme,gb",
                        "--mutants", "6", "--seed", "11", "--jobs", "2"],
                       capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stdout[-4000:] + p.stderr[-2000:]
    assert "nonfinite" in p.stdout.splitlines()[0]


def test_an_atom_put_on_a_periodic_image_is_a_whole_lattice_step_away():
    import numpy as np
    crd = (DATA / "octahedron" / "dipeptide_to" / "system.crd").read_bytes()
    _, natom, values, _, tail = mi.text_coordinates(crd)
    box = [float(x) for x in tail[0].split()]
    cell = np.array(mi.lattice(box))
    # the truncated octahedron's vectors: equal lengths, 109.47 degrees between each pair
    assert np.allclose(np.linalg.norm(cell, axis=1), box[0])
    assert np.allclose(cell @ cell.T / box[0] ** 2 - np.eye(3) * (1 + 1 / 3), np.full((3, 3), -1 / 3),
                       atol=1e-6)
    rng, found = random.Random(5), 0
    while found < 5:
        kind, data = mi.coordinates_mutant(crd, rng)
        if not kind.startswith("atom on an image"):
            continue
        found += 1
        _, n, moved, _, _ = mi.text_coordinates(data)
        a, b = np.array(moved).reshape(-1, 3), np.array(values).reshape(-1, 3)
        i = int(np.flatnonzero(np.abs(a - b).sum(1) > 1e-6)[0])
        steps = [np.linalg.solve(cell.T, a[i] - b[j]) for j in range(n) if j != i]
        whole = [s for s in steps if np.allclose(s, np.round(s), atol=1e-5) and np.any(np.round(s))]
        assert whole, kind


def test_a_blown_up_stop_names_its_step():
    err = (b" Error: step 1 of the dynamics: the temperature 1683215.395 K is above 100000 K "
           b"(1e5 K, or ten times the highest temperature asked): the run has blown up\n")
    assert mi.classify(1, err, {"system.top"}, {"BONDS"}, b"") == "refused"


def test_text_sections_by_their_format():
    top = (DATA / "ala2_water" / "system.top").read_bytes()
    _, _, _, lines = mi.text_section_lines(top, "ATOM_NAME")
    names = b"".join(line.ljust(80) for line in lines)
    rng, seen = random.Random(6), {}
    while len(seen) < 2:
        kind, data = mi.relaid_text_section(top, rng)
        name = data.split(b"%FORMAT(10a8)")[0].rsplit(b"%FLAG ", 1)[1].strip().decode()
        seen[name] = data
    relaid = seen.get("ATOM_NAME") or mi.relaid_text_section(top, random.Random(0))[1]
    body = relaid.split(b"%FLAG ATOM_NAME")[1].split(b"%FLAG")[0].split(b"\n")[2:-1]
    if body:
        got = [x for line in body for x in [line[k:k + 8].strip() for k in range(0, len(line), 8)]]
        want = [names[k:k + 4].strip() for k in range(0, 4 * len(got), 4)]
        assert got == want and all(len(line) <= 80 for line in body)
    kind, off = mi.text_line_off(top, random.Random(7))
    assert kind == "text line off by a column"
    widths = {len(line) for n in mi.TEXT_SECTIONS if mi.text_section_lines(off, n)
              for line in mi.text_section_lines(off, n)[3]}
    assert widths & {79, 81}


def test_les_copies_and_their_judgement():
    top = (DATA / "les" / "ala2_water_les3" / "system.top").read_bytes()
    copies = mi.les_copies(top)
    assert copies and all(j == i + 1 for i, j in copies)
    crd = (DATA / "les" / "ala2_water_les3" / "system.crd").read_bytes()
    kind, data = mi.coordinates_mutant(crd, random.Random(8), (), copies)
    while not kind.startswith("copies near one point"):
        kind, data = mi.coordinates_mutant(crd, random.Random(len(kind)), (), copies)
    _, n, moved, _, _ = mi.text_coordinates(data)
    near = [(i, j) for i, j in copies
            if 0 < sum((moved[3 * i + d] - moved[3 * j + d]) ** 2 for d in range(3)) < 1e-10]
    assert near, kind
    hot = b" NSTEP = 1 TEMP(K) = 261.55\n NSTEP = 2 TEMP(K) = 2150.64\n"
    assert mi.classify(0, b"", {"system.crd"}, set(), hot, kind) == "heated"
    cool = b" NSTEP = 1 TEMP(K) = 261.55\n NSTEP = 2 TEMP(K) = 270.1\n"
    assert mi.classify(0, b"", {"system.crd"}, set(), cool, kind) == "ran"
    limit = cool + b"vlimit exceeded for step 1; vmax = 937.5497\n"
    assert mi.classify(0, b"", {"system.crd"}, set(), limit, kind) == "heated"


def test_same_energies_names_and_boxes_are_judged():
    base = b"|  TOTAL # of degrees of freedom (RNDF) =    1026.\n" + LOG_FINITE
    other = base.replace(b"1026.", b"1193.")
    first = mi.first_report(base)
    assert mi.classify(0, b"", {"system.top"}, set(), base, "re-laid text section", first) == "ran"
    assert mi.classify(0, b"", {"system.top"}, set(), other, "re-laid text section",
                       first) == "wrong"
    for kind in ("name past its field: watnam = 'WATER'", "text line off by a column",
                 "box: 0.0001 0.0001 0.0001 90 90 90 (cell)"):
        assert mi.classify(0, b"", {"md.in"}, set(), LOG_FINITE, kind) == "accepted", kind
    kinds = {mi.options_mutant(b"t\n &cntrl\n  imin = 0,\n /\n", random.Random(k))[0].split(":")[0]
             for k in range(60)}
    assert "name past its field" in kinds
