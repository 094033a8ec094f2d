// Poisson-Boltzmann reaction-field energies of the engine program against closed forms: a charged
// sphere (the Born energy) and charges inside a sphere (the Kirkwood series), each over a few
// grid spacings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/tests/topology_text.h"

namespace {

using namespace kestro::testing;

// The engine's charge unit: a topology charge is q * 18.2223, so the Coulomb constant of the
// energies is 18.2223^2 kcal A / (mol e^2).
constexpr double charge_unit = 18.2223;
constexpr double coulomb = charge_unit * charge_unit;
constexpr double eps_in = 1.0, eps_out = 80.0;

struct Atom {
    double x, y, z, q, radius;
};

// One residue of unbonded atoms without Lennard-Jones and without a box, and its coordinates.
void write_system(const std::string& stem, const std::vector<Atom>& atoms) {
    Amoeba_system s;
    std::vector<double> q, radius;
    for (const Atom& a : atoms) {
        s.names.push_back("X" + std::to_string(s.names.size() + 1));
        s.residues.push_back("SPH");
        s.masses.push_back(23.0);
        q.push_back(a.q * charge_unit);
        radius.push_back(a.radius);
    }
    s.marker = false;
    std::vector<Topology_section> t = amoeba_sections(s);
    section(t, "CHARGE").lines = real_lines(q);
    section(t, "RADII").lines = real_lines(radius);
    set_pointer(t, 28, 0); // no box
    for (const char* name : {"SOLVENT_POINTERS", "ATOMS_PER_MOLECULE", "BOX_DIMENSIONS"})
        remove_section(t, name);
    std::ofstream(stem + ".top") << join_sections(t);
    std::ofstream crd(stem + ".crd");
    crd << "spheres\n" << atoms.size() << "\n";
    char line[64];
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        std::snprintf(line, sizeof line, "%12.7f%12.7f%12.7f", atoms[k].x, atoms[k].y, atoms[k].z);
        crd << line << (k % 2 == 1 || k + 1 == atoms.size() ? "\n" : "");
    }
}

// The reaction-field energy (kcal/mol) of point charges inside a sphere of radius a centred on
// the first atom, permittivity eps_in inside and eps_out outside: Kirkwood's series
// W = 1/2 sum_kl q_k q_l / a sum_n (n+1)(ei-eo) / (ei (n ei + (n+1) eo)) (r_k r_l / a^2)^n
// P_n(cos g_kl). With one charge at the centre only n = 0 remains, the Born energy
// q^2 / (2a) (1/eo - 1/ei).
double kirkwood(const std::vector<Atom>& atoms, double a) {
    const Atom& o = atoms.front();
    double w = 0;
    for (const Atom& k : atoms)
        for (const Atom& l : atoms) {
            if (k.q == 0 || l.q == 0)
                continue;
            const double kx = k.x - o.x, ky = k.y - o.y, kz = k.z - o.z;
            const double lx = l.x - o.x, ly = l.y - o.y, lz = l.z - o.z;
            const double rk = std::sqrt(kx * kx + ky * ky + kz * kz);
            const double rl = std::sqrt(lx * lx + ly * ly + lz * lz);
            const double c = rk > 0 && rl > 0 ? (kx * lx + ky * ly + kz * lz) / (rk * rl) : 1;
            // P_n(c) by its recurrence, (r_k r_l / a^2)^n as t.
            double sum = 0, p_prev = 0, p = 1, t = 1;
            for (int n = 0; n < 200 && t > 0; ++n) {
                sum += (n + 1) * (eps_in - eps_out) / (eps_in * (n * eps_in + (n + 1) * eps_out)) *
                       t * p;
                const double next = ((2 * n + 1) * c * p - n * p_prev) / (n + 1);
                p_prev = p;
                p = next;
                t *= rk * rl / (a * a);
            }
            w += 0.5 * coulomb * k.q * l.q / a * sum;
        }
    return w;
}

class Pb_exact : public Engine_runs {
protected:
    // EPB of one single point at grid spacing h.
    double epb(const std::vector<Atom>& atoms, double h) {
        write_system("spheres", atoms);
        topology_ = "spheres.top";
        char pb[160];
        std::snprintf(pb, sizeof pb,
                      " &pb\n  radiopt=0, space=%.4f, epsin=%.1f, epsout=%.1f,\n /\n", h, eps_in,
                      eps_out);
        const Run r = run("", "imin=1, maxcyc=1, ntb=0, cut=999.0, ipb=1, inp=0, ntpr=1", "pb",
                          "spheres.crd", pb);
        EXPECT_EQ(r.status, 0) << r.log;
        const std::vector<double> e = values_after(r.log, "EPB        =");
        EXPECT_FALSE(e.empty()) << r.log;
        return e.empty() ? 0.0 : e.front();
    }
};

// Every spacing from 0.5 A down is within 0.2 % of the closed form (the worst seen is 0.15 %, the
// centred dipole at 0.5 A); a wrong inside permittivity, unit or lost multipole order is off by
// more than 1 %. The surface of one sphere is that sphere whatever the probe: the model is exact.
TEST_F(Pb_exact, BornIonAndDipoleInASphere) {
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        double a;
    };
    // Off a grid node and along no grid axis as well as on them.
    const double u = 1 / std::sqrt(3.0);
    const std::vector<Case> cases = {
        {"ion", {{0, 0, 0, 1.0, 2.0}}, 2.0},
        {"anion off the nodes", {{0.13, 0.07, -0.21, -1.0, 1.5}}, 1.5},
        // The sphere is the central atom's; the charges sit on small atoms well inside it.
        {"dipole", {{0, 0, 0, 0.0, 3.0}, {1.0, 0, 0, 0.5, 1.0}, {-1.0, 0, 0, -0.5, 1.0}}, 3.0},
        {"skew dipole off the centre",
         {{0.11, -0.17, 0.05, 0.0, 3.0},
          {0.11 + 1.2 * u, -0.17 + 1.2 * u, 0.05 + 1.2 * u, 0.8, 0.8},
          {0.11 - 0.6 * u, -0.17 - 0.6 * u, 0.05 - 0.6 * u, -0.8, 0.8}},
         3.0},
    };
    for (const Case& c : cases) {
        const double exact = kirkwood(c.atoms, c.a);
        for (const double h : {0.5, 0.35, 0.25}) {
            const double e = epb(c.atoms, h);
            std::printf("%s h %.2f: EPB %.5f exact %.5f (%.3f %%)\n", c.name, h, e, exact,
                        100 * (e / exact - 1));
            EXPECT_NEAR(e / exact, 1.0, 2e-3) << c.name << " at " << h << ": " << e;
        }
    }
}

} // namespace
