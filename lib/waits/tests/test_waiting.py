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
# Enough steps that the look over the run's first steps is taken (40 ms of them).
MDIN = ("two threads\n &cntrl\n  imin = 0, nstlim = 4000, dt = 0.001, ntb = 0, igb = 6,\n"
        "  cut = 999.0, ntpr = 1000, ntwr = 4000,\n /\n")


def md_run(tmp_path, settings, limit=None, cores=None):
    """A 2-thread MD run of the gas dipeptide with the caller's settings (under an address-space
    limit, on some cores); its log's text and libgomp's report of its settings."""
    import resource
    mdin = tmp_path / "md.in"
    mdin.write_text(MDIN)
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KESTRO_CORE_VIEW")}
    env.update(settings, OMP_NUM_THREADS="2", OMP_DISPLAY_ENV="verbose")
    out = tmp_path / "md.out"

    def child():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        if cores:
            os.sched_setaffinity(0, cores)

    p = subprocess.run([str(BIN / "kestro"), "-O", "-i", str(mdin), "-o", str(out), "-p",
                        str(DATA / "system.top"), "-c", str(DATA / "system.crd"), "-r",
                        str(tmp_path / "md.rst"), "-inf", str(tmp_path / "mdinfo")],
                       env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120,
                       preexec_fn=child)
    assert p.returncode == 0, p.stderr[-2000:]
    return out.read_text(), p.stderr


def core_list(cores):
    """Cores as the view names them: "0-2,5"."""
    cores, parts = sorted(cores), []
    k = 0
    while k < len(cores):
        e = k
        while e + 1 < len(cores) and cores[e + 1] == cores[e] + 1:
            e += 1
        parts.append(str(cores[k]) if e == k else f"{cores[k]}-{cores[e]}")
        k = e + 1
    return ",".join(parts)


def handed_view(free, cores=None):
    """The view of the cores as a parent run hands it to the programs it starts: this process."""
    cores = os.sched_getaffinity(0) if cores is None else cores
    return {"KESTRO_CORE_VIEW": f"{os.getpid()} {len(cores)} {free:.3f} {core_list(cores)}"}


def waits_line(log):
    m = re.search(r"^\| (Waiting threads .*)$", log, re.M)
    assert m, log[-2000:]
    return m.group(1)


def test_program_started_for_a_step_takes_the_short_spin_from_the_start(tmp_path):
    # A run hands the programs it starts its view of the cores: the program takes no look of its
    # own, and sets libgomp's short spin before libgomp starts, whatever the view says.
    for free in (0.0, float(len(os.sched_getaffinity(0)))):
        log, report = md_run(tmp_path, handed_view(free))
        line = waits_line(log)
        assert line.startswith("Waiting threads spin 100 rounds, then sleep: a program started "
                               "by a run for one of its steps"), line
        assert f"{free:.1f} free as the run saw them" in line, line
        spin = re.search(r"GOMP_SPINCOUNT = '(\d+)'", report)
        if spin:
            assert spin.group(1) == "100", report


def test_a_view_that_is_not_one_of_the_programs_own_cores_is_no_view(tmp_path):
    # The setting is read once and whole: text that only starts with the parent's pid, a view of
    # more cores than the program has, or of other cores, makes no program started for a step;
    # the program takes its own look, and libgomp's spin is not the short one.
    core = min(os.sched_getaffinity(0))
    other = (core + 1) % os.cpu_count()
    for name, view, cores in (
            ("the pid and garbage", {"KESTRO_CORE_VIEW": f"{os.getpid()} garbage"}, None),
            ("999 cores on one", {"KESTRO_CORE_VIEW": f"{os.getpid()} 999 999 {core}"}, {core}),
            ("another core", handed_view(1.0, {other}), {core})):
        log, report = md_run(tmp_path, view, cores=cores)
        line = waits_line(log)
        assert "started by a run" not in line, (name, line)
        spin = re.search(r"GOMP_SPINCOUNT = '(\d+)'", report)
        if spin:
            assert spin.group(1) != "100", (name, report)


def test_threads_sharing_a_core_do_not_take_the_long_spin_by_the_look(tmp_path):
    # Two threads on one core: the look can never find a core for each, so the run starts with
    # the short spin ("other work shares them") or times both ("the first steps decide").
    core = min(os.sched_getaffinity(0))
    line = waits_line(md_run(tmp_path, {}, cores={core})[0])
    assert re.search(r"the run's 1 cores were [0-9.]+ free over the run's first \d+ ms for its 2 "
                     r"threads"
                     r"(: other work shares them|, within a core of the count, so the first steps "
                     r"decide)", line), line


def test_callers_waits_are_kept_and_said_to_be_the_callers(tmp_path):
    line = waits_line(md_run(tmp_path, {"GOMP_SPINCOUNT": "5000", **handed_view(0.0)})[0])
    assert line.startswith(
        "Waiting threads wait: as the caller's OMP_WAIT_POLICY or GOMP_SPINCOUNT sets them"), line


def sanitized():
    """AddressSanitizer reserves terabytes of address space: no run of it fits under ulimit -v."""
    libs = subprocess.run(["ldd", str(BIN / "kestro")], capture_output=True, text=True).stdout
    return "libasan" in libs or "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(sanitized(), reason="a sanitized build cannot run under ulimit -v")
def test_run_under_an_address_space_limit_keeps_the_waits_there_are(tmp_path):
    # Under ulimit -v a team parked for the short spin might not start, and libgomp ends the
    # process when a thread does not: two threads on one core (where the look asks for the short
    # spin) keep the long spin and end normally.
    core = min(os.sched_getaffinity(0))
    line = waits_line(md_run(tmp_path, {}, limit=1 << 30, cores={core})[0])
    assert line.startswith("Waiting threads spin 10000 rounds, then sleep: "), line
    assert "the address-space limit (ulimit -v)" in line, line
