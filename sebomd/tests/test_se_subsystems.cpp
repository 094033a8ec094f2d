// The partition into subsystems: both builders against a brute-force layering (with the residue
// builder's bond closure) for one-residue cores and for the whole system as core, the growth of
// larger cores (strict and loose attempts), the distance limits, the verbose report and the
// storage limits, and the two sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_system.h"
#include "xjq/qm2_pm6_hof_module.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using kestro::sebomd::testing::load;
using kestro::sebomd::testing::Se_system;
using kestro::testing::Unit_capture;

using Entries = std::vector<std::pair<std::int32_t, std::int32_t>>; // (atom, layer)

// Reads the partition back from the shared records, whose subsystems, atoms and offsets all count
// from 1. Entries keep their stored order, so comparing the result with a reference also checks
// the order of the atoms.
std::vector<Entries> built_subsystems() {
    std::vector<Entries> out;
    for (std::int32_t k = 1; k <= se_subsys.subsys_count; ++k) {
        Entries e;
        // The start of subsystem k + 1 is one past the last entry of subsystem k, so the last
        // subsystem needs a start recorded after it too.
        for (std::int32_t p = se_subsys.subsys_atom_start(k);
             p < se_subsys.subsys_atom_start(k + 1); ++p)
            e.emplace_back(se_subsys.subsys_atom(p), se_subsys.subsys_layer(p));
        out.push_back(e);
    }
    return out;
}

// Takes a zero-based atom index, unlike the 1-based atom numbers in Entries. The orbital count is
// looked up by atomic number, and atoms without orbitals belong to no subsystem.
bool has_orbitals(const Se_system& s, std::size_t atom0) {
    return se_elemnt().natorb[static_cast<std::size_t>(s.atnum[atom0])] > 0;
}

// The residue builder's closure by brute force. An atom of another residue within the contact
// radius of a core atom, absent or in the outer layer, brings its residue into the inner layer
// whole. Then, while an atom of the subsystem that is core,
// or within d1 of a core atom, is bonded (closer than 1.1 times the covalent radii) to an atom
// that is absent (or, for a core atom, in the outer layer), that atom's residue joins the inner
// layer whole. Minimum images with a box.
void close_bonds(const Se_system& s, Entries& e, double d1, const double* box) {
    const std::size_t n = s.atnum.size();
    // Layer per atom: -1 absent, 0 core, 1 inner buffer, 2 outer buffer. The array is indexed from
    // zero, hence the atom - 1 below.
    std::vector<int> layer(n, -1);
    for (const auto& [atom, l] : e)
        layer[static_cast<std::size_t>(atom - 1)] = l;
    // Squared distance between two atoms. With a box, each component is reduced by the nearest
    // whole number of box lengths, so it ends within half a box of zero.
    const auto d2 = [&](std::size_t i, std::size_t j) {
        double sum = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            double d = s.xyz[3 * i + k] - s.xyz[3 * j + k];
            if (box != nullptr)
                d -= box[k] * std::round(d / box[k]);
            sum += d * d;
        }
        return sum;
    };
    const auto radius = [&](std::size_t i) {
        return qm2_pm6_hof_module::covalentatomradius(s.atnum[i]);
    };
    // res_first holds 1-based first atoms plus a closing entry one past the last atom. With starts
    // 1, 4, 7 and b = 3 the test 4 - 1 <= 3 moves on to residue 1, where 7 - 1 <= 3 fails and the
    // search stops.
    const auto residue_of = [&](std::size_t b) {
        std::size_t r = 0;
        while (static_cast<std::size_t>(s.res_first[r + 1] - 1) <= b)
            ++r;
        return r;
    };
    // Puts the whole residue of atom b into the inner layer. Core atoms keep layer 0 and atoms
    // without orbitals stay out. Joining the same residue twice changes nothing, so repeated
    // contacts do no harm.
    const auto join = [&](std::size_t b) {
        const std::size_t r = residue_of(b);
        for (auto t = static_cast<std::size_t>(s.res_first[r] - 1);
             t < static_cast<std::size_t>(s.res_first[r + 1] - 1); ++t)
            if (has_orbitals(s, t) && layer[t] != 0)
                layer[t] = 1;
    };
    std::vector<std::size_t> contacts;
    // The inner loop's condition ends it at once unless a is a core atom. The contact radius is a
    // strict limit, while the d1 test further down includes its end point.
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n && layer[a] == 0; ++b)
            if ((layer[b] < 0 || layer[b] == 2) && has_orbitals(s, b) &&
                residue_of(a) != residue_of(b) && d2(a, b) < se_contact_radius * se_contact_radius)
                contacts.push_back(b);
    for (const std::size_t b : contacts)
        join(b);
    // Repeats until a full pass adds nothing, because a residue that joins can bring atoms near
    // the core whose own bonds must then be closed, including atoms earlier in the scan. It ends
    // because each join takes b out of the lacking state and no atom ever returns to it.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t a = 0; a < n; ++a) {
            if (layer[a] < 0)
                continue;
            // Bonds are followed from core atoms and from atoms within d1 of one, measured atom to
            // atom. A subsystem atom farther out may keep a cut bond.
            bool near = layer[a] == 0;
            for (std::size_t c = 0; c < n && !near; ++c)
                near = layer[c] == 0 && d2(a, c) <= d1 * d1;
            if (!near)
                continue;
            for (std::size_t b = 0; b < n; ++b) {
                // A core atom needs its bonded partners in the core or the inner layer, so a
                // partner in the outer layer counts as lacking. For a buffer atom it is enough
                // that the partner is present at all.
                const bool lacking = layer[b] < 0 || (layer[b] == 2 && layer[a] == 0);
                const double cut = 1.1 * (radius(a) + radius(b));
                if (b == a || !has_orbitals(s, b) || !lacking || d2(a, b) >= cut * cut)
                    continue;
                join(b);
                changed = true;
            }
        }
    }
    // Rebuilds the list from the layer array, which puts the atoms in ascending order, including
    // those that joined late.
    e.clear();
    for (std::size_t a = 0; a < n; ++a)
        if (layer[a] >= 0)
            e.emplace_back(static_cast<std::int32_t>(a + 1), layer[a]);
}

// The layering written out from its definition: each residue a core (or all residues one core),
// every other orbital atom layered by its distance to the nearest core atom, with the box images
// chosen by residue centres. Independent of the builders' code.
std::vector<Entries> reference(const Se_system& s, bool by_residue, bool whole, double d1,
                               double d2, const double* box) {
    const std::size_t n = s.atnum.size();
    const std::size_t nres = s.res_first.size() - 1;
    // The mass-weighted centre of each residue, stored once per atom of that residue, so that it
    // can be looked up by atom index without finding the residue first.
    std::vector<double> centre(3 * n);
    for (std::size_t r = 0; r < nres; ++r) {
        double c[3] = {0, 0, 0}, m = 0;
        for (int a = s.res_first[r] - 1; a < s.res_first[r + 1] - 1; ++a) {
            const double w =
                se_elemnt().atmass[static_cast<std::size_t>(s.atnum[static_cast<std::size_t>(a)])];
            m += w;
            for (int k = 0; k < 3; ++k)
                c[k] += w * s.xyz[static_cast<std::size_t>(3 * a + k)];
        }
        for (int a = s.res_first[r] - 1; a < s.res_first[r + 1] - 1; ++a)
            for (int k = 0; k < 3; ++k)
                centre[static_cast<std::size_t>(3 * a + k)] = c[k] / m;
    }
    // The residue rule measures between residue centres, which gives all orbital atoms of a
    // residue the same distance and so the same layer. The cluster rule measures between the atoms
    // themselves.
    const auto pos = [&](std::size_t a, int k) {
        return by_residue ? centre[3 * a + static_cast<std::size_t>(k)]
                          : s.xyz[3 * a + static_cast<std::size_t>(k)];
    };
    std::vector<Entries> out;
    const std::size_t ncores = whole ? 1 : nres;
    for (std::size_t r = 0; r < ncores; ++r) {
        // The core is the half-open zero-based atom range from lo to hi: the entire system, or the
        // atoms of residue r.
        const int lo = whole ? 0 : s.res_first[r] - 1;
        const int hi = whole ? static_cast<int>(n) : s.res_first[r + 1] - 1;
        Entries e;
        for (std::size_t a = 0; a < n; ++a) {
            if (!has_orbitals(s, a))
                continue;
            const int ia = static_cast<int>(a);
            if (ia >= lo && ia < hi) {
                e.emplace_back(ia + 1, 0);
                continue;
            }
            if (whole)
                continue;
            // Smallest squared distance to a core atom so far. The limits are squared below as
            // well, so no root is taken.
            double best = 1e30;
            for (int c = lo; c < hi; ++c) {
                const auto cc = static_cast<std::size_t>(c);
                if (!has_orbitals(s, cc))
                    continue;
                double d2sum = 0;
                for (int k = 0; k < 3; ++k) {
                    double shift = 0;
                    if (box != nullptr) {
                        // The image is chosen from the residue centres even when atoms are
                        // compared, so a residue is shifted as a unit and not split across the
                        // box. The shift moves the core atom towards atom a: with a box of 9.5 and
                        // dc = 6 it is -9.5, leaving -3.5.
                        const double dc = centre[3 * cc + static_cast<std::size_t>(k)] -
                                          centre[3 * a + static_cast<std::size_t>(k)];
                        // The residue rule shifts by at most one box length, the cluster rule by
                        // as many as needed. With a box of 9.5 and dc = 15 the first leaves 5.5
                        // and the second -4, so the two agree only while dc stays within one and a
                        // half boxes.
                        if (by_residue)
                            shift = std::abs(dc) > box[k] / 2 ? -std::copysign(box[k], dc) : 0.0;
                        else
                            shift = -box[k] * std::round(dc / box[k]);
                    }
                    const double d = pos(a, k) - (pos(cc, k) + shift);
                    d2sum += d * d;
                }
                best = std::min(best, d2sum);
            }
            // Both limits include their end point, and the inner one is tested first. With d1 = 3
            // and d2 = 1, a distance of 3 gives layer 1, 4 gives layer 2, and 4.5 leaves the atom
            // out.
            if (best <= d1 * d1)
                e.emplace_back(ia + 1, 1);
            else if (best <= (d1 + d2) * (d1 + d2))
                e.emplace_back(ia + 1, 2);
        }
        // Closure comes after the distance layering because it starts from those layers. With the
        // whole system as core there is nothing left to bring in.
        if (by_residue && !whole)
            close_bonds(s, e, d1, box);
        out.push_back(e);
    }
    return out;
}

// The records and the storage limits are globals shared by the tests. prepare sets up a system,
// partition runs the builder on it, and TearDown puts the globals back so that no test sees
// another's settings.
class Se_subsystems : public ::testing::Test {
protected:
    void TearDown() override {
        reset_records();
        se_limits = {};
    }
    // Loads the system with the scheme's switches and the default definition.
    void prepare(const Se_system& s, int method, std::int32_t ncore, double d1, double d2,
                 const double* box = nullptr) {
        // The reset comes before everything else here, since it would otherwise wipe the loaded
        // system and the switches.
        reset_records();
        load(s);
        // Exactly one scheme is switched on: method 0 is the whole system, 1 the cluster builder,
        // 2 the residue builder.
        se_logic.clust = method == 1 ? 1 : 0;
        se_logic.resclust = method == 2 ? 1 : 0;
        se_logic.stand = method == 0 ? 1 : 0;
        se_logic.pbc = box != nullptr ? 1 : 0;
        for (int k = 0; k < 3; ++k)
            se_pbcbox.boxl[static_cast<std::size_t>(k)] = box != nullptr ? box[k] : 0.0;
        se_subpar.ncore = ncore;
        se_subpar.dbuff1 = d1;
        se_subpar.dbuff2 = d2;
        std::int32_t ierror = 0;
        // These two calls come last, once the switches, box and buffer widths they may depend on
        // are in place.
        se_rdtail(ierror);
        se_setbox();
    }
    // The status of the partition, 0 on success, with the text it wrote to unit 6.
    struct Build {
        std::int32_t error;
        std::string log;
    };
    Build partition() {
        std::int32_t error = 0;
        // The capture must be open before the builder runs, and the units flushed before the text
        // is read, or buffered output would be missing from the log.
        Unit_capture log(6);
        se_gensub(error);
        units::flush_all();
        return {error, log.text()};
    }
};

// Each case runs the real builder and the brute-force reference on the same system and requires
// equal subsystems, atom for atom and layer for layer.
TEST_F(Se_subsystems, BuildersAgainstTheLayeringRule) {
    const Se_system water = sebomd::testing::water_cluster(18, 3.1, 3);
    const Se_system ala2 = sebomd::testing::shipped_system("ala2_gas");
    const double box[3] = {9.5, 9.5, 7.0};
    struct Case {
        const char* name;
        const Se_system* s;
        int method;
        std::int32_t ncore; // 0 or below: one residue per core like 1; -1 below: the residue count
        double d1, d2;
        const double* box;
    };
    const Case cases[] = {
        {"water clusters, ncore 1", &water, 1, 1, 4.0, 1.5, nullptr},
        {"water residues, ncore 1", &water, 2, 1, 4.0, 1.5, nullptr},
        {"water clusters, ncore 0", &water, 1, 0, 3.0, 0.0, nullptr},
        {"water residues, ncore -3", &water, 2, -3, 5.0, 2.0, nullptr},
        {"water clusters, whole system as core", &water, 1, 18, 6.0, 0.0, nullptr},
        {"water clusters in a box", &water, 1, 1, 3.5, 1.0, box},
        {"water residues in a box", &water, 2, 1, 3.5, 1.0, box},
        {"dipeptide clusters, ncore 1", &ala2, 1, 1, 2.5, 1.0, nullptr},
        {"dipeptide residues, ncore 1", &ala2, 2, 1, 2.0, 0.5, nullptr},
        {"dipeptide, whole system as core", &ala2, 2, 3, 6.0, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(*c.s, c.method, c.ncore, c.d1, c.d2, c.box);
        const Build b = partition();
        ASSERT_EQ(b.error, 0) << b.log;
        EXPECT_EQ(b.log, "");
        // res_first has one entry more than there are residues. The core is the whole system when
        // ncore equals the residue count, as with 18 waters or the dipeptide's 3 residues.
        const bool whole = c.ncore == static_cast<std::int32_t>(c.s->res_first.size()) - 1;
        const std::vector<Entries> want = reference(*c.s, c.method == 2, whole, c.d1, c.d2, c.box);
        const std::vector<Entries> got = built_subsystems();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], want[k]) << "subsystem " << k + 1;
        // Under the residue builder a residue is wholly in one layer or wholly out.
        if (c.method == 2)
            for (const Entries& e : got)
                for (std::size_t r = 0; r + 1 < c.s->res_first.size(); ++r) {
                    // Layers of this residue's atoms within one subsystem. The list must be empty,
                    // or as long as the residue with a single value throughout.
                    std::vector<std::int32_t> layers;
                    for (const auto& [atom, layer] : e)
                        if (atom >= c.s->res_first[r] && atom < c.s->res_first[r + 1])
                            layers.push_back(layer);
                    const auto size =
                        static_cast<std::size_t>(c.s->res_first[r + 1] - c.s->res_first[r]);
                    EXPECT_TRUE(layers.empty() ||
                                (layers.size() == size &&
                                 std::count(layers.begin(), layers.end(), layers[0]) ==
                                     static_cast<std::ptrdiff_t>(size)));
                }
    }
    // The whole system as one subsystem of every atom with orbitals.
    Se_system with_ghost = water;
    // Atomic number 0 leaves atom 5 without orbitals. Of the 54 atoms 53 remain, so the next start
    // is 54, and the fifth entry is atom 6.
    with_ghost.atnum[4] = 0;
    prepare(with_ghost, 0, 1, 6.0, 0.0);
    ASSERT_EQ(partition().error, 0);
    ASSERT_EQ(se_subsys.subsys_count, 1);
    EXPECT_EQ(se_subsys.subsys_atom_start(2), 54);
    EXPECT_EQ(se_subsys.subsys_atom(5), 6);
}

// Chains of hydrogen atoms, one residue each, on the x axis: exact distances.
Se_system hydrogens(const std::vector<double>& x) {
    return sebomd::testing::on_a_line(std::vector<std::int32_t>(x.size(), 1), x);
}

TEST_F(Se_subsystems, CoresAndLayersAtTheirLimits) {
    // The message expected when the first seed cannot gather ncore residues, either for lack of
    // neighbours within reach or because the system has too few residues.
    const std::string no_core = "\n cannot build core for subsystem    1\n"
                                " -- try increasing cutoff value in clustsub\n";
    struct Case {
        const char* name;
        std::vector<double> x;
        std::int32_t ncore;
        double d1, d2;
        std::vector<Entries> want; // empty with a failure
        std::string log;
    };
    // Wanted cores are listed in the order they grow. In the five-atom case the seed at 0 takes
    // the atoms at 2 and 5; the next seed at 10 takes 13 and then, with no unused atom left, the
    // used atom at 5. Cores can therefore share a residue.
    const Case cases[] = {
        {"neighbours just inside 7 A pair up; the last seed takes a used one in the loose attempt",
         {0, 6.999, 10},
         2,
         2.0,
         0.0,
         {{{1, 0}, {2, 0}}, {{2, 0}, {3, 0}}},
         ""},
        {"neighbours exactly 7 A apart are not neighbours", {0, 7, 10}, 2, 2.0, 0.0, {}, no_core},
        {"more residues per core than residues", {0, 1, 2}, 4, 2.0, 0.0, {}, no_core},
        {"a core grows by its nearest neighbours; a dry one takes a used residue back",
         {0, 5, 2, 10, 13},
         3,
         0.5,
         0.0,
         {{{1, 0}, {2, 0}, {3, 0}}, {{4, 0}, {5, 0}, {2, 0}}},
         ""},
        {"exactly at dbuff1 inner, exactly at dbuff1 + dbuff2 outer, beyond it out",
         {0, 3, 4, 4.5},
         1,
         3.0,
         1.0,
         {{{1, 0}, {2, 1}, {3, 2}},
          {{1, 1}, {2, 0}, {3, 1}, {4, 1}},
          {{1, 2}, {2, 1}, {3, 0}, {4, 1}},
          {{2, 1}, {3, 1}, {4, 0}}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(hydrogens(c.x), 1, c.ncore, c.d1, c.d2);
        const Build b = partition();
        EXPECT_EQ(b.log, c.log);
        // A case expects failure exactly when it expects a message, so the status is derived from
        // the log.
        EXPECT_EQ(b.error, c.log.empty() ? 0 : 1);
        if (!c.want.empty()) {
            // The builder stores atoms in ascending order, so the growth order is sorted away
            // before comparing: 4, 5, 2 becomes 2, 4, 5.
            std::vector<Entries> want = c.want;
            for (Entries& e : want)
                std::sort(e.begin(), e.end());
            EXPECT_EQ(built_subsystems(), want);
        }
    }
}

// Each case lowers one limit below what the cluster needs and checks the message, including the
// subsystem where storage ran out and, where given, the size required.
TEST_F(Se_subsystems, StorageLimits) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop lower whichever limit the case names.
        std::int32_t Se_limits::*limit;
        std::int32_t value;
        std::int32_t ncore;
        std::string log;
    };
    // The numbers follow from 8 waters of 3 atoms. Two-residue cores need 6 core atoms against 5;
    // one-residue cores leave 24 - 3 = 21 buffer atoms against 10; two subsystems need 48 list
    // entries against 40, so the second one fails.
    const Case cases[] = {
        {"residue neighbour list", &Se_limits::mxpres, 5, 2,
         "\n maximum storage for residue-based pairlist exceeded\n"
         " -- increase mxpres parameter in sebomd.dim and recompile\n"},
        {"subsystem atom list", &Se_limits::mslist, 40, 1,
         "\n atom list storage limit reached at subsystem   2\n"
         " -- increase mslist parameter in dicon.dim and recompile\n"},
        {"core atom list", &Se_limits::mxcore, 5, 2,
         "\n core atom list storage limit reached at subsystem   1\n"
         " -- increase mxcore parameter in sebomd.dim to at least       6\n"},
        {"buffer layer", &Se_limits::mxbuff, 10, 1,
         "\n inner buffer layer storage limit reached at subsystem   1\n"
         " -- increase mxbuff parameter in sebomd.dim to at least      21\n"},
        {"subsystem count", &Se_limits::mxsub, 4, 1,
         "\n subsystem list storage limit reached at subsystem   4\n"
         " -- increase mxsub parameter in sebomd.dim to at least       5\n"},
    };
    // Every buffer holds the whole cluster: 24 atoms per subsystem.
    const Se_system water = sebomd::testing::water_cluster(8, 2.5, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(water, 1, c.ncore, 9.0, 0.0);
        // Lowered only after prepare, so that the partition alone meets the limit. It is restored
        // at the end of each round, or the next case would run under two lowered limits.
        se_limits.*c.limit = c.value;
        const Build b = partition();
        EXPECT_EQ(b.error, 1);
        EXPECT_EQ(b.log, c.log);
        se_limits = {};
    }
}

TEST_F(Se_subsystems, VerboseReportAndClusterSummary) {
    // The chain gives subsystems of 3 and 4 atoms once the definition is cut to two residues. The
    // average of 3.5 is printed as the whole number 3.
    prepare(hydrogens({0, 3, 4, 4.5}), 1, 1, 3.0, 1.0);
    se_logic.screen2 = 1;
    se_subpar.def_count = 1;
    // The second start is one past the last residue of the first definition, so 3 selects residues
    // 1 and 2. Set after prepare, whose reset would discard it.
    se_subpar.def_start(2) = 3; // the first two residues only
    const Build b = partition();
    EXPECT_EQ(b.error, 0);
    EXPECT_EQ(b.log, " subsystem definitions:\n"
                     "\n subsystem    1\n --------------\n core atoms:\n    1\n"
                     " inner buffer layer:\n    2\n outer buffer layer:\n    3\n\n"
                     "\n subsystem    2\n --------------\n core atoms:\n    2\n"
                     " inner buffer layer:\n    1    3    4\n\n"
                     "\n\n summary of cluster based subsetting:\n"
                     " -----------------------------------\n\n"
                     " number of subsystems   =     2\n"
                     " average subsystem size =     3\n"
                     " maximum subsystem size =     4\n"
                     " largest subsystem      = #   2\n");
    // No subsystem: the count, and no average.
    se_subpar.def_start(2) = 1;
    // Equal starts make the definition empty. The headings and the zero counts are still printed,
    // but the average line is absent, as there is no count to divide by.
    const Build none = partition();
    EXPECT_EQ(none.log, " subsystem definitions:\n\n\n summary of cluster based subsetting:\n"
                        " -----------------------------------\n\n"
                        " number of subsystems   =     0\n"
                        " maximum subsystem size =     0\n"
                        " largest subsystem      = #   0\n");
    // The residue builder prints no summary.
    se_logic.clust = 0;
    se_logic.resclust = 1;
    // A single residue is enough here, since the check is only that the summary heading is
    // missing.
    se_subpar.def_start(2) = 2;
    se_setbox();
    const Build res = partition();
    EXPECT_EQ(res.log.find("summary"), std::string::npos) << res.log;
}

TEST_F(Se_subsystems, SortsAndIntervals) {
    // comp starts as the zero-based positions and is carried along with the keys, so afterwards
    // comp[k] tells where keys[k] came from. The check looks the key up again instead of fixing
    // the order of equal keys, which it leaves open.
    std::vector<std::int32_t> keys = {5, 3, 9, 3, 1, 7, 5, 2}, comp = {0, 1, 2, 3, 4, 5, 6, 7};
    se_bsort(8, keys.data(), comp.data());
    EXPECT_EQ(keys, (std::vector<std::int32_t>{1, 2, 3, 3, 5, 5, 7, 9}));
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(
            std::vector<std::int32_t>({5, 3, 9, 3, 1, 7, 5, 2})[static_cast<std::size_t>(comp[k])],
            keys[k]);
    // These keys are all different, so the order of the companions can be checked outright.
    std::vector<double> rk = {2.5, -1.0, 0.5};
    std::vector<std::int32_t> rc = {1, 2, 3};
    se_rsort(3, rk.data(), rc.data());
    EXPECT_EQ(rk, (std::vector<double>{-1.0, 0.5, 2.5}));
    EXPECT_EQ(rc, (std::vector<std::int32_t>{2, 3, 1}));

    // Intervals are stored flat as first and last element, both included. overlap is expected to
    // be 1 when two intervals share an element, and 0 when they are apart or merely adjacent.
    struct Case {
        std::vector<std::int32_t> in, out;
        std::int32_t overlap;
    };
    // Adjacent intervals merge without counting as overlap: 1 to 3 and 4 to 6 become 1 to 6,
    // because no integer lies between 3 and 4.
    const Case cases[] = {
        {{7, 9, 1, 3}, {1, 3, 7, 9}, 0},
        {{4, 6, 1, 3}, {1, 6}, 0},         // touching
        {{1, 10, 2, 3, 5, 6}, {1, 10}, 1}, // inside an earlier one
        {{3, 4, 3, 8}, {3, 8}, 1},         // equal first elements
        {{2, 5}, {2, 5}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> v = c.in;
        // len counts values, not intervals, and is updated by the call: merging two intervals
        // takes it from 4 to 2. overlap starts at -1, so a flag that was never written fails the
        // check.
        std::int32_t len = static_cast<std::int32_t>(v.size()), overlap = -1;
        se_bovsort1(len, v.data(), overlap);
        // The call works on the raw array and cannot shorten the vector, so leftover values beyond
        // the new length are cut off before comparing.
        v.resize(static_cast<std::size_t>(len));
        EXPECT_EQ(v, c.out);
        EXPECT_EQ(overlap, c.overlap);
    }
}

} // namespace
