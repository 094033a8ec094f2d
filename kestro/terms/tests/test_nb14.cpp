// The 1-4 list (one entry per pair, type of the first dihedral, no entry for dihedrals marked
// without 1-4, extra-point combinations), the exclusion rebuild, and the 1-4 energies against
// hand-computed values and central differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/nb14.h"
#include "kestro/terms/term_links.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/mexit.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using Entries = std::vector<std::array<std::int32_t, 3>>;

// Rewraps the flat list build_14nb returns, three numbers per entry (lower atom, higher atom,
// dihedral type), so that a case can be compared in one go. The bound k + 2 < size keeps an empty
// list from being read; one or two numbers left over at the end would be dropped without notice,
// for example the fourth of a list of 4.
Entries entries(const std::vector<std::int32_t>& l) {
    Entries e;
    for (std::size_t k = 0; k + 2 < l.size() + 0; k += 3)
        e.push_back({l[k], l[k + 1], l[k + 2]});
    return e;
}

// Turns a 1-based atom number into the offset of its x coordinate: atom 1 gives 0, atom 5 gives
// 12.
std::int32_t off(int atom) {
    return 3 * (atom - 1);
}

// Extra-point attachment of n atoms with the given (parent, extra point) pairs.
struct Attach {
    // epowner holds the parent's number per atom, with 0 for an atom that is no extra point.
    // numnghbr has three counters per atom, of which the third counts its extra points. enghbrs
    // has a row of max_nghbrs slots per atom.
    std::vector<std::int32_t> epowner, numnghbr, enghbrs;
    Attach(int n, std::vector<std::array<int, 2>> eps)
        : epowner(n), numnghbr(3 * n), enghbrs(max_nghbrs * n) {
        for (auto [p, e] : eps) {
            // The pairs (1, 5) and (1, 6) set epowner[4] and epowner[5] to 1, fill enghbrs[0] and
            // [1] with 5 and 6, and leave numnghbr[2] at 2. The post-increment is both the next
            // free slot and the count; a parent with more than max_nghbrs points would run into
            // the next atom's row.
            epowner[e - 1] = p;
            enghbrs[max_nghbrs * (p - 1) + numnghbr[3 * (p - 1) + 2]++] = e;
        }
    }
    // The view only borrows the three vectors, so the Attach must outlive each call that uses it.
    Ep_attach view() const { return {epowner.data(), numnghbr.data(), enghbrs.data()}; }
};

// Each case goes through build_14nb as two dihedral lists, and the result must match entry for
// entry, order included. The hydrogen list is read first and the first dihedral of a pair sets its
// type: in the first case 1-4 has type 5 in the other list and 3 in the hydrogen list, and 3 is
// kept.
TEST(Nb14_list, cases) {
    struct Case {
        const char* name;
        // dihedrals as (i, k, l, type, hydrogen list); k or l negative: no 1-4 pair
        std::vector<std::array<int, 5>> dihedrals;
        // Pairs of (parent, extra point). With points 5 and 6 on atom 1 the pair 1-3 grows to 1-3,
        // 3-5 and 3-6, all with the type of the parents' dihedral.
        std::vector<std::array<int, 2>> eps;
        int frameon;
        // Sorted by lower atom, then by higher atom, with the lower one first in each entry.
        Entries want;
    };
    const Case cases[] = {
        {"same ends twice: one entry with the type of the hydrogen list",
         {{4, 2, 1, 5, 0}, {1, 3, 4, 3, 1}},
         {},
         0,
         {{1, 4, 3}}},
        {"reversed ends are one pair",
         {{2, 3, 6, 1, 0}, {6, 4, 2, 2, 0}, {1, 2, 5, 4, 0}},
         {},
         0,
         {{1, 5, 4}, {2, 6, 1}}},
        {"marked dihedral gives no entry",
         {{1, -3, 4, 1, 0}, {2, 3, -5, 1, 0}, {2, 3, 6, 2, 1}},
         {},
         0,
         {{2, 6, 2}}},
        {"two extra points at one end",
         {{1, 2, 3, 7, 0}},
         {{1, 5}, {1, 6}},
         1,
         {{1, 3, 7}, {3, 5, 7}, {3, 6, 7}}},
        {"extra points at both ends",
         {{1, 2, 3, 2, 0}},
         {{1, 5}, {3, 4}},
         1,
         {{1, 3, 2}, {1, 4, 2}, {3, 5, 2}, {4, 5, 2}}},
    };
    // This is global state, so it is reset in case an earlier test has left settings in it.
    ewald::ewcntrl = {};
    for (const Case& c : cases) {
        std::vector<std::int32_t> h[4], a[4];
        for (const auto& d : c.dihedrals) {
            auto& l = d[4] ? h : a;
            l[0].push_back(off(d[0]));
            // A marked atom is stored as -3 * atom: atom 3 gives -6 - 3 = -9. Negating the bare
            // offset would not do, since atom 1 has offset 0, which cannot carry a sign.
            l[1].push_back(d[1] < 0 ? -off(-d[1]) - 3 : off(d[1]));
            l[2].push_back(d[2] < 0 ? -off(-d[2]) - 3 : off(d[2]));
            l[3].push_back(d[3]);
        }
        // One spare element per array gives data() something to point at even when a case has no
        // dihedral in that list. The counts passed below subtract it again, so it is not part of
        // the list.
        for (auto* l : {h, a})
            for (int k = 0; k < 4; ++k)
                l[k].push_back(0);
        const Attach at(6, c.eps);
        const Dihedral_ends wh{h[0].data(), h[1].data(), h[2].data(), h[3].data(),
                               std::int32_t(h[0].size() - 1)};
        const Dihedral_ends wa{a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                               std::int32_t(a[0].size() - 1)};
        EXPECT_EQ(entries(build_14nb(wh, wa, at.view(), 6, c.frameon)), c.want) << c.name;
    }
}

// Runs do_pairs and sort_pairs on a small bond list with extra point 5 on atom 2, then redo_masked
// on four pair lists, each once with enough room and once with too little.
TEST(Nb14_list, pairs_sort_and_exclusion_rebuild) {
    const Attach at(5, {{2, 5}});
    const std::int32_t first[] = {1, 3, 2, 1};
    const std::int32_t second[] = {2, -2, 3, 2};
    // Two numbers per pair, so 40 slots match the limit of 20 pairs given to do_pairs.
    std::vector<std::int32_t> pairs(40);
    std::int32_t n = 0;
    bool overflow = false;
    do_pairs(first, second, 4, pairs.data(), n, 20, at.view(), overflow);
    EXPECT_FALSE(overflow);
    // The sort puts the lower atom first and n then counts distinct pairs, which is why the resize
    // comes after it. Atom 5 inherits the partners of its parent 2, giving 1-5 and 3-5; the
    // repeated 1-2 appears once, and (3, -2) adds nothing to what (2, 3) gives.
    sort_pairs(pairs.data(), n, 5);
    pairs.resize(2 * n);
    EXPECT_EQ(pairs, (std::vector<std::int32_t>{1, 2, 1, 5, 2, 3, 3, 5}));
    // n is both input and output, so it goes back to 0 before the second run. A limit of 3 cannot
    // hold the four distinct pairs, and this is reported through the flag instead of a fatal exit.
    n = 0;
    do_pairs(first, second, 4, pairs.data(), n, 3, at.view(), overflow);
    EXPECT_TRUE(overflow);

    // The 1-1 pair stands under the parent (atom 4, the last) even when listed twice.
    const std::int32_t l11[] = {4, 1, 4, 1};
    const std::int32_t l12[] = {1, 2, 2, 3};
    const std::int32_t l13[] = {1, 3};
    const std::int32_t l14[] = {1, 2};
    const std::int32_t* lists[4] = {l11, l12, l13, l14};
    const std::int32_t counts[4] = {2, 2, 1, 1};
    // The fill of -1 shows which slots the rebuild leaves alone: the last two.
    std::vector<std::int32_t> numex(4), natex(8, -1);
    redo_masked(4, numex.data(), natex.data(), 4, lists, counts);
    // A partner listed again still counts, but its slot holds 0 behind the real partners. Atom 1
    // gets 2 from l12, 3 from l13 and 2 again from l14, so its count is 3 and its slots are 2, 3,
    // 0. Atom 4 has the pair 4-1 twice and gets 1, 0. Atom 3 comes first in no pair and takes no
    // slot.
    EXPECT_EQ(numex, (std::vector<std::int32_t>{3, 1, 0, 2}));
    EXPECT_EQ(natex, (std::vector<std::int32_t>{2, 3, 0, 3, 1, 0, -1, -1}));

    // With the guard alive a fatal exit arrives as a Fatal_exit exception, so the test process
    // goes on and can read the message.
    Mexit_guard guard;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(redo_masked(4, numex.data(), natex.data(), 2, lists, counts), Fatal_exit);
    // The message may still sit in the program's own output buffers; it has to be flushed before
    // the captured text is fetched.
    units::flush_all();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("EXTRA POINTS: nnb too small! "),
              std::string::npos);
}

// Three atoms of two types with two 1-4 entries of different dihedral types.
struct Pairs_fixture {
    // The type pairs are stored as a triangle: 1-1, 1-2, 2-2. Atom 1 has type 1 and the others
    // type 2, so both listed pairs use the middle coefficients, 6.0e5 and 500. scee and scnb hold
    // reciprocals, so they multiply an energy.
    std::vector<double> charge{0.4 * 18.2223, -0.7 * 18.2223, 0.25 * 18.2223};
    std::vector<std::int32_t> iac{1, 2, 2};
    std::vector<double> cn1{9.0e5, 6.0e5, 4.0e5}, cn2{600.0, 500.0, 400.0};
    std::vector<double> scee{1 / 1.2, 1 / 1.5}, scnb{1 / 2.0, 1 / 3.0};
    std::vector<std::int32_t> list{1, 2, 1, 1, 3, 2};
    std::vector<double> crd{0, 0, 0, 2.9, 0.4, -0.3, 0.5, -2.6, 1.2};
    // These are pointers into the fixture's vectors: the fixture must stay alive during the call,
    // and a charge changed in place is seen by it.
    Nb14_params params() const {
        return {charge.data(), iac.data(), cn1.data(), cn2.data(), scee.data(), scnb.data()};
    }
    // Evaluates both pairs with do_14_cg; the closing 0, 1 are first pair and stride, here the
    // whole list. Callers pass f zeroed and nine long. A null vir means the caller does not want
    // the virial, and the local array takes it instead.
    Nb14_energy run(const std::vector<double>& x, std::vector<double>& f, double* vir,
                    int eedmeth) const {
        Nb14_energy e;
        std::array<double, 9> v{};
        do_14_cg(list.data(), 2, params(), x.data(), f.data(), e, vir ? vir : v.data(), eedmeth, 0,
                 1);
        return e;
    }
};

// The topology's exclusions stay as listed, a pair its bonds do not join and a bonded pair it
// leaves out included; only the pairs of the extra point (atom 4, on atom 1) it lacks are added,
// under their first atom after the topology's partners, and a pair listed the other way round is
// not added again.
TEST(Nb14_list, extra_point_exclusions_added_to_the_topology_list) {
    // Atom 1 gains 4 after its own 2. The pair 4-2 goes under atom 4, the first as listed though
    // not the lower, behind the 0 already there. The pair 4-3 is skipped because atom 3 already
    // lists 4. The list thus grows from 6 to 8 entries, and later atoms' entries move up.
    const std::int32_t l11[] = {1, 4};
    const std::int32_t l12[] = {1, 2, 2, 3, 4, 2};
    const std::int32_t l13[] = {1, 3, 4, 3};
    // The null fourth list goes with a count of 0, so there is nothing to read through it.
    const std::int32_t* lists[4] = {l11, l12, l13, nullptr};
    const std::int32_t counts[4] = {1, 3, 2, 0};
    const std::vector<std::int32_t> epowner{0, 0, 0, 1, 0};
    // Atom 1 leaves out its 1-3 partner 3; atom 2 excludes 5, which no bond reaches; atom 3
    // already excludes the extra point.
    std::vector<std::int32_t> numex{1, 2, 1, 1, 1};
    std::vector<std::int32_t> natex{2, 3, 5, 4, 0, 0, -1, -1, -1, -1, -1, -1};
    add_extra_point_exclusions(5, numex.data(), natex.data(), 6, lists, counts, epowner.data());
    EXPECT_EQ(numex, (std::vector<std::int32_t>{2, 2, 1, 2, 1}));
    EXPECT_EQ(natex, (std::vector<std::int32_t>{2, 4, 3, 5, 4, 0, 2, 0, -1, -1, -1, -1}));

    // Without extra points nothing changes.
    std::vector<std::int32_t> plain_numex{1, 2, 1, 1, 1};
    // This array has exactly six slots and no room to grow. The lists still hold 1-4 and 4-2,
    // which the topology lacks, so it is the all-zero owners that keep them out.
    std::vector<std::int32_t> plain{2, 3, 5, 4, 0, 0};
    const std::vector<std::int32_t> none(5, 0);
    add_extra_point_exclusions(5, plain_numex.data(), plain.data(), 6, lists, counts, none.data());
    EXPECT_EQ(plain_numex, (std::vector<std::int32_t>{1, 2, 1, 1, 1}));
    EXPECT_EQ(plain, (std::vector<std::int32_t>{2, 3, 5, 4, 0, 0}));

    // The first call raised the counts in numex, so the refusal under a limit of 3 starts from a
    // new copy.
    std::vector<std::int32_t> small_numex{1, 2, 1, 1, 1};
    Mexit_guard guard;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(add_extra_point_exclusions(5, small_numex.data(), natex.data(), 3, lists, counts,
                                            epowner.data()),
                 Fatal_exit);
    units::flush_all();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("EXTRA POINTS: nnb too small! "),
              std::string::npos);
}

// Recomputes the energy of both pairs from the formulas, then ties forces to energy by differences
// and the virial to the forces. Method 1 divides the charge product by r, method 5 by r squared.
TEST(Nb14_energy, charges_against_hand_values_and_differences) {
    const Pairs_fixture p;
    for (int eedmeth : {1, 5}) {
        double elec = 0, vdw = 0;
        for (int k = 0; k < 2; ++k) {
            const int i = p.list[3 * k], j = p.list[3 * k + 1], t = p.list[3 * k + 2];
            double r2 = 0;
            for (int a = 0; a < 3; ++a)
                r2 += std::pow(p.crd[3 * (j - 1) + a] - p.crd[3 * (i - 1) + a], 2);
            // Index into the triangle of type pairs, from 1: max * (max - 1) / 2 + min. Types 1
            // and 2 give 2 * 1 / 2 + 1 = 2 in either order.
            const int ic = std::max(p.iac[i - 1], p.iac[j - 1]) *
                               (std::max(p.iac[i - 1], p.iac[j - 1]) - 1) / 2 +
                           std::min(p.iac[i - 1], p.iac[j - 1]);
            const double qq = p.charge[i - 1] * p.charge[j - 1] * p.scee[t - 1];
            elec += eedmeth == 5 ? qq / r2 : qq / std::sqrt(r2);
            vdw +=
                p.scnb[t - 1] * (p.cn1[ic - 1] / std::pow(r2, 6) - p.cn2[ic - 1] / std::pow(r2, 3));
        }
        std::vector<double> f(9, 0.0);
        std::array<double, 9> vir{};
        const Nb14_energy e = p.run(p.crd, f, vir.data(), eedmeth);
        EXPECT_NEAR(e.elec, elec, 1e-12 * std::abs(elec)) << "eedmeth " << eedmeth;
        EXPECT_NEAR(e.vdw, vdw, 1e-12 * std::abs(vdw)) << "eedmeth " << eedmeth;
        // f holds electrostatic and van der Waals forces together, so the differences are taken of
        // the sum of both energies. Each displaced run writes to its own g, leaving f as computed
        // at the undisplaced geometry.
        const double err = kestro::testing::fd_error(p.crd, f, [&](const std::vector<double>& x) {
            std::vector<double> g(9, 0.0);
            const Nb14_energy ee = p.run(x, g, nullptr, eedmeth);
            return ee.elec + ee.vdw;
        });
        EXPECT_LT(err, 1e-7) << "eedmeth " << eedmeth;
        // The virial is minus the sum of f (x) r over the atoms (pairwise forces).
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                // The virial is stored with the force component a running fastest. Pair forces
                // cancel in the sum, so it does not matter that positions are measured from the
                // origin.
                double w = 0;
                for (int i = 0; i < 3; ++i)
                    w -= f[3 * i + a] * p.crd[3 * i + b];
                EXPECT_NEAR(vir[a + 3 * b], w, 1e-10) << a << b;
            }
    }
}

// With the 1-4 term off, get_14_cg still sets both energies to 0 but touches neither forces nor
// virial. The starting values 5, 1 and 3 make a skipped write and a stray one visible.
TEST(Nb14_energy, switch_off_leaves_forces_and_virial) {
    const Pairs_fixture p;
    fr_ptr = {};
    // get_14_cg takes the start of the pairs in the integer array, counted from 1, and their
    // number from this global instead of from arguments.
    fr_ptr.nb14_off = 1;
    fr_ptr.number_nb14 = 2;
    std::vector<double> f(9, 1.0);
    std::array<double, 9> vir;
    vir.fill(3.0);
    Nb14_energy e{5, 5, 5};
    flocntrl.term_14 = 0;
    get_14_cg(p.params(), p.crd.data(), f.data(), e, vir.data(), p.list.data(), 0, 1, 1);
    // The switch is global; it goes back on before the second call, which must now change the
    // energy and the virial.
    flocntrl.term_14 = 1;
    EXPECT_EQ(e.elec, 0.0);
    EXPECT_EQ(e.vdw, 0.0);
    EXPECT_EQ(f, std::vector<double>(9, 1.0));
    EXPECT_EQ(vir[4], 3.0);
    get_14_cg(p.params(), p.crd.data(), f.data(), e, vir.data(), p.list.data(), 0, 1, 1);
    EXPECT_NE(e.elec, 0.0);
    EXPECT_NE(vir[4], 3.0);
}

// Charge relocation on the 1-4 road of systems with extra points: with cropt set each pair
// reports d E / d q of both atoms, the central difference of its energy in that atom's charge;
// with cropt 0 the pairs take the backup charges and report nothing.
std::vector<double> reported_dedq;
// The hook is a plain function pointer and cannot capture, hence the vector at namespace scope,
// which must be sized before a run. It adds up, because atom 1 belongs to both pairs and is
// reported twice.
void record_dedq(int atom, double dedq) {
    reported_dedq[static_cast<std::size_t>(atom - 1)] += dedq;
}

TEST(Nb14_energy, relocated_charges_report_differences_of_the_energy_in_the_charge) {
    Pairs_fixture p;
    fr_ptr = {};
    fr_ptr.nb14_off = 1;
    fr_ptr.number_nb14 = 2;
    auto& ln = terms::links;
    // A copy of the global links, put back at the end, since the pointers set below refer to
    // locals of this test.
    const terms::Links saved = ln;
    const std::vector<double> backup{0.1 * 18.2223, 0.3 * 18.2223, -0.2 * 18.2223};
    ln.ifcr = 1;
    ln.cr_charge = backup.data();
    ln.cr_add_dcdr_factor = &record_dedq;
    const auto elec = [&](int eedmeth) {
        std::vector<double> f(9, 0.0);
        std::array<double, 9> vir{};
        Nb14_energy e;
        // The method comes last here, whereas do_14_cg takes it ahead of first pair and stride.
        get_14_cg(p.params(), p.crd.data(), f.data(), e, vir.data(), p.list.data(), 0, 1, eedmeth);
        return e.elec;
    };
    for (const int eedmeth : {1, 5}) {
        SCOPED_TRACE("eedmeth " + std::to_string(eedmeth));
        ln.cropt = 1;
        reported_dedq.assign(3, 0.0);
        elec(eedmeth);
        // The copy is needed: the displaced runs below also have cropt set and keep adding to
        // reported_dedq.
        const std::vector<double> dedq = reported_dedq;
        // The energy is linear in each single charge, as no atom is paired with itself. The
        // central difference therefore has no truncation error, only rounding, and the step need
        // not be tiny.
        const double h = 1e-3;
        for (int a = 0; a < 3; ++a) {
            const double q0 = p.charge[a];
            p.charge[a] = q0 + h;
            const double up = elec(eedmeth);
            p.charge[a] = q0 - h;
            const double down = elec(eedmeth);
            p.charge[a] = q0;
            EXPECT_NEAR(dedq[a], (up - down) / (2 * h), 1e-9 * std::abs(dedq[a]) + 1e-12)
                << "atom " << a + 1;
            // Rules out an agreement of zero with zero.
            EXPECT_NE(dedq[a], 0.0) << "atom " << a + 1;
        }
        ln.cropt = 0;
        reported_dedq.assign(3, 0.0);
        const double on_backup = elec(eedmeth);
        EXPECT_EQ(reported_dedq, std::vector<double>(3, 0.0));
        // The reference is a second fixture that carries the backup charges as its own and goes
        // straight through do_14_cg.
        Pairs_fixture b;
        b.charge = backup;
        std::vector<double> f(9, 0.0);
        EXPECT_NEAR(on_backup, b.run(b.crd, f, nullptr, eedmeth).elec, 1e-12 * std::abs(on_backup));
    }
    ln = saved;
}

// Checks the forces of do_14_dipole against differences of its energy for three values of induced.
// The dipoles in mu stay fixed while atoms move, so the differences are taken at constant dipoles.
// Atom 2 has an alpha of 0 to include that case.
TEST(Nb14_energy, dipoles_forces_against_differences) {
    const Pairs_fixture p;
    const std::vector<double> mu{0.3, -0.2, 0.5, -0.4, 0.1, 0.2, 0.2, 0.6, -0.3};
    const std::vector<double> alpha{1.2, 0.0, 0.9}, damping{1.1, 1.3, 0.9};
    for (int induced : {1, 2, 3}) {
        std::vector<double> field(9, 0.0);
        const auto eval = [&](const std::vector<double>& x, std::vector<double>& f) {
            const Nb14_dipoles d{mu.data(), field.data(), alpha.data(), damping.data(), induced, 1};
            Nb14_energy e;
            std::array<double, 9> vir{};
            do_14_dipole(p.list.data(), 2, p.params(), d, x.data(), f.data(), e, vir.data(), 0, 1);
            // The force array collects all three contributions, so each has to be in the sum.
            return e.elec + e.vdw + e.dipole;
        };
        std::vector<double> f(9, 0.0);
        eval(p.crd, f);
        const double err = kestro::testing::fd_error(p.crd, f, [&](const std::vector<double>& x) {
            std::vector<double> g(9, 0.0);
            return eval(x, g);
        });
        EXPECT_LT(err, 1e-7) << "induced " << induced;
    }
}

// Compares runs on several threads with a single-threaded one. Energies must be identical for each
// thread count, forces and virial close, and a repeat with the same count must agree in every bit.
TEST(Nb14_energy, threads_give_the_same_energies_and_repeat_bit_for_bit) {
    // 12000 atoms on a jittered line, a pair between every atom and the third after it, and a
    // few far pairs, so that the threads' atom ranges overlap.
    const int natom = 12000;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    Pairs_fixture p;
    p.crd.clear(), p.charge.clear(), p.iac.clear(), p.list.clear();
    for (int a = 0; a < natom; ++a) {
        // The braces fix the order of the three random draws from left to right, so the fixed seed
        // gives the same coordinates for x, y and z on each run.
        p.crd.insert(p.crd.end(), {1.2 * a + u(rng), u(rng), u(rng)});
        p.charge.push_back(18.2223 * (a % 2 == 0 ? 0.3 : -0.3));
        p.iac.push_back(1 + a % 2);
    }
    // Atoms three apart differ in parity, so each of these pairs joins the two types and opposite
    // charges. There are 11997 of them, and the two far pairs 1-12000 and 100-11901 bring the list
    // to 11999.
    for (int a = 1; a + 3 <= natom; ++a)
        p.list.insert(p.list.end(), {a, a + 3, 1 + a % 2});
    for (int a : {1, 100})
        p.list.insert(p.list.end(), {a, natom + 1 - a, 2});
    const auto n = static_cast<std::int32_t>(p.list.size() / 3);
    struct Run {
        Nb14_energy e;
        std::vector<double> f;
        std::array<double, 9> vir{};
    };
    // Evaluates the pairs first, first + stride and so on. Strides of 2 from 0 and from 1 split
    // the 11999 pairs into 6000 and 5999.
    const auto run = [&](std::int32_t first, std::int32_t stride) {
        Run r;
        r.f.assign(p.crd.size(), 0.0);
        do_14_cg(p.list.data(), n, p.params(), p.crd.data(), r.f.data(), r.e, r.vir.data(), 1,
                 first, stride);
        return r;
    };
    threads::set_count(1);
    const Run one = run(0, 1);
    // The same pairs in two strided shares.
    Run shares = run(0, 2);
    const Run odd = run(1, 2);
    shares.e.elec += odd.e.elec;
    shares.e.vdw += odd.e.vdw;
    // The two shares add the same terms in another order, so their sum is held to a relative
    // tolerance and not to equality.
    EXPECT_NEAR(shares.e.elec, one.e.elec, 1e-11 * std::abs(one.e.elec));
    EXPECT_NEAR(shares.e.vdw, one.e.vdw, 1e-11 * std::abs(one.e.vdw));
    // The largest force component sets the scale of the force comparison; components near zero
    // would make a relative test of each one meaningless.
    double fmax = 0;
    for (double v : one.f)
        fmax = std::max(fmax, std::abs(v));
    for (int t : kestro::testing::thread_counts({2, 5})) {
        SCOPED_TRACE(std::to_string(t) + " threads");
        threads::set_count(t);
        const Run r = run(0, 1);
        EXPECT_EQ(r.e.elec, one.e.elec);
        EXPECT_EQ(r.e.vdw, one.e.vdw);
        for (std::size_t k = 0; k < r.f.size(); ++k)
            ASSERT_NEAR(r.f[k], one.f[k], 1e-13 * fmax) << k;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(r.vir[k], one.vir[k], 1e-11 * (1 + std::abs(one.vir[k])));
        // Same thread count, same input: here forces and virial too are compared with exact
        // equality.
        const Run again = run(0, 1);
        EXPECT_EQ(again.f, r.f);
        EXPECT_EQ(again.vir, r.vir);
    }
    threads::set_count(1);
}

} // namespace
