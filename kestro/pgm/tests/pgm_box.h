// Test support for periodic pGM systems: the Ewald records and a real work array holding the
// erfc table, the B-spline moduli and the FFT table of a chosen grid; molecules installed as the
// model's multipoles and polarizabilities; a minimum-image pair list laid out by hand for a
// cubic box; and one evaluation of the whole model.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/run_options.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/pol_gauss_recip.h"
#include "kestro/pgm/tests/pgm_test_system.h"

namespace kestro::testing {

// The Ewald records of one grid and the work array they point into.
class Pgm_ewald {
public:
    // Cell edges and angles (degrees), grid, order, Ewald coefficient, eedmeth, the
    // Lennard-Jones cut-off and the B-spline moduli's optimal-influence switch.
    void setup(const std::array<double, 6>& cell, std::array<int, 3> nfft, int order, double beta,
               int eedmeth = 1, double lj_cut = 8.0, int opt_infl = 0) {
        ewald::fill_ucell(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
        ewald::unitcell.cutoffnb = lj_cut;
        auto& p = ewald::pme_size;
        p.nfft1 = nfft[0];
        p.nfft2 = nfft[1];
        p.nfft3 = nfft[2];
        p.order = order;
        ewald::pme_pars_real.ew_coeff = beta;
        ewald::tabpars.eedtbdns = table_.dens;
        ewald::tabpars.erfc_arg_scale = beta;
        ewald::eedctab.eedmeth = eedmeth;
        int d1, d2, d3, ntable, nwork, sztab, szwork;
        ewald::get_fftdims(nfft[0], nfft[1], nfft[2], d1, d2, d3, ntable, nwork, sztab, szwork);
        x_ = table_.cubic;
        ewald::eedctab.cubic_table_off = 1;
        ewald::eedctab.n_knots = static_cast<std::int32_t>(table_.cubic.size() / 4);
        const auto block = [&](std::size_t n) {
            const auto off = static_cast<std::int32_t>(x_.size() + 1);
            x_.resize(x_.size() + n, 0.0);
            return off;
        };
        p.prefac1_off = block(std::size_t(nfft[0]));
        p.prefac2_off = block(std::size_t(nfft[1]));
        p.prefac3_off = block(std::size_t(nfft[2]));
        p.fft_table_off = block(std::size_t(sztab));
        if (order <= ew_bspline::bspl_maxorder)
            ew_bspline::load_prefacs(&x_[p.prefac1_off - 1], &x_[p.prefac2_off - 1],
                                     &x_[p.prefac3_off - 1], nfft[0], nfft[1], nfft[2], order,
                                     opt_infl);
        std::vector<double> grid(2 * std::size_t(d1) * d2 * d3),
            work(static_cast<std::size_t>(szwork));
        ewald::fft_setup(grid.data(), &x_[p.fft_table_off - 1], work.data(), nfft[0], nfft[1],
                         nfft[2], d1, d2);
        if (!stack::rstk_ptr.allocated())
            stack::stack_setup();
        extra_logical.master = 1;
    }
    std::span<const double> x() const { return x_; }

private:
    Pgm_table table_{60.0};
    std::vector<double> x_;
};

// The model's state at load, with the Ewald records and the reciprocal arrays released too.
inline void reset_pgm_box() {
    reset_pgm();
    pol_gauss_induced::polarizability.clear();
    pol_gauss_induced::is_polarizable.clear();
    pol_gauss_recip::pgm_recip_deallocate();
    ewald::eedctab = {};
    ewald::tabpars = {};
    ewald::pme_size = {};
    ewald::pme_pars_real = {};
    run_options::boxi.ntb = 0;
}

// Molecules placed one after another, installed as the model's per-atom data.
struct Pgm_cluster {
    std::vector<double> xyz, mass;
    std::vector<std::int32_t> per_molecule;
    int natom() const { return static_cast<int>(mass.size()); }
};

inline void install_molecules(const std::vector<Pgm_molecule>& mols) {
    namespace mp = pol_gauss_multipoles;
    namespace pgi = pol_gauss_induced;
    std::vector<std::vector<std::pair<int, double>>> per;
    mp::covalent_monop.clear();
    mp::b_polar.clear();
    mp::r_gauss.clear();
    pgi::polarizability.clear();
    pgi::is_polarizable.clear();
    int base = 0;
    for (const auto& m : mols) {
        per.resize(std::size_t(base + m.natom()));
        for (const auto& b : m.bonds) {
            per[base + b.i - 1].push_back({base + b.j, b.m_ij});
            per[base + b.j - 1].push_back({base + b.i, b.m_ji});
        }
        for (int k = 0; k < m.natom(); ++k) {
            mp::covalent_monop.push_back(m.monopole[k]);
            mp::b_polar.push_back(m.radius[k]);
            mp::r_gauss.push_back(2.0 * m.radius[k] * m.radius[k]);
            pgi::polarizability.push_back(m.polarizability[k]);
            pgi::is_polarizable.push_back(m.polarizability[k] > 1e-6 ? 1 : 0);
        }
        base += m.natom();
    }
    mp::covalent_ptr.assign(1, 0);
    mp::covalent_atm.clear();
    mp::covalent_dip.clear();
    for (const auto& a : per) {
        for (const auto& [j, v] : a) {
            mp::covalent_atm.push_back(j);
            mp::covalent_dip.push_back(v);
        }
        mp::covalent_ptr.push_back(static_cast<std::int32_t>(mp::covalent_atm.size()));
    }
    mp::num_multipoles = base;
    mp::ncovalent = static_cast<std::int32_t>(mp::covalent_atm.size());
    mp::global_multipole.assign(10 * std::size_t(base), 0.0);
    pgi::pgm_induced_deallocate();
    pgi::initial = true;
}

// A rotation from three angles.
inline std::array<double, 9> rotation(double a, double b, double c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b),
                 cc = std::cos(c), sc = std::sin(c);
    // Rz(a) Ry(b) Rz(c), row-major.
    const std::array<double, 9> z1{ca, -sa, 0, sa, ca, 0, 0, 0, 1},
        y{cb, 0, sb, 0, 1, 0, -sb, 0, cb}, z2{cc, -sc, 0, sc, cc, 0, 0, 0, 1};
    const auto mul = [](const std::array<double, 9>& p, const std::array<double, 9>& q) {
        std::array<double, 9> r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r[3 * i + j] += p[3 * i + k] * q[3 * k + j];
        return r;
    };
    return mul(mul(z1, y), z2);
}

// Waters with random orientations at the given oxygen positions; masses 16 and 1.
inline Pgm_cluster water_cluster(const std::vector<std::array<double, 3>>& centres,
                                 std::uint32_t seed, std::vector<Pgm_molecule>* mols = nullptr) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 2.0 * M_PI);
    Pgm_cluster c;
    for (const auto& o : centres) {
        const Pgm_molecule w = pgm_water();
        const auto r = rotation(u(gen), 0.5 * u(gen), u(gen));
        for (int k = 0; k < 3; ++k) {
            const double* p = &w.xyz[3 * k];
            for (int a = 0; a < 3; ++a)
                c.xyz.push_back(o[a] + r[3 * a] * p[0] + r[3 * a + 1] * p[1] + r[3 * a + 2] * p[2]);
        }
        c.mass.insert(c.mass.end(), {16.0, 1.0, 1.0});
        c.per_molecule.push_back(3);
        if (mols)
            mols->push_back(w);
    }
    return c;
}

// Minimum-image entries of every pair within `reach` of a cubic box of side `box`: translation
// (i, j, l) with l in {0, 1} is code 5 + i + 3 j + 9 l (the layout of hand_list), a pair whose
// image lies below takes the opposite shift from the partner.
inline std::vector<Hand_entry> minimum_image_pairs(const std::vector<double>& xyz, double box,
                                                   double reach) {
    const int n = static_cast<int>(xyz.size() / 3);
    std::vector<Hand_entry> e;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            int s[3];
            double r2 = 0;
            for (int a = 0; a < 3; ++a) {
                const double d = xyz[3 * j + a] - xyz[3 * i + a];
                s[a] = -static_cast<int>(std::lround(d / box));
                const double di = d + s[a] * box;
                r2 += di * di;
            }
            if (r2 >= reach * reach)
                continue;
            int home = i, other = j;
            if (s[2] < 0 || (s[2] == 0 && s[1] < 0) || (s[2] == 0 && s[1] == 0 && s[0] < 0)) {
                std::swap(home, other);
                for (int& v : s)
                    v = -v;
            }
            // A shift of -1 in z cannot be a code; after the flip s[2] is 0 or 1.
            e.push_back({home + 1, other + 1, 0, 5 + s[0] + 3 * s[1] + 9 * s[2]});
        }
    return e;
}

// One evaluation of the whole model through pgm_nonbond_run.
struct Pgm_result {
    double e_elec = 0, e_vdw = 0, conv = -1, iters = -1;
    std::vector<double> frc;
    std::array<double, 4> vir{};
};

inline Pgm_result evaluate(const Pgm_cluster& c, std::span<const double> x,
                           const pol_gauss_direct::Lj_tables& lj) {
    pol_gauss_interface::Nonbond_inputs in;
    in.natom = c.natom();
    in.crd = c.xyz;
    in.x = x;
    in.atoms_per_molecule = c.per_molecule;
    in.mass = c.mass;
    in.ipairs = nblist::ipairs;
    in.lj = lj;
    Pgm_result r;
    r.frc.assign(c.xyz.size(), 0.0);
    pol_gauss_interface::pgm_nonbond_run(in, r.frc, r.vir, r.e_vdw, r.e_elec, r.conv, r.iters);
    return r;
}

} // namespace kestro::testing
