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
