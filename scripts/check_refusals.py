#!/usr/bin/env python3
"""Checks the README's "What it does not do" against the built programs: every line of that
section is listed below with small inputs that the programs must refuse (a non-zero status and
the message in what they write), or with facts the build reports (counts, files). A line
without an entry, an entry whose line is gone, an input that runs, a message that changed or a
count the build no longer gives fails, so the section says only what the code refuses today.

    check_refusals.py SOURCE_DIR BUILD_DIR
"""

import concurrent.futures
import pathlib
import re
import subprocess
import sys
import tempfile

ALA2 = "ala2_gas"
WATER = "ala2_water"
LES = "les/ala2_gas_les1"
LES_WATER = "les/ala2_water_les1"
WATER_MOLECULE = ("\n\nO 0.0 -0.0757918 0.0\nH 0.8668118 0.6014358 0.0\n"
                  "H -0.8668118 0.6014358 0.0\n")


# ---- topology edits: a fixture's sections changed in the case's own folder ----------------

def set_section_value(text, flag, index, field):
    """The topology with the index-th field (0-based) of a section replaced by a text of the
    section's own width."""
    head = re.search(r"%FLAG " + flag + r"\s*\n%FORMAT\((\d+)[aIE](\d+)[^)]*\)\n", text)
    per_line, width = int(head.group(1)), int(head.group(2))
    line_start = head.end()
    for _ in range(index // per_line):
        line_start = text.index("\n", line_start) + 1
    at = line_start + (index % per_line) * width
    return text[:at] + field.ljust(width)[:width] + text[at + width:]


def add_section(text, flag, values):
    rows = ["".join(f"{v:16.8E}" for v in values[i:i + 5]) for i in range(0, len(values), 5)]
    return text.rstrip("\n") + f"\n%FLAG {flag}\n%FORMAT(5E16.8)\n" + "\n".join(rows) + "\n"


def pointers(text):
    body = text.split("%FLAG POINTERS", 1)[1].split("\n", 2)[2].split("%FLAG", 1)[0]
    return [int(v) for v in body.split()]


def polarizable(text):
    """Induced dipoles: IPOL 1 and a polarizability for every atom."""
    natom = pointers(text)[0]
    text = set_section_value(text, "IPOL", 0, "       1")
    return add_section(text, "POLARIZABILITY", [0.5] * natom)


def exp_vdw(text):
    """The exponential van der Waals model's three tables."""
    ntypes = pointers(text)[1]
    pairs = ntypes * (ntypes + 1) // 2
    for flag in ("EXPVDWMODEL_BETA", "EXPVDWMODEL_A", "EXPVDWMODEL_B"):
        text = add_section(text, flag, [1.0] * pairs)
    return text


def atomic_number(z):
    """Atom 2 of the dipeptide (a methyl H, in the first residue) given atomic number z."""
    return lambda text: set_section_value(text, "ATOMIC_NUMBER", 1, f"{z:8d}")


def atom_type(name):
    """Atom 2 of the dipeptide given another atom type."""
    return lambda text: set_section_value(text, "VELMO_ATOM_TYPE", 1, name)


# ---- the cases ------------------------------------------------------------------------------

class Engine:
    """An engine run (kestro, or kestro-les with les=True) of one option file."""

    def __init__(self, groups, message, system=ALA2, les=False, edit=None, args=(), files=None,
                 env=None, example=None):
        self.groups, self.message, self.system, self.les = groups, message, system, les
        self.edit, self.args, self.files, self.env = edit, list(args), files or {}, env or {}
        self.example = example  # examples/<example>.top and .crd in place of the system

    def run(self, source, build, work):
        data = source / "tests" / "data" / self.system
        top, crd = data / "system.top", data / "system.crd"
        if self.example:
            top, crd = (source / "examples" / (self.example + ext) for ext in (".top", ".crd"))
        if self.edit:
            edited = work / "system.top"
            edited.write_text(self.edit(top.read_text()))
            top = edited
        (work / "refused.in").write_text("refused\n" + self.groups.replace("$K", str(source)) +
                                         "\n")
        for name, text in self.files.items():
            (work / name).write_text(text.replace("$K", str(source)))
        program = build / "bin" / ("kestro-les" if self.les else "kestro")
        command = [str(program), "-O", "-i", "refused.in", "-o", "refused.out", "-p", str(top),
                   "-c", str(crd), "-r", "refused.rst"]
        command += [a.replace("$K", str(source)) for a in self.args]
        return command, self.env, ["refused.out"]


class Zarku:
    """A zarku job (the water molecule after the keyword line unless given)."""

    def __init__(self, keywords, message, molecule=WATER_MOLECULE, env=None, basis=None):
        self.keywords, self.message, self.molecule = keywords, message, molecule
        self.env, self.basis = env or {}, basis

    def run(self, source, build, work):
        (work / "job.in").write_text(self.keywords + self.molecule)
        env = {k: v.replace("$W", str(work)) for k, v in self.env.items()}
        if self.basis:
            self.basis(build, work)
            env["ZARKU_BASIS"] = str(work / "basis")
        return [str(build / "bin" / "zarku"), "job.in"], env, ["job.out"]


class Python:
    """A Python script with the build's modules; refused=False: it must run and print message
    (a fact the build reports) instead of failing with it."""

    def __init__(self, code, message, refused=True):
        self.code, self.message, self.refused = code, message, refused

    def run(self, source, build, work):
        env = {"PYTHONPATH": str(build / "python"), "K": str(source)}
        return ["/usr/bin/python3", "-c", self.code], env, []


class Fact:
    """A fact of the source or build folders: check(source, build) returns None or a failure."""

    def __init__(self, check):
        self.check = check


def g_basis(build, work):
    """The build's STO-3G with a g shell on hydrogen, as a basis folder of its own."""
    folder = work / "basis"
    folder.mkdir()
    sto = (build / "share" / "zarku" / "basis" / "STO-3G.BAS").read_text()
    h = sto.index("H      0\n")
    end = sto.index("****", h)
    sto = sto[:end] + "G    1   1.00\n      0.8000000000E+00      1.0000000000E+00\n" + sto[end:]
    (folder / "GTEST.BAS").write_text(sto)
    (folder / "basis_link").write_text("Basis-set index\n" + "#GTEST  g on H".ljust(38) +
                                       "GTEST.BAS\n")


def ecp_folder(build, work):
    """An ECP folder holding a file of the name the job asks for."""
    (work / "ecp").mkdir()
    (work / "ecp" / "LANL2DZ").write_text("O 2\n")


def no_file(pattern, where):
    def check(source, build):
        root = build if where == "build" else source
        found = [p for p in root.rglob(pattern) if ".git" not in p.parts]
        return f"{where} holds {found[0]}" if found else None
    return check


def has_files(folder, names):
    def check(source, build):
        missing = [n for n in names if not (source / folder / n).exists()]
        return f"{folder} has no {', '.join(missing)}" if missing else None
    return check


def setup_installs(package):
    def check(source, build):
        text = (source / "scripts" / "setup").read_text()
        return None if re.search(r"\b" + package + r"\b", text) else f"scripts/setup has no {package}"
    return check


def cntrl(keys):
    return f" &cntrl {keys} /"


GAS = "imin=1, maxcyc=1, ntb=0, cut=999.0"
GAS_MD = "imin=0, nstlim=1, ntb=0, cut=999.0"
BOX = "imin=1, maxcyc=1, ntb=1, cut=8.0"
CRIN = {"crin.txt": " &crset mode=1, type=1, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
                    " c=0.02,-0.03,0.01,0.04,0.0,0.02 /\n &crset at1=5, at2=6, at3=6 /\n"}
CR = "ifcr=1, crin='crin.txt'"
QM = " &qmmm qmmask=':1', qm_theory='{}', qmcharge={} /"


def qmmm(theory, charge=0, keys=GAS + ", igb=6", extra=""):
    return cntrl(keys + ", ifqnt=1") + "\n" + QM.format(theory, charge) + extra


def sebomd(hamiltonian):
    return (cntrl(GAS + ", ifqnt=1") + "\n &qmmm qm_theory='SEBOMD' /\n"
            f" &sebomd hamiltonian='{hamiltonian}' /")


def amoeba(keys, beads=2):
    return Engine(cntrl("imin=0, nstlim=1, ntb=1, cut=7.0, iamoeba=1, " + keys) +
                  f"\n &amoeba do_amoeba_nonbond=1, am_nbead={beads}, beeman_integrator=1 /",
                  f"AMOEBA beads (am_nbead = {beads}) are not run with",
                  example="amoeba_water")


# The commands' help, written by the library to the process's standard output, says which ones
# this build does not compute.
NUBRIX_HELP = """
import sys
from nubrix.analysis.action_ext import action_ext
from nubrix.analysis.analysis_ext import analysis_ext
module = action_ext if sys.argv[1] == "action" else analysis_ext
for name in dir(module):
    if name.startswith(("Action_", "Analysis_")):
        getattr(module, name)().help()
"""
NUBRIX_COUNTS = f"""
import subprocess, sys
counts = [subprocess.run([sys.executable, "-c", {NUBRIX_HELP!r}, kind], capture_output=True,
                         text=True, check=True).stdout.count(": not available in this build.")
          for kind in ("action", "analysis")]
print(f"{{counts[0]}} actions and {{counts[1]}} {{'analysis' if counts[1] == 1 else 'analyses'}}")
"""

NUBRIX_READ = r"""
import os, pathlib, struct
from nubrix.topology.topology import Topology
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
from nubrix.analysis.action_ext.actlane import compute
data = pathlib.Path(os.environ["K"], "tests/data/ala2_gas")
top = Topology(str(data / "system.top"))
traj = TrajectoryLorimax(str(data / "system.crd"), top)
pathlib.Path("frames.dcd").write_bytes(struct.pack("<i", 84) + b"CORD" + bytes(80) +
                                       struct.pack("<i", 84))
pathlib.Path("system.psf").write_text("PSF\n\n       1 !NTITLE\n")
refused = []
for what, call in (("nastruct", lambda: compute(["nastruct"], traj)),
                   ("a DCD file without atoms", lambda: TrajectoryLorimax("frames.dcd", top)),
                   ("a PSF file", lambda: Topology("system.psf"))):
    try:
        call()
    except ValueError as e:
        refused.append(what)
        print(e)
raise SystemExit("refused: " + ", ".join(refused))
"""

LIBRARY_GROUPS = r"""
import pykestro
options = pykestro.gas_input(1)
for key in ("nmropt", "itgtmd", "temap", "xray"):
    try:
        setattr(options, key, 1)
    except AttributeError:
        print(f"{key}: no such key of the library's input")
        continue
    print(f"{key} is a key of the library's input")
raise SystemExit(1)
"""


def pm6_without_alp(source, build, count):
    """The elements PM6 refuses with electrostatic embedding but not mechanical (atom 2 of the
    dipeptide made each element in turn)."""
    def case(z, embedding):
        # The element's valence electrons have the parity of z: the charge keeps the count even.
        groups = qmmm("PM6", (z + 1) % 2).replace("qmcharge=", f"qmmm_int={embedding}, qmcharge=")
        return Engine(groups, "NOT AVAILABLE FOR THIS ATOM", edit=atomic_number(z))
    cases = [(z, e, case(z, e)) for z in range(1, 87) for e in (1, 0)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        outcomes = list(pool.map(lambda c: run_case(c[2], source, build)[1], cases))
    refused = {(z, e) for (z, e, _), problem in zip(cases, outcomes) if problem is None}
    found = sorted(z for z in range(1, 87) if (z, 1) in refused and (z, 0) not in refused)
    if len(found) != count:
        return f"PM6 with electrostatic embedding refuses {len(found)} elements: {found}"
    return None


def count_in_line(pattern, check):
    """A fact holding a number the README line gives: check(source, build, number)."""
    return ("count", pattern, check)


# The opening words of each line of the section, and what the build must refuse for it.
REFUSALS = {
    "Parallel runs": [
        Engine(cntrl(GAS_MD + ", ineb=1"), "ineb = 1 must be 0 (it needs several processes)"),
        Engine(cntrl(GAS_MD + ", ievb=1"), "ievb = 1 must be 0 (it needs several processes)"),
        Engine(cntrl(GAS_MD + ", ipimd=2, ntt=4"),
               "not implemented yet: normal-mode path-integral dynamics (ipimd = 2 or 3) with "
               "one process group per bead"),
        Engine(cntrl(GAS_MD + ", icfe=1"), "numgroup must be 2 if icfe is set"),
        Python("import pykestro\no = pykestro.gas_input(1)\no.icfe = 1",
               "'icfe'"),
    ],
    "No GPU code": [
        Engine(qmmm("EXTERN", keys=GAS + ", igb=6").replace(":1", "@1-4") +
               "\n &zarku method='HF', basis='STO-3G', executable='zarku.cuda' /",
               "zarku.cuda", env={"PATH": "/usr/bin:/bin"}),
        Fact(no_file("zarku.cuda*", "build")),
    ],
    "Sampling": [
        Engine(cntrl(GAS_MD + ", igamd=1"),
               "igamd = 1 must be 0 (Gaussian accelerated MD is not built)"),
        Engine(cntrl("imin=0, nstlim=1, ntb=1, cut=7.0, iamoeba=1, ipimd=2, ntt=4") +
               "\n &amoeba do_amoeba_nonbond=1, am_nbead=2, beeman_integrator=1 /",
               "are not run with normal-mode path integrals or centroid MD (ipimd = 2 or 3)",
               example="amoeba_water"),
        amoeba("isgld=1"),
    ],
    "Charge relocation": [
        Engine(cntrl(GAS + ", ipb=1, " + CR), "charge relocation with Poisson-Boltzmann",
               files=CRIN),
        Engine(cntrl("imin=1, maxcyc=1, ntb=1, cut=7.0, iamoeba=1, " + CR) +
               "\n &amoeba do_amoeba_nonbond=1 /", "charge relocation with polarizable models",
               files=CRIN, example="amoeba_water"),
        Engine(cntrl(BOX + ", " + CR) + "\n &ewald ew_type=1 /",
               "charge relocation with the regular Ewald sum", system=WATER, files=CRIN),
        Engine(cntrl(GAS + ", ilrt=1, lrtmask=':1', " + CR),
               "charge relocation with linear interaction energies", files=CRIN),
        Engine(cntrl("imin=0, nstlim=1, ntb=1, cut=8.0, nrespa=2, " + CR),
               "charge relocation with multiple time steps", system=WATER, files=CRIN),
        Engine(qmmm("PM3").replace("ifqnt=1", "ifqnt=1, " + CR),
               "charge relocation with QM/MM", files=CRIN),
        Engine(cntrl(BOX + ", ips=1, " + CR), "ifcr > 0 and ips > 0: This combination is not",
               system=WATER, files=CRIN),
        Engine(cntrl(BOX + ", icnstph=2, " + CR),
               "ifcr (charge relocation) cannot be used with icnstph or icnste", system=WATER,
               files=CRIN, args=["-cpin", "$K/examples/ala2_water.cpin"]),
        Engine(cntrl(BOX + ", " + CR), "charge relocation with particle-mesh Ewald in the LES",
               system=LES_WATER, les=True, files=CRIN),
    ],
    "QM/MM": [
        Engine(qmmm("PM3", keys=BOX), "not implemented yet: QM/MM with induced dipoles",
               system=WATER, edit=polarizable),
        Engine(qmmm("PM3", keys=BOX) + "\n &ewald ew_type=1 /",
               "QM/MM needs the particle-mesh reciprocal sum (ew_type 0)", system=WATER),
        Engine(qmmm("PM3", keys=GAS + ", ipb=1"), "QMMM is not compatible with Poisson"),
        Engine(qmmm("XTB"), "Code was compiled without XTB support"),
        Engine(qmmm("DFTBPLUS"), "Code was compiled without DFTBPLUS support"),
        Engine(qmmm("TCPB"), "Code was compiled without TCPB"),
        Engine(qmmm("PDDGPM3_08"), "QM PDDG-PM3_08 NOT AVAILABLE FOR THIS ATOM"),
        Engine(qmmm("AM1D", 1), "QM AM1D NOT AVAILABLE FOR THIS ATOM", edit=atomic_number(12)),
        count_in_line(r"refuses the (\d+) elements without an `ALP`", pm6_without_alp),
        Engine(qmmm("DFTB").replace("qmcharge=0", "qmcharge=0, dftb_slko_path='$K/tests/data/'"),
               "qm2_dftb_check_slko_file"),
        Fact(no_file("*.skf", "build")),
    ],
    "SEBOMD": [
        Engine(sebomd("AM1"), 'symbol "Li  " unknown', edit=atom_type("Li")),
        Engine(sebomd("AM1/d-CB1"), "ERROR: NO PARAMETER FOR ATOM      1 (ATOMIC NUMBER =  6)"),
        *[Engine(sebomd(h), "ERROR: NO PARAMETER FOR ATOM      2 (ATOMIC NUMBER = 11)",
                 edit=atom_type("IP")) for h in ("MNDO", "AM1", "PM3", "RM1", "PM3PDDG")],
        Engine(sebomd("AM1").replace(GAS, BOX), 'symbol "Na+ " unknown',
               system="ions/ala2_water_nacl"),
    ],
    "The QM engine": [
        Zarku("HF BASIS=cc-pVTZ CHARGE=0 MULT=1", "Support for F functions is disabled"),
        Zarku("HF BASIS=GTEST CHARGE=0 MULT=1", "G functions are not supported", basis=g_basis),
        Zarku("HF BASIS=STO-3G CHARGE=0 MULT=1 ECP=LANL2DZ",
              "ECPs environment variable is not set"),
        Zarku("HF BASIS=STO-3G CHARGE=0 MULT=1 ECP=LANL2DZ", "| Error:",
              env={"ECPs": "$W/ecp"}, basis=None),
        Zarku("UHF MP2 BASIS=STO-3G CHARGE=0 MULT=3", "MP2 is available for closed-shell jobs"),
        Engine(qmmm("ZARKU").replace(":1", "@1-4") + "\n &zarku method='MP2', basis='STO-3G' /",
               "MP2 is not available through the job interface"),
        Engine(qmmm("ZARKU").replace(":1", "@1-4") +
               "\n &zarku keywords='HF BASIS=STO-3G CHARGE=0 MULT=1 FREQ' /",
               "FREQ is not available through the job interface"),
        Engine(qmmm("ZARKU").replace(":1", "@1-4") +
               "\n &zarku keywords='HF BASIS=STO-3G CHARGE=0 MULT=1 HESSIAN' /",
               "HESSIAN is not available through the job interface"),
    ],
    "The LES build": [
        Engine(cntrl(GAS + ", ipb=1"), "Error: LES is only compatible with IGB", system=LES,
               les=True),
        Engine(cntrl(GAS_MD + ", ntt=5"), "Error: LES is not compatible with ntt 5 to 8",
               system=LES, les=True),
        Engine(cntrl(GAS + ", vdwmodel=1"), "Error: LES is not compatible with vdwmodel",
               system=LES, les=True, edit=exp_vdw),
        Engine(cntrl(BOX + ", fswitch=6.0"), "Error: LES is not compatible with fswitch",
               system=LES_WATER, les=True),
        Engine(cntrl(GAS_MD + ", infe=1"), "Error: LES is not compatible with infe", system=LES,
               les=True),
        Engine(qmmm("PM3"), "Error: LES is not compatible with QM/MM", system=LES, les=True),
        Engine(cntrl(GAS + ", igb=1, alpb=1"), "Error: LES is not compatible with ALPB",
               system=LES, les=True),
        Engine(cntrl(GAS + ", igb=1, gbsa=1"), "Error: LES is not compatible with GBSA > 0",
               system=LES, les=True),
        Engine(cntrl(GAS), "Error: LES is not compatible with IPOL > 0", system=LES,
               les=True, edit=polarizable),
    ],
    "Outside programs and libraries": [
        Fact(setup_installs("nwchem")),
        Fact(has_files("platform/extqm", ["orca", "g16", "rungms", "terachem", "adf", "dmrcc",
                                          "qchem", "cns_solve"])),
        Engine(cntrl(GAS_MD + ", zund_do_calc=1"),
               "needs the free-energy library named by the environment variable ZUND_LIBRARY"),
        Engine(cntrl(GAS_MD + ", plumed=1"),
               "needs the kernel library named by the environment variable PLUMED_KERNEL"),
    ],
    "No learned models": [
        Engine(cntrl(GAS_MD) + "\n &dprc idprc=1 /", "Cannot use idprc>0 within &dprc"),
        Engine(cntrl(GAS + ", ipb=1") + "\n &pb sasopt=3 /",
               "sasopt = 3 must be between 0 and 2 (3, the learned surface, is not built)"),
    ],
    "The `ntmin` 3 and 4 minimiser": [
        Engine(cntrl("imin=5, maxcyc=1, ntmin=3, ntb=0, cut=999.0"),
               "imin = 5 with ntmin = 3: trajectory frames are minimised by the built-in"),
        Engine(cntrl("imin=5, maxcyc=1, ntmin=4, ntb=0, cut=999.0"),
               "imin = 5 with ntmin = 4: trajectory frames are minimised by the built-in"),
    ],
    "Analysis (`nubrix`)": [
        count_in_line(r"(\d+) actions and (\d+) analys[ei]s", None),
        Python(NUBRIX_READ, "refused: nastruct, a DCD file without atoms, a PSF file"),
        Python(NUBRIX_READ, "Action_NAstruct: not available in this build"),
    ],
    "The library road": [
        Python(LIBRARY_GROUPS, "nmropt: no such key of the library's input"),
        Python(LIBRARY_GROUPS, "xray: no such key of the library's input"),
    ],
}


def section_lines(readme):
    """The bullets of the section, each as one line."""
    text = readme.read_text()
    start = text.index("## What it does not do")
    end = text.find("\n## ", start + 1)
    end = len(text) if end < 0 else end
    bullets = []
    for line in text[start:end].splitlines():
        if line.startswith("- "):
            bullets.append(line[2:].strip())
        elif line.startswith("  ") and bullets:
            bullets[-1] += " " + line.strip()
    return bullets


def run_case(case, source, build):
    """(what was run, None) when the case holds, else (what was run, the failure)."""
    if isinstance(case, Fact):
        return "fact", case.check(source, build)
    with tempfile.TemporaryDirectory(prefix="kestro_refusal_") as work:
        work = pathlib.Path(work)
        command, extra_env, logs = case.run(source, build, work)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(work), "OMP_NUM_THREADS": "1",
               "OPENBLAS_NUM_THREADS": "1", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}
        env.update(extra_env)
        try:
            done = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True,
                                  errors="replace", timeout=120)
        except subprocess.TimeoutExpired:
            return " ".join(command[:2]), "ran past 120 s"
        printed = done.stdout + done.stderr
        for log in logs:
            if (work / log).exists():
                printed += (work / log).read_text(errors="replace")
    what = getattr(case, "groups", None) or getattr(case, "keywords", None) or command[-1]
    what = " ".join(what.split())[:110]
    refused = getattr(case, "refused", True)
    if refused and done.returncode == 0:
        return what, "ran with status 0: not refused"
    if not refused and done.returncode != 0:
        return what, f"failed with status {done.returncode}:\n{printed[-600:]}"
    if case.message not in printed:
        tail = "\n".join(printed.strip().splitlines()[-6:])
        return what, f"does not write {case.message!r}; its last lines:\n{tail}"
    return what, None


def run_count(entry, bullet, source, build):
    _, pattern, check = entry
    m = re.search(pattern, bullet)
    if not m:
        return "count", f"the line no longer says {pattern!r}"
    if check is None:  # the nubrix counts, printed by the build's modules
        case = Python(NUBRIX_COUNTS, m.group(0), refused=False)
        return run_case(case, source, build)
    return "count", check(source, build, int(m.group(1)))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source = pathlib.Path(sys.argv[1]).resolve()
    build = pathlib.Path(sys.argv[2]).resolve()
    bullets = section_lines(source / "README.md")
    failures = []
    for bullet in bullets:
        if not any(bullet.startswith(key) for key in REFUSALS):
            failures.append(f"README line with no refusal listed here: {bullet[:60]!r}")
    jobs = []
    for key, cases in REFUSALS.items():
        lines = [b for b in bullets if b.startswith(key)]
        if not lines:
            failures.append(f"no README line starts with {key!r} any more")
            continue
        jobs += [(key, lines[0], case) for case in cases]

    def one(job):
        key, bullet, case = job
        if isinstance(case, tuple):
            return key, run_count(case, bullet, source, build)
        return key, run_case(case, source, build)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for key, (what, problem) in pool.map(one, jobs):
            if problem:
                failures.append(f"{key}: {what}: {problem}")
    for f in failures:
        print(f)
    if failures:
        return 1
    print(f"every line of 'What it does not do' is refused by the build ({len(bullets)} lines, "
          f"{len(jobs)} checks)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
