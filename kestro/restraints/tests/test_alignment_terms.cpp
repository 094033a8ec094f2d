// Residual dipolar couplings and shielding anisotropies: the coupling of a bond along z against
// its closed form, forces on atoms and tensor variables against central differences of the
// penalty, window edges, frozen tensors, the second data set, and the readers' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/csa.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using restraints::align;
using restraints::csa;
using restraints::wremar;

// The terms keep their input and results in process-wide records, so a test that skipped this
// would see the couplings and the frozen flag of the one before it.
void fresh() {
    align = {};
    csa = {};
    wremar = {};
    restraints::nmr1 = {};
    extra_logical.master = 0;
    file_io_dat::iredir.fill(0);
}

// Five atoms, no three on a line, then two tensors (s11, s12, s22, s13, s23 each).
std::vector<double> system_x() {
    // The 25 values are 15 coordinates, then set 1 at indices 15 to 19 and set 2 at 20 to 24. The
    // tests address tensor variables by these indices.
    return {0.1,  0.2, -0.3, 1.05, 0.3, 0.2, -0.4, 1.1,  0.5, 0.7, -0.8, 1.2, -0.6,
            -0.5, 0.9, 3.0,  -1.2, 2.1, 0.7, -0.4, -2.5, 1.6, 0.8, -1.9, 0.3};
}
// One mass per atom of system_x, so a term built with align_term can have at most five atoms.
const std::vector<double> masses = {12.0, 1.0, 14.0, 16.0, 1.0};

using Term = std::function<double(const std::vector<double>&, std::vector<double>&)>;

// Turns align1 into a function of x alone. The energy comes back through wremar, so it and the
// forces are zeroed first to hold this one evaluation; f is as long as x because the tensor
// variables get forces too.
Term align_term(int natom) {
    return [natom](const std::vector<double>& x, std::vector<double>& f) {
        f.assign(x.size(), 0.0);
        wremar.align = 0;
        align1(natom, x.data(), f.data(), masses.data());
        return wremar.align;
    };
}
// The same wrapping for csa1, which takes no masses and reports through wremar.csa.
Term csa_term(int natom) {
    return [natom](const std::vector<double>& x, std::vector<double>& f) {
        f.assign(x.size(), 0.0);
        wremar.csa = 0;
        csa1(natom, x.data(), f.data());
        return wremar.csa;
    };
}

// Largest difference between the forces and minus the central differences of the energy, over
// every coordinate and tensor variable, relative to the largest force.
double worst_difference(const Term& e, const std::vector<double>& x0) {
    std::vector<double> f, g;
    e(x0, f);
    // The two maxima are taken separately, so a tiny force is judged against the largest one and
    // not against itself. The small starting scale avoids 0/0 when all forces vanish.
    double worst = 0, scale = 1e-12;
    for (std::size_t k = 0; k < x0.size(); ++k) {
        const double h = 1e-6;
        std::vector<double> p = x0, m = x0;
        p[k] += h;
        m[k] -= h;
        // Two-sided differences cancel the error of first order in h. The evaluations write their
        // forces to g, which leaves the analytic forces in f untouched.
        const double fd = -(e(p, g) - e(m, g)) / (2 * h);
        worst = std::max(worst, std::abs(fd - f[k]));
        scale = std::max(scale, std::abs(f[k]));
    }
    return worst / scale;
}

void add_coupling(int i, int j, int set, double gigj, double dij, double lo, double hi,
                  double w = 1.0) {
    // Atoms and data sets count from 1, the coupling's own index from 0. A dij of 0 makes the term
    // use the current distance; lo and hi bound the window that costs nothing.
    const int k = align.ndip++;
    align.id[k] = i;
    align.jd[k] = j;
    align.dataset[k] = set;
    align.gigj[k] = gigj;
    align.dij[k] = dij;
    align.dobsl[k] = lo;
    align.dobsu[k] = hi;
    align.dwt[k] = w;
}

void add_csa(int i, int j, int k, int set, std::array<double, 5> s, double field, double lo,
             double hi, double w = 1.0) {
    const int n = csa.ncsa++;
    csa.icsa[n] = i;
    csa.jcsa[n] = j;
    csa.kcsa[n] = k;
    csa.datasetc[n] = set;
    // The argument order is s11, s22, s12, s13, s23, unlike the tensors in x, where s12 comes
    // second. The full symmetric matrix is stored with s33 set to make the trace zero: 40, -25,
    // 12, -8, 5 gives s33 = -15.
    const auto [s11, s22, s12, s13, s23] = s;
    csa.sigma[n] = {s11, s12, s13, s12, s22, s23, s13, s23, -s11 - s22};
    csa.field[n] = field;
    csa.cobsl[n] = lo;
    csa.cobsu[n] = hi;
    csa.cwt[n] = w;
}

TEST(Couplings, ABondAlongZGivesThePrefactorTimesS33) {
    fresh();
    align.num_datasets = 1;
    const double gigj = 3.1, dij = 1.02, s11 = 2.0, s22 = 3.5;
    // Only the upper bound 0 is crossed when D > 0: E = D**2.
    add_coupling(1, 2, 1, gigj, dij, -1000, 0);
    // The atoms differ only in z, by 1.09, so just s33 = -5.5 should count. The off-diagonal
    // values are non-zero to show that they drop out.
    const std::vector<double> x = {0.3, -0.2, 0.1, 0.3, -0.2, 1.19, s11, 0.7, s22, -0.4, 0.9};
    std::vector<double> f;
    // Here p is about -0.225 and d about 1.237, so the expected penalty is about 1.531.
    const double p = -0.077004 * gigj / (dij * dij * dij);
    const double d = p * (-s11 - s22);
    ASSERT_GT(d, 0);
    EXPECT_NEAR(align_term(2)(x, f), d * d, 1e-12 * d * d);
    // With the current distance in the prefactor instead.
    align.dij[0] = 0;
    const double pr = -0.077004 * gigj / std::pow(1.09, 3), dr = pr * (-s11 - s22);
    EXPECT_NEAR(align_term(2)(x, f), dr * dr, 1e-12 * dr * dr);
}

TEST(Couplings, ForcesOnAtomsAndTensorsAreCentralDifferences) {
    fresh();
    align.num_datasets = 2;
    // Two tensors of five variables each, matching the ten values behind the coordinates in x.
    restraints::nmr1.iscale = 10;
    add_coupling(1, 2, 1, 2.5, 0.0, -0.1, 0.05); // current distance: radial force
    add_coupling(3, 4, 2, -1.7, 1.04, 0.3, 0.4); // fixed distance
    add_coupling(5, 1, 1, 4.0, 1.1, -0.2, -0.19, 3.0);
    add_coupling(2, 4, 2, 1.2, 0.0, 0.5, 0.6);
    const std::vector<double> x = system_x();
    std::vector<double> f;
    // Without a real penalty the comparison below would pass emptily, with zero forces against
    // zero differences.
    ASSERT_GT(align_term(5)(x, f), 0.01);
    EXPECT_LT(worst_difference(align_term(5), x), 1e-7);
    // Every tensor variable of both sets carries a force.
    for (int k = 15; k < 25; ++k)
        EXPECT_NE(f[k], 0.0) << k;

    // Frozen tensors: no tensor force, the atoms' forces unchanged, the tensors still reloaded.
    const std::vector<double> free_f = f;
    align.freezes = 1;
    std::vector<double> x2 = x;
    const double e = align_term(5)(x2, f);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(f[k], free_f[k]) << k;
    for (int k = 15; k < 25; ++k)
        EXPECT_EQ(f[k], 0.0) << k;
    // Index 15 is s11 of the first set and 17 its s22. The energy must change although the tensors
    // are frozen, which shows that they are still read from x; s33 follows as minus the sum of the
    // two.
    x2[15] += 0.5;
    EXPECT_NE(align_term(5)(x2, f), e);
    EXPECT_EQ(align.s11[0], x2[15]);
    EXPECT_EQ(align.s33[0], -x2[15] - x2[17]);
}

TEST(Couplings, AValueOnAWindowEdgeAndCoincidentAtomsGiveNothing) {
    fresh();
    align.num_datasets = 1;
    // A bond along z with a fixed distance: the coupling is exactly P s33.
    const double gigj = 2.5, s11 = 1.25, s22 = -0.5;
    add_coupling(1, 2, 1, gigj, 1.0, 0, 0);
    std::vector<double> x = {0.5, 0.5, 0.5, 0.5, 0.5, 1.59, s11, 0.3, s22, 0.2, -0.1};
    // The edge must match the coupling to the last bit, since a value just outside would leave a
    // tiny penalty and fail the exact comparison with zero. Here s33 is -0.75 and d about 0.144.
    const double d = (-0.077004 * gigj / std::pow(1.0, 3)) * (-s11 - s22);
    std::vector<double> f;
    // With both bounds at 0 the coupling is penalised, so the zeros below come from the window and
    // not from an inactive restraint.
    ASSERT_GT(align_term(2)(x, f), 0);
    for (const double edge : {0, 1}) {
        // First the window is d - 1 to d, with the value on its upper edge, then d to d + 1, with
        // the value on its lower edge.
        align.dobsu[0] = edge == 0 ? d : d + 1;
        align.dobsl[0] = edge == 0 ? d - 1 : d;
        EXPECT_EQ(align_term(2)(x, f), 0.0);
        for (double v : f)
            EXPECT_EQ(v, 0.0);
    }
    // Bounds this low would penalise a coupling of ordinary size, so a zero result means that the
    // pair was left out. With dij = 0 the prefactor would divide by the current distance, which
    // the next step makes zero.
    align.dobsu[0] = align.dobsl[0] = -1000;
    align.dij[0] = 0;
    x[5] = x[2];
    EXPECT_EQ(align_term(2)(x, f), 0.0);
    for (double v : f)
        EXPECT_EQ(v, 0.0);
}

TEST(Anisotropy, ForcesPassCentralDifferencesAndTheSecondSetIsUsed) {
    fresh();
    align.num_datasets = 2;
    add_csa(1, 2, 3, 1, {40.0, -25.0, 12.0, -8.0, 5.0}, 1.3, -0.01, 0.0);
    add_csa(4, 3, 5, 2, {-30.0, 55.0, 7.0, 9.0, -14.0}, -0.8, 0.002, 0.003, 2.0);
    const std::vector<double> x = system_x();
    std::vector<double> f;
    // The threshold is far lower than for couplings because shielding values carry a factor of
    // 1e-5.
    ASSERT_GT(csa_term(5)(x, f), 1e-6);
    EXPECT_LT(worst_difference(csa_term(5), x), 1e-7);
    for (int k = 15; k < 25; ++k)
        EXPECT_NE(f[k], 0.0) << k;

    // Only the second restraint, on the second set: its tensor forces go to the second set's
    // places, and the value follows the second tensor alone.
    csa.ncsa = 0;
    add_csa(4, 3, 5, 2, {-30.0, 55.0, 7.0, 9.0, -14.0}, -0.8, 0.002, 0.003, 2.0);
    const double e2 = csa_term(5)(x, f);
    ASSERT_GT(e2, 0);
    for (int k = 15; k < 20; ++k)
        EXPECT_EQ(f[k], 0.0) << k;
    std::vector<double> other = x;
    // Only the first set's five variables change. The energy must stay exactly equal, as a
    // restraint on set 2 has no reason to read them.
    for (int k = 15; k < 20; ++k)
        other[k] *= -3;
    EXPECT_EQ(csa_term(5)(other, f), e2);
    EXPECT_LT(worst_difference(csa_term(5), x), 1e-7);

    // Frozen tensors: the atoms keep their forces.
    align.freezes = 1;
    csa_term(5)(x, f);
    for (int k = 15; k < 25; ++k)
        EXPECT_EQ(f[k], 0.0) << k;
    double atoms = 0;
    for (int k = 0; k < 15; ++k)
        atoms += std::abs(f[k]);
    EXPECT_GT(atoms, 0);
}

TEST(Anisotropy, AnAxialShieldingAlongTheFirstBondFollowsTheAlignmentTensor) {
    // sigma = diag(2, -1, -1) s in its frame: the frame's first axis is the bond a = x(i) - x(j).
    // With the bond along x, v = 1e-5 (2 s Sxx - s Syy - s Szz) = 1e-5 * 3 s Sxx (traceless S).
    fresh();
    align.num_datasets = 1;
    const double s = 20.0, sxx = 4.0, syy = -1.5, field = 0.9;
    // The matrix is diag(40, -20, -20). Both bounds lie far below the value, so the penalty is
    // active whatever the sign of the result.
    add_csa(1, 2, 3, 1, {2 * s, -s, 0, 0, 0}, field, -1000, -1000);
    // Atom 1 lies 1.3 from atom 2 along x. Since sigma is axial about that bond, atom 3 only has
    // to be off the line; its position does not enter the value.
    const std::vector<double> x = {1.3, 0.2,  -0.1, 0.0, 0.2, -0.1, 0.4,
                                   1.1, -0.1, sxx,  0.6, syy, -0.3, 0.8};
    std::vector<double> f;
    // The value is 0.6 * 1e-5 * 240 = 0.00144, so the penalty is about 1000002.88. At that size a
    // tolerance of 1e-9 leaves room for only a few rounding steps.
    const double c = 2.0 / 3.0 * field * 1e-5 * 3 * s * sxx;
    EXPECT_NEAR(csa_term(3)(x, f), (c + 1000) * (c + 1000), 1e-9);
}

// The readers on files written here.
struct Reader_case {
    std::string name, align_text, csa_text;
    int iscale;
    std::string message; // empty: accepted
};

int read_inputs(const Reader_case& c, std::vector<double>& x, std::string& log) {
    fresh();
    kestro::testing::Scratch_folder dir("align_read");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // reader opens the file.
    std::ofstream("align.in") << c.align_text;
    file_io_dat::redir[7] = "align.in";
    // The entry is set to the length of the file name, 8 for align.in and 6 for csa.in.
    file_io_dat::iredir[7] = 8;
    if (!c.csa_text.empty()) {
        std::ofstream("csa.in") << c.csa_text;
        file_io_dat::redir[8] = "csa.in";
        file_io_dat::iredir[8] = 6;
    }
    // Takes the alignment entry back, so csaread meets an input without alignment tensors.
    if (c.align_text.empty())
        file_io_dat::iredir[7] = 0;
    // Must follow fresh, which clears nmr1 and would wipe the number of extra places.
    restraints::nmr1.iscale = c.iscale;
    memory_module::memory.natom = 5;
    x = system_x();
    kestro::testing::Unit_capture out(6);
    const int status = kestro::testing::exit_status_of([&] {
        // Alignment goes first because csaread checks its data set numbers against the sets read
        // here.
        if (!c.align_text.empty())
            alignread(5, x.data());
        if (!c.csa_text.empty())
            csaread();
    });
    log = out.text();
    return status;
}

TEST(AlignmentInput, TheReadersStoreTheTensorsAndRefuseWhatHasNoPlace) {
    const std::string two =
        "# two media\n#  second comment\n &align ndip=2, num_datasets=2, id=1,3, jd=2,4,\n"
        "  dataset=1,2, dobsu=1.0,2.0, dobsl=0.5,1.5, gigj=3.0,4.0,\n"
        "  s11=1.5,-2.0, s22=0.25,3.0, s12=0.1,0.2, s13=-0.3,0.4, s23=0.5,-0.6 /\n";
    const std::string one = " &align ndip=1, id=1, jd=2, s11=1.0 /\n";
    // Fields are name, alignment text, shielding text, extra places and expected message. The case
    // with three data sets gets 15 places, five for each, so its refusal comes from the limit on
    // sets and not from missing room.
    const std::vector<Reader_case> cases = {
        {"two data sets", two, "", 10, ""},
        {"too few extra places", two, "", 5, "need 10 (set iscale"},
        {"no data set", " &align ndip=1, num_datasets=0, id=1, jd=2 /\n", "", 5,
         "num_datasets = 0 leaves the couplings"},
        {"data set 2 of 1", " &align ndip=1, id=1, jd=2, dataset=2 /\n", "", 5,
         "dataset(1) = 2 is not a data set (1 to 1)"},
        {"atom outside", " &align ndip=1, id=1, jd=6 /\n", "", 5, "jd(1) = 6 is not an atom"},
        {"too many couplings", " &align ndip=2001 /\n", "", 5, " ndip is too big:"},
        {"three data sets", " &align ndip=0, num_datasets=3 /\n", "", 15,
         " num_datasets is too big:"},
        {"no group", "# only a comment\n", "", 5, "namelist reports error reading &align"},
        {"csa on set 1", one, " &csa ncsa=1, icsa=1, jcsa=2, kcsa=3, sigma11=10.0, field=1.0 /\n",
         5, ""},
        {"csa on a missing set", one, " &csa ncsa=1, icsa=1, jcsa=2, kcsa=3, datasetc=2 /\n", 5,
         "datasetc(1) = 2 is not a data set of the alignment input (1 to 1)"},
        {"csa without alignment", "", " &csa ncsa=1, icsa=1, jcsa=2, kcsa=3 /\n", 0,
         "need the alignment tensors of a DIPOLE input"},
        {"too many csa", one, " &csa ncsa=201 /\n", 5, " ncsa is too big:"},
    };
    for (const Reader_case& c : cases) {
        std::vector<double> x;
        std::string log;
        const int status = read_inputs(c, x, log);
        if (!c.message.empty()) {
            // A refusal ends the run with status 1; -1, tested further down, means that the
            // readers returned normally.
            EXPECT_EQ(status, 1) << c.name << "\n" << log;
            EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
            continue;
        }
        ASSERT_EQ(status, -1) << c.name << "\n" << log;
        // The checks are picked by the case's name, so renaming that case would send it to the
        // shielding branch.
        if (c.name == "two data sets") {
            EXPECT_NE(log.find(" Here are comments from the alignment input file:\n # two media\n"
                               " #  second comment\n \n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(restraints::nmr1.iscale, 10);
            // Skips the 15 coordinates. The stored order is s11, s12, s22, s13, s23 for each set,
            // although the input lists whole components across the sets.
            const std::vector<double> tensors(x.begin() + 15, x.end());
            EXPECT_EQ(tensors,
                      (std::vector<double>{1.5, 0.1, 0.25, -0.3, 0.5, -2.0, 0.2, 3.0, 0.4, -0.6}));
            // The input gives no weights, so this is the default.
            EXPECT_EQ(align.dwt[1], 1.0);
            // The default cut-off is a single-precision 0.1 widened to double, which differs from
            // the double 0.1, so the expected value is built the same way.
            EXPECT_EQ(align.dcut, static_cast<double>(0.1f));
        } else {
            EXPECT_EQ(restraints::nmr1.iscale, 5);
            EXPECT_EQ(csa.ncsa, 1);
            // Only sigma11 = 10 is given, so the last diagonal element becomes -10 to keep the
            // trace zero.
            EXPECT_EQ(csa.sigma[0][8], -10.0);
            EXPECT_EQ(csa.cwt[0], 1.0);
            EXPECT_EQ(csa.ccut, static_cast<double>(0.1f));
        }
    }
    // Leaves no couplings, tensors or file redirections behind for tests that run later in the
    // same process.
    fresh();
}

} // namespace
