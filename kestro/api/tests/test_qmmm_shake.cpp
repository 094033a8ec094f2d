// QM/MM dynamics with bond constraints through the engine program: the capped dipeptide with
// its alanine residue as an MNDO region, hydrogen bonds constrained (ntc 2), with and without
// the QM X-H bonds (qmshake) and a no-SHAKE mask. Every constrained bond holds its length each
// step, the free ones move, the total energy keeps still and the degree-of-freedom counts are
// those worked out by hand for the 22 atoms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_energies.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"

namespace kestro {
namespace {

using namespace kestro::testing;

class Qmmm_shake : public Engine_runs {};

// The dipeptide's hydrogen bonds (1-based atoms) with their lengths in the topology (A).
struct Bond {
    int i, j;
    double req;
};
// ACE methyl, ALA N-H, CA-HA, CB methyl, NME N-H, NME methyl.
const std::vector<Bond> hydrogen_bonds = {
    {1, 2, 1.09},   {1, 3, 1.09},   {1, 4, 1.09},   {7, 8, 1.01},   {9, 10, 1.09},  {11, 12, 1.09},
    {11, 13, 1.09}, {11, 14, 1.09}, {17, 18, 1.01}, {19, 20, 1.09}, {19, 21, 1.09}, {19, 22, 1.09}};
bool in_qm_residue(const Bond& b) {
    return b.i >= 7 && b.i <= 16;
}
bool in_residue(const Bond& b, int residue) {
    const int first[] = {1, 7, 17, 23};
    return b.i >= first[residue - 1] && b.i < first[residue];
}

double length(const std::vector<double>& x, const Bond& b) {
    double r2 = 0;
    for (int c = 0; c < 3; ++c) {
        const double d = x[3 * (b.i - 1) + c] - x[3 * (b.j - 1) + c];
        r2 += d * d;
    }
    return std::sqrt(r2);
}

const std::string qmmm_group(int qmshake) {
    return " &qmmm\n  qmmask = ':2', qm_theory = 'MNDO', qmcut = 99.0, scfconv = 1.0e-10,\n"
           "  tight_p_conv = 1, qmshake = " +
           std::to_string(qmshake) + ",\n /\n";
}

std::string md_options(const std::string& noshakemask, int ntc = 2) {
    std::string o =
        "imin = 0, ntb = 0, igb = 0, cut = 99.0, ifqnt = 1, ntf = 2, ntc = " + std::to_string(ntc) +
        ", "
        "tol = 1.0e-6, nstlim = 400, dt = 0.001, tempi = 300.0, ig = 4711, "
        "nscm = 0, ntpr = 400, ntwe = 1, ntwx = 1";
    if (!noshakemask.empty())
        o += ", noshakemask = '" + noshakemask + "'";
    return o;
}

struct Case {
    const char* name;
    int qmshake;
    const char* noshakemask;
    // Hand counts: bonds kept as constraints, bonds the mask frees, QM-QM bonds among those.
    int constrained, num_noshake, overlap;
    int free_residue; // residue whose hydrogen bonds the mask frees (0: none)
};

TEST_F(Qmmm_shake, ConstrainedBondsHoldAndTheEnergyKeeps) {
    const Case cases[] = {
        // 12 hydrogen bonds; the 5 of the QM residue stay constraints only with qmshake 1.
        {"qmshake 1", 1, "", 12, 0, 0, 0},
        {"qmshake 0", 0, "", 7, 0, 0, 0},
        // The N-methyl cap's 4 bonds lie after the QM residue's in the list.
        {"qmshake 0, N-methyl cap free", 0, ":3", 7, 4, 0, 3},
        {"qmshake 1, acetyl cap free", 1, ":1", 12, 3, 0, 1},
        // QM atoms in the mask: their bonds are no constraints either way.
        {"qmshake 0, QM residue and cap free", 0, ":2-3", 7, 9, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r =
            run("ala2_gas", md_options(c.noshakemask), "shake", "", qmmm_group(c.qmshake));
        ASSERT_EQ(r.status, 0) << r.log;

        // Degrees of freedom: 66 less the constraints in the lists, then the freed bonds given
        // back less the freed QM-QM bonds (which were never constraints).
        const double rndfp = values_after(r.log, "(RNDFP): ").at(0);
        EXPECT_EQ(rndfp, 66 - c.constrained);
        EXPECT_EQ(values_after(r.log, "QMSHAKE_NOSHAKEMASK_OVERLAP = ").at(0), c.overlap);
        EXPECT_EQ(values_after(r.log, "NUM_NOSHAKE = ").at(0), c.num_noshake);
        const int really_constrained = c.constrained - (c.num_noshake - c.overlap);
        EXPECT_EQ(values_after(r.log, "CORRECTED RNDFP = ").at(0), 66 - really_constrained);

        const auto frames = netcdf_frames("shake.crd", "coordinates", 22);
        ASSERT_EQ(frames.size(), 400u);
        for (const Bond& b : hydrogen_bonds) {
            bool constrained = c.qmshake == 1 || !in_qm_residue(b);
            if (c.free_residue != 0 && in_residue(b, c.free_residue))
                constrained = false;
            if (std::string(c.noshakemask) == ":2-3" && in_qm_residue(b))
                constrained = false;
            double worst = 0, lo = 1e9, hi = 0;
            for (const auto& x : frames) {
                const double d = length(x, b);
                worst = std::max(worst, std::abs(d / b.req - 1.0));
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            SCOPED_TRACE("bond " + std::to_string(b.i) + "-" + std::to_string(b.j));
            // SHAKE's tolerance on the squared length, and the single-precision frames.
            if (constrained)
                EXPECT_LT(worst, 0.5e-6 + 2e-6);
            else
                EXPECT_GT(hi - lo, 1e-3);
        }

        const std::vector<Eng> e = energy_file("shake.en");
        ASSERT_GE(e.size(), 399u);
        std::vector<double> total, kinetic;
        for (const Eng& s : e) {
            total.push_back(s.etot);
            kinetic.push_back(s.ekin);
        }
        const double ratio = spread(total) / spread(kinetic);
        RecordProperty(std::string("total_over_kinetic_") + std::to_string(&c - cases),
                       std::to_string(ratio));
        EXPECT_LT(ratio, 0.02);
    }
}

// The solvated dipeptide with the three nearest waters in its MNDO region, the QM bonds left
// out of the lists (qmshake 0): the first update hands the three waters after the dipeptide back
// to the classical lists and takes the nearest ones out. A no-SHAKE mask on one classical water
// must still free that water's bonds, and the constraint lengths must still be those of each bond's
// own type.
TEST_F(Qmmm_shake, AChangingSolventRegionKeepsEachBondsConstraintData) {
    namespace mm = memory_module;
    const std::vector<double> x = restart_coordinates("ala2_water");
    const std::array<double, 6> box = restart_box("ala2_water");
    const int solute = 22, natom = static_cast<int>(x.size() / 3);
    // Water residues (from 4) by closest minimum-image approach to the dipeptide.
    std::vector<std::pair<double, int>> by_distance;
    for (int w = solute + 1, residue = 4; w <= natom; w += 3, ++residue) {
        double best = 1e300;
        for (int q = 1; q <= solute; ++q)
            for (int a = w; a < w + 3; ++a) {
                double r2 = 0;
                for (int c = 0; c < 3; ++c) {
                    double d = x[3 * (a - 1) + c] - x[3 * (q - 1) + c];
                    d -= box[c] * std::nearbyint(d / box[c]);
                    r2 += d * d;
                }
                best = std::min(best, r2);
            }
        by_distance.emplace_back(best, residue);
    }
    std::stable_sort(by_distance.begin(), by_distance.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<int> nearest;
    for (int k = 0; k < 3; ++k)
        nearest.insert(by_distance[k].second);
    ASSERT_NE(nearest, (std::set<int>{4, 5, 6})) << "the region would not change";
    // A classical water after the three that start in the region, before most of the nearest.
    int freed = 7;
    while (nearest.count(freed) != 0)
        ++freed;
    ASSERT_LT(std::count_if(nearest.begin(), nearest.end(), [&](int r) { return r < freed; }), 3);

    const std::string options =
        "imin = 0, ntb = 1, cut = 8.0, ifqnt = 1, ntf = 2, ntc = 2, jfastw = 4, tol = 1.0e-6, "
        "nstlim = 1, dt = 0.0005, tempi = 0.0, nscm = 0, ntpr = 1, noshakemask = ':" +
        std::to_string(freed) + "'";
    const std::string groups =
        " &qmmm\n  qmmask = ':1-3', qm_theory = 'MNDO', qmcut = 8.0, qm_ewald = 0, qm_pme = 0,\n"
        "  adjust_q = 0, scfconv = 1.0e-8, qmshake = 0, vsolv = 1,\n /\n"
        " &vsolv nearest_qm_solvent = 3 /\n";
    const Run r = run("ala2_water", options, "vsolv", "", groups);
    ASSERT_EQ(r.status, 0) << r.log;

    const auto& m = mm::memory;
    const int first_freed = solute + 3 * (freed - 4) + 1;
    int flagged = 0;
    for (int b = 1; b <= m.nbonh; ++b) {
        const int i = mm::ix(m.iibh + b - 1) / 3 + 1, j = mm::ix(m.ijbh + b - 1) / 3 + 1;
        SCOPED_TRACE("bond " + std::to_string(i) + "-" + std::to_string(j));
        const bool in_freed =
            (i >= first_freed && i < first_freed + 3) || (j >= first_freed && j < first_freed + 3);
        EXPECT_EQ(mm::atom_noshake(b) != 0, in_freed);
        flagged += mm::atom_noshake(b) != 0;
        const double req = parms::req(mm::ix(m.icbh + b - 1));
        EXPECT_EQ(mm::conp(b), req * req);
    }
    EXPECT_EQ(flagged, 2);
}

TEST_F(Qmmm_shake, RefusedSettingsStopWithTheirMessage) {
    const struct {
        const char *name, *noshakemask;
        int ntc, qmshake;
        const char* message;
    } cases[] = {
        {"QM atoms in the mask with qmshake", ":2", 2, 1, "there are QM atoms in noshakemask"},
        {"constraints on heavy-atom bonds", "", 3, 1, "NTC=3 Invalid with ifqnt>0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r =
            run("ala2_gas", md_options(c.noshakemask, c.ntc), "shake", "", qmmm_group(c.qmshake));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

} // namespace
} // namespace kestro
