// The Ewald force with a QM region: the particle-mesh potential at the QM atoms against a
// reciprocal sum written out here, the QM PME road's forces against central differences of the
// energy it stands for (the MM charges' own energy plus the Mulliken charges in the MM
// potential), the link atoms' forces on their cut bonds, and the road without QM PME.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/ewald/tests/ewald_force_fixture.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"

namespace kestro {
namespace {

using namespace ewald;
using namespace ewald_testing;
namespace qm = qmmm_module;

constexpr double to_internal = 18.2223;

// QM atoms 4, 7 and 8; atom 5, bonded to atom 4 at 1.1 A, is the MM partner of a link atom 0.7 A
// from atom 4. Their charges are out of the classical sum, as the QM/MM set-up leaves them.
const std::vector<int> qm_atoms = {4, 7, 8};
constexpr int link_partner = 5;
const std::vector<double> mulliken = {0.31, -0.52, 0.24, -0.08};

class EwaldQmmm : public EwaldForce {
protected:
    void SetUp() override {
        EwaldForce::SetUp();
        saved_nml = qm::qmmm_nml;
    }
    void TearDown() override {
        qm::qmmm_nml = saved_nml;
        qm::qmmm_struct = {};
        qm::qmewald = {};
        qm::qm2_struct.scf_mchg.release();
        qm::qmmm_scratch.pme_gradient.release();
        ewald_qm_pme_reset();
        EwaldForce::TearDown();
    }

    Periodic make_system(int qm_pme) {
        Periodic s = random_system(60, 20.0, 17);
        for (int a : qm_atoms)
            s.charge[a - 1] = 0;
        s.charge[link_partner - 1] = 0;
        Options o;
        o.cut = 7.0;
        o.skin = 1.0;
        o.nfft = 40;
        o.order = 6;
        set_up(s, o);
        auto& nml = qm::qmmm_nml;
        nml.ifqnt = 1;
        nml.qm_ewald = 1;
        nml.qm_pme = qm_pme;
        nml.lnk_dis = 0.7;
        auto& r = qm::qmmm_struct;
        r = {};
        r.natom = s.natom();
        r.nquant = 3;
        r.nlink = 1;
        r.nquant_plus_nlink = 4;
        EXPECT_TRUE(r.qm_atom_number_list.allocate(4));
        EXPECT_TRUE(r.link_atom_pairs.allocate(2));
        for (int j = 1; j <= 3; ++j)
            r.qm_atom_number_list(j) = qm_atoms[j - 1];
        r.qm_atom_number_list(4) = link_partner;
        r.link_atom_pairs(1) = link_partner;
        r.link_atom_pairs(2) = 1;
        r.link_coords_first_call = 1;
        EXPECT_TRUE(qm::qmewald.mm_potential.allocate(4));
        auto& m = qm::qm2_struct.scf_mchg;
        m.release();
        EXPECT_TRUE(m.allocate(4));
        for (int j = 1; j <= 4; ++j)
            m(j) = mulliken[j - 1];
        ewald_qm_pme_reset();
        return s;
    }

    // The force routine's order: the pre-pass, then the evaluation.
    Out evaluate_qm(Periodic& s, std::vector<double> crd) {
        build(s, crd);
        Out o;
        o.f.assign(crd.size(), 0.0);
        double err = 0;
        const auto call = [&](int prepass) {
            ewald_force(crd.data(), s.natom(), s.iac.data(), s.ico.data(), s.charge.data(),
                        s.cn1.data(), s.cn2.data(), o.e_elec, o.e_polar, o.f.data(), s.xx.data(),
                        s.ix.data(), nullptr, err, prepass);
        };
        call(1);
        potential.assign(4, 0.0);
        for (int j = 1; j <= 4; ++j)
            potential[j - 1] = qm::qmewald.mm_potential(j);
        for (double f : o.f)
            EXPECT_EQ(f, 0.0) << "the pre-pass adds no force";
        call(0);
        o.e_total = o.e_elec + ew_comm3.e_vdw;
        return o;
    }

    std::vector<double> potential; // e/A at the QM slots, from the last pre-pass

private:
    qmmm_nml_module::Qmmm_nml_type saved_nml;
};

// phi(r) = 1/(pi V) sum_m exp(-pi^2 m^2 / beta^2) / m^2 sum_j q_j cos(2 pi m.(r - r_j)) over a
// cube of integer m, for a cubic cell of side L.
double reciprocal_potential(const Periodic& s, const double* r, double beta, int mmax) {
    const double L = s.side, V = L * L * L, pi = M_PI;
    double phi = 0;
    for (int i = -mmax; i <= mmax; ++i)
        for (int j = -mmax; j <= mmax; ++j)
            for (int k = -mmax; k <= mmax; ++k) {
                const int m2i = i * i + j * j + k * k;
                if (m2i == 0)
                    continue;
                const double m2 = m2i / (L * L);
                const double g = std::exp(-pi * pi * m2 / (beta * beta)) / m2;
                double sum = 0;
                for (int a = 0; a < s.natom(); ++a) {
                    const double* p = s.crd.data() + 3 * a;
                    const double arg =
                        2 * pi * (i * (r[0] - p[0]) + j * (r[1] - p[1]) + k * (r[2] - p[2])) / L;
                    sum += s.charge[a] * std::cos(arg);
                }
                phi += g * sum;
            }
    return phi / (pi * V);
}

TEST_F(EwaldQmmm, GridPotentialsAtTheQmSlotsEqualTheReciprocalSum) {
    Periodic s = make_system(1);
    const auto& g = pme_size;
    const auto block = [&](std::int32_t off) { return s.xx.data() + (off - 1); };
    std::vector<double> f(3 * s.natom(), 7.0);
    ew_recip::frcx = {1.0, 2.0, 3.0};
    double e_pot = 0, e_plain = 0, v_pot[9], v_plain[9];
    ew_recip::do_pmesh_kspace(s.natom(), s.crd.data(), s.charge.data(), f.data(),
                              block(g.prefac1_off), block(g.prefac2_off), block(g.prefac3_off),
                              block(g.fft_table_off), true, e_pot, v_pot);
    for (double v : f)
        EXPECT_EQ(v, 7.0);
    EXPECT_EQ(ew_recip::frcx[0], 1.0);
    EXPECT_EQ(ew_recip::frcx[2], 3.0);
    std::vector<double> f2(3 * s.natom(), 0.0);
    ew_recip::do_pmesh_kspace(s.natom(), s.crd.data(), s.charge.data(), f2.data(),
                              block(g.prefac1_off), block(g.prefac2_off), block(g.prefac3_off),
                              block(g.fft_table_off), false, e_plain, v_plain);
    EXPECT_EQ(e_pot, e_plain);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(v_pot[k], v_plain[k]);
    const double beta = pme_pars_real.ew_coeff;
    double scale = 0, worst = 0;
    for (int j = 1; j <= 4; ++j) {
        const int a = qm::qmmm_struct.qm_atom_number_list(j);
        const double want =
            reciprocal_potential(s, s.crd.data() + 3 * (a - 1), beta, 12) / to_internal;
        scale = std::max(scale, std::abs(want));
        worst = std::max(worst, std::abs(qm::qmewald.mm_potential(j) - want));
    }
    EXPECT_GT(scale, 1e-3);
    EXPECT_LT(worst / scale, 1e-5);
}

// Forces equal minus the gradient of E = (the call's energy, whose reciprocal part is the MM
// charges' own) + sum_j (18.2223 q_j) (18.2223 phi_j), phi the pre-pass potential at slot j: the
// link slot moves with both atoms of its bond.
TEST_F(EwaldQmmm, QmPmeForcesAreTheGradientOfTheEnergy) {
    Periodic s = make_system(1);
    const auto energy = [&](const Out& o) {
        double e = o.e_total;
        for (int j = 0; j < 4; ++j)
            e += to_internal * mulliken[j] * to_internal * potential[j];
        return e;
    };
    const Out r = evaluate_qm(s, s.crd);
    // The reciprocal energy is the pre-pass value: the MM charges among themselves.
    EXPECT_EQ(ew_comm3.e_recip, qm::qmewald.pme_saved_energy);
    EXPECT_NE(ew_comm3.e_direct, 0.0);
    // The QM and link slots see the MM potential (atom 4's partner moved onto its link position).
    for (double p : potential)
        EXPECT_NE(p, 0.0);
    double scale = 0;
    for (double f : r.f)
        scale = std::max(scale, std::abs(f));
    const double h = 1e-5;
    std::vector<int> coords;
    for (int a : {4, 5, 7, 8, 1, 2, 20, 33})
        for (int c = 0; c < 3; ++c)
            coords.push_back(3 * (a - 1) + c);
    double worst = 0;
    for (int k : coords) {
        std::vector<double> p = s.crd, m = s.crd;
        p[k] += h;
        m[k] -= h;
        const double ep = energy(evaluate_qm(s, p));
        const double em = energy(evaluate_qm(s, m));
        const double fd = -(ep - em) / (2 * h);
        worst = std::max(worst, std::abs(fd - r.f[k]));
        EXPECT_NEAR(fd, r.f[k], 2e-6 * scale) << "coordinate " << k;
    }
    RecordProperty("worst_relative", std::to_string(worst / scale));
}

// Without QM PME the block is the plain particle-mesh sum: the QM atoms and the link partner
// carry no charge, so standing the link atom in for its partner changes nothing.
TEST_F(EwaldQmmm, WithoutQmPmeTheBlockIsThePlainSum) {
    for (int qm_ewald : {0, 1}) {
        SCOPED_TRACE("qm_ewald " + std::to_string(qm_ewald));
        Periodic s = make_system(0);
        qm::qmmm_nml.qm_ewald = qm_ewald;
        const Out with = evaluate(s, s.crd);
        const double e_recip = ew_comm3.e_recip;
        qm::qmmm_nml.ifqnt = 0;
        const Out plain = evaluate(s, s.crd);
        EXPECT_NEAR(with.e_elec, plain.e_elec, 1e-10 * std::abs(plain.e_elec));
        EXPECT_NEAR(e_recip, ew_comm3.e_recip, 1e-10 * std::abs(e_recip));
        for (std::size_t k = 0; k < plain.f.size(); ++k)
            ASSERT_NEAR(with.f[k], plain.f[k], 1e-10) << "entry " << k;
        TearDown();
        SetUp();
    }
}

// The first QM PME call of a set-up is a pre-pass whatever its flag; later calls evaluate, and a
// reset re-arms the pre-pass.
TEST_F(EwaldQmmm, FirstCallOfASetUpIsThePrePass) {
    Periodic s = make_system(1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Out> calls;
        for (int k = 0; k < 2; ++k)
            calls.push_back(evaluate(s, s.crd));
        EXPECT_EQ(calls[0].e_elec, 0.0);
        for (double f : calls[0].f)
            EXPECT_EQ(f, 0.0);
        EXPECT_NE(qm::qmewald.mm_potential(1), 0.0);
        EXPECT_NE(calls[1].e_elec, 0.0);
        EXPECT_EQ(ew_comm3.e_recip, qm::qmewald.pme_saved_energy);
        ewald_qm_pme_reset();
    }
}

} // namespace
} // namespace kestro
