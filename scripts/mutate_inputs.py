#!/usr/bin/python3
"""Runs the engine programs on mutated copies of their inputs, road by road, and sorts what they do.

A road is one short run of the suite as the guide's pages give it: PME dynamics of the solvated
dipeptide with SHAKE and rigid water (pme), a minimisation of it (min), generalized Born
Langevin dynamics of villin (gb), and the dipeptide through Poisson-Boltzmann (pb), 3D-RISM
(rism), QM/MM (qmmm), SEBOMD (sebomd), NMR restraints (nmr), collective variables (cv), the LES
build (les) and an AMOEBA water (amoeba); and systems of their own: PME dynamics of the
dipeptide with a sodium and a chloride ion (ions), Langevin dynamics of an argon lattice
(argon), a minimisation of 64 AMOEBA waters (amoeba64), of eight AMOEBA waters with the
particle-mesh sums (amoeba8) and their Beeman dynamics (amoebamd), a pGM water (pgm),
path-integral dynamics of the dipeptide (pimd) and over LES copies (lespimd), the solvated LES
dipeptide with PME (lespme), QM/MM with the QM Ewald sum in the water box (qmmmbox) and in
generalized Born (qmmmgb), and PME dynamics and a minimisation of the dipeptide in a truncated
octahedron (octa, octamin). Two roads go through the Python modules: pykestro's InputOptions
members set to hostile or other legal values on three systems (pyopts), and the nubrix readers
given mutated topologies and coordinates, each also offered to the engine's readers (nubrix).
Each road's inputs (topology, text coordinates, a NetCDF restart its own first run made, the
option file, and the road's data file) are mutated one at a time:
  text     bytes flipped, the file cut, a line lost or doubled, a number replaced by a hostile one
           (1e308, -0, 1e-320, inf, nan, 2^31, Fortran D exponents, ...), a count of the
           topology's POINTERS changed, CRLF line ends, UTF-8 or control characters put in;
  structure  a topology section given twice, lost or its flag in small letters, an entry of
           the exclusion lists or of a count section (..._NUM_LIST, ..._NUM_PARAMS) changed; an
           option group given twice or written on one line; a 20a4 text section written again
           in a valid %FORMAT(10a8) (the run must give the unmutated run's degrees of freedom
           and first energies) or with a full line one column long or short (refused); blanks
           after every data line or the last lines padded to 80 columns, or POINTERS eight to a
           line (the unmutated run's energies); a full line of right-justified reals that lost
           a column inside a number (refused); a bond or angle force constant made negative
           (refused); a dihedral periodicity made negative, a bond length 0 (refused, or a run
           that stays sane);
  options  one to three keys added to the cntrl group from a table of values that are legal one
           by one (and some that are not): combinations of methods, constraints and outputs;
           a group the run does not read (its switch off) added with a value outside its range,
           which must be refused as a group the run reads; a water name one character past its
           field (watnam = 'WATER'), refused; a heating ramp of weight cards (TEMP0, TAUTP,
           TEMP0LES; up, down to 0 K, or held) under one of the thermostats; an odd first grid
           count of the &ewald group (nfft1 = 45), refused; a key of a group the road reads set
           to an edge of what the pages allow (vlimit = 1e100, grdspc = 0.001, kappa = 1e-300,
           ...), run sanely or refused naming it;
  data     (restraint roads) a group of atom 0 alone or of no atoms put between two restraints;
  other file  the coordinates of another road's system given to this one;
  places   in coordinates and restarts: an atom put on another, 1e-7 to 5e-6 A from one, or
           on a periodic image of another (one to three lattice vectors away), an atom moved 1-20 A
           away; in the LES
           roads two copies of one atom put 3e-7 to 2e-6 A apart (refused, or dynamics that
           keep their temperature);
  boxes    (pyopts) a periodic system set up with sides of 1e-4 or 0.5 A or angles of
           120/120/120: refused naming the box or cell;
  binary   the NetCDF restart's bytes flipped, cut, a block lost or doubled, a double replaced.

Every run ends in one of:
  ran        status 0 with finite energies
  wide       status 0 with a value of the log too wide for its field (stars) before the last
             report, or a widened number without its exponent letter (1.000+100) anywhere
  starred    status 0 with stars in the last energy report (the last step's block, the final
             minimisation cycle, the averages): a value the run could not show, as success
  refused    a non-zero status with a message on standard error that names the mutated file or
             an item of it (a key, a section, an atom)
  long       still stepping at the time limit (a mutant that asks for a long run)
  nonfinite  status 0 with a NaN, infinite or starred energy in its log: a failure reported as
             success
  absurd     status 0 from dynamics whose log holds an energy beyond 1e8 kcal/mol or a
             temperature beyond 1e5 K (minimisations are left out: a clash starts large)
  heated     status 0 from LES copies near one point whose dynamics meet the velocity limit or
             reach three times their first temperature
  wrong      status 0 from a valid re-laid text section with other degrees of freedom or first
             energies than the unmutated run
  accepted   status 0 from a mutant that must be refused (a section or group given twice, a
             count section that no longer counts its list, a bad value in a group not read)
  turned away  a non-zero status from a mutant that changes no value (blanks after the lines,
             POINTERS re-laid): what users' files hold, refused
  lenient    (nubrix road) a file the engine's readers refuse read by the analysis readers
  unnamed    stopped with a message that names neither file nor item, or with no message
  raw        a message with control characters or bytes that are no UTF-8 text
  crash      ended by a signal or by a status that stands for one
  timeout    still running after the time limit, with no step in its log

Usage: scripts/mutate_inputs.py [--build build] [--roads all|pme,gb,...] [--mutants 300] [--seed 1]
                                [--jobs 4] [--timeout 120] [--keep DIR]
The figures are printed as a table, a row per road and input; the mutants of every outcome but
ran, refused and long are listed with their stderr, and kept in --keep when given. Exit status 1
on any listed outcome but those of the kinds in AWAITING, whose fixes are being made alongside
(marked "awaiting").
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")
EXAMPLES = os.path.join(ROOT, "examples")

PME = """solvated dipeptide, a few PME steps with SHAKE and rigid water
 &cntrl
  imin = 0, nstlim = 20, dt = 0.002, ntt = 3, gamma_ln = 2.0, tempi = 300.0, temp0 = 300.0,
  ig = 71, ntb = 1, cut = 8.0, ntc = 2, ntf = 2, ntpr = 5, ntwx = 5, ntwr = 10, ntwe = 5,
  ioutfm = 1, ntxo = 2, irest = IREST, ntx = NTX,
 /
 &ewald
  nfft1 = 30, nfft2 = 30, nfft3 = 30, order = 4,
 /
"""
MIN = """solvated dipeptide, a short minimisation
 &cntrl
  imin = 1, maxcyc = 10, ncyc = 5, ntb = 1, cut = 8.0, ntpr = 5, ntxo = 2, ntx = NTX,
 /
"""
GB = """villin, generalized Born Langevin dynamics with SHAKE
 &cntrl
  imin = 0, nstlim = 20, dt = 0.002, ntt = 3, gamma_ln = 5.0, tempi = 300.0, temp0 = 300.0,
  ig = 71, ntb = 0, igb = 5, saltcon = 0.1, cut = 999.0, ntc = 2, ntf = 2, ntpr = 5, ntwx = 5,
  ntwr = 10, ioutfm = 1, ntxo = 2, irest = IREST, ntx = NTX,
 /
"""
PB = """ala2 PB
 &cntrl imin=1, maxcyc=3, ipb=1, ntb=0, cut=999.0, ntpr=1, ntx = NTX, /
 &pb epsin=1.0, epsout=80.0, istrng=0.1, cutnb=0, /
"""
RISM = """ala2 3D-RISM
 &cntrl imin=0, nstlim=0, ntb=0, cut=999.0, irism=1, ntx = NTX, /
 &rism buffer=10, grdspc=0.8, write_thermo=0 /
"""
QMMM = """ala2 QM/MM
 &cntrl imin=1, maxcyc=2, ntb=0, igb=6, cut=999.0, ntpr=1, ifqnt=1, ntx = NTX, /
 &qmmm qmmask=":1", qm_theory="PM3", qmcharge=0, qmcut=999.0 /
"""
SEBOMD = """ala2 SEBOMD
 &cntrl imin=1, maxcyc=2, ntb=0, cut=999.0, ntpr=1, ifqnt=1, ntx = NTX, /
 &qmmm qm_theory="SEBOMD" /
 &sebomd hamiltonian="PM3", method=0, charge=0 /
"""
NMR = """Gas-phase dipeptide with distance, angle and torsion restraints
 &cntrl
  imin = 0, nstlim = 20, dt = 0.0005, tempi = 300.0, ig = 71277,
  ntb = 0, igb = 6, cut = 999.0, ntc = 1, ntpr = 5, ntwx = 0, ntwr = 20, nmropt = 1, ntx = NTX,
 /
 &wt type='END' /
LISTOUT=POUT
DISANG=data.rst
"""
CV = """Gas-phase dipeptide, Langevin dynamics with its end-to-end distance held in a window
 &cntrl
  imin = 0, nstlim = 20, dt = 0.001, tempi = 300.0, ig = 71277,
  ntt = 3, gamma_ln = 5.0, temp0 = 300.0, igb = 5, cut = 999.0,
  ntpr = 5, ntwr = 20, ntwx = 0, infe = 1, ntx = NTX,
 /
 &pmd
  output_file = 'md_pmd.dat', output_freq = 10, cv_file = 'data.cv',
 /
"""
LES = """Dynamics of the 3-copy dipeptide in the LES build
 &cntrl
  imin = 0, nstlim = 10, dt = 0.001, ntt = 1, temp0 = 300.0, temp0les = 300.0,
  igb = 1, cut = 999.0, ntb = 0, ntpr = 1, ntx = NTX,
 /
"""
ARGON = """argon lattice, Langevin dynamics
 &cntrl
  imin = 0, nstlim = 20, dt = 0.002, ntt = 3, gamma_ln = 1.0, tempi = 90.0, temp0 = 90.0,
  ig = 71, ntb = 1, cut = 7.0, ntpr = 5, ntwx = 5, ntwr = 10, ioutfm = 1, ntxo = 2,
  irest = IREST, ntx = NTX,
 /
"""
AMOEBA64 = """64 AMOEBA waters: a few minimisation steps
 &cntrl
  imin = 1, maxcyc = 3, ntpr = 1, ntb = 1, cut = 6.0, iamoeba = 1, ntx = NTX,
 /
 &ewald
  order = 5,
 /
 &amoeba
  do_amoeba_nonbond = 1,
 /
"""
AMOEBA = """One AMOEBA water: a few minimisation steps
 &cntrl
  imin = 1, maxcyc = 3, ntpr = 1, ntb = 1, cut = 7.0, iamoeba = 1, ntx = NTX,
 /
 &amoeba
  do_amoeba_nonbond = 1,
 /
"""

AMOEBA8 = """Eight AMOEBA waters: a few minimisation steps with the particle-mesh sums
 &cntrl
  imin = 1, maxcyc = 3, ntpr = 1, ntb = 1, cut = 9.0, iamoeba = 1, ntx = NTX,
 /
 &ewald
  nfft1 = 30, nfft2 = 30, nfft3 = 30, order = 5, ew_coeff = 0.4,
 /
 &amoeba
  ee_dsum_cut = 9.0, ee_damped_cut = 9.0, dipole_scf_tol = 1e-6, dipole_scf_iter_max = 200,
 /
"""
AMOEBAMD = """Eight AMOEBA waters: Beeman dynamics
 &cntrl
  imin = 0, nstlim = 10, dt = 0.0005, ntpr = 5, ntwr = 10, ntb = 1, cut = 9.0, iamoeba = 1,
  tempi = 300.0, ig = 71277, ntt = 0, ntx = NTX,
 /
 &ewald
  nfft1 = 30, nfft2 = 30, nfft3 = 30, order = 5,
 /
 &amoeba
  beeman_integrator = 1, ee_dsum_cut = 9.0, dipole_scf_tol = 1e-6, dipole_scf_iter_max = 200,
 /
"""
PGM = """pGM water: a few minimisation steps
 &cntrl
  imin = 1, maxcyc = 3, ntb = 1, cut = 8.0, ntpr = 1, ipgm = 1, ntx = NTX,
 /
 &pol_gauss
  scf_local_cut = 4.0, ee_dsum_cut = 9.0,
 /
 &ewald
  order = 6,
 /
"""
PIMD = """Primitive path-integral dynamics of the dipeptide in vacuum
 &cntrl
  imin = 0, nstlim = 20, dt = 0.001, ntc = 1, ntf = 1, igb = 6, cut = 999.0, ntb = 0,
  ntpr = 5, ntwx = 0, ntt = 3, gamma_ln = 5.0, temp0 = 300.0, ig = 4242, ipimd = 1, ntx = NTX,
 /
"""
LESPIMD = """Normal-mode path integral over four LES copies of the dipeptide's methyl hydrogens
 &cntrl
  imin = 0, nstlim = 10, dt = 0.0002, ipimd = 2, ntt = 4, nchain = 4, temp0 = 300.0,
  igb = 1, cut = 999.0, ntb = 0, ntc = 1, ntf = 1, ntpr = 5, ntx = NTX,
 /
"""
LESPME = """Minimisation of the solvated 3-copy dipeptide in the LES build with PME
 &cntrl
  imin = 1, maxcyc = 3, ntb = 1, cut = 8.0, igb = 0, ntpr = 1, ntx = NTX,
 /
"""
LESMD = """Dynamics of the solvated 3-copy dipeptide in the LES build with PME
 &cntrl
  imin = 0, nstlim = 5, dt = 0.001, ntb = 1, cut = 8.0, ntt = 1, temp0 = 300.0,
  tempi = 300.0, ig = 5, ntpr = 1, ntx = NTX,
 /
"""
QMMMBOX = """solvated dipeptide, QM/MM with the QM Ewald sum
 &cntrl
  imin = 0, nstlim = 4, dt = 0.001, ntb = 1, cut = 8.0, ntpr = 2, ifqnt = 1, ntt = 0,
  ntwr = 4, ntxo = 2, irest = IREST, ntx = NTX,
 /
 &qmmm
  qmmask = ":2", qm_theory = "PM3", qmcharge = 0, qmcut = 8.0, qm_ewald = 1,
 /
"""
QMMMGB = """dipeptide in generalized Born, QM/MM
 &cntrl
  imin = 1, maxcyc = 3, ntb = 0, igb = 5, cut = 999.0, ntpr = 1, ifqnt = 1, ntx = NTX,
 /
 &qmmm
  qmmask = ":2", qm_theory = "AM1", qmcharge = 0, qmcut = 999.0, qmgb = 2,
 /
"""


def system(name):
    folder = os.path.join(DATA, name)
    return os.path.join(folder, "system.top"), os.path.join(folder, "system.crd")


# road: (program, topology, coordinates, options, data file or None, data file's flag or None,
#        whether the road resumes from a NetCDF restart of its own)
def roads(build):
    ala2_water, ala2_gas, villin = system("ala2_water"), system("ala2_gas"), system("villin_gas")
    les = system(os.path.join("les", "ala2_gas_les3"))
    amoeba = (os.path.join(EXAMPLES, "amoeba_water.top"), os.path.join(EXAMPLES, "amoeba_water.crd"))
    amoeba64 = (os.path.join(EXAMPLES, "amoeba_water64.top"),
                os.path.join(EXAMPLES, "amoeba_water64.crd"))
    ions, argon = system(os.path.join("ions", "ala2_water_nacl")), system(
        os.path.join("argon", "argon256"))
    amoeba8 = (os.path.join(EXAMPLES, "amoeba_water8.top"),
               os.path.join(EXAMPLES, "amoeba_water8.crd"))
    pgm = (os.path.join(EXAMPLES, "pgm_water.top"), os.path.join(EXAMPLES, "pgm_water.crd"))
    les_pimd = system(os.path.join("les", "ala2_gas_pimd4"))
    les_water = system(os.path.join("les", "ala2_water_les3"))
    octahedron = system(os.path.join("octahedron", "dipeptide_to"))
    xvv = os.path.join(build, "rism", "xvv", "lj_kh.xvv")
    return {
        "pme": ("kestro", *ala2_water, PME, None, None, True),
        "min": ("kestro", *ala2_water, MIN, None, None, False),
        "gb": ("kestro", *villin, GB, None, None, True),
        "pb": ("kestro", *ala2_gas, PB, None, None, False),
        "rism": ("kestro", *ala2_gas, RISM, xvv, "-xvv", False),
        "qmmm": ("kestro", *ala2_gas, QMMM, None, None, False),
        "sebomd": ("kestro", *ala2_gas, SEBOMD, None, None, False),
        "nmr": ("kestro", *ala2_gas, NMR, os.path.join(EXAMPLES, "nmr_dipeptide.rst"), None,
                False),
        "cv": ("kestro", *ala2_gas, CV, os.path.join(EXAMPLES, "md_pmd.cv"), None, False),
        "les": ("kestro-les", *les, LES, None, None, False),
        "amoeba": ("kestro", *amoeba, AMOEBA, None, None, False),
        "ions": ("kestro", *ions, PME, None, None, True),
        "argon": ("kestro", *argon, ARGON, None, None, True),
        "amoeba64": ("kestro", *amoeba64, AMOEBA64, None, None, False),
        "amoeba8": ("kestro", *amoeba8, AMOEBA8, None, None, False),
        "amoebamd": ("kestro", *amoeba8, AMOEBAMD, None, None, False),
        "pgm": ("kestro", *pgm, PGM, None, None, False),
        "pimd": ("kestro", *ala2_gas, PIMD, None, None, False),
        "lespimd": ("kestro-les", *les_pimd, LESPIMD, None, None, False),
        "lespme": ("kestro-les", *les_water, LESPME, None, None, False),
        "lesmd": ("kestro-les", *les_water, LESMD, None, None, False),
        "qmmmbox": ("kestro", *ala2_water, QMMMBOX, None, None, True),
        "qmmmgb": ("kestro", *ala2_gas, QMMMGB, None, None, False),
        "octa": ("kestro", *octahedron, PME, None, None, True),
        "octamin": ("kestro", *octahedron, MIN, None, None, False),
    }


def all_coordinates():
    """Every road system's text coordinates, for mutants that give one road another's."""
    out = []
    for folder, _, files in os.walk(DATA):
        out += [os.path.join(folder, f) for f in files if f == "system.crd"]
    return sorted(out)


HOSTILE = ["0", "-0", "-1", "-7", "1e308", "-1e308", "1e300", "nan", "NaN", "inf", "-inf",
           "Infinity", "1e-320", "1e-300", "4.9e-324", "99999999", "2147483647", "2147483648",
           "-2147483648", "4294967296", "1e8", "6000.0", "*******", "1.0d400", "1.0D+02", "1D308",
           "2.5D-3", "", "+", "1e", "0x10", "12345678901234567890", "1e10", "-1e10"]
HOSTILE_DOUBLES = [0.0, -0.0, -1.0, 1e300, -1e300, 1e308, float("nan"), float("inf"),
                   float("-inf"), 1e-300, 5e-324, 6000.0, 1e8, 2.0 ** 31]
ODD_TEXT = ["\u00c5".encode(), "\u00e9t\u00e9".encode(), "\u2212".encode(), b"\x00", b"\x01",
            b"\x07", b"\x1b[0m", b"\x7f", b"\t", b"\r", b"\x0c", b"\xff\xfe"]

NUMBER = re.compile(rb"[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?")
SIGNAL_STATUS = {134, 136, 137, 139}  # SIGABRT, SIGFPE, SIGKILL, SIGSEGV as a shell reports them
# A value in a log that is no number (NaN, Infinity), and one too wide for its field (stars: the
# writer's mark for a finite value it cannot show, such as the energy of atoms put on each other).
NONFINITE = re.compile(rb"=\s*(-?nan|[-+]?inf(inity)?)\b", re.IGNORECASE)
STARRED = re.compile(rb"=\s*\*{3,}")
# A number widened past its field that lost its exponent letter ("1.000+100"): no reader takes
# it for the number it is.
LETTERLESS = re.compile(rb"(?<![\w.+-])[-+]?\d*\.\d{2,}[-+]\d{3}(?![\w.])")


def replace_number(data, rng, values):
    spans = [m.span() for m in NUMBER.finditer(data)]
    if not spans:
        return data
    a, e = rng.choice(spans)
    value = rng.choice(values).encode()
    # Keep the columns of fixed-format fields where the value fits.
    if len(value) < e - a:
        value = value.rjust(e - a)
    return data[:a] + value + data[e:]


def pointers_mutant(data, rng):
    """A count of the topology's POINTERS section made larger, smaller, zero or huge."""
    at = data.find(b"%FLAG POINTERS")
    if at < 0:
        return data
    start = data.find(b"\n", data.find(b"%FORMAT", at)) + 1
    end = data.find(b"%FLAG", start)
    block = data[start:end]
    fields = [(m.start(), m.end()) for m in re.finditer(rb"[-+]?\d+", block)]
    a, e = rng.choice(fields)
    old = int(block[a:e])
    new = rng.choice([old + 1, old - 1, 0, old * 2 + 1, 99999999, -1, 2 ** 31])
    text = str(new).encode().rjust(e - a)
    return data[:start] + block[:a] + text + block[e:] + data[end:]


def sections(data):
    """(name, start, end) of every %FLAG section of a topology."""
    starts = [m.start() for m in re.finditer(rb"^%FLAG ", data, re.MULTILINE)]
    ends = starts[1:] + [len(data)]
    return [(data[a + 6:data.find(b"\n", a)].strip().decode("latin-1"), a, e)
            for a, e in zip(starts, ends)]


def structure_mutant(data, rng):
    """A section given twice, lost or its flag in small letters; an exclusion or a count
    section's entry changed. (kind, bytes); kinds that must be refused are in MUST_REFUSE."""
    found = sections(data)
    if not found:
        return "flip", data
    counts = [s for s in found if s[0].endswith(("_NUM_LIST", "_NUM_PARAMS"))]
    exclusions = [s for s in found if s[0] in ("NUMBER_EXCLUDED_ATOMS", "EXCLUDED_ATOMS_LIST")]
    kinds = ["section twice", "section twice", "section lost", "flag in small letters"]
    if counts:
        kinds += ["count section"] * 3
    if exclusions:
        kinds += ["exclusion entry"] * 2
    kind = rng.choice(kinds)
    if kind == "count section":
        name, a, e = rng.choice(counts)
        body = data.find(b"\n", data.find(b"%FORMAT", a)) + 1
        fields = [(m.start(), m.end()) for m in re.finditer(rb"[-+]?\d+", data[body:e])]
        if not fields:
            return "section lost", data[:a] + data[e:]
        fa, fe = fields[0]
        old = int(data[body + fa:body + fe])
        new = rng.choice([0, old + 1, old - 1]) if old != 0 else 1
        text = str(new).encode().rjust(fe - fa)
        return kind, data[:body + fa] + text + data[body + fe:]
    if kind == "exclusion entry":
        name, a, e = rng.choice(exclusions)
        return kind, data[:a] + replace_number(data[a:e], rng, ["0", "1", "2", "3", "5"]) + data[e:]
    name, a, e = rng.choice(found[1:] if len(found) > 1 else found)
    if kind == "section twice":
        # The copy first: a reader that takes the first copy and ignores the second is wrong.
        return kind, data[:a] + data[a:e] + data[a:e] + data[e:]
    if kind == "section lost":
        return kind, data[:a] + data[e:]
    line_end = data.find(b"\n", a)
    return kind, data[:a] + data[a:line_end].lower() + data[line_end:]


TEXT_SECTIONS = ("ATOM_NAME", "RESIDUE_LABEL", "VELMO_ATOM_TYPE", "TREE_CHAIN_CLASSIFICATION")


def text_section_lines(data, name):
    """(start of the %FORMAT line, start of the values, end, value lines) of a 20a4 section."""
    for n, a, e in sections(data):
        if n != name:
            continue
        fmt = data.find(b"%FORMAT", a)
        body = data.find(b"\n", fmt) + 1
        if fmt < 0 or fmt > e or data[fmt:body].strip().upper() != b"%FORMAT(20A4)":
            return None
        return fmt, body, e, data[body:e].split(b"\n")[:-1]
    return None


def relaid_text_section(data, rng):
    """A 20a4 text section written again as a valid self-described %FORMAT(10a8): the same
    names, each left-justified in 8 columns. The run must give the unmutated run's energies."""
    names = [n for n in TEXT_SECTIONS if text_section_lines(data, n)]
    if not names:
        return "flip", data
    name = rng.choice(names)
    fmt, body, e, lines = text_section_lines(data, name)
    count = sum((len(line) + 3) // 4 for line in lines)
    text = b"".join(line.ljust(80) for line in lines)
    values = [text[4 * k:4 * k + 4].rstrip().ljust(8) for k in range(count)]
    out = b"".join(b"".join(values[k:k + 10]) + b"\n" for k in range(0, len(values), 10))
    return "re-laid text section", data[:fmt] + b"%FORMAT(10a8)\n" + out + data[e:]


def text_line_off(data, rng):
    """A full line of a 20a4 text section one column long or short (a column added or lost at
    any place): every later name of the line shifts. It must be refused. The line is one that
    ends in blanks: a column lost from a line whose last name fills its field leaves a line as a
    writer that strips trailing blanks leaves it, which no reader can tell."""
    full = [(n, k) for n in TEXT_SECTIONS if text_section_lines(data, n)
            for k, line in enumerate(text_section_lines(data, n)[3][:-1])
            if len(line) == 80 and line.endswith(b" ")]
    if not full:
        return "flip", data
    name, k = rng.choice(full)
    _, body, e, lines = text_section_lines(data, name)
    lines = list(lines)
    # A column added or lost in the blanks after the line's last name moves no name: such a line
    # is one with blanks after it (or one a writer stripped), which must run. The column goes
    # before the last field and before the line's last name ends.
    at = rng.randrange(max(1, min(76, len(lines[k].rstrip()))))
    lines[k] = (lines[k][:at] + b" " + lines[k][at:] if rng.random() < 0.5
                else lines[k][:at] + lines[k][at + 1:])
    return "text line off by a column", data[:body] + b"\n".join(lines) + b"\n" + data[e:]


def section_body(data, name):
    """(start of the %FORMAT line, start of the values, end, per line, width) of a section
    laid out by one repeated edit ("(5E16.8)", "(10I8)"); None without one."""
    for n, a, e in sections(data):
        if n != name:
            continue
        fmt = data.find(b"%FORMAT", a)
        body = data.find(b"\n", fmt) + 1
        m = re.fullmatch(rb"%FORMAT\((\d+)[aAeEiI](\d+)(\.\d+)?\)", data[fmt:body].strip())
        if fmt < 0 or fmt > e or not m:
            return None
        return fmt, body, e, int(m.group(1)), int(m.group(2))
    return None


def edited_lines(data, edit):
    """Every data line of every section changed by edit(line, is_last_of_its_section)."""
    out, found = [], sections(data)
    last = 0
    for _, a, e in found:
        out.append(data[last:a])
        body = data.find(b"\n", data.find(b"%FORMAT", a)) + 1
        if body <= 0 or body > e:
            out.append(data[a:e])
        else:
            lines = data[body:e].split(b"\n")
            filled = [k for k, line in enumerate(lines) if line]
            out.append(data[a:body] + b"\n".join(
                edit(line, k == filled[-1]) if line else line for k, line in enumerate(lines)))
        last = e
    return b"".join(out) + data[last:]


def blanks_after_lines(data, rng):
    """Blanks after the last field, as editors and record writers leave them: one or two after
    every data line, or each section's last line padded to 80 columns. They move nothing: the
    run must give the unmutated run's energies."""
    how = rng.choice(["one", "two", "padded"])
    if how == "padded":
        return "blanks after lines", edited_lines(
            data, lambda line, last: line.ljust(80) if last else line)
    n = 1 if how == "one" else 2
    return "blanks after lines", edited_lines(data, lambda line, last: line + b" " * n)


def pointers_relaid(data, rng):
    """POINTERS written again eight to a line in fields of ten: the same counts."""
    found = section_body(data, "POINTERS")
    if not found:
        return "flip", data
    fmt, body, e, per, width = found
    text = data[body:e]
    values = [int(line[c:c + width]) for line in text.split(b"\n")
              for c in range(0, len(line), width) if line[c:c + width].strip()]
    out = b"".join(b"".join(b"%10d" % v for v in values[k:k + 8]) + b"\n"
                   for k in range(0, len(values), 8))
    return "re-laid POINTERS", data[:fmt] + b"%FORMAT(8I10)\n" + out + data[e:]


REAL_SECTIONS = ("CHARGE", "MASS", "BOND_FORCE_CONSTANT", "LENNARD_JONES_ACOEF")


def real_line_off(data, rng):
    """A full line of right-justified reals with one column lost inside a number: every later
    number of the line shifts, and the line ends inside its last field. It must be refused."""
    full = []
    for name in REAL_SECTIONS:
        found = section_body(data, name)
        if not found:
            continue
        fmt, body, e, per, width = found
        for k, line in enumerate(data[body:e].split(b"\n")):
            if len(line) == per * width and per > 1 and line[:1] == b" ":
                full.append((name, k))
    if not full:
        return "flip", data
    name, k = rng.choice(full)
    fmt, body, e, per, width = section_body(data, name)
    lines = data[body:e].split(b"\n")
    line = lines[k]
    # A column of a number's digits, before the last field.
    digits = [c for c in range(width, (per - 1) * width) if line[c:c + 1].isdigit()]
    at = rng.choice(digits)
    lines[k] = line[:at] + line[at + 1:]
    return "real line off by a column", data[:body] + b"\n".join(lines) + data[e:]


def set_real(data, name, entry, value):
    """Entry `entry` (from 0) of a real section set to `value`, in its field."""
    fmt, body, e, per, width = section_body(data, name)
    lines = data[body:e].split(b"\n")
    k, f = divmod(entry, per)
    line = lines[k].ljust((f + 1) * width)
    lines[k] = line[:f * width] + (b"%*.8E" % (width, value)) + line[(f + 1) * width:]
    return data[:body] + b"\n".join(lines) + data[e:]


def parameter_mutant(data, rng):
    """A parameter no system has: a bond or angle force constant made negative (refused), a
    dihedral periodicity made negative or a bond length 0 (refused, or a run that stays sane)."""
    choices = [n for n in ("BOND_FORCE_CONSTANT", "ANGLE_FORCE_CONSTANT", "DIHEDRAL_PERIODICITY",
                           "BOND_EQUIL_VALUE") if section_body(data, n)]
    if not choices:
        return "flip", data
    name = rng.choice(choices)
    fmt, body, e, per, width = section_body(data, name)
    values = [float(line[c:c + width]) for line in data[body:e].split(b"\n")
              for c in range(0, len(line), width) if line[c:c + width].strip()]
    if len(values) < 2:
        return "flip", data
    # Not the last periodicity: a negative last one is refused on its own.
    entry = rng.randrange(len(values) - 1)
    if name == "BOND_EQUIL_VALUE":
        return "zero bond length", set_real(data, name, entry, 0.0)
    if name == "DIHEDRAL_PERIODICITY":
        return "negative periodicity", set_real(data, name, entry, -abs(values[entry]))
    return "negative force constant", set_real(data, name, entry, -abs(values[entry]) or -553.0)


GROUP = re.compile(rb"^[ \t]*&(\w+)(.*?)^[ \t]*(/|&end)[ \t]*$", re.MULTILINE | re.DOTALL)
# A group on its own lines or on one line, to its closing "/" or "&end".
ANY_GROUP = re.compile(rb"&(\w+)\b(.*?)(/|&end)", re.DOTALL)
# Groups read once: a second copy must be refused (&wt and &rst are lists).
SINGLE_GROUPS = {b"cntrl", b"ewald", b"pb", b"rism", b"qmmm", b"sebomd", b"amoeba", b"pmd"}
# Keys that combine with the roads' own, legal one by one; some pairs are not.
COMBINATIONS = ["ntc = 1", "ntc = 2", "ntc = 3", "ntf = 1", "ntf = 2", "ntf = 8", "ntt = 0",
                "ntt = 1", "ntt = 3, gamma_ln = 1.0", "ntp = 1", "ntb = 2, ntp = 1", "ntb = 0",
                "igb = 1", "igb = 5", "igb = 8", "ipb = 1", "ntr = 1, restraint_wt = 5.0, "
                "restraintmask = ':1'", "ibelly = 1, bellymask = ':1'", "dt = 0.004",
                "dt = 0.0001", "nstlim = 0", "imin = 0", "imin = 1", "maxcyc = 1",
                "ntwprt = 5", "ntwprt = 999999", "ntpr = 1", "ntwx = 1", "ioutfm = 0",
                "iwrap = 1", "nscm = 1", "tempi = 0.0", "temp0 = 10000.0", "cut = 3.0",
                "cut = 999.0", "ntxo = 1", "ig = -1", "irest = 1, ntx = 5", "ipol = 1",
                "ifqnt = 1", "iamoeba = 1", "ischeme = 1, ithermostat = 1, therm_par = 1.0",
                "nmropt = 1", "jfastw = 4", "barostat = 2", "ntave = 2", "ntwv = -1",
                "ntwf = 1", "ntwe = 1", "isgld = 1", "iamd = 1", "icnstph = 1"]


# Groups no road's run reads (their switch is off), each with a value outside its range: the
# program names them and refuses the value all the same.
UNREAD_BAD = ["&zarku scf_cyc = 0 /", "&gau ntpr = -1 /", "&orc maxiter = 0 /",
              "&vsolv nearest_qm_solvent = -3 /", "&extpot mult = 0 /", "&emap fcons = 1e9 /",
              "&amoeba do_bond = abc /", "&tc debug = -1 /", "&qc ntpr = -5 /"]


# Names of four characters given five: cut to four they would name other atoms.
NAMES_PAST_FIELD = ["watnam = 'WATER'", "owtnm = 'OXYGN'", "hwtnm1 = 'HYDR1'", "hwtnm2 = 'HYDR2'"]

# Values at the edges of what the pages allow, set in a group the road reads: each must run
# sanely (no stars, no number without its exponent letter, nothing absurd) or be refused naming
# its key, and none may hang.
DOCUMENTED_EDGES = {
    b"cntrl": ["vlimit = 1e100", "t = 1e200", "dielc = 1e-100", "dielc = 2", "vdwscale = 1e30",
               "cut = 1.0", "ipb = 4"],
    b"rism": ["grdspc = 0.001", "grdspc = 0.001, 0.5, 0.5", "mdiis_del = 0.001",
              "mdiis_del = 1e30", "npropagate = 2147483647"],
    b"pb": ["cutsa = 1e30", "space = 1e30", "mpopt = 2", "sasopt = 3", "maxsph = 1"],
    b"qmmm": ["itrmax = 1", "verbosity = 5", "kappa = 1e-300", "kappa = 1e-5",
              "qmcut = 1e-100", "qm_theory = 'ZARKU'"],
    b"ewald": ["eedmeth = 2", "eedmeth = 7", "order = 25"],
}
# A heating ramp of weight cards under each thermostat: every one takes each step's target.
RAMP_THERMOSTATS = ["ntt = 1, tautp = 0.1", "ntt = 2, vrand = 5", "ntt = 3, gamma_ln = 5.0",
                    "ntt = 4, nchain = 3, gamma_ln = 5.0", "ntt = 9, gamma_ln = 5.0",
                    "ntt = 10, gamma_ln = 5.0, nkija = 2", "ntt = 11, tautp = 0.1",
                    "ischeme = 1, ithermostat = 1, therm_par = 5.0",
                    "ischeme = 1, ithermostat = 2, therm_par = 5.0"]
RAMP_CARDS = ["&wt type = 'TEMP0', istep1 = 0, istep2 = 10, value1 = 10.0, value2 = 300.0 /",
              "&wt type = 'TEMP0', istep1 = 0, istep2 = 20, value1 = 300.0, value2 = 0.0 /",
              "&wt type = 'TEMP0', istep1 = 5, istep2 = 10, value1 = 50.0, value2 = 50.0 /",
              "&wt type = 'TAUTP', istep1 = 0, istep2 = 20, value1 = 0.01, value2 = 2.0 /",
              "&wt type = 'TEMP0LES', istep1 = 0, istep2 = 20, value1 = 10.0, value2 = 300.0 /"]
# First grid counts of the real-to-complex FFT it cannot halve: refused naming nfft1.
ODD_NFFT1 = [9, 15, 25, 27, 45, 75, 81, 135]


def with_keys(data, g, keys):
    """The group g of data with `keys` (a text of key = value pairs) added, the keys it already
    has replaced."""
    body = data[g.start():g.end()]
    for word in re.findall(r"(\w+)\s*=", keys):
        body = re.sub(rb"(?<![\w])" + word.encode() + rb"\s*=\s*[^,\n/]*,?", b"", body)
    close = body.rfind(b"/") if body.rstrip().endswith(b"/") else body.lower().rfind(b"&end")
    body = body[:close] + (" " + keys + ",\n").encode() + body[close:]
    return data[:g.start()] + body + data[g.end():]


def options_mutant(data, rng):
    """A group given twice or on one line, keys added to cntrl, or a group the run does not read
    added with a value outside its range. (kind, bytes)"""
    groups = list(GROUP.finditer(data))
    kind = rng.choice(["group twice", "one line", "combination", "combination", "combination",
                       "unread group", "name past its field", "heating ramp", "odd nfft1",
                       "documented edge", "documented edge"])
    if kind == "documented edge":
        # groups on one line too, as the PB, 3D-RISM and QM/MM roads write them
        mine = [g for g in ANY_GROUP.finditer(data) if g.group(1).lower() in DOCUMENTED_EDGES]
        if not mine:
            return "flip", data
        g = rng.choice(mine)
        value = rng.choice(DOCUMENTED_EDGES[g.group(1).lower()])
        body = data[g.start():g.end() - len(g.group(3))]
        for word in re.findall(r"(\w+)\s*=", value):
            body = re.sub(rb"(?<![\w])" + word.encode() + rb"\s*=\s*[^,\n/]*,?", b"", body)
        body += (" " + value + ", ").encode() + g.group(3)
        return "%s: &%s %s" % (kind, g.group(1).decode().lower(), value), \
            data[:g.start()] + body + data[g.end():]
    if not groups:
        return "flip", data
    cntrl = [g for g in groups if g.group(1).lower() == b"cntrl"]
    if kind == "odd nfft1":
        ewald = [g for g in groups if g.group(1).lower() == b"ewald"]
        if not ewald:
            return "flip", data
        n = rng.choice(ODD_NFFT1)
        return "%s: nfft1 = %d" % (kind, n), with_keys(data, ewald[0], "nfft1 = %d" % n)
    if kind == "heating ramp":
        # The roads that read weight cards already have their own list.
        if not cntrl or b"&wt" in data.lower() or b"nmropt" in data.lower():
            return "flip", data
        keys = rng.choice(RAMP_THERMOSTATS) + ", nmropt = 1"
        cards = rng.sample(RAMP_CARDS, rng.randint(1, 2))
        # The cards follow the cntrl group, before any group or data line that comes after it.
        at = cntrl[0].end()
        out = with_keys(data, cntrl[0], keys)
        at += len(out) - len(data)
        added = ("\n " + "\n ".join(cards) + "\n &wt type = 'END' /").encode()
        return ("%s: %s; %s" % (kind, keys, "; ".join(c.split(",")[0] for c in cards)),
                out[:at] + added + out[at:])
    if kind == "name past its field":
        key = rng.choice(NAMES_PAST_FIELD)
        cntrl = [g for g in groups if g.group(1).lower() == b"cntrl"]
        if not cntrl:
            return "flip", data
        g = cntrl[0]
        body = data[g.start():g.end()]
        close = body.rfind(b"/") if body.rstrip().endswith(b"/") else body.lower().rfind(b"&end")
        body = body[:close] + (" " + key + ",\n").encode() + body[close:]
        return kind + ": " + key, data[:g.start()] + body + data[g.end():]
    if kind == "unread group":
        group = rng.choice(UNREAD_BAD)
        return kind + ": " + group, data.rstrip(b"\n") + b"\n " + group.encode() + b"\n"
    if kind == "group twice":
        single = [g for g in groups if g.group(1).lower() in SINGLE_GROUPS] or groups
        g = rng.choice(single)
        return kind, data[:g.end()] + b"\n" + data[g.start():g.end()] + data[g.end():]
    if kind == "one line":
        g = rng.choice(groups)
        one = b" " + b" ".join(x.strip() for x in data[g.start():g.end()].split(b"\n") if x.strip())
        return kind, data[:g.start()] + one + data[g.end():]
    if not cntrl:
        return "flip", data
    keys = rng.sample(COMBINATIONS, rng.randint(1, 3))
    # Keys the road's group already has are replaced, not given twice.
    return "combination: " + "; ".join(keys), with_keys(data, cntrl[0], ", ".join(keys))


MUST_REFUSE = {"section twice", "group twice", "count section", "unread group",
               "text line off by a column", "name past its field", "box",
               "real line off by a column", "negative force constant", "odd nfft1"}
# Mutants that must run to the unmutated run's first energies when they run.
SAME_ENERGIES = {"re-laid text section", "blanks after lines", "re-laid POINTERS"}
# Mutants that must run: what they change moves no value.
MUST_RUN = {"blanks after lines", "re-laid POINTERS"}
# Kinds (and outcomes) whose fixes are being made alongside: they are made, run and listed,
# marked "awaiting", and do not yet fail the run. Empty the set once those fixes are in.
AWAITING = set()


def awaiting(kind, outcome):
    return kind.split(":")[0] in AWAITING or outcome in AWAITING


def text_mutant(data, rng, role):
    """One mutation of a text file; (kind, bytes)."""
    kinds = ["flip", "cut", "lost line", "doubled line", "hostile number", "hostile number",
             "crlf", "odd text"]
    if role == "topology":
        kinds += ["count", "count", "structure", "structure", "structure", "re-laid", "line off",
                  "blanks", "pointers", "real line off", "parameter"]
    if role == "options":
        kinds += ["options"] * 5
    if role == "data" and b"&rst" in data:
        kinds += ["restraint list cut"] * 2
    kind = rng.choice(kinds)
    if kind == "restraint list cut":
        return restraint_list_cut(data, rng)
    if kind == "structure":
        return structure_mutant(data, rng)
    if kind == "options":
        return options_mutant(data, rng)
    if kind == "re-laid":
        return relaid_text_section(data, rng)
    if kind == "line off":
        return text_line_off(data, rng)
    if kind == "blanks":
        return blanks_after_lines(data, rng)
    if kind == "pointers":
        return pointers_relaid(data, rng)
    if kind == "real line off":
        return real_line_off(data, rng)
    if kind == "parameter":
        return parameter_mutant(data, rng)
    lines = data.split(b"\n")
    if kind == "flip":
        b = bytearray(data)
        for _ in range(rng.randint(1, 8)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        return kind, bytes(b)
    if kind == "cut":
        return kind, data[: rng.randrange(len(data))]
    if kind == "lost line":
        i = rng.randrange(len(lines))
        return kind, b"\n".join(lines[:i] + lines[i + 1:])
    if kind == "doubled line":
        i = rng.randrange(len(lines))
        return kind, b"\n".join(lines[: i + 1] + lines[i:])
    if kind == "crlf":
        return kind, data.replace(b"\n", b"\r\n")
    if kind == "odd text":
        at = rng.randrange(len(data) + 1)
        return kind, data[:at] + rng.choice(ODD_TEXT) + data[at:]
    if kind == "count":
        return kind, pointers_mutant(data, rng)
    return kind, replace_number(data, rng, HOSTILE)


def restraint_list_cut(data, rng):
    """A DISANG file with a group of atom 0 alone or a group of no atoms put between two of its
    restraints: the one is refused, the other ends the list with a line in the log."""
    ends = [m.end() for m in re.finditer(rb"/[ \t]*\n", data)]
    if not ends:
        return "flip", data
    at = rng.choice(ends[:-1] or ends)
    group = rng.choice([b" &rst iat=0, /\n", b" &rst /\n", b" &rst r1=1, r2=2, r3=3, r4=4, /\n"])
    kind = "restraint list cut: " + group.decode().strip()
    return kind, data[:at] + group + data[at:]


def text_coordinates(data):
    """(head lines, natom, values, tail) of a fixed-column coordinate file (12-column fields)."""
    lines = data.decode("latin-1").split("\n")
    natom = int(lines[1].split()[0])
    values, i = [], 2
    while len(values) < 3 * natom and i < len(lines):
        line = lines[i]
        values += [float(line[k:k + 12]) for k in range(0, len(line.rstrip()), 12)]
        i += 1
    return lines[:2], natom, values[:3 * natom], values[3 * natom:], lines[i:]


def lattice(box):
    """The cell's three vectors from its lengths and angles (first along x, second in xy)."""
    a, b, c = box[:3]
    al, be, ga = (math.radians(x) for x in box[3:6])
    cx = c * math.cos(be)
    cy = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    cz = math.sqrt(max(c * c - cx * cx - cy * cy, 0.0))
    return [(a, 0.0, 0.0), (b * math.cos(ga), b * math.sin(ga), 0.0), (cx, cy, cz)]


def placed(values, natom, rng, box=None):
    """An atom put on another or on a periodic image of another (a lattice vector or a sum of
    them away), or moved 1-20 A in a random direction."""
    i = rng.randrange(natom)
    if box and rng.random() < 0.4:
        j = rng.randrange(natom)
        n = (0, 0, 0)
        while n == (0, 0, 0):
            n = tuple(rng.choice((-1, 0, 1)) for _ in range(3))
        shift = [sum(n[k] * v[d] for k, v in enumerate(lattice(box))) for d in range(3)]
        values[3 * i:3 * i + 3] = [values[3 * j + d] + shift[d] for d in range(3)]
        return "atom on an image of atom: %d %d %d" % n
    if rng.random() < 0.5:
        j = rng.randrange(natom)
        while j == i and natom > 1:
            j = rng.randrange(natom)
        values[3 * i:3 * i + 3] = values[3 * j:3 * j + 3]
        if rng.random() < 0.5:
            # a hair from it: one point for the force terms, with a box or without
            d = rng.choice([1e-7, 1e-6, 5e-6])
            values[3 * i] += d
            return "atom a hair from atom: %g A" % d
        return "atom on atom"
    d = rng.uniform(1.0, 20.0)
    u = [rng.gauss(0, 1) for _ in range(3)]
    n = sum(x * x for x in u) ** 0.5 or 1.0
    for k in range(3):
        values[3 * i + k] += d * u[k] / n
    return "atom moved"


def les_copies(topology):
    """Pairs (i, j) of 0-based atoms that are neighbouring copies of one atom of a LES topology:
    the same name, copy numbers k and k + 1."""
    names = text_section_lines(topology, "ATOM_NAME")
    found = [x for x in sections(topology) if x[0] == "LES_CNUM"]
    if not names or not found:
        return []
    text = b"".join(line.ljust(80) for line in names[3])
    _, a, e = found[0]
    body = topology.find(b"\n", topology.find(b"%FORMAT", a)) + 1
    cnum = [int(x) for x in topology[body:e].split()]
    atom = [text[4 * k:4 * k + 4] for k in range(len(cnum))]
    return [(i, i + 1) for i in range(len(cnum) - 1)
            if cnum[i] != 0 and cnum[i + 1] == cnum[i] + 1 and atom[i] == atom[i + 1]]


def copies_near(values, copies, rng):
    """Two copies of one atom a hair apart (well inside the 1e-5 A rule other pairs meet)."""
    i, j = rng.choice(copies)
    d = rng.choice([3e-7, 5e-7, 1e-6, 2e-6])
    values[3 * j:3 * j + 3] = [values[3 * i] + d, values[3 * i + 1], values[3 * i + 2]]
    return "copies near one point: %g A" % d


def coordinates_mutant(data, rng, others=(), copies=()):
    if copies and rng.random() < 0.5:
        head, natom, values, rest, tail = text_coordinates(data)
        kind = copies_near(values, copies, rng)
        fields = ["%12.7f" % v for v in values + rest]
        body = ["".join(fields[k:k + 6]) for k in range(0, len(fields), 6)]
        return kind, "\n".join(head + body + tail).encode("latin-1")
    if others and rng.random() < 0.1:
        other = rng.choice(others)
        return "other file: " + os.path.relpath(other, DATA), read(other)
    if rng.random() < 0.6:
        return text_mutant(data, rng, "coordinates")
    head, natom, values, rest, tail = text_coordinates(data)
    box = None
    if tail and len(tail[0].split()) >= 6:
        try:
            box = [float(x) for x in tail[0].split()[:6]]
        except ValueError:
            box = None
    kind = placed(values, natom, rng, box)
    fields = ["%12.7f" % v for v in values + rest]
    body = ["".join(fields[k:k + 6]) for k in range(0, len(fields), 6)]
    return kind, "\n".join(head + body + tail).encode("latin-1")


def netcdf_mutant(data, rng, natom):
    """One mutation of a NetCDF (classic, big-endian) restart; (kind, bytes)."""
    kind = rng.choice(["flip", "cut", "lost block", "doubled block", "hostile number",
                       "hostile number", "places"])
    b = bytearray(data)
    if kind == "flip":
        # Half of them in the header, where the layout lives.
        for _ in range(rng.randint(1, 8)):
            at = rng.randrange(min(len(b), 1024)) if rng.random() < 0.5 else rng.randrange(len(b))
            b[at] = rng.randrange(256)
        return kind, bytes(b)
    if kind == "cut":
        return kind, bytes(b[: rng.randrange(len(b))])
    if kind == "places":
        return netcdf_placed(data, rng, natom)
    at = rng.randrange(len(b))
    n = rng.choice([4, 8, 64, 512, 4096])
    if kind == "lost block":
        return kind, bytes(b[:at] + b[at + n:])
    if kind == "doubled block":
        return kind, bytes(b[: at + n] + b[at:])
    # A double of the data (past the header) replaced, 8-byte aligned from the end where the box
    # and velocities lie.
    at = len(b) - 8 * rng.randrange(1, min(len(b) // 8, 20000))
    b[at: at + 8] = struct.pack(">d", rng.choice(HOSTILE_DOUBLES))
    return kind, bytes(b)


def netcdf_placed(data, rng, natom):
    """The restart's coordinates changed in place: an atom on another or moved, or every
    coordinate zero, denormal or a small integer."""
    import netCDF4
    import numpy as np
    with netCDF4.Dataset("restart.nc", mode="r", memory=bytes(data)) as nc:
        xyz = np.array(nc.variables["coordinates"][:], dtype=np.float64)
        box = None
        if "cell_lengths" in nc.variables and "cell_angles" in nc.variables:
            box = [float(x) for x in nc.variables["cell_lengths"][:]] + [
                float(x) for x in nc.variables["cell_angles"][:]]
    how = rng.choice(["one", "one", "zero", "denormal", "integers"])
    if how == "zero":
        xyz[:] = 0.0
    elif how == "denormal":
        xyz[:] = 1e-310
    elif how == "integers":
        xyz = np.round(xyz)
    else:
        flat = list(xyz.reshape(-1))
        how = placed(flat, natom, rng, box)
        xyz = np.array(flat).reshape(xyz.shape)
    # The coordinates are the first 3*natom big-endian doubles after the header; found by value.
    old = np.array(netCDF4_coordinates(data, natom), dtype=">f8").tobytes()
    at = bytes(data).find(old)
    if at < 0:
        return "flip", data
    new = np.asarray(xyz, dtype=">f8").tobytes()
    return "places: " + how, bytes(data[:at]) + new + bytes(data[at + len(new):])


def netCDF4_coordinates(data, natom):
    import netCDF4
    with netCDF4.Dataset("restart.nc", mode="r", memory=bytes(data)) as nc:
        return nc.variables["coordinates"][:].reshape(-1)[:3 * natom].tolist()


def input_mutant(role, data, rng, natom, others=(), copies=()):
    """One mutant of a road's input of this role; (kind, bytes)."""
    if role == "restart":
        return netcdf_mutant(data, rng, natom)
    if role == "coordinates":
        return coordinates_mutant(data, rng, others, copies)
    return text_mutant(data, rng, role)


def run(program, folder, args, timeout, env=None):
    try:
        p = subprocess.run([program] + args, cwd=folder, capture_output=True, timeout=timeout,
                           stdin=subprocess.DEVNULL,
                           env=env or dict(os.environ, OMP_NUM_THREADS="1"))
        return p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        return None, e.stderr or b""


def items_of(role, original):
    """Words a message may name for a mutant of this input."""
    text = original.decode("latin-1")
    if role == "options":
        return set(re.findall(r"[a-z_][a-z_0-9]*", text)) | {
            "cntrl", "ewald", "pb", "rism", "qmmm", "sebomd", "pmd", "colvar", "amoeba", "wt",
            "namelist", "title", "line"}
    if role == "topology":
        return set(re.findall(r"%FLAG (\w+)", text)) | {
            "atom", "atoms", "Residue", "residue", "bond", "POINTERS", "FLAG", "FORMAT"}
    if role == "data":
        return set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", text)) | {"line", "restraint"}
    return {"atom", "atoms", "bond", "box", "coordinates", "velocities", "time", "water", "SHAKE",
            "step"}


DYNAMICS_VALUE = re.compile(rb"(TEMP\(K\)|Etot|EPtot|EKtot)\s*=\s*([-+]?\d+\.?\d*(?:[eE][-+]?\d+)?)")


MIN_ROW = re.compile(rb"^\s*NSTEP\s+ENERGY\b[^\n]*\n\s*\d+\s+(\S+)", re.MULTILINE)


def last_report(log):
    """The run's last energy report to the end of the log: the last step's block before the
    averages (or the last block), with the averages and fluctuations after it."""
    end = log.find(b"A V E R A G E S")
    head = log[:end] if end >= 0 else log
    at = max(head.rfind(b" NSTEP"), head.rfind(b"NSTEP "))
    return log[at:] if at >= 0 else log


def absurd(log):
    """A dynamics log with an energy beyond 1e8 kcal/mol or a temperature beyond 1e5 K, or a
    minimisation whose last cycle ends beyond 1e8 kcal/mol."""
    if b"TEMP(K)" not in log:
        rows = list(MIN_ROW.finditer(log))
        if not rows:
            return False
        try:
            return abs(float(rows[-1].group(1))) > 1e8
        except ValueError:
            return False
    for m in DYNAMICS_VALUE.finditer(log):
        v = abs(float(m.group(2)))
        if v > (1e5 if m.group(1) == b"TEMP(K)" else 1e8):
            return True
    return False


RNDF = re.compile(rb"TOTAL # of degrees of freedom \(RNDF\) =\s*\S+")


def first_report(log):
    """The run's degrees of freedom and first energy report (its first NSTEP block to the next
    blank line): names read wrong change the one (waters no longer rigid) or the other."""
    rndf = RNDF.search(log)
    at = log.find(b" NSTEP")
    if at < 0:
        return rndf.group(0) if rndf else b""
    end = log.find(b"\n\n", at)
    return (rndf.group(0) + b"\n" if rndf else b"") + log[at:end if end >= 0 else len(log)]


def heated(log):
    """Dynamics that ran hot: the velocity limit met, or a temperature three times the first."""
    if b"vlimit exceeded" in log:
        return True
    temps = [float(m.group(2)) for m in DYNAMICS_VALUE.finditer(log) if m.group(1) == b"TEMP(K)"]
    return bool(temps) and max(temps) > 3.0 * max(temps[0], 100.0)


def classify(code, err, names, items, log, kind="", first=None):
    text = err.decode("latin-1")
    if code is None:
        return "long" if log.count(b" NSTEP =") >= 2 else "timeout"
    if code == "lenient":
        return "lenient"
    if code < 0 or code in SIGNAL_STATUS:
        return "crash"
    if code == 0:
        if NONFINITE.search(log):
            return "nonfinite"
        if absurd(log):
            return "absurd"
        if kind.split(":")[0] in MUST_REFUSE:
            return "accepted"
        if kind.startswith("copies near one point") and heated(log):
            return "heated"
        if kind in SAME_ENERGIES and first is not None and first_report(log) != first:
            return "wrong"
        if STARRED.search(last_report(log)):
            return "starred"
        return "wide" if STARRED.search(log) or LETTERLESS.search(log) else "ran"
    if kind in MUST_RUN:
        return "turned away"
    try:
        err.decode("utf-8")
        raw = any(b < 0x20 and b not in (0x0a, 0x09) or b == 0x7f for b in err)
    except UnicodeDecodeError:
        raw = True
    if raw:
        return "raw"
    message = text.strip()
    if not message:
        return "unnamed"
    # A message that quotes a file it could not use names it; one that stops dynamics blown up
    # by a mutated parameter names the step and the quantity.
    if any(n in text for n in names) or re.search(r'[Ff]ile "[^"]+"', text):
        return "refused"
    if re.search(r"step \d+ of the dynamics: .* the run has blown up", text):
        return "refused"
    words = set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", text))
    if words & items or {w.lower() for w in words} & {i.lower() for i in items}:
        return "refused"
    return "unnamed"


PY_ROADS = ["pyopts", "nubrix"]
FILES = {"topology": "system.top", "coordinates": "system.crd", "restart": "system.rst",
         "options": "md.in", "data": None}


class Road:
    def __init__(self, name, spec, build, work):
        program, self.top, self.crd, options, self.data, self.data_flag, self.resumes = spec
        self.name, self.program = name, os.path.join(build, "bin", program)
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        self.data_name = os.path.basename(self.data) if self.data else None
        if self.data and not self.data_flag:
            # the option file names its data file by the road's own word
            self.data_name = "data" + os.path.splitext(self.data)[1]
        start = options.replace("IREST", "0").replace("NTX", "1")
        self.inputs = {"topology": read(self.top), "coordinates": read(self.crd),
                       "options": start.encode()}
        if self.data:
            self.inputs["data"] = read(self.data)
        self.resume_options = options.replace("IREST", "1").replace("NTX", "5").encode()

    def args(self, folder, files):
        a = ["-O", "-i", files["options"], "-o", "md.out", "-p", files["topology"],
             "-c", files["coordinates"], "-r", "md.rst", "-inf", "mdinfo"]
        if self.resumes:
            a += ["-x", "md.nc", "-e", "md.en"]
        if self.data_flag:
            a += [self.data_flag, files["data"]]
        return a

    def lay_out(self, folder, role=None, data=None):
        """The road's inputs in folder, the mutated one written there, the others linked."""
        files = {}
        for r, content in self.inputs.items():
            name = self.data_name if r == "data" else FILES[r]
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data if r == role else content)
            files[r] = name
        if role == "restart":
            with open(os.path.join(folder, "system.rst"), "wb") as f:
                f.write(data)
            with open(os.path.join(folder, "md.in"), "wb") as f:
                f.write(self.resume_options)
            files["coordinates"] = "system.rst"
        return files

    def prepare(self):
        """The run that makes the road's NetCDF restart, which is then an input too."""
        files = self.lay_out(self.work)
        code, err = run(self.program, self.work, self.args(self.work, files), 600)
        if code != 0:
            sys.exit("road %s: the unmutated run failed (status %s):\n%s" %
                     (self.name, code, err.decode("latin-1")[-3000:]))
        if self.resumes:
            self.inputs_restart = read(os.path.join(self.work, "md.rst"))
        self.natom = int(self.inputs["coordinates"].split(b"\n")[1].split()[0])
        self.copies = les_copies(self.inputs["topology"]) if "les" in self.program else []
        self.first = first_report(read(os.path.join(self.work, "md.out")))

    def mutants(self, rng, count):
        for role, data in list(self.inputs.items()) + (
                [("restart", self.inputs_restart)] if self.resumes else []):
            for i in range(count):
                kind, m = input_mutant(role, data, rng, self.natom,
                                       [c for c in all_coordinates() if c != self.crd],
                                       self.copies)
                yield role, i, kind, m

    def one(self, role, index, data, timeout):
        folder = os.path.join(self.work, "m%s%04d" % (role[:3], index))
        os.makedirs(folder)
        files = self.lay_out(folder, role, data)
        code, err = run(self.program, folder, self.args(folder, files), timeout)
        name = self.data_name if role == "data" else FILES[role]
        return folder, name, code, err


# The Python roads: pykestro's InputOptions (pyopts) and the nubrix readers (nubrix). Each
# mutant runs in a child interpreter of its own, so that a crash is seen as one; the child
# writes what it computed as "NAME = value" lines into md.out, which the program roads' sorting
# reads as it reads a run log.
PYOPTS_DRIVER = r"""
import json, math, sys
import pykestro
cfg = json.load(open("case.json"))
xyz, box = pykestro.read_coordinates(cfg["crd"])
opts = pykestro.pme_input() if cfg["periodic"] else pykestro.gas_input(5)
if cfg.get("box"):
    box = cfg["box"]
for key, value in cfg["set"]:
    setattr(opts, key, value)
try:
    pykestro.setup(cfg["top"], xyz, box if box is not None else [0] * 3 + [90] * 3, opts, None)
    terms, forces = pykestro.energy_forces()
except Exception as e:
    notes = "\n".join(getattr(e, "__notes__", []))
    sys.stderr.write("%s: %s\n%s\n" % (type(e).__name__, e, notes))
    sys.exit(1)
with open("md.out", "w") as out:
    for name in dir(terms):
        value = getattr(terms, name)
        if not name.startswith("_") and isinstance(value, float):
            out.write(" %s = %r\n" % (name, value))
    out.write(" force = %r\n" % max((abs(f) for f in forces), default=0.0))
    total = getattr(terms, "tot", None)
    if total is not None and abs(total) > 1e8:
        out.write(" TEMP(K) = 0.0\n")   # read as a run's energy: beyond 1e8 is absurd
pykestro.cleanup()
"""

NUBRIX_DRIVER = r"""
import json, math, sys
cfg = json.load(open("case.json"))
engine = None
try:
    import pykestro
    if cfg["role"] == "topology":
        xyz, box = pykestro.read_coordinates(cfg["crd"])
        pykestro.setup(cfg["top"], xyz, box if box is not None else [0] * 3 + [90] * 3,
                       pykestro.gas_input(), None)
        pykestro.cleanup()
    else:
        pykestro.read_coordinates(cfg["traj"])
    engine = "read"
except Exception as e:
    engine = "refused: %s %s" % (e, " ".join(getattr(e, "__notes__", [])))
from nubrix.topology.topology import Topology
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
from nubrix.analysis.action_ext.actlane import compute
try:
    top = Topology(cfg["top"])
    traj = TrajectoryLorimax(cfg["traj"], top)
    out = compute(["distance @1 @5", "radgyr @1-22"], traj)
except Exception as e:
    notes = "\n".join(getattr(e, "__notes__", []))
    sys.stderr.write("%s: %s\n%s\n" % (type(e).__name__, e, notes))
    sys.exit(1)
with open("md.out", "w") as f:
    f.write("engine %s\n" % engine.replace("\n", " "))
    for name, values in sorted(out.items()):
        for v in list(values)[:5]:
            f.write(" %s = %r\n" % (name, float(v)))
"""

# Values for InputOptions members: hostile and ordinary ones, by the member's type.
PY_INTS = [-2147483648, -7, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 99, 2147483647]
PY_FLOATS = [float("nan"), float("inf"), float("-inf"), -1.0, 0.0, 1e-320, 0.5, 1.0, 3.0, 8.0,
             80.0, 1000.0, 1e300]


# Boxes with no room for a system: sides far below a bond, and angles that leave no volume.
PY_BOXES = [[1e-4, 1e-4, 1e-4, 90.0, 90.0, 90.0], [0.5, 0.5, 0.5, 90.0, 90.0, 90.0],
            [30.0, 30.0, 30.0, 120.0, 120.0, 120.0]]


class PyRoad:
    """A road through a Python module: its inputs mutated as the program roads' are (pyopts:
    the options; nubrix: topology, text and NetCDF coordinates)."""

    def __init__(self, name, build, work):
        self.name, self.build = name, build
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        self.program = "/usr/bin/python3"
        if name == "pyopts":
            self.cases = {"gas": system("ala2_gas"), "pme": system("ala2_water"),
                          "octa": system(os.path.join("octahedron", "dipeptide_to"))}
            self.inputs = {"options": b""}
        else:
            top, crd = system("ala2_gas")
            self.top, self.crd = top, crd
            self.inputs = {"topology": read(top), "coordinates": read(crd)}
        self.data_name = None
        self.resumes = False

    def prepare(self):
        if self.name == "pyopts":
            probe = subprocess.run(
                [self.program, "-c", "import pykestro, json\n"
                 "o = {'gas': pykestro.gas_input(5), 'pme': pykestro.pme_input()}\n"
                 "print(json.dumps({k: {n: type(getattr(v, n)).__name__ for n in dir(v)"
                 " if not n.startswith('_') and isinstance(getattr(v, n), (int, float))}"
                 " for k, v in o.items()}))"],
                capture_output=True, text=True, env=self.env(), timeout=120)
            if probe.returncode != 0:
                sys.exit("road pyopts: pykestro did not load:\n" + probe.stderr[-2000:])
            self.members = json.loads(probe.stdout)
        self.natom = int(self.inputs.get("coordinates", b"t\n 22\n").split(b"\n")[1].split()[0])

    def env(self):
        path = os.path.join(self.build, "python")
        return dict(os.environ, OMP_NUM_THREADS="1", PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")

    def mutants(self, rng, count):
        if self.name == "pyopts":
            for i in range(count):
                if rng.random() < 0.25:
                    # a periodic system given a box the cell rule refuses
                    case, box = rng.choice(["pme", "octa"]), rng.choice(PY_BOXES)
                    kind = "box: %s (cell)" % " ".join("%g" % x for x in box)
                    yield "options", i, kind, json.dumps({"case": case, "set": [],
                                                          "box": box}).encode()
                    continue
                case = rng.choice(sorted(self.cases))
                members = self.members["pme" if case != "gas" else "gas"]
                chosen = rng.sample(sorted(members), rng.randint(1, 3))
                changes = [(m, rng.choice(PY_INTS if members[m] == "int" else PY_FLOATS))
                           for m in chosen]
                kind = "%s: " % case + "; ".join("%s = %r" % c for c in changes)
                yield "options", i, kind, json.dumps({"case": case, "set": changes}).encode()
            return
        for role, data in self.inputs.items():
            for i in range(count):
                kind, m = input_mutant(role, data, rng, self.natom)
                yield role, i, kind, m

    def one(self, role, index, data, timeout):
        folder = os.path.join(self.work, "m%s%04d" % (role[:3], index))
        os.makedirs(folder)
        if self.name == "pyopts":
            change = json.loads(data)
            top, crd = self.cases[change["case"]]
            cfg = {"top": top, "crd": crd, "periodic": change["case"] != "gas",
                   "set": change["set"], "box": change.get("box")}
            driver, name = PYOPTS_DRIVER, "options"
        else:
            top, crd = self.top, self.crd
            name = FILES[role]
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            if role == "topology":
                top = name
            else:
                crd = name
            cfg = {"top": top, "crd": self.crd, "traj": crd, "role": role}
            driver = NUBRIX_DRIVER
        with open(os.path.join(folder, "case.json"), "w") as f:
            json.dump(cfg, f)
        code, err = run(self.program, folder, ["-c", driver], timeout, self.env())
        if code == 0 and self.name == "nubrix":
            log = read(os.path.join(folder, "md.out"))
            if log.startswith(b"engine refused"):
                # The engine refuses what the analysis read: the readers must agree.
                code, err = "lenient", log.split(b"\n")[0]
        return folder, name, code, err


def starred_lines(log):
    lines = [line for line in log.split(b"\n") if STARRED.search(line)]
    return b"".join(line + b"\n" for line in lines[:3])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--roads", default="all", help="roads separated by commas, or all")
    ap.add_argument("--mutants", type=int, default=300, help="mutants of each input")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--keep", help="folder that keeps the mutants of the outcomes listed")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    specs = roads(build)
    names = [r for r in a.roads.split(",") if r]
    if names == ["all"]:
        names = list(specs) + list(PY_ROADS)
    unknown = [r for r in names if r not in specs and r not in PY_ROADS]
    if unknown:
        sys.exit("unknown road %s; the roads are %s" % (", ".join(unknown),
                                                          ", ".join(list(specs) + PY_ROADS)))
    work = tempfile.mkdtemp(prefix="kestro_mutants_")
    try:
        chosen = [PyRoad(n, build, work) if n in PY_ROADS else Road(n, specs[n], build, work)
                  for n in names]
        for road in chosen:
            road.prepare()
        rng = random.Random(a.seed)
        jobs = [(road, role, i, kind, m) for road in chosen
                for role, i, kind, m in road.mutants(rng, a.mutants)]
        figures, listed = {}, []
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            futures = {pool.submit(road.one, role, i, m, a.timeout): (road, role, kind)
                       for road, role, i, kind, m in jobs}
            for fut in concurrent.futures.as_completed(futures):
                road, role, kind = futures[fut]
                folder, name, code, err = fut.result()
                log_path = os.path.join(folder, "md.out")
                log = read(log_path) if os.path.exists(log_path) else b""
                original = road.inputs_restart if role == "restart" else road.inputs[role]
                # Any input of the road may be the one a message names (a restart's velocities
                # missing from the coordinates asked for by a mutated option file), and the keys
                # a combination added are items of the option file.
                files = {FILES[r] for r in road.inputs if FILES.get(r)} | {name}
                if road.data_name:
                    files.add(road.data_name)
                items = items_of(role, original) | set(re.findall(r"[a-z_][a-z_0-9]*", kind))
                outcome = classify(code, err, files | {os.path.join(folder, f) for f in files},
                                   items, log, kind, getattr(road, "first", None))
                row = figures.setdefault((road.name, role), {})
                row[outcome] = row.get(outcome, 0) + 1
                if outcome not in ("ran", "refused", "long"):
                    listed.append((road.name, role, kind, folder, code, outcome, err))
                    if outcome == "wide":
                        listed[-1] = listed[-1][:6] + (err + starred_lines(log),)
                    if a.keep:
                        os.makedirs(a.keep, exist_ok=True)
                        shutil.copytree(folder, os.path.join(a.keep, road.name + "_" +
                                                             os.path.basename(folder)),
                                        dirs_exist_ok=True)
                shutil.rmtree(folder, ignore_errors=True)
        outcomes = ["ran", "refused", "long", "wide", "starred", "nonfinite", "absurd",
                    "heated", "wrong", "accepted", "turned away", "lenient", "unnamed", "raw",
                    "crash", "timeout"]
        print("%-8s %-12s %8s " % ("road", "input", "mutants") +
              " ".join("%9s" % o for o in outcomes))
        for (road, role), f in sorted(figures.items(), key=lambda x: (names.index(x[0][0]), x[0][1])):
            print("%-8s %-12s %8d " % (road, role, sum(f.values())) +
                  " ".join("%9d" % f.get(o, 0) for o in outcomes))
        for road, role, kind, folder, code, outcome, err in sorted(listed, key=lambda x: x[3]):
            print("\n--- %s %s (%s), %s, %s%s, status %s:\n%s" % (
                road, role, kind, os.path.basename(folder), outcome,
                " (awaiting)" if awaiting(kind, outcome) else "", code,
                err.decode("latin-1")[-1500:]))
        return 1 if any(not awaiting(x[2], x[5]) for x in listed) else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
