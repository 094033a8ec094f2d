"""The child body shared by the bench scripts that time the PME water-box call.

Run as `python3 -c <text> <python dir> <build python dir> <data dir> <calls> ...`: sets up the
large water box through pykestro, makes one untimed call (pair list and FFT plans), then leaves
the times of `calls` energy-and-force calls in `times`; each script appends what it prints.
"""

WATER_CALLS = r"""
import statistics, sys, time
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import pykestro
from topology_files import read_restart
data, calls = sys.argv[3], int(sys.argv[4])
x, box = read_restart(data + "/water_box_large/system.crd")
pykestro.setup(data + "/water_box_large/system.top", x.ravel().tolist(), box,
               pykestro.pme_input(), None)
pykestro.energy_forces()
times = []
for _ in range(calls):
    t = time.perf_counter()
    pykestro.energy_forces()
    times.append(time.perf_counter() - t)
pykestro.cleanup()
"""

# The call as callers drive it: each call first hands in moved positions (the box's own moved by
# up to `shift` A along each axis, new ones every call, made before the timing) through
# set_positions, then asks for the energy and forces; `moves` and `calls` give the times of each
# part and `whole` of both. Run as WATER_CALLS with <shift> after <calls>, and `numpy` after it
# to take the forces as a NumPy array (numpy=True) instead of a list.
WATER_ROAD = r"""
import statistics, sys, time
import numpy as np
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import pykestro
from topology_files import read_restart
data, calls, shift = sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
as_array = sys.argv[6:7] == ["numpy"]
x, box = read_restart(data + "/water_box_large/system.crd")
x = np.ascontiguousarray(np.reshape(x, (-1, 3)), dtype=np.float64)
rng = np.random.default_rng(7)
moved = [x + rng.uniform(-shift, shift, x.shape) for _ in range(calls + 1)]
pykestro.setup(data + "/water_box_large/system.top", x.ravel().tolist(), box,
               pykestro.pme_input(), None)
pykestro.set_positions(moved[-1])
pykestro.energy_forces(numpy=as_array)
moves, times, whole = [], [], []
for k in range(calls):
    t0 = time.perf_counter()
    pykestro.set_positions(moved[k])
    t1 = time.perf_counter()
    pykestro.energy_forces(numpy=as_array)
    t2 = time.perf_counter()
    moves.append(t1 - t0)
    times.append(t2 - t1)
    whole.append(t2 - t0)
pykestro.cleanup()
"""
