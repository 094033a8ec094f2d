"""Repeated calls keep no Python objects and no memory: traced Python allocations and the
resident size stay flat over 10^4 energy calls."""

import gc
import os
import sys
import tracemalloc

import numpy as np

import pykestro
from conftest import restart, set_up

CALLS = 10_000


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def sanitizer_loaded():
    """AddressSanitizer holds freed blocks in quarantine, so the resident size grows by design;
    its leak detector reports what stays allocated instead."""
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


def test_energy_calls_leak_nothing():
    x, _ = restart("ala2_gas")
    set_up("ala2_gas", pykestro.gas_input(5))
    positions = np.asarray(x)

    def calls(n):
        for i in range(n):
            energy, forces = pykestro.energy_forces(numpy=bool(i & 1))
            if i % 100 == 0:
                pykestro.set_positions(positions if i & 2 else x)
                pykestro.get_positions()

    calls(1000)  # warm-up: free lists, interned values, NumPy's caches
    gc.collect()
    refs = (sys.getrefcount(None), sys.getrefcount(pykestro.EnergyTerms),
            sys.getrefcount(True), sys.getrefcount(False))
    tracemalloc.start()
    traced0 = tracemalloc.get_traced_memory()[0]
    rss0 = resident_bytes()
    calls(CALLS)
    gc.collect()
    traced = tracemalloc.get_traced_memory()[0] - traced0
    rss = resident_bytes() - rss0
    tracemalloc.stop()
    after = (sys.getrefcount(None), sys.getrefcount(pykestro.EnergyTerms),
             sys.getrefcount(True), sys.getrefcount(False))

    # One kept EnergyTerms alone would be more than 10^4 * 1 KiB.
    assert traced < 64 * 1024, traced
    # One kept force buffer would be 10^4 * 528 bytes.
    assert rss < 2 * 1024 * 1024 or sanitizer_loaded(), rss
    # A reference taken and never given back would move a count by about 10^4.
    for b, a in zip(refs, after):
        assert abs(a - b) < 100, (refs, after)
