// The QM region's generalized Born potentials against a direct sum written here, their limits,
// the Fock diagonal they shift, and the SCF in the GB field: with the solvent energy of its own
// charges added, the SCF energy is stationary, so its slope in the dielectric factor is the
// solvent energy over that factor.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qm_gb.h"
#include "xjq/qmmm_gb.h"
#include "xjq/tests/nddo_scf_run.h"

namespace kestro {
namespace {

using qmmm_module::Qm_gb_structure;

// A QM region of nq entries among natom atoms: the first nq - 1 atoms are QM atoms, the last
// entry a link atom standing on atom `link` (an MM link-bond atom).
struct Gb_system {
    std::int32_t natom = 0, nq = 0, link = 0;
    std::vector<double> x, q, reff, onereff, qm_pos;
    std::vector<std::int32_t> numbers, qm_mask, link_mask;
    std::vector<double> w1, w2, w3, w4;

    qmmm_module::Qmgb_region region() const { return {nq, numbers, qm_pos}; }
    qmmm_module::Qmgb_radii radii() const { return {reff, onereff}; }
    qmmm_module::Qmgb_mm mm() const { return {natom, x, q, qm_mask, link_mask}; }
    qmmm_module::Qmgb_work work() { return {w1, w2, w3, w4}; }
};

Gb_system random_system(std::int32_t natom, std::int32_t nq, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> pos(-6, 6), chg(-0.9, 0.9), rad(1.0, 2.5);
    Gb_system s;
    s.natom = natom;
    s.nq = nq;
    s.link = nq; // atom nq (1-based) is the MM partner of the link atom
    for (std::int32_t a = 0; a < natom; ++a) {
        for (int c = 0; c < 3; ++c)
            s.x.push_back(a < nq ? 0.3 * pos(gen) : pos(gen));
        s.q.push_back(chg(gen));
        s.reff.push_back(rad(gen));
        s.onereff.push_back(1.0 / s.reff.back());
        s.qm_mask.push_back(a < nq - 1 ? 1 : 0);
        s.link_mask.push_back(a == nq - 1 ? 1 : 0);
    }
    for (std::int32_t i = 1; i <= nq; ++i)
        s.numbers.push_back(i);
    s.qm_pos.assign(s.x.begin(), s.x.begin() + 3 * nq);
    // The link atom sits between its partner and the QM atom before it.
    for (int c = 0; c < 3; ++c)
        s.qm_pos[3 * (nq - 1) + c] = 0.5 * (s.x[3 * (nq - 1) + c] + s.x[3 * (nq - 2) + c]);
    for (auto* w : {&s.w1, &s.w2, &s.w3, &s.w4})
        w->resize(natom);
    return s;
}

Qm_gb_structure record(std::int32_t n, double din, double dout, double kappa, double ca,
                       double cut2) {
    Qm_gb_structure gb;
    gb.salt_on = kappa != 0 ? 1 : 0;
    gb.alpb_on = ca != 0 ? 1 : 0;
    gb.intdiel_inv = din;
    gb.extdiel_inv = dout;
    gb.kappa = kappa;
    gb.one_arad_beta = ca;
    gb.mmcut2 = cut2;
    gb.gb_mm_pot.assign(n, 7.0); // overwritten
    gb.gb_qm_pot.assign(n, 7.0);
    gb.qmqm_onefij.assign(std::size_t(n) * n, 0.0);
    gb.qmqm_kappafij.assign(gb.salt_on ? std::size_t(n) * n : 0, 0.0);
    gb.qmqm_gb_list.assign(std::size_t(n + 1) * n, 0);
    return gb;
}

// sum over partners of q (1/eps_in - exp(-kappa f)/eps_out) (1/f + ca), written from the model.
double direct_potential(const double* p, double ri, const std::vector<const double*>& at,
                        const std::vector<double>& rj, const std::vector<double>& qj,
                        const Qm_gb_structure& gb, double cut2) {
    double v = 0;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double r2 = std::pow(p[0] - at[k][0], 2) + std::pow(p[1] - at[k][1], 2) +
                          std::pow(p[2] - at[k][2], 2);
        if (r2 > cut2)
            continue;
        const double f = std::sqrt(r2 + ri * rj[k] * std::exp(-r2 / (4 * ri * rj[k])));
        const double screen = gb.salt_on ? std::exp(-gb.kappa * f) : 1.0;
        v += qj[k] * (gb.intdiel_inv - screen * gb.extdiel_inv) *
             (1.0 / f + (gb.alpb_on ? gb.one_arad_beta : 0.0));
    }
    return v;
}

TEST(Qmmm_gb, PotentialsEqualTheDirectSumOfTheModel) {
    struct Case {
        const char* name;
        double kappa, ca, cut2;
    };
    const Case cases[] = {{"plain", 0, 0, 1e8},
                          {"salt", 0.3, 0, 1e8},
                          {"ALPB", 0, 0.04, 1e8},
                          {"salt and ALPB", 0.3, 0.04, 1e8},
                          {"cut-off at 5 A", 0.3, 0, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gb_system s = random_system(40, 6, 11);
        Qm_gb_structure gb = record(s.nq, 1.0 / 1.5, 1.0 / 78.5, c.kappa, c.ca, c.cut2);
        qmmm_module::qmgb_calc_mm_pot(gb, s.region(), s.radii(), s.mm(), s.work());
        qmmm_module::qmgb_calc_qmqm_onefij(gb, s.region(), s.radii());
        std::vector<double> qq(s.q.begin(), s.q.begin() + s.nq);
        qmmm_module::qmgb_calc_qm_pot(gb.gb_qm_pot, gb, qq);
        std::vector<const double*> mm_at, qm_at;
        std::vector<double> mm_r, mm_q, qm_r;
        for (std::int32_t j = s.nq; j < s.natom; ++j) {
            mm_at.push_back(&s.x[3 * j]);
            mm_r.push_back(s.reff[j]);
            mm_q.push_back(s.q[j]);
        }
        for (std::int32_t j = 0; j < s.nq; ++j) {
            qm_at.push_back(&s.qm_pos[3 * j]);
            qm_r.push_back(s.reff[j]);
        }
        int inside = 0;
        for (std::int32_t i = 0; i < s.nq; ++i) {
            const double* p = &s.qm_pos[3 * i];
            const double vmm = direct_potential(p, s.reff[i], mm_at, mm_r, mm_q, gb, c.cut2);
            const double vqm = direct_potential(p, s.reff[i], qm_at, qm_r, qq, gb, c.cut2);
            EXPECT_NEAR(gb.gb_mm_pot[i], vmm, 1e-12 * (1 + std::abs(vmm))) << i;
            EXPECT_NEAR(gb.gb_qm_pot[i], vqm, 1e-12 * (1 + std::abs(vqm))) << i;
            inside += gb.qmqm_gb_list[(s.nq + 1) * i];
        }
        // Every entry is its own partner; the link atom is a QM entry like the others.
        EXPECT_GE(inside, s.nq);
        EXPECT_EQ(gb.qmqm_gb_list[(s.nq + 1) * (s.nq - 1) + 1], 1);
    }
}

TEST(Qmmm_gb, LimitsOfTheModel) {
    Gb_system s = random_system(30, 4, 5);
    const auto potentials = [&](Qm_gb_structure& gb, const std::vector<double>& qq) {
        qmmm_module::qmgb_calc_mm_pot(gb, s.region(), s.radii(), s.mm(), s.work());
        qmmm_module::qmgb_calc_qmqm_onefij(gb, s.region(), s.radii());
        qmmm_module::qmgb_calc_qm_pot(gb.gb_qm_pot, gb, qq);
    };
    const std::vector<double> qq = {0.4, -0.3, 0.2, -0.1};

    // Equal dielectrics without salt: no reaction field.
    {
        Qm_gb_structure gb = record(s.nq, 0.25, 0.25, 0, 0, 1e8);
        potentials(gb, qq);
        for (std::int32_t i = 0; i < s.nq; ++i) {
            EXPECT_EQ(gb.gb_mm_pot[i], 0.0) << i;
            EXPECT_EQ(gb.gb_qm_pot[i], 0.0) << i;
        }
    }

    // Screening without limit leaves the inner dielectric's sum q/f.
    {
        Qm_gb_structure huge = record(s.nq, 1.0, 1.0 / 78.5, 1e4, 0, 1e8);
        Qm_gb_structure vac = record(s.nq, 1.0, 0.0, 0, 0, 1e8);
        potentials(huge, qq);
        potentials(vac, qq);
        for (std::int32_t i = 0; i < s.nq; ++i) {
            EXPECT_NEAR(huge.gb_mm_pot[i], vac.gb_mm_pot[i], 1e-14) << i;
            EXPECT_NEAR(huge.gb_qm_pot[i], vac.gb_qm_pot[i], 1e-14) << i;
        }
    }

    // The self term has f = R, and so has a second entry at the same place with the same radius.
    {
        Gb_system two = s;
        two.nq = 2;
        two.numbers = {1, 2};
        two.reff[1] = two.reff[0];
        two.onereff[1] = two.onereff[0];
        two.qm_pos = {0.5, -0.2, 0.1, 0.5, -0.2, 0.1};
        Qm_gb_structure gb = record(2, 1.0, 0.0, 0, 0, 1e8);
        qmmm_module::qmgb_calc_qmqm_onefij(gb, two.region(), two.radii());
        ASSERT_EQ(gb.qmqm_gb_list[0], 2);
        EXPECT_NEAR(gb.qmqm_onefij[0], two.onereff[0], 1e-15);
        EXPECT_NEAR(gb.qmqm_onefij[1], two.onereff[0], 1e-15);
    }

    // No MM atom within the cut-off: zero, and the MM atom of the link bond adds nothing
    // whatever charge it holds.
    {
        Qm_gb_structure far = record(s.nq, 1.0, 1.0 / 78.5, 0, 0, 1e-6);
        potentials(far, qq);
        for (std::int32_t i = 0; i < s.nq; ++i)
            EXPECT_EQ(far.gb_mm_pot[i], 0.0) << i;
        Gb_system charged = s;
        charged.q[charged.link - 1] += 5.0;
        Qm_gb_structure a = record(s.nq, 1.0, 1.0 / 78.5, 0, 0, 1e8);
        Qm_gb_structure b = a;
        qmmm_module::qmgb_calc_mm_pot(a, s.region(), s.radii(), s.mm(), s.work());
        qmmm_module::qmgb_calc_mm_pot(b, charged.region(), charged.radii(), charged.mm(),
                                      charged.work());
        EXPECT_EQ(a.gb_mm_pot, b.gb_mm_pot);
    }
}

TEST(Qmmm_gb, FockDiagonalShiftedByThePotentialInElectronVolts) {
    // Two entries: four orbitals and one; the packed diagonal of orbital k at k(k+1)/2.
    const std::vector<std::int32_t> range = {1, 4, 5, 5}, diag = {1, 3, 6, 10, 15};
    std::vector<double> fock(15);
    for (std::size_t k = 0; k < fock.size(); ++k)
        fock[k] = 0.1 * static_cast<double>(k);
    const std::vector<double> before = fock, mm = {0.02, -0.05}, qm = {0.01, 0.03};
    qmmm_module::qmgb_add_fock(2, fock, mm, qm, range, diag);
    const double per = 27.21 * 0.529177249;
    for (std::size_t k = 0; k < fock.size(); ++k) {
        double shift = 0;
        for (int o = 0; o < 5; ++o)
            if (diag[o] == static_cast<int>(k) + 1)
                shift = (o < 4 ? 0.03 : -0.02) * per;
        EXPECT_NEAR(fock[k] - before[k], shift, 1e-15) << k;
    }
}

// A water region with four MM atoms in its GB field, no point-charge coupling.
class Scf_in_gb : public ::testing::Test {
protected:
    static constexpr std::int32_t natom = 7;
    std::vector<double> x, q = {0, 0, 0, 0.6, -0.8, 0.4, -0.5},
                           reff = {1.6, 1.1, 1.2, 1.9, 1.5, 1.3, 2.1}, onereff;
    std::vector<double> start; // the set-up's density: every SCF below starts from it

    void from_start() {
        auto& p = qmmm_module::qm2_struct.density_matrix;
        std::copy(start.begin(), start.end(), p.begin());
    }

    void SetUp() override {
        const std::vector<double> water = {0.0, 0.0, 0.0, 0.9572, 0.0, 0.0, -0.24, 0.9266, 0.1};
        ASSERT_TRUE(qmmm_test::scf_region({8, 1, 1}, water, "MNDO"));
        qmmm_test::tight_scf();
        x = water;
        x.insert(x.end(), {3.1, 0.4, 0.2, -2.5, 1.0, 0.7, 0.3, -3.0, 1.5, 1.0, 2.0, -3.2});
        for (double r : reff)
            onereff.push_back(1.0 / r);
        auto& s = qmmm_module::qmmm_struct;
        s.qm_atom_number_list.allocate(3);
        s.qm_atom_mask.allocate(natom);
        s.link_partner_mask.allocate(natom);
        for (std::int32_t a = 1; a <= natom; ++a) {
            s.qm_atom_mask(a) = a <= 3 ? 1 : 0;
            s.link_partner_mask(a) = 0;
        }
        for (std::int32_t i = 1; i <= 3; ++i)
            s.qm_atom_number_list(i) = i;
        qmmm_module::qmmm_scratch.real_per_atom.allocate(4 * natom);
        qmmm_module::qmmm_scratch.int_per_atom.allocate(3 * natom);
        qmmm_module::qm2_struct.mulliken_in_scf = 1;
        qmmm_module::qm_gb = {};
        qmmm_module::allocate_qmgb(3);
        const auto& p = qmmm_module::qm2_struct.density_matrix;
        start.assign(p.begin(), p.end());
    }
    void TearDown() override {
        qmmm_module::qm_gb = {};
        qmmm_test::release_region();
    }

    // Heat of formation (kcal/mol) with qmgb 2 and the dielectric factors din, dout; the
    // converged Mulliken charges in *mchg.
    double heat(double din, double dout, std::vector<double>* mchg = nullptr) {
        auto& gb = qmmm_module::qm_gb;
        qmmm_module::qmmm_nml.qmgb = 2;
        gb.intdiel_inv = din;
        gb.extdiel_inv = dout;
        gb.mmcut2 = 1e8;
        auto& rs = qmmm_module::qmmm_struct;
        ++rs.num_qmmm_calls;
        std::vector<double> m(3, 0.0);
        double escf = 0;
        from_start();
        qm2_energy(escf, m, natom, reff, onereff, x, q);
        if (mchg)
            *mchg = m;
        return escf;
    }

    // The solvent energy of the converged charges (kcal/mol), summed over all pairs here.
    double solvent_energy(const std::vector<double>& mchg, double k) const {
        std::vector<double> all = q;
        for (int i = 0; i < 3; ++i)
            all[i] = mchg[i];
        double e = 0;
        for (int i = 0; i < natom; ++i)
            for (int j = 0; j < natom; ++j) {
                if (i >= 3 && j >= 3)
                    continue; // MM-MM pairs do not depend on the density
                const double r2 = std::pow(x[3 * i] - x[3 * j], 2) +
                                  std::pow(x[3 * i + 1] - x[3 * j + 1], 2) +
                                  std::pow(x[3 * i + 2] - x[3 * j + 2], 2);
                const double rr = reff[i] * reff[j];
                const double f = std::sqrt(r2 + rr * std::exp(-r2 / (4 * rr)));
                e -= 0.5 * k * all[i] * all[j] / f;
            }
        return e * 27.21 * 0.529177249 * 23.061;
    }
};

TEST_F(Scf_in_gb, EqualDielectricsLeaveTheFockMatrixUnchanged) {
    qmmm_module::qmmm_nml.qmgb = 0;
    auto& rs = qmmm_module::qmmm_struct;
    ++rs.num_qmmm_calls;
    std::vector<double> m(3, 0.0);
    double plain = 0;
    from_start();
    qm2_energy(plain, m, natom, {}, {}, {}, {});
    const auto& fm = qmmm_module::qm2_struct.fock_matrix;
    const std::vector<double> fock_plain(fm.begin(), fm.end());
    const double with_gb = heat(0.5, 0.5);
    EXPECT_EQ(with_gb, plain);
    EXPECT_EQ(std::vector<double>(fm.begin(), fm.end()), fock_plain);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(qmmm_module::qm_gb.gb_mm_pot[i], 0.0);
        EXPECT_EQ(qmmm_module::qm_gb.gb_qm_pot[i], 0.0);
    }
}

TEST_F(Scf_in_gb, EnergyWithSolventIsStationaryInTheDensity) {
    // E(k) = heat + solvent energy at the converged charges; the charges' response drops out of
    // dE/dk only when the Fock shift is the exact derivative of the solvent energy.
    const double k0 = 1.0 - 1.0 / 78.5, dk = 1e-3;
    std::vector<double> m0, mp, mm;
    heat(1.0, 1.0 - k0, &m0);
    const double e0 = solvent_energy(m0, k0);
    const double ep = heat(1.0, 1.0 - (k0 + dk), &mp) + solvent_energy(mp, k0 + dk);
    const double em = heat(1.0, 1.0 - (k0 - dk), &mm) + solvent_energy(mm, k0 - dk);
    EXPECT_NE(mp[0], mm[0]); // the field polarises the region
    EXPECT_NEAR((ep - em) / (2 * dk), e0 / k0, 1e-5 * std::abs(e0 / k0));
}

TEST(Qmmm_gb, AllocationFollowsTheSaltSwitch) {
    auto& gb = qmmm_module::qm_gb;
    gb = {};
    gb.salt_on = 1;
    qmmm_module::allocate_qmgb(3);
    EXPECT_EQ(gb.qmqm_onefij.size(), 9u);
    EXPECT_EQ(gb.qmqm_kappafij.size(), 9u);
    EXPECT_EQ(gb.qmqm_gb_list.size(), 12u);
    EXPECT_EQ(gb.gb_mm_pot.size(), 3u);
    gb.salt_on = 0;
    qmmm_module::allocate_qmgb(2);
    EXPECT_TRUE(gb.qmqm_kappafij.empty());
    gb = {};
}

TEST(Qmmm_gb, DielectricFactorsWithAndWithoutAlpb) {
    Qm_gb_structure gb;
    qmmm_module::qmgb_set_dielectrics(gb, 2.0, 80.0, 15.0, 144.0);
    EXPECT_EQ(gb.mmcut2, 144.0);
    EXPECT_DOUBLE_EQ(gb.intdiel_inv, 0.5);
    EXPECT_DOUBLE_EQ(gb.extdiel_inv, 1.0 / 80.0);
    gb.alpb_on = 1;
    qmmm_module::qmgb_set_dielectrics(gb, 2.0, 80.0, 15.0, 144.0);
    const double beta = 0.571412 * 2.0 / 80.0;
    EXPECT_DOUBLE_EQ(gb.intdiel_inv, 1.0 / (2.0 * (1 + beta)));
    EXPECT_DOUBLE_EQ(gb.extdiel_inv, 1.0 / (80.0 * (1 + beta)));
    EXPECT_DOUBLE_EQ(gb.one_arad_beta, beta / 15.0);
}

} // namespace
} // namespace kestro
