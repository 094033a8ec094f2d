#!/usr/bin/env python3
"""Writes the solvent susceptibility (Xvv) files the 3D-RISM tests read, from a short 1D-RISM
solve: radial sine transforms on r_i = i dr, k_j = j pi / (nr dr), the HNC or KH closure, the
long-range Coulomb part split off analytically, and Anderson mixing of the short-range indirect
correlation.  Beside each file.xvv goes file.values, the values as written (to the written
digits), for the reader's tests.  Usage: make_xvv.py OUTPUT_FOLDER"""

import copy
import math
import os
import sys

import numpy as np
from scipy.fft import dst

COULOMB = 332.0637790571078  # kcal A / (mol e^2)
KB = 0.0019872158728366637  # kcal / (mol K)
NR = 4096
DR = 0.05


class Solvent:
    def __init__(self, name, sites, mult, species_sites, q, rmin2, eps, bonds, rho_mol, temp,
                 closure, dielectric):
        self.name, self.sites, self.mult = name, sites, np.array(mult)
        self.species_sites = species_sites
        self.q, self.rmin2, self.eps = np.array(q), np.array(rmin2), np.array(eps)
        self.bonds = bonds  # {(site a, site b): length} over the molecule's sites
        self.rho_mol, self.temp, self.closure = rho_mol, temp, closure
        self.dielectric = dielectric
        self.coords = None
        # Mixtures: the species of every atom (atoms listed type by type) and the density of
        # every site type; a pure liquid has one species and rho_mol * mult.
        self.molecule = None
        self.rho_site = None
        self.species = None  # site types of each species
        self.rho_species = None
        self.kappa = 0.0
        # Charges of the long-range tail of h: none in a liquid of neutral molecules.
        self.qs = None
        # An electrolyte: kappa, the dielectric constant, the tail charges and h(k = 0) from
        # the screened charge response of the solution itself.
        self.screened = False

    def atoms(self):
        return [t for t, m in enumerate(self.mult) for _ in range(m)]

    def molecules(self):
        return self.molecule if self.molecule is not None else [0] * len(self.atoms())

    def rho(self):
        return self.rho_site if self.rho_site is not None else self.rho_mol * self.mult


def grids(nr=NR, dr=DR):
    r = dr * np.arange(1, nr)
    dk = math.pi / (nr * dr)
    k = dk * np.arange(1, nr)
    return r, k, dk


def fwd(f, r, k, dr):
    """4 pi / k  int r f(r) sin(kr) dr, along the last axis."""
    return 4 * math.pi * dr / k * dst(r * f, type=1, axis=-1) / 2


def inv(F, r, k, dk):
    return dk / (2 * math.pi ** 2 * r) * dst(k * F, type=1, axis=-1) / 2


def omega(s, k):
    """W[i, j](k) = sum over sites b of type j of j0(k l_ab), a one site of type i."""
    n = len(s.sites)
    atoms = s.atoms()
    mol = s.molecules()
    first = {t: atoms.index(t) for t in range(n)}
    w = np.zeros((n, n, k.size))
    for i in range(n):
        a = first[i]
        for b, j in enumerate(atoms):
            if a == b:
                w[i, j] += 1.0
            elif mol[a] == mol[b]:
                length = s.bonds[(min(a, b), max(a, b))]
                w[i, j] += np.sin(k * length) / (k * length)
    return w


def solve(s, temp, tol=1e-12, nr=NR, dr=DR, eta=1.0, max_iter=20000, start=None):
    r, k, dk = grids(nr, dr)
    beta = 1.0 / (KB * temp)
    n = len(s.sites)
    rho = s.rho()
    rmin = s.rmin2[:, None] + s.rmin2[None, :]
    eps = np.sqrt(np.outer(s.eps, s.eps))
    qq = np.outer(s.q, s.q)
    x6 = (rmin[..., None] / r) ** 6
    u_lj = eps[..., None] * (x6 * x6 - 2 * x6)
    bu_short = beta * (u_lj + COULOMB * qq[..., None] * np.array(
        [[[math.erfc(v / eta) for v in r]]]) / r)
    bu_long_k = beta * COULOMB * qq[..., None] * 4 * math.pi * np.exp(-(k * eta) ** 2 / 4) / k**2
    w = omega(s, k)
    wt = np.transpose(w, (1, 0, 2))
    gamma = np.zeros((n, n, r.size)) if start is None else start.copy()
    hist_x, hist_f = [], []
    for it in range(max_iter):
        x = -bu_short + gamma
        h = np.expm1(x) if s.closure == "HNC" else np.where(x > 0, x, np.expm1(np.minimum(x, 0)))
        cs = h - gamma
        C = fwd(cs, r, k, dr) - bu_long_k
        # H = (1 - W C rho)^-1 W C W^T at every k
        Wm, Cm, Wtm = (np.moveaxis(a, -1, 0) for a in (w, C, wt))
        A = np.eye(n) - Wm @ Cm * rho[None, None, :]
        H = np.linalg.solve(A, Wm @ Cm @ Wtm)
        H = np.moveaxis(H, 0, -1)
        new = inv(H - (C + bu_long_k), r, k, dk)
        f = new - gamma
        res = math.sqrt(np.mean(f * f))
        if res < tol:
            break
        # Anderson mixing over the last five steps
        hist_x.append(gamma.ravel().copy())
        hist_f.append(f.ravel().copy())
        hist_x, hist_f = hist_x[-5:], hist_f[-5:]
        mix = 0.3
        if len(hist_f) > 1:
            dF = np.array([hist_f[i + 1] - hist_f[i] for i in range(len(hist_f) - 1)]).T
            dX = np.array([hist_x[i + 1] - hist_x[i] for i in range(len(hist_x) - 1)]).T
            coef, *_ = np.linalg.lstsq(dF, f.ravel(), rcond=None)
            g = gamma.ravel() + mix * f.ravel() - (dX + mix * dF) @ coef
            gamma = g.reshape(gamma.shape)
        else:
            gamma = gamma + mix * f
    else:
        raise RuntimeError(f"{s.name}: no convergence, residual {res:g}")
    g = h + 1.0
    H0 = 4 * math.pi * dr * np.sum(r**2 * h, axis=-1)
    C0 = 4 * math.pi * dr * np.sum(r**2 * cs, axis=-1)
    chi = np.empty((n, n, nr))
    chi[..., 1:] = np.transpose(w, (1, 0, 2)) + rho[:, None, None] * H
    # Atoms of type j in the molecule of the first atom of type i.
    atoms, mol = s.atoms(), s.molecules()
    W0 = np.zeros((n, n))
    for i in range(n):
        home = mol[atoms.index(i)]
        for b, j in enumerate(atoms):
            if mol[b] == home:
                W0[i, j] += 1.0
    chi[..., 0] = W0.T + rho[:, None] * H0
    return dict(r=r, g=g, h=h, c=cs, H0=H0, C0=C0, chi=chi, iterations=it, residual=res, gamma=gamma,
                bu=beta * (u_lj + COULOMB * qq[..., None] / r))


def solute_solve(s, sol, rmin2, eps_kcal, charge=0.0, tol=1e-12, nr=NR, dr=DR, eta=1.0,
                 max_iter=5000):
    """Radial solute-solvent 1D-RISM of one Lennard-Jones sphere (Rmin/2 rmin2 Å, well depth
    eps_kcal kcal/mol, Lorentz-Berthelot) of the given charge (e) in the solvent's own closure:
    h_v(k) = sum_a c_a(k) chi_av(k), the Coulomb part of c split as in solve (erf(r / eta) / r
    taken analytically in k-space), Anderson mixing as in solve. Returns the excess chemical
    potential in kT, rho_v 4 pi int r^2 (h^2/2 [KH: h < 0 only] - c - h c / 2) dr summed over the
    sites, and g of every site on r."""
    r, k, dk = grids(nr, dr)
    beta = 1.0 / (KB * s.temp)
    n = len(s.sites)
    rho = s.rho()
    rmin = rmin2 + s.rmin2
    eps = np.sqrt(eps_kcal * s.eps)
    x6 = (rmin[:, None] / r) ** 6
    qq = beta * COULOMB * charge * s.q
    erf_r = np.array([math.erf(v / eta) for v in r]) / r
    erfc_r = np.array([math.erfc(v / eta) for v in r]) / r
    bu_short = beta * eps[:, None] * (x6 * x6 - 2 * x6) + qq[:, None] * erfc_r
    bu_long_k = qq[:, None] * 4 * math.pi * np.exp(-(k * eta) ** 2 / 4) / k**2
    chi = sol["chi"][:, :, 1:]
    gamma = np.zeros((n, r.size))
    hist_x, hist_f = [], []
    for it in range(max_iter):
        x = -bu_short + gamma
        h = np.expm1(x) if s.closure == "HNC" else np.where(x > 0, x, np.expm1(np.minimum(x, 0)))
        cs = h - gamma
        Cs = fwd(cs, r, k, dr)
        H = np.einsum("ak,avk->vk", Cs - bu_long_k, chi)
        f = inv(H - Cs, r, k, dk) - gamma
        res = math.sqrt(np.mean(f * f))
        if res < tol:
            break
        hist_x.append(gamma.ravel().copy())
        hist_f.append(f.ravel().copy())
        hist_x, hist_f = hist_x[-5:], hist_f[-5:]
        mix = 0.3
        if len(hist_f) > 1:
            dF = np.array([hist_f[i + 1] - hist_f[i] for i in range(len(hist_f) - 1)]).T
            dX = np.array([hist_x[i + 1] - hist_x[i] for i in range(len(hist_x) - 1)]).T
            coef, *_ = np.linalg.lstsq(dF, f.ravel(), rcond=None)
            gamma = (gamma.ravel() + mix * f.ravel() - (dX + mix * dF) @ coef).reshape(gamma.shape)
        else:
            gamma = gamma + mix * f
    else:
        raise RuntimeError(f"{s.name}: solute solve did not converge, residual {res:g}")
    c = cs - qq[:, None] * erf_r
    sq = 0.5 * h * h if s.closure == "HNC" else 0.5 * h * h * (h < 0)
    integrand = sq - c - 0.5 * h * c
    mu = float(np.sum(rho[:, None] * 4 * math.pi * dr * r * r * integrand))
    return mu, r, h + 1.0


def ideal(s, nr=NR, dr=DR):
    _, k, _ = grids(nr, dr)
    n = len(s.sites)
    chi = np.empty((n, n, nr))
    chi[..., 1:] = np.transpose(omega(s, k), (1, 0, 2))
    for i in range(n):
        for j in range(n):
            chi[i, j, 0] = s.mult[i] if i == j else s.mult[i]
    return dict(chi=chi, H0=np.zeros((n, n)))


def e16(vals):
    vals = list(vals)
    return "".join("".join("%16.8E" % v for v in vals[i:i + 5]) + "\n"
                   for i in range(0, len(vals), 5))


def i8(vals):
    vals = list(vals)
    return "".join("".join("%8d" % v for v in vals[i:i + 10]) + "\n"
                   for i in range(0, len(vals), 10))


def written(v):
    return float("%16.8E" % v)


def charge_response(s, sol, q_scaled, points=8):
    """-4 pi lim_{k->0} sum_a q_a chi_ag(k) / k^2 per site type g: the k = 0 value of h_g about a
    unit solute charge that the long-range tail of c leaves out of the 3-D equations. The
    limit by a quadratic fit in k^2 over the first points of the transform grid."""
    if not np.any(q_scaled):
        return np.zeros(len(s.sites))
    _, k, _ = grids()
    kk = k[:points] ** 2
    out = []
    for g in range(len(s.sites)):
        resp = np.einsum("a,ak->k", q_scaled, sol["chi"][:, g, 1:points + 1]) / kk
        out.append(-4 * math.pi * np.polyfit(kk, resp, 2)[-1])
    return np.array(out)


def screened_response(s, sol, q_scaled, points=40):
    """For an electrolyte: sum_a q_a chi_ag(k) / k^2 = A_g / (k^2 + kappa^2) + B_g + C_g k^2 fitted
    over the first points of the transform grid, kappa common to all sites (scanned). Returns
    kappa, the dielectric constant eps = mean over the ions of q / A and the tail charges
    eps A_g, and the k = 0 value -4 pi B_g that the tail of h leaves to the 3-D equations."""
    _, k, _ = grids()
    kk = k[:points] ** 2
    resp = np.einsum("a,agk->gk", q_scaled, sol["chi"][:, :, 1:points + 1]) / kk
    best = None
    for K in np.linspace(1e-4, 0.25, 5000):
        basis = np.vstack([1 / (kk + K), np.ones(points), kk]).T
        coef = [np.linalg.lstsq(basis, resp[g], rcond=None)[0] for g in range(len(s.sites))]
        err = sum(np.sum((basis @ c - resp[g]) ** 2) / np.sum(resp[g] ** 2)
                  for g, c in enumerate(coef))
        if best is None or err < best[0]:
            best = (err, K, np.array(coef))
    _, K, coef = best
    ions = [g for g in range(len(s.sites)) if s.qs[g] != 0.0]
    eps = float(np.mean([q_scaled[g] / coef[g, 0] for g in ions]))
    return math.sqrt(K), eps, eps * coef[:, 0], -4 * math.pi * coef[:, 1]


def write(folder, s, sol, sol_dt=None, nr=NR, dr=DR):
    """Sections of version 1.001; sol_dt holds T d/dT of chi, of h(k=0) and of the
    compressibility."""
    n = len(s.sites)
    rho = s.rho()
    q_scaled = s.q * math.sqrt(COULOMB / (KB * s.temp))
    eps_kt = s.eps / (KB * s.temp)
    compress = sol["chi"][0, 0, 0] / rho[0]
    delhv0 = charge_response(s, sol, q_scaled)
    qs_scaled = (s.qs if s.qs is not None else s.q) * math.sqrt(COULOMB / (KB * s.temp))
    if s.screened:
        s.kappa, s.dielectric, qs_scaled, delhv0 = screened_response(s, sol, q_scaled)
    thermo = [s.temp, s.dielectric, s.kappa, compress, dr, 0.0]
    xvv = [sol["chi"][i, j, kk] for j in range(n) for i in range(n) for kk in range(nr)]
    coords = s.coords
    text = "%VERSION  VERSION_STAMP = V0001.001  DATE = 12/27/26  12:00:00\n"
    values = []

    def sec(flag, fmt, body, vals=None):
        nonlocal text
        text += "%%FLAG %s\n%%FORMAT(%s)\n%s" % (flag, fmt, body)
        if vals is not None:
            values.append("%s %d %s" % (flag, len(vals),
                                        " ".join(repr(written(v)) for v in vals)))

    sec("POINTERS", "10I8", i8([nr, n, len(s.species) if s.species is not None else 1]))
    sec("THERMO", "5E16.8", e16(thermo), thermo)
    sec("MTV", "10I8", i8(s.mult))
    species = s.species if s.species is not None else [list(range(n))]
    sec("NVSP", "10I8", i8([len(sp) for sp in species]))
    sec("ATOM_NAME", "20A4", "".join(("%-4s" % a)[:4] for a in s.sites) + "\n")
    sec("RHOV", "5E16.8", e16(rho), rho)
    sec("QSPV", "5E16.8", e16(qs_scaled), qs_scaled)
    sec("QV", "5E16.8", e16(q_scaled), q_scaled)
    sec("EPSV", "5E16.8", e16(eps_kt), eps_kt)
    sec("RMIN2V", "5E16.8", e16(s.rmin2), s.rmin2)
    sec("DELHV0", "5E16.8", e16(delhv0), delhv0)
    if len(species) == 1:
        sec("COORD", "5E16.8", "".join(e16(c) for c in coords))
    else:
        # The whole (3, most sites of a type, most types of a species, species) array.
        mm, ms = max(s.mult), max(len(sp) for sp in species)
        full = np.zeros((len(species), ms, mm, 3))
        at = 0
        for p, sp in enumerate(species):
            for j, t in enumerate(sp):
                for m in range(s.mult[t]):
                    full[p, j, m] = coords[at]
                    at += 1
        sec("COORD", "5E16.8", e16(full.ravel()))
    sec("XVV", "5E16.8", e16(xvv))
    values.append("XVV_SAMPLE " + " ".join(
        "%d:%s" % (idx, repr(written(xvv[idx]))) for idx in range(0, len(xvv), 997)))
    if sol_dt is not None:
        dxvv = [sol_dt["chi"][i, j, kk] for j in range(n) for i in range(n) for kk in range(nr)]
        ddel = sol_dt["delhv0"]
        sec("DELHV0_DT", "5E16.8", e16(ddel), ddel)
        sec("XVV_DT", "5E16.8", e16(dxvv))
        sec("THERMO_DT", "5E16.8", e16([sol_dt["compress"]]), [sol_dt["compress"]])
    else:
        sec("THERMO_DT", "5E16.8", e16([0.0]), [0.0])
    rhosp = s.rho_species if s.rho_species is not None else [s.rho_mol]
    sec("RHOSP", "5E16.8", e16(rhosp), rhosp)
    with open(os.path.join(folder, s.name + ".xvv"), "w") as f:
        f.write(text)
    with open(os.path.join(folder, s.name + ".values"), "w") as f:
        f.write("\n".join(values) + "\n")


def write_gr(folder, s, sol, rmax=20.0):
    """The pair distribution of a one-site fluid, "r g" a line, for r up to rmax."""
    with open(os.path.join(folder, s.name + ".gr"), "w") as f:
        for r, g in zip(sol["r"], sol["g"][0, 0]):
            if r > rmax + 1e-9:
                break
            f.write("%.4f %.15e\n" % (r, g))


def write_ion(folder, s, sol, rmax=20.0):
    """A +1 Lennard-Jones ion (Rmin/2 1.37 Å, 0.0874 kcal/mol) in the solvent by the radial
    solve: name_ion.mu holds its excess chemical potential in kT and kcal/mol, name_ion.gr
    "r g_1 g_2 ..." a line up to rmax."""
    mu, r, g = solute_solve(s, sol, 1.37, 0.0874, charge=1.0)
    with open(os.path.join(folder, s.name + "_ion.mu"), "w") as f:
        f.write("%.12e %.12e\n" % (mu, mu * KB * s.temp))
    with open(os.path.join(folder, s.name + "_ion.gr"), "w") as f:
        for i in range(r.size):
            if r[i] > rmax + 1e-9:
                break
            f.write("%.4f %s\n" % (r[i], " ".join("%.15e" % v for v in g[:, i])))


def derivative(s, centre, dt=1.0):
    """T d/dT at constant density by central differences, both solves started from the
    solution at T. The compressibility entry x = kT chi_T gets kT T d(chi_T)/dT, which is
    T dx/dT - x: the form the solver's partial-molar-volume derivative reads."""
    up = solve(s, s.temp + dt, start=centre["gamma"])
    down = solve(s, s.temp - dt, start=centre["gamma"])
    rho0 = s.rho_mol * s.mult[0]
    f = s.temp / (2 * dt)
    q = s.q * math.sqrt(COULOMB / (KB * s.temp))
    return dict(chi=f * (up["chi"] - down["chi"]), H0=f * (up["H0"] - down["H0"]),
                delhv0=f * (charge_response(s, up, q) - charge_response(s, down, q)),
                compress=f * (up["chi"][0, 0, 0] - down["chi"][0, 0, 0]) / rho0
                - centre["chi"][0, 0, 0] / rho0)


def shifted(s, centre, dt, name):
    """The same solvent at T + dt and the same density, solved from the solution at T."""
    t = copy.copy(s)
    t.name, t.temp = name, s.temp + dt
    return t, solve(t, t.temp, start=centre["gamma"])


def lj_fluid(closure, rho_mol=0.5 / 3.4**3):
    eps = 0.238  # kcal/mol
    s = Solvent("lj_" + closure.lower(), ["Ar"], [1], [1], [0.0],
                [3.4 * 2 ** (1 / 6) / 2], [eps], {}, rho_mol, 1.5 * eps / KB, closure, 1.0)
    s.coords = [[0.0, 0.0, 0.0]]
    return s


def water():
    l_oh, angle = 1.0, math.radians(109.47)
    l_hh = 2 * l_oh * math.sin(angle / 2)
    s = Solvent("water_kh", ["O", "H"], [1, 2], [2], [-0.82, 0.41],
                [3.166 * 2 ** (1 / 6) / 2, 0.8], [0.1553, 0.046],
                {(0, 1): l_oh, (0, 2): l_oh, (1, 2): l_hh}, 0.0334, 298.15, "KH", 78.4)
    s.coords = [[0.0, 0.0, 0.0], [l_oh * math.sin(angle / 2), l_oh * math.cos(angle / 2), 0.0],
                [-l_oh * math.sin(angle / 2), l_oh * math.cos(angle / 2), 0.0]]
    s.qs = np.zeros(2)
    return s


def ionic_water(molar=0.1):
    """The water above with a small cation and anion at about 0.1 M."""
    s = water()
    s.name = "ionic_kh"
    s.sites += ["Na", "Cl"]
    s.mult = np.array([1, 2, 1, 1])
    s.q = np.array([-0.82, 0.41, 1.0, -1.0])
    s.qs = np.array([0.0, 0.0, 1.0, -1.0])
    s.rmin2 = np.array(list(s.rmin2) + [1.37, 2.27])
    s.eps = np.array(list(s.eps) + [0.0874, 0.15])
    rho_ion = molar * 6.02214076e23 * 1e-27
    s.rho_site = np.array([s.rho_mol, 2 * s.rho_mol, rho_ion, rho_ion])
    s.molecule = [0, 0, 0, 1, 2]
    s.species = [[0, 1], [2], [3]]
    s.rho_species = [s.rho_mol, rho_ion, rho_ion]
    s.coords = s.coords + [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
    s.screened = True
    return s


def self_checks():
    # The low-density limit: g = exp(-beta u).
    s = lj_fluid("HNC", rho_mol=1e-9)
    sol = solve(s, s.temp)
    mask = sol["r"] > 2.5
    err = np.max(np.abs(sol["g"][0, 0][mask] - np.exp(-sol["bu"][0, 0][mask])))
    assert err < 1e-6, f"low-density g differs from exp(-beta u) by {err}"
    # One-site fluid: chi(0) / rho = kT chi_T from the direct correlation, 1 / (rho (1 - rho c(0))).
    s = lj_fluid("HNC")
    sol = solve(s, s.temp)
    rho = s.rho_mol
    lhs = sol["chi"][0, 0, 0] / rho
    rhs = 1.0 / (rho * (1.0 - rho * sol["C0"][0, 0]))
    # k = 0 lies off the sine-transform grid (first point pi / (nr dr)): the two routes meet
    # to the grid's k^2 error.
    assert abs(lhs - rhs) < 1e-5 * abs(rhs), f"compressibility routes differ: {lhs} {rhs}"
    return err, lhs, rhs


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    err, lhs, rhs = self_checks()
    print(f"low density: max |g - exp(-beta u)| = {err:.2e}; kT chi_T {lhs:.6f} = {rhs:.6f}")
    for closure in ("HNC", "KH"):
        s = lj_fluid(closure)
        sol = solve(s, s.temp)
        write(folder, s, sol)
        write_gr(folder, s, sol)
        # One Lennard-Jones sphere (Rmin/2 2.2 Å, 0.3 kcal/mol) in the fluid: its excess chemical
        # potential from the radial solute-solvent solve, in kT and kcal/mol.
        mu = solute_solve(s, sol, 2.2, 0.3)[0]
        with open(os.path.join(folder, s.name + "_sphere.mu"), "w") as f:
            f.write("%.12e %.12e\n" % (mu, mu * KB * s.temp))
        if closure == "KH":
            # The KH fluid with derivative sections, and at T +/- 2 K, for the temperature
            # derivatives of the 3-D solves.
            d = copy.copy(s)
            d.name = "lj_kh_dt"
            write(folder, d, sol, derivative(d, sol))
            for dt, tag in ((2.0, "p2"), (-2.0, "m2")):
                write(folder, *shifted(s, sol, dt, "lj_kh_" + tag))
    s = water()
    centre = solve(s, s.temp)
    write(folder, s, centre, derivative(s, centre))
    for dt, tag in ((2.0, "p2"), (-2.0, "m2")):
        write(folder, *shifted(s, centre, dt, "water_kh_" + tag))
    write_ion(folder, s, centre)
    s = ionic_water()
    sol = solve(s, s.temp)
    write(folder, s, sol)
    write_ion(folder, s, sol)
    gas = water()
    gas.name = "ideal_gas"
    gas.q = np.zeros(2)
    write(folder, gas, ideal(gas), dict(chi=np.zeros((2, 2, NR)), H0=np.zeros((2, 2)),
                                        delhv0=np.zeros(2), compress=0.0))


if __name__ == "__main__":
    main()
