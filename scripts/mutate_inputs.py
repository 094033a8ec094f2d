#!/usr/bin/python3
"""Runs the kestro program on mutated copies of its four inputs and sorts what it does.

The inputs are those of a short PME run of the solvated dipeptide (tests/data/ala2_water): the
topology, the text coordinates, a NetCDF restart made by the program itself, and the option file.
Each mutant changes one of them: bytes flipped, the file cut, a line lost or doubled, a number
replaced by a hostile one (0, negative, NaN, huge, ...); the NetCDF restart gets its binary
counterparts (bytes flipped, cut, a block lost or doubled, a double of its data replaced).

Every run ends in one of:
  ran       status 0
  refused   status 1 (or another non-zero status the program chose) with a message on standard
            error that names the mutated file or an item of it (a key, a section, an atom)
  unnamed   stopped with a message that names neither, or with no message
  raw       a message with bytes that are no text
  crash     ended by a signal or by a status that stands for one
  long      still stepping at the time limit (a mutant that asks for a long run: nstlim huge)
  timeout   still running after the time limit, with no step in its log

Usage: scripts/mutate_inputs.py [--program build/bin/kestro] [--mutants 300] [--seed 1]
                                [--jobs 4] [--keep DIR]
The figures are printed as a table; the mutants of every outcome but ran and refused are listed
with their stderr, and kept in --keep when given. Exit status 1 when any run crashed, timed out,
or stopped without naming what it refused.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM = os.path.join(ROOT, "tests", "data", "ala2_water")

OPTIONS = """solvated dipeptide, a few PME steps
 &cntrl
  imin = 0, nstlim = 4, dt = 0.002, ntt = 3, gamma_ln = 2.0, tempi = 300.0, temp0 = 300.0,
  ig = 71, ntb = 1, cut = 8.0, ntc = 2, ntf = 2, ntpr = 2, ntwx = 2, ntwr = 2, ntwe = 2,
  ioutfm = 1, ntxo = 2, irest = IREST, ntx = NTX,
 /
 &ewald
  nfft1 = 30, nfft2 = 30, nfft3 = 30, order = 4,
 /
"""

HOSTILE = ["0", "-0", "-1", "-7", "1e300", "-1e300", "nan", "NaN", "inf", "-inf", "1e-300",
           "99999999", "2147483647", "2147483648", "-2147483648", "1e8", "6000.0", "*******",
           "1.0d400", "", "+", "1e", "0x10", "12345678901234567890"]
HOSTILE_DOUBLES = [0.0, -0.0, -1.0, 1e300, -1e300, float("nan"), float("inf"), float("-inf"),
                   1e-300, 6000.0, 1e8, 2.0 ** 31]

NUMBER = re.compile(rb"[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?")
SIGNAL_STATUS = {134, 136, 137, 139}  # SIGABRT, SIGFPE, SIGKILL, SIGSEGV as a shell reports them


def text_mutant(data, rng):
    """One mutation of a text file; (kind, bytes)."""
    lines = data.split(b"\n")
    kind = rng.choice(["flip", "cut", "lost line", "doubled line", "hostile number"])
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
    spans = [m.span() for m in NUMBER.finditer(data)]
    if not spans:
        return "flip", data
    a, e = rng.choice(spans)
    value = rng.choice(HOSTILE).encode()
    width = e - a
    # Keep the columns of fixed-format fields where the value fits.
    if len(value) < width:
        value = value.rjust(width)
    return kind, data[:a] + value + data[e:]


def netcdf_mutant(data, rng):
    """One mutation of a NetCDF (classic, big-endian) file; (kind, bytes)."""
    kind = rng.choice(["flip", "cut", "lost block", "doubled block", "hostile number"])
    b = bytearray(data)
    if kind == "flip":
        # Half of them in the header, where the layout lives.
        for _ in range(rng.randint(1, 8)):
            at = rng.randrange(min(len(b), 1024)) if rng.random() < 0.5 else rng.randrange(len(b))
            b[at] = rng.randrange(256)
        return kind, bytes(b)
    if kind == "cut":
        return kind, bytes(b[: rng.randrange(len(b))])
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


def run(program, folder, args, timeout):
    try:
        p = subprocess.run([program] + args, cwd=folder, capture_output=True, timeout=timeout,
                           env=dict(os.environ, OMP_NUM_THREADS="1"))
        return p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        return None, e.stderr or b""


def items_of(role, original):
    """Words a message may name for a mutant of this input."""
    if role == "options":
        return set(re.findall(r"[a-z_][a-z_0-9]*", original.decode())) | {"cntrl", "ewald"}
    if role == "topology":
        return set(re.findall(r"%FLAG (\w+)", original.decode())) | {
            "atom", "atoms", "Residue", "residue", "bond", "POINTERS"}
    return {"atom", "atoms", "bond", "box"}


def classify(code, err, names, items, log):
    text = err.decode("latin-1")
    if code is None:
        return "long" if log.count(b" NSTEP =") >= 2 else "timeout"
    if code < 0 or code in SIGNAL_STATUS:
        return "crash"
    if code == 0:
        return "ran"
    if any(b < 0x20 and b not in (0x0a, 0x09) or b >= 0x7f for b in err):
        return "raw"
    message = text.strip()
    if not message:
        return "unnamed"
    if any(n in text for n in names):
        return "refused"
    words = set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", text))
    if words & items or {w.lower() for w in words} & items:
        return "refused"
    return "unnamed"


def prepare(program, work):
    """The four inputs in `work`: topology, text coordinates, NetCDF restart, option file."""
    shutil.copy(os.path.join(SYSTEM, "system.top"), os.path.join(work, "system.top"))
    shutil.copy(os.path.join(SYSTEM, "system.crd"), os.path.join(work, "system.crd"))
    with open(os.path.join(work, "start.in"), "w") as f:
        f.write(OPTIONS.replace("IREST", "0").replace("NTX", "1"))
    with open(os.path.join(work, "resume.in"), "w") as f:
        f.write(OPTIONS.replace("IREST", "1").replace("NTX", "5"))
    code, err = run(program, work, ["-O", "-i", "start.in", "-o", "start.out", "-p", "system.top",
                                    "-c", "system.crd", "-r", "system.rst", "-x", "start.nc",
                                    "-inf", "start.info", "-e", "start.en"], 300)
    if code != 0:
        sys.exit("the run that makes the NetCDF restart failed:\n" + err.decode("latin-1"))


def one(program, work, role, index, data, timeout):
    folder = os.path.join(work, "m%s%04d" % (role[0], index))
    os.makedirs(folder)
    files = {"topology": ("system.top", "system.top"),
             "coordinates": ("system.crd", "system.crd"),
             "restart": ("system.rst", "system.rst"),
             "options": ("md.in", None)}
    name = files[role][0]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    top = name if role == "topology" else os.path.join(work, "system.top")
    crd = name if role in ("coordinates", "restart") else os.path.join(work, "system.crd")
    mdin = name if role == "options" else os.path.join(
        work, "resume.in" if role == "restart" else "start.in")
    code, err = run(program, folder, ["-O", "-i", mdin, "-o", "md.out", "-p", top, "-c", crd,
                                      "-r", "md.rst", "-x", "md.nc", "-e", "md.en", "-inf",
                                      "mdinfo"], timeout)
    return folder, name, code, err


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "bin", "kestro"))
    ap.add_argument("--mutants", type=int, default=300, help="mutants of each input")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--keep", help="folder that keeps the mutants of the outcomes listed")
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    work = tempfile.mkdtemp(prefix="kestro_mutants_")
    try:
        prepare(program, work)
        originals = {
            "topology": open(os.path.join(work, "system.top"), "rb").read(),
            "coordinates": open(os.path.join(work, "system.crd"), "rb").read(),
            "restart": open(os.path.join(work, "system.rst"), "rb").read(),
            "options": open(os.path.join(work, "start.in"), "rb").read(),
        }
        rng = random.Random(a.seed)
        jobs = []
        for role, data in originals.items():
            make = netcdf_mutant if role == "restart" else text_mutant
            for i in range(a.mutants):
                kind, mutant = make(data, rng)
                jobs.append((role, i, kind, mutant))
        figures = {}
        listed = []
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            futures = {pool.submit(one, program, work, role, i, m, a.timeout): (role, kind)
                       for role, i, kind, m in jobs}
            for fut in concurrent.futures.as_completed(futures):
                role, kind = futures[fut]
                folder, name, code, err = fut.result()
                names = {name, os.path.join(folder, name)}
                log_path = os.path.join(folder, "md.out")
                log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
                outcome = classify(code, err, names, items_of(role, originals[role]), log)
                figures.setdefault(role, {}).setdefault(outcome, 0)
                figures[role][outcome] += 1
                if outcome not in ("ran", "refused", "long"):
                    listed.append((role, kind, folder, code, err))
                    if a.keep:
                        os.makedirs(a.keep, exist_ok=True)
                        shutil.copytree(folder, os.path.join(a.keep, os.path.basename(folder)),
                                        dirs_exist_ok=True)
                shutil.rmtree(folder, ignore_errors=True)
        outcomes = ["ran", "refused", "long", "unnamed", "raw", "crash", "timeout"]
        print("%-12s %8s " % ("input", "mutants") + " ".join("%8s" % o for o in outcomes))
        for role in originals:
            f = figures.get(role, {})
            print("%-12s %8d " % (role, sum(f.values())) +
                  " ".join("%8d" % f.get(o, 0) for o in outcomes))
        for role, kind, folder, code, err in sorted(listed, key=lambda x: x[2]):
            print("\n--- %s (%s), %s, status %s:\n%s" % (
                role, kind, os.path.basename(folder), code,
                err.decode("latin-1")[-1500:]))
        return 1 if listed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
