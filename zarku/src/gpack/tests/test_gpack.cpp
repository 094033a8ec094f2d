/*
 * Runs small made-up molecules through the grid packer and compares the packed arrays with
 * expectations derived from the raw input. One helper re-derives from the basis radii and weights
 * which points must survive and what each bin must list; the tests add edge cases whose results
 * can be counted by hand. The packer's record is global and stays alive after testing::pack, so
 * each test calls gpack_finalize_ once it is done with the record, and a further copy of the
 * arrays has to come before that call.
 */
#include "zarku/src/gpack/gpack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "zarku/src/gpack/tests/gpack_test_support.h"
#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku {
namespace {

using testing::Packer_input;
using testing::Packer_output;

// A raw point identified by its coordinates.
using Key = std::tuple<double, double, double>;

// The packed record against the raw input, checked from the definitions: the offset tables,
// ordered lists, every surviving point with a significant function kept once with its atom and
// weights, every other point dropped, and the lists of each bin covering the functions whose
// radius holds one of its kept points and their primitives that are not negligible there.
void check_packing(const Packer_input& in, const Packer_output& out, const char* name) {
    SCOPED_TRACE(name);
    // The offset tables are sized nbin + 1, so this check also guarantees that front() and back()
    // below have an element to read. A failing ASSERT leaves this helper alone; the calling test
    // goes on to its own gpack_finalize_.
    ASSERT_GE(out.nbin, 0);
    EXPECT_EQ(out.bin_point_start.front(), 0);
    EXPECT_EQ(out.bin_basis_start.front(), 0);
    EXPECT_EQ(out.basis_primitive_start.front(), 0);
    // The closing entry of each table is the total count, which lets the loops below read entry b
    // + 1 for the last bin too.
    EXPECT_EQ(out.bin_point_start.back(), out.npt);
    EXPECT_EQ(out.bin_basis_start.back(), out.nfn);
    EXPECT_EQ(out.basis_primitive_start.back(), out.nprim);

    // The key is the exact coordinates, so packed points must be bitwise-equal copies in value and
    // the raw points must be distinct: coinciding points would share one entry and the count below
    // would not match.
    std::map<Key, int> raw; // surviving raw points with a significant function
    for (int i = 0; i < in.points(); ++i) {
        // Written as a negated "greater than" so that a NaN weight is dropped together with
        // weights equal to the threshold.
        if (!(in.weight[i] > in.weight_threshold))
            continue;
        bool significant = false;
        for (int j = 0; j < in.nbasis && !significant; ++j) {
            const auto f = testing::function_at(in, j, in.x[i], in.y[i], in.z[i]);
            // A negative cut-off makes a function significant at any distance, so then the radius
            // no longer prunes points.
            significant = f.inside || in.xc_cutoff < 0.0;
        }
        if (significant)
            raw[{in.x[i], in.y[i], in.z[i]}] = i;
    }
    EXPECT_EQ(static_cast<int>(raw.size()), out.npt);

    for (int b = 0; b < out.nbin; ++b) {
        const int f0 = out.bin_basis_start[b], f1 = out.bin_basis_start[b + 1];
        // Strictly increasing offsets mean that no bin is without points, and the next check says
        // the same for functions.
        EXPECT_LT(out.bin_point_start[b], out.bin_point_start[b + 1]) << "bin " << b;
        EXPECT_LT(f0, f1) << "bin " << b;
        for (int e = f0; e < f1; ++e) {
            // Order is required within a bin only: the first entry follows the last one of the
            // previous bin and may be smaller. Strict order also rules out a function listed
            // twice.
            if (e > f0) {
                EXPECT_LT(out.bin_basis[e - 1], out.bin_basis[e]) << "bin " << b;
            }
            // Starting one past the first primitive leaves nothing to compare for an entry with
            // zero or one primitive.
            for (int q = out.basis_primitive_start[e] + 1; q < out.basis_primitive_start[e + 1];
                 ++q)
                EXPECT_LT(out.bin_primitive[q - 1], out.bin_primitive[q]) << "entry " << e;
        }
        for (int p = out.bin_point_start[b]; p < out.bin_point_start[b + 1]; ++p) {
            const auto it = raw.find({out.x[p], out.y[p], out.z[p]});
            ASSERT_NE(it, raw.end()) << "packed point " << p << " is not a kept raw point";
            const int i = it->second;
            // Erasing the match makes a second copy of the same point fail the lookup above, and
            // leaves the lost points in the map for the final check.
            raw.erase(it);
            EXPECT_EQ(out.atom[p], in.atom[i]);
            EXPECT_EQ(out.weight[p], in.weight[i]);
            EXPECT_EQ(out.partition_weight[p], in.partition_weight[i]);
            // Every function whose radius holds the point is listed for the bin, with every
            // primitive whose exponent times r^2 is at most 36 there.
            for (int j = 0; j < in.nbasis; ++j) {
                const auto f = testing::function_at(in, j, out.x[p], out.y[p], out.z[p]);
                // The check goes one way: functions that reach a point must be listed, while extra
                // functions in the bin are accepted.
                if (!f.inside)
                    continue;
                // Position in bin_basis, not the function number, because basis_primitive_start is
                // indexed by list entry.
                int entry = -1;
                for (int e = f0; e < f1; ++e)
                    if (out.bin_basis[e] == j)
                        entry = e;
                ASSERT_GE(entry, 0) << "function " << j << " at point " << p;
                for (int k = 0; k < in.primitive_count[j]; ++k) {
                    // Exponents are stored maxcontract per function, hence the stride. For the
                    // oxygen s function with exponents 112.2, 16.8 and 3.84 at r^2 = 4 the
                    // products are 448.8, 67.2 and 15.36, so only primitive 2 has to be listed.
                    if (in.exponent[k + j * in.maxcontract] * f.r2 > 36.0)
                        continue;
                    bool listed = false;
                    for (int q = out.basis_primitive_start[entry];
                         q < out.basis_primitive_start[entry + 1]; ++q)
                        listed |= out.bin_primitive[q] == k;
                    EXPECT_TRUE(listed) << "primitive " << k << " of function " << j;
                }
            }
        }
    }
    EXPECT_TRUE(raw.empty()) << raw.size() << " points kept twice or lost";
}

TEST(GridPacker, WaterAndSixAtomMolecule) {
    // The structured binding copies each pair out of the constant initializer list, so points can
    // be added to the input.
    for (auto [name, in] : {std::pair{"water", testing::water_input()},
                            std::pair{"six-atom molecule", testing::six_atom_input()}}) {
        testing::add_raw_points(in, 700);
        const Packer_output out = testing::pack(in);
        check_packing(in, out, name);
        // More than one bin is needed for the per-bin checks to mean much. For water, 2100 raw
        // points go in, and more than 700 but fewer than 2100 must come out.
        EXPECT_GT(out.nbin, 1) << name;
        EXPECT_LT(out.npt, in.points()) << name << ": nothing pruned";
        EXPECT_GT(out.npt, in.points() / 3) << name;
        // A second copy gives the same arrays.
        Packer_output again = out;
        // Copying out must leave the record intact. The arrays come from the first result, so they
        // already have the sizes the counts call for.
        get_cpu_grid_info_(again.x.data(), again.y.data(), again.z.data(),
                           again.partition_weight.data(), again.weight.data(), again.atom.data(),
                           again.bin_basis.data(), again.bin_primitive.data(),
                           again.bin_basis_start.data(), again.basis_primitive_start.data(),
                           again.bin_point_start.data());
        EXPECT_EQ(again.x, out.x);
        EXPECT_EQ(again.atom, out.atom);
        EXPECT_EQ(again.bin_basis, out.bin_basis);
        EXPECT_EQ(again.bin_primitive, out.bin_primitive);
        EXPECT_EQ(again.bin_point_start, out.bin_point_start);
        gpack_finalize_();
        EXPECT_EQ(gps, nullptr);
    }
}

// The weight test is strict. Of the five points only k = 1 (just above the threshold) and k = 3
// (0.5) survive; equal, NaN and just below are dropped. Their atoms, k % 3 + 1, are 2 and 1, which
// shows that the atom column is pruned in step with the weights.
TEST(GridPacker, WeightEqualToTheThresholdIsDropped) {
    Packer_input in = testing::water_input();
    in.xc_cutoff = -1.0; // every function significant everywhere: only the weight decides
    const double t = in.weight_threshold;
    const double weights[] = {t, std::nextafter(t, 1.0), NAN, 0.5, std::nextafter(t, 0.0)};
    for (int k = 0; k < 5; ++k) {
        in.x.push_back(0.1 * k);
        in.y.push_back(0.0);
        in.z.push_back(0.3);
        in.partition_weight.push_back(0.25);
        in.weight.push_back(weights[k]);
        in.atom.push_back(k % 3 + 1);
    }
    const Packer_output out = testing::pack(in);
    ASSERT_EQ(out.npt, 2);
    EXPECT_EQ(out.weight[0], std::nextafter(t, 1.0));
    EXPECT_EQ(out.atom[0], 2);
    EXPECT_EQ(out.weight[1], 0.5);
    EXPECT_EQ(out.atom[1], 1);
    gpack_finalize_();
}

TEST(GridPacker, NegativeCutoffListsEveryFunctionInEveryBin) {
    Packer_input in = testing::six_atom_input();
    testing::add_raw_points(in, 300);
    in.xc_cutoff = -1e-3;
    const Packer_output out = testing::pack(in);
    check_packing(in, out, "negative cut-off");
    int survivors = 0;
    for (double w : in.weight)
        survivors += w > in.weight_threshold;
    EXPECT_EQ(out.npt, survivors);
    // The six-atom basis has 33 functions (6 on each of three heavy atoms, 5 on each of three
    // hydrogens). Each bin lists all of them in ascending order, so entry 33 is function 0 of the
    // second bin and e % nbasis gives the function.
    EXPECT_EQ(out.nfn, out.nbin * in.nbasis);
    for (int e = 0; e < out.nfn; ++e)
        EXPECT_EQ(out.bin_basis[e], e % in.nbasis);
    gpack_finalize_();
}

TEST(GridPacker, EmptyGridGivesZeroCounts) {
    Packer_input in = testing::water_input();
    testing::add_raw_points(in, 20);
    // The generated weights do not exceed 1.
    in.weight_threshold = 2.0; // no point is above it
    const Packer_output out = testing::pack(in);
    EXPECT_EQ(out.npt, 0);
    EXPECT_EQ(out.nbin, 0);
    EXPECT_EQ(out.nfn, 0);
    EXPECT_EQ(out.nprim, 0);
    // With no bins, an offset table still holds its closing entry, 0.
    EXPECT_EQ(out.bin_point_start, std::vector<int>{0});
    EXPECT_EQ(out.bin_basis_start, std::vector<int>{0});
    EXPECT_EQ(out.basis_primitive_start, std::vector<int>{0});
    gpack_finalize_();
    // No point at all.
    const Packer_output none = testing::pack(testing::water_input());
    EXPECT_EQ(none.npt, 0);
    EXPECT_EQ(none.nbin, 0);
    gpack_finalize_();
}

// check_packing is not used here, since its map would merge the 300 equal keys into one.
TEST(GridPacker, CoincidingPointsEndInOneBin) {
    // 300 points on one spot: the chain of octants ends at the deepest level, undivided.
    Packer_input in = testing::water_input();
    for (int k = 0; k < 300; ++k) {
        in.x.push_back(0.5);
        in.y.push_back(0.25);
        in.z.push_back(0.125);
        in.partition_weight.push_back(1.0);
        in.weight.push_back(1.0);
        in.atom.push_back(1);
    }
    const Packer_output out = testing::pack(in);
    EXPECT_EQ(out.npt, 300);
    EXPECT_EQ(out.nbin, 1);
    EXPECT_EQ(out.bin_point_start, (std::vector<int>{0, 300}));
    // The one bin owns the whole function list, so its end offset is the total.
    EXPECT_EQ(out.bin_basis_start, (std::vector<int>{0, out.nfn}));
    gpack_finalize_();
}

// Messages number functions from 1, so spoiling basis_atom[2] is reported as function 3; the upper
// limits come from the three atoms and maxcontract = 3. Apart from the last case there are no raw
// points, so the basis must be checked even when the grid is empty.
TEST(GridPacker, BadBasisDescriptionsAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(Packer_input&);
        const char* message;
    };
    const Case cases[] = {
        {"atom 0", [](Packer_input& in) { in.basis_atom[2] = 0; },
         "basis function 3 is on atom 0, outside 1 to 3"},
        {"atom past the molecule", [](Packer_input& in) { in.basis_atom[0] = 4; },
         "basis function 1 is on atom 4, outside 1 to 3"},
        {"too many primitives", [](Packer_input& in) { in.primitive_count[1] = 4; },
         "basis function 2 has 4 primitives, outside 0 to 3"},
        {"negative exponent of x", [](Packer_input& in) { in.lxyz[0] = -1; },
         "basis function 1 has a negative Cartesian exponent"},
        {"negative basis count", [](Packer_input& in) { in.nbasis = -2; },
         "negative basis count -2"},
        {"non-finite point",
         [](Packer_input& in) {
             // All six columns grow together because the point count is taken from x alone. The
             // weight of 1 is above the threshold, so the point is not dropped before its
             // coordinate matters.
             in.x.push_back(NAN), in.y.push_back(0), in.z.push_back(0);
             in.partition_weight.push_back(1), in.weight.push_back(1), in.atom.push_back(1);
         },
         "grid point with a non-finite coordinate"},
    };
    for (const Case& c : cases) {
        Packer_input in = testing::water_input();
        c.spoil(in);
        const auto f = zarku::testing::failure_of([&] { testing::pack(in); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << "\n" << f.output;
        // pack does not finalize, so this keeps a record from carrying over into the next case.
        gpack_finalize_();
    }
}

} // namespace
} // namespace zarku
