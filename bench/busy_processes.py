"""Busy processes of the benchmarks' own: spinning loops that stand for other work on a machine."""

import os
import subprocess

BUSY = "import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end:\n    pass\n"


def start_busy(n, seconds, cores=None):
    """Starts n spinning processes, each ending itself after `seconds` at the latest; with `cores`
    the k-th is pinned to cores[k % len(cores)], else the scheduler places them."""
    procs = []
    for k in range(n):
        pre = None
        if cores:
            pre = lambda c=cores[k % len(cores)]: os.sched_setaffinity(0, {c})  # noqa: E731
        procs.append(subprocess.Popen(["/usr/bin/python3", "-c", BUSY.format(seconds=seconds)],
                                      preexec_fn=pre))
    return procs


def stop_busy(procs):
    """Ends the processes start_busy started, killing any that do not end within 10 s."""
    for p in procs:
        p.terminate()
    for p in procs:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
