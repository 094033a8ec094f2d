// The induced-dipole solve on water clusters read from topology sections (the fixture water's
// multipoles and frames, water polarizabilities, masked pairs within each water), without the
// reciprocal sum: the real-space, masked and self fields against the dipole derivative of their
// energies; both methods against a dense solve of (1/alpha - T) mu = E with T built column by
// column from the dipole-field driver; the solver's stops, limits and report lines; and the forces
// of the whole nonbonded pass against central differences of its energy, the dipoles solved again
// at each geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/amoeba_self.h"
#include "kestro/amoeba/tests/amoeba_recip_setup.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"
#include "kestro/amoeba/tests/amoeba_water_cluster.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "lib/lapack.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_system;
using kestro::testing::built_list;
using kestro::testing::fixture_waters;
using kestro::testing::int_lines;
using kestro::testing::real_lines;
using kestro::testing::stop_of;
using kestro::testing::water_cluster;
using kestro::testing::Water_list;
namespace ai = amoeba_induced;
namespace ad = amoeba_direct;
namespace o = amoeba_mdin;
namespace mp = amoeba_multipoles;
constexpr int unit = kestro::testing::amoeba_topology_unit;
constexpr double C = mp::coulomb_const_kcal_per_mole;

class InducedSolver : public ::testing::Test {
protected:
    void SetUp() override {
        kestro::testing::reset_amoeba();
        o::iamoeba = 1;
        beta(0.6);
        o::ee_dsum_cut = 9.0;
        stack::lastrst = 1;
        stack::stack_setup();
    }
    void TearDown() override {
        stack::deallocate_stacks();
        kestro::testing::reset_amoeba();
        memory_module::x.release();
        ewald::pme_size = {};
        ewald::eedctab = {};
        ewald::ewcntrl = {};
        ewald::pme_pars_real = {};
        ewald::tabpars = {};
    }
    static void beta(double b) {
        ewald::eedctab = {};
        ewald::eedctab.eedmeth = 3;
        ewald::eedctab.ee_type = 1;
        ewald::pme_pars_real = {};
        ewald::pme_pars_real.ew_coeff = b;
        ewald::tabpars = {};
        ewald::tabpars.erfc_arg_scale = b;
    }
    // Reads the cluster's sections with every nonbonded switch on but the reciprocal sum and the
    // van der Waals term, and builds its pair list.
    void load(const std::vector<double>& xyz, double box) {
        s = water_cluster(xyz, box);
        n = s.natom();
        list = std::make_unique<Water_list>(n, 3);
        am_nonbond_set_user_bit(0, 1, 1, 1, 0, 1);
        kestro::testing::Open_amoeba_topology top(s);
        const auto [status, log] = stop_of([&] {
            ASSERT_EQ(mp::am_mpole_readparm(unit, n), 1);
            ASSERT_EQ(amoeba_adjust::am_adjust_readparm(unit, n, list->numex, list->natex), 1);
            ASSERT_EQ(ai::am_induced_readparm(unit, n, s.masses), 1);
        });
        ASSERT_EQ(status, -1) << log;
        ASSERT_EQ(ai::do_flag, 3);
        build(s.xyz);
    }
    void build(const std::vector<double>& xyz) {
        list->build(xyz, s.box[0], o::ee_dsum_cut + 2.0);
        std::fill(mp::global_multipole.begin(), mp::global_multipole.end(), 0.0);
        std::fill(mp::torque_field.begin(), mp::torque_field.end(), 0.0);
        mp::am_mpole_local_to_global(xyz.data());
    }
    // One solve at the built geometry; returns the status of the stop, -1 when it returned.
    std::pair<int, std::string> solve(double& measure, double& iterations) {
        return stop_of(
            [&] { ai::am_induced_eval(n, s.xyz, work, built_list(), measure, iterations); });
    }
    // The permanent fields of both sets and the dense matrix 1/alpha + G, with G's columns the
    // dipole-field driver's gradient field of a unit dipole in each component.
    void dense(std::vector<double>& fd, std::vector<double>& fp, std::vector<double>& m) {
        fd.assign(3 * n, 0.0);
        fp.assign(3 * n, 0.0);
        std::vector<double> shared(3 * n, 0.0);
        am_nonbond_perm_fields(n, all(ai::is_polarizable), s.xyz, work, built_list(), fd, fp,
                               shared);
        m.assign(9 * static_cast<std::size_t>(n) * n, 0.0);
        std::vector<double> unit_d(3 * n, 0.0), unit_p(3 * n, 0.0), gd(3 * n), gp(3 * n);
        for (int k = 0; k < 3 * n; ++k) {
            unit_d[k] = unit_p[k] = 1.0;
            am_nonbond_dip_dip_fields(n, work, unit_d, unit_p, gd, gp);
            unit_d[k] = unit_p[k] = 0.0;
            for (int l = 0; l < 3 * n; ++l) {
                m[static_cast<std::size_t>(k) * 3 * n + l] = gd[l];
                EXPECT_EQ(gp[l], gd[l]); // one mutual tensor for both sets
            }
            m[static_cast<std::size_t>(k) * 3 * n + k] += 1.0 / ai::polarizability(k / 3 + 1);
        }
    }
    static std::vector<double> dense_solve(std::vector<double> m, std::vector<double> field) {
        const int size = static_cast<int>(field.size()), one = 1;
        std::vector<int> piv(field.size());
        int info = 0;
        for (double& f : field)
            f = -f;
        dgesv_(&size, &one, m.data(), &size, piv.data(), field.data(), &size, &info);
        EXPECT_EQ(info, 0);
        return field;
    }
    // The reciprocal sum on an nfft^3 grid of order 5, switched on with do_recip `user`.
    void with_reciprocal(int nfft, int user = 1) {
        kestro::testing::recip_grid(nfft, nfft, nfft, 5, ewald::pme_pars_real.ew_coeff, n, user);
        work = all(memory_module::x);
    }
    Amoeba_system s;
    int n = 0;
    std::unique_ptr<Water_list> list;
    std::span<const double> work; // the engine's work array once the reciprocal sum is on
};

double largest(const std::vector<double>& v) {
    double m = 0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Each field is 2/C times the derivative of its induced energy by the d dipoles (p zero).
TEST_F(InducedSolver, FieldsAreDipoleDerivativesOfTheirEnergies) {
    load(fixture_waters(4), 24.0);
    std::vector<double> dip(3 * n, 0.0), zero(3 * n, 0.0);
    for (int k = 0; k < 3 * n; ++k)
        dip[k] = 0.02 * std::sin(1.7 * k + 0.3);
    struct Term {
        const char* name;
        std::function<void(std::vector<double>&, std::vector<double>&)> field; // d, p
        std::function<double(const std::vector<double>&)> e_ind;
    };
    const Term terms[] = {
        {"real-space",
         [&](std::vector<double>& fd, std::vector<double>&) {
             ad::am_direct_permfield(built_list(), {}, fd);
         },
         [&](const std::vector<double>& d) {
             std::vector<double> frc(3 * n, 0.0);
             std::array<double, 9> vir{};
             double e_perm = 0, e_ind = 0, e_vdw = 0;
             ad::am_direct_ene_frc(built_list(), s.xyz, {}, d, zero, e_perm, e_ind, e_vdw, frc,
                                   vir);
             return e_ind;
         }},
        {"masked",
         [&](std::vector<double>& fd, std::vector<double>& fp) {
             amoeba_adjust::am_adjust_permfield(s.xyz, {}, fd, fp);
         },
         [&](const std::vector<double>& d) {
             std::vector<double> frc(3 * n, 0.0);
             std::array<double, 9> vir{};
             double e_perm = 0, e_ind = 0, e_vdw = 0;
             amoeba_adjust::am_adjust_ene_frc(s.xyz, {}, d, zero, e_perm, e_ind, e_vdw, frc, vir);
             return e_ind;
         }},
        {"self",
         [&](std::vector<double>& fd, std::vector<double>& fp) {
             amoeba_self::am_self_permfield(n, fd, fp);
         },
         [&](const std::vector<double>& d) {
             double e_perm = 0, e_ind = 0;
             amoeba_self::am_self_ene_torque(n, d, zero, e_perm, e_ind);
             return e_ind;
         }},
    };
    for (const Term& t : terms) {
        SCOPED_TRACE(t.name);
        std::vector<double> fd(3 * n, 0.0), fp(3 * n, 0.0);
        t.field(fd, fp);
        // The energy couples the d set to the field of the p set's weights (the same field for
        // the terms without weights).
        const std::vector<double>& field = std::string(t.name) == "real-space" ? fd : fp;
        const double fmax = largest(field);
        ASSERT_GT(fmax, 0.0);
        const double h = 1e-3;
        for (int k = 0; k < 3 * n; k += 2) {
            std::vector<double> up = dip, down = dip;
            up[k] += h;
            down[k] -= h;
            const double de = (t.e_ind(up) - t.e_ind(down)) / (2 * h);
            EXPECT_NEAR(2.0 / C * de, field[k], 1e-8 * fmax) << "component " << k;
        }
        if (std::string(t.name) == "masked") {
            // The masked weights tell the two sets apart.
            double diff = 0;
            for (int k = 0; k < 3 * n; ++k)
                diff = std::max(diff, std::abs(fd[k] - fp[k]));
            EXPECT_GT(diff, 1e-3 * fmax);
        }
    }
}

// Both methods meet the dense solution on the dimer and the trimer of the 24 A cube and on the
// 8-water cluster (3.1 A grid) in a 40 A cube, without and with the reciprocal sum.
TEST_F(InducedSolver, BothMethodsMatchTheDenseSolve) {
    for (const int run : {2, 3, 8, -2, -3, -8}) {
        const int waters = std::abs(run);
        const bool reciprocal = run < 0;
        SCOPED_TRACE(std::to_string(waters) + " waters" + (reciprocal ? ", reciprocal sum" : ""));
        const bool cluster = waters == 8;
        work = {};
        kestro::testing::reset_amoeba();
        o::iamoeba = 1;
        o::ee_dsum_cut = 9.0;
        o::dipole_scf_tol = 1e-9;
        o::dipole_scf_iter_max = 500;
        if (cluster)
            load(kestro::testing::read_vdw_water("water8.vdw").xyz, 40.0);
        else
            load(fixture_waters(waters), 24.0);
        if (reciprocal)
            with_reciprocal(cluster ? 40 : 24);
        std::vector<double> fd, fp, m;
        dense(fd, fp, m);
        const std::vector<double> want_d = dense_solve(m, fd), want_p = dense_solve(m, fp);
        double measure = -1, iterations = -1;
        auto [status, log] = solve(measure, iterations);
        ASSERT_EQ(status, -1) << log;
        EXPECT_LT(measure, 1e-9);
        EXPECT_GT(iterations, 2.0);
        double dmax = 0;
        for (int k = 0; k < 3 * n; ++k) {
            EXPECT_NEAR(ai::ind_dip_d(k + 1) * ai::debye_per_eA, want_d[k] * ai::debye_per_eA, 1e-6)
                << "d " << k;
            EXPECT_NEAR(ai::ind_dip_p(k + 1) * ai::debye_per_eA, want_p[k] * ai::debye_per_eA, 1e-6)
                << "p " << k;
            dmax = std::max(dmax, std::abs(want_d[k] - want_p[k]));
        }
        EXPECT_GT(dmax * ai::debye_per_eA, 1e-3) << "the two sets should differ";

        o::dipole_scf_use_cg = 1;
        ai::cg_init(n);
        o::dipole_scf_cg_niter = 6 * n;
        std::tie(status, log) = solve(measure, iterations);
        ASSERT_EQ(status, -1) << log;
        EXPECT_LE(measure, 0.0);
        EXPECT_GT(measure, -1e-8);
        EXPECT_LE(iterations, 6.0 * n);
        for (int k = 0; k < 3 * n; ++k) {
            EXPECT_NEAR(ai::ind_dip_d(k + 1) * ai::debye_per_eA, want_d[k] * ai::debye_per_eA, 1e-6)
                << "CG d " << k;
            EXPECT_NEAR(ai::ind_dip_p(k + 1) * ai::debye_per_eA, want_p[k] * ai::debye_per_eA, 1e-6)
                << "CG p " << k;
        }
    }
}

// The over-relaxation's tests at their boundaries, the conjugate gradients' raised step count and
// residue, the report lines, and the three stops.
TEST_F(InducedSolver, StopsLimitsAndReports) {
    load(fixture_waters(3), 24.0);
    double measure = -1, iterations = -1;
    // sor_coefficient 0: the first pass changes nothing and ends the solve on the direct dipoles.
    o::sor_coefficient = 0.0;
    o::amoeba_verbose = 1;
    auto [status, log] = solve(measure, iterations);
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(measure, 0.0);
    EXPECT_EQ(iterations, 1.0);
    EXPECT_NE(log.find("out of loop, iter,rms =     1   0.0000E+00"), std::string::npos) << log;
    for (int k = 1; k <= 3 * n; ++k) {
        EXPECT_EQ(ai::ind_dip_d(k), ai::dip_d_perm(k));
        EXPECT_EQ(ai::ind_dip_p(k), ai::dip_p_perm(k));
    }
    // A measure equal to the tolerance does not converge, one equal to the previous one does not
    // grow: with tolerance 0 the passes go on until the limit.
    o::dipole_scf_tol = 0.0;
    o::dipole_scf_iter_max = 3;
    std::tie(status, log) = solve(measure, iterations);
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" dipoles failed to converge: iter max exceeded!"), std::string::npos)
        << log;
    // dipole_scf_iter_max 0: one pass, then the limit.
    o::sor_coefficient = 0.75;
    o::dipole_scf_tol = 1e-12;
    o::dipole_scf_iter_max = 0;
    std::tie(status, log) = solve(measure, iterations);
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" dipoles failed to converge: iter max exceeded!"), std::string::npos)
        << log;
    // A first pass above 1 D.
    o::dipole_scf_iter_max = 50;
    o::sor_coefficient = 200.0;
    std::tie(status, log) = solve(measure, iterations);
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" dipoles failed to converge: rms increasing!\n the induced dipoles grow "
                       "from pass to pass: check the topology's "
                       "AMOEBA_LOCAL_FRAME_MULTIPOLES_LIST and AMOEBA_POLARIZABILITY_LIST and "
                       "the &amoeba sor_coefficient"),
              std::string::npos)
        << log;
    // No polarizable atom for the rms measure.
    const std::vector<std::int32_t> none(n, 0);
    const std::vector<double> v(3 * n, 0.0);
    double cd = 0, cp = 0;
    std::tie(status, log) = stop_of([&] { ai::am_induced_rms_diff(n, none, cd, cp, v, v, v, v); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" AM_INDUCED_rms_diff: num polarizable = 0!!"), std::string::npos) << log;

    // amoeba_verbose -1: the conjugate-gradient lines, not the over-relaxation's.
    o::sor_coefficient = 0.75;
    o::dipole_scf_tol = 0.01;
    o::amoeba_verbose = -1;
    std::tie(status, log) = solve(measure, iterations);
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(log.find("out of loop"), std::string::npos) << log;
    // Steps 0 and 1 become 2 when the records are made.
    o::dipole_scf_use_cg = 1;
    o::dipole_scf_cg_niter = 1;
    ai::cg_init(n);
    EXPECT_EQ(o::dipole_scf_cg_niter, 2);
    std::tie(status, log) = solve(measure, iterations);
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(iterations, 2.0);
    EXPECT_NE(log.find(">> entering amoeba_induced%cg_eval() >>"), std::string::npos) << log;
    EXPECT_NE(log.find("CG : iter =   2, residue norms: _d = "), std::string::npos) << log;
    EXPECT_NE(log.find("<< leaving amoeba_induced%cg_eval() <<"), std::string::npos) << log;
    // The measure is minus the largest alpha-weighted residue component of either set, in D.
    std::vector<double> fd, fp, m;
    dense(fd, fp, m);
    double worst = 0;
    for (const auto& [mu, field] : {std::pair{&ai::ind_dip_d, &fd}, std::pair{&ai::ind_dip_p, &fp}})
        for (int l = 0; l < 3 * n; ++l) {
            double r = -(*field)[l];
            for (int k = 0; k < 3 * n; ++k)
                r -= m[static_cast<std::size_t>(k) * 3 * n + l] * (*mu)(k + 1);
            worst = std::max(worst, ai::polarizability(l / 3 + 1) * std::abs(r));
        }
    EXPECT_LT(measure, 0.0);
    EXPECT_NEAR(-measure, ai::debye_per_eA * worst, 1e-9 * worst);
}

// Induced term on, nothing polarizable: no solve, the dipoles stay zero, no result is written.
TEST_F(InducedSolver, NoPolarizableAtomLeavesTheDipolesZero) {
    load(fixture_waters(2), 24.0);
    std::fill(ai::is_polarizable.begin(), ai::is_polarizable.end(), 0);
    double measure = -1, iterations = -1;
    const auto [status, log] = solve(measure, iterations);
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(measure, -1);
    EXPECT_EQ(iterations, -1);
    for (const double d : ai::ind_dip_d)
        EXPECT_EQ(d, 0.0);
}

// With dipoles converged to 1e-8 D the forces of the whole pass (real-space, masked, self and
// the torques) are central differences of its energy with the dipoles solved again.
TEST_F(InducedSolver, ForcesAreCentralDifferencesOfTheConvergedEnergy) {
    o::dipole_scf_tol = 1e-8;
    o::dipole_scf_iter_max = 1000;
    for (const int waters : {2, 64}) {
        SCOPED_TRACE(std::to_string(waters) + " waters");
        load(fixture_waters(waters), 24.0);
        const auto evaluate = [&](const std::vector<double>& xyz, std::vector<double>* frc) {
            list->build(xyz, s.box[0], o::ee_dsum_cut + 2.0);
            std::vector<double> f(xyz.size(), 0.0);
            double vir[4] = {};
            double evdw = 0, eelt = 0, epolar = 0, evdw14 = 0, eelt14 = 0, rms = -1;
            std::int32_t iterations = -1;
            const auto [status, log] = stop_of([&] {
                amoeba_interface::am_nonbond_eval(n, xyz.data(), f.data(), vir, nullptr, nullptr,
                                                  evdw, eelt, epolar, evdw14, eelt14, rms,
                                                  iterations);
            });
            EXPECT_EQ(status, -1) << log;
            EXPECT_LT(rms, 1e-8);
            if (frc != nullptr)
                *frc = f;
            return eelt + epolar;
        };
        std::vector<double> frc;
        const double e = evaluate(s.xyz, &frc);
        EXPECT_NE(e, 0.0);
        const double fmax = largest(frc);
        const double h = 1e-3;
        for (int k = 0; k < 3 * n; ++k) {
            if (waters > 2 && (k / 9) % 16 != 5)
                continue;
            const auto at = [&](double step) {
                std::vector<double> xyz = s.xyz;
                xyz[k] += step;
                return evaluate(xyz, nullptr);
            };
            const double de = (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h);
            EXPECT_NEAR(frc[k], -de, 1e-5 * fmax) << "atom " << k / 3 + 1 << " axis " << k % 3;
        }
        kestro::testing::reset_amoeba();
        o::iamoeba = 1;
        o::ee_dsum_cut = 9.0;
        o::dipole_scf_tol = 1e-8;
        o::dipole_scf_iter_max = 1000;
    }
}

// The whole nonbonded pass with the reciprocal sum, dipoles converged to 1e-8 D and solved again
// at each geometry: the forces are central differences of the energy (less the drift of a rigid
// translation, whose force the driver removes) on the dimer and the 64 waters of the 24 A cube; the
// virial is symmetric and its trace is dE/ds under a uniform scaling s of positions and cell (3 V
// dE/dV in the engine's sign); the energy pass with do_recip 3 repeats the one with do_recip 1 on
// the same dipoles.
TEST_F(InducedSolver, WithTheReciprocalSumForcesAndVirialAreDerivatives) {
    for (const int waters : {2, 64}) {
        SCOPED_TRACE(std::to_string(waters) + " waters");
        kestro::testing::reset_amoeba();
        o::iamoeba = 1;
        o::ee_dsum_cut = 9.0;
        o::dipole_scf_tol = 1e-8;
        o::dipole_scf_iter_max = 1000;
        load(fixture_waters(waters), 24.0);
        with_reciprocal(32);
        struct Pass {
            double energy = 0;
            std::vector<double> frc;
            std::array<double, 9> vir{};
        };
        // The driver's steps, with its full virial.
        const auto evaluate = [&](const std::vector<double>& xyz, double box) {
            list->build(xyz, box, o::ee_dsum_cut + 2.0);
            Pass p;
            p.frc.assign(xyz.size(), 0.0);
            const auto [status, log] = stop_of([&] {
                const std::span<const double> positions(xyz);
                nblist::map_coords(positions, n, ewald::unitcell.recip);
                nblist::adjust_imagcrds(positions, n);
                std::fill(mp::torque_field.begin(), mp::torque_field.end(), 0.0);
                std::fill(mp::global_multipole.begin(), mp::global_multipole.end(), 0.0);
                mp::am_mpole_local_to_global(xyz.data());
                double measure = -1, iterations = -1;
                ai::am_induced_eval(n, xyz, work, built_list(), measure, iterations);
                EXPECT_LT(measure, 1e-8);
                double eelt = 0, epolar = 0, evdw = 0, evdw14 = 0;
                am_nonbond_ene_frc(n, xyz.data(), memory_module::x.data(), nullptr, eelt, epolar,
                                   evdw, evdw14, p.frc.data(), p.vir.data());
                mp::am_mpole_torque_to_force(n, xyz.data(), p.frc.data(), p.vir.data());
                p.energy = eelt + epolar;
            });
            EXPECT_EQ(status, -1) << log;
            return p;
        };
        const Pass base = evaluate(s.xyz, 24.0);
        const double fmax = largest(base.frc);
        // The mesh breaks translation invariance a little and the driver removes the mean of the
        // reciprocal forces, which the energy does not know: the derivative of the energy along
        // a rigid translation is compared to the sum of the forces' own mean, zero.
        const double h = 1e-3;
        const auto energy_at = [&](int k, double step) {
            std::vector<double> xyz = s.xyz;
            if (k >= 0)
                xyz[k] += step;
            else
                for (int i = 0; i < n; ++i)
                    xyz[3 * i - k - 1] += step;
            return evaluate(xyz, 24.0).energy;
        };
        const auto derivative = [&](int k) {
            return (8 * (energy_at(k, h) - energy_at(k, -h)) -
                    (energy_at(k, 2 * h) - energy_at(k, -2 * h))) /
                   (12 * h);
        };
        double drift[3];
        for (int c = 0; c < 3; ++c) {
            drift[c] = derivative(-c - 1) / n;
            double sum = 0;
            for (int i = 0; i < n; ++i)
                sum += base.frc[3 * i + c];
            EXPECT_NEAR(sum, 0.0, 1e-9 * fmax) << "axis " << c;
        }
        for (int k = 0; k < 3 * n; ++k) {
            if (waters > 2 && (k / 9) % 16 != 5)
                continue;
            EXPECT_NEAR(base.frc[k], -(derivative(k) - drift[k % 3]), 1e-5 * fmax)
                << "atom " << k / 3 + 1 << " axis " << k % 3;
        }
        for (const auto& [a, b] : {std::pair{1, 3}, std::pair{2, 6}, std::pair{5, 7}})
            EXPECT_NEAR(base.vir[a], base.vir[b], 1e-12 * std::abs(base.vir[0] + base.vir[4]));
        const auto scaled = [&](double f) {
            std::vector<double> xyz = s.xyz;
            for (double& v : xyz)
                v *= f;
            return evaluate(xyz, 24.0 * f).energy;
        };
        const double hs = 1e-4;
        const double dEds =
            (8 * (scaled(1 + hs) - scaled(1 - hs)) - (scaled(1 + 2 * hs) - scaled(1 - 2 * hs))) /
            (12 * hs);
        const double trace = base.vir[0] + base.vir[4] + base.vir[8];
        EXPECT_NEAR(trace, dEds, 1e-5 * std::abs(dEds) + 1e-6);
        std::printf("%d waters: E %.8f trace %.8f dE/ds %.8f\n", waters, base.energy, trace, dEds);

        // The energy pass again with do_recip 3, the dipoles as they stand.
        const Pass again = evaluate(s.xyz, 24.0);
        amoeba_recip::am_recip_set_user_bit(3);
        Pass three;
        three.frc.assign(3 * n, 0.0);
        std::fill(mp::torque_field.begin(), mp::torque_field.end(), 0.0);
        double eelt = 0, epolar = 0, evdw = 0, evdw14 = 0;
        am_nonbond_ene_frc(n, s.xyz.data(), memory_module::x.data(), nullptr, eelt, epolar, evdw,
                           evdw14, three.frc.data(), three.vir.data());
        mp::am_mpole_torque_to_force(n, s.xyz.data(), three.frc.data(), three.vir.data());
        EXPECT_EQ(eelt + epolar, again.energy);
        EXPECT_EQ(three.frc, again.frc);
        EXPECT_EQ(three.vir, again.vir);
    }
}

} // namespace
