"""The model energy of the ORCA and Gaussian stand-ins (atomic units, lengths in bohr).

  E = 0.05 charge^2 + 0.01 (mult - 1) + sum_i e_i
      + sum_i<j K (r_ij - r0_ij)^2          harmonic springs between every two QM atoms
      + sum_i sum_k Z_i q_k / r_ik          nuclei against the point charges

with e_i = -Z_i^2 / 2, r0 the sum of covalent radii. The gradients are its exact derivatives;
the field at a point charge is that of the nuclei, so the charge's gradient is -q times it. The
self energy of the charges, sum_k<l q_k q_l / r_kl, is not part of E. The dipole is that of
model partial charges on the atoms. Not quantum chemistry: a smooth function for the tests.
"""
import math

BOHR_PER_ANGSTROM = 1.8897261328727875
K = 0.05

SYMBOLS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se "
    "Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb "
    "Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn").split()
RADIUS = {"H": 0.31, "C": 0.76, "N": 0.71, "O": 0.66, "S": 1.05, "P": 1.07}  # Angstrom
PARTIAL = {"H": 0.1, "C": -0.1, "N": -0.3, "O": -0.4}


def atomic_number(symbol):
    s = symbol.strip().capitalize()
    if s not in SYMBOLS:
        raise ValueError(f"unknown element {symbol!r}")
    return SYMBOLS.index(s) + 1


def partial_charges(symbols, charge):
    c = [PARTIAL.get(s, 0.0) for s in symbols]
    shift = (charge - sum(c)) / len(c)
    return [v + shift for v in c]


def evaluate(symbols, xyz_angstrom, charges, charge=0, mult=1):
    """Energy, QM gradients, fields at the charges, self energy of the charges, dipole, partial
    charges. `charges` holds (x, y, z in Angstrom, q)."""
    z = [atomic_number(s) for s in symbols]
    x = [[v * BOHR_PER_ANGSTROM for v in p] for p in xyz_angstrom]
    pc = [([v * BOHR_PER_ANGSTROM for v in c[:3]], c[3]) for c in charges]
    e = 0.05 * charge ** 2 + 0.01 * (mult - 1) + sum(-0.5 * zi * zi for zi in z)
    g = [[0.0, 0.0, 0.0] for _ in x]
    field = [[0.0, 0.0, 0.0] for _ in pc]
    for i in range(len(x)):
        for j in range(i + 1, len(x)):
            d = [x[i][k] - x[j][k] for k in range(3)]
            r = math.sqrt(sum(v * v for v in d))
            r0 = (RADIUS.get(symbols[i], 1.0) + RADIUS.get(symbols[j], 1.0)) * BOHR_PER_ANGSTROM
            e += K * (r - r0) ** 2
            de = 2 * K * (r - r0) / r
            for k in range(3):
                g[i][k] += de * d[k]
                g[j][k] -= de * d[k]
        for n, (p, q) in enumerate(pc):
            d = [p[k] - x[i][k] for k in range(3)]  # from the nucleus to the charge
            r = math.sqrt(sum(v * v for v in d))
            e += z[i] * q / r
            for k in range(3):
                f = z[i] * d[k] / r ** 3
                field[n][k] += f
                g[i][k] += q * f
    self_energy = 0.0
    for a in range(len(pc)):
        for b in range(a + 1, len(pc)):
            r = math.sqrt(sum((pc[a][0][k] - pc[b][0][k]) ** 2 for k in range(3)))
            self_energy += pc[a][1] * pc[b][1] / r
    partial = partial_charges(symbols, charge)
    dipole = [sum(c * p[k] for c, p in zip(partial, x)) for k in range(3)]
    return e, g, field, self_energy, dipole, partial
