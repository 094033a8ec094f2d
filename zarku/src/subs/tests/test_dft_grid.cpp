// The molecular DFT grid built and packed for a molecule, the basis and density kernels on it,
// and the electron count of a converged density integrated over it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_atomic.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/gridpoints_lebedev.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/molecule_setup.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/grid_point_values.h"
#include "zarku/src/subs/partition_weights.h"
#include "zarku/src/subs/tests/dense_grid.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace gp = zarku_gridpoints_module;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

// Off the origin and different on each axis, so a point built without the centre or with two axes
// swapped misses its expected position.
const std::vector<testing::Atom> hydrogen_atom = {{1, 0.1, -0.2, 0.3}};

// Builds the job's grid for the prepared molecule and basis.
void build_grid(int sggrid) {
    // The choice must stand before the quadrature is formed: 0 asks for SG-0 and 1 for SG-1. The
    // result lands in the global zarku_dft_grid, so a reference taken to it earlier shows the new
    // grid after each build.
    zarku_method.sggrid = sggrid;
    gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
}

// Sum over the packed grid of w * 2 rho_alpha for the total density matrix p, walking it as the
// consumers do (points below MATRIXZERO skipped).
double electron_count(kestro::View2<const double> p) {
    const auto& g = gp::zarku_dft_grid;
    double n = 0.0;
    // The start arrays hold how many entries come before a bin, while points count from 1. With
    // starts 0, 40, 70, bin 2 is points 41 to 70.
    for (int b = 1; b <= g.nbin; ++b)
        for (int q = g.bin_pt_start(b) + 1; q <= g.bin_pt_start(b + 1); ++q) {
            // The test is on the magnitude because weights can be negative; a plain comparison
            // would drop every such point and spoil the sum.
            if (std::abs(g.pt_wt(q)) < zarku_method.matrixzero)
                continue;
            for (int e = g.bin_fn_start(b) + 1; e <= g.bin_fn_start(b + 1); ++e) {
                // The bin lists store functions from 0, the kernels take them from 1, and the
                // value arrays are indexed from 0: a stored 4 gives i = 5 and k = 4.
                const int i = g.bin_fn(e) + 1;
                const auto k = static_cast<std::size_t>(i - 1);
                pteval_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), bas::phiwupa[k], bas::dphidxwupa[k],
                               bas::dphidywupa[k], bas::dphidzwupa[k], i, e);
            }
            double ra, rb, gax, gay, gaz, gbx, gby, gbz;
            // The kernel is handed the density matrix but no function values, so the loop above
            // must have filled the basis arrays at this same point first.
            denspt_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), ra, rb, gax, gay, gaz, gbx, gby, gbz, b,
                           p);
            // For a total density matrix the kernel returns the alpha density alone; the closed
            // shell's beta density equals it, hence the factor 2.
            n += g.pt_wt(q) * 2.0 * ra;
        }
    return n;
}

TEST(DftGrid, RawPointCountsAndTheReport) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    build_grid(0);
    // The raw count is one term for the oxygen and one for each hydrogen, 4038 points here; on
    // SG-1 below it is 11320. The packer may drop points from it, so npt is only bounded from
    // above.
    EXPECT_EQ(gp::zarku_dft_grid.npt_initial, 1162 + 2 * 1438) << "SG-0 water";
    EXPECT_LE(gp::zarku_dft_grid.npt, gp::zarku_dft_grid.npt_initial);
    EXPECT_FALSE(gp::zarku_xcg_tmp.raw_x.allocated()) << "the raw record is released";

    build_grid(1);
    const auto& g = gp::zarku_dft_grid;
    EXPECT_EQ(g.npt_initial, 3816 + 2 * 3752) << "SG-1 water";
    // Set after the build, so the grid just made does not depend on it and only the report shows
    // it: 1e-7 prints as 0.100E-06.
    zarku_method.xccutoff = 1e-7;
    testing::Captured_unit out(zarku_files_module::ioutfile);
    gp::print_grid_information(g);
    char counts[256];
    // The text is compared whole, so the bars, the blanks and the 12-column numbers all count:
    // 11320 must print with seven blanks before it.
    std::snprintf(counts, sizeof counts,
                  "   INITIAL GRID POINTS  =%12d\n|   FINAL GRID POINTS    =%12d\n"
                  "|   SIGNIFICANT NUMBER OF BASIS FUNCTIONS     =%12d\n"
                  "|   SIGNIFICANT NUMBER OF PRIMITIVE FUNCTIONS =%12d\n",
                  g.npt_initial, g.npt, g.nfn_entries, g.nprim_entries);
    EXPECT_EQ(out.text(), std::string(" OCTAGO: OCTree Algorithm for Grid Operations \n"
                                      "   PRUNING CUTOFF       = 0.100E-06\n") +
                              counts);
    // Each start array has one entry past its last item, holding the total. Loops that run up to
    // start(b + 1) depend on it for the last bin, and likewise for the functions and their
    // primitives.
    EXPECT_EQ(g.bin_pt_start(g.nbin + 1), g.npt);
    EXPECT_EQ(g.bin_fn_start(g.nbin + 1), g.nfn_entries);
    EXPECT_EQ(g.fn_prim_start(g.nfn_entries + 1), g.nprim_entries);
}

// The grid's build checks what it makes before it makes it: under a memory budget short of its
// need it ends naming the stage and its size, not "an array could not be allocated". The budgets
// step by 5 % above what the process holds, finer than the packer's stages (its copy of the
// points alone is more than half of what the raw grid before it takes).
TEST(DftGrid, ABuildBeyondTheMemoryBudgetEndsNamingWhatItMakes) {
    // Four copies of the water, moved by 0, 6, 12 and 18 along x and by 0, 3, 0, 3 along z, so no
    // two atoms coincide.
    std::vector<testing::Atom> waters;
    for (int k = 0; k < 4; ++k)
        for (const testing::Atom& a : testing::reference_water)
            waters.push_back({a.z, a.x + 6.0 * k, a.y, a.z_coord + 3.0 * (k % 2)});
    testing::prepare_job("6-31GS.BAS", waters, 40);
    // The second field of statm is the resident size in pages; the first, the whole virtual size,
    // is read only to get past it. Times the page size this gives bytes.
    const auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0, in_memory = 0;
        statm >> pages >> in_memory;
        return in_memory * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    };
    std::set<std::string> stages;
    bool built = false;
    // From 2e5 to 2e9 bytes in steps of 5 % makes at most 189 tries; the loop ends at the first
    // budget that lets the build finish.
    for (double room = 2e5; room < 2e9 && !built; room *= 1.05) {
        // The resident size is read afresh on each pass, because earlier tries may change what the
        // process holds; room is thus what the build may add at that moment.
        zarku_memory_module::set_memory_budget(resident() + static_cast<std::uint64_t>(room));
        const testing::Failure f = testing::failure_of([] { build_grid(1); });
        // Put back at once, before the ASSERT below can leave the test with a tight budget still
        // set for the tests that follow.
        zarku_memory_module::set_memory_budget(0);
        if (f.status == 0) {
            built = true;
            break;
        }
        // The stage's name stands between the nine characters of the error mark and the word
        // needs: a line "| Error: X needs ..." yields X. Both positions are asserted before the
        // substring is cut, since a failed search gives npos.
        const auto at = f.output.find("| Error: ");
        const auto needs = f.output.find(" needs ", at);
        ASSERT_TRUE(at != std::string::npos && needs != std::string::npos) << f.output;
        EXPECT_NE(f.output.find(" of memory; the job's memory budget is ", needs),
                  std::string::npos)
            << f.output;
        // A set, because neighbouring budgets often stop at the same stage; what counts is how
        // many different stages were named.
        stages.insert(f.output.substr(at + 9, needs - at - 9));
    }
    EXPECT_TRUE(built);
    // Past the raw grid (checked before), the packer's own stages stop some of the budgets.
    int packer = 0;
    for (const std::string& s : stages)
        packer += s.starts_with("The DFT grid packer's ");
    EXPECT_GE(packer, 1) << stages.size();
    // Four times the raw count of one water on SG-1: 4 * 11320 = 45280.
    EXPECT_EQ(gp::zarku_dft_grid.npt_initial, 4 * (3816 + 2 * 3752));
}

// With no atoms the basis globals are emptied by hand, since they would otherwise still describe
// the molecule of an earlier test. The build must then end normally with every count at 0.
TEST(DftGrid, MoleculeWithoutAtomsGivesAnEmptyGrid) {
    zarku::testing::set_test_molecule({}, {});
    bas::nbasis = 0;
    bas::maxcontract = 1;
    for (auto* v : {&bas::aexp, &bas::dcoeff})
        v->clear();
    bas::ncontract.clear();
    bas::itype.clear();
    bas::zarku_basis.basis_atom.clear();
    build_grid(1);
    const auto& g = gp::zarku_dft_grid;
    EXPECT_EQ(g.npt_initial, 0);
    EXPECT_EQ(g.npt, 0);
    EXPECT_EQ(g.nbin, 0);
    EXPECT_EQ(g.nfn_entries, 0);
    // Even without bins the closing entry of the start array is there and is 0. The size is
    // asserted first, so that reading entry 1 stays within the array.
    ASSERT_EQ(g.bin_pt_start.size(), 1);
    EXPECT_EQ(g.bin_pt_start(1), 0);
}

TEST(DftGrid, HydrogenAtomPointsCarryTheirQuadratureWeights) {
    testing::prepare_job("6-31GS.BAS", hydrogen_atom, 1);
    build_grid(1);
    const auto& g = gp::zarku_dft_grid;
    EXPECT_EQ(g.npt_initial, 3752);
    // Every raw point and its weight 4 pi w_Lebedev rwt (R = 1), by position.
    std::map<std::tuple<double, double, double>, double> expected;
    // Runs before the loop because the loop reads the 50 radii and radial weights of SG-1 from the
    // shared arrays rgrid and rwt.
    gp::gridformsg1();
    const double c[3] = {0.1, -0.2, 0.3};
    for (int i = 0; i < 50; ++i) {
        int count = 0;
        // Each call leaves the directions of one shell and their number in shared arrays. The
        // shell's points must be recorded before the next call overwrites them.
        gp::gridformnew(1, gp::rgrid[i], count);
        for (int j = 0; j < count; ++j)
            expected[{c[0] + gp::rgrid[i] * gp::xang[j], c[1] + gp::rgrid[i] * gp::yang[j],
                      c[2] + gp::rgrid[i] * gp::zang[j]}] = gp::wtang[j] * 1.0 * gp::rwt[i];
    }
    // Keeps the loop below from passing on an empty or nearly empty grid. The packer may have
    // dropped points, so each packed point is looked up among the raw ones and not the other way
    // round.
    ASSERT_GT(g.npt, 1000);
    for (int q = 1; q <= g.npt; ++q) {
        // A lone atom shares space with no other, so its partition weight is exactly 1 and pt_wt
        // is the bare quadrature weight.
        EXPECT_EQ(g.pt_partwt(q), 1.0);
        EXPECT_EQ(g.pt_atom(q), 1);
        // The key is matched bit for bit, without a tolerance. The expected coordinates must
        // therefore be computed in the same order of operations as the build's, centre plus radius
        // times direction, or points would not be found.
        const auto it = expected.find({g.pt_x(q), g.pt_y(q), g.pt_z(q)});
        ASSERT_NE(it, expected.end()) << "point " << q;
        EXPECT_DOUBLE_EQ(g.pt_wt(q), it->second) << "point " << q;
    }
}

// The packed grid of one atom integrates spherical Gaussians as its radial rule does: every
// point of every shell is there, those of negative weight (the 74-direction rule) included.
TEST(DftGrid, AtomGridsIntegrateGaussiansOnBothStandardGrids) {
    constexpr double pi = 3.14159265358979323846;
    struct Case {
        const char* name;
        int z, sggrid;
    };
    const Case cases[] = {{"H on SG-1", 1, 1}, {"H on SG-0", 1, 0},  {"N on SG-0", 7, 0},
                          {"F on SG-0", 9, 0}, {"P on SG-0", 15, 0}, {"Cl on SG-0", 17, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double at[3] = {0.1, -0.2, 0.3};
        testing::prepare_job("6-31GS.BAS", {{c.z, at[0], at[1], at[2]}}, c.z % 2 == 0 ? c.z : 1);
        build_grid(c.sggrid);
        const auto& g = gp::zarku_dft_grid;
        // Small exponents spread the Gaussian over the outer shells and large ones press it onto
        // the inner shells, so the range tests both ends of the radial rule.
        for (const double a : {0.5, 1.0, 5.0, 40.0}) {
            double sum = 0.0;
            for (int q = 1; q <= g.npt; ++q) {
                const double d[3] = {g.pt_x(q) - at[0], g.pt_y(q) - at[1], g.pt_z(q) - at[2]};
                sum += g.pt_wt(q) * std::exp(-a * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
            }
            // The exact integral of exp(-a r^2) over space is (pi / a)^1.5, about 15.75 for a =
            // 0.5. Dividing by it makes the tolerance relative for every exponent.
            EXPECT_NEAR(sum / std::pow(pi / a, 1.5), 1.0, 1e-6) << "exponent " << a;
        }
    }
}

// Value of function i over the listed primitives of bin entry e, by pteval_new_imp.
double value(int i, int e, double x, double y, double z) {
    double phi, dx, dy, dz;
    pteval_new_imp(x, y, z, phi, dx, dy, dz, i, e);
    return phi;
}

// Five-point central difference of f along axis c.
template <class F> double difference(F f, const double* r, int c, double h) {
    // Works on a copy of the point, so the caller's r stays put. The weights cancel the lower
    // error terms and leave one of order h^4: for f(x) = x they sum to 12 h, giving a slope of
    // exactly 1.
    auto at = [&](double s) {
        double q[3] = {r[0], r[1], r[2]};
        q[c] += s;
        return f(q);
    };
    return (-at(2 * h) + 8 * at(h) - 8 * at(-h) + at(-2 * h)) / (12 * h);
}

TEST(GridPointValues, DerivativesMatchCentralDifferences) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    build_grid(1);
    const auto& g = gp::zarku_dft_grid;
    const auto itype = bas::itype_view();
    int tested[3] = {0, 0, 0}; // s, p, d
    // A fixed seed, so the same points are drawn on every run.
    std::mt19937 gen(3);
    for (int b = 1; b <= g.nbin; b += 7) {
        // The remainder runs from 0 to one less than the bin's number of points: with starts 40
        // and 70 it is 0 to 29, and q falls on 41 to 70.
        const int q = g.bin_pt_start(b) + 1 +
                      static_cast<int>(
                          gen() % static_cast<unsigned>(g.bin_pt_start(b + 1) - g.bin_pt_start(b)));
        const double r[3] = {g.pt_x(q), g.pt_y(q), g.pt_z(q)};
        for (int e = g.bin_fn_start(b) + 1; e <= g.bin_fn_start(b + 1); ++e) {
            const int i = g.bin_fn(e) + 1;
            const int l = itype(1, i) + itype(2, i) + itype(3, i);
            double v[4], h2[6];
            pteval_new_imp(r[0], r[1], r[2], v[0], v[1], v[2], v[3], i, e);
            pt2der(r[0], r[1], r[2], h2[0], h2[1], h2[2], h2[3], h2[4], h2[5], i, e);
            if (std::abs(v[0]) < 1e-4)
                continue; // differences of a vanishing function say little
            // Tolerances follow the largest of the value and its first derivatives, or of the
            // second derivatives. A component that is zero by symmetry is thus not measured
            // against its own size.
            double scale = 0.0, scale2 = 0.0;
            for (double d : v)
                scale = std::max(scale, std::abs(d));
            for (double d : h2)
                scale2 = std::max(scale2, std::abs(d));
            const double h = 1e-3;
            // The displaced values use the primitives of the same entry e, so primitives missing
            // from that list are missing on both sides and do not disturb the comparison.
            const auto phi = [&](const double* p) { return value(i, e, p[0], p[1], p[2]); };
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(v[1 + c], difference(phi, r, c, h), 1e-7 * scale)
                    << "function " << i << " axis " << c;
                // Second derivatives: differences of the analytic first derivatives.
                for (int d = c; d < 3; ++d) {
                    const auto grad = [&](const double* p) {
                        double w[4];
                        pteval_new_imp(p[0], p[1], p[2], w[0], w[1], w[2], w[3], i, e);
                        return w[1 + c];
                    };
                    // pt2der returns xx, xy, xz, yy, yz, zz. With c <= d the row for x starts at
                    // 0, y gives 2 + d, that is 3 and 4, and zz is 5.
                    const int slot = c == 0 ? d : c == 1 ? 2 + d : 5;
                    EXPECT_NEAR(h2[slot], difference(grad, r, d, h), 1e-7 * scale2)
                        << "function " << i << " second derivative " << c << d;
                }
            }
            ++tested[std::min(l, 2)];
        }
    }
    // Functions skipped for their small value do not count, so these bounds prove that s, p and d
    // functions were really compared.
    EXPECT_GT(tested[0], 10);
    EXPECT_GT(tested[1], 10);
    EXPECT_GT(tested[2], 3);
}

TEST(GridPointValues, SignificanceRadiusAndValuesAtTheCentre) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    build_grid(1);
    const auto& g = gp::zarku_dft_grid;
    const auto& o = testing::reference_water[0];
    const double centre[3] = {o.x, o.y, o.z_coord};
    // Functions 1 (s) and 3 (p_x of the oxygen 2p shell) in the bin holding the point nearest the
    // oxygen nucleus.
    int best_bin = 0;
    double best = 1e30;
    for (int b = 1; b <= g.nbin; ++b)
        for (int q = g.bin_pt_start(b) + 1; q <= g.bin_pt_start(b + 1); ++q) {
            const double d =
                std::hypot(g.pt_x(q) - centre[0], g.pt_y(q) - centre[1], g.pt_z(q) - centre[2]);
            if (d < best)
                best = d, best_bin = b;
        }
    const auto itype = bas::itype_view();
    bool s_seen = false, px_seen = false;
    for (int e = g.bin_fn_start(best_bin) + 1; e <= g.bin_fn_start(best_bin + 1); ++e) {
        const int i = g.bin_fn(e) + 1;
        // basis_atom numbers atoms from 1; only functions centred on the oxygen are kept, since
        // the exact values below hold at a function's own centre.
        if (bas::zarku_basis.basis_atom[static_cast<std::size_t>(i - 1)] != 1)
            continue;
        double v[4];
        pteval_new_imp(centre[0], centre[1], centre[2], v[0], v[1], v[2], v[3], i, e);
        const int lx = itype(1, i), ly = itype(2, i), lz = itype(3, i);
        // The derivative of a Gaussian in r^2 carries the distance from the centre as a factor,
        // which is exactly 0 here, so no tolerance is needed.
        if (lx + ly + lz == 0) {
            EXPECT_EQ(v[1], 0.0);
            EXPECT_EQ(v[2], 0.0);
            EXPECT_EQ(v[3], 0.0);
            s_seen = true;
        }
        if (lx == 1 && ly + lz == 0) {
            // A p_x function is x times a sum of Gaussians. At the centre its value is 0 and its x
            // derivative is the plain sum of the coefficients, each exponential being 1. Only the
            // primitives listed for this entry are summed, as the kernel does.
            double sum = 0.0;
            for (int k = g.fn_prim_start(e) + 1; k <= g.fn_prim_start(e + 1); ++k)
                sum += bas::dcoeff_view()(g.bin_prim(k) + 1, i);
            EXPECT_EQ(v[0], 0.0);
            EXPECT_DOUBLE_EQ(v[1], sum);
            px_seen = true;
        }
        // On the radius (r^2 equal to sigrad2) the function is still evaluated; beyond it every
        // output is exactly 0.
        const double saved = gp::sigrad2(i);
        // No offset is zero, so no power of x, y or z makes a p or d function vanish here; r^2 is
        // about 0.5.
        const double at[3] = {centre[0] + 0.5, centre[1] + 0.4, centre[2] + 0.3};
        // The differences are taken again from the rounded coordinates instead of reusing 0.5, 0.4
        // and 0.3, because r2 must equal the kernel's own r^2 to the last bit for the boundary
        // case to be met.
        const double d[3] = {at[0] - centre[0], at[1] - centre[1], at[2] - centre[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        gp::sigrad2(i) = r2;
        double w[4], h[6];
        pteval_new_imp(at[0], at[1], at[2], w[0], w[1], w[2], w[3], i, e);
        EXPECT_NE(w[0], 0.0) << i;
        // The next smaller double puts the same point just outside the radius.
        gp::sigrad2(i) = std::nextafter(r2, 0.0);
        pteval_new_imp(at[0], at[1], at[2], w[0], w[1], w[2], w[3], i, e);
        pt2der(at[0], at[1], at[2], h[0], h[1], h[2], h[3], h[4], h[5], i, e);
        for (double x : w)
            EXPECT_EQ(x, 0.0) << i;
        for (double x : h)
            EXPECT_EQ(x, 0.0) << i;
        // sigrad2 is shared by all kernels and tests, so the function's own radius goes back
        // before the next one is tried.
        gp::sigrad2(i) = saved;
    }
    EXPECT_TRUE(s_seen);
    EXPECT_TRUE(px_seen);
}

// Fills the per-point arrays at point q of bin b.
void values_at(int b, int q) {
    const auto& g = gp::zarku_dft_grid;
    // Only the bin's own functions are written; the others keep values from earlier points. The
    // density kernels must therefore be called for the same bin b, straight after this.
    for (int e = g.bin_fn_start(b) + 1; e <= g.bin_fn_start(b + 1); ++e) {
        const int i = g.bin_fn(e) + 1;
        const auto k = static_cast<std::size_t>(i - 1);
        pteval_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), bas::phiwupa[k], bas::dphidxwupa[k],
                       bas::dphidywupa[k], bas::dphidzwupa[k], i, e);
    }
}

TEST(GridPointDensities, OrbitalSquareAndOpenShellAgreement) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    build_grid(1);
    // Cut-offs off, so both kernels keep every listed function.
    zarku_method.matrixzero = 0.0;
    zarku_method.xccutoff = 0.0;
    const auto& g = gp::zarku_dft_grid;
    const int n = bas::nbasis;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> c(static_cast<std::size_t>(n)), p(static_cast<std::size_t>(n) * n),
        half(p.size());
    for (double& x : c)
        x = u(gen);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // One orbital holding two electrons: P = 2 c c^T, whose alpha density is psi^2. With
            // one function, c = 0.5 and phi = 2, psi is 1, P is 0.5 and the alpha density is 0.5 *
            // 0.5 * 4 = 1. The matrix half is the alpha part alone.
            p[static_cast<std::size_t>(i + j * n)] = 2.0 * c[i] * c[j];
            half[static_cast<std::size_t>(i + j * n)] = c[i] * c[j];
        }
    const kestro::View2<const double> pv(p.data(), n, n), hv(half.data(), n, n);
    int checked = 0;
    for (int b = 1; b <= g.nbin; b += 5) {
        const int q = g.bin_pt_start(b) + 1;
        values_at(b, q);
        // The orbital over the bin's functions and its gradient.
        double psi = 0.0, dpsi[3] = {0, 0, 0};
        // Summed over the bin's functions only, as the kernel does; the whole orbital would
        // include functions the bin leaves out and miss the tolerance of 1e-12.
        for (int e = g.bin_fn_start(b) + 1; e <= g.bin_fn_start(b + 1); ++e) {
            const auto k = static_cast<std::size_t>(g.bin_fn(e));
            psi += c[k] * bas::phiwupa[k];
            dpsi[0] += c[k] * bas::dphidxwupa[k];
            dpsi[1] += c[k] * bas::dphidywupa[k];
            dpsi[2] += c[k] * bas::dphidzwupa[k];
        }
        // The eight outputs are the alpha and beta densities, then the three components of the
        // alpha gradient and the three of the beta gradient.
        double r[8], o[8];
        denspt_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), r[0], r[1], r[2], r[3], r[4], r[5], r[6],
                       r[7], b, pv);
        // The floor keeps the tolerance above zero where the orbital vanishes.
        const double scale = std::max(psi * psi, 1e-300);
        EXPECT_NEAR(r[0], psi * psi, 1e-12 * scale) << "bin " << b;
        EXPECT_EQ(r[1], r[0]);
        for (int k = 0; k < 3; ++k) {
            // The gradient of psi^2 is 2 psi grad psi. The bound uses the sum over all three
            // components, so a small component beside large ones is not held to its own size.
            EXPECT_NEAR(r[2 + k], 2.0 * psi * dpsi[k],
                        1e-11 * std::abs(psi) *
                            (std::abs(dpsi[0]) + std::abs(dpsi[1]) + std::abs(dpsi[2]) + 1e-300))
                << "bin " << b;
            EXPECT_EQ(r[5 + k], r[2 + k]);
        }
        // Open shell with P_alpha = P_beta = P / 2: the closed-shell alpha density.
        denspt_oshell(g.pt_x(q), g.pt_y(q), g.pt_z(q), o[0], o[1], o[2], o[3], o[4], o[5], o[6],
                      o[7], b, hv, hv);
        EXPECT_NEAR(o[0], r[0], 1e-12 * scale);
        EXPECT_NEAR(o[1], r[0], 1e-12 * scale);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(o[2 + k], r[2 + k], 1e-12 * (std::abs(r[2 + k]) + scale));
            EXPECT_NEAR(o[5 + k], r[2 + k], 1e-12 * (std::abs(r[2 + k]) + scale));
        }
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(GridPointDensities, OpenShellKeepsAFunctionWithOnlyABetaDiagonal) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    build_grid(1);
    const auto& g = gp::zarku_dft_grid;
    const int n = bas::nbasis;
    const int b = 1, q = g.bin_pt_start(1) + 1;
    values_at(b, q);
    const int i = g.bin_fn(g.bin_fn_start(b) + 1) + 1;
    std::vector<double> pa(static_cast<std::size_t>(n) * n, 0.0), pb = pa;
    // The diagonal element lies at (i - 1)(n + 1): for i = 3 and n = 19 that is 40 = 2 + 2 * 19.
    // Beta gets 1 and alpha half of MATRIXZERO, so a cut-off that looked at alpha alone would drop
    // the function and lose the beta density.
    pb[static_cast<std::size_t>((i - 1) * (n + 1))] = 1.0;
    pa[static_cast<std::size_t>((i - 1) * (n + 1))] = 0.5 * zarku_method.matrixzero;
    double o[8];
    denspt_oshell(g.pt_x(q), g.pt_y(q), g.pt_z(q), o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7],
                  b, {pa.data(), n, n}, {pb.data(), n, n});
    const double phi = bas::phiwupa[static_cast<std::size_t>(i - 1)];
    // Without this a vanishing function would make both densities 0 and the two checks below
    // empty.
    ASSERT_GT(std::abs(phi), 1e-8);
    EXPECT_DOUBLE_EQ(o[0], 0.5 * zarku_method.matrixzero * phi * phi) << "alpha still enters";
    EXPECT_DOUBLE_EQ(o[1], phi * phi);
}

TEST(GridElectronCount, ConvergedWaterDensityOverThePackedAndADenseGrid) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    {
        testing::Captured_unit out(zarku_files_module::ioutfile);
        int ierr = 0;
        // The SCF run leaves its converged density in the shared record, from which p is taken
        // below; the assertions stop the test if there is none to integrate. Its printed output is
        // captured within this block only.
        getenergy(false, ierr);
        ASSERT_EQ(ierr, 0);
        ASSERT_TRUE(zarku_method.scfconverged);
    }
    const kestro::View2<const double> p = std::as_const(zarku_qm_struct.dense).view();
    build_grid(1);
    const double sg1 = electron_count(p);
    // Ten electrons are the exact answer, so the deviation measures the grid itself, along with
    // what the packer and the cut-offs leave out.
    EXPECT_NEAR(sg1, 10.0, 1e-4) << "SG-1";

    // The dense grid: 150 radial shells of the SG-1 formula, 590 directions per shell, the same
    // partition weights, handed to the same packer and kernels.
    testing::build_dense_grid();
    const auto& grid = gp::zarku_dft_grid;
    const double dense = electron_count(p);
    EXPECT_NEAR(dense, 10.0, 1e-6) << "dense grid of " << grid.npt << " points";
    zarku_method.matrixzero = 1e-10;
}
} // namespace
} // namespace zarku

namespace zarku {
namespace {

// pteval (every primitive) equals pteval_new_imp wherever the bin lists all of a function's
// primitives; denspt_cshell is denspt_new_imp on the SCF record's density with XCCUTOFF taken
// as MATRIXZERO.
TEST(GridPointValues, AllPrimitiveValuesAndTheRecordDensity) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    build_grid(1);
    const auto& g = gp::zarku_dft_grid;
    auto& dense = zarku_qm_struct.dense;
    // Swapping i and j swaps the two cosines, so the matrix is symmetric as a density must be. It
    // is written into the SCF record because denspt_cshell takes no matrix and reads it there.
    for (int j = 1; j <= bas::nbasis; ++j)
        for (int i = 1; i <= bas::nbasis; ++i)
            dense(i, j) = 0.05 * std::cos(0.3 * i + 0.7 * j) + 0.05 * std::cos(0.3 * j + 0.7 * i);
    const double xc = zarku_method.xccutoff;
    // Both kernels now cut off at the same threshold; otherwise they could drop different
    // functions and the exact comparison would fail. The old value is put back at the end.
    zarku_method.xccutoff = zarku_method.matrixzero;
    int compared = 0;
    for (int b = 1; b <= g.nbin; ++b) {
        const int q = g.bin_pt_start(b) + 1;
        // A bin without points would make q the first point of a later bin, with the wrong list of
        // functions.
        if (q > g.bin_pt_start(b + 1))
            continue;
        for (int e = g.bin_fn_start(b) + 1; e <= g.bin_fn_start(b + 1); ++e) {
            const int i = g.bin_fn(e) + 1;
            const auto k = static_cast<std::size_t>(i - 1);
            // Filled before the check on the primitives, because the densities below need the
            // values of every function in the bin, also those not compared here.
            pteval_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), bas::phiwupa[k], bas::dphidxwupa[k],
                           bas::dphidywupa[k], bas::dphidzwupa[k], i, e);
            // pteval sums all primitives of the function, so an entry that lists only some of them
            // would rightly differ.
            if (g.fn_prim_start(e + 1) - g.fn_prim_start(e) != bas::ncontract[k])
                continue;
            double v[4];
            pteval(g.pt_x(q), g.pt_y(q), g.pt_z(q), v[0], v[1], v[2], v[3], i);
            EXPECT_EQ(v[0], bas::phiwupa[k]);
            EXPECT_EQ(v[1], bas::dphidxwupa[k]);
            EXPECT_EQ(v[2], bas::dphidywupa[k]);
            EXPECT_EQ(v[3], bas::dphidzwupa[k]);
            ++compared;
        }
        double a[8], c[8];
        denspt_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                       a[7], b, std::as_const(dense).view());
        denspt_cshell(g.pt_x(q), g.pt_y(q), g.pt_z(q), c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                      c[7], b);
        // Exact equality is asked for: with the same matrix, function values and threshold the two
        // kernels must agree to the last bit.
        for (int m = 0; m < 8; ++m)
            EXPECT_EQ(c[m], a[m]) << "bin " << b << " output " << m;
    }
    EXPECT_GT(compared, 0);
    zarku_method.xccutoff = xc;
}

} // namespace
} // namespace zarku
