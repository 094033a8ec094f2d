// The QM/MM Ewald-library road with recording stand-ins of the library and the QM engine: the
// charge check and shift of the first call, the charges handed over and left to the engine, the
// near-field hand-off to the QM engine, and the after-SCF split of what the library finds at a
// link atom's place, checked against the chain rule by finite differences.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_struct.h"
#include "lib/tests/unit_capture.h"
#include "xjq/lydmod.h"
#include "xjq/qm_boundary_charges.h"
#include "xjq/tests/qm_boundary_region.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;
constexpr double to_e = 0.05487781454591352;

// What the stand-ins saw and hand back.
struct Record {
    int inits = 0, natom = 0, nquant = 0, n = 0, nfft[3] = {}, order = 0;
    std::vector<int> qm_list;
    std::vector<double> atom_charges, qm_charges, nuclear;
    double beta = 0, cutoff = 0;
    int zarku_lyd_calls = 0, zarku_lyd_n = 0;
    double zarku_lyd_beta = 0;
    std::vector<double> zarku_lyd_charges;
    std::vector<double> prescf_crd; // coordinates the library saw
    int nmm = 2;                    // near MM atoms handed back
    std::vector<double> qm_packed;  // the point charges the QM engine got
    bool use_lyd = false;
    std::vector<double> library_forces; // what postscf puts per atom
};
Record rec;

void init(const int* natom, const int* nquant, const int* n, const int* qm_idxs,
          const double* atom_charges, const double* qm_charges, const double* nuc, const int* n1,
          const int* n2, const int* n3, const int* order, const double* beta,
          const double* cutoff) {
    ++rec.inits;
    rec.natom = *natom;
    rec.nquant = *nquant;
    rec.n = *n;
    rec.qm_list.assign(qm_idxs, qm_idxs + *n);
    rec.atom_charges.assign(atom_charges, atom_charges + *natom);
    rec.qm_charges.assign(qm_charges, qm_charges + *n);
    rec.nuclear.assign(nuc, nuc + *n);
    rec.nfft[0] = *n1;
    rec.nfft[1] = *n2;
    rec.nfft[2] = *n3;
    rec.order = *order;
    rec.beta = *beta;
    rec.cutoff = *cutoff;
}

void prescf(const double* crd, const double*, double* qmcrd, int* nmm, double* mmcharges,
            double* mmcrd) {
    rec.prescf_crd.assign(crd, crd + 3 * rec.natom);
    for (int k = 0; k < 3 * rec.n; ++k)
        qmcrd[k] = 0.5 * k;
    *nmm = rec.nmm;
    for (int j = 0; j < rec.nmm && j < rec.natom; ++j) {
        mmcharges[j] = 0.25 * (j + 1);
        for (int c = 0; c < 3; ++c)
            mmcrd[3 * j + c] = 10.0 * j + c;
    }
}

void postscf(const double*, const double*, double* energy, double* forces) {
    *energy += 1.5;
    for (std::size_t k = 0; k < rec.library_forces.size(); ++k)
        forces[k] -= -rec.library_forces[k]; // the library subtracts its gradient
}

void new_zarku_lyd(double beta, int n, std::span<const double> charges) {
    ++rec.zarku_lyd_calls;
    rec.zarku_lyd_beta = beta;
    rec.zarku_lyd_n = n;
    rec.zarku_lyd_charges.assign(charges.begin(), charges.begin() + n);
}

void qm_forces(std::int32_t, std::span<const double>, std::span<const std::int32_t>,
               std::int32_t ncharges, std::span<const double> xyzq, double& escf, std::span<double>,
               std::span<double>, bool use_lyd) {
    rec.qm_packed.assign(xyzq.begin(), xyzq.begin() + 4 * ncharges);
    rec.use_lyd = use_lyd;
    escf = -7.0;
}

// Six atoms; QM atoms 2 (O) and 3 (H); MM atom 4 bonded to 3 is the link partner.
class Lyd_road : public qmmm_test::Region_test {
protected:
    void SetUp() override {
        rec = {};
        lydmod::calls = {init, prescf, postscf, new_zarku_lyd, qm_forces};
        ewald::pme_size.nfft1 = 12;
        ewald::pme_size.nfft2 = 14;
        ewald::pme_size.nfft3 = 16;
        ewald::pme_size.order = 4;
        ewald::pme_pars_real.ew_coeff = 0.35;
        x = {0.0, 0.0, 0.0,  1.0, 0.2, 0.1, 1.9,  0.5, -0.3,
             3.1, 0.9, -0.2, 4.0, 1.0, 1.0, -1.0, 0.5, 0.4};
    }
    void TearDown() override {
        lydmod::lyd_free();
        lydmod::calls = lydmod::library_lyd_calls();
        qmmm_module::qmmm_scratch.lyd_forces.release();
        mm::charge = {};
        mm::memory.natom = 0;
        ewald::pme_size = {};
        ewald::pme_pars_real = {};
        Region_test::TearDown();
    }

    // The set-up's charge steps on charges given in e; qmcharge and adjust_q as given.
    void build(const std::vector<double>& e, std::int32_t qmcharge, std::int32_t adjust_q) {
        qmmm_test::region(6, {2, 3}, {8, 1});
        qmmm_test::link({{1, 2}, {3, 4}});
        qmmm_nml.qmcharge = qmcharge;
        qmmm_nml.adjust_q = adjust_q;
        qmmm_nml.qmcut = 8.0;
        qmmm_nml.qmtheory.ZARKU = 1;
        charges.resize(e.size());
        for (std::size_t a = 0; a < e.size(); ++a) {
            charges[a] = e[a] / to_e;
            qmmm_struct.mm_charges_scaled(static_cast<std::int64_t>(a) + 1) = e[a];
        }
        mm::charge = mm::Real_view(charges.data(), 6);
        mm::memory.natom = 6;
        auto& s = qmmm_struct;
        qmmm_module::qm_zero_charges(charges.data(), s.mm_charges_scaled.data(), true);
        qmmm_module::qm_zero_mm_link_pair_main_chg(
            s.nlink, {s.link_atom_pairs.data(), 2 * static_cast<std::size_t>(s.nlink)},
            charges.data(), s.mm_charges_scaled.data(), true);
        s.qm_mm_first_call = 1;
    }

    std::vector<double> x;
    std::vector<double> charges;
};

TEST_F(Lyd_road, FirstCallChecksShiftsAndHandsOverTheCharges) {
    // QM region -0.1 e; the partners of the two link atoms (atoms 1 and 4) 0.2 and 0.1 e.
    build({0.2, -0.4, 0.3, 0.1, -0.1, -0.1}, 0, 0);
    ASSERT_EQ(qmmm_struct.nlink, 2);
    testing::Unit_capture log(6);
    ASSERT_EQ(testing::exit_status_of([&] { lydmod::lyd_prescf_worker(6, x.data()); }), -1)
        << log.text();
    const std::string expected =
        " lyd: Checking partial charges. Modifications will be made if necessary.\n"
        " lyd: On input, the following charge\n"
        " information was found.\n"
        " lyd: Sum of all partial charges:          0.00000\n"
        " lyd: Sum of qmmask partial charges:      -0.10000\n"
        " lyd: Sum of link atom partial charges:    0.30000\n"
        " lyd: Sum of MM partial charges:          -0.20000\n"
        " lyd: Expected sum of qmmask charges:      0\n"
        " lyd: Expected sum of link atom charges:   0.00000\n"
        " lyd: Each QM atom charge shifted by   0.05000 so the underlying MM charges match the "
        "qmcharge\n"
        " lyd: Charge information after modifications.\n"
        " lyd: Sum of all partial charges:          0.00000\n"
        " lyd: Sum of qmmask partial charges:       0.00000\n"
        " lyd: Sum of link atom partial charges:    0.00000\n"
        " lyd: Sum of MM partial charges:           0.00000\n";
    // Sums that are zero may come out as rounding-level negatives: "-0.00000" reads as zero.
    const auto unsigned_zeros = [](std::string t) {
        for (std::size_t p; (p = t.find("-0.00000")) != std::string::npos;)
            t.replace(p, 8, " 0.00000");
        return t;
    };
    const std::string got = unsigned_zeros(log.text());
    const std::string want = unsigned_zeros(expected);
    EXPECT_EQ(got, want);

    ASSERT_EQ(rec.inits, 1);
    EXPECT_EQ(rec.natom, 6);
    EXPECT_EQ(rec.nquant, 2);
    EXPECT_EQ(rec.n, 4);
    EXPECT_EQ(rec.qm_list, (std::vector<int>{1, 2, 0, 3}));
    EXPECT_EQ(rec.nuclear, (std::vector<double>{8, 1, 1, 1}));
    EXPECT_EQ((std::vector<int>{rec.nfft[0], rec.nfft[1], rec.nfft[2], rec.order}),
              (std::vector<int>{12, 14, 16, 4}));
    EXPECT_DOUBLE_EQ(rec.beta, 0.35 / 1.8897259885789233);
    EXPECT_DOUBLE_EQ(rec.cutoff, 8.0 * 1.8897259885789233);
    // Each QM atom moved by +0.05 to the qmcharge 0; the link partners hold 0; the other MM
    // atoms take up the 0.2 e the QM region and the partners gave away, keeping the total.
    const std::vector<double> qm_expected{-0.35, 0.35, 0.0, 0.0};
    const double spread = 0.2 / 2;
    const std::vector<double> all_expected{0.0, -0.35, 0.35, 0.0, -0.1 + spread, -0.1 + spread};
    for (int b = 0; b < 4; ++b)
        EXPECT_NEAR(rec.qm_charges[b], qm_expected[b], 1e-14) << b;
    double total = 0;
    for (int a = 0; a < 6; ++a) {
        EXPECT_NEAR(rec.atom_charges[a], all_expected[a], 1e-14) << a;
        total += rec.atom_charges[a];
    }
    EXPECT_NEAR(total, 0.0, 1e-14);
    // The engine keeps the MM charges of the atoms outside the QM list, in its units.
    for (int a = 1; a <= 6; ++a) {
        const bool in_list = a <= 4;
        EXPECT_NEAR(mm::charge(a), in_list ? 0.0 : all_expected[a - 1] / to_e, 1e-12) << a;
    }
    ASSERT_EQ(rec.zarku_lyd_calls, 1);
    EXPECT_EQ(rec.zarku_lyd_n, 4);
    EXPECT_DOUBLE_EQ(rec.zarku_lyd_beta, rec.beta);
    EXPECT_EQ(rec.zarku_lyd_charges, rec.qm_charges);
    EXPECT_EQ(qmmm_struct.qm_mm_first_call, 0);

    // Later calls only step: no new object, and the link partners sit on their link atoms.
    std::vector<double> f(18);
    double extra = 0;
    lydmod::lyd_postscf_worker(6, x.data(), f.data(), extra);
    lydmod::lyd_prescf_worker(6, x.data());
    EXPECT_EQ(rec.inits, 1);
    EXPECT_EQ(rec.zarku_lyd_calls, 1);
    const double* q = &x[3 * 2];
    const double* m = &rec.prescf_crd[3 * 3];
    EXPECT_NEAR(std::hypot(m[0] - q[0], m[1] - q[1], m[2] - q[2]), 1.09, 1e-12);
    EXPECT_EQ(lydmod::lyd_nmm, 2);
}

TEST_F(Lyd_road, ChargeCheckLimitAndShiftTable) {
    // QM atom 2's MM charge c (e) with the others 0 and qmcharge 0: |0 - c| against 0.5.
    double half = 0.5 / to_e;
    while (half * to_e > 0.5)
        half = std::nextafter(half, 0.0);
    while (half * to_e < 0.5)
        half = std::nextafter(half, 1e9);
    ASSERT_EQ(half * to_e, 0.5);
    struct Case {
        const char* name;
        double internal; // atom 2's charge in the engine's units
        std::int32_t adjust_q;
        int status;
        const char* in_log;
    };
    const Case cases[] = {
        {"a difference of exactly 0.5 passes", half, 0, -1,
         " lyd: Each QM atom charge shifted by  -0.25000 so"},
        {"0.5000001 stops", 0.5000001 / to_e, 0, 1,
         " lyd: qmcharge =   0 but MM charge of QM region is   0.50000\n"
         " lyd: Either there is an error in qmmask or you should modify the\n"
         " charges in the parmeter file to make them agree\n"},
        {"adjust_q set: the expected total is the MM sum and qmcharge", 0.3 / to_e, 2, -1,
         " lyd: Sum of all partial charges:          0.10000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({0.0, c.internal * to_e, 0.0, 0.0, 0.1, 0.0}, 0, c.adjust_q);
        charges[1] = 0.0;
        qmmm_struct.qm_topology_charges(1) = c.internal;
        testing::Unit_capture log(6);
        EXPECT_EQ(testing::exit_status_of([&] { lydmod::lyd_prescf_worker(6, x.data()); }),
                  c.status);
        EXPECT_NE(log.text().find(c.in_log), std::string::npos) << log.text();
        EXPECT_EQ(rec.inits, c.status == -1 ? 1 : 0);
        if (c.adjust_q != 0 && c.status == -1)
            // No spread over the MM atoms: atom 5 keeps its charge.
            EXPECT_EQ(rec.atom_charges[4], 0.1);
        rec.inits = 0;
        lydmod::lyd_free();
        qmmm_module::qmmm_scratch.lyd_forces.release();
    }
}

TEST_F(Lyd_road, QmStepHandsTheNearFieldToTheEngineOnly) {
    build({0.2, -0.4, 0.3, 0.1, -0.1, -0.1}, 0, 0);
    double e = 3.0;
    {
        testing::Unit_capture log(6);
        lydmod::lyd_prescf_worker(6, x.data());
        lydmod::use_lyd = true;
        lydmod::lyd_call_qmmm(e);
        lydmod::use_lyd = false;
    }
    EXPECT_EQ(e, -7.0);
    EXPECT_TRUE(rec.use_lyd);
    EXPECT_EQ(rec.qm_packed, (std::vector<double>{0, 1, 2, 0.25, 10, 11, 12, 0.5}));

    qmmm_nml.qmtheory.ZARKU = 0;
    {
        testing::Unit_capture log(6);
        EXPECT_EQ(testing::exit_status_of([&] { lydmod::lyd_call_qmmm(e); }), 1);
        EXPECT_EQ(log.text(), "ERROR in lydmod (lyd_call_qmmm) : unimplemented QM theory\n");
    }
    EXPECT_EQ(e, 0.0);

    // A near-field count beyond the system is refused before it sizes anything.
    rec.nmm = 7;
    std::vector<double> f(18);
    double extra = 0;
    lydmod::lyd_postscf_worker(6, x.data(), f.data(), extra);
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { lydmod::lyd_prescf_worker(6, x.data()); }), 1);
    EXPECT_EQ(log.text(), " lyd: the library returned 7 near MM atoms for a system of 6 atoms\n");
}

// The library puts its force on a link atom at the MM partner's place. Moving either atom of the
// pair moves the link atom L = q + d (m - q)/|m - q|; the split must be the chain rule of the
// work F.L, taken here by central differences.
TEST_F(Lyd_road, AfterScfSplitsTheLinkAtomForceByTheChainRule) {
    struct Case {
        const char* name;
        double lnk_dis;
        bool links;
    };
    const Case cases[] = {
        {"link bond length 1.09", 1.09, true},
        {"link atoms kept at the partner (lnk_dis < 0)", -1.0, true},
        {"no link pairs", 1.09, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({0.2, -0.4, 0.3, 0.1, -0.1, -0.1}, 0, 0);
        if (!c.links) {
            qmmm_struct.nlink = 0;
            qmmm_struct.nquant_plus_nlink = 2;
        }
        qmmm_nml.lnk_dis = c.lnk_dis;
        rec.library_forces.resize(18);
        for (int k = 0; k < 18; ++k)
            rec.library_forces[k] = 0.3 * k - 2.0 + 0.05 * k * k;
        testing::Unit_capture log(6);
        const std::vector<double> x0 = x;
        lydmod::lyd_prescf_worker(6, x.data());
        std::vector<double> f(18, 1.0);
        double extra = 0.0;
        lydmod::lyd_postscf_worker(6, x.data(), f.data(), extra);
        EXPECT_EQ(extra, 1.5);
        EXPECT_EQ(x, x0); // the partners are back in place

        // Expected: every atom keeps the library's force, except the link partners' entries,
        // which go through L to the pair.
        std::vector<double> want(18, 1.0);
        for (int k = 0; k < 18; ++k)
            want[k] += rec.library_forces[k];
        if (c.links)
            for (int l = 1; l <= qmmm_struct.nlink; ++l) {
                const int m = qmmm_struct.link_atom_pairs(2 * l - 1);
                const int q = qmmm_struct.qm_atom_number_list(qmmm_struct.link_atom_pairs(2 * l));
                const double* F = &rec.library_forces[3 * (m - 1)];
                const auto link = [&](const std::vector<double>& p) {
                    std::array<double, 3> L;
                    const double* pm = &p[3 * (m - 1)];
                    const double* pq = &p[3 * (q - 1)];
                    const double r = std::hypot(pm[0] - pq[0], pm[1] - pq[1], pm[2] - pq[2]);
                    for (int k = 0; k < 3; ++k)
                        L[k] = c.lnk_dis < 0 ? pm[k] : pq[k] + c.lnk_dis * (pm[k] - pq[k]) / r;
                    return L;
                };
                const auto work = [&](const std::vector<double>& p) {
                    const auto L = link(p);
                    return F[0] * L[0] + F[1] * L[1] + F[2] * L[2];
                };
                for (int k = 0; k < 3; ++k)
                    want[3 * (m - 1) + k] -= F[k];
                for (int atom : {m, q})
                    for (int k = 0; k < 3; ++k) {
                        std::vector<double> p = x0, n = x0;
                        const double h = 1e-5;
                        p[3 * (atom - 1) + k] += h;
                        n[3 * (atom - 1) + k] -= h;
                        want[3 * (atom - 1) + k] += (work(p) - work(n)) / (2 * h);
                    }
            }
        for (int k = 0; k < 18; ++k)
            EXPECT_NEAR(f[k], want[k], 1e-8) << k;
        lydmod::lyd_free();
        qmmm_module::qmmm_scratch.lyd_forces.release();
    }
}

} // namespace
} // namespace kestro
