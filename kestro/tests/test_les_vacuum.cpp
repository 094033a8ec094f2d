// LES in vacuum without generalized Born (igb 0, ntb 0) on the program's road: the Coulomb and
// Lennard-Jones sums of the direct-space kernel with every pair weighted by its LES factor. The
// one-copy dipeptide and the 3-copy one with its copies apart give the pair sums by hand, every
// term but the GB energy of the generalized-Born road (igb 1, which sums the same pairs), and
// forces that are central differences of the energy; with charge relocation on, the forces of
// the relocated charges too.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/tests/program_road.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/state.h"
#include "kestro/sampling/crg_reloc.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;

struct Terms {
    state::Potential_energy_rec pe;
    std::vector<double> f;
};

Terms evaluate(std::vector<double> x) {
    Terms t;
    t.f.assign(x.size() + 3, 0.0);
    state::State_rec e;
    bool qsetup = true, update = true;
    force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), x.data(),
          t.f.data(), e, e.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
          mm::onereff.data(), qsetup, update, 1);
    t.pe = e.pot;
    t.f.resize(x.size());
    return t;
}

// Coulomb and 12-6 sums over the pairs that are not excluded, each times its LES factor.
struct Pair_sums {
    double elec = 0, vdw = 0;
};

Pair_sums pair_sums(const std::vector<double>& x) {
    Pair_sums s;
    const int n = mm::memory.natom, ntypes = mm::memory.ntypes;
    const auto& lesi = les::lesi;
    std::vector<char> excluded(static_cast<std::size_t>(n) + 1, 0);
    int at = 1;
    for (int i = 1; i <= n; ++i) {
        const int nex = mm::number_excluded_atoms(i);
        for (int k = 0; k < nex; ++k)
            excluded[static_cast<std::size_t>(mm::excluded_atoms_list(at + k))] = 1;
        for (int j = i + 1; j <= n; ++j) {
            if (excluded[static_cast<std::size_t>(j)])
                continue;
            double r2 = 0;
            for (int d = 0; d < 3; ++d) {
                const double v = x[3 * (j - 1) + d] - x[3 * (i - 1) + d];
                r2 += v * v;
            }
            const double r = std::sqrt(r2);
            const double w = les::lesr.les_fac[static_cast<std::size_t>(
                (lesi.les_type[i - 1] - 1) * lesi.les_ntyp + lesi.les_type[j - 1] - 1)];
            s.elec += w * mm::charge(i) * mm::charge(j) / r;
            const int p = mm::nonbonded_parm_index((mm::atom_type_index(i) - 1) * ntypes +
                                                   mm::atom_type_index(j));
            if (p > 0) {
                const double r6 = 1.0 / (r2 * r2 * r2);
                s.vdw += w * (parms::cn1(p) * r6 * r6 - parms::cn2(p) * r6);
            }
        }
        for (int k = 0; k < nex; ++k)
            excluded[static_cast<std::size_t>(mm::excluded_atoms_list(at + k))] = 0;
        at += nex;
    }
    return s;
}

class Les_vacuum : public ::testing::Test {
protected:
    void TearDown() override { testing::release_program_system(); }
    // Sets up `system` with igb, no box and the further `options`; the coordinates of the
    // set-up.
    std::vector<double> set_up(const std::string& system, int igb,
                               const std::string& options = "") {
        TearDown();
        std::string log;
        EXPECT_EQ(testing::set_up_program(
                      " &cntrl\n  imin = 0, nstlim = 1, ntb = 0, igb = " + std::to_string(igb) +
                          ", cut = 999.0," + options + "\n /\n",
                      log, {}, system),
                  -1)
            << log;
        return {mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom};
    }
    testing::Scratch_folder scratch_{"les_vacuum"};
};

TEST_F(Les_vacuum, PairSumsAndTheVacuumGeneralizedBornRoad) {
    struct Case {
        const char* system;
        bool copies_apart;
    };
    for (const Case c : {Case{"les/ala2_gas_les1", false}, Case{"les/ala2_gas_les3", true}}) {
        SCOPED_TRACE(c.system);
        std::vector<double> x = set_up(c.system, 0);
        if (HasFailure())
            return;
        ASSERT_EQ(mm::memory.nparm, 1);
        if (c.copies_apart) {
            ASSERT_EQ(mm::memory.ncopy, 3);
            for (std::size_t k = 0; k < les::lesi.les_cnum.size(); ++k)
                if (les::lesi.les_cnum[k] > 1)
                    x[3 * k + 1] += 0.8 * (les::lesi.les_cnum[k] - 1);
        }
        const Terms plain = evaluate(x);
        const Pair_sums hand = pair_sums(x);
        EXPECT_NEAR(plain.pe.elec, hand.elec, 1e-10 * std::abs(hand.elec));
        EXPECT_NEAR(plain.pe.vdw, hand.vdw, 1e-10 * std::abs(hand.vdw));
        EXPECT_EQ(plain.pe.gb, 0.0);
        testing::expect_central_differences(x, plain.f);

        // The GB road (igb 1) sums the same Coulomb and 12-6 pairs; every term but the GB
        // energy is the same.
        set_up(c.system, 1);
        const Terms gb = evaluate(x);
        const double* a = reinterpret_cast<const double*>(&plain.pe);
        const double* b = reinterpret_cast<const double*>(&gb.pe);
        const double* gb_term = &gb.pe.gb;
        for (int t = 0; t < state::Potential_energy_rec::count; ++t)
            if (b + t != gb_term && t != 0)
                EXPECT_NEAR(a[t], b[t], 1e-10 * std::max(1.0, std::abs(b[t]))) << "term " << t;
        EXPECT_NE(gb.pe.gb, 0.0);
    }
}

// Geometry-dependent charges on the 3-copy dipeptide, in vacuum and in the GB solvent: charge
// moves along the C=O, N-H and C-H bonds, two of them within a copy of the side chain; the forces,
// the chain-rule forces of the relocated charges included, are central differences of the energy.
TEST_F(Les_vacuum, ChargeRelocationForcesAreCentralDifferences) {
    std::ofstream("crin.txt") << " &crset mode=1, type=1, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
                                 " c=0.02,-0.03,0.01,0.04,0.0,0.02 /\n"
                                 " &crset at1=5, at2=6, at3=6, cect=0.2,2.0 /\n"
                                 " &crset at1=7, at2=9, at3=8 /\n"
                                 " &crset at1=11, at2=14, at3=14 /\n"
                                 " &crset at1=12, at2=15, at3=15 /\n"
                                 " &crset at1=25, at2=27, at3=26 /\n";
    for (const int igb : {0, 1}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        const std::vector<double> x =
            set_up("les/ala2_gas_les3", igb, " ifcr = 1, crin = 'crin.txt', cropt = 1,");
        if (HasFailure())
            return;
        const testing::Evaluation e = testing::evaluate_program_system(x);
        // The charges moved, a copy's among them.
        EXPECT_NE(mm::charge(6), crg_reloc::cr_charge[5]);
        EXPECT_NE(mm::charge(14), crg_reloc::cr_charge[13]);
        testing::expect_central_differences(x, e.f);
    }
}

// The periodic road's LES adjust correction reports no charge derivatives: refused at set-up.
TEST_F(Les_vacuum, ChargeRelocationWithParticleMeshEwaldIsRefused) {
    std::ofstream("crin.txt") << " &crset mode=1, type=1, npts=2, r=0.8,4.0, c=0.02,0.0 /\n"
                                 " &crset at1=5, at2=6, at3=6 /\n";
    std::string log;
    EXPECT_EQ(testing::set_up_program(" &cntrl\n  imin = 1, maxcyc = 1, ntb = 1, cut = 8.0,"
                                      " ifcr = 1, crin = 'crin.txt',\n /\n",
                                      log, {}, "les/ala2_water_les3"),
              1);
    EXPECT_NE(log.find(" CRGRELOC: not implemented yet: charge relocation with particle-mesh "
                       "Ewald in the LES build"),
              std::string::npos)
        << log;
}

} // namespace
} // namespace kestro
