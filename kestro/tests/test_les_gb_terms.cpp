// The LES generalized-Born and bonded terms on small hand-made systems (per-copy radii, the
// radius count, the per-bead shares, factor-0 and excluded pairs) and, through the library on
// the 3-copy dipeptide, the forces against central differences of the energy, the titration
// energy difference and the radius statistics against the single-copy systems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/terms/bonded_kernels.h"
#include "kestro/terms/gb_driver.h"
#include "kestro/terms/gb_setup.h"
#include "kestro/terms/les_terms.h"
#include "kestro_les/gb_les.h"

namespace kestro {
namespace {

using genbornles::Les_gb_arrays;
using genbornles::Les_gb_input;
using Vec = std::vector<double>;
using Ivec = std::vector<std::int32_t>;

// A small GB system: radii 1.5 (offset 0.09), screening 0.8, unit charges of alternating sign,
// one van der Waals type with A = 1e4, B = 50.
struct Gb_case {
    std::int32_t natom;
    Vec x, radii, screen, charge, cn1{1.0e4}, cn2{50.0};
    Ivec neck, types, nb_index{1}, nexcl, excl;
    genborn::Gb_options opt;
    genborn::Gb_system sys;
    Les_gb_input les;
    Les_gb_arrays a;

    Gb_case(const Vec& pos, const Ivec& cnum, std::int32_t ncopy, int igb) : natom(cnum.size()) {
        x = pos;
        radii.assign(natom, 1.5);
        screen.assign(natom, 0.8);
        for (int i = 0; i < natom; ++i)
            charge.push_back(i % 2 == 0 ? 3.0 : -2.0);
        neck.assign(natom, 10);
        types.assign(natom, 1);
        nexcl.assign(natom, 1);
        excl.assign(natom, 0);
        opt.igb = igb;
        opt.max_screen_radius = 0.8;
        opt.cut = 1.0e18;
        sys.natom = natom;
        sys.crd = x.data();
        sys.radii = radii.data();
        sys.screen = screen.data();
        sys.charge = charge.data();
        sys.neckidx = neck.data();
        sys.ntypes = 1;
        sys.atom_type_index = types.data();
        sys.nonbonded_parm_index = nb_index.data();
        sys.cn1 = cn1.data();
        sys.cn2 = cn2.data();
        sys.number_excluded_atoms = nexcl.data();
        sys.excluded_atoms_list = excl.data();
        les.ncopy = ncopy;
        cnum_ = cnum;
        les.cnum = cnum_.data();
        les.gbalpha = 1.0;
        les.gbbeta = 0.8;
        les.gbgamma = 4.85;
        a.resize(natom, ncopy);
    }
    // Excluded-atom list with atom j (1-based) listed for atom i (1-based) as its only partner.
    void exclude(int i, int j) { excl[i - 1] = j; }
    void radii_now() { genbornles::les_calc_radii(opt, sys, les, a); }
    double slot(int atom, int s) const { return a.reff[atom * les.ncopy + s - 1]; }

private:
    Ivec cnum_;
};

// Positions of atoms along x at the given coordinates.
Vec along_x(const Vec& xs) {
    Vec p;
    for (double v : xs)
        p.insert(p.end(), {v, 0.1 * v, 0.0});
    return p;
}

TEST(LesGbRadii, CopiesOfDifferentNumbersAndLoneNeighbours) {
    for (const int igb : {1, 5, 7}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        const double bare = 1.5 - 0.09;
        {
            // Copies 1 and 2 at 1.2 A, the plain atom far away: nothing descreens anything.
            Gb_case c(along_x({0.0, 1.2, 200.0}), {1, 2, 0}, 2, igb);
            c.radii_now();
            for (int atom = 0; atom < 3; ++atom)
                for (int s = 1; s <= 2; ++s)
                    EXPECT_DOUBLE_EQ(c.slot(atom, s), bare) << atom << " " << s;
        }
        {
            // A plain atom whose only neighbour is a copy-2 atom (3 copies): only its slot 2
            // moves; the copy atom's slots other than 2 hold the undescreened radius.
            Gb_case c(along_x({0.0, 2.5}), {0, 2}, 3, igb);
            c.radii_now();
            EXPECT_GT(std::fabs(c.slot(0, 2) - bare), 1e-3);
            EXPECT_EQ(c.slot(0, 1), c.slot(0, 3));
            EXPECT_DOUBLE_EQ(c.slot(0, 1), bare);
            EXPECT_GT(std::fabs(c.slot(1, 2) - bare), 1e-3);
            EXPECT_DOUBLE_EQ(c.slot(1, 1), bare);
            EXPECT_DOUBLE_EQ(c.slot(1, 3), bare);
        }
    }
}

TEST(LesGbRadii, RadiusCountFollowsTheThreshold) {
    Gb_case c(along_x({0.0, 2.5}), {0, 2}, 3, 5);
    c.radii_now();
    const double spread = std::fmax(std::fmax(c.slot(0, 1), c.slot(0, 2)), c.slot(0, 3)) -
                          std::fmin(std::fmin(c.slot(0, 1), c.slot(0, 2)), c.slot(0, 3));
    ASSERT_GT(spread, 0.0);
    struct Case {
        double rdt;
        std::int32_t plain;
    };
    const Case cases[] = {{0.0, 3}, {-1.0, 3}, {0.5 * spread, 3}, {spread, 1}, {2.0 * spread, 1}};
    for (const Case& k : cases) {
        c.les.rdt = k.rdt;
        c.radii_now();
        EXPECT_EQ(c.a.nradii[0], k.plain) << "rdt " << k.rdt;
        EXPECT_EQ(c.a.nradii[1], 1) << "a copy atom, rdt " << k.rdt;
    }
}

// Energy of two atoms at distance r by hand: GB pair, Coulomb and Lennard-Jones.
TEST(LesGbEnergy, ExcludedPairKeepsItsGbTermAndLosesTheOthers) {
    Gb_case open(along_x({0.0, 3.0}), {0, 0}, 1, 1);
    Gb_case shut(along_x({0.0, 3.0}), {0, 0}, 1, 1);
    shut.exclude(1, 2);
    genborn::Gb_energies eo, es;
    Vec fo(6, 0.0), fs(6, 0.0);
    for (Gb_case* c : {&open, &shut})
        c->radii_now();
    genbornles::les_egb(open.opt, open.sys, open.les, open.a, fo.data(), eo);
    genbornles::les_egb(shut.opt, shut.sys, shut.les, shut.a, fs.data(), es);
    const double r = std::hypot(3.0, 0.3);
    EXPECT_NEAR(eo.elec, 3.0 * -2.0 / r, 1e-12);
    EXPECT_NEAR(eo.vdw, 1.0e4 / std::pow(r, 12) - 50.0 / std::pow(r, 6), 1e-12);
    EXPECT_EQ(es.elec, 0.0);
    EXPECT_EQ(es.vdw, 0.0);
    EXPECT_EQ(es.gb, eo.gb);
}

// The GB and Coulomb energies split over the beads add up to the whole, in a system with
// copies and plain atoms; without beads nothing is written.
TEST(LesGbEnergy, BeadSharesSumToTheGbAndCoulombEnergy) {
    Gb_case c(along_x({0.0, 1.9, 2.1, 4.0, 5.5}), {0, 1, 2, 0, 3}, 3, 7);
    c.radii_now();
    Vec f(15, 0.0), nrg(3, 0.0);
    genborn::Gb_energies e;
    genbornles::les_egb(c.opt, c.sys, c.les, c.a, f.data(), e, nrg.data(), 3);
    EXPECT_NEAR(nrg[0] + nrg[1] + nrg[2], e.gb + e.elec, 1e-12 * std::fabs(e.gb));
    EXPECT_NE(nrg[2], nrg[0]);
}

// Bonded terms through the LES weights: the LES records and path-integral state set per test.
class LesBonded : public ::testing::Test {
protected:
    void SetUp() override {
        saved_lesi = les::lesi;
        saved_fac = les::lesr.les_fac;
        les::lesi.les_ntyp = 2;
        les::lesr.les_fac = {};
        les::lesr.les_fac[0] = 1.0; // (1, 1)
        les::lesr.les_fac[1] = 1.0; // (1, 2)
        les::lesr.les_fac[2] = 1.0; // (2, 1)
        les::lesr.les_fac[3] = 0.0; // (2, 2)
        les::lesi.les_type = {1, 1, 1, 1};
        pimd_vars::ipimd = 1;
    }
    void TearDown() override {
        les::lesi = saved_lesi;
        les::lesr.les_fac = saved_fac;
        pimd_vars::ipimd = 0;
        pimd_vars::nbead = 1;
        pimd_vars::nbead_inv = 1.0;
        pimd_vars::nrg_all.clear();
    }
    void beads(int n) {
        pimd_vars::nbead = n;
        pimd_vars::nbead_inv = 1.0 / n;
        pimd_vars::nrg_all.assign(static_cast<std::size_t>(n), 0.0);
    }
    const Vec x = {0.0, 0.0, 0.0, 1.3, 0.2, 0.0, 1.9, 1.4, 0.3, 3.1, 1.6, 1.2};
    const Vec rk = {300.0}, req = {1.0};
    les::Lesi_rec saved_lesi;
    decltype(les::lesr.les_fac) saved_fac;
};

TEST_F(LesBonded, BeadRuleOfABond) {
    struct Case {
        const char* name;
        Ivec cnum;
        int nbead;
        Vec share; // of the bond energy, per bead
    };
    const Case cases[] = {
        {"plain then copy 2", {0, 2, 0, 0}, 3, {0, 1, 0}},
        {"plain then copy 3", {0, 3, 0, 0}, 3, {0, 0, 1}},
        {"copy 2 first", {2, 3, 0, 0}, 3, {0, 1, 0}},
        {"no copy, four beads", {0, 0, 0, 0}, 4, {0.25, 0.25, 0.25, 0.25}},
    };
    const Ivec bi = {0}, bj = {3}, bt = {1};
    for (const Case& c : cases) {
        les::lesi.les_cnum = c.cnum;
        beads(c.nbead);
        Vec f(12, 0.0);
        const double e =
            bonded::bond_energy({1, bi.data(), bj.data(), bt.data()}, {rk.data(), req.data()},
                                x.data(), f.data(), {}, bonded::Les_terms{});
        ASSERT_GT(e, 0.0);
        for (int b = 0; b < c.nbead; ++b)
            EXPECT_DOUBLE_EQ(pimd_vars::nrg_all[b], c.share[b] * e) << c.name << ", bead " << b + 1;
    }
}

TEST_F(LesBonded, WithoutPathIntegralsNoBeadIsTouched) {
    les::lesi.les_cnum = {0, 2, 0, 0};
    beads(3);
    pimd_vars::nrg_all.assign(3, 7.0);
    pimd_vars::ipimd = 0;
    const Ivec bi = {0}, bj = {3}, bt = {1};
    Vec f(12, 0.0);
    bonded::bond_energy({1, bi.data(), bj.data(), bt.data()}, {rk.data(), req.data()}, x.data(),
                        f.data(), {}, bonded::Les_terms{});
    EXPECT_EQ(pimd_vars::nrg_all, Vec(3, 7.0));
}

// One dihedral 1-2-3-4 with a 1-4 pair: charges 2 and -3, van der Waals A = 1e4, B = 60.
struct Dihedral_case {
    Ivec i{0}, j{3}, k{6}, l{9}, t{1};
    Vec pk{1.4}, pn{2.0}, gamc{1.4}, gams{0.0}, scee{1.0 / 1.2}, scnb{0.5};
    std::vector<std::int32_t> ipn{2};
    Vec q{2.0, 0.5, 0.5, -3.0}, a{1.0e4}, b{60.0};
    Ivec iac{1, 1, 1, 1};
    bonded::Pair14 p14() const {
        bonded::Pair14 p;
        p.on = true;
        p.charge = q.data();
        p.atom_type = iac.data();
        p.lj_a = a.data();
        p.lj_b = b.data();
        return p;
    }
    bonded::Dihedral_params params() const {
        return {pk.data(),   pn.data(),   ipn.data(), gamc.data(),
                gams.data(), scee.data(), scnb.data()};
    }
};

std::vector<double> dcdr_seen;
void record_dcdr(int, double v) {
    dcdr_seen.push_back(v);
}

TEST_F(LesBonded, NegativeFourthEntryKeepsTheTorsionShareAndHasNoPair) {
    les::lesi.les_cnum = {0, 0, 0, 3};
    beads(3);
    Dihedral_case d;
    const Ivec lneg = {-9};
    Vec f(12, 0.0);
    const auto e =
        bonded::dihedral_energy({1, d.i.data(), d.j.data(), d.k.data(), lneg.data(), d.t.data()},
                                d.params(), x.data(), f.data(), d.p14(), {}, bonded::Les_terms{});
    EXPECT_EQ(e.vdw_14, 0.0);
    EXPECT_EQ(e.elec_14, 0.0);
    ASSERT_NE(e.dihedral, 0.0);
    EXPECT_EQ(pimd_vars::nrg_all, (Vec{0.0, 0.0, e.dihedral}));
}

TEST_F(LesBonded, FactorZeroPairHasNoEnergyForceOrChargeDerivative) {
    les::lesi.les_cnum = {2, 0, 0, 2};
    les::lesi.les_type = {2, 1, 1, 2}; // factor (2, 2) = 0
    beads(3);
    Dihedral_case d;
    bonded::Pair14 p = d.p14();
    p.dcdr = &record_dcdr;
    dcdr_seen.clear();
    Vec f(12, 0.0), f_torsion(12, 0.0);
    const auto e =
        bonded::dihedral_energy({1, d.i.data(), d.j.data(), d.k.data(), d.l.data(), d.t.data()},
                                d.params(), x.data(), f.data(), p, {}, bonded::Les_terms{});
    const Ivec lneg = {-9};
    bonded::dihedral_energy({1, d.i.data(), d.j.data(), d.k.data(), lneg.data(), d.t.data()},
                            d.params(), x.data(), f_torsion.data(), d.p14(), {},
                            bonded::Les_terms{});
    EXPECT_EQ(e.vdw_14, 0.0);
    EXPECT_EQ(e.elec_14, 0.0);
    EXPECT_EQ(f, f_torsion);
    EXPECT_EQ(dcdr_seen, (Vec{0.0, 0.0}));
    // Factor 1 (plain types): the pair's Coulomb energy by hand.
    les::lesi.les_type = {1, 1, 1, 1};
    const auto e1 =
        bonded::dihedral_energy({1, d.i.data(), d.j.data(), d.k.data(), d.l.data(), d.t.data()},
                                d.params(), x.data(), f.data(), d.p14(), {}, bonded::Les_terms{});
    const double r = std::sqrt(3.1 * 3.1 + 1.6 * 1.6 + 1.2 * 1.2);
    EXPECT_NEAR(e1.elec_14, 2.0 * -3.0 / r / 1.2, 1e-12);
}

// The library road on the 3-copy dipeptide: every force against central differences (step
// 1e-5 A) of the total energy, rdt 0.
TEST(LesGbForces, MatchCentralDifferencesOnEveryAtom) {
    const std::string system = "les/ala2_gas_les3";
    for (const std::int32_t igb : {1, 5, 7}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        std::vector<double> x = testing::restart_coordinates(system);
        // Copies apart from each other (the fixture puts them 0.1 A apart along x).
        for (std::size_t k = 0; k < x.size(); k += 3)
            x[k + 1] += 0.05 * std::sin(static_cast<double>(k));
        kestro_api::Kestro_input in = testing::gas_input(&igb);
        in.rdt = 0.0;
        const testing::Setup_result r =
            testing::setup_captured(testing::name_field(testing::topology_of(system)), x, in);
        ASSERT_EQ(r.ierr, 0) << r.out;
        const int natom = static_cast<int>(x.size() / 3);
        const testing::Energy e = testing::energy(natom);
        ASSERT_NE(e.pot.gb, 0.0);
        const testing::Force_check c = testing::full_force_check(x, e, natom, 1e-5);
        EXPECT_LT(c.worst, 1e-6) << "largest force " << c.scale;
        ext_kestro_cleanup_();
    }
}

// The 3-copy dipeptide set up through the library (rdt 0), copies moved apart; the generalized
// Born routines are then called over the global records as the force routine calls them.
class LesGbRoad : public ::testing::Test {
protected:
    void set_up(std::int32_t igb, double rdt = 0.0) {
        x = testing::restart_coordinates("les/ala2_gas_les3");
        for (std::size_t k = 0; k < x.size(); k += 3)
            x[k + 1] += 0.05 * std::sin(static_cast<double>(k));
        kestro_api::Kestro_input in = testing::gas_input(&igb);
        in.rdt = rdt;
        const testing::Setup_result r = testing::setup_captured(
            testing::name_field(testing::topology_of("les/ala2_gas_les3")), x, in);
        ASSERT_EQ(r.ierr, 0) << r.out;
        natom = static_cast<int>(x.size() / 3);
        ncopy = memory_module::memory.ncopy;
        ASSERT_EQ(ncopy, 3);
        saved_i = run_options::mdi;
        live = true;
    }
    void TearDown() override {
        namespace mm = memory_module;
        if (!live)
            return;
        live = false;
        run_options::mdi = saved_i;
        mm::cnstph_dcharge = {};
        mm::rborn_ave = mm::rborn_fluct = mm::rborn_max = mm::rborn_min = {};
        ext_kestro_cleanup_();
    }
    void radii() {
        namespace mm = memory_module;
        genborn::egb_calc_radii(run_options::mdi.igb, natom, x.data(), mm::screen.data(),
                                mm::reff.data(), mm::onereff.data(), mm::radii.data());
    }
    // Radii then energy; f gets the forces.
    genborn::Gb_energies energy(Vec& f, double& dvdl) {
        namespace mm = memory_module;
        radii();
        f.assign(x.size(), 0.0);
        genborn::Gb_energies e;
        genborn::egb(x.data(), f.data(), mm::radii.data(), mm::screen.data(), mm::reff.data(),
                     mm::onereff.data(), mm::charge.data(), natom, e.gb, e.elec, e.vdw, e.surf,
                     dvdl);
        return e;
    }

    // The single-copy system of copy s: the plain atoms and those of copy s, a copy atom with
    // ncopy times its charge, excluded pairs renumbered; evaluated with the standard kernels.
    struct Single_copy {
        Vec x, radii, screen, alpha, beta, gamma, q;
        Ivec atoms, neck, types, nexcl, excl;
        genborn::Gb_system sys;
    };
    Single_copy single_copy(int s, const Vec& charge) const {
        namespace mm = memory_module;
        const genborn::Gb_system les = genborn::run_gb_system(natom, x.data(), mm::screen.data(),
                                                              mm::radii.data(), charge.data());
        const auto& cnum = les::lesi.les_cnum;
        Single_copy c;
        Ivec renumber(natom, 0);
        for (int i = 0; i < natom; ++i) {
            if (cnum[i] != 0 && cnum[i] != s)
                continue;
            c.atoms.push_back(i);
            renumber[i] = static_cast<int>(c.atoms.size());
            c.x.insert(c.x.end(), x.begin() + 3 * i, x.begin() + 3 * i + 3);
            c.radii.push_back(les.radii[i]);
            c.screen.push_back(les.screen[i]);
            c.q.push_back(cnum[i] != 0 ? ncopy * charge[i] : charge[i]);
            c.types.push_back(les.atom_type_index[i]);
            c.neck.push_back(les.neckidx != nullptr ? les.neckidx[i] : 0);
            if (les.gbalpha != nullptr) {
                c.alpha.push_back(les.gbalpha[i]);
                c.beta.push_back(les.gbbeta[i]);
                c.gamma.push_back(les.gbgamma[i]);
            }
        }
        int at = 0;
        for (int i = 0; i < natom; ++i) {
            const int n = les.number_excluded_atoms[i];
            if (renumber[i] != 0) {
                int kept = 0;
                for (int k = 0; k < n; ++k) {
                    const int j = les.excluded_atoms_list[at + k];
                    if (j > 0 && renumber[j - 1] != 0) {
                        c.excl.push_back(renumber[j - 1]);
                        ++kept;
                    }
                }
                if (kept == 0)
                    c.excl.push_back(0);
                c.nexcl.push_back(std::max(kept, 1));
            }
            at += n;
        }
        c.sys = les;
        c.sys.natom = static_cast<std::int32_t>(c.atoms.size());
        c.sys.crd = c.x.data();
        c.sys.radii = c.radii.data();
        c.sys.screen = c.screen.data();
        c.sys.charge = c.q.data();
        c.sys.neckidx = c.neck.data();
        c.sys.atom_type_index = c.types.data();
        c.sys.number_excluded_atoms = c.nexcl.data();
        c.sys.excluded_atoms_list = c.excl.data();
        if (les.gbalpha != nullptr) {
            c.sys.gbalpha = c.alpha.data();
            c.sys.gbbeta = c.beta.data();
            c.sys.gbgamma = c.gamma.data();
        }
        return c;
    }
    // Standard radii of a single-copy system; its GB plus Coulomb energy with them.
    static Vec standard_radii(const genborn::Gb_options& opt, const Single_copy& c,
                              genborn::Gb_scratch& sc, Vec& onereff) {
        const std::size_t n = c.atoms.size();
        sc.resize(static_cast<std::int32_t>(n));
        Vec reff(n, 0.0);
        onereff.assign(n, 0.0);
        genborn::egb_calc_radii(opt, c.sys, reff.data(), onereff.data(), sc);
        return reff;
    }
    static double standard_gb_and_coulomb(const genborn::Gb_options& opt, const Single_copy& c) {
        genborn::Gb_scratch sc;
        Vec onereff;
        const Vec reff = standard_radii(opt, c, sc, onereff);
        Vec f(c.x.size(), 0.0);
        genborn::Gb_energies e;
        genborn::egb(opt, c.sys, reff.data(), onereff.data(), f.data(), e, sc);
        return e.gb + e.elec;
    }

    Vec x;
    int natom = 0, ncopy = 0;
    bool live = false;
    run_options::Mdi_rec saved_i;
};

// The titration difference is the LES GB and Coulomb energy with the trial charges minus that
// with the charges: with rdt 0 the mean over the copies of the single-copy systems' differences.
// The trial pass leaves the energies, forces and beads of the call alone.
TEST_F(LesGbRoad, TitrationDifferenceIsTheMeanOfTheSingleCopyDifferences) {
    namespace mm = memory_module;
    for (const std::int32_t igb : {1, 5, 7}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        set_up(igb);
        if (HasFatalFailure())
            return;
        const Vec q(mm::charge.data(), mm::charge.data() + natom);
        Vec trial = q;
        for (int i = 0; i < natom; ++i)
            trial[i] += 18.2223 * 0.08 * std::cos(1.7 * i) * (1 + les::lesi.les_cnum[i]);
        Vec f0, f;
        double dvdl0 = -1.0, dvdl = 0.0;
        const genborn::Gb_energies e0 = energy(f0, dvdl0);
        EXPECT_EQ(dvdl0, 0.0);
        run_options::mdi.icnstph = 2;
        mm::cnstph_dcharge = mm::Real_view(trial.data(), natom);
        const genborn::Gb_energies e = energy(f, dvdl);
        EXPECT_EQ(e.gb, e0.gb);
        EXPECT_EQ(e.elec, e0.elec);
        EXPECT_EQ(f, f0);

        const genborn::Gb_options opt = genborn::run_gb_options(igb);
        double want = 0.0, scale = 0.0;
        for (int s = 1; s <= ncopy; ++s) {
            const double with_trial = standard_gb_and_coulomb(opt, single_copy(s, trial));
            const double with_q = standard_gb_and_coulomb(opt, single_copy(s, q));
            want += (with_trial - with_q) / ncopy;
            scale = std::max({scale, std::fabs(with_trial), std::fabs(with_q)});
        }
        ASSERT_GT(std::fabs(want), 1.0);
        EXPECT_NEAR(dvdl, want, 1e-10 * scale);
        TearDown();
    }
}

// Charge relocation's reports: the d E / d q the GB routine hands over for each atom (its GB pair
// terms in every slot, its Coulomb pairs and its self terms) is the central difference of the GB
// plus Coulomb energy in that atom's charge, for atoms with one radius per copy and, with a large
// rdt, plain atoms spread over the slots.
std::vector<double> reported_dedq;
void record_dedq(int atom, double dedq) {
    reported_dedq[static_cast<std::size_t>(atom - 1)] += dedq;
}

TEST_F(LesGbRoad, ChargeDerivativesAreDifferencesOfTheEnergyInTheCharge) {
    namespace mm = memory_module;
    for (const double rdt : {0.0, 100.0}) {
        for (const std::int32_t igb : {1, 5, 7}) {
            SCOPED_TRACE("igb " + std::to_string(igb) + " rdt " + std::to_string(rdt));
            set_up(igb, rdt);
            if (HasFatalFailure())
                return;
            auto& ln = terms::links;
            const terms::Links saved = ln;
            ln.ifcr = 1;
            ln.cr_add_dcdr_factor = &record_dedq;
            reported_dedq.assign(static_cast<std::size_t>(natom), 0.0);
            Vec f;
            double dvdl = 0;
            energy(f, dvdl);
            ln.ifcr = 0;
            ln.cr_add_dcdr_factor = nullptr;
            const Vec dedq = reported_dedq;
            double* q = mm::charge.data();
            const double h = 1e-3; // engine charge units: about 5e-5 e
            double worst = 0, scale = 0;
            for (int a = 0; a < natom; ++a) {
                const double q0 = q[a];
                q[a] = q0 + h;
                const genborn::Gb_energies up = energy(f, dvdl);
                q[a] = q0 - h;
                const genborn::Gb_energies down = energy(f, dvdl);
                q[a] = q0;
                const double fd = ((up.gb + up.elec) - (down.gb + down.elec)) / (2 * h);
                worst = std::max(worst, std::fabs(dedq[a] - fd));
                scale = std::max(scale, std::fabs(fd));
            }
            ln = saved;
            EXPECT_GT(scale, 1.0);
            EXPECT_LT(worst, 1e-7 * scale);
            TearDown();
        }
    }
}

// Radius statistics stay per atom: a copy atom takes the radius of its own copy, a plain atom the
// mean over the copies, each the atom's standard radius in the single-copy systems.
TEST_F(LesGbRoad, RadiusStatisticsTakeTheOwnCopyOrTheMeanOverCopies) {
    namespace mm = memory_module;
    for (const std::int32_t igb : {1, 5, 7}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        set_up(igb);
        if (HasFatalFailure())
            return;
        Vec ave(natom, 0.0), fluct(natom, 0.0), hi(natom, 0.0), lo(natom, 999.0);
        run_options::mdi.rbornstat = 1;
        mm::rborn_ave = mm::Real_view(ave.data(), natom);
        mm::rborn_fluct = mm::Real_view(fluct.data(), natom);
        mm::rborn_max = mm::Real_view(hi.data(), natom);
        mm::rborn_min = mm::Real_view(lo.data(), natom);
        radii();

        const genborn::Gb_options opt = genborn::run_gb_options(igb);
        const Vec q(mm::charge.data(), mm::charge.data() + natom);
        const auto& cnum = les::lesi.les_cnum;
        Vec want(natom, 0.0);
        for (int s = 1; s <= ncopy; ++s) {
            const Single_copy c = single_copy(s, q);
            genborn::Gb_scratch sc;
            Vec onereff;
            const Vec reff = standard_radii(opt, c, sc, onereff);
            for (std::size_t k = 0; k < c.atoms.size(); ++k) {
                const int i = c.atoms[k];
                want[i] += cnum[i] != 0 ? reff[k] : reff[k] / ncopy;
            }
        }
        int copies = 0;
        for (int i = 0; i < natom; ++i) {
            copies += cnum[i] != 0;
            EXPECT_NEAR(ave[i], want[i], 1e-12 * want[i]) << "atom " << i + 1;
            EXPECT_NEAR(fluct[i], want[i] * want[i], 1e-11 * want[i] * want[i]) << i + 1;
            EXPECT_EQ(hi[i], ave[i]) << i + 1;
            EXPECT_EQ(lo[i], ave[i]) << i + 1;
        }
        EXPECT_GT(copies, 0);
        TearDown();
    }
}

} // namespace
} // namespace kestro
