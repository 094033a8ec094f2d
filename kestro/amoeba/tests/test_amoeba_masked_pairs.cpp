// The masked pairs' multipole kernels against the tests' own Cartesian tensors: energies, forces,
// torque field and virial of the Ewald form (the weighted, Thole-damped Coulomb interaction less
// the erf(beta r)/r share the reciprocal sum holds) and of the isotropic periodic sum form; the
// permanent-field corrections and the dipole tensors against the same tensors and against the
// dipole derivative of the induced energy; the switches and the stops.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/multipole_pair_reference.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/ips.h"

namespace {

using namespace kestro;
namespace adj = amoeba_adjust;
namespace ad = amoeba_direct;
namespace ref = kestro::testing;
using Weights = std::array<double, adj::num_classes>;
// Scales the energies and forces only. The torque field and the permanent-field corrections are
// compared without it, so a factor of C must not slip into those.
constexpr double C = amoeba_multipoles::coulomb_const_kcal_per_mole;
// One value serves both ew_coeff and ee_switch_scale in SetUp as well as erfc_radial below, so the
// kernels and the reference describe the same Ewald split.
constexpr double beta = 0.4;
constexpr double thole = 0.39;

// The atoms' records, owned by the test.
struct Atoms {
    // Per atom: three values in crd, dip_d and dip_p, one in sq_polinv and alpha, ten in global
    // and torque. A multipole and its torque slots therefore both start at 10 * i.
    std::vector<double> crd, sq_polinv, alpha, dip_d, dip_p, global, torque;
    std::vector<std::int32_t> pol;
    int natom() const { return static_cast<int>(pol.size()); }
    // The kernels write the torque field through this object into the vector held here, so the
    // Atoms must outlive the call and torque is read back from the same Atoms afterwards.
    ad::Sites sites() { return {sq_polinv, pol, dip_d, dip_p, global, torque}; }
};

// The fixed seed makes every run see the same atoms. Each polarizability is spread by up to 20%
// around alpha, so the default 1.1 gives 0.88 to 1.32 and the two atoms of a pair differ, which
// lets a mix-up of i and j show.
Atoms random_atoms(const std::vector<double>& crd, unsigned seed, double alpha = 1.1) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Atoms a;
    a.crd = crd;
    const int n = static_cast<int>(crd.size() / 3);
    for (int i = 0; i < n; ++i) {
        a.global.push_back(0.5 * u(g));
        for (int k = 0; k < 3; ++k)
            a.global.push_back(0.3 * u(g));
        // The third diagonal element is chosen to make the quadrupole traceless: 0.1 and -0.05
        // give -0.05.
        const double qxx = 0.2 * u(g), qyy = 0.2 * u(g);
        a.global.insert(a.global.end(), {qxx, qyy, -qxx - qyy});
        for (int k = 0; k < 3; ++k)
            a.global.push_back(0.2 * u(g));
        for (int k = 0; k < 3; ++k) {
            a.dip_d.push_back(0.05 * u(g));
            a.dip_p.push_back(0.05 * u(g));
        }
        a.alpha.push_back(alpha * (1.0 + 0.2 * u(g)));
        // Must follow alpha. The Thole argument uses the product of two of these, which is 1 /
        // sqrt(alpha_i alpha_j), so code that changes alpha later has to recompute it.
        a.sq_polinv.push_back(1.0 / std::sqrt(a.alpha.back()));
        a.pol.push_back(1);
    }
    a.torque.assign(10 * static_cast<std::size_t>(n), 0.0);
    return a;
}

// Clears the flag, the inverse root and both dipole sets together, so that no stale dipole stays
// on an atom the kernels should skip. The alpha entry keeps its old value, which the reference
// never reads.
void unpolarizable(Atoms& a, int i) {
    a.pol[i] = 0;
    a.sq_polinv[i] = amoeba_induced::sq_polinv_unpolarizable;
    for (int k = 0; k < 3; ++k)
        a.dip_d[3 * i + k] = a.dip_p[3 * i + k] = 0.0;
}

// (1/r d/dr)^m of erfc(beta r)/r, by its own recursion over library erfc.
double erfc_radial(int m, double r) {
    // e is minus the derivative of erfc(beta r), the term each differentiation of erfc adds to the
    // recursion.
    const double e = 2.0 * beta / std::sqrt(M_PI) * std::exp(-beta * beta * r * r);
    double b = std::erfc(beta * r) / r, c = e;
    for (int k = 1; k <= m; ++k) {
        // b stays positive and holds the value without its alternating sign. At r = 1 and beta =
        // 0.4, b starts at 0.5716 and c at 0.3846, so m = 1 gives 0.9562 and the function returns
        // -0.9562.
        b = ((2 * k - 1) * b + c) / (r * r);
        // Each further (1/r d/dr) of the Gaussian brings down a factor -2 beta^2; the minus sign
        // is left to the return line.
        c *= 2.0 * beta * beta;
    }
    return m % 2 == 0 ? b : -b;
}

// The radial values a masked pair's block should see.
struct Block_radial {
    // Calling it with m gives the m-th (1/r d/dr) derivative of the pair's radial function. Ewald
    // form at r = 1, m = 0, w = 0.4, undamped: 0.4 - (1 - 0.5716) = -0.0284. Weight 1 undamped
    // leaves plain erfc(beta r)/r, and weight 0 leaves only minus the reciprocal share.
    enum class Form { ewald, ips } form = Form::ewald;
    double w = 0;
    bool damped = false;
    double r = 0, A = 0;
    double operator()(int m) const {
        const double coulomb = ref::coulomb_radial(m, r);
        // The weight acts on the damped interaction as a whole. The reciprocal share taken off
        // below is neither weighted nor damped, because the reciprocal sum knows nothing of masks
        // or Thole damping.
        double v = w * (coulomb - (damped ? ref::thole_share_radial(m, r, A) : 0.0));
        if (form == Form::ewald)
            return v - (coulomb - erfc_radial(m, r));
        // Six derivative orders are filled on each call, so m must lie in 0..5. The sum's
        // correction is added in full whatever the weight.
        double f[6];
        nbips::fipsmdq(r, 0.0, f[0], f[1], f[2], f[3], f[4], f[5]);
        return v + f[m];
    }
};

// r_j - r_i of 0-based atoms, and its length.
struct Separation {
    // Points from i to j. The boolean passed to ref::potential_slots below has to match: true when
    // the source is j and the potential is taken at i, false the other way round.
    std::array<double, 3> del{};
    double r = 0;
    Separation(const std::vector<double>& crd, int i, int j) {
        for (int k = 0; k < 3; ++k)
            del[k] = crd[3 * j + k] - crd[3 * i + k];
        r = std::sqrt(del[0] * del[0] + del[1] * del[1] + del[2] * del[2]);
    }
};

// Running totals. add_reference only adds, so the caller sizes frc to 3 and torque to 10 values
// per atom, zeroed, before the first pair.
struct Expected {
    double e_perm = 0, e_ind = 0;
    std::vector<double> frc, torque;
};

// The pair (i, j) of class c, from the reference tensors (0-based atoms).
void add_reference(const Atoms& a, int i, int j, int c, const adj::Multipole_weights& w,
                   Block_radial::Form form, Expected& x) {
    // Named members rather than structured bindings: the lambdas below capture them.
    const Separation sep(a.crd, i, j);
    const std::array<double, 3>& del = sep.del;
    const double r = sep.r;
    // Dimensionless damping argument thole r^3 / sqrt(alpha_i alpha_j). With r = 2 and both
    // polarizabilities 1.1 it is 0.39 * 8 / 1.1, about 2.84; a larger polarizability lowers it and
    // lengthens the reach of the damping.
    const double A = thole * r * r * r * a.sq_polinv[i] * a.sq_polinv[j];
    const auto radial = [&](double weight, bool damped) {
        return ref::Radial_values(Block_radial{form, weight, damped, r, A});
    };
    // Classes count from 1, hence c - 1. Only the permanent interaction is undamped; the three
    // tables that involve induced dipoles all use the Thole form.
    const ref::Radial_values perm = radial(w.mpole[c - 1], false);
    const ref::Radial_values polar = radial(w.polar[c - 1], true);
    const ref::Radial_values direct = radial(w.direct[c - 1], true);
    const ref::Radial_values mutual = radial(w.mutual[c - 1], true);
    const double* Mi = &a.global[10 * i];
    const double* Mj = &a.global[10 * j];
    const auto di = ref::dipole_source(&a.dip_d[3 * i]), pi = ref::dipole_source(&a.dip_p[3 * i]);
    const auto dj = ref::dipole_source(&a.dip_d[3 * j]), pj = ref::dipole_source(&a.dip_p[3 * j]);
    const bool pol_i = a.pol[i] != 0, pol_j = a.pol[j] != 0;

    x.e_perm += C * ref::pair_energy(Mi, Mj, del, perm);
    std::array<double, 3> grad = ref::pair_energy_gradient(Mi, Mj, del, perm);
    // The half is the average over the d and p dipole sets: each set contributes half of the
    // induced force, the d set with polar weights and the p set with direct weights.
    const auto add_grad = [&](const double* p, const double* q, const ref::Radial_values& f) {
        const auto g = ref::pair_energy_gradient(p, q, del, f);
        for (int k = 0; k < 3; ++k)
            grad[k] += 0.5 * g[k];
    };
    // Permanent part of the torque field: ti is the potential of j's multipole and its derivatives
    // at i, tj that of i's multipole at j. The induced shares are added to these below.
    auto ti = ref::potential_slots(Mj, true, del, perm);
    auto tj = ref::potential_slots(Mi, false, del, perm);
    if (pol_i) {
        // The energy takes the d dipoles alone, while the force and torque field below take both
        // sets. The force is therefore not the plain position derivative of this energy at fixed
        // dipoles.
        x.e_ind += 0.5 * C * ref::pair_energy(di.data(), Mj, del, polar);
        add_grad(di.data(), Mj, polar);
        add_grad(pi.data(), Mj, direct);
        const auto sd = ref::potential_slots(di.data(), false, del, polar);
        const auto sp = ref::potential_slots(pi.data(), false, del, direct);
        for (int k = 0; k < 10; ++k)
            tj[k] += 0.5 * (sd[k] + sp[k]);
    }
    if (pol_j) {
        x.e_ind += 0.5 * C * ref::pair_energy(Mi, dj.data(), del, polar);
        add_grad(Mi, dj.data(), polar);
        add_grad(Mi, pj.data(), direct);
        const auto sd = ref::potential_slots(dj.data(), true, del, polar);
        const auto sp = ref::potential_slots(pj.data(), true, del, direct);
        for (int k = 0; k < 10; ++k)
            ti[k] += 0.5 * (sd[k] + sp[k]);
    }
    // Dipole-dipole coupling enters the force only, crosswise between the sets, and needs both
    // atoms polarizable. It adds nothing to e_ind or to the torque field.
    if (pol_i && pol_j) {
        add_grad(pi.data(), dj.data(), mutual);
        add_grad(di.data(), pj.data(), mutual);
    }
    // grad counts as the derivative by atom i's position, so i receives -C grad and j the exact
    // opposite; the pair's net force is zero.
    for (int k = 0; k < 3; ++k) {
        x.frc[3 * i + k] -= C * grad[k];
        x.frc[3 * j + k] += C * grad[k];
    }
    for (int k = 0; k < 10; ++k) {
        x.torque[10 * i + k] += ti[k];
        x.torque[10 * j + k] += tj[k];
    }
}

// Sets the scale of the absolute tolerances, since a single component may be close to zero and
// would make a relative test of it meaningless. An empty vector gives 0.
double largest(const std::vector<double>& v) {
    double m = 0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

class MaskedPairs : public ::testing::Test {
protected:
    // The kernels read global state, so each test starts from a reset and assigns it anew; a
    // do_flag changed in one test does not reach the next. The four radius values must agree with
    // one another (7, 49, 1/7, 1/49) and are set before the coefficients are prepared.
    void SetUp() override {
        kestro::testing::reset_amoeba();
        adj::do_flag = 1 | 4 | 8;
        ewald::ewcntrl = {};
        sw.eedmeth = 3;
        sw.ee_type = 1;
        sw.ew_coeff = beta;
        sw.ee_switch_scale = beta;
        nbips::rips = 7.0;
        nbips::rips2 = 49.0;
        nbips::ripsr = 1.0 / 7.0;
        nbips::rips2r = 1.0 / 49.0;
        nbips::set_amoeba_coefficients();
    }
    void TearDown() override {
        kestro::testing::reset_amoeba();
        ewald::ewcntrl = {};
    }
    struct Result {
        double e_perm = 0, e_ind = 0;
        std::vector<double> frc, torque;
        std::array<double, 9> vir{};
    };
    // Runs one of the two energy kernels from zeroed totals. Atoms comes by value, so the torque
    // field accumulates in a private copy and the caller's atoms can be used again for the next
    // run without clearing.
    Result energy(Atoms a, const std::vector<std::int32_t>& list, const adj::Multipole_weights& w,
                  bool ips = false) {
        Result r;
        r.frc.assign(a.crd.size(), 0.0);
        // The list holds triples of first atom, second atom and class, all counted from 1: {1, 2,
        // 2, 1, 2, 2} is two entries.
        const auto n = static_cast<std::int32_t>(list.size() / 3);
        (ips ? adj::am_adjust_ips_ene_frc : adj::am_adjust_calc_ene_frc)(
            a.crd, n, list, sw, thole, a.sites(), w, r.e_perm, r.e_ind, r.frc, r.vir);
        r.torque = a.torque;
        return r;
    }
    // Google Test builds a new fixture object for each test, so changes a test makes to sw end
    // with it.
    ad::Ewald_switch sw;
};

// Weights of one class c; the other classes hold values that must not be read.
struct Class_weights {
    Weights mpole, polar, direct, mutual;
    // A kernel that picks the wrong class reads -7 and misses the reference by a wide margin.
    // Class 3 fills index 2 of each table.
    Class_weights(int c, double m, double p, double d, double u) {
        for (Weights* t : {&mpole, &polar, &direct, &mutual})
            t->fill(-7.0);
        mpole[c - 1] = m;
        polar[c - 1] = p;
        direct[c - 1] = d;
        mutual[c - 1] = u;
    }
    adj::Multipole_weights tables() const { return {mpole, polar, direct, mutual}; }
};

TEST_F(MaskedPairs, EwaldCorrectionIsTheWeightedInteractionLessTheReciprocalShare) {
    struct Case {
        const char* name;
        double distance;
        double alpha; // large: Thole damping reaches far
        bool pol_i, pol_j;
        double m, p, d, u;
    };
    // The four weights differ in the mixed rows so that swapping two tables is noticed. In the
    // last row the Thole argument is about 0.39 * 274.6 / 100 = 1.07, so damping still counts at
    // 6.5; with alpha 1.1 it would be near 97 and vanish.
    const Case cases[] = {
        {"mixed weights", 2.4, 1.1, true, true, 0.4, 0.6, 0.3, 0.8},
        {"weight 0 cancels the reciprocal share", 1.6, 1.1, true, true, 0, 0, 0, 0},
        {"weight 1 leaves the damped real-space term", 1.0, 1.1, true, true, 1, 1, 1, 1},
        {"only i polarizable", 2.0, 1.1, true, false, 0.5, 0.7, 0.2, 0.9},
        {"only j polarizable", 2.0, 1.1, false, true, 0.5, 0.7, 0.2, 0.9},
        {"neither polarizable", 2.0, 1.1, false, false, 0.5, 0.7, 0.2, 0.9},
        {"damped far beyond ee_damped_cut", 6.5, 100.0, true, true, 0.5, 0.7, 0.2, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offsets 0.6, 0.48 and 0.64 form a unit vector (0.36 + 0.2304 + 0.4096 = 1), so the
        // atoms lie exactly c.distance apart with no component zero.
        const std::vector<double> crd = {0.3,
                                         -0.2,
                                         0.1,
                                         0.3 + 0.6 * c.distance,
                                         -0.2 + 0.48 * c.distance,
                                         0.1 + 0.64 * c.distance};
        Atoms a = random_atoms(crd, 5, c.alpha);
        if (!c.pol_i)
            unpolarizable(a, 0);
        if (!c.pol_j)
            unpolarizable(a, 1);
        const Class_weights w(3, c.m, c.p, c.d, c.u);
        Expected x;
        x.frc.assign(6, 0.0);
        x.torque.assign(20, 0.0);
        add_reference(a, 0, 1, 3, w.tables(), Block_radial::Form::ewald, x);
        const Result got = energy(a, {1, 2, 3}, w.tables());
        EXPECT_NEAR(got.e_perm, x.e_perm, 1e-10 * std::abs(x.e_perm));
        // When neither atom is polarizable the expected value is 0 and so is the tolerance, which
        // demands an exact zero.
        EXPECT_NEAR(got.e_ind, x.e_ind, 1e-10 * std::abs(x.e_ind));
        if (!c.pol_i && !c.pol_j)
            EXPECT_EQ(got.e_ind, 0.0);
        const double fmax = largest(x.frc), tmax = largest(x.torque);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(got.frc[k], x.frc[k], 1e-10 * fmax) << "force " << k;
        for (int k = 0; k < 20; ++k)
            EXPECT_NEAR(got.torque[k], x.torque[k], 1e-10 * tmax) << "torque field " << k;
        // The pair virial -d_a f_j,b, symmetrised.
        for (int a1 = 0; a1 < 3; ++a1)
            for (int b = 0; b < 3; ++b) {
                // Built from the kernel's own forces rather than the reference, so this checks
                // that virial and forces agree with each other, and can do so to 1e-12.
                const double v = -0.5 * ((crd[3 + a1] - crd[a1]) * got.frc[3 + b] +
                                         (crd[3 + b] - crd[b]) * got.frc[3 + a1]);
                EXPECT_NEAR(got.vir[a1 + 3 * b], v, 1e-12 * fmax) << a1 << b;
            }
        // Swapping the atoms of the entry changes nothing.
        const Result swapped = energy(a, {2, 1, 3}, w.tables());
        EXPECT_NEAR(swapped.e_perm, got.e_perm, 1e-12 * std::abs(got.e_perm));
        // The tiny addend keeps the tolerance positive when the induced energy is zero.
        EXPECT_NEAR(swapped.e_ind, got.e_ind, 1e-12 * std::abs(got.e_ind) + 1e-300);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(swapped.frc[k], got.frc[k], 1e-12 * fmax);
        for (int k = 0; k < 20; ++k)
            EXPECT_NEAR(swapped.torque[k], got.torque[k], 1e-12 * tmax);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(swapped.vir[k], got.vir[k], 1e-12 * fmax);
    }
}

// Each entry counts in full; with the isotropic periodic sum the pair keeps the sum's correction
// at weight 0 and adds the weighted, damped Coulomb interaction otherwise.
TEST_F(MaskedPairs, ListedTwiceCountsTwiceAndTheIpsFormKeepsItsCorrection) {
    const std::vector<double> crd = {0, 0, 0, 1.2, -0.9, 0.5, -1.1, 0.4, 1.3};
    Atoms a = random_atoms(crd, 9);
    const Class_weights w(2, 0.4, 0.6, 0.3, 0.8);
    const Result once = energy(a, {1, 2, 2}, w.tables());
    const Result twice = energy(a, {1, 2, 2, 1, 2, 2}, w.tables());
    EXPECT_NEAR(twice.e_perm, 2 * once.e_perm, 1e-12 * std::abs(once.e_perm));
    EXPECT_NEAR(twice.e_ind, 2 * once.e_ind, 1e-12 * std::abs(once.e_ind));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(twice.frc[k], 2 * once.frc[k], 1e-12 * largest(once.frc));

    // At weight 0 only the sum's correction is left, and the energy must still be nonzero; at 0.6
    // the weighted Coulomb part joins it.
    for (const double weight : {0.0, 0.6}) {
        SCOPED_TRACE("IPS weight " + std::to_string(weight));
        const Class_weights wi(2, weight, weight, weight, weight);
        Expected x;
        x.frc.assign(9, 0.0);
        x.torque.assign(30, 0.0);
        add_reference(a, 0, 1, 2, wi.tables(), Block_radial::Form::ips, x);
        // The second entry shares atom 2 with the first and names the higher atom first, so both
        // accumulation on a common atom and the sign of the separation are covered.
        add_reference(a, 2, 1, 2, wi.tables(), Block_radial::Form::ips, x);
        // eedmeth 4 is never looked at by this form.
        sw.eedmeth = 4;
        const Result got = energy(a, {1, 2, 2, 3, 2, 2}, wi.tables(), true);
        EXPECT_NE(got.e_perm, 0.0);
        EXPECT_NEAR(got.e_perm, x.e_perm, 1e-10 * std::abs(x.e_perm));
        EXPECT_NEAR(got.e_ind, x.e_ind, 1e-10 * std::abs(x.e_ind));
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(got.frc[k], x.frc[k], 1e-10 * largest(x.frc));
        for (int k = 0; k < 30; ++k)
            EXPECT_NEAR(got.torque[k], x.torque[k], 1e-10 * largest(x.torque));
    }
}

// The d-set field corrections are the direct-weighted gradients of the partner's potential, the
// p-set ones polar-weighted, the stored tensor the mutual-weighted dipole tensor; the p-set field
// is 2/C times the derivative of the induced energy by the d dipoles.
TEST_F(MaskedPairs, FieldsAreTheWeightedPotentialGradients) {
    // Atom 5 lies 6 A from atom 2, past ee_damped_cut, with polarizabilities large enough for
    // its damping to count.
    const std::vector<double> crd = {0,   0,   0,   1.5, 0.4, -0.6, 0.2, 1.4,
                                     0.9, 4.0, 4.0, 4.0, 1.5, 6.4,  -0.6};
    Atoms a = random_atoms(crd, 21);
    unpolarizable(a, 3);
    // Indices 1 and 4 are atoms 2 and 5. At 6 A their Thole argument is 0.39 * 216 / 60, about
    // 1.4, so the damping is still felt.
    for (const int i : {1, 4}) {
        a.alpha[i] = 60.0;
        a.sq_polinv[i] = 1.0 / std::sqrt(a.alpha[i]);
    }
    // Classes 4 and 6; the last entry's atoms are both unpolarizable.
    Weights mpole, polar, direct, mutual;
    mpole.fill(0.2);
    polar.fill(0.0);
    direct.fill(0.0);
    mutual.fill(1.0);
    polar[3] = 0.5;
    direct[3] = 0.25;
    mutual[3] = 0.75;
    polar[5] = 1.0;
    direct[5] = 0.4;
    mutual[5] = 0.0;
    const adj::Multipole_weights w{mpole, polar, direct, mutual};
    // Unlike atom 4, atom 3 loses its flag but keeps its random dipoles. The field kernel must
    // leave it without a field, while the dipole sweep further down still uses those dipoles.
    a.pol[2] = 0;
    a.sq_polinv[2] = amoeba_induced::sq_polinv_unpolarizable;
    // Entries are (1, 2, 4), (3, 1, 6), (2, 5, 4) and (3, 4, 6). The second has one polarizable
    // atom and still needs a tensor; the fourth has none, so the loops over the reference stop
    // before it.
    const std::vector<std::int32_t> list = {1, 2, 4, 3, 1, 6, 2, 5, 4, 3, 4, 6};
    const int entries = 4, n3 = 15;
    std::vector<double> field_d(n3, 0.0), field_p(n3, 0.0), tensor(6 * entries, 0.0);
    adj::am_adjust_calc_permfield(a.crd, entries, list, sw, thole, a.sites(), w, field_d, field_p,
                                  tensor);
    std::vector<double> want_d(n3, 0.0), want_p(n3, 0.0);
    for (int e = 0; e < entries - 1; ++e) {
        const int i = list[3 * e] - 1, j = list[3 * e + 1] - 1, c = list[3 * e + 2];
        const Separation sep(crd, i, j);
        const std::array<double, 3>& del = sep.del;
        const double r = sep.r;
        const double A = thole * r * r * r * a.sq_polinv[i] * a.sq_polinv[j];
        const auto radial = [&](double weight) {
            return ref::Radial_values(Block_radial{Block_radial::Form::ewald, weight, true, r, A});
        };
        for (const auto& [field, weight] :
             {std::pair{&want_d, direct[c - 1]}, std::pair{&want_p, polar[c - 1]}}) {
            const auto at_i = ref::potential_slots(&a.global[10 * j], true, del, radial(weight));
            const auto at_j = ref::potential_slots(&a.global[10 * i], false, del, radial(weight));
            // Slot 0 is the potential itself; slots 1 to 3 are its gradient, the part a dipole
            // couples to. An unpolarizable atom receives no field but still acts as a source for
            // its partner.
            for (int k = 0; k < 3; ++k) {
                if (a.pol[i] != 0)
                    (*field)[3 * i + k] += at_i[1 + k];
                if (a.pol[j] != 0)
                    (*field)[3 * j + k] += at_j[1 + k];
            }
        }
        // Slot order of the stored tensor: xx, xy, xz, yy, yz, zz, six values per entry starting
        // at 6 * e.
        const int axes[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
        for (int t = 0; t < 6; ++t)
            EXPECT_NEAR(
                tensor[6 * e + t],
                ref::cartesian_derivative({axes[t][0], axes[t][1]}, del, radial(mutual[c - 1])),
                1e-10 * std::abs(tensor[6 * e]))
                << "entry " << e + 1 << " slot " << t;
    }
    for (int t = 18; t < 24; ++t)
        EXPECT_EQ(tensor[t], 0.0) << "the unpolarizable pair's tensor";
    const double fmax = std::max(largest(want_d), largest(want_p));
    for (int k = 0; k < n3; ++k) {
        EXPECT_NEAR(field_d[k], want_d[k], 1e-10 * fmax) << k;
        EXPECT_NEAR(field_p[k], want_p[k], 1e-10 * fmax) << k;
    }
    // The far pair's field without damping is another one.
    {
        // Atom 5 occurs in this entry alone, so field_p[12] to field_p[14] hold this one pair's
        // field and can be compared directly with the undamped value.
        const auto [del, r] = Separation(crd, 1, 4);
        ASSERT_GT(r, 4.5);
        const auto bare =
            ref::potential_slots(&a.global[10], false, del,
                                 Block_radial{Block_radial::Form::ewald, polar[3], false, r, 0.0});
        double diff = 0;
        for (int k = 0; k < 3; ++k)
            diff = std::max(diff, std::abs(bare[1 + k] - field_p[12 + k]));
        EXPECT_GT(diff, 1e-3 * largest({field_p.begin() + 12, field_p.end()}));
    }

    // The dipole sweep is the gradient of each dipole's potential under the mutual weights.
    std::vector<double> sweep_d(n3, 0.0), sweep_p(n3, 0.0);
    // The sweep gets no coordinates or weights, only the tensors, so am_adjust_calc_permfield must
    // have filled them for this same list first.
    adj::am_adjust_calc_dip_dip_fields(entries, list, tensor, a.dip_d, a.dip_p, sweep_d, sweep_p);
    std::vector<double> want_sd(n3, 0.0);
    for (int e = 0; e < entries - 1; ++e) {
        const int i = list[3 * e] - 1, j = list[3 * e + 1] - 1, c = list[3 * e + 2];
        const auto [del, r] = Separation(crd, i, j);
        const Block_radial f{Block_radial::Form::ewald, mutual[c - 1], true, r,
                             thole * r * r * r * a.sq_polinv[i] * a.sq_polinv[j]};
        const auto src_j = ref::dipole_source(&a.dip_d[3 * j]);
        const auto src_i = ref::dipole_source(&a.dip_d[3 * i]);
        const auto at_i = ref::potential_slots(src_j.data(), true, del, f);
        const auto at_j = ref::potential_slots(src_i.data(), false, del, f);
        // No polarizability test here, unlike the permanent-field loop: the sweep applies the
        // stored tensor to whatever dipoles it is given, so entry 2 gives atom 3 a field as well.
        for (int k = 0; k < 3; ++k) {
            want_sd[3 * i + k] += at_i[1 + k];
            want_sd[3 * j + k] += at_j[1 + k];
        }
    }
    for (int k = 0; k < n3; ++k)
        EXPECT_NEAR(sweep_d[k], want_sd[k], 1e-10 * largest(want_sd)) << k;

    // Central differences of the induced energy by the d dipoles (p zero, torque reset).
    std::fill(a.dip_p.begin(), a.dip_p.end(), 0.0);
    // The induced energy is linear in the d dipoles, so the central difference has no truncation
    // error and the step only has to be large enough to keep rounding small.
    const double h = 1e-4;
    for (int k = 0; k < n3; ++k) {
        if (a.pol[k / 3] == 0)
            continue;
        const auto e_ind = [&](double step) {
            Atoms b = a;
            b.dip_d[k] += step;
            return energy(b, list, w).e_ind;
        };
        // One d dipole contributes C/2 times its dot product with the p-set field, so multiplying
        // the slope by 2/C recovers the field component.
        const double de = (e_ind(h) - e_ind(-h)) / (2 * h);
        EXPECT_NEAR(2.0 / C * de, field_p[k], 1e-8 * fmax) << "component " << k;
    }
}

TEST_F(MaskedPairs, SwitchesAndStops) {
    const std::vector<double> crd = {0, 0, 0, 1.1, 0.3, -0.2};
    Atoms a = random_atoms(crd, 3);
    const Class_weights w(1, 0.4, 0.6, 0.3, 0.8);
    const std::vector<std::int32_t> list = {1, 2, 1};
    // Fields only, or no list data: the energy kernel adds nothing, not even to the virial.
    for (const std::int32_t flag : {1 | 4, 4 | 8}) {
        adj::do_flag = flag;
        // Only a source of zeros for the comparisons below; no kernel fills it.
        Result r;
        r.frc.assign(6, 0.0);
        const Result got = energy(a, list, w.tables());
        EXPECT_EQ(got.e_perm, 0.0);
        EXPECT_EQ(got.frc, r.frc);
        EXPECT_EQ(got.vir, r.vir);
        EXPECT_EQ(got.torque, a.torque);
    }
    adj::do_flag = 1 | 4 | 8;
    // eedmeth 4 stops both kernels before anything changes; an empty list does not stop.
    sw.eedmeth = 4;
    // Runs outside stop_of on purpose: with no entries the kernel has to return normally even
    // though eedmeth is 4.
    EXPECT_EQ(energy(a, {}, w.tables()).e_perm, 0.0);
    // Nonzero starting values make both an overwrite and an addition visible. The kernel is called
    // directly because the energy helper starts from its own zeroed totals.
    double e_perm = 5, e_ind = 6;
    std::vector<double> frc(6, 1.0), fd(6, 0.0), fp(6, 0.0), tensor(6, 0.0);
    std::array<double, 9> vir{};
    auto [status, log] = kestro::testing::stop_of([&] {
        adj::am_adjust_calc_ene_frc(a.crd, 1, list, sw, thole, a.sites(), w.tables(), e_perm, e_ind,
                                    frc, vir);
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("eedmeth is 4 inside AM_ADJUST_calc_ene_frc!!"), std::string::npos) << log;
    EXPECT_EQ(e_perm, 5);
    EXPECT_EQ(e_ind, 6);
    EXPECT_EQ(frc, std::vector<double>(6, 1.0));
    EXPECT_EQ(a.torque, std::vector<double>(20, 0.0));
    std::tie(status, log) = kestro::testing::stop_of([&] {
        adj::am_adjust_calc_permfield(a.crd, 1, list, sw, thole, a.sites(), w.tables(), fd, fp,
                                      tensor);
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("eedmeth is 4 inside AM_ADJUST_calc_permfield!!"), std::string::npos) << log;

    // Entries outside the system or the classes, and coincident atoms.
    sw.eedmeth = 3;
    struct Bad {
        std::vector<std::int32_t> list;
        std::vector<double> crd;
        const char* message;
    };
    // Two atoms exist, so atom 3 is out of range, and class 10 is one past the last. The messages
    // count entries and atoms from 1. In the last row the indices are valid and only the positions
    // coincide.
    const Bad bad[] = {
        {{1, 3, 1}, crd, "entry 1 (atoms 1 and 3, class 1) is not a pair of distinct atoms"},
        {{1, 2, 10}, crd, "with a class of 1..9"},
        {{2, 2, 1}, crd, "entry 1 (atoms 2 and 2"},
        {{1, 2, 1}, {0, 0, 0, 0, 0, 0}, "masked atoms 1 and 2 lie at the same position"},
    };
    for (const Bad& b : bad) {
        Atoms c = a;
        c.crd = b.crd;
        std::tie(status, log) = kestro::testing::stop_of([&] { energy(c, b.list, w.tables()); });
        EXPECT_EQ(status, 1) << b.message;
        EXPECT_NE(log.find(b.message), std::string::npos) << log;
    }
    // A cubic table too short for the pair's distance.
    const std::vector<double> table(4 * 3, 0.0);
    sw.eedmeth = 1;
    sw.eedtbdns = 10.0;
    sw.cubic = table;
    std::tie(status, log) = kestro::testing::stop_of([&] { energy(a, list, w.tables()); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("beyond the switch table's 3 knots"), std::string::npos) << log;
}

} // namespace
