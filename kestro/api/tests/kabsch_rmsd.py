"""Mass-weighted RMSD after the best proper superposition (Kabsch, by SVD).

  kabsch_rmsd.py FILE   FILE holds one line per atom: mass, x, y, z, reference x, y, z
"""
import sys

import numpy as np

rows = np.loadtxt(sys.argv[1], ndmin=2)
m, x, ref = rows[:, 0], rows[:, 1:4], rows[:, 4:7]
w = m / m.sum()
xc = x - w @ x
rc = ref - w @ ref
u, _, vt = np.linalg.svd((rc * w[:, None]).T @ xc)
d = np.sign(np.linalg.det(u @ vt))
rot = u @ np.diag([1.0, 1.0, d]) @ vt
fitted = rc @ rot
print("%.12f" % np.sqrt(np.sum(w * np.sum((fitted - xc) ** 2, axis=1))))
