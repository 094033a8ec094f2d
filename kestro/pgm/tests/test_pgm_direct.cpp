// The pGM direct sums: the radial kernel against closed forms, Gaussian charges through the real
// pair list, the cut-offs and classes of the hand-made list, the Lennard-Jones term in closed
// form, the forces and virials of the direct energy against central differences and the
// pair-force virial, the self terms and the three field sums against tensors built here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/pgm/pol_gauss_self.h"
#include "kestro/pgm/tests/pgm_test_system.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace pd = pol_gauss_direct;
namespace mp = pol_gauss_multipoles;

// A few atoms with monopoles, dipoles, radii and two Lennard-Jones types.
struct Atoms {
    // Positions and induced dipoles take three numbers per atom and r_gauss one. The multipole
    // record takes ten: the charge, three dipole components and six more that random_atoms leaves
    // at zero. The atom count is derived from xyz alone, so the other arrays must be filled in
    // step with it.
    std::vector<double> xyz, global, r_gauss, induced;
    std::vector<std::int32_t> iac;
    int n() const { return static_cast<int>(xyz.size() / 3); }
    pd::Multipoles view() const { return {global, r_gauss}; }
};

// Places atoms by rejection in a cube from -3 to 3 on each axis, so a given seed yields the same
// atoms on every call. With dipoles off the generator is not called for them, so a multi-atom set
// differs from the dipole one with the same seed in its later positions, not just in its dipoles.
// The loop ends only when n atoms fit, so n must stay small for this volume.
Atoms random_atoms(int n, unsigned seed, bool dipoles = true) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Atoms a;
    while (a.n() < n) {
        const double p[3] = {3.0 * u(gen), 3.0 * u(gen), 3.0 * u(gen)};
        bool clear = true;
        for (int j = 0; j < a.n(); ++j) {
            double r2 = 0;
            for (int c = 0; c < 3; ++c)
                r2 += (p[c] - a.xyz[3 * j + c]) * (p[c] - a.xyz[3 * j + c]);
            // Squared distance above 1.0 keeps atoms more than 1 A apart, which bounds the r^-12
            // term and the short-range loss of digits in the radial kernel.
            clear = clear && r2 > 1.0;
        }
        if (!clear)
            continue;
        a.xyz.insert(a.xyz.end(), p, p + 3);
        a.global.push_back(0.6 * u(gen));
        for (int c = 0; c < 3; ++c)
            a.global.push_back(dipoles ? 0.3 * u(gen) : 0.0);
        a.global.insert(a.global.end(), 6, 0.0);
        // b lies between 0.40 and 0.70 and r_gauss is 2 b^2. The tests form a pair's exponent as 1
        // / sqrt(r_gauss_i + r_gauss_j): two atoms with b = 0.5 have r_gauss 0.5 each, a sum of 1
        // and an exponent of 1.
        const double b = 0.55 + 0.15 * u(gen);
        a.r_gauss.push_back(2.0 * b * b);
        for (int c = 0; c < 3; ++c)
            a.induced.push_back(dipoles ? 0.1 * u(gen) : 0.0);
        // The position is already stored here, so n() counts this atom: the first one gets 1 + 1 %
        // 2 = 2, the second 1, and the types go on alternating 2, 1, 2, 1.
        a.iac.push_back(1 + a.n() % 2);
    }
    return a;
}

// ico maps an ordered pair of one-based types to a one-based entry of cn1 and cn2. Types 2 and 1
// read ico[2 * 1 + 1 - 1] = 2, the coefficients 2.0e5 and 210. The map is symmetric, which the
// swapped-pair test depends on.
struct Lj {
    std::vector<std::int32_t> ico{1, 2, 2, 3};
    std::vector<double> cn1{1.2e5, 2.0e5, 3.1e5}, cn2{150.0, 210.0, 280.0};
    pd::Lj_tables view(const Atoms& a) const { return {2, a.iac, ico, cn1, cn2}; }
};

// The fixture owns the erfc table and the Lennard-Jones coefficients. Tests reach the sums in two
// ways: by handing params() to a sweep directly, or by writing the same settings into the engine's
// global records with install() and calling the outer routines.
class Pgm_direct : public ::testing::Test {
protected:
    void SetUp() override {
        reset_pgm();
        saved_ntb_ = run_options::boxi.ntb;
    }
    void TearDown() override {
        // ntb is put back after the reset, so the saved value is what the next test finds. The
        // table records are cleared as well, since they describe a table that goes away with the
        // fixture.
        reset_pgm();
        run_options::boxi.ntb = saved_ntb_;
        ewald::eedctab = {};
        ewald::tabpars = {};
    }
    // The default is the bare Gaussian kernel without a box; eedmeth 1 selects the Ewald splitting
    // and ntb 1 turns the virials on. The three cut-offs differ on purpose, so that a sum using
    // the wrong one takes in a different set of pairs.
    pd::Direct_params params(int eedmeth = 4, int ntb = 0) const {
        pd::Direct_params p;
        p.eedmeth = eedmeth;
        p.ew_coeff = 0.35;
        // Equal to the Ewald coefficient, so that the table is entered at ew_coeff times r; the
        // two have to be changed together.
        p.erfc_scale = 0.35;
        p.table = table_.view();
        p.ee_dsum_cut = 9.0;
        p.scf_local_cut = 4.0;
        p.vdw_cut = 8.0;
        p.ntb = ntb;
        return p;
    }
    // The sums through the engine's records: the table as the work array.
    void install(const Atoms& a, int eedmeth) {
        ewald::eedctab.cubic_table_off = 1;
        // The cubic table holds four coefficients per knot, hence the division.
        ewald::eedctab.n_knots = static_cast<std::int32_t>(table_.cubic.size() / 4);
        ewald::eedctab.eedmeth = eedmeth;
        ewald::tabpars.eedtbdns = table_.dens;
        ewald::tabpars.erfc_arg_scale = 0.35;
        ewald::pme_pars_real.ew_coeff = 0.35;
        // The engine gets its own copies of the moments and radii, so a later change to the Atoms
        // has no effect on the outer routines until install() is called again.
        mp::global_multipole = a.global;
        mp::r_gauss = a.r_gauss;
        // The atom range is one-based and inclusive: 1 to n covers every atom.
        mp::num_multipoles = mp::end_multipoles = a.n();
        mp::start_multipoles = 1;
    }
    // potential holds ten numbers per atom: the potential, its three first derivatives and its six
    // second derivatives in the order xx, yy, zz, xy, xz, yz. The virials are 3 by 3 by columns,
    // force component first.
    struct Result {
        double e_vdw = 0;
        std::vector<double> frc, vir_elec, vir_vdw, potential;
    };
    // Reads the pair list from the global nblist::ipairs, so hand_list or build_list must have run
    // for these coordinates first. The outputs start from zero, and relative may stay empty only
    // while p.ntb is 0.
    Result sweep(const pd::Direct_params& p, const Atoms& a, std::vector<double> relative = {}) {
        Result r;
        r.frc.assign(a.xyz.size(), 0.0);
        r.vir_elec.assign(9, 0.0);
        r.vir_vdw.assign(9, 0.0);
        r.potential.assign(10 * static_cast<std::size_t>(a.n()), 0.0);
        r.e_vdw = pd::ene_frc_sweep(p, a.view(), nblist::ipairs, lj_.view(a), a.induced, relative,
                                    {r.frc, r.vir_elec, r.vir_vdw, r.potential});
        return r;
    }
    Pgm_table table_{40.0};
    Lj lj_;
    std::int32_t saved_ntb_ = 0;
};

// Atom numbers are one-based, as in the pair list; coordinates are taken as they stand, without
// images.
double distance(const std::vector<double>& x, int i, int j) {
    double r2 = 0;
    for (int c = 0; c < 3; ++c)
        r2 += (x[3 * (j - 1) + c] - x[3 * (i - 1) + c]) * (x[3 * (j - 1) + c] - x[3 * (i - 1) + c]);
    return std::sqrt(r2);
}

// erf(beta r)/r and -(1/r) d/dr applied once, twice and three times, written out.
std::array<double, 4> closed_form(double beta, double r) {
    // e is the derivative of erf(beta r) with respect to r. It brings in the Gaussian terms below:
    // -(1/r) d/dr of f/r is f/r^3 - e/r^2, the second entry, and the later entries follow by
    // repeating the step with e' = -2 beta^2 r e.
    const double e = 2.0 * beta / std::sqrt(M_PI) * std::exp(-beta * beta * r * r);
    const double f = std::erf(beta * r), b2 = beta * beta;
    return {f / r, f / std::pow(r, 3) - e / (r * r),
            3.0 * f / std::pow(r, 5) - 3.0 * e / std::pow(r, 4) - 2.0 * b2 * e / (r * r),
            15.0 * f / std::pow(r, 7) - 15.0 * e / std::pow(r, 6) - 10.0 * b2 * e / std::pow(r, 4) -
                4.0 * b2 * b2 * e / (r * r)};
}

// Each order divides the table's slope error by r^2 once more, so short distances lose digits.
TEST_F(Pgm_direct, RadialKernelIsErfOverRAndItsDerivatives) {
    for (const double beta : {0.35, 0.9, 1.7})
        for (const double r : {1.0, 1.6, 2.5, 6.0, 8.9}) {
            // The exponent is passed both as itself and multiplied by r, so the table is entered
            // at beta r. The grid runs from 0.35, deep inside the Gaussians, to 1.7 * 8.9 = 15.13,
            // where erf is 1 to machine precision and the four values are just 1/r, 1/r^3, 3/r^5
            // and 15/r^7.
            const pd::Radial b =
                pd::gauss_radial(table_.view(), beta, beta * r, beta, r, 1 / (r * r));
            const auto c = closed_form(beta, r);
            // The comparison is relative to 1e-8, with a small absolute floor for the high orders
            // at long range.
            const double got[4] = {b.b0, b.b1, b.b2, b.b3};
            for (int n = 0; n < 4; ++n)
                EXPECT_NEAR(got[n], c[n], 1e-8 * std::abs(c[n]) + 1e-15)
                    << "B" << n << " beta " << beta << " r " << r;
        }
}

// Two bonded Gaussian charges through the real pair list: the bond is an excluded pair, listed
// in its own class, with the full Gaussian interaction and no Lennard-Jones term.
TEST_F(Pgm_direct, BondedGaussianChargesThroughThePairList) {
    // The list builder works from global records, so the box, cell and list settings are all
    // written out here before anything is allocated.
    run_options::boxi.ifbox = 1;
    ewald::ewcntrl = {};
    ewald::ewcntrl.periodic = 1;
    ewald::nogrd_flags = {};
    ewald::ew_upd = {};
    ewald::ew_upd.nbflag = 1;
    ewald::fill_ucell(30.0, 30.0, 30.0, 90.0, 90.0, 90.0);
    auto& uc = ewald::unitcell;
    uc.skinnb = 2.0;
    uc.cutoffnb = 9.0;
    // The list cut-off is the interaction cut-off plus the skin, 9 + 2.
    uc.cutlist = 11.0;
    nblist::dirpars = {};
    nblist::dirpars.nghb = 25;
    nblist::dirpars.max_cells = 1;
    nblist::dirpars.list_capacity = 16;
    nblist::dirpars.mask_capacity = 4;
    // Set before the list is allocated and built, because the list needs a class of its own for
    // the excluded pairs under this model.
    nblist::ipgm = 1;
    nblist::nblist_allocate(2, 2);
    nblist::ipairs.assign(16, 0);
    // Each atom has one entry in the exclusion list. Atom 1 names atom 2; the entry of atom 2 is
    // 0, which stands for no partner, since the pair is recorded only under its lower atom.
    const std::vector<int> numex{1, 1}, natex{2, 0};
    ewald::load_list_mask(numex, natex, 2, nblist::dirpars.mask_capacity);
    Atoms a = random_atoms(2, 3, false);
    // The random atoms supply charges and radii only. The offsets 0.9, 0.6 and 0.2 give a squared
    // distance of 1.21, a bond of 1.1 A well away from the cell faces.
    a.xyz = {5.0, 5.0, 5.0, 5.9, 5.6, 5.2};
    const nblist::Pair_rules rules{a.iac, lj_.ico, 2, {}, 0};
    nblist::build_list(a.xyz, rules, 2, nblist::ipairs);
    // The sum is tested because either atom may be the one that lists the pair; what matters is
    // that it is listed once.
    EXPECT_EQ(nblist::numexc[0] + nblist::numexc[1], 1);
    const Result r = sweep(params(), a);
    const double d = distance(a.xyz, 1, 2);
    const double beta = 1.0 / std::sqrt(a.r_gauss[0] + a.r_gauss[1]);
    EXPECT_EQ(r.e_vdw, 0.0);
    // Index 10 is the potential of the second atom. Each potential contains the other atom's
    // charge alone: the sweep adds no self term.
    EXPECT_NEAR(r.potential[0], a.global[10] * std::erf(beta * d) / d, 1e-12);
    EXPECT_NEAR(r.potential[10], a.global[0] * std::erf(beta * d) / d, 1e-12);
    // Both potentials contain the same pair, so half of their charge-weighted sum counts it once.
    const double energy = 0.5 * (a.global[0] * r.potential[0] + a.global[10] * r.potential[10]);
    EXPECT_NEAR(energy, a.global[0] * a.global[10] * std::erf(beta * d) / d, 1e-12);
    // The flag is global, and a later test that builds a list must not inherit it.
    nblist::ipgm = 0;
}

// Atoms 1..4 at exact distances: 1-2 at 4 (scf_local_cut), 1-3 at 9 (ee_dsum_cut), 1-4 at 3.
TEST_F(Pgm_direct, CutoffsOfTheRecordedTensors) {
    Atoms a = random_atoms(4, 5);
    // Whole-number coordinates make the squared distances exact, so equality with a cut-off is
    // really tested. The remaining pairs are 2-4 at 5, 3-4 at about 9.49 and 2-3 at about 9.85.
    a.xyz = {10, 10, 10, 14, 10, 10, 10, 19, 10, 10, 10, 13};
    hand_list(a.xyz, all_pairs(4));
    std::vector<double> field(12, 0.0);
    // Besides the field, this sweep records the dipole-dipole tensors and their atom pairs in
    // global arrays; the lists read below are that side effect.
    pd::perm_field_sweep(params(4), a.view(), nblist::ipairs, field);
    std::vector<std::pair<int, int>> full, shrt;
    for (int n = 0; n < pd::num_tensor; ++n)
        full.push_back({pd::dipole_dipole_list[2 * n], pd::dipole_dipole_list[2 * n + 1]});
    for (int n = 0; n < pd::num_tensor_short; ++n)
        shrt.push_back(
            {pd::dipole_dipole_list_short[2 * n], pd::dipole_dipole_list_short[2 * n + 1]});
    using P = std::vector<std::pair<int, int>>;
    // The electrostatic cut-off is strict, so 1-3 at exactly 9 is left out.
    EXPECT_EQ(full, (P{{1, 2}, {1, 4}, {2, 4}}));
    // The local cut-off is inclusive, so 1-2 at exactly 4 is kept, while 2-4 at 5 is not.
    EXPECT_EQ(shrt, (P{{1, 2}, {1, 4}}));
    // With the Gaussian kernel alone the short tensors are the full ones.
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(pd::dipole_dipole_tensor_short[6 * n + k],
                      pd::dipole_dipole_tensor[6 * n + k]);
    EXPECT_EQ(pd::pgm_direct_count_num_ee_pairs(nblist::ipairs, 9.0), 3);
    // The counter is strict at every cut-off it is given: at 4.0 only 1-4 counts, and the slightly
    // larger cut-off below admits 1-2 as well. It therefore counts one pair fewer than the short
    // tensor list at the same distance.
    EXPECT_EQ(pd::pgm_direct_count_num_ee_pairs(nblist::ipairs, 4.0), 1);
    EXPECT_EQ(pd::pgm_direct_count_num_ee_pairs(nblist::ipairs, 4.0000001), 2);

    // An empty list: both counts 0 and the products change nothing.
    hand_list(a.xyz, {});
    pd::perm_field_sweep(params(4), a.view(), nblist::ipairs, field);
    EXPECT_EQ(pd::num_tensor + pd::num_tensor_short, 0);
    // A start of 1.5 shows that the products add to their output and do not clear it.
    std::vector<double> f2(12, 1.5);
    pd::pgm_direct_dip_dip_field(a.induced, f2);
    pd::pgm_direct_dip_dip_field_short(a.induced, f2);
    EXPECT_EQ(f2, std::vector<double>(12, 1.5));
}

TEST_F(Pgm_direct, OnlyEedmethOneAndFourAreSupported) {
    Atoms a = random_atoms(2, 7);
    a.xyz = {0, 0, 0, 3, 0, 0};
    hand_list(a.xyz, all_pairs(2));
    std::vector<double> field(6, 0.0);
    // stop_of returns the exit status and the captured output; -1 means that the call came back
    // without stopping.
    auto [status, log] =
        stop_of([&] { pd::perm_field_sweep(params(2), a.view(), nblist::ipairs, field); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("\n pGM_DIRECT_perm_field_i: Only eedmeth=1/4 are supported\n"),
              std::string::npos)
        << log;
    std::tie(status, log) = stop_of([&] { sweep(params(2), a); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("This version only supports eedmeth=1 and 4\n"), std::string::npos) << log;
    // Nothing within ee_dsum_cut: no refusal.
    pd::Direct_params far = params(2);
    // The pair is at 3 A, so with a cut-off of 2.5 the kernel is never chosen. The refusal comes
    // from a pair in range, not from a check on entry.
    far.ee_dsum_cut = 2.5;
    EXPECT_EQ(stop_of([&] { pd::perm_field_sweep(far, a.view(), nblist::ipairs, field); }).first,
              -1);
    EXPECT_EQ(stop_of([&] { sweep(far, a); }).first, -1);
}

// Lennard-Jones in closed form for van der Waals pairs inside cut only; electrostatics for every
// pair inside ee_dsum_cut, 10-12 pairs and excluded partners included, each at its own distance.
TEST_F(Pgm_direct, LennardJonesAndElectrostaticsByClassAndCut) {
    Atoms a = random_atoms(5, 11, false);
    a.xyz = {0, 0, 0, 3.2, 0, 0, 0, 8.5, 0, 0, 0, 8.8, 0, -3.0, 0.5};
    // 1-2 vdw class at 3.2, 1-3 at 8.5 (past cut), 1-4 at 8.8 but ee_dsum_cut 8.6 (LJ only),
    // 1-5 a 10-12 pair, 2-5 an excluded partner.
    hand_list(a.xyz, {{1, 2, 0}, {1, 3, 0}, {1, 4, 0}, {1, 5, 1}, {2, 5, 2}});
    pd::Direct_params p = params();
    // Here the electrostatic cut-off is the shorter one. 1-3 at 8.5 is inside both, and 1-4 at 8.8
    // lies between them, which shows that neither term is limited by the other's cut-off.
    p.ee_dsum_cut = 8.6;
    p.vdw_cut = 8.9;
    const Result r = sweep(p, a);
    double e = 0;
    std::vector<double> f(15, 0.0);
    // Adds the energy and forces of one pair to e and f. Atoms 1 and 2 have types 2 and 1, so at
    // 3.2 A the energy is 2.0e5 / 3.2^12 - 210 / 3.2^6, about 0.173 - 0.196 = -0.022.
    const auto lj = [&](int i, int j) {
        const int c = lj_.ico[2 * (a.iac[i - 1] - 1) + a.iac[j - 1] - 1] - 1;
        const double d = distance(a.xyz, i, j);
        e += lj_.cn1[c] / std::pow(d, 12) - lj_.cn2[c] / std::pow(d, 6);
        // Minus the energy slope divided by the distance, so that multiplying by the vector from i
        // to j gives the force on j. A positive value pushes the atoms apart.
        const double g = (12 * lj_.cn1[c] / std::pow(d, 13) - 6 * lj_.cn2[c] / std::pow(d, 7)) / d;
        for (int k = 0; k < 3; ++k) {
            const double fk = g * (a.xyz[3 * (j - 1) + k] - a.xyz[3 * (i - 1) + k]);
            f[3 * (j - 1) + k] += fk;
            f[3 * (i - 1) + k] -= fk;
        }
    };
    lj(1, 2);
    lj(1, 3);
    lj(1, 4);
    EXPECT_NEAR(r.e_vdw, e, 1e-12 * std::abs(e));
    // All atoms are charged, yet the expected forces are Lennard-Jones only: the sweep delivers
    // electrostatics through the potentials and leaves frc to the other term.
    for (int k = 0; k < 15; ++k)
        EXPECT_NEAR(r.frc[k], f[k], 1e-10 * std::abs(f[k]) + 1e-12) << k;
    // Potentials of the charges from the pairs inside 8.6.
    std::vector<double> phi(5, 0.0);
    // 1-4 is absent because 8.8 exceeds the electrostatic cut-off. The 10-12 pair and the excluded
    // partner are present with the same kernel as the plain pairs.
    for (const auto& [i, j] : {std::pair{1, 2}, {1, 3}, {1, 5}, {2, 5}}) {
        const double d = distance(a.xyz, i, j);
        const double v = std::erf(d / std::sqrt(a.r_gauss[i - 1] + a.r_gauss[j - 1])) / d;
        phi[i - 1] += a.global[10 * (j - 1)] * v;
        phi[j - 1] += a.global[10 * (i - 1)] * v;
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(r.potential[10 * i], phi[i], 1e-12) << i + 1;
}

// One pair listed under either atom: the same potentials and virials.
TEST_F(Pgm_direct, SwappingThePairChangesNothing) {
    const Atoms a = random_atoms(2, 13);
    // The relative positions enter the virials once ntb is 1. Values that are neither zero nor
    // symmetric make an error in their sign or atom assignment visible.
    const std::vector<double> relative = {0.1, -0.2, 0.3, -0.3, 0.05, 0.2};
    hand_list(a.xyz, {{1, 2, 0}});
    const Result r12 = sweep(params(1, 1), a, relative);
    hand_list(a.xyz, {{2, 1, 0}});
    const Result r21 = sweep(params(1, 1), a, relative);
    for (std::size_t k = 0; k < r12.potential.size(); ++k)
        EXPECT_NEAR(r12.potential[k], r21.potential[k], 1e-13 * (1 + std::abs(r12.potential[k])));
    // The nonzero check keeps the comparison from passing on virials that were never written. The
    // Lennard-Jones tolerance is wider since those terms can be far larger at short distance.
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(r12.vir_elec[k], r21.vir_elec[k], 1e-13);
        EXPECT_NEAR(r12.vir_vdw[k], r21.vir_vdw[k], 1e-10);
        EXPECT_NE(r12.vir_elec[k], 0.0);
    }
    EXPECT_DOUBLE_EQ(r12.e_vdw, r21.e_vdw);
}

// Without a periodic box the virials keep what they held and the relative positions are not
// read (none are passed).
TEST_F(Pgm_direct, NoBoxLeavesTheVirials) {
    const Atoms a = random_atoms(3, 17);
    hand_list(a.xyz, all_pairs(3));
    Result r;
    r.frc.assign(9, 0.0);
    // Different sentinel values in the two virials would reveal either one being cleared or
    // written.
    r.vir_elec.assign(9, 7.0);
    r.vir_vdw.assign(9, -3.0);
    r.potential.assign(30, 0.0);
    pd::ene_frc_sweep(params(1, 0), a.view(), nblist::ipairs, lj_.view(a), a.induced, {},
                      {r.frc, r.vir_elec, r.vir_vdw, r.potential});
    EXPECT_EQ(r.vir_elec, std::vector<double>(9, 7.0));
    EXPECT_EQ(r.vir_vdw, std::vector<double>(9, -3.0));
}

// The direct energy of fixed multipoles, U = sum_i (q_i phi_i + m_i . grad phi_i) / 2 plus the
// Lennard-Jones energy, and its forces -q_i grad phi_i - (m_i . grad) grad phi_i plus the
// Lennard-Jones forces, against central differences; with every atom its own molecule and no
// images the virials are -sum_i F_i r_i^T.
TEST_F(Pgm_direct, ForcesAndVirialsOfTheDirectEnergy) {
    // Both kernels go through the same check; the seed depends on eedmeth, so they also see
    // different clusters.
    for (const int eedmeth : {4, 1}) {
        Atoms a = random_atoms(6, 19 + eedmeth);
        pd::Direct_params p = params(eedmeth, 1);
        // Short, unequal cut-offs leave some pairs of the cluster outside. The energy jumps where
        // a pair crosses a cut-off, so a new seed must not put a distance within the difference
        // step of 4.0 or 4.5.
        p.vdw_cut = 4.0;
        p.ee_dsum_cut = 4.5;
        // Evaluates one geometry and rebuilds the list for it. The per-atom forces in out are
        // written only when force is given too, so the two pointers are passed together or both
        // left null.
        const auto energy = [&](const Atoms& at, std::vector<double>* force, Result* out) {
            hand_list(at.xyz, all_pairs(at.n()));
            // Zero relative positions make each atom its own molecule, so the virials have no
            // intramolecular part to remove.
            const Result r = sweep(p, at, std::vector<double>(at.xyz.size(), 0.0));
            double u = 0;
            for (int i = 0; i < at.n(); ++i) {
                const double* g = &at.global[10 * i];
                const double* phi = &r.potential[10 * i];
                double m[3];
                for (int c = 0; c < 3; ++c)
                    m[c] = g[1 + c] + at.induced[3 * i + c];
                // The dipole here is permanent plus induced. The induced part is held fixed under
                // displacement, which is why the force needs no term for its response.
                u += 0.5 * (g[0] * phi[0] + m[0] * phi[1] + m[1] * phi[2] + m[2] * phi[3]);
                if (!force)
                    continue;
                // Positions of the second derivatives within the ten numbers: the diagonal at 4,
                // 5, 6 and xy, xz, yz at 7, 8, 9. The xz entry, for example, is read at 8 from
                // either side.
                constexpr int hess[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
                for (int c = 0; c < 3; ++c) {
                    double fc = -g[0] * phi[1 + c];
                    for (int b = 0; b < 3; ++b)
                        fc -= m[b] * phi[hess[c][b]];
                    (*force)[3 * i + c] = fc + r.frc[3 * i + c];
                    if (out)
                        out->frc[3 * i + c] = fc; // electrostatic part alone
                }
            }
            if (out) {
                out->vir_elec = r.vir_elec;
                out->vir_vdw = r.vir_vdw;
                out->e_vdw = r.e_vdw;
                out->potential = r.frc; // Lennard-Jones part
            }
            // The two energies are added as the sweep returns them, without converting units. The
            // derivative test holds for this sum because the forces are added the same way.
            return u + r.e_vdw;
        };
        std::vector<double> force(a.xyz.size());
        Result parts;
        parts.frc.assign(a.xyz.size(), 0.0);
        energy(a, &force, &parts);
        // The largest force sets the tolerance, since cancellation in the energy difference gives
        // an absolute error that small components could not meet relatively.
        double largest = 0;
        for (const double v : force)
            largest = std::max(largest, std::abs(v));
        const double h = 1e-5;
        for (std::size_t k = 0; k < a.xyz.size(); ++k) {
            Atoms plus = a, minus = a;
            plus.xyz[k] += h;
            minus.xyz[k] -= h;
            const double fd =
                -(energy(plus, nullptr, nullptr) - energy(minus, nullptr, nullptr)) / (2 * h);
            EXPECT_NEAR(force[k], fd, 1e-7 * largest) << "eedmeth " << eedmeth << " k " << k;
        }
        // The electrostatic virial in e^2/A, the Lennard-Jones one in kcal/mol.
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 3; ++b) {
                // The sums use the total force on each atom, which equals the pair-force form
                // because the forces sum to zero and the origin drops out. Element c + 3 b pairs
                // force component c with position component b, so index 3 is the x force times y.
                double we = 0, wv = 0;
                for (int i = 0; i < a.n(); ++i) {
                    we -= parts.frc[3 * i + c] * a.xyz[3 * i + b];
                    wv -= parts.potential[3 * i + c] * a.xyz[3 * i + b];
                }
                EXPECT_NEAR(parts.vir_elec[c + 3 * b], we, 1e-12 * (1 + std::abs(we)));
                EXPECT_NEAR(parts.vir_vdw[c + 3 * b], wv, 1e-9 * (1 + std::abs(wv)));
            }
        // Guards against a cluster with no pair inside 4 A, for which the Lennard-Jones checks
        // would compare zeros.
        EXPECT_GT(std::abs(parts.e_vdw), 0.0);
    }
}

TEST_F(Pgm_direct, SelfTerms) {
    const Atoms a = random_atoms(3, 23);
    install(a, 1);
    // With beta 0.35, kappa is 4 * 0.042875 / (3 * 1.77245), about 0.0323.
    const double beta = 0.35, kappa = pol_gauss_self::self_kappa(beta);
    EXPECT_NEAR(kappa, 4 * std::pow(beta, 3) / (3 * std::sqrt(M_PI)), 1e-16);
    std::vector<double> phi(30, 0.0);
    pol_gauss_self::pgm_self_ene_frc(3, a.induced, phi);
    for (int i = 0; i < 3; ++i) {
        const double q = a.global[10 * i];
        double u = 0.5 * q * phi[10 * i], force[3];
        for (int c = 0; c < 3; ++c) {
            // The gradient comes from the total dipole, while the energy below multiplies it by
            // the permanent dipole alone.
            const double m = a.global[10 * i + 1 + c] + a.induced[3 * i + c];
            EXPECT_NEAR(phi[10 * i + 1 + c], -kappa * m, 1e-15);
            EXPECT_NEAR(phi[10 * i + 4 + c], kappa * q, 1e-15);
            EXPECT_EQ(phi[10 * i + 7 + c], 0.0);
            u += 0.5 * a.global[10 * i + 1 + c] * phi[10 * i + 1 + c];
            // q E + G m with E = -grad phi and G = -(second derivatives).
            force[c] = -q * phi[10 * i + 1 + c] - phi[10 * i + 4 + c] * m;
        }
        double pm = 0;
        for (int c = 0; c < 3; ++c)
            pm += a.global[10 * i + 1 + c] * (a.global[10 * i + 1 + c] + a.induced[3 * i + c]);
        EXPECT_NEAR(u, -beta / std::sqrt(M_PI) * q * q - 0.5 * kappa * pm, 1e-15);
        // The charge in its own dipole's field and the dipole in its own charge's field gradient
        // contribute kappa q m with opposite signs, so an atom exerts no force on itself.
        for (const double fc : force)
            EXPECT_NEAR(fc, 0.0, 1e-16);
    }
    // Starting from 0.5 shows that both self fields are added to what is already there.
    std::vector<double> field(9, 0.5), dipole_field(9, 0.5);
    pol_gauss_self::pgm_self_perm_field(3, field);
    pol_gauss_self::pgm_self_dipole_field(3, a.induced, dipole_field);
    for (int k = 0; k < 9; ++k) {
        // The index steps through the dipole slots: k = 4 is the y component of the second atom
        // and reads element 10 + 1 + 1 = 12.
        EXPECT_NEAR(field[k], 0.5 - kappa * a.global[10 * (k / 3) + 1 + k % 3], 1e-16);
        EXPECT_NEAR(dipole_field[k], 0.5 - kappa * a.induced[k], 1e-16);
    }
    // beta = 0: nothing.
    ewald::pme_pars_real.ew_coeff = 0.0;
    std::vector<double> zero(30, 0.0);
    pol_gauss_self::pgm_self_ene_frc(3, a.induced, zero);
    pol_gauss_self::pgm_self_perm_field(3, zero);
    EXPECT_EQ(zero, std::vector<double>(30, 0.0));
}

// The dipole-dipole field against T mu with T built here from the closed-form kernel; the
// permanent field against the gradients of the energy sweep; the short sum with either eedmeth.
TEST_F(Pgm_direct, FieldSums) {
    const Atoms a = random_atoms(7, 29);
    const int n = a.n();
    hand_list(a.xyz, all_pairs(n));
    install(a, 4);
    // The nonzero start shows that the interface routines overwrite their output, unlike the inner
    // sweeps, which add to it.
    std::vector<double> garbage(3 * n, 9.0), perm = garbage;
    pol_gauss_interface::pgm_nonbond_perm_fields(n, {}, a.xyz, table_.cubic, nblist::ipairs, perm);
    // With the induced dipoles set to zero the first derivatives come from the permanent moments
    // alone. The match has no sign change, so the interface returns the gradient, the negative of
    // the field.
    const Result r =
        sweep(params(), Atoms{a.xyz, a.global, a.r_gauss, std::vector<double>(3 * n, 0.0), a.iac});
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(perm[3 * i + c], r.potential[10 * i + 1 + c], 1e-14);

    std::vector<double> expect(3 * n, 0.0), expect_short(3 * n, 0.0);
    // Visits both orders of each pair, so every atom collects its own sum and no symmetry of the
    // tensor is assumed.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            if (i == j)
                continue;
            const double d = distance(a.xyz, i, j);
            if (d >= 9.0)
                continue;
            const auto b = closed_form(1 / std::sqrt(a.r_gauss[i - 1] + a.r_gauss[j - 1]), d);
            for (int c = 0; c < 3; ++c)
                for (int e = 0; e < 3; ++e) {
                    const double dc = a.xyz[3 * (j - 1) + c] - a.xyz[3 * (i - 1) + c];
                    const double de = a.xyz[3 * (j - 1) + e] - a.xyz[3 * (i - 1) + e];
                    // This is the second derivative of erf(beta r)/r. Its limits repeat the
                    // recorded lists: below 9 for the full sum, up to and including 4 for the
                    // short one.
                    const double t = b[2] * dc * de - (c == e ? b[1] : 0.0);
                    expect[3 * (i - 1) + c] -= t * a.induced[3 * (j - 1) + e];
                    if (d <= 4.0)
                        expect_short[3 * (i - 1) + c] -= t * a.induced[3 * (j - 1) + e];
                }
        }
    std::vector<double> field = garbage, field_short = garbage;
    // No coordinates are passed: the products use the tensors left by the last permanent-field
    // sum, which must belong to this geometry.
    pol_gauss_interface::pgm_nonbond_dip_dip_fields(n, table_.cubic, a.induced, field);
    pol_gauss_interface::pgm_nonbond_dip_dip_fields_short(n, {}, a.induced, field_short);
    for (int k = 0; k < 3 * n; ++k) {
        EXPECT_NEAR(field[k], expect[k], 1e-10) << k;
        EXPECT_NEAR(field_short[k], expect_short[k], 1e-10) << k;
    }
    // At least one pair must lie between 4 and 9 A, or the two sums would be the same test.
    EXPECT_GT(pd::num_tensor, pd::num_tensor_short);

    // Zero dipoles, zero fields.
    const std::vector<double> none(3 * n, 0.0);
    std::vector<double> zero = garbage, zero_short = garbage;
    pol_gauss_interface::pgm_nonbond_dip_dip_fields(n, table_.cubic, none, zero);
    pol_gauss_interface::pgm_nonbond_dip_dip_fields_short(n, {}, none, zero_short);
    EXPECT_EQ(zero, none);
    EXPECT_EQ(zero_short, none);

    // With the Ewald splitting the short tensors stay the bare Gaussian ones.
    std::vector<double> scratch(3 * n, 0.0), split_short = garbage;
    // Records the tensors afresh with the Ewald splitting, so that the short product below works
    // on the new set.
    pd::perm_field_sweep(params(1), a.view(), nblist::ipairs, scratch);
    ewald::eedctab.eedmeth = 1;
    pol_gauss_interface::pgm_nonbond_dip_dip_fields_short(n, {}, a.induced, split_short);
    for (int k = 0; k < 3 * n; ++k)
        EXPECT_NEAR(split_short[k], field_short[k], 1e-15);
    // The reciprocal part of the split needs its arrays, which the driver makes first.
    const auto [status, log] = stop_of([&] {
        pol_gauss_interface::pgm_nonbond_perm_fields(n, {}, a.xyz, table_.cubic, nblist::ipairs,
                                                     scratch);
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" pGM reciprocal sum: called for " + std::to_string(n) +
                       " atoms before its arrays were made for them"),
              std::string::npos)
        << log;
}

// ee_damped_cut, erfc_tol and ee_gauss_cut are stored and read by nothing.
TEST_F(Pgm_direct, InertKeysChangeNoResult) {
    const Atoms a = random_atoms(6, 37);
    hand_list(a.xyz, all_pairs(a.n()));
    install(a, 1);
    // With a box the virials are computed too and can join the comparison.
    run_options::boxi.ntb = 1;
    // Runs the permanent field and the energy sweep through the global records and joins the
    // field, potentials, electrostatic virial and energy into one vector.
    const auto results = [&] {
        std::vector<double> field(a.xyz.size(), 0.0), frc(a.xyz.size(), 0.0), ve(9, 0.0),
            vv(9, 0.0), phi(10 * a.xyz.size() / 3, 0.0);
        pd::pgm_direct_perm_field(nblist::ipairs, table_.cubic, field);
        const double e =
            pd::pgm_direct_ene_frc(nblist::ipairs, lj_.view(a), table_.cubic, a.induced,
                                   std::vector<double>(a.xyz.size(), 0.0), {frc, ve, vv, phi});
        field.insert(field.end(), phi.begin(), phi.end());
        field.insert(field.end(), ve.begin(), ve.end());
        field.push_back(e);
        return field;
    };
    const std::vector<double> before = results();
    Unit_input in(5, " &pol_gauss ee_damped_cut = 0.5, erfc_tol = 0.3, ee_gauss_cut = 0.01 /\n");
    ASSERT_EQ(stop_of([] { pol_gauss_mdin::pol_gauss_read_mdin(5); }).first, -1);
    // Proves that the namelist was really read; without it, ignored input would pass the
    // comparison below.
    ASSERT_EQ(pgm_ctrl_dbl.erfc_tol, 0.3);
    EXPECT_EQ(results(), before);
}

// The table must reach beta_ij r and the Ewald argument below ee_dsum_cut.
TEST_F(Pgm_direct, ErfcTableReachIsCheckedAtSetUp) {
    const Atoms a = random_atoms(3, 31);
    install(a, 1);
    pol_gauss_mdin::ipgm = 1;
    // The smallest radius gives the largest exponent. The bound pairs it with itself, as if two
    // such atoms met at the cut-off: r_gauss 0.32 would give 9 / sqrt(0.64) = 11.25.
    const double smallest = *std::min_element(a.r_gauss.begin(), a.r_gauss.end());
    const double gauss = 9.0 / std::sqrt(2 * smallest);
    struct Case {
        double reach;
        int eedmeth;
        const char* message;
    };
    const Case cases[] = {{gauss + 0.01, 1, nullptr},
                          {gauss - 0.01, 4, "below the Gaussian argument"},
                          {3.0, 4, "below the Gaussian argument"},
                          {gauss + 0.01, 1, nullptr}};
    for (const auto& c : cases) {
        // The knots start at zero, so a reach needs one more knot than intervals; the cast rounds
        // the reach down to a whole knot.
        ewald::eedctab.n_knots = static_cast<std::int32_t>(c.reach * table_.dens) + 1;
        ewald::eedctab.eedmeth = c.eedmeth;
        const auto [status, log] = stop_of([] { pol_gauss_interface::pgm_check_erfc_reach(); });
        EXPECT_EQ(status, c.message ? 1 : -1) << c.reach << log;
        if (c.message)
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    // The Ewald argument 0.35 * 9 beyond a table that covers the Gaussian one.
    ewald::tabpars.erfc_arg_scale = gauss;
    // The scale has been raised to gauss, so the Ewald argument is nine times gauss at the
    // cut-off, while the table ends just past gauss and still satisfies the Gaussian check.
    ewald::eedctab.n_knots = static_cast<std::int32_t>((gauss + 0.01) * table_.dens) + 1;
    const auto [status, log] = stop_of([] { pol_gauss_interface::pgm_check_erfc_reach(); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("below the Ewald argument"), std::string::npos) << log;

    // An implicit solvent builds no table: the model is refused by name, whatever the table.
    for (const auto& [igb, ipb] : {std::pair{1, 0}, std::pair{6, 0}, std::pair{0, 1}}) {
        run_options::mdi.igb = igb;
        run_options::mdi.ipb = ipb;
        // The table left from the step above would itself be refused, so finding the solvent
        // message shows that this check comes first.
        const auto [gb_status, gb_log] =
            stop_of([] { pol_gauss_interface::pgm_check_erfc_reach(); });
        // Both switches go back to 0 before the checks, so that neither the next case nor another
        // test inherits them.
        run_options::mdi.igb = run_options::mdi.ipb = 0;
        EXPECT_EQ(gb_status, 1);
        EXPECT_NE(gb_log.find(" pGM set-up: GB (igb>0) and PB (ipb>0) are not supported with pGM: "
                              "igb = " +
                              std::to_string(igb) + ", ipb = " + std::to_string(ipb)),
                  std::string::npos)
            << gb_log;
    }
}

} // namespace
