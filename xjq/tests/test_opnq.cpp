// The QM-MM exchange-repulsion and dispersion term in the SCF: MM records from Lennard-Jones
// radii and depths, the driver's type tables, the switched pair terms against central
// differences, and a water among MM sites: the Fock diagonal as the derivative of the term's
// energy, the atoms and couplings that take no part, the rebuild on a type change, and the QM
// and MM gradients against differences of the converged heat.
#include "xjq/opnq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/parms.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_get_qm_forces.h"
#include "xjq/qm2_get_qmmm_forces.h"
#include "xjq/qm2_parameters.h"
#include "xjq/tests/nddo_scf_run.h"

namespace kestro {
namespace {

using qmmm_module::qmmm_opnq;
using qmmm_module::qmmm_struct;

// A Lennard-Jones type of radius r (A) and depth eps (kcal/mol), or the raw coefficients.
struct Lj_type {
    double a, b;
};
Lj_type lj_of(double r, double eps) {
    const double rmin6 = std::pow(2 * r, 6);
    return {eps * rmin6 * rmin6, 2 * eps * rmin6};
}

// Parameter tables holding the self coefficients of the types (cross terms unused).
void set_lj_tables(const std::vector<Lj_type>& types) {
    const auto n = static_cast<std::int32_t>(types.size());
    parms::nttyp = n * (n + 1) / 2;
    parms::cn1.release();
    parms::cn2.release();
    parms::cn1.allocate(parms::nttyp);
    parms::cn2.allocate(parms::nttyp);
    for (std::int32_t t = 1; t <= n; ++t) {
        parms::cn1(t * (t + 1) / 2) = types[static_cast<std::size_t>(t - 1)].a;
        parms::cn2(t * (t + 1) / 2) = types[static_cast<std::size_t>(t - 1)].b;
    }
}

class Opnq : public ::testing::Test {
protected:
    void TearDown() override {
        qmmm_test::release_region();
        qmmm_opnq = {};
        opnq::initialized = 0;
        parms::cn1.release();
        parms::cn2.release();
        parms::nttyp = 0;
    }
};

TEST_F(Opnq, MmRecordsOnlyForElementsWithAnElectronNumber) {
    struct Case {
        const char* name;
        std::int32_t z;
        double r, eps, neff; // neff 0: the zero record
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"hydrogen", 1, 1.487, 0.0157, 0.824},
        {"carbon", 6, 1.908, 0.086, 2.657},
        {"nitrogen", 7, 1.824, 0.17, 3.187},
        {"oxygen", 8, 1.6612, 0.21, 3.663},
        {"chlorine", 17, 2.47, 0.1, 5.551},
        {"no element", 0, 1.9, 0.1, 0},
        {"helium", 2, 1.4, 0.02, 0},
        {"fluorine", 9, 1.75, 0.061, 0},
        {"sodium", 11, 1.37, 0.0028, 0},
        {"calcium", 20, 1.71, 0.46, 0},
        {"scandium", 21, 1.6, 0.1, 0},
        {"bromine", 35, 2.2, 0.32, 0},
        {"carbon of radius 0", 6, 0.0, 0.086, 0},
        {"carbon of depth 0", 6, 1.908, 0.0, 0},
        {"carbon of depth NaN", 6, 1.908, nan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opnq::Mm_record rec{1, 1, 1, 1};
        opnq::lj2opnq(c.z, c.r, c.eps, rec);
        EXPECT_EQ(rec.neff, c.neff);
        if (c.neff == 0) {
            EXPECT_EQ(rec.k, 0.0);
            EXPECT_EQ(rec.zeta, 0.0);
            EXPECT_EQ(rec.alpha, 0.0);
        } else {
            EXPECT_GT(rec.k, 0.0);
            EXPECT_GT(rec.zeta, 0.0);
            EXPECT_GT(rec.alpha, 0.0);
        }
    }
    // Carbon of the usual force field, worked out by hand from the three power laws.
    opnq::Mm_record c;
    opnq::lj2opnq(6, 1.908, 0.086, c);
    EXPECT_NEAR(c.k, 21.308084944030742, 1e-12);
    EXPECT_NEAR(c.zeta, 2.4866882399158343, 1e-13);
    EXPECT_NEAR(c.alpha, 8.55501926786005, 1e-12);
}

struct Setup_case {
    std::vector<std::int32_t> iac;
    std::vector<Word4> names;
    std::vector<double> mass;
};

Setup_case four_types() {
    // A carbon, a hydrogen without Lennard-Jones terms, an oxygen and a massless site.
    set_lj_tables({lj_of(1.908, 0.086), {0, 0}, lj_of(1.6612, 0.21), {1.0e3, 0}});
    return {{1, 2, 3, 4, 1},
            {Word4("CT"), Word4("HO"), Word4("OW"), Word4("EP"), Word4("CT")},
            {12.01, 1.008, 16.0, 0.0, 12.01}};
}

TEST_F(Opnq, DriverSetUpMapsTheSelfCoefficients) {
    const Setup_case s = four_types();
    testing::Unit_capture log(6);
    opnq::opnq_setup({10.0, 2, true, 5, 4, s.names.data(), s.mass.data(), s.iac.data(), {}, {}});
    EXPECT_EQ(log.text(), "QMMM: OPNQ correction is turned on\n"
                          "QMMM: OPNQ Switching cutoff1=        5.00000000\n"
                          "QMMM: OPNQ Switching cutoff2=        6.50000000\n");
    const auto& o = qmmm_opnq;
    for (std::int32_t a = 1; a <= 5; ++a)
        EXPECT_EQ(o.atom_type(a), s.iac[static_cast<std::size_t>(a - 1)]);
    const std::int32_t flag[] = {1, 0, 1, 0}, z[] = {6, 1, 8, 0};
    const double radius[] = {1.908, 0, 1.6612, 0}, depth[] = {0.086, 0, 0.21, 0};
    for (std::int32_t t = 1; t <= 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(o.type_flag(t), flag[t - 1]);
        EXPECT_EQ(o.type_atomic_number(t), z[t - 1]);
        EXPECT_NEAR(o.type_radius(t), radius[t - 1], 1e-12);
        EXPECT_NEAR(o.type_depth(t), depth[t - 1], 1e-14);
    }
    // The switching distances follow qmcut with the single-precision factors.
    struct Cut {
        double qmcut, on, off;
    };
    for (const Cut& c :
         {Cut{10, 5.0, 6.5}, Cut{5, 3.0000001192092896, 4.000000059604645}, Cut{99, 5.0, 6.5}}) {
        opnq::opnq_setup(
            {c.qmcut, 0, true, 5, 4, s.names.data(), s.mass.data(), s.iac.data(), {}, {}});
        EXPECT_DOUBLE_EQ(o.switch_lo, c.on) << c.qmcut;
        EXPECT_DOUBLE_EQ(o.switch_hi, c.off) << c.qmcut;
    }
}

TEST_F(Opnq, DriverSetUpRefusesTypeCountsThatDisagree) {
    Setup_case s = four_types();
    struct Case {
        const char* name;
        std::int32_t ntypes, bad_type;
        const char* line;
    };
    const Case cases[] = {
        {"type count", 3, 0, "ASSERTion 'n==ntype' failed"},
        {"atom type", 4, 7, " QMMM: OPNQ: atom 2 has Lennard-Jones type 7, outside 1 to 4."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> iac = s.iac;
        if (c.bad_type != 0)
            iac[1] = c.bad_type;
        testing::Unit_capture log(6);
        EXPECT_EQ(
            testing::exit_status_of([&] {
                opnq::opnq_setup(
                    {8.0, 0, true, 5, c.ntypes, s.names.data(), s.mass.data(), iac.data(), {}, {}});
            }),
            1);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

Opnq_atom qm_carbon(double q) {
    static const bool filled = [] {
        qmmm_qmtheorymodule::Qmtheorytype th{};
        th.MNDO = 1;
        qm2_parameters::initializeparameter(th);
        return true;
    }();
    (void)filled;
    const auto& t = qm2_parameters::tables;
    return {q,           t.qxd_s(6),  t.qxd_z0(6), t.qxd_zq(6),   t.qxd_d0(6),
            t.qxd_dq(6), t.qxd_q0(6), t.qxd_qq(6), t.qxd_neff(6), 4.0};
}

Opnq_atom mm_oxygen(double q) {
    opnq::Mm_record r;
    opnq::lj2opnq(8, 1.6612, 0.21, r);
    return {q, r.k, r.zeta, 0, r.alpha, 0, 0, 0, r.neff, 6.0};
}

TEST_F(Opnq, PairTermsAreSwitchedAndDifferentiated) {
    const Opnq_atom qm = qm_carbon(-0.2), mm = mm_oxygen(-0.8);
    const opnq::Switch sw{true, 3.0, 4.5};
    const Point3 xq{0.1, -0.2, 0.3};
    const Point3 dir{0.48, -0.6, 0.64}; // unit length
    const auto at = [&](double r) {
        return Point3{xq[0] + r * dir[0], xq[1] + r * dir[1], xq[2] + r * dir[2]};
    };
    // Beyond the switching zone both terms vanish; inside r_on they are the plain pair terms.
    for (const double r : {4.5, 5.2}) {
        double e = 1, dedn = 1, elj = 1;
        Point3 g{1, 1, 1}, glj{1, 1, 1};
        opnq::pair_energy(qm, mm, xq, at(r), sw, e, dedn, &g);
        opnq::lj_pair_energy(1.908, 0.086, 1.6612, 0.21, xq, at(r), sw, elj, &glj);
        EXPECT_EQ(e, 0.0);
        EXPECT_EQ(dedn, 0.0);
        EXPECT_EQ(elj, 0.0);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(g[c] + glj[c], 0.0);
    }
    {
        double e = 0, dedn = 0, eh = 0, dqa = 0, dqb = 0, elj = 0;
        opnq::pair_energy(qm, mm, xq, at(2.5), sw, e, dedn, nullptr);
        evdwmod::vdw_ij(qm, mm, 2.5 * 1.8897259885789233, eh, dqa, dqb);
        EXPECT_NEAR(e, 27.21 * eh, 1e-15);
        EXPECT_NEAR(dedn, -27.21 * dqa, 1e-15);
        // The Lennard-Jones minimum sits at the sum of the radii with the mean depth.
        const double rm = 1.908 + 1.6612;
        Point3 g{};
        opnq::lj_pair_energy(1.908, 0.086, 1.6612, 0.21, xq, at(rm), {false, 0, 0}, elj, &g);
        EXPECT_NEAR(elj, -std::sqrt(0.086 * 0.21) / 23.061, 1e-15);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(g[c], 0.0, 1e-14);
    }
    // Position gradients and the population derivative against central differences, inside,
    // across and without the switching zone.
    for (const opnq::Switch s : {sw, opnq::Switch{false, 0, 0}})
        for (const double r : {2.2, 3.3, 3.9, 4.4}) {
            SCOPED_TRACE(std::to_string(r) + (s.on ? " switched" : " plain"));
            const Point3 xm = at(r);
            double e = 0, dedn = 0, elj = 0;
            Point3 g{}, glj{};
            opnq::pair_energy(qm, mm, xq, xm, s, e, dedn, &g);
            opnq::lj_pair_energy(1.908, 0.086, 1.6612, 0.21, xq, xm, s, elj, &glj);
            const double h = 1e-5;
            for (int c = 0; c < 3; ++c) {
                Point3 p = xq, m = xq;
                p[c] += h;
                m[c] -= h;
                double ep = 0, em = 0, d = 0;
                opnq::pair_energy(qm, mm, p, xm, s, ep, d, nullptr);
                opnq::pair_energy(qm, mm, m, xm, s, em, d, nullptr);
                EXPECT_NEAR(g[c], (ep - em) / (2 * h), 1e-7 * (1 + std::abs(g[c])));
                opnq::lj_pair_energy(1.908, 0.086, 1.6612, 0.21, p, xm, s, ep, nullptr);
                opnq::lj_pair_energy(1.908, 0.086, 1.6612, 0.21, m, xm, s, em, nullptr);
                EXPECT_NEAR(glj[c], (ep - em) / (2 * h), 1e-7 * (1 + std::abs(glj[c])));
            }
            // One more electron on the QM atom lowers its charge by one.
            double ep = 0, em = 0, d = 0;
            opnq::pair_energy(qm_carbon(-0.2 - h), mm, xq, xm, s, ep, d, nullptr);
            opnq::pair_energy(qm_carbon(-0.2 + h), mm, xq, xm, s, em, d, nullptr);
            EXPECT_NEAR(dedn, (ep - em) / (2 * h), 1e-7 * (1 + std::abs(dedn)));
        }
}

// A QM water among MM sites: an oxygen (8) and a hydrogen without Lennard-Jones terms (type
// flag off), a chloride, a sodium (no model parameters), a carbon.
struct Water_among_sites {
    std::vector<std::int32_t> z{8, 1, 1};
    std::vector<double> xyz{0.02, -0.01, 0.03, 0.96, 0.02, -0.04, -0.25, 0.93, 0.05};
    std::vector<double> xyzq{2.9, 0.4,  -0.3, -0.834, 3.4, 1.1, 0.2,  0.417, -1.2, -2.6,
                             0.5, -1.0, -0.6, 3.3,    2.1, 1.0, -3.4, -0.9,  0.3,  0.12};
    // Atoms 1-3 the QM water, 4-8 the sites; types: 1 OW, 2 HW, 3 MM H, 4 Cl, 5 Na, 6 C.
    std::vector<std::int32_t> iac{1, 2, 2, 1, 3, 4, 5, 6};
    std::vector<Word4> names{Word4("OW"), Word4("HW"), Word4("HW"), Word4("OW"),
                             Word4("HO"), Word4("Cl"), Word4("Na"), Word4("CT")};
    std::vector<double> mass{16.0, 1.008, 1.008, 16.0, 1.008, 35.45, 22.99, 12.01};
    // The force field's exclusions: within the water, the third QM atom with the chloride
    // (listed by the QM atom), the second with the carbon (listed by the carbon).
    std::vector<std::int32_t> numex{2, 1, 1, 1, 1, 1, 1, 1}, natex{2, 3, 3, 6, 0, 0, 0, 0, 2};
};

class Opnq_scf : public Opnq {
protected:
    Water_among_sites w;
    bool set_up() {
        set_lj_tables({lj_of(1.7683, 0.152),
                       lj_of(0.8, 0.02),
                       {0, 0},
                       lj_of(2.47, 0.1),
                       lj_of(1.37, 0.0028),
                       lj_of(1.908, 0.086)});
        qmmm_opnq.useopnq = 1;
        std::string log;
        if (!qmmm_test::scf_region(w.z, w.xyz, "MNDO", 0, w.xyzq, &log)) {
            ADD_FAILURE() << log;
            return false;
        }
        qmmm_test::tight_scf();
        auto& s = qmmm_struct;
        s.natom = 8;
        s.qm_atom_number_list.allocate(3);
        s.qm_mm_pair_list.allocate(5);
        for (std::int32_t i = 1; i <= 3; ++i)
            s.qm_atom_number_list(i) = i;
        for (std::int32_t k = 1; k <= 5; ++k)
            s.qm_mm_pair_list(k) = 3 + k;
        opnq::opnq_setup(
            {5.5, 0, true, 8, 6, w.names.data(), w.mass.data(), w.iac.data(), w.numex, w.natex});
        return true;
    }
    double heat_at(const std::vector<double>& xyz) {
        std::copy(xyz.begin(), xyz.end(), qmmm_struct.qm_positions.begin());
        return qmmm_test::heat();
    }
    std::vector<double> density() const {
        const auto& d = qmmm_module::qm2_struct.density_matrix;
        return {d.begin(), d.end()};
    }
    // The term's energies and Fock diagonal at density p.
    struct Terms {
        double e, e_lj;
        std::vector<double> f;
    };
    Terms terms(const std::vector<double>& p) {
        Terms t{0, 0, std::vector<double>(p.size(), 0.0)};
        opnq::opnq_fock(t.f, p);
        t.e = qmmm_opnq.opnq_energy;
        t.e_lj = -qmmm_opnq.opnq_vdw_correction;
        return t;
    }
};

TEST_F(Opnq_scf, FockDiagonalIsTheDerivativeOfTheEnergyByPopulation) {
    ASSERT_TRUE(set_up());
    heat_at(w.xyz);
    const std::vector<double> p = density();
    const Terms t = terms(p);
    EXPECT_NE(t.e, 0.0);
    EXPECT_NE(t.e_lj, 0.0);
    // r_on 3.3 and r_off 4.4 A: some pairs inside, some across, some beyond.
    EXPECT_DOUBLE_EQ(qmmm_opnq.switch_lo, 0.6000000238418579 * 5.5);
    const auto& prm = qmmm_module::qm2_params;
    const double h = 1e-5;
    for (std::int32_t k = 1; k <= qmmm_module::qm2_struct.norbs; ++k)
        for (std::int32_t l = 1; l <= k; ++l) {
            const auto at = static_cast<std::size_t>(k * (k - 1) / 2 + l - 1);
            if (l != k) {
                EXPECT_EQ(t.f[at], 0.0) << k << " " << l;
                continue;
            }
            ASSERT_EQ(prm.tri_diag(k) - 1, static_cast<std::int32_t>(at));
            std::vector<double> up = p, down = p;
            up[at] += h;
            down[at] -= h;
            EXPECT_NEAR(t.f[at], (terms(up).e - terms(down).e) / (2 * h), 1e-8) << k;
        }
}

TEST_F(Opnq_scf, AtomsOutsideTheModelTakeNoPart) {
    ASSERT_TRUE(set_up());
    heat_at(w.xyz);
    const std::vector<double> p = density();
    const Terms all = terms(p);
    struct Case {
        const char* name;
        std::int32_t qm, pair;
    };
    // Pair entries: 1 OW, 2 MM H (flag off), 3 Cl, 4 Na (zero record), 5 C.
    const Case cases[] = {{"type flag off", 1, 2},
                          {"zero record", 2, 4},
                          {"zero record", 1, 4},
                          {"excluded, listed by the QM atom", 3, 3},
                          {"excluded, listed by the MM atom", 2, 5}};
    EXPECT_EQ(opnq::excluded_first, (std::vector<std::int32_t>{0, 2, 5, 8}));
    EXPECT_EQ(opnq::excluded_atoms, (std::vector<std::int32_t>{2, 3, 1, 3, 8, 1, 2, 6}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double e = 1, dedn = 1, elj = 1;
        Point3 g{1, 1, 1}, glj{1, 1, 1};
        opnq::opnq_fock_atom_pair(c.qm, c.pair, -0.3, e, dedn, &g);
        opnq::opnq_lj_atom_pair(c.qm, c.pair, elj, &glj);
        EXPECT_EQ(e, 0.0);
        EXPECT_EQ(dedn, 0.0);
        EXPECT_EQ(elj, 0.0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(g[k] + glj[k], 0.0);
    }
    // Without parameters for the hydrogens the sum keeps the oxygen's pairs only, and the
    // hydrogens' orbitals get no Fock term.
    auto& supported = qmmm_module::qm2_params.opnq_supported;
    const std::int32_t h_type = qmmm_struct.qm_atom_type_index(2);
    double oxygen_e = 0, oxygen_lj = 0;
    for (std::int32_t k = 1; k <= 5; ++k) {
        double e = 0, dedn = 0, elj = 0;
        opnq::opnq_fock_atom_pair(1, k, 0.0, e, dedn, nullptr);
        opnq::opnq_lj_atom_pair(1, k, elj, nullptr);
        oxygen_lj += elj;
    }
    supported(h_type) = 0;
    const Terms oxygen = terms(p);
    supported(h_type) = 1;
    for (std::int32_t k = 1; k <= 5; ++k) {
        double e = 0, dedn = 0;
        std::vector<double> q = qmmm_test::net_charges(p);
        opnq::opnq_fock_atom_pair(1, k, q[0], e, dedn, nullptr);
        oxygen_e += e;
    }
    EXPECT_NEAR(oxygen.e, oxygen_e, 1e-14);
    EXPECT_NEAR(oxygen.e_lj, oxygen_lj, 1e-14);
    EXPECT_NE(oxygen.e, all.e);
    for (std::int32_t k = 5; k <= 6; ++k) // the hydrogens' s orbitals
        EXPECT_EQ(oxygen.f[static_cast<std::size_t>(k * (k + 1) / 2 - 1)], 0.0);
    // Without electrostatic embedding no QM-MM pair gradient is applied: the term goes too.
    for (const std::int32_t mode : {0, 5}) {
        qmmm_module::qmmm_nml.qmmm_int = mode;
        const Terms none = terms(p);
        EXPECT_EQ(none.e, 0.0) << mode;
        EXPECT_EQ(none.e_lj, 0.0) << mode;
        EXPECT_EQ(std::count(none.f.begin(), none.f.end(), 0.0),
                  static_cast<std::ptrdiff_t>(none.f.size()))
            << mode;
    }
    qmmm_module::qmmm_nml.qmmm_int = 1;
}

TEST_F(Opnq_scf, TypeChangeRebuildsTheMmRecords) {
    ASSERT_TRUE(set_up());
    heat_at(w.xyz);
    const std::vector<double> p = density();
    const Terms before = terms(p);
    ASSERT_EQ(opnq::type_list_saved, w.iac);
    // The sodium site becomes a chloride.
    qmmm_opnq.atom_type(7) = 4;
    const Terms after = terms(p);
    std::vector<std::int32_t> changed = w.iac;
    changed[6] = 4;
    EXPECT_EQ(opnq::type_list_saved, changed);
    EXPECT_NE(after.e, before.e);
    double e = 0, dedn = 0;
    opnq::opnq_fock_atom_pair(1, 4, 0.0, e, dedn, nullptr);
    EXPECT_NE(e, 0.0);
}

TEST_F(Opnq_scf, GradientsEqualDifferencesOfTheConvergedHeat) {
    ASSERT_TRUE(set_up());
    heat_at(w.xyz);
    std::vector<double> qm_grad(9, 0.0), mm_grad(15, 0.0);
    qm2_get_qm_forces(qm_grad);
    qm2_get_qmmm_forces(qm_grad, w.xyzq, mm_grad, qmmm_test::net_charges(density()));
    qmmm_test::expect_qm_gradient(
        qm_grad, w.xyz, [&](const std::vector<double>& x) { return heat_at(x); }, 1e-4, 1e-4,
        "QM water");
    qmmm_test::expect_mm_gradient(mm_grad, w.xyzq, 5, 1e-4, 1e-4, "MM sites");
}

} // namespace
} // namespace kestro
