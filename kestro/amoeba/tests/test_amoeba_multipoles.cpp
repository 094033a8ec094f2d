// Local-frame multipoles: the topology sections and their checks, frames and chirality from
// positions, the laboratory-frame records against rotations worked out here, and the forces and
// virial of the torque transfer against central differences of the energy they come from.
#include "kestro/amoeba/amoeba_multipoles.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_mpole_xform.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/core/stack.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_system;
using kestro::testing::Open_amoeba_topology;
using kestro::testing::stop_of;
namespace mp = amoeba_multipoles;
constexpr int unit = kestro::testing::amoeba_topology_unit;
// Torque_energy multiplies by this factor, and its differences are compared with the forces of the
// transfer. It must therefore equal the factor the transfer applies, or every gradient, torque and
// virial check is off by the ratio.
constexpr double coulomb = 332.05382;
using Vec = std::array<double, 3>;
using Def = std::array<long long, 5>;

// Ten reals per atom: charge, three dipole components, then xx, yy, zz, xy, xz and yz. The seed
// fixes the record, so a failure repeats with the same numbers.
std::vector<double> random_records(int natom, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> r(10 * static_cast<std::size_t>(natom));
    for (double& x : r)
        x = u(rng);
    return r;
}

// The peer fixture's water: O a bisector frame (z between the two bonds, x towards H1), each H
// z towards O and x towards the other H.
Amoeba_system water() {
    Amoeba_system s =
        kestro::testing::read_amoeba_params(kestro::testing::peer_file("water.params"));
    s.multipoles.local = random_records(3, 1);
    // Each entry is {frame atom, definition point, from atom, to atom, divisor}. Point 1 sets z
    // and point 2 sets x. Atom 1 has two entries for point 1 with divisor 2, which average the
    // unit vectors of its two bonds.
    s.multipoles.frame_defs = {{1, 1, 1, 2, 2}, {1, 1, 1, 3, 2}, {1, 2, 1, 2, 1}, {2, 1, 2, 1, 1},
                               {2, 2, 2, 3, 1}, {3, 1, 3, 1, 1}, {3, 2, 3, 2, 1}};
    return s;
}

// A peptide-like fragment: a chiral centre CA (z towards N, x towards C, CB its reference atom),
// z-then-x frames on N, HA, CB and H, and a z-only C (a dipole along its bond and an axial
// quadrupole, so that its x atom does not matter).
Amoeba_system fragment() {
    Amoeba_system s;
    s.names = {"CA", "N", "C", "HA", "CB", "H"};
    s.residues = std::vector<std::string>(6, "ALA");
    s.masses = {12.011, 14.007, 12.011, 1.008, 12.011, 1.008};
    s.xyz = {0.0,   0.0,  0.0,  1.45,  0.1,   -0.05, -0.5, 1.42, 0.1,
             -0.35, -0.5, -0.9, -0.48, -0.72, 1.25,  2.0,  -0.7, 0.3};
    s.multipoles.local = random_records(6, 2);
    // Offset 20 is the start of the third atom's record, C. Its charge in c[0] and its z dipole in
    // c[3] keep their random values.
    double* c = &s.multipoles.local[20];
    c[1] = c[2] = 0;   // dipole along z
    // With Qxx = Qyy and no off-diagonal elements the tensor is unchanged by a turn about z, and
    // -0.6 keeps its trace at zero.
    c[4] = c[5] = 0.3; // Qxx = Qyy
    c[6] = -0.6;
    c[7] = c[8] = c[9] = 0;
    s.multipoles.frame_defs = {{1, 1, 1, 2, 1}, {1, 2, 1, 3, 1}, {2, 1, 2, 1, 1}, {2, 2, 2, 6, 1},
                               {3, 1, 3, 1, 1}, {3, 2, 1, 2, 1}, {4, 1, 4, 1, 1}, {4, 2, 1, 2, 1},
                               {5, 1, 5, 1, 1}, {5, 2, 1, 2, 1}, {6, 1, 6, 2, 1}, {6, 2, 2, 1, 1}};
    // The entry reads {frame atom, reference atom, sign}. CA keeps its random record, so its y
    // components are nonzero and a flip is visible.
    s.multipoles.chiral = {{1, 5, 1}};
    return s;
}

class Multipoles : public ::testing::Test {
protected:
    // Arrays, flags and the stack are global, so each test has to start from a reset module and
    // leave nothing for the next one.
    void SetUp() override {
        kestro::testing::reset_amoeba();
        // A one-real stack: the torque transfer must grow it.
        stack::lastrst = 1;
        stack::stack_setup();
    }
    void TearDown() override {
        stack::deallocate_stacks();
        kestro::testing::reset_amoeba();
    }
    // The topology object must live until the reader returns, since the reader takes its sections
    // from the open unit. If the reader stops, result keeps the caller's value, which is why
    // callers start it at -1.
    static std::pair<int, std::string> load(const Amoeba_system& s, int& result) {
        Open_amoeba_topology top(s);
        return stop_of([&] { result = mp::am_mpole_readparm(unit, s.natom()); });
    }
    // This overload is for systems that must load: no stop, and result 1 for a module that is
    // switched on. A failed assertion leaves only this function, so the test body still runs on.
    static void load(const Amoeba_system& s) {
        int result = -1;
        const auto [status, log] = load(s, result);
        ASSERT_EQ(status, -1) << log;
        ASSERT_EQ(result, 1);
    }
    // Besides returning a copy of the laboratory records, the call rebuilds the frames for these
    // positions and may flip a chiral atom's local record. Several tests call it only for these
    // effects and then read the module's arrays.
    static std::vector<double> global(const std::vector<double>& crd) {
        mp::am_mpole_local_to_global(crd.data());
        return {mp::global_multipole.begin(), mp::global_multipole.end()};
    }
};

TEST_F(Multipoles, ReadScaledWithTheirRanges) {
    Amoeba_system s = water();
    // One value for all charges and one for everything else lets the loaded numbers show the scale
    // factors directly.
    for (std::size_t k = 0; k < 30; ++k)
        s.multipoles.local[k] = k % 10 == 0 ? -0.41 : 1.0;
    load(s);
    EXPECT_EQ(mp::do_flag & 1, 1);
    ASSERT_EQ(mp::local_multipole.size(), 30);
    for (int i = 0; i < 3; ++i) {
        const double* m = mp::local_multipole.data() + 10 * i;
        EXPECT_EQ(m[0], -0.41);
        // The charge stays as given and the dipole takes one factor of length. The quadrupole
        // factor is that one squared times two thirds: 0.5291772083^2 = 0.28002852, of which two
        // thirds are 0.18668568. Diagonal and off-diagonal slots share it.
        for (int k = 1; k < 4; ++k)
            EXPECT_EQ(m[k], 0.5291772083) << k;
        for (int k = 4; k < 10; ++k)
            EXPECT_EQ(m[k], 0.18668567852278775) << k;
        // Reading does not build frames: until positions are given, each is invalid and its
        // definition points are zero.
        EXPECT_EQ(mp::frame_list(i + 1).is_valid, 0);
        EXPECT_EQ(mp::frame_list(i + 1).def_pt1, Vec{});
    }
    // The ranges are 1-based and inclusive. An absent chiral list is the empty range 1..0, so a
    // loop from start to end does nothing.
    EXPECT_EQ(mp::start_multipoles, 1);
    EXPECT_EQ(mp::end_multipoles, 3);
    EXPECT_EQ(mp::start_frame_def_list, 1);
    EXPECT_EQ(mp::end_frame_def_list, 7);
    EXPECT_EQ(mp::start_chiral_frame_list, 1);
    EXPECT_EQ(mp::end_chiral_frame_list, 0);
    EXPECT_EQ(mp::global_multipole.size(), 30);
    EXPECT_EQ(mp::torque_field.size(), 30);

    // Clean-up releases everything, and a second set-up reads again.
    mp::am_mpole_deallocate();
    EXPECT_FALSE(mp::frame_list.allocated());
    EXPECT_FALSE(mp::global_multipole.allocated());
    EXPECT_EQ(mp::do_flag, 0);
    // The repeat has to go through the whole read once more; a flag or array left over from the
    // first set-up would show here.
    load(s);
}

// The set-up reads them with the nonbonded part on, and the clean-up releases them.
TEST_F(Multipoles, SetUpReadsThemWithTheNonbondedPart) {
    const Amoeba_system s = water();
    for (const int nonbond : {1, 0}) {
        // The reset comes before the two switches are set, and it is repeated so that the pass
        // with the nonbonded part off cannot see arrays of the first pass.
        kestro::testing::reset_amoeba();
        amoeba_mdin::iamoeba = 1;
        amoeba_mdin::do_amoeba_nonbond = nonbond;
        Open_amoeba_topology top(s);
        std::int32_t ntf = 1, ntc = 1;
        const auto [status, log] = stop_of(
            [&] { amoeba_interface::amoeba_readparm(unit, ntf, ntc, s.natom(), s.masses.data()); });
        ASSERT_EQ(status, -1) << log;
        // The whole flag is compared, not only its lowest bit, so it must be exactly 1 or 0.
        EXPECT_EQ(mp::do_flag, nonbond) << nonbond;
        EXPECT_EQ(mp::local_multipole.allocated(), nonbond == 1);
        // The clean-up runs in both passes, so it also has to cope with multipoles that were never
        // allocated.
        amoeba_interface::amoeba_deallocate();
        EXPECT_EQ(mp::do_flag, 0);
        EXPECT_FALSE(mp::local_multipole.allocated());
    }
}

TEST_F(Multipoles, MissingSectionsLeaveTheModuleOff) {
    Amoeba_system none = water();
    none.multipoles = {};
    // Starting from -1 shows that the 0 was written by the reader and is not just left over.
    // Absent sections are no error: the reader returns normally and reports the module as off.
    int result = -1;
    ASSERT_EQ(load(none, result).first, -1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mp::do_flag, 0);
    EXPECT_FALSE(mp::local_multipole.allocated());
    EXPECT_FALSE(mp::frame_list.allocated());
    // Without records the transfer has nothing to read and adds nothing.
    std::vector<double> f(9, 0.5);
    double vir[9] = {};
    mp::am_mpole_local_to_global(none.xyz.data());
    mp::am_mpole_torque_to_force(3, none.xyz.data(), f.data(), vir);
    EXPECT_EQ(f, std::vector<double>(9, 0.5));

    // Here the records and a chiral entry exist but no frame definitions. The arrays are allocated
    // all the same, so callers must go by do_flag and not by allocation to tell whether the module
    // is on.
    Amoeba_system no_frames = water();
    no_frames.multipoles.frame_defs.clear();
    no_frames.multipoles.chiral = {{1, 2, 1}};
    ASSERT_EQ(load(no_frames, result).first, -1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mp::do_flag & 1, 0);
    EXPECT_TRUE(mp::local_multipole.allocated());
    EXPECT_TRUE(mp::chiral_frame_list.allocated());
    EXPECT_EQ(mp::global_multipole.size(), 30);
    // The fill gives the array known contents. If the conversion ran without frames and copied the
    // local records, the random values would replace these zeros.
    std::fill(mp::global_multipole.begin(), mp::global_multipole.end(), 0.0);
    mp::am_mpole_local_to_global(no_frames.xyz.data());
    EXPECT_EQ(std::vector<double>(mp::global_multipole.begin(), mp::global_multipole.end()),
              std::vector<double>(30, 0.0));
}

TEST_F(Multipoles, BadSectionsStopNamingTheEntry) {
    struct Case {
        const char* name;
        void (*edit)(Amoeba_system&);
        const char* message;
    };
    // Messages count entries from 1, while the edits index from 0: local[12] is reported as entry
    // 13 and frame_defs[1] as entry 2. The first case leaves 20 reals, which are 2 records for 3
    // atoms.
    const Case cases[] = {
        {"one record short", [](Amoeba_system& s) { s.multipoles.local.resize(20); },
         " mismatch between num_multipoles and num_atoms (AMOEBA_LOCAL_FRAME_MULTIPOLES_NUM_LIST "
         "holds 2, the topology 3 atoms)"},
        {"a component no atom has", [](Amoeba_system& s) { s.multipoles.local[12] = 1e308; },
         " AMOEBA_LOCAL_FRAME_MULTIPOLES_LIST: entry 13: 1e+308 is beyond 1000 in size, larger "
         "than any atom's multipole"},
        {"frame atom", [](Amoeba_system& s) { s.multipoles.frame_defs[0][0] = 4; },
         " AMOEBA_FRAME_DEF_LIST: entry 1: frame atom 4 is outside 1..3"},
        {"to atom", [](Amoeba_system& s) { s.multipoles.frame_defs[1][3] = 9; },
         " AMOEBA_FRAME_DEF_LIST: entry 2: to atom 9 is outside 1..3"},
        {"definition point", [](Amoeba_system& s) { s.multipoles.frame_defs[2][1] = 3; },
         " AMOEBA_FRAME_DEF_LIST: entry 3: definition point 3 is not 1 or 2"},
        {"divisor", [](Amoeba_system& s) { s.multipoles.frame_defs[3][4] = 0; },
         " AMOEBA_FRAME_DEF_LIST: entry 4: divisor 0 is not positive"},
        {"chiral reference",
         [](Amoeba_system& s) {
             s.multipoles.chiral = {{1, 0, 1}};
         },
         " AMOEBA_CHIRAL_FRAME_LIST: entry 1: reference atom 0 is outside 1..3"},
        {"chiral frame atom",
         [](Amoeba_system& s) {
             s.multipoles.chiral = {{7, 2, 1}};
         },
         " AMOEBA_CHIRAL_FRAME_LIST: entry 1: frame atom 7 is outside 1..3"},
    };
    for (const Case& c : cases) {
        // Every case starts from a reset module, so whatever an earlier stop had already read
        // cannot affect the next one.
        kestro::testing::reset_amoeba();
        Amoeba_system s = water();
        c.edit(s);
        int result = -1;
        const auto [status, log] = load(s, result);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
    }
    // The skip marker: an entry without atoms is taken whatever its point and divisor.
    kestro::testing::reset_amoeba();
    Amoeba_system s = water();
    // The from atom 0 and to atom -1 mark the entry as skipped. With real atoms, its point 0 and
    // divisor 0 would each stop the read, as the cases above show.
    s.multipoles.frame_defs.push_back({2, 0, 0, -1, 0});
    load(s);
}

// A frame whose axes are the laboratory axes copies its record; a frame whose last entry has no
// atom, and an atom without entries, copy theirs unrotated.
TEST_F(Multipoles, AlignedAndUnusableFramesCopyTheRecord) {
    Amoeba_system s;
    s.names = {"A", "B", "C"};
    s.residues = {"X", "X", "X"};
    s.masses = {1, 1, 1};
    // A sits at the origin with B straight up z. C is at (1.3, 0, 0.4); taking out its z part
    // leaves (1.3, 0, 0), the laboratory x axis, so A's rotation is the identity.
    s.xyz = {0, 0, 0, 0, 0, 1.1, 1.3, 0, 0.4};
    s.multipoles.local = random_records(3, 3);
    // B has entries for both points, yet its last one has to atom 0, and that makes the whole
    // frame invalid. C has no entries at all.
    s.multipoles.frame_defs = {
        {1, 1, 1, 2, 1}, {1, 2, 1, 3, 1}, {2, 1, 2, 1, 1}, {2, 2, 2, 3, 1}, {2, 2, 2, 0, 1}};
    load(s);
    const std::vector<double> g = global(s.xyz);
    // The comparison is exact: neither the identity rotation nor the plain copy may introduce
    // rounding.
    EXPECT_EQ(g, std::vector<double>(mp::local_multipole.begin(), mp::local_multipole.end()));
    EXPECT_EQ(mp::frame_list(1).is_valid, 1);
    EXPECT_EQ(mp::frame_list(2).is_valid, 0);
    EXPECT_EQ(mp::frame_list(3).is_valid, 0);
}

// The global dipole is A mu and the global quadrupole A Q A^T, with the water's axes built here
// from its bonds.
TEST_F(Multipoles, WaterRecordsFollowTheirFrames) {
    const Amoeba_system s = water();
    load(s);
    const std::vector<double> g = global(s.xyz);
    const auto at = [&](int i) { return Vec{s.xyz[3 * i], s.xyz[3 * i + 1], s.xyz[3 * i + 2]}; };
    const auto unit_to = [&](int i, int j) {
        Vec d;
        for (int c = 0; c < 3; ++c)
            d[c] = at(j)[c] - at(i)[c];
        const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double& x : d)
            x /= l;
        return d;
    };
    // Builds a right-handed frame by Gram-Schmidt. z only gets unit length, x loses its part along
    // z before it is normalised, and y is z cross x. Both arguments are copies, so they can be
    // changed in place; they must not be parallel.
    const auto axes = [](Vec z, Vec x) {
        double l = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double& c : z)
            c /= l;
        const double p = x[0] * z[0] + x[1] * z[1] + x[2] * z[2];
        for (int c = 0; c < 3; ++c)
            x[c] -= p * z[c];
        l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        for (double& c : x)
            c /= l;
        const Vec y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                    z[0] * x[1] - z[1] * x[0]};
        return std::array<Vec, 3>{x, y, z};
    };
    const Vec u12 = unit_to(0, 1), u13 = unit_to(0, 2);
    // The first frame uses the plain sum of the two unit vectors. The divisor 2 of the definitions
    // only changes its length, which normalising removes, so the axes are the same.
    const std::array<std::array<Vec, 3>, 3> frames = {
        axes({u12[0] + u13[0], u12[1] + u13[1], u12[2] + u13[2]}, u12),
        axes(unit_to(1, 0), unit_to(1, 2)), axes(unit_to(2, 0), unit_to(2, 1))};
    for (int i = 0; i < 3; ++i) {
        const double* l = mp::local_multipole.data() + 10 * i;
        const double* gi = g.data() + 10 * i;
        const auto& f = frames[i];
        EXPECT_EQ(gi[0], l[0]);
        // The three axes are the columns of A, so the laboratory dipole is mu_x times the x axis
        // plus the same for y and z.
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(gi[1 + r], l[1] * f[0][r] + l[2] * f[1][r] + l[3] * f[2][r], 1e-14);
        // The tensor from its slots (off-diagonal slots hold twice the element), A Q A^T.
        const double q[3][3] = {
            {l[4], l[7] / 2, l[8] / 2}, {l[7] / 2, l[5], l[9] / 2}, {l[8] / 2, l[9] / 2, l[6]}};
        double rot[3][3] = {};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int c = 0; c < 3; ++c)
                    for (int d = 0; d < 3; ++d)
                        rot[a][b] += f[c][a] * q[c][d] * f[d][b];
        // The rotated tensor is packed back in slot order xx, yy, zz, xy, xz, yz, with the
        // off-diagonal elements doubled again.
        const double want[6] = {rot[0][0],     rot[1][1],     rot[2][2],
                                2 * rot[0][1], 2 * rot[0][2], 2 * rot[1][2]};
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(gi[4 + k], want[k], 1e-14) << "atom " << i + 1 << " slot " << k + 5;
    }
}

// Moving a molecule rigidly carries every record with the motion's rotation; the z-only C's
// record does not depend on which atom gives its x axis.
TEST_F(Multipoles, RigidMotionRotatesEveryRecord) {
    for (const Amoeba_system& s : {water(), fragment()}) {
        kestro::testing::reset_amoeba();
        load(s);
        const std::vector<double> g0 = global(s.xyz);
        const double t = 0.83, c = std::cos(t), sn = std::sin(t);
        Vec axis{0.3, -0.5, 0.81};
        const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        for (double& x : axis)
            x /= l;
        std::array<double, 9> r; // Rodrigues, column-major
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // For two different axes this is the third one, for example i = 0, j = 1 gives 2
                // and a cross term of -axis[2]. On the diagonal it can be 3 or -1, outside the
                // array; the conditional below then yields 0 without reading axis[k].
                const int k = 3 - i - j;
                const double cross = i == j ? 0 : ((j - i + 3) % 3 == 1 ? -1 : 1) * axis[k];
                r[i + 3 * j] = (i == j ? c : 0) + (1 - c) * axis[i] * axis[j] + sn * cross;
            }
        std::vector<double> moved(s.xyz.size());
        for (int a = 0; a < s.natom(); ++a)
            for (int i = 0; i < 3; ++i) {
                // The shift is 1.7, 3.4 and 5.1 along the three axes. Records may depend on
                // differences of positions only, so it must leave no trace in them.
                double v = 1.7 * (i + 1);
                for (int j = 0; j < 3; ++j)
                    v += r[i + 3 * j] * s.xyz[3 * a + j];
                moved[3 * a + i] = v;
            }
        // A proper rotation keeps the handedness, so the chirality settled by the first conversion
        // stays and the two sets of records differ by the rotation alone.
        const std::vector<double> g1 = global(moved);
        std::array<double, 100> m;
        xform_mpole_matrix(r, m, 10);
        for (int a = 0; a < s.natom(); ++a) {
            std::array<double, 10> want;
            xform_mpole(m, 10, std::span(g0).subspan(10 * a, 10), want, 10);
            for (int k = 0; k < 10; ++k)
                EXPECT_NEAR(g1[10 * a + k], want[k], 1e-12) << s.names[a] << " slot " << k + 1;
        }
    }
    Amoeba_system s = fragment();
    kestro::testing::reset_amoeba();
    load(s);
    const std::vector<double> before = global(s.xyz);
    // Entry 5, counted from 0, is the second definition point of atom 3. Another x atom turns the
    // x and y axes about the same z, which this axial record cannot show.
    s.multipoles.frame_defs[5] = {3, 2, 3, 4, 1}; // x towards HA instead of along CA-N
    // The changed list takes effect only through a new read, and the module is reset first so the
    // old frames do not remain.
    kestro::testing::reset_amoeba();
    load(s);
    const std::vector<double> after = global(s.xyz);
    for (int k = 20; k < 30; ++k)
        EXPECT_NEAR(after[k], before[k], 1e-14) << "slot " << k - 19;
}

TEST_F(Multipoles, ChiralFrameFlipsOnceAndFlipsBackWhenMirrored) {
    Amoeba_system s = fragment();
    load(s);
    // The copy must be taken before the first conversion, because that call changes the local
    // records in place.
    const std::vector<double> local0(mp::local_multipole.begin(), mp::local_multipole.end());
    global(s.xyz);
    // CB lies on the positive side of CA's local y here, so sign 1 flips.
    const Vec y = {mp::frame_list(1).axes[3], mp::frame_list(1).axes[4], mp::frame_list(1).axes[5]};
    ASSERT_GT(y[0] * s.xyz[12] + y[1] * s.xyz[13] + y[2] * s.xyz[14], 0);
    std::vector<double> flipped = local0;
    // These 1-based slots are the y dipole, xy and yz, the components with an odd number of y
    // indices. They change sign when y is reversed; yy has two and stays.
    for (const int slot : {3, 8, 10})
        flipped[slot - 1] = -flipped[slot - 1];
    const auto local = [] {
        return std::vector<double>(mp::local_multipole.begin(), mp::local_multipole.end());
    };
    EXPECT_EQ(local(), flipped);
    EXPECT_EQ(mp::chiral_frame_list(1).sign, -1);
    // The stored sign now agrees with the geometry, so a second call changes nothing. Without that
    // memory the record would flip on every step.
    global(s.xyz);
    EXPECT_EQ(local(), flipped);
    EXPECT_EQ(mp::chiral_frame_list(1).sign, -1);
    // The mirror image turns the frame over: the record flips back.
    std::vector<double> mirrored = s.xyz;
    // Negating z alone is a reflection, which reverses the handedness that a rotation would keep.
    // Two sign changes restore the numbers exactly, so equality can be strict.
    for (std::size_t k = 2; k < mirrored.size(); k += 3)
        mirrored[k] = -mirrored[k];
    global(mirrored);
    EXPECT_EQ(local(), local0);
    EXPECT_EQ(mp::chiral_frame_list(1).sign, 1);
}

TEST_F(Multipoles, DegenerateFramesStopNamingTheAtom) {
    struct Case {
        const char* name;
        std::vector<double> h2; // position of atom 3
        void (*edit)(Amoeba_system&);
        const char* message;
    };
    // Atom 2 is at (0.98, 0.05, 0). Placing atom 3 on it stops at entry 5, atom 2's second point.
    // The opposite position makes atom 1's two unit vectors cancel, and doubling it gives (1.96,
    // 0.1, 0), which puts both bonds on one line, so x has no part across z.
    const Case cases[] = {
        {"coincident atoms",
         {0.98, 0.05, 0.0},
         nullptr,
         " am_mpole_local_to_global: the local frame of atom 2 is degenerate (atoms 2 and 3 of "
         "entry 5 coincide): atom 2 at (0.980000, 0.050000, 0.000000), atom 1 at (0.000000, "
         "0.000000, 0.000000), atom 3 at (0.980000, 0.050000, 0.000000)\n"},
        {"a coordinate that is not a number",
         {0.98, NAN, 0.0},
         nullptr,
         " am_mpole_local_to_global: atom 3 has a coordinate that is not a finite number: atom "},
        {"opposite bonds",
         {-0.98, -0.05, 0.0},
         nullptr,
         "the local frame of atom 1 is degenerate (its first definition point has no length)"},
        {"second point along the first",
         {1.96, 0.1, 0.0},
         nullptr,
         "the local frame of atom 1 is degenerate (its second definition point is parallel to "
         "the first)"},
        {"chirality without a frame",
         {-0.25, 0.93, 0.04},
         [](Amoeba_system& s) {
             // Keeping five entries drops the two of atom 3, which is then named as a chiral atom
             // although it has no frame.
             s.multipoles.frame_defs.resize(5);
             s.multipoles.chiral = {{3, 1, 1}};
         },
         "chiral frame: serious problem in frame "},
    };
    for (const Case& c : cases) {
        kestro::testing::reset_amoeba();
        Amoeba_system s = water();
        if (c.edit)
            c.edit(s);
        // Atom 3's coordinates start at offset 6. They are changed before loading, but the read
        // does not look at the geometry; the stop comes only from the conversion.
        std::copy(c.h2.begin(), c.h2.end(), s.xyz.begin() + 6);
        load(s);
        const auto [status, log] = stop_of([&] { mp::am_mpole_local_to_global(s.xyz.data()); });
        EXPECT_EQ(status, 1) << c.name;
        const std::size_t at = log.find(c.message);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << log;
        // Only the chirality case carries an edit, so the check of the atom number below runs for
        // that case alone.
        if (!c.edit)
            continue;
        // The chirality stop names the frame atom after the text.
        const std::string rest = log.substr(at + std::string(c.message).size());
        // Leading blanks are skipped and the line end is compared with the digit, so a longer
        // number that starts with 3 would not pass.
        EXPECT_EQ(rest.substr(rest.find_first_not_of(' '), 2), "3\n") << log;
    }
}

// E(r) = 332.05382 tau . global(r) for a fixed torque field tau: the energy whose orientation
// part the transfer turns into forces.
struct Torque_energy {
    std::vector<double> tau;
    // Each evaluation converts the positions again and so overwrites the module's frames and
    // laboratory records. A transfer after it needs its own conversion, which transfer() does
    // first.
    double operator()(const std::vector<double>& crd) const {
        mp::am_mpole_local_to_global(crd.data());
        double e = 0;
        for (std::size_t k = 0; k < tau.size(); ++k)
            e += tau[k] * mp::global_multipole.data()[k];
        return coulomb * e;
    }
};

struct Transfer {
    std::vector<double> f;
    std::array<double, 9> vir{};
};

// The order matters: the conversion sets up the frames for these positions, then the torque field
// is filled, and only then can the transfer read both. Forces and virial start at zero because the
// transfer adds to them.
Transfer transfer(const std::vector<double>& crd, const std::vector<double>& tau) {
    Transfer t{std::vector<double>(crd.size(), 0.0)};
    mp::am_mpole_local_to_global(crd.data());
    std::copy(tau.begin(), tau.end(), mp::torque_field.begin());
    mp::am_mpole_torque_to_force(static_cast<std::int32_t>(crd.size() / 3), crd.data(), t.f.data(),
                                 t.vir.data());
    return t;
}

// Positions moved by (I + h G) with G a 3 x 3 column-major generator.
std::vector<double> moved(const std::vector<double>& crd, const std::array<double, 9>& g,
                          double h) {
    // The sum reads the original crd and never the partly updated copy, so every component sees
    // the same unmoved position.
    std::vector<double> out = crd;
    for (std::size_t a = 0; a < crd.size() / 3; ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out[3 * a + i] += h * g[i + 3 * j] * crd[3 * a + j];
    return out;
}

TEST_F(Multipoles, TransferGivesMinusTheGradientTorqueAndStrainDerivative) {
    for (const Amoeba_system& s : {water(), fragment()}) {
        kestro::testing::reset_amoeba();
        load(s);
        const std::vector<double> crd = s.xyz;
        global(crd); // settle the chirality of this geometry
        const Torque_energy energy{random_records(s.natom(), 7)};
        const Transfer t = transfer(crd, energy.tau);
        // The largest force component sets the size of all tolerances below. The assertion that it
        // exceeds 1 keeps the comparisons from passing on forces that are nearly zero.
        double scale = 0;
        for (double f : t.f)
            scale = std::max(scale, std::abs(f));
        ASSERT_GT(scale, 1.0);
        const double h = 1e-5;
        for (std::size_t k = 0; k < crd.size(); ++k) {
            std::vector<double> p = crd, m = crd;
            p[k] += h;
            m[k] -= h;
            EXPECT_NEAR(t.f[k], -(energy(p) - energy(m)) / (2 * h), 1e-7 * scale)
                << s.names[k / 3] << " component " << k % 3;
        }
        Vec net{}, torque{};
        for (std::size_t a = 0; a < crd.size() / 3; ++a)
            for (int c = 0; c < 3; ++c) {
                net[c] += t.f[3 * a + c];
                // Cyclic indices give the cross product r x f: for c = 0 they are 1 and 2, so the
                // term is y fz - z fy.
                const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                torque[c] += crd[3 * a + c1] * t.f[3 * a + c2] - crd[3 * a + c2] * t.f[3 * a + c1];
            }
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(net[c], 0, 1e-12 * scale) << c;
            // A rigid turn about axis c: generator with (c2, c1) = +1, (c1, c2) = -1.
            const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            // For c = 2 the generator adds h x to y and takes h y from x, a small positive turn
            // about z. The torque is minus the energy's derivative along it.
            std::array<double, 9> g{};
            g[c2 + 3 * c1] = 1;
            g[c1 + 3 * c2] = -1;
            const double de = (energy(moved(crd, g, h)) - energy(moved(crd, g, -h))) / (2 * h);
            EXPECT_NEAR(torque[c], -de, 1e-7 * scale) << "torque about axis " << c;
        }
        // The virial is the symmetric part of dE/d(strain); its trace is -sum r . f.
        double trace = 0, rf = 0;
        for (int a = 0; a < 3; ++a) {
            trace += t.vir[a + 3 * a];
            for (int b = 0; b < 3; ++b) {
                EXPECT_EQ(t.vir[a + 3 * b], t.vir[b + 3 * a]);
                // The strain is symmetric: an off-diagonal pair gets 0.5 in each of its two
                // elements. When a equals b, the second statement must add, so that the single
                // element reaches 1.
                std::array<double, 9> g{};
                g[a + 3 * b] = 0.5;
                g[b + 3 * a] += 0.5;
                const double de = (energy(moved(crd, g, h)) - energy(moved(crd, g, -h))) / (2 * h);
                EXPECT_NEAR(t.vir[a + 3 * b], de, 1e-7 * scale) << "virial " << a << b;
            }
        }
        for (std::size_t k = 0; k < crd.size(); ++k)
            rf += crd[k] * t.f[k];
        // Both sides come from the same forces and not from differences, so this bound is much
        // tighter than the one for the virial elements.
        EXPECT_NEAR(trace, -rf, 1e-12 * scale);
        // The grown stack is in use now and empty again.
        EXPECT_EQ(stack::rstack_ok, 1);
        EXPECT_EQ(stack::top_stk, 0);
    }
}

TEST_F(Multipoles, ZeroFieldsAndUnusableFramesAddNothing) {
    Amoeba_system s = water();
    // The added entry has to atom 0 and is the last one for atom 3, which invalidates that frame
    // although its earlier entries are complete.
    s.multipoles.frame_defs.push_back({3, 2, 3, 0, 1}); // H2's frame unusable
    load(s);
    std::vector<double> tau(30, 0.0);
    Transfer t = transfer(s.xyz, tau);
    EXPECT_EQ(t.f, std::vector<double>(9, 0.0));
    EXPECT_EQ(t.vir, (std::array<double, 9>{}));
    // Only atom 3 gets a torque field, with values 21 to 30. Its frame is unusable, so there is no
    // axis to pass the torque to, and the forces and virial must stay exactly zero.
    for (int k = 20; k < 30; ++k)
        tau[k] = 1.0 + k;
    t = transfer(s.xyz, tau);
    EXPECT_EQ(t.f, std::vector<double>(9, 0.0));
    EXPECT_EQ(t.vir, (std::array<double, 9>{}));
}

// Entries of divisor 2 on one point take half of that point's derivative each; entries without
// atoms are skipped.
TEST_F(Multipoles, EntriesShareTheirPointsDerivativeByTheDivisor) {
    const std::vector<double> crd = {0, 0, 0, 1.1, 0.2, -0.1, -0.3, 0.9, 0.4};
    // Six values per frame atom: the derivative by its first point, then by its second. Atom 1 has
    // (0.7, -1.3, 0.4) and (2.1, 0.5, -0.8); atoms 2 and 3 have zeros.
    const std::vector<double> de = {0.7, -1.3, 0.4, 2.1, 0.5, -0.8, 0, 0, 0,
                                    0,   0,    0,   0,   0,   0,    0, 0, 0};
    // The routine is called directly with its own list, derivatives and positions, so no topology
    // has to be loaded and no conversion has to run first.
    const auto forces = [&](std::vector<mp::Frame_def_list_entry> list) {
        Transfer t{std::vector<double>(9, 0.0)};
        mp::am_mpole_de_ddefpts_to_atoms(list, de, crd.data(), t.f.data(), t.vir.data());
        return t;
    };
    const Transfer one = forces({{1, 1, 1, 2, 1}});
    // The first two entries share point 1 with divisor 2. The third has from atom 0 and divisor 1;
    // if it were not skipped, atom 3 would take more than its half.
    const Transfer halves = forces({{1, 1, 1, 2, 2}, {1, 1, 1, 3, 2}, {1, 1, 0, 3, 1}});
    const Transfer other = forces({{1, 1, 1, 3, 1}, {1, 2, -1, 2, 1}});
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(halves.f[3 + c], 0.5 * one.f[3 + c], 1e-15);
        EXPECT_NEAR(halves.f[6 + c], 0.5 * other.f[6 + c], 1e-15);
        // Every entry acts between two atoms, so the from atom takes the opposite of what the to
        // atoms receive. Atom 1 is the from atom of both entries and balances their sum.
        EXPECT_NEAR(halves.f[c], -(halves.f[3 + c] + halves.f[6 + c]), 1e-15);
    }
    // The second point's derivative reaches only entries of point 2.
    const Transfer second = forces({{1, 2, 1, 2, 1}});
    EXPECT_NE(second.f[3], one.f[3]);
}

} // namespace
