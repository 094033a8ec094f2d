"""How OpenMP threads wait in the suite's programs and modules: the long bounded spin, then sleep,
when the caller chose nothing (the short spin is switched on at run time, for runs whose cores
other work shares), and the caller's OMP_WAIT_POLICY or GOMP_SPINCOUNT is kept. Read back from
libgomp's own report of its settings (OMP_DISPLAY_ENV=verbose) in a child process; a threaded MD
run's log says which spin its threads took and why."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

BIN = pathlib.Path(os.environ["KESTRO_BIN_DIR"])
LIB = pathlib.Path(os.environ["KESTRO_LIB_DIR"])

# After loading, the host's environment must be the one it was given.
READ_BACK = (
    "import ctypes\n"
    "getenv = ctypes.CDLL(None).getenv\n"
    "getenv.restype = ctypes.c_char_p\n"
    "v = getenv(b'OMP_WAIT_POLICY')\n"
    "print('policy after load:', 'unset' if v is None else repr(v.decode()))\n"
    "v = getenv(b'GOMP_SPINCOUNT')\n"
    "print('spin count after load:', 'unset' if v is None else repr(v.decode()))\n"
)

LAUNCHERS = {
    "kestro program": [str(BIN / "kestro"), "-h"],
    "zarku program": [str(BIN / "zarku"), "--version"],
    "pykestro": [sys.executable, "-c", "import pykestro\n" + READ_BACK],
    "nubrix module": [sys.executable, "-c", "import nubrix.math.math_ext\n" + READ_BACK],
    "library loaded by a driver": [
        sys.executable, "-c", f"import ctypes\nctypes.CDLL({str(LIB / 'libkestro.so')!r})\n" + READ_BACK],
}

# The suite's own setting, whatever the machine's load: the short spin comes at run time.
CHOSEN = "10000"

# (name, caller's settings, libgomp's spin count, OMP_WAIT_POLICY and GOMP_SPINCOUNT seen by the
# host after loading)
CASES = [
    ("nothing set", {}, CHOSEN, "unset", "unset"),
    ("empty policy", {"OMP_WAIT_POLICY": ""}, CHOSEN, "''", "unset"),
    ("both empty", {"OMP_WAIT_POLICY": "", "GOMP_SPINCOUNT": ""}, CHOSEN, "''", "''"),
    ("active kept", {"OMP_WAIT_POLICY": "active"}, "30000000000", "'active'", "unset"),
    ("passive kept", {"OMP_WAIT_POLICY": "passive"}, "0", "'passive'", "unset"),
    ("spin count kept", {"GOMP_SPINCOUNT": "20000"}, "20000", "unset", "'20000'"),
]


def run(command, settings):
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    env.update(settings, OMP_DISPLAY_ENV="verbose")
    p = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    spin = re.search(r"GOMP_SPINCOUNT = '(\d+)'", p.stderr)
    if spin is None:
        pytest.skip("the OpenMP run-time does not report GOMP_SPINCOUNT")
    after = re.search(r"policy after load: (.*)", p.stdout)
    spin_after = re.search(r"spin count after load: (.*)", p.stdout)
    return spin.group(1), after.group(1) if after else None, spin_after.group(1) if spin_after else None


@pytest.mark.parametrize("launcher", LAUNCHERS)
@pytest.mark.parametrize("name,settings,spin,after,spin_after", CASES, ids=[c[0] for c in CASES])
def test_waiting_follows_the_callers_choice(launcher, name, settings, spin, after, spin_after):
    seen, seen_after, seen_spin_after = run(LAUNCHERS[launcher], settings)
    assert seen in spin if isinstance(spin, tuple) else seen == spin, \
        f"{launcher}, {name}: libgomp's spin count {seen}"
    if launcher not in ("kestro program", "zarku program"):
        assert seen_after == after, f"{launcher}, {name}: the host's environment after loading"
        assert seen_spin_after == spin_after, f"{launcher}, {name}: the host's spin count after loading"


def test_threaded_run_says_how_its_threads_wait(tmp_path):
    # Two threads of the dipeptide: the log names the spin and the reason; a caller's spin count
    # is kept and said to be the caller's.
    data = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data" / "ala2_gas"
    mdin = tmp_path / "md.in"
    mdin.write_text("two threads\n &cntrl\n  imin = 0, nstlim = 60, dt = 0.001, ntb = 0, igb = 6,\n"
                    "  cut = 999.0, ntpr = 20, ntwr = 60,\n /\n")
    for settings, want in (({}, r"\| Waiting threads spin (10000|100) rounds, then sleep: .*cores"),
                           ({"GOMP_SPINCOUNT": "5000"},
                            r"\| Waiting threads wait: as the caller's OMP_WAIT_POLICY or GOMP_SPINCOUNT")):
        env = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
        env.update(settings, OMP_NUM_THREADS="2")
        out = tmp_path / "md.out"
        subprocess.run([str(BIN / "kestro"), "-O", "-i", str(mdin), "-o", str(out), "-p",
                        str(data / "system.top"), "-c", str(data / "system.crd"), "-r",
                        str(tmp_path / "md.rst"), "-inf", str(tmp_path / "mdinfo")],
                       env=env, cwd=tmp_path, check=True, capture_output=True, timeout=120)
        assert re.search(want, out.read_text()), settings
