#!/usr/bin/env python3
"""Writes the Ewald potential of a few point charges in a periodic cell at every point of a
32 x 32 x 32 grid, summed here without any FFT: the real-space erfc part over every image within
two cells, the reciprocal part over every wave vector with exp(-sigma^2 k^2 / 4) above 1e-20, and
the neutralising background -pi Q sigma^2 / V.  Charges are in units where q q / r is an energy.
Usage: make_ewald_reference.py OUTPUT_FILE

Output: a line "cell a b c", a line "sigma s", a line "atoms n", n lines "x y z q", then the
N1 N2 N3 potentials, x fastest, one a line."""

import math
import os
import sys

import numpy as np
from scipy.special import erfc

CELL = np.array([16.0, 15.0, 17.0])
N = np.array([32, 30, 34])
SIGMA = 2.0
ATOMS = np.array([[3.1, 4.7, 5.3, 1.2],
                  [9.8, 2.2, 12.9, -0.5],
                  [14.3, 11.6, 1.4, 0.8],
                  [6.6, 13.1, 8.25, -0.3]])


def potential():
    axes = [np.arange(N[i]) * CELL[i] / N[i] for i in range(3)]
    X, Y, Z = np.meshgrid(*axes, indexing="ij")
    phi = np.zeros(X.shape)
    # Real space: images n in [-2, 2]^3 cover every pair closer than two cells.
    for x, y, z, q in ATOMS:
        for i in range(-2, 3):
            for j in range(-2, 3):
                for k in range(-2, 3):
                    r = np.sqrt((X - x - i * CELL[0]) ** 2 + (Y - y - j * CELL[1]) ** 2 +
                                (Z - z - k * CELL[2]) ** 2)
                    phi += q * erfc(r / SIGMA) / r
    # Reciprocal space, separable in the three axes: sum_m A(m) e^{i k.x}.
    kmax = 2.0 * math.sqrt(20.0 * math.log(10.0)) / SIGMA
    mmax = [int(kmax * CELL[i] / (2 * math.pi)) + 1 for i in range(3)]
    m = [np.arange(-mmax[i], mmax[i] + 1) for i in range(3)]
    k = [2 * math.pi * m[i] / CELL[i] for i in range(3)]
    KX, KY, KZ = np.meshgrid(*k, indexing="ij")
    K2 = KX ** 2 + KY ** 2 + KZ ** 2
    volume = float(np.prod(CELL))
    with np.errstate(divide="ignore"):
        weight = np.where(K2 > 0, 4 * math.pi / volume * np.exp(-SIGMA ** 2 * K2 / 4) / K2, 0.0)
    s = np.zeros(K2.shape, dtype=complex)
    for x, y, z, q in ATOMS:
        s += q * np.exp(-1j * (KX * x + KY * y + KZ * z))
    a = weight * s
    ex, ey, ez = (np.exp(1j * np.outer(k[i], axes[i])) for i in range(3))
    recip = np.einsum("abc,ax,by,cz->xyz", a, ex, ey, ez, optimize=True)
    phi += recip.real
    phi -= math.pi * ATOMS[:, 3].sum() * SIGMA ** 2 / volume
    return phi


def main():
    phi = potential()
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w") as f:
        f.write("cell %r %r %r\n" % tuple(CELL))
        f.write("points %d %d %d\n" % tuple(N))
        f.write("sigma %r\n" % SIGMA)
        f.write("atoms %d\n" % len(ATOMS))
        for row in ATOMS:
            f.write("%r %r %r %r\n" % tuple(row))
        for v in phi.transpose(2, 1, 0).ravel():
            f.write("%.17e\n" % v)


if __name__ == "__main__":
    main()
