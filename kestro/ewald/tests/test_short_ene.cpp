// The point-charge direct sum over the packed pair list: every electrostatic method against a
// brute-force double loop over minimum images with its closed form, forces by central
// differences, the virial as -sum d F, the van der Waals forms through the kernel, the cut-off
// filter, the classes of a sublist, the side outputs and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestro/core/simd.h"
#include "kestro/ewald/cluster_pairs.h"
#include "kestro/ewald/tests/short_ene_test_system.h"
#include "lib/tests/thread_counts.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"

namespace kestro {
namespace {

using namespace direct_testing;

constexpr double two_over_sqrt_pi = 1.1283791670955126;

Elec_term erfc_screened(double r) {
    const double e = std::erfc(beta * r) / r;
    return {e, (e + beta * two_over_sqrt_pi * std::exp(-beta * beta * r * r)) / (r * r)};
}

// IPS coefficients whose force polynomial is the derivative of the energy polynomial.
Ips_elec_constants ips_constants() {
    Ips_elec_constants p;
    p.ripsr = 1.0 / cut;
    p.rips2r = 1.0 / (cut * cut);
    const double a[4] = {-1.9, 1.1, -0.4, 0.08};
    for (int k = 0; k < 4; ++k)
        p.aipse[k] = a[k];
    for (int k = 0; k < 3; ++k)
        p.bipse[k] = 2.0 * (k + 1) * a[k + 1];
    p.pipsec = 0.25;
    return p;
}

Elec_term ips_closed_form(double r) {
    const Ips_elec_constants p = ips_constants();
    const double u = r * r / (cut * cut);
    const double* a = p.aipse;
    const double e = (cut / r + a[0] + a[1] * u + a[2] * u * u + a[3] * u * u * u - p.pipsec) / cut;
    const double de =
        (-cut / (r * r) + (a[1] + 2 * a[2] * u + 3 * a[3] * u * u) * 2 * r / (cut * cut)) / cut;
    return {e, -de / r};
}

struct Method_case {
    const char* name;
    std::int32_t eedmeth, ee_type;
    Elec_closed_form closed;
    double tol;    // relative agreement with the closed form
    double fd_tol; // relative agreement of the forces with central differences
};

const std::vector<Method_case>& method_cases() {
    static const std::vector<Method_case> cases = {
        {"1 cubic erfc table", 1, 1, erfc_screened, 1e-10, 1e-6},
        {"2 linear erfc table", 2, 1, erfc_screened, 1e-6, 1e-3},
        {"3 analytic erfc", 3, 1, erfc_screened, 1e-10, 1e-6},
        {"3 analytic (1 - r/rc)^2 switch", 3, 2,
         [](double r) {
             const double x = r / cut, g = (1 - x) * (1 - x), dg = -2 * (1 - x);
             return Elec_term{g / r, (g / r - dg / cut) / (r * r)};
         },
         1e-10, 1e-6},
        {"4 plain Coulomb", 4, 1,
         [](double r) {
             return Elec_term{1 / r, 1 / (r * r * r)};
         },
         1e-10, 1e-6},
        {"5 distance-dependent dielectric", 5, 1,
         [](double r) {
             return Elec_term{1 / (r * r), 2 / (r * r * r * r)};
         },
         1e-10, 1e-6},
        {"6 isotropic periodic sum", 6, 1, ips_closed_form, 1e-10, 1e-6},
        {"7 cut-off shifted Coulomb", 7, 1,
         [](double r) {
             const double w = 1 - r * r / (cut * cut);
             return Elec_term{w * w / r, (w * w / r + 4 * r * w / (cut * cut)) / (r * r)};
         },
         1e-10, 1e-6},
    };
    return cases;
}

Pair_term lj_closed_form(const System& s, std::int32_t ic, double r) {
    return {s.cn1[ic - 1] / std::pow(r, 12) - s.cn2[ic - 1] / std::pow(r, 6),
            (12 * s.cn1[ic - 1] / std::pow(r, 12) - 6 * s.cn2[ic - 1] / std::pow(r, 6)) / (r * r)};
}

void expect_same(const Result& got, const Result& want, double tol) {
    const Direct_sums& g = got.sums;
    const Direct_sums& w = want.sums;
    EXPECT_NEAR(g.e_direct, w.e_direct, tol * std::abs(w.e_direct)) << "e_direct";
    EXPECT_NEAR(g.e_vdw, w.e_vdw, std::min(tol, 1e-10) * std::abs(w.e_vdw)) << "e_vdw";
    EXPECT_NEAR(g.ee_dir_vir_trace, w.ee_dir_vir_trace, tol * std::abs(w.ee_dir_vir_trace) + 1e-12)
        << "ee_dir_vir_trace";
    const double fs = max_abs(want.frc);
    for (std::size_t k = 0; k < want.frc.size(); ++k)
        EXPECT_NEAR(got.frc[k], want.frc[k], tol * fs) << "force " << k / 3 + 1 << "," << k % 3;
    std::vector<double> vir(w.vir_direct.begin(), w.vir_direct.end());
    const double vs = max_abs(vir);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(g.vir_direct[k], w.vir_direct[k], tol * vs) << "virial element " << k;
}

class ShortEne : public Direct_test {};

TEST_F(ShortEne, EveryMethodEqualsTheBruteForceSumAndItsDerivatives) {
    const System s = random_system(150, 3);
    prepare_list(s);
    for (const Method_case& c : method_cases()) {
        SCOPED_TRACE(c.name);
        Direct_inputs in = inputs(s, c.eedmeth, c.ee_type);
        in.elec.ips = ips_constants();
        const Result got = list_sum(s, s.crd, in);
        const bool traced = c.eedmeth <= 3 || c.eedmeth == 7;
        const Result want =
            brute_force(s, c.closed, traced, [&](std::int32_t ic, int, int, double r) {
                return lj_closed_form(s, ic, r);
            });
        ASSERT_GT(std::abs(want.sums.e_direct), 0.0);
        expect_same(got, want, c.tol);
        expect_fd_forces(
            s, got.frc,
            [&](const std::vector<double>& x) {
                const Result r = list_sum(s, x, in);
                return r.sums.e_direct + r.sums.e_vdw;
            },
            5, c.fd_tol);
    }
}

// The common case (cubic table, 12-6) takes the vector kernels: on every target this processor
// supports and with uneven thread shares, the same brute-force sum.
TEST_F(ShortEne, CubicTableKernelOnEveryVectorTargetAndThreadCount) {
    const System s = random_system(150, 3);
    prepare_list(s);
    const Direct_inputs in = inputs(s, 1, 1);
    const Result want =
        brute_force(s, erfc_screened, true,
                    [&](std::int32_t ic, int, int, double r) { return lj_closed_form(s, ic, r); });
    std::string message;
    const std::vector<std::string> targets = kestro::simd::supported_targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), "scalar");
    for (const std::string& t : targets) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        EXPECT_EQ(kestro::simd::target_name(), t);
        for (int n : kestro::testing::thread_counts({1, 3})) {
            SCOPED_TRACE(t + " with " + std::to_string(n) + " threads");
            threads::set_count(n);
            expect_same(list_sum(s, s.crd, in), want, 1e-10);
        }
    }
    threads::set_count(1);
    ASSERT_TRUE(kestro::simd::force_target("", message));
    EXPECT_EQ(kestro::simd::target_name(), targets.front());
}

// Positions moved after the list was built, as an MD step does between builds.
void move_images(const System& s, const std::vector<double>& x) {
    nblist::fill_tranvec();
    nblist::map_coords(x, s.natom, unitcell.recip);
    nblist::adjust_imagcrds(x, s.natom);
}

Result module_sum(const System& s, const Direct_inputs& in) {
    Result r;
    r.frc.assign(3 * s.natom, 0.0);
    get_nb_energy(module_pair_list(), in, nullptr, true, r.frc.data(), r.sums);
    return r;
}

void expect_bitwise(const Result& got, const Result& want) {
    EXPECT_EQ(got.sums.e_direct, want.sums.e_direct);
    EXPECT_EQ(got.sums.e_vdw, want.sums.e_vdw);
    EXPECT_EQ(got.sums.ee_dir_vir_trace, want.sums.ee_dir_vir_trace);
    EXPECT_EQ(got.sums.vir_direct, want.sums.vir_direct);
    EXPECT_EQ(got.frc, want.frc);
}

// Sums alike but for rounding: the vector kernel may take the kept entries in other lanes than
// the whole list's.
void expect_rounding(const Result& got, const Result& want) {
    expect_same(got, want, 1e-13);
}

// Between list builds the entries within the cut-off plus the margin serve the calls while no
// pair can have crossed into the cut-off: on every vector target every call, including those
// after a new pass, after a change of the cell and with threads, gives the whole list's sums
// but for rounding (and repeats bit for bit), and the moved positions the brute-force sum.
TEST_F(ShortEne, EntriesKeptNearTheCutoffGiveTheWholeListsSum) {
    const System s = random_system(150, 5);
    prepare_list(s);
    const Direct_inputs whole = inputs(s, 1, 1);
    Direct_inputs kept = whole;
    kept.prune_margin = prune_margin_for(skin);
    ASSERT_EQ(kept.prune_margin, 0.5);
    // Each atom 0.04 A per step along its own direction: 2 x 0.04 x 7 > 0.5, so the kept
    // entries serve 6 steps after each pass; 12 steps stay within half the skin.
    std::vector<double> dir(3 * s.natom);
    for (int i = 0; i < s.natom; ++i) {
        const double a = 0.7 * i, z = std::cos(1.3 * i), w = std::sqrt(1.0 - z * z);
        dir[3 * i] = w * std::cos(a);
        dir[3 * i + 1] = w * std::sin(a);
        dir[3 * i + 2] = z;
    }
    std::string message;
    for (const std::string& target : kestro::simd::supported_targets()) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(kestro::simd::force_target(target, message)) << message;
        build(s, s.crd);
        std::vector<double> x = s.crd;
        const std::int64_t passes0 = prune_passes;
        for (int step = 0; step <= 12; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            for (int k = 0; k < 3 * s.natom; ++k)
                x[k] = s.crd[k] + 0.04 * step * dir[k];
            move_images(s, x);
            expect_rounding(module_sum(s, kept), module_sum(s, whole));
            if (step % 4 == 1) {
                threads::set_count(kestro::testing::many_threads(3));
                const Result three = module_sum(s, kept);
                expect_rounding(three, module_sum(s, whole));
                expect_bitwise(module_sum(s, kept), three);
                threads::set_count(1);
            }
        }
        EXPECT_EQ(prune_passes - passes0, 2) << "passes at steps 0 and 7";
        {
            System moved = s;
            moved.crd = x;
            const Result want =
                brute_force(moved, erfc_screened, true, [&](std::int32_t ic, int, int, double r) {
                    return lj_closed_form(s, ic, r);
                });
            expect_same(module_sum(s, kept), want, 1e-10);
        }
        {
            SCOPED_TRACE("cell grown by 0.5 % without a new list");
            fill_ucell(1.005 * side[0], 1.005 * side[1], 1.005 * side[2], 90.0, 90.0, 90.0);
            for (int k = 0; k < 3 * s.natom; ++k)
                x[k] *= 1.005;
            move_images(s, x);
            expect_rounding(module_sum(s, kept), module_sum(s, whole));
            fill_ucell(side[0], side[1], side[2], 90.0, 90.0, 90.0);
        }
        {
            SCOPED_TRACE("a new list makes a new pass");
            build(s, s.crd);
            const std::int64_t before = prune_passes;
            expect_rounding(module_sum(s, kept), module_sum(s, whole));
            EXPECT_EQ(prune_passes, before + 1);
        }
        {
            SCOPED_TRACE("a list made elsewhere is read whole");
            Pair_list_view view = module_pair_list();
            view.generation = -1;
            const std::int64_t before = prune_passes;
            Result r;
            r.frc.assign(3 * s.natom, 0.0);
            get_nb_energy(view, kept, nullptr, true, r.frc.data(), r.sums);
            EXPECT_EQ(prune_passes, before);
            expect_bitwise(r, module_sum(s, whole));
        }
    }
    ASSERT_TRUE(kestro::simd::force_target("", message));
}

// Between list builds the direct sum takes the kept entries as pairs of four-atom clusters on
// wide vectors. Excluded pairs must then be missing bits of their cluster pairs, and a partner
// cluster met through two translations two cluster pairs: with exclusions, partial clusters,
// 10-12 pairs, a type without Lennard-Jones coefficients (whose slots' vectors skip the term),
// and more van der Waals types than a vector has lanes (whose coefficients are gathered rather
// than permuted), every target gives the whole list's sums to rounding, forces that are minus
// the gradient of its energy, and repeats bit for bit on three threads.
TEST_F(ShortEne, ClusterPairsWithExclusionsGiveTheWholeListsSum) {
    struct Case {
        const char* name;
        int ntypes;
        bool bare_type; // type 3 without Lennard-Jones coefficients
    };
    for (const Case& c : {Case{"3 types", 3, false}, Case{"3 types, one bare", 3, true},
                          Case{"5 types", 5, false}}) {
        SCOPED_TRACE(c.name);
        const int ntypes = c.ntypes;
        System s = random_system(203, 17);
        if (c.bare_type) {
            // Type 3's pairs: (1, 3) of the hydrogen-bond class, (2, 3) and (3, 3) zeros.
            for (const std::size_t k : {4u, 5u})
                s.cn1[k] = s.cn2[k] = 0.0;
        }
        if (ntypes == 5) {
            // Pairs (1, 3), (2, 5) and (4, 4) of the hydrogen-bond class.
            s.ntypes = 5;
            s.ico.assign(25, 0);
            int next = 1;
            for (int a = 1; a <= 5; ++a)
                for (int b = a; b <= 5; ++b) {
                    const bool hb = (a == 1 && b == 3) || (a == 2 && b == 5) || (a == 4 && b == 4);
                    const int ic = hb ? -1 : 1 + next++ % 6;
                    s.ico[5 * (a - 1) + b - 1] = s.ico[5 * (b - 1) + a - 1] = ic;
                }
            for (int i = 0; i < s.natom; ++i)
                s.iac[i] = 1 + (7 * i) % 5;
        }
        prepare_list(s);
        // Atom i excludes i + 1 and i + 3, as bonded neighbours would.
        std::vector<int> numex, natex;
        for (int i = 1; i <= s.natom; ++i) {
            int n = 0;
            for (const int j : {i + 1, i + 3})
                if (j <= s.natom) {
                    natex.push_back(j);
                    ++n;
                }
            if (n == 0) {
                natex.push_back(0);
                n = 1;
            }
            numex.push_back(n);
        }
        load_list_mask(numex, natex, s.natom, 4 * s.natom);
        const Direct_inputs whole = inputs(s, 1, 1);
        Direct_inputs kept = whole;
        kept.prune_margin = prune_margin_for(skin);
        std::string message;
        for (const std::string& target : kestro::simd::supported_targets()) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(kestro::simd::force_target(target, message)) << message;
            build(s, s.crd);
            const Result want = module_sum(s, whole);
            {
                // The exclusions are in effect: without them the sum differs.
                const Result all =
                    brute_force(s, erfc_screened, true, [&](std::int32_t ic, int, int, double r) {
                        return lj_closed_form(s, ic, r);
                    });
                EXPECT_GT(std::abs(all.sums.e_direct - want.sums.e_direct),
                          1e-6 * std::abs(want.sums.e_direct));
            }
            expect_rounding(module_sum(s, kept), want);
            {
                // Left without its virial, the energies and the trace are the same to the bit,
                // the forces to rounding; on the cluster road the virial is then zeros.
                Direct_inputs no_virial = kept;
                no_virial.virial = false;
                const Result with = module_sum(s, kept), without = module_sum(s, no_virial);
                Result expected = with;
                if (ewald::simd::cluster_lanes() == ewald::cluster_size) {
                    EXPECT_NE(with.sums.vir_direct, decltype(with.sums.vir_direct){});
                    expected.sums.vir_direct.fill(0.0);
                }
                expect_rounding(without, expected);
                EXPECT_EQ(without.sums.e_direct, with.sums.e_direct);
                EXPECT_EQ(without.sums.e_vdw, with.sums.e_vdw);
                EXPECT_EQ(without.sums.ee_dir_vir_trace, with.sums.ee_dir_vir_trace);
            }
            threads::set_count(kestro::testing::many_threads(3));
            const Result three = module_sum(s, kept);
            expect_rounding(three, want);
            expect_bitwise(module_sum(s, kept), three);
            threads::set_count(1);
            expect_fd_forces(
                s, module_sum(s, kept).frc,
                [&](const std::vector<double>& x) {
                    build(s, x);
                    const Result r = module_sum(s, kept);
                    return r.sums.e_direct + r.sums.e_vdw;
                },
                6, 1e-6);
        }
        ASSERT_TRUE(kestro::simd::force_target("", message));
    }
}

// On threads the kept entries' clusters are cut into chunks, each past the first with force
// buffers over the blocks of clusters it writes, added to the shared forces block by block once
// their writers are done. On a box large enough that the first chunk writes only some of the
// blocks (the others start from their first writer), every call on several threads gives the
// one-thread sums to rounding, and a second call (whose blocks are summed as they come ready)
// repeats the first bit for bit.
TEST_F(ShortEne, ChunkBuffersReachEveryBlockOnEveryCall) {
    // Eight copies of a small box side by side, in a cell of twice its sides.
    const System small = random_system(150, 9);
    System s = small;
    s.crd.clear();
    s.charge.clear();
    s.iac.clear();
    for (int copy = 0; copy < 8; ++copy)
        for (int i = 0; i < small.natom; ++i) {
            for (int a = 0; a < 3; ++a)
                s.crd.push_back(small.crd[3 * i + a] + side[a] * ((copy >> a) & 1));
            s.charge.push_back(small.charge[i]);
            s.iac.push_back(small.iac[i]);
        }
    s.natom = 8 * small.natom;
    prepare_list(s);
    fill_ucell(2 * side[0], 2 * side[1], 2 * side[2], 90.0, 90.0, 90.0);
    build(s, s.crd);
    Direct_inputs kept = inputs(s, 1, 1);
    kept.prune_margin = prune_margin_for(skin);
    const Result one = module_sum(s, kept);
    for (int n : kestro::testing::thread_counts({3, 8})) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        threads::set_count(n);
        const Result first = module_sum(s, kept);
        expect_rounding(first, one);
        expect_bitwise(module_sum(s, kept), first);
        threads::set_count(1);
    }
    fill_ucell(side[0], side[1], side[2], 90.0, 90.0, 90.0);
}

// The kept entries' road hands each image's force to its atom. A list whose images map to
// other atoms than the module's, with one atom of two images and one of none, is read the same
// way as its whole list, image by image: the atom of two images takes both forces, the atom of
// none none, on one and three threads (bit for bit again); the module's own list after it gives
// its own sums again.
TEST_F(ShortEne, KeptEntriesFollowTheListsImagesToTheirAtoms) {
    const System s = random_system(150, 5);
    prepare_list(s);
    const Direct_inputs whole = inputs(s, 1, 1);
    Direct_inputs kept = whole;
    kept.prune_margin = prune_margin_for(skin);
    build(s, s.crd);
    const Result own = module_sum(s, kept);
    std::int32_t nimg = 0;
    for (std::size_t c = 0; c < nblist::numimg.size(); ++c)
        if (nblist::numimg[c] > 0)
            nimg = std::max(nimg, nblist::nhigrid[c]);
    ASSERT_GT(nimg, 2);
    // Image k is given the atom of image m, of the same type and class counts, so that its
    // entries keep their classes.
    std::vector<std::int32_t> bck(nblist::bckptr.begin(), nblist::bckptr.begin() + nimg);
    std::int32_t k = 0, m = -1;
    for (; k < nimg && m < 0; ++k)
        for (std::int32_t q = k + 1; q < nimg; ++q) {
            const std::int32_t a = bck[k] - 1, b = bck[q] - 1;
            if (s.iac[a] == s.iac[b] && nblist::numvdw[a] == nblist::numvdw[b] &&
                nblist::numhbnd[a] == nblist::numhbnd[b] && nblist::numvdw[a] > 0) {
                m = q;
                break;
            }
        }
    ASSERT_GE(m, 0);
    --k;
    const std::int32_t lost = bck[k] - 1, doubled = bck[m] - 1;
    bck[k] = bck[m];
    Pair_list_view view = module_pair_list();
    view.bckptr = bck.data();
    const auto sum = [&](const Pair_list_view& v, const Direct_inputs& in) {
        Result r;
        r.frc.assign(3 * s.natom, 0.0);
        get_nb_energy(v, in, nullptr, true, r.frc.data(), r.sums);
        return r;
    };
    Pair_list_view whole_view = view;
    whole_view.generation = -1;
    const Result want = sum(whole_view, whole);
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(want.frc[3 * lost + a], 0.0);
    EXPECT_GT(std::abs(want.frc[3 * doubled]), 0.0);
    EXPECT_GT(std::abs(want.sums.e_direct - own.sums.e_direct), 1e-9 * std::abs(own.sums.e_direct))
        << "the moved image changes the sum";
    expect_rounding(sum(view, kept), want);
    threads::set_count(kestro::testing::many_threads(3));
    const Result three = sum(view, kept);
    expect_rounding(three, want);
    expect_bitwise(sum(view, kept), three);
    threads::set_count(1);
    expect_bitwise(module_sum(s, kept), own);
}

// A cubic table off a cache-line boundary is read through an aligned copy of it. The table
// changed in place between calls is the one the next call reads: with every coefficient doubled,
// the electrostatic energy is exactly twice the first call's and the van der Waals energy is
// the same, on the whole list and the kept entries alike; restored, the sums are the first ones
// again.
TEST_F(ShortEne, TableChangedInPlaceIsTheOneReadNext) {
    const System s = random_system(150, 5);
    prepare_list(s);
    build(s, s.crd);
    std::vector<double> store(s.cubic.size() + 16);
    double* table = store.data();
    while (reinterpret_cast<std::uintptr_t>(table) % 64 != 8)
        ++table;
    std::copy(s.cubic.begin(), s.cubic.end(), table);
    Direct_inputs whole = inputs(s, 1, 1);
    whole.elec.cubic = table;
    Direct_inputs kept = whole;
    kept.prune_margin = prune_margin_for(skin);
    for (const Direct_inputs* in : {&whole, &kept}) {
        SCOPED_TRACE(in == &whole ? "whole list" : "kept entries");
        const Result first = module_sum(s, *in);
        for (std::size_t k = 0; k < s.cubic.size(); ++k)
            table[k] = 2.0 * s.cubic[k];
        const Result doubled = module_sum(s, *in);
        EXPECT_EQ(doubled.sums.e_direct, 2.0 * first.sums.e_direct);
        EXPECT_EQ(doubled.sums.e_vdw, first.sums.e_vdw);
        std::copy(s.cubic.begin(), s.cubic.end(), table);
        expect_bitwise(module_sum(s, *in), first);
    }
}

// The kept entries' clusters hold the atoms' charges and types from call to call. Charges and
// types changed in place are the ones the next call reads: with every charge doubled the
// electrostatic energy is exactly four times the first call's and the van der Waals energy the
// same; with the last atom's charge or type changed (the last thread's share on three threads)
// the sums are the whole list's; restored, they are the first call's to the bit.
TEST_F(ShortEne, ChargesAndTypesChangedInPlaceAreTheOnesReadNext) {
    System s = random_system(150, 5);
    // Every type pair of the van der Waals class, so that a type change keeps the list's classes.
    s.ico = {1, 2, 4, 2, 3, 5, 4, 5, 6};
    prepare_list(s);
    build(s, s.crd);
    const Direct_inputs whole = inputs(s, 1, 1);
    Direct_inputs kept = whole;
    kept.prune_margin = prune_margin_for(skin);
    const std::vector<double> charge = s.charge;
    const std::vector<std::int32_t> iac = s.iac;
    for (const int n : kestro::testing::thread_counts({1, 3})) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        threads::set_count(n);
        const Result first = module_sum(s, kept);
        for (double& q : s.charge)
            q *= 2.0;
        const Result doubled = module_sum(s, kept);
        EXPECT_EQ(doubled.sums.e_direct, 4.0 * first.sums.e_direct);
        EXPECT_EQ(doubled.sums.e_vdw, first.sums.e_vdw);
        std::copy(charge.begin(), charge.end(), s.charge.begin());
        s.charge.back() = -2.0 * s.charge.back();
        {
            SCOPED_TRACE("the last atom's charge");
            const Result r = module_sum(s, kept);
            EXPECT_NE(r.sums.e_direct, first.sums.e_direct);
            expect_rounding(r, module_sum(s, whole));
        }
        s.charge.back() = charge.back();
        s.iac.back() = iac.back() % 3 + 1;
        {
            SCOPED_TRACE("the last atom's type");
            const Result r = module_sum(s, kept);
            EXPECT_NE(r.sums.e_vdw, first.sums.e_vdw);
            expect_rounding(r, module_sum(s, whole));
        }
        s.iac.back() = iac.back();
        expect_bitwise(module_sum(s, kept), first);
    }
    threads::set_count(1);
}

TEST(VectorTarget, NamesTheBuildOrTheProcessorLacksAreRefused) {
    std::string message;
    const std::string best = kestro::simd::target_name();
    EXPECT_FALSE(kestro::simd::force_target("AVX-1024", message));
    EXPECT_NE(message.find("AVX-1024"), std::string::npos) << message;
    const std::vector<std::string> have = kestro::simd::supported_targets();
    for (const char* name : {"AVX-512", "AVX2", "SSE4", "scalar"}) {
        if (std::find(have.begin(), have.end(), name) != have.end())
            continue;
        EXPECT_FALSE(kestro::simd::force_target(name, message)) << name;
        EXPECT_NE(message.find(name), std::string::npos) << message;
        EXPECT_NE(message.find("not supported by this processor"), std::string::npos) << message;
    }
    EXPECT_EQ(kestro::simd::target_name(), best);
}

TEST_F(ShortEne, VanDerWaalsFormsThroughTheKernel) {
    System s = random_system(120, 11);
    prepare_list(s);
    // Pairwise r^-4 entries, atoms as 3 (atom - 1): (2, 5) twice and (9, 1).
    const std::vector<std::int32_t> cn7{3, 12, 0, 24, 0, 0, 12, 3, 0};
    const std::vector<double> cn8{30.0, 11.0, 45.0};
    struct Case {
        const char* name;
        Vdw_form form;
        bool c4_type, c4_pairs;
        double fswitch;
    };
    const Case cases[] = {
        {"12-6", Vdw_form::lj, false, false, -1.0},
        {"force switch from 5 A", Vdw_form::lj_switched, false, false, 5.0},
        {"force switch from 0", Vdw_form::lj_switched, false, false, 0.0},
        {"exponential model", Vdw_form::exponential, false, false, -1.0},
        {"12-6-4 by type pair and list", Vdw_form::lj, true, true, -1.0},
        {"12-6-4 by the list alone", Vdw_form::lj, false, true, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Direct_inputs in = inputs(s, 4);
        Vdw_model& m = in.vdw;
        m.form = c.form;
        m.c4_type = c.c4_type;
        m.c4_pairs = c.c4_pairs;
        m.fswitch = c.fswitch;
        m.tables.cn7 = cn7.data();
        m.tables.cn8 = cn8.data();
        m.tables.c4pairwise = 3;
        Vdw_model ref = m;
        ref.sw = make_vdw_switch(c.fswitch, cut);
        const Result got = list_sum(s, s.crd, in);
        const Result want = brute_force(
            s,
            [](double r) {
                return Elec_term{1 / r, 1 / (r * r * r)};
            },
            false,
            [&](std::int32_t ic, int i, int j, double r) {
                const double ri2 = 1 / (r * r);
                switch (c.form) {
                case Vdw_form::lj_switched:
                    return vdw_pair<Vdw_form::lj_switched>(ref, ic, i, j, ri2);
                case Vdw_form::exponential:
                    return vdw_pair<Vdw_form::exponential>(ref, ic, i, j, ri2);
                default:
                    return vdw_pair<Vdw_form::lj>(ref, ic, i, j, ri2);
                }
            });
        expect_same(got, want, 1e-10);
        expect_fd_forces(
            s, got.frc,
            [&](const std::vector<double>& x) {
                const Result r = list_sum(s, x, in);
                return r.sums.e_direct + r.sums.e_vdw;
            },
            4, 1e-6);
    }
}

struct Hand_run {
    Direct_sums sums;
    std::vector<double> frc;
};

Hand_run run_hand(const Hand_list& l, const Direct_inputs& in, std::int32_t nv, std::int32_t nh) {
    Hand_run r;
    r.frc.assign(l.imagcrds.size(), 0.0);
    const std::size_t n = l.entries.size();
    std::vector<double> f(n), dx(n), dy(n), dz(n), rad(n);
    std::vector<std::int32_t> nb(n);
    const double xi[3] = {0, 0, 0};
    short_ene(1, xi, l.entries.data(), nv, nh, l.view(), in, r.frc.data(), r.sums,
              {f.data(), dx.data(), dy.data(), dz.data(), rad.data(), nb.data()});
    return r;
}

TEST_F(ShortEne, CutoffFilterAndSublistClasses) {
    System s = random_system(3, 1);
    s.charge = {2.0, -3.0, 0.5};
    s.iac = {1, 2, 2}; // both partners of type-pair index 2
    Direct_inputs in = inputs(s, 4);
    in.filter_cut = 5.0;
    Hand_list l;
    l.add(3.0, 4.0, 0.0); // r^2 = 25 exactly
    l.add(0.0, 0.0, 2.5);
    {
        SCOPED_TRACE("pair exactly on the cut-off is left out");
        const Hand_run r = run_hand(l, in, 2, 0);
        EXPECT_NEAR(r.sums.e_direct, 2.0 * 0.5 / 2.5, 1e-15);
        EXPECT_EQ(r.frc[3], 0.0);
    }
    {
        SCOPED_TRACE("just inside it is evaluated");
        in.filter_cut = std::nextafter(5.0, 6.0);
        const Hand_run r = run_hand(l, in, 2, 0);
        EXPECT_NEAR(r.sums.e_direct, 2.0 * (-3.0) / 5.0 + 2.0 * 0.5 / 2.5, 1e-14);
    }
    {
        SCOPED_TRACE("hydrogen-bond class only: electrostatics, no van der Waals");
        const Hand_run r = run_hand(l, in, 0, 2);
        EXPECT_EQ(r.sums.e_vdw, 0.0);
        EXPECT_EQ(r.sums.e_hbond, 0.0);
        EXPECT_NEAR(r.sums.e_direct, 2.0 * (-3.0) / 5.0 + 2.0 * 0.5 / 2.5, 1e-14);
        // Coulomb force on atom 3 along +z: q1 q3 / r^2.
        EXPECT_NEAR(r.frc[8], 2.0 * 0.5 / (2.5 * 2.5), 1e-14);
        EXPECT_NEAR(r.frc[2], -r.frc[8], 1e-14);
    }
    {
        SCOPED_TRACE("van der Waals class: both terms");
        const Hand_run r = run_hand(l, in, 2, 0);
        const double e = lj_closed_form(s, 2, 5.0).energy + lj_closed_form(s, 2, 2.5).energy;
        EXPECT_NEAR(r.sums.e_vdw, e, 1e-12 * std::abs(e));
    }
}

// Counts its runs: the reciprocal sum the direct sum carries beside its kernel.
struct Counting_side : Side_job {
    int runs = 0;
    double cost() const override { return 1.0; }
    int most_ranks() const override { return 1; }
    void prepare(int) override {}
    void run(const Team&) override { ++runs; }
};

// With a side job beside the kernel one thread fewer takes chunks from the start, and the
// chunks and the pieces of the clusters' fill are cut by the parts of those threads: on counts
// whose parts do not divide the pieces evenly too, every call between passes fills every
// cluster's moved positions and takes every chunk once (the whole list's sums on one thread but
// for rounding, bit for bit again at the same positions), and the side job runs once a call.
TEST_F(ShortEne, ChunksBesideASideJobReachEveryCluster) {
    const System s = random_system(600, 13);
    prepare_list(s);
    const Direct_inputs whole = inputs(s, 1, 1);
    Direct_inputs kept = whole;
    kept.prune_margin = prune_margin_for(skin);
    for (int n : kestro::testing::thread_counts({2, 4, 5, 8})) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        threads::set_count(n);
        build(s, s.crd);
        Counting_side side;
        Direct_inputs beside = kept;
        beside.side = &side;
        std::vector<double> x = s.crd;
        const std::int64_t passes0 = prune_passes;
        // Up to 0.1 A per atom from the list's positions: within the kept entries' margin.
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            for (int k = 0; k < 3 * s.natom; ++k)
                x[k] = s.crd[k] + 0.05 * step * std::cos(0.9 * k);
            move_images(s, x);
            const Result got = module_sum(s, beside);
            threads::set_count(1);
            expect_rounding(got, module_sum(s, whole));
            threads::set_count(n);
            expect_bitwise(module_sum(s, beside), got);
        }
        EXPECT_EQ(prune_passes - passes0, 1);
        EXPECT_EQ(side.runs, 6);
        threads::set_count(1);
    }
}

TEST_F(ShortEne, MethodOutsideTheKernelEvaluatesNoPair) {
    const System s = random_system(40, 3);
    prepare_list(s);
    Hand_list l;
    l.add(0.0, 0.0, 2.5);
    for (const std::int32_t m : {0, 8, -1}) {
        SCOPED_TRACE("eedmeth " + std::to_string(m));
        Direct_inputs in = inputs(s, m == 0 ? 1 : 4);
        in.eedmeth = m;
        const Hand_run one = run_hand(l, in, 1, 0);
        EXPECT_EQ(one.sums.e_direct, 0.0);
        EXPECT_EQ(one.sums.e_vdw, 0.0);
        EXPECT_EQ(one.sums.vir_direct, Direct_sums{}.vir_direct);
        EXPECT_EQ(one.frc, std::vector<double>(one.frc.size(), 0.0));

        // The whole sum: stale sums zeroed, forces untouched, the side job still run.
        Counting_side side;
        in.side = &side;
        std::vector<double> frc(3 * s.natom, 1.0);
        Direct_sums sums;
        sums.e_direct = sums.e_vdw = 5.0;
        get_nb_energy(module_pair_list(), in, nullptr, true, frc.data(), sums);
        EXPECT_EQ(sums.e_direct, 0.0);
        EXPECT_EQ(sums.e_vdw, 0.0);
        EXPECT_EQ(frc, std::vector<double>(3 * s.natom, 1.0));
        EXPECT_EQ(side.runs, 1);
    }
}

TEST(DirectOptions, MethodsAndDipoleSettingsOutsideTheKernelsAreRefused) {
    struct Case {
        const char* name;
        std::int32_t eedmeth, induced;
        int status;
    };
    const Case cases[] = {
        {"every method without dipoles", 7, 0, -1},
        {"method 4 with dipoles", 4, 1, -1},
        {"damping form 4", 1, 4, -1},
        {"method 0", 0, 0, 1},
        {"method 8", 8, 0, 1},
        {"method 5 with dipoles", 5, 1, 1},
        {"IPS with dipoles", 6, 2, 1},
        {"bond dipoles, undamped", 1, 5, -1},
        {"unknown damping form", 1, 6, 1},
        {"negative induced", 1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Unit_capture out(6);
        EXPECT_EQ(testing::exit_status_of([&] { check_direct_options(c.eedmeth, c.induced); }),
                  c.status);
    }
}

std::map<int, double> dcdr;
double dec_elec = 0, dec_vdw = 0;
int dec_other = 0;
void record_dcdr(int atom, double dedq) {
    dcdr[atom] += dedq;
}
void record_dec(int code, int, int, double e) {
    if (code == 2)
        dec_elec += e;
    else if (code == 3)
        dec_vdw += e;
    else
        ++dec_other;
}

TEST_F(ShortEne, DecompositionAndChargeDerivativeHooks) {
    const System s = random_system(120, 5);
    prepare_list(s);
    for (std::int32_t method : {1, 5}) {
        SCOPED_TRACE(method);
        Direct_inputs in = inputs(s, method);
        const Result plain = list_sum(s, s.crd, in);
        dcdr.clear();
        dec_elec = dec_vdw = 0;
        dec_other = 0;
        in.hooks = {record_dcdr, record_dec, 4.0};
        const Result hooked = list_sum(s, s.crd, in);
        // Hooked pairs take the block-by-block path, plain cubic-table pairs the one-pass path:
        // the same sums to rounding.
        EXPECT_NEAR(hooked.sums.e_direct, plain.sums.e_direct,
                    1e-13 * std::abs(plain.sums.e_direct));
        ASSERT_EQ(hooked.frc.size(), plain.frc.size());
        double fmax = 0;
        for (double f : plain.frc)
            fmax = std::max(fmax, std::abs(f));
        for (std::size_t k = 0; k < plain.frc.size(); ++k)
            EXPECT_NEAR(hooked.frc[k], plain.frc[k], 1e-13 * fmax) << k;
        EXPECT_NEAR(4.0 * dec_elec, plain.sums.e_direct, 1e-11 * std::abs(plain.sums.e_direct));
        EXPECT_NEAR(4.0 * dec_vdw, plain.sums.e_vdw, 1e-11 * std::abs(plain.sums.e_vdw));
        EXPECT_EQ(dec_other, 0);
        // The energy is quadratic in the charges: sum q dE/dq = 2 E.
        double sum = 0.0;
        for (const auto& [atom, d] : dcdr)
            sum += s.charge[atom - 1] * d;
        EXPECT_NEAR(sum, 2.0 * plain.sums.e_direct, 1e-11 * std::abs(plain.sums.e_direct));
        // Flagged atoms (every third) report from their own walk, the same values; the kernels
        // then run as without hooks.
        const std::map<int, double> every = dcdr;
        std::vector<std::int32_t> flags(s.natom, 0);
        for (int a = 0; a < s.natom; a += 3)
            flags[a] = 1;
        dcdr.clear();
        in.hooks = {};
        in.hooks.cr_add_dcdr_factor = record_dcdr;
        in.hooks.cr_flags = flags.data();
        const Result walked = list_sum(s, s.crd, in);
        EXPECT_EQ(walked.sums.e_direct, plain.sums.e_direct);
        EXPECT_EQ(walked.frc, plain.frc);
        double dmax = 0;
        for (const auto& [atom, d] : every)
            dmax = std::max(dmax, std::abs(d));
        for (int a = 1; a <= s.natom; ++a) {
            const auto at = dcdr.find(a);
            if (flags[a - 1] == 0) {
                EXPECT_EQ(at, dcdr.end()) << a;
                continue;
            }
            ASSERT_NE(at, dcdr.end()) << a;
            EXPECT_NEAR(at->second, every.at(a), 1e-13 * dmax) << a;
        }
    }
}

TEST_F(ShortEne, IpsPairCounterAndSwitchedOffSum) {
    const System s = random_system(100, 9);
    prepare_list(s);
    Direct_inputs in = inputs(s, 6);
    in.elec.ips = ips_constants();
    std::int64_t counter = 7;
    in.nnbips = &counter;
    const Result off = list_sum(s, s.crd, in);
    EXPECT_EQ(counter, 7) << "both IPS switches off";
    in.teips = 1;
    const Result on = list_sum(s, s.crd, in);
    int pairs = 0;
    for (int i = 0; i < s.natom; ++i)
        for (int j = i + 1; j < s.natom; ++j) {
            const auto d = min_image(s.crd, i, j);
            pairs += d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < cut * cut;
        }
    EXPECT_EQ(counter, 7 + 2 * pairs);
    EXPECT_EQ(on.sums.e_direct, off.sums.e_direct);

    Direct_sums kept = on.sums;
    std::vector<double> frc(3 * s.natom, 1.0);
    get_nb_energy(module_pair_list(), in, nullptr, false, frc.data(), kept);
    EXPECT_EQ(kept.e_direct, on.sums.e_direct) << "direct sum switched off: sums kept";
    EXPECT_EQ(frc, std::vector<double>(3 * s.natom, 1.0));
}

} // namespace
} // namespace kestro
