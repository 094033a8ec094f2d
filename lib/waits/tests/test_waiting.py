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


DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data" / "ala2_gas"
MDIN = ("two threads\n &cntrl\n  imin = 0, nstlim = 60, dt = 0.001, ntb = 0, igb = 6,\n"
        "  cut = 999.0, ntpr = 20, ntwr = 60,\n /\n")


def md_run(tmp_path, settings, limit=None):
    """A 2-thread MD run of the gas dipeptide with the caller's settings; its log's text."""
    import resource
    mdin = tmp_path / "md.in"
    mdin.write_text(MDIN)
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KESTRO_CORE_VIEW")}
    env.update(settings, OMP_NUM_THREADS="2")
    out = tmp_path / "md.out"

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    p = subprocess.run([str(BIN / "kestro"), "-O", "-i", str(mdin), "-o", str(out), "-p",
                        str(DATA / "system.top"), "-c", str(DATA / "system.crd"), "-r",
                        str(tmp_path / "md.rst"), "-inf", str(tmp_path / "mdinfo")],
                       env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120,
                       preexec_fn=limited if limit else None)
    assert p.returncode == 0, p.stderr[-2000:]
    return out.read_text()


def handed_view(free):
    """The view of the cores as a parent run hands it to the programs it starts: this process."""
    return {"KESTRO_CORE_VIEW": f"{os.getpid()} {len(os.sched_getaffinity(0))} {free}"}


def waits_line(log):
    m = re.search(r"^\| (Waiting threads .*)$", log, re.M)
    assert m, log[-2000:]
    return m.group(1)


# (name, the view handed to the run as free cores or None, the spin, the reason)
CHOICES = [
    ("free cores take the long spin", "all", "10000",
     r"cores were [0-9.]+ free as the run that started this program saw them for its 2 threads$"),
    ("taken cores take the short spin", 0.0, "100",
     r"were 0\.0 free as the run that started this program saw them for its 2 threads: other work"),
]


@pytest.mark.parametrize("name,free,spin,why", CHOICES, ids=[c[0] for c in CHOICES])
def test_threaded_run_takes_the_waits_its_cores_call_for(tmp_path, name, free, spin, why):
    # The run takes the view its parent hands it (no look of its own) and says what it chose.
    cores = len(os.sched_getaffinity(0))
    line = waits_line(md_run(tmp_path, handed_view(cores if free == "all" else free)))
    assert re.search(why, line.split(";")[0]), line
    # A later look (after a second of the run) may switch them: the log then says so.
    if "looked at again" not in line:
        assert line.startswith(f"Waiting threads spin {spin} rounds, then sleep: "), line


def test_callers_waits_are_kept_and_said_to_be_the_callers(tmp_path):
    line = waits_line(md_run(tmp_path, {"GOMP_SPINCOUNT": "5000", **handed_view(0.0)}))
    assert line.startswith(
        "Waiting threads wait: as the caller's OMP_WAIT_POLICY or GOMP_SPINCOUNT sets them"), line


def sanitized():
    """AddressSanitizer reserves terabytes of address space: no run of it fits under ulimit -v."""
    libs = subprocess.run(["ldd", str(BIN / "kestro")], capture_output=True, text=True).stdout
    return "libasan" in libs or "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(sanitized(), reason="a sanitized build cannot run under ulimit -v")
def test_run_under_an_address_space_limit_keeps_the_waits_there_are(tmp_path):
    # Under ulimit -v a team parked for the short spin might not start, and libgomp ends the
    # process when a thread does not: the run keeps the long spin and ends normally.
    line = waits_line(md_run(tmp_path, handed_view(0.0), limit=1 << 30))
    assert line.startswith("Waiting threads spin 10000 rounds, then sleep: "), line
    assert "the address-space limit (ulimit -v)" in line, line
