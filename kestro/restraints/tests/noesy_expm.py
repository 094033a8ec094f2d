#!/usr/bin/python3
"""Writes tests/data/nmr_observables/noesy_expm.txt: the NOESY propagators exp(-tau R) of a
proton pair and of six protons, the reference of the long-mixing-time volumes.

R is built here from the proton positions: for single protons D = r^-6, the spectral densities
J0 = 56.96283725779122 t, J1 = 170.88851177337366 t / (1 + L t^2), J2 = 341.77702354674733 t /
(1 + 4 L t^2) with L = (2 pi omega 1e-3)^2 and t = taurot (two protons of correlation time
2 taurot), cross rates (J2 - J0) D, diagonal rates the sum of (J0 + J1 + J2) D over the partners.

Run from the repository root with Debian's /usr/bin/python3 (python3-scipy 1.10.1)."""
import math

import numpy as np
import scipy
import scipy.linalg

CASES = {
    "pair": dict(taurot=1.0, omega=500.0, tau=0.5,
                 xyz=[(0.0, 0.0, 0.0), (0.0, 0.0, 2.0)]),
    "six": dict(taurot=1.5, omega=600.0, tau=0.3,
                xyz=[(0.0, 0.0, 0.0), (2.1, 0.3, -0.4), (0.8, 2.4, 0.6),
                     (-1.3, 1.1, 1.9), (1.7, -1.6, 2.2), (3.0, 2.0, 1.5)]),
}


def propagator(taurot, omega, tau, xyz):
    x = np.array(xyz)
    n = len(x)
    t = taurot  # 2 taurot * 2 taurot / (2 taurot + 2 taurot)
    lf = (2.0 * math.pi * omega * 1e-3) ** 2
    j0 = 56.96283725779122 * t
    j1 = 170.88851177337366 * t / (1.0 + lf * t * t)
    j2 = 341.77702354674733 * t / (1.0 + 4.0 * lf * t * t)
    r = np.zeros((n, n))
    for k in range(n):
        for m in range(n):
            if k != m:
                d = np.linalg.norm(x[k] - x[m]) ** -6
                r[k, m] = (j2 - j0) * d
                r[k, k] += (j0 + j1 + j2) * d
    return scipy.linalg.expm(-tau * r)


lines = [
    "# exp(-tau R) of NOESY relaxation matrices of single protons (see the script)",
    f"# scipy {scipy.__version__}, numpy {np.__version__},",
    "# script kestro/restraints/tests/noesy_expm.py",
]
for name, c in CASES.items():
    a = propagator(**c)
    lines.append(f"case {name} {len(a)}")
    lines += [" ".join(f"{v:.17g}" for v in row) for row in a]
open("tests/data/nmr_observables/noesy_expm.txt", "w").write("\n".join(lines) + "\n")
