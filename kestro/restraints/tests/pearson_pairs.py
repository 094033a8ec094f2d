#!/usr/bin/python3
"""Writes tests/data/nmr_observables/pearson_pairs.txt: random (measured, computed) pairs and
scipy.stats.pearsonr of each set, the reference of the Pearson correlation test.

Run from the repository root with Debian's /usr/bin/python3 (python3-scipy 1.10.1)."""
import numpy as np
import scipy
import scipy.stats

SEED = 20261228
rng = np.random.default_rng(SEED)
lines = [
    "# Pearson pairs: measured, computed; r from scipy.stats.pearsonr",
    f"# scipy {scipy.__version__}, numpy {np.__version__}, seed {SEED},",
    "# script kestro/restraints/tests/pearson_pairs.py",
]
for n, noise, scale, shift in [(3, 0.5, 1.0, 0.0), (17, 0.3, 4.0, 2.0), (250, 1.5, 0.2, -1.0)]:
    x = scale * rng.standard_normal(n) + shift
    y = 0.8 * x + noise * scale * rng.standard_normal(n) + 0.1
    r = scipy.stats.pearsonr(x, y)[0]
    lines.append(f"set {n} {r:.17g}")
    lines += [f"{a:.17g} {b:.17g}" for a, b in zip(x, y)]
open("tests/data/nmr_observables/pearson_pairs.txt", "w").write("\n".join(lines) + "\n")
