#!/usr/bin/python3
"""Runs everyday option files through the engine program and compares their first energies.

The corpus, built here from the guide's own tables and examples:
  keys       every &cntrl key of docs/program.md's reference with a default, written at that
             default into a base input that does not set it (dynamics of the dipeptide in
             generalized Born, PME dynamics of the solvated dipeptide with SHAKE, a minimisation):
             a key at its default changes nothing, so the first energies are the base's own;
  spellings  each base, and each example of examples/ that the table EXAMPLES names, written
             as users write option files: tabs for blanks, CRLF line ends, upper case names,
             Fortran d exponents (1.0d0), no comma at the lines' ends, ! comments, a group on one
             line, $name ... $end and &end closings, blank lines in a group: the first energies
             are those of the plain spelling, to the last printed digit;
  topology   each base with its topology's ATOM_NAME or RESIDUE_LABEL written in a valid
             self-described %FORMAT(10a8), with one or two blanks after every data line, with
             each section's last line padded to 80 columns, or with POINTERS eight to a line
             (%FORMAT(8I10)), as editors and other writers leave them: the degrees of freedom
             and first energies are the base's own; with a water name one character past its
             field (watnam = 'WATER'), refused naming the key; and with a CHARGE line that lost
             a column inside a number, refused naming the section;
  ramps      the gb base heated by weight cards (TEMP0, TAUTP) under each thermostat it runs:
             the first energies are the base's own; and the pme base with an odd nfft1, refused
             naming the key;
  unread     each base with a group its run does not read (&amoeba, &qmmm, &zarku, &vsolv,
             &extpot, &abmd, &stsm, &emap, &gau), left in as users leave them: the log names it
             and the first energies are the base's own; with a value outside its range the run
             stops before its first step, naming the group, the key and the value;
  edges      values at the edges of what the pages allow: those that run give the base's first
             energies (vlimit = 1e100, t = 1e200, dielc = 0), the others are refused before
             the first step naming the key (dielc with generalized Born, vdwscale = 1e30, PB
             cutsa = 1e30, mpopt = 2, maxsph = 1, ipb = 4, QM/MM kappa = 1e-5 and
             qmcut = 1e-100, ZARKU with the QM Ewald sum of a box, pGM eedmeth = 2);
  stored     the plain spelling of every base and example against the first energies stored in
             tests/data/everyday/energies.txt (written by --write), within printed rounding
             and a relative 1e-7 (other processors' vector kernels and BLAS).
The examples run with their step counts cut (nstlim, maxcyc) so that each run takes a second or
two; nothing else of them is changed.

Usage: scripts/everyday_inputs.py [--build build] [--jobs N] [--write] [--only REGEX]
Prints a line a failing case, then "N passed, M failed"; exit status 1 on any failure.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")
EXAMPLES = os.path.join(ROOT, "examples")
STORED = os.path.join(DATA, "everyday", "energies.txt")


def system(name):
    return (os.path.join(DATA, name, "system.top"), os.path.join(DATA, name, "system.crd"))


def example_system(name):
    return (os.path.join(EXAMPLES, name + ".top"), os.path.join(EXAMPLES, name + ".crd"))


# Bases: (program, (topology, coordinates), option file).
BASES = {
    "gb": ("kestro", system("ala2_gas"), """dipeptide, generalized Born dynamics from rest
 &cntrl
  imin = 0, nstlim = 2, dt = 0.001, ntb = 0, igb = 5, cut = 999.0, ntpr = 1, ntt = 0,
  tempi = 0.0, ntx = 1, irest = 0, ntwr = 2, ntwx = 0,
 /
"""),
    "pme": ("kestro", system("ala2_water"), """solvated dipeptide, PME dynamics with SHAKE
 &cntrl
  imin = 0, nstlim = 2, dt = 0.002, ntb = 1, cut = 8.0, ntc = 2, ntf = 2, ntpr = 1,
  ntt = 0, tempi = 0.0, ntx = 1, irest = 0, ntwr = 2, ntwx = 0,
 /
 &ewald
  nfft1 = 30, nfft2 = 30, nfft3 = 30, order = 4,
 /
"""),
    "min": ("kestro", system("ala2_gas"), """dipeptide, a short minimisation
 &cntrl
  imin = 1, maxcyc = 2, ncyc = 1, ntb = 0, igb = 1, cut = 999.0, ntpr = 1, ntx = 1,
 /
"""),
}

# Examples of the guide: (option file, program, system, extra flags).
EXAMPLES_RUN = [
    ("min.in", "kestro", system("ala2_gas"), []),
    ("md.in", "kestro", system("ala2_water"), []),
    ("md_pmd.in", "kestro", system("ala2_gas"), []),
    ("md_smd.in", "kestro", system("ala2_gas"), []),
    ("md_abmd.in", "kestro", system("ala2_gas"), []),
    ("md_stsm.in", "kestro", system("ala2_gas"), []),
    ("nmr.in", "kestro", system("ala2_gas"), []),
    ("pimd.in", "kestro", system("ala2_gas"), []),
    ("amoeba.in", "kestro", example_system("amoeba_water"), []),
    ("amoeba_water8.in", "kestro", example_system("amoeba_water8"), []),
    ("pgm_water.in", "kestro", example_system("pgm_water"), []),
    ("les.in", "kestro-les", system(os.path.join("les", "ala2_gas_les3")), []),
    ("les_pme.in", "kestro-les", system(os.path.join("les", "ala2_water_les3")), []),
]
# Data files an example's option file names, copied beside it.
EXAMPLE_DATA = ["md_pmd.cv", "md_smd.cv", "md_abmd.cv", "md_stsm.cv", "nmr_dipeptide.rst"]
STEPS = {"nstlim": 2, "maxcyc": 2}

# Keys of the reference left out of the keys corpus, with the reason.
KEYS_LEFT_OUT = {
    "imin": "sets the run mode of the base",
    "nstlim": "the base's step count", "maxcyc": "the base's step count",
    "ntpr": "the base's report interval",
}


def reference_keys():
    """(key, type, default) of every row of docs/program.md's &cntrl reference with a value."""
    rows = []
    with open(os.path.join(ROOT, "docs", "program.md"), encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) != 5 or not re.fullmatch(r"`\w+`", cells[0]):
                continue
            key, kind, default = cells[0].strip("`"), cells[1], cells[2]
            if not re.fullmatch(r"integer|real|logical|text\(\d+\)", kind):
                continue
            if default in ("`not given`",) or not default.startswith("`"):
                continue
            value = default.strip("`")
            if value == "blank":
                value = "''"
            elif kind.startswith("text") and not value.startswith("'"):
                value = "'%s'" % value
            elif kind == "logical":
                value = "." + value.lower().strip(".") + "." if value in ("T", "F") else value
            rows.append((key, kind, value))
    return rows


GROUP = re.compile(r"^([ \t]*)([&$])(\w+)(.*?)^[ \t]*(/|&end|\$end)[ \t]*$", re.M | re.S)


def set_keys(text, values, group="cntrl"):
    """The option file with keys of one group set (replaced where given, else added)."""
    m = [g for g in GROUP.finditer(text) if g.group(3).lower() == group]
    if not m:
        return text
    g = m[0]
    body = text[g.start():g.end()]
    for key, value in values.items():
        pattern = re.compile(r"(?<![\w%])" + key + r"\s*=\s*[^,\n/]*", re.I)
        if pattern.search(body):
            body = pattern.sub("%s = %s" % (key, value), body, count=1)
        else:
            close = body.rstrip().rfind("/")
            body = body[:close] + "  %s = %s,\n " % (key, value) + body[close:]
    return text[:g.start()] + body + text[g.end():]


def title_and_groups(text):
    head, _, rest = text.partition("\n")
    return head, rest


def spelled(text, how):
    """The option file written another way users write it; the title line is kept."""
    title, rest = title_and_groups(text)
    if how == "plain":
        return text
    if how == "crlf":
        return text.replace("\n", "\r\n")
    if how == "tabs":
        # every run of blanks inside the groups a tab, the one after the group's name too
        return title + "\n" + re.sub(r"(?<=\S) +(?=\S)", "\t", rest).replace("\n ", "\n\t")
    if how == "upper":
        def up(m):
            body = re.sub(r"(\w+)(\s*=)", lambda k: k.group(1).upper() + k.group(2), m.group(0))
            return re.sub(r"([&$])(\w+)", lambda k: k.group(1) + k.group(2).upper(), body, 1)
        return title + "\n" + GROUP.sub(up, rest)
    if how == "dexp":
        def d(m):
            mantissa, _, exponent = ("%.6e" % float(m.group(0))).partition("e")
            mantissa = mantissa.rstrip("0")
            return mantissa + ("0" if mantissa.endswith(".") else "") + "d" + str(int(exponent))
        body = re.sub(r"(?<=[=\s])[-+]?\d+\.\d*(?:[eE][-+]?\d+)?(?=\s*[,/\n])", d, rest)
        return title + "\n" + body
    if how == "no comma":
        return title + "\n" + re.sub(r",[ \t]*\n", "\n", rest)
    if how == "comments":
        def commented(m):
            out = []
            for line in m.group(0).split("\n"):
                if re.match(r"\s*[&$]\w+\s*$", line):
                    out.append(line + " ! the group")
                    out.append("  ! a line of its own")
                elif "=" in line and not line.rstrip().endswith("/"):
                    out.append(line + "  ! values")
                else:
                    out.append(line)
            return "\n".join(out)
        return title + "\n" + GROUP.sub(commented, rest)
    if how == "one line":
        def one(m):
            parts = [p.strip() for p in m.group(0).split("\n") if p.strip()]
            return " " + " ".join(parts)
        return title + "\n" + GROUP.sub(one, rest)
    if how == "dollar":
        return title + "\n" + re.sub(r"^([ \t]*)/[ \t]*$", r"\1$end",
                                     re.sub(r"^([ \t]*)&(\w+)", r"\1$\2", rest, flags=re.M),
                                     flags=re.M)
    if how == "end":
        return title + "\n" + re.sub(r"^([ \t]*)/[ \t]*$", r"\1&end", rest, flags=re.M)
    if how == "blank lines":
        return title + "\n" + re.sub(r"^([ \t]*[&$]\w+[^\n]*\n)", r"\1\n", rest, flags=re.M)
    raise ValueError(how)


# Groups users leave in an option file whose switch is off: the run names each and goes on
# with the base's own energies; a value outside its range in one is refused all the same.
UNREAD_GOOD = {
    "amoeba": " &amoeba\n  do_bond = 1, do_vdw = 1, ee_dsum_cut = 7.0,\n /\n",
    "qmmm": " &qmmm\n  qmmask = ':1', qm_theory = 'PM3', qmcut = 8.0,\n /\n",
    "zarku": " &zarku\n  method = 'HF', basis = 'sto-3g', scf_cyc = 100,\n /\n",
    "vsolv": " &vsolv\n  nearest_qm_solvent = 4,\n /\n",
    "extpot": " &extpot\n  extprog = 'ZARKU', mult = 1,\n /\n",
    "abmd": " &abmd\n  mode = 'FLOODING', timescale = 1.0,\n /\n",
    "stsm": " &stsm\n  image = 0, repeats = 1,\n /\n",
    "emap": " &emap\n  fcons = 0.1,\n /\n",
    "gau": " &gau\n  method = 'BLYP', basis = '6-31G*', ntpr = 1,\n /\n",
}
SWITCH_OFF = {"amoeba": "iamoeba = 0", "qmmm": "ifqnt = 0", "zarku": "ifqnt = 0",
              "vsolv": "ifqnt = 0", "extpot": "iextpot = 0", "abmd": "infe = 0",
              "stsm": "infe = 0", "emap": "iemap = 0", "gau": "ifqnt = 0"}
# (group, value outside its range, what the refusal says)
UNREAD_BAD = [
    ("amoeba", "do_bond = abc", "&amoeba: bad real value 'abc' for key 'do_bond'"),
    ("zarku", "scf_cyc = 0", "&zarku: scf_cyc = 0 must be at least 1"),
    ("vsolv", "nearest_qm_solvent = -3", "&vsolv: nearest_qm_solvent = -3 must be at least 0"),
    ("extpot", "mult = 0", "&extpot: mult = 0 must be between 1 and 100"),
    ("abmd", "timescale = 0", "&abmd: timescale = 0 must be above 0"),
    ("stsm", "image = -1", "&stsm: image = -1 must be at least 0"),
    ("emap", "fcons = 1e9", "&emap: fcons = 1000000000 must be between -1000000 and 1000000"),
    ("gau", "ntpr = -1", "&gau: ntpr = -1 must be at least 0"),
]

# Values at the edges of what the pages allow. These run as the base does (the first energies
# are the base's own, and a value widened past its field keeps its exponent letter):
EDGES_RUN = [("gb", "vlimit = 1e100"), ("gb", "t = 1e200"), ("min", "dielc = 0"),
             ("pme", "vlimit = 1e100")]
# and these are refused before the first step, naming the key: (base, &cntrl keys, groups added,
# what the refusal says).
EDGES_REFUSED = [
    ("gb", {"dielc": "2"}, "",
     "dielc = 2 would change nothing: the charges are divided by its square root only with "
     "igb = 0, ipb = 0 and no pGM"),
    ("gb", {"vdwscale": "1e30"}, "",
     "vdwscale = 1e+30 in &cntrl scales LENNARD_JONES_ACOEF entry 1"),
    ("min", {"igb": "10"}, " &pb\n  cutsa = 1e30,\n /\n",
     "every cut-off must be <= cutres = 99.9 A; cutsa = 1e+30"),
    ("min", {"igb": "10"}, " &pb\n  mpopt = 2,\n /\n",
     "&pb: mpopt = 2 must be between 0 and 1"),
    ("min", {"igb": "10"}, " &pb\n  maxsph = 1,\n /\n", "&pb: maxsph = 1 must be at least 50"),
    ("min", {"ipb": "4"}, "", "&cntrl: ipb = 4 must be 0, 1 or 2"),
    ("min", {"igb": "6", "ifqnt": "1"},
     " &qmmm\n  qmmask = ':2', qm_theory = 'PM3', kappa = 1e-5,\n /\n",
     "&qmmm: kappa = 1e-05 must be at most -1e-300, or at least 0.001"),
    ("min", {"igb": "6", "ifqnt": "1"},
     " &qmmm\n  qmmask = ':2', qm_theory = 'PM3', qmcut = 1e-100,\n /\n",
     "&qmmm: qmcut = 1e-100 must be between 0.1 and 1000000"),
    ("pme", {"ifqnt": "1"}, " &qmmm\n  qmmask = ':2', qm_theory = 'ZARKU',\n /\n",
     "qm_theory=ZARKU but qm_ewald /= 0."),
]
# Heating ramps of weight cards under each thermostat the gb base can run: the first report is
# the base's own (the step-0 energies come before any thermostat acts).
RAMPS = {"weak coupling": "ntt = 1, tautp = 0.1", "andersen": "ntt = 2, vrand = 5",
         "langevin": "ntt = 3, gamma_ln = 5.0", "chains": "ntt = 4, nchain = 3, gamma_ln = 5.0",
         "resampling": "ntt = 11, tautp = 0.1",
         "middle scheme": "ischeme = 1, ithermostat = 1, therm_par = 5.0"}
RAMP_CARDS = (" &wt type = 'TEMP0', istep1 = 0, istep2 = 1, value1 = 10.0, value2 = 300.0 /\n"
              " &wt type = 'TAUTP', istep1 = 0, istep2 = 2, value1 = 0.5, value2 = 0.5 /\n"
              " &wt type = 'END' /\n")
# First grid counts the real-to-complex FFT cannot halve: refused naming the key.
ODD_NFFT1 = [("45", "&ewald: nfft1 = 45 must be an even product of 2s, 3s and 5s"),
             ("27", "&ewald: nfft1 = 27 must be an even product of 2s, 3s and 5s")]

# Names of four characters written five long: refused naming the key, never cut.
NAMES_PAST_FIELD = ["watnam = 'WATER'", "owtnm = 'OXYGN'", "hwtnm1 = 'HYDR1'",
                    "hwtnm2 = 'HYDR2'"]
# Cases whose fixes are being made alongside: run and printed, marked AWAITING, and not yet
# counted as failures. Empty the list once those fixes are in.
AWAITING = []

# Text sections of a topology written again in a valid self-described %FORMAT(10a8).
RELAID_SECTIONS = ["ATOM_NAME", "RESIDUE_LABEL"]


def relaid_topology(text, name):
    """The topology with one 20a4 text section written as %FORMAT(10a8): the same names, each
    left-justified in 8 columns."""
    lines = text.split("\n")
    at = lines.index("%%FLAG %s" % name) if "%%FLAG %s" % name in lines else None
    if at is None:
        at = next(k for k, line in enumerate(lines) if line.split() == ["%FLAG", name])
    end = next(k for k in range(at + 1, len(lines)) if lines[k].startswith("%FLAG"))
    body = lines[at + 2:end]
    count = sum((len(line) + 3) // 4 for line in body)
    joined = "".join(line.ljust(80) for line in body)
    names = [joined[4 * k:4 * k + 4].rstrip().ljust(8) for k in range(count)]
    new = ["".join(names[k:k + 10]) for k in range(0, len(names), 10)]
    return "\n".join(lines[:at + 1] + ["%FORMAT(10a8)"] + new + lines[end:])


def sections_of(text):
    """The topology's lines, with the (start, end) line ranges of each section's data."""
    lines = text.split("\n")
    spans, k = {}, 0
    while k < len(lines):
        if lines[k].startswith("%FLAG"):
            name = lines[k].split()[1] if len(lines[k].split()) > 1 else ""
            start = k + 1
            while start < len(lines) and lines[start].startswith("%") and \
                    not lines[start].startswith("%FLAG"):
                start += 1
            end = start
            while end < len(lines) and not lines[end].startswith("%FLAG"):
                end += 1
            spans[name] = (start, end)
            k = end
        else:
            k += 1
    return lines, spans


def blanks_after(n):
    def edit(text):
        lines, spans = sections_of(text)
        for start, end in spans.values():
            for k in range(start, end):
                if lines[k]:
                    lines[k] += " " * n
        return "\n".join(lines)
    return edit


def padded_last_lines(text):
    lines, spans = sections_of(text)
    for start, end in spans.values():
        last = max((k for k in range(start, end) if lines[k]), default=None)
        if last is not None and len(lines[last]) < 80:
            lines[last] = lines[last].ljust(80)
    return "\n".join(lines)


def pointers_8i10(text):
    lines, spans = sections_of(text)
    start, end = spans["POINTERS"]
    values = [int(lines[k][c:c + 8]) for k in range(start, end)
              for c in range(0, len(lines[k]), 8) if lines[k][c:c + 8].strip()]
    lines[start - 1] = "%FORMAT(8I10)"
    new = ["".join("%10d" % v for v in values[k:k + 8]) for k in range(0, len(values), 8)]
    return "\n".join(lines[:start] + new + lines[end:])


def charge_column_lost(text):
    lines, spans = sections_of(text)
    start, _ = spans["CHARGE"]
    lines[start] = lines[start][:40] + lines[start][41:]
    return "\n".join(lines)


# Topologies as editors and other writers leave them: read as the file itself.
TOPOLOGY_EDITS = {"blank after lines": blanks_after(1), "two blanks after lines": blanks_after(2),
                  "last lines padded": padded_last_lines, "POINTERS 8I10": pointers_8i10}
# Topologies that lost a column: refused naming the section and line.
TOPOLOGY_FAULTS = {"CHARGE column lost": (charge_column_lost, "Section CHARGE value")}


def edited_topology(spec):
    """The text of the topology a case names: "relaid SECTION:path", "edit NAME:path", or a
    path."""
    how, _, rest = spec.partition(" ")
    name, _, path = rest.partition(":")
    with open(path, encoding="latin-1") as f:
        text = f.read()
    if how == "relaid":
        return relaid_topology(text, name)
    edit = TOPOLOGY_EDITS.get(name) or TOPOLOGY_FAULTS[name][0]
    return edit(text)


SPELLINGS = ["tabs", "crlf", "upper", "dexp", "no comma", "comments", "one line", "dollar", "end",
             "blank lines"]

TERM = re.compile(r"((?:1-4 )?[A-Za-z][A-Za-z0-9()_\-]*)\s*=\s*([-+]?\d+\.\d+(?:[eEdD][-+]?\d+)?|\*+|NaN|-?Infinity)")
MIN_ROW = re.compile(r"^\s*NSTEP\s+ENERGY[^\n]*\n\s*\d+\s+(\S+)", re.M)


def first_energies(log):
    """The terms of the log's first energy report, as (name, text) pairs in order."""
    m = re.search(r"^ NSTEP =.*?(?=^ -{10,}|^\s*$)", log, re.M | re.S)
    if m and MIN_ROW.search(log) is None:
        block = m.group(0)
    else:
        row = MIN_ROW.search(log)
        if not row:
            return []
        # the row's first value is the total; the terms follow after a blank line
        line_end = log.find("\n", row.end())
        after = log[line_end:].lstrip("\n") if line_end >= 0 else ""
        end = after.find("\n\n")
        block = "ENERGY = %s\n" % row.group(1) + (after[:end] if end >= 0 else after)
    pairs = []
    for name, value in TERM.findall(block):
        if name.split()[0] in ("NSTEP", "TIME(PS)"):
            continue
        pairs.append((name.strip(), value))
    return pairs


def run_case(build, case, work):
    name, program, (top, crd), text, data = case
    folder = os.path.join(work, re.sub(r"[^\w.-]+", "_", name))
    os.makedirs(folder)
    with open(os.path.join(folder, "md.in"), "w", newline="") as f:
        f.write(text)
    # the examples name their data files as the guide runs them, from the checkout's top
    for d in data:
        os.makedirs(os.path.join(folder, "examples"), exist_ok=True)
        shutil.copy(os.path.join(EXAMPLES, d), os.path.join(folder, "examples"))
    if top.startswith(("relaid ", "edit ")):
        edited = edited_topology(top)
        top = os.path.join(folder, "edited.top")
        with open(top, "w", encoding="latin-1", newline="") as f:
            f.write(edited)
    args = [os.path.join(build, "bin", program), "-O", "-i", "md.in", "-o", "md.out",
            "-p", top, "-c", crd, "-r", "md.rst", "-inf", "mdinfo"]
    try:
        p = subprocess.run(args, cwd=folder, capture_output=True, timeout=300,
                           stdin=subprocess.DEVNULL, env=dict(os.environ, OMP_NUM_THREADS="1"))
        code, err = p.returncode, p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        code, err = None, "timed out"
    log = ""
    if os.path.exists(os.path.join(folder, "md.out")):
        with open(os.path.join(folder, "md.out"), encoding="latin-1") as f:
            log = f.read()
    shutil.rmtree(folder, ignore_errors=True)
    return code, err, first_energies(log), log


def close(a, b):
    try:
        x, y = float(a.replace("D", "E")), float(b.replace("D", "E"))
    except ValueError:
        return a == b
    # the last printed digit's place, in the exponent of an E format
    m = re.fullmatch(r"[-+]?\d*\.(\d*)(?:[EeDd]([-+]?\d+))?", a)
    place = (-len(m.group(1)) + int(m.group(2) or 0)) if m else 0
    return abs(x - y) <= 1.01 * 10.0 ** place + 1e-7 * max(abs(x), abs(y))


def read_stored():
    stored = {}
    if os.path.exists(STORED):
        with open(STORED) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                name, _, values = line.rstrip("\n").partition("\t")
                stored[name] = [tuple(v.split("=", 1)) for v in values.split("\t")]
    return stored


def corpus():
    """(name, program, system, option text, data files, reference name or None)."""
    cases = []
    for base, (program, sysfiles, text) in BASES.items():
        cases.append(("%s plain" % base, program, sysfiles, text, [], None))
        for how in SPELLINGS:
            cases.append(("%s %s" % (base, how), program, sysfiles, spelled(text, how), [],
                          "%s plain" % base))
        for group, body in UNREAD_GOOD.items():
            cases.append(("%s unread %s" % (base, group), program, sysfiles, text + body, [],
                          "%s plain" % base))
        for edge_base, edge in EDGES_RUN:
            if edge_base == base:
                cases.append(("%s edge %s" % (base, edge), program, sysfiles,
                              set_keys(text, dict([edge.split(" = ")])), [], "%s plain" % base))
        given = {k.lower() for k in re.findall(r"(\w+)\s*=", text)}
        for key, kind, value in reference_keys():
            if key in given or key in KEYS_LEFT_OUT:
                continue
            cases.append(("%s key %s = %s" % (base, key, value), program, sysfiles,
                          set_keys(text, {key: value}), [], "%s plain" % base))
    program, sysfiles, text = BASES["gb"]
    for name, keys in RAMPS.items():
        ramp = set_keys(text, dict(k.split(" = ") for k in (keys + ", nmropt = 1").split(", ")))
        cases.append(("gb heating ramp %s" % name, program, sysfiles, ramp + RAMP_CARDS, [],
                      "gb plain"))
    for base, (program, (top, crd), text) in BASES.items():
        for section in RELAID_SECTIONS:
            cases.append(("%s topology %s 10a8" % (base, section), program,
                          ("relaid %s:%s" % (section, top), crd), text, [], "%s plain" % base))
        for edit in TOPOLOGY_EDITS:
            cases.append(("%s topology %s" % (base, edit), program,
                          ("edit %s:%s" % (edit, top), crd), text, [], "%s plain" % base))
    for option_file, program, sysfiles, flags in EXAMPLES_RUN:
        with open(os.path.join(EXAMPLES, option_file)) as f:
            text = f.read()
        given = {k.lower() for k in re.findall(r"(\w+)\s*=", text)}
        text = set_keys(text, {k: v for k, v in STEPS.items() if k in given})
        data = [d for d in EXAMPLE_DATA if d in text]
        name = "example %s" % option_file
        cases.append(("%s plain" % name, program, sysfiles, text, data, None))
        for how in SPELLINGS:
            cases.append(("%s %s" % (name, how), program, sysfiles, spelled(text, how), data,
                          "%s plain" % name))
    return cases


def refusals():
    """(name, program, system, option text, data files, what standard error must hold): inputs
    the program must stop on with status 1 before its first step."""
    cases = []
    for base, (program, sysfiles, text) in BASES.items():
        for key in NAMES_PAST_FIELD:
            cases.append(("%s %s" % (base, key), program, sysfiles,
                          set_keys(text, dict([key.split(" = ")])), [], key.split()[0]))
        top, crd = sysfiles
        for fault, (_, message) in TOPOLOGY_FAULTS.items():
            cases.append(("%s topology %s" % (base, fault), program, ("edit %s:%s" % (fault, top),
                          crd), text, [], message))
        for group, value, message in UNREAD_BAD:
            cases.append(("%s unread %s %s" % (base, group, value), program, sysfiles,
                          text + " &%s\n  %s,\n /\n" % (group, value), [], message))
        for edge_base, keys, groups, message in EDGES_REFUSED:
            if edge_base == base:
                given = ", ".join("%s = %s" % k for k in keys.items())
                cases.append(("%s edge %s %s" % (base, given, " ".join(groups.split())),
                              program, sysfiles, set_keys(text, keys) + groups, [], message))
    # pGM's direct sums take eedmeth 1 or 4 only.
    with open(os.path.join(EXAMPLES, "pgm_water.in")) as f:
        pgm = set_keys(f.read(), {"maxcyc": 2})
    cases.append(("example pgm_water.in edge eedmeth = 2", "kestro",
                  example_system("pgm_water"), set_keys(pgm, {"eedmeth": 2}, "ewald"), [],
                  " pGM set-up: eedmeth = 2 in &ewald is not supported with pGM (ipgm = 1)"))
    program, sysfiles, text = BASES["pme"]
    for n, message in ODD_NFFT1:
        cases.append(("pme nfft1 = %s" % n, program, sysfiles, text.replace("nfft1 = 30",
                      "nfft1 = " + n), [], message))
    return cases


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("--write", action="store_true", help="store the plain spellings' energies")
    ap.add_argument("--only", help="run the cases whose name matches this expression")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    cases = corpus()
    stops = refusals()
    if a.only:
        wanted = re.compile(a.only)
        names = {c[0] for c in cases if wanted.search(c[0])}
        names |= {c[5] for c in cases if c[0] in names and c[5]}
        cases = [c for c in cases if c[0] in names]
        stops = [c for c in stops if wanted.search(c[0])]
    work = tempfile.mkdtemp(prefix="kestro_everyday_")
    results = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            futures = {pool.submit(run_case, build, c[:5], work): c for c in cases + stops}
            for fut in concurrent.futures.as_completed(futures):
                results[futures[fut][0]] = fut.result()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    stored = read_stored()
    failed = []
    for name, program, _, _, _, ref in cases:
        code, err, energies, _ = results[name]
        if code != 0:
            failed.append("%s: status %s: %s" % (name, code, err.strip()[-600:]))
            continue
        if not energies:
            failed.append("%s: no energy report in the log" % name)
            continue
        bad = [v for _, v in energies if not re.fullmatch(r"[-+]?\d+\.\d+([eEdD][-+]?\d+)?", v)]
        if bad:
            failed.append("%s: first energies not finite or too wide: %s" % (name, bad))
            continue
        if ref is not None:
            rndf = [re.findall(r"TOTAL # of degrees of freedom \(RNDF\) =\s*\S+", results[n][3])
                    for n in (name, ref)]
            if " topology " in name and results[ref][0] == 0 and rndf[0] != rndf[1]:
                failed.append("%s: degrees of freedom %s, %s's %s" % (name, rndf[0], ref, rndf[1]))
                continue
            if results[ref][0] == 0 and energies != results[ref][2]:
                diff = [(x, y) for x, y in zip(energies, results[ref][2]) if x != y][:4]
                failed.append("%s: first energies differ from %s's: %s" % (name, ref, diff or
                              "%d terms against %d" % (len(energies), len(results[ref][2]))))
            continue
        if a.write:
            stored[name] = energies
            continue
        want = stored.get(name)
        if want is None:
            failed.append("%s: no stored energies (scripts/everyday_inputs.py --write)" % name)
        elif [n for n, _ in want] != [n for n, _ in energies] or not all(
                close(x, y) for (_, x), (_, y) in zip(want, energies)):
            failed.append("%s: first energies %s, stored %s" % (name, energies[:6], want[:6]))
    for name, _, _, _, _, message in stops:
        code, err, energies, _ = results[name]
        if code != 1 or message not in err:
            failed.append("%s: status %s, not refused with \"%s\": %s" %
                          (name, code, message, err.strip()[-600:]))
        elif energies:
            failed.append("%s: refused after a step" % name)
    for name, _, _, _, _, ref in cases:
        group = re.fullmatch(r"\w+ unread (\w+)", name)
        said = group and " &%s is given but %s: it is not read" % (group.group(1),
                                                                    SWITCH_OFF[group.group(1)])
        if group and results[name][0] == 0 and said not in results[name][3]:
            failed.append("%s: the log does not name the group it does not read" % name)
    if a.write:
        os.makedirs(os.path.dirname(STORED), exist_ok=True)
        with open(STORED, "w") as f:
            f.write("# First energy reports of the everyday-input corpus's plain spellings, one\n"
                    "# case a line: name, then NAME=value fields, tab-separated. Written by\n"
                    "# scripts/everyday_inputs.py --write from this build's own runs.\n")
            for name in sorted(stored):
                f.write(name + "\t" + "\t".join("%s=%s" % p for p in stored[name]) + "\n")
    held = [line for line in failed if any(re.search(a, line.split(":")[0]) for a in AWAITING)]
    for line in failed:
        print(("AWAITING " if line in held else "FAILED ") + line)
    print("%d passed, %d failed, %d awaiting" % (len(cases) + len(stops) - len(failed),
                                                 len(failed) - len(held), len(held)))
    return 1 if len(failed) > len(held) else 0


if __name__ == "__main__":
    sys.exit(main())
