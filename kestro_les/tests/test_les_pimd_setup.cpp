// Path integrals over the LES copies held in one process: the transforms between copies and
// normal modes against the matrix by hand, the set-up's masses, total mass, centroid set and
// drawn velocities, the centroid velocity start, the barostat over the centroid set, and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/pimd_cnst_press.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/sampling/pimd.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace pv = pimd_vars;
namespace pp = part_pimd_vars;
namespace cv = cmd_vars;
namespace ro = run_options;
using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;
using Vec = std::vector<double>;

// At 300 K this gives kT = 0.596, the unit of the energies expected below.
constexpr double kb = 0.0019872158728366637;

// A plain atom, four copies of one atom, a plain atom, four copies of another.
const std::vector<std::int32_t> two_families = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4};
// Each copy carries the whole mass of its atom. A plain sum over the ten entries gives 40.032,
// while the system weighs 12 + 1.008 + 16 + 2 = 31.008.
const Vec topology_mass = {12.0, 1.008, 1.008, 1.008, 1.008, 16.0, 2.0, 2.0, 2.0, 2.0};

// C(r, c) of the modes-to-copies matrix, 1-based.
double c_of(std::int32_t r, std::int32_t c) {
    // The matrix is stored by columns: rows are copies, columns are modes. With four beads C(2, 3)
    // is element (3 - 1) * 4 + 1 = 9. nbead must be the count the matrix was built for, or the
    // stride is wrong.
    return cv::nmode_to_cart.data()[(c - 1) * std::int64_t{pv::nbead} + (r - 1)];
}

// Repeatable values without symmetry between the copies, so that swapped copies or components
// change the result. Different factors a give unrelated arrays for positions and forces.
Vec sample(std::size_t n, double a) {
    Vec x(n);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = std::sin(a * (k + 1)) + 0.05 * k;
    return x;
}

// The path-integral state lives in module globals, so SetUp and TearDown together have to bring
// back all that a test changes. Refusals also calls the pair by hand between its cases.
class LesPimd : public ::testing::Test {
protected:
    void SetUp() override {
        ro::mdr.temp0 = 300;
        // Without a restart pimd_init draws the velocities; a test that wants to keep its own sets
        // irest to 1.
        ro::mdi.irest = 0;
        cv::adiab_param = 1.0;
        extra_logical.master = 1;
        random::vxrset(11);
        system(two_families);
    }
    void TearDown() override {
        // part_pimd_finalize ends the run when the work arrays are not allocated, so it is called
        // only if frcx_copy shows that they are.
        if (!pp::frcx_copy.empty())
            part_pimd_finalize();
        for (auto* a :
             {&pv::tempbuf, &pv::x_centroid, &pv::cartpos, &pv::cartvel, &cv::lambda_nmode,
              &cv::nmode_to_cart, &cv::cart_to_nmode, &cv::fcart_to_fnmode})
            a->release();
        pv::real_mass.clear();
        pv::ipimd = 0;
        pv::nbead = 1;
        pv::natomcl = 0;
        cv::adiab_param = 1.0;
        memory_module::memory.natom = 0;
        memory_module::memory.ncopy = 0;
        extra_logical.master = 0;
    }
    // Sets only the atom count, copy count and copy numbers. Masses and velocities are passed by
    // each test, and ncopy is not derived from cnum, so the two must be kept in step by the
    // caller.
    void system(const std::vector<std::int32_t>& cnum, std::int32_t ncopy = 4) {
        memory_module::memory.natom = static_cast<std::int32_t>(cnum.size());
        memory_module::memory.ncopy = ncopy;
        les::lesi.les_cnum = cnum;
    }
    // The transforms alone, for P beads.
    void modes_only() {
        pv::nbead = memory_module::memory.ncopy;
        transformation_matrix(pv::nbead);
    }
};

TEST_F(LesPimd, TransformsAreTheModeMatrixOverEachFamily) {
    modes_only();
    const int p = 4;
    // C^T C = P I: the modes are orthogonal with norm P.
    for (int a = 1; a <= p; ++a)
        for (int b = 1; b <= p; ++b) {
            // The product of columns a and b. Because it is P on the diagonal and 0 elsewhere, the
            // inverse of C is its transpose divided by P, which the way back to the copies relies
            // on.
            double s = 0;
            for (int j = 1; j <= p; ++j)
                s += c_of(j, a) * c_of(j, b);
            EXPECT_NEAR(s, a == b ? p : 0.0, 1e-14) << a << " " << b;
        }
    const auto& cnum = les::lesi.les_cnum;
    const std::size_t n3 = 3 * cnum.size();
    const Vec x = sample(n3, 0.7), f = sample(n3, 1.9);

    // The forward transforms work in place, so each gets its own array and x and f remain for the
    // comparison.
    Vec modes = x;
    trans_pos_cart_to_nmode(modes.data());
    Vec fmodes = f;
    trans_frc_cart_to_nmode(fmodes.data());
    Vec vmodes = x;
    trans_vel_from_cart_to_nmode(vmodes.data());
    // Velocities go through the same transform as positions, down to the last bit.
    EXPECT_EQ(vmodes, modes);
    for (std::size_t i = 0; i < cnum.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = 3 * i + c;
            if (cnum[i] == 0) { // classical atoms pass through
                EXPECT_EQ(modes[k], x[k]);
                EXPECT_EQ(fmodes[k], f[k]);
                continue;
            }
            // mode k = (1/P) sum_j C(j, k) x_j, force mode k = sum_j C(j, k) f_j
            const std::size_t first = i - (cnum[i] - 1);
            // first is the index of the family's copy 1. Index 8 holds copy 3, so first is 6 and
            // the sum runs over 6 to 9.
            double xm = 0, fm = 0, mean = 0;
            for (int j = 1; j <= p; ++j) {
                xm += c_of(j, cnum[i]) * x[3 * (first + j - 1) + c] / p;
                // No division by P here: x_j = sum_k C(j, k) mode_k, so by the chain rule the
                // force on mode k is the plain sum of C(j, k) f_j.
                fm += c_of(j, cnum[i]) * f[3 * (first + j - 1) + c];
                mean += x[3 * (first + j - 1) + c] / p;
            }
            EXPECT_NEAR(modes[k], xm, 1e-14) << "atom " << i + 1;
            EXPECT_NEAR(fmodes[k], fm, 1e-13) << "atom " << i + 1;
            if (cnum[i] == 1)
                EXPECT_NEAR(modes[k], mean, 1e-14) << "mode 1 is the centroid";
        }

    // Back to the copies: the modes stay, the copies come back.
    const Vec keep = modes;
    // Filled with -1 so that an element the transform fails to write shows up, plain atoms
    // included.
    Vec back(n3, -1.0), vback(n3, -1.0), fback(n3, -1.0);
    trans_pos_nmode_to_cart(modes.data(), back.data());
    trans_vel_nmode_to_cart(modes.data(), vback.data());
    // The velocity transform applied to force modes gives C C^T f, four times the force for a copy
    // and the force itself for a plain atom. The division below takes that factor out.
    trans_vel_nmode_to_cart(fmodes.data(), fback.data());
    EXPECT_EQ(modes, keep);
    for (std::size_t k = 0; k < n3; ++k) {
        EXPECT_NEAR(back[k], x[k], 1e-14);
        EXPECT_NEAR(vback[k], x[k], 1e-14);
        EXPECT_NEAR(fback[k] / (cnum[k / 3] == 0 ? 1 : p), f[k], 1e-14); // C C^T = P I
    }
}

TEST_F(LesPimd, WithoutCopiesEveryTransformAndMassStays) {
    // With ncopy = 1 there is one bead, and each of the three plain atoms belongs to the centroid
    // set.
    system({0, 0, 0}, 1);
    Scratch_folder folder("les_pimd_plain");
    Vec mass = {12.0, 1.008, 16.0}, winv(3), v(9);
    Unit_capture log(6);
    pimd_init(3, mass.data(), winv.data(), v.data(), pv::pripimd);
    EXPECT_EQ(pv::natomcl, 3);
    EXPECT_EQ(mass, (Vec{12.0, 1.008, 16.0}));
    EXPECT_DOUBLE_EQ(ro::mdr.tmass, 29.008);
    // Gives the work arrays back before the second half, which needs only the matrix.
    pimd_finalize(pv::pripimd);
    // Two copies of nothing: the modes of a classical atom are its position.
    system({0, 0, 0}, 2);
    modes_only();
    const Vec x = sample(9, 0.3);
    Vec m = x, back(9);
    trans_pos_cart_to_nmode(m.data());
    // The force transform is applied on top of the position transform. Exact equality at the end
    // holds only if each of the three leaves plain atoms untouched.
    trans_frc_cart_to_nmode(m.data());
    trans_pos_nmode_to_cart(m.data(), back.data());
    EXPECT_EQ(back, x);
}

TEST_F(LesPimd, SetUpMassesCentroidSetAndVelocities) {
    const double kt = kb * 300;
    struct Case {
        const char* name;
        std::int32_t ipimd;
        double adiab;
    } cases[] = {{"primitive", pv::pripimd, 1.0},
                 {"normal modes", pv::nmpimd, 1.0},
                 {"centroid MD", pv::cmd, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch_folder folder("les_pimd_setup");
        cv::adiab_param = c.adiab;
        // The stream: exactly one deviate per coordinate, then the next.
        random::vxrset(77);
        // The 30 unit deviates pimd_init should use, three for each of ten atoms, are drawn ahead
        // and kept. Seeding again below lets the set-up see the same stream.
        Vec g(30);
        for (double& d : g)
            random::gauss(0.0, 1.0, d);
        double next = 0;
        random::gauss(0.0, 1.0, next);
        random::vxrset(77);
        Vec mass = topology_mass, winv(10, -1.0), v(30);
        // Noted before the set-up so that units opened from here on can be closed at the end of
        // the pass.
        const int unit = units::first_free_unit();
        Unit_capture log(6);
        pimd_init(10, mass.data(), winv.data(), v.data(), c.ipimd);
        double after = 0;
        random::gauss(0.0, 1.0, after);
        // One deviate more or less in the set-up would shift the stream and change this value.
        EXPECT_EQ(after, next);
        EXPECT_EQ(pv::nbead, 4);
        // The centroid set is the two plain atoms and copy 1 of each family, 4 of the 10 atoms.
        // equal_part is 3/2 kT for each of them.
        EXPECT_EQ(pv::natomcl, 4);
        EXPECT_DOUBLE_EQ(pv::equal_part, 1.5 * 4 * kt);
        EXPECT_EQ(pv::nrg_all.size(), 4u);
        EXPECT_EQ(pp::frcx_copy.size(), 12u);
        EXPECT_EQ(pp::ftmp.size(), 30u);
        EXPECT_EQ(pp::pimd_mmchg.size(), 10u);
        // mass is rewritten in place, so the topology values survive in real_mass.
        EXPECT_EQ(pv::real_mass, topology_mass);
        // Each family adds its atom's mass once whatever the mode.
        EXPECT_NEAR(ro::mdr.tmass, 12.0 + 1.008 + 16.0 + 2.0, 1e-12);
        EXPECT_DOUBLE_EQ(ro::mdr.tmassinv, 1.0 / ro::mdr.tmass);
        const auto& cnum = les::lesi.les_cnum;
        // lambda_k of four beads: 0, 4 (1 - cos(pi/2)) * 2 twice, 16.
        const double lambda[] = {0.0, 8.0, 8.0, 16.0};
        for (int i = 0; i < 10; ++i) {
            const double m = topology_mass[i];
            // Primitive beads share the mass: 1.008 / 4 = 0.252. In the mode runs copy 1, the
            // centroid, keeps m and the others get m lambda adiab^2: copy 2 has 1.008 * 8 = 8.064
            // at adiab 1 and 2.016 at 0.5.
            double want = m;
            if (cnum[i] != 0 && c.ipimd == pv::pripimd)
                want = m / 4;
            if (cnum[i] >= 2 && c.ipimd != pv::pripimd)
                want = m * lambda[cnum[i] - 1] * c.adiab * c.adiab;
            EXPECT_NEAR(mass[i], want, 1e-13 * want) << "atom " << i + 1;
            // winv came in as -1, so where the mass changed its inverse must have been renewed
            // too.
            if (want != m)
                EXPECT_DOUBLE_EQ(winv[i], 1.0 / mass[i]) << "atom " << i + 1;
            // The velocity is drawn for the new mass, not the topology mass: a deviate g becomes g
            // sqrt(kT / want). The 1e-300 keeps the tolerance above zero should a velocity be 0.
            for (int d = 0; d < 3; ++d)
                EXPECT_NEAR(v[3 * i + d], g[3 * i + d] * std::sqrt(kt / want),
                            1e-14 * std::abs(v[3 * i + d]) + 1e-300);
        }
        EXPECT_NE(log.text().find("number of beads           =      4"), std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("number of classical atoms =      4"), std::string::npos);
        // Needed in every pass, as a second set-up over arrays still allocated ends the run.
        pimd_finalize(c.ipimd);
        EXPECT_TRUE(pp::frcx_copy.empty() && pp::ftmp.empty() && pp::pimd_mmchg.empty());
        for (int u = unit; u < unit + 4; ++u)
            if (units::is_open(u))
                units::close(u);
    }
}

TEST_F(LesPimd, RestartsKeepTheirVelocities) {
    Scratch_folder folder("les_pimd_restart");
    // On a restart pimd_init neither draws nor transforms, even in a normal-mode run. Turning
    // restart velocities into modes is left to nose_hoover_init_les.
    ro::mdi.irest = 1;
    Vec mass = topology_mass, winv(10), v = sample(30, 0.4);
    const Vec v0 = v;
    Unit_capture log(6);
    pimd_init(10, mass.data(), winv.data(), v.data(), pv::nmpimd);
    EXPECT_EQ(v, v0);
    pimd_finalize(pv::nmpimd);
}

TEST_F(LesPimd, Refusals) {
    Scratch_folder folder("les_pimd_refuse");
    struct Case {
        const char* name;
        std::vector<std::int32_t> cnum;
        std::int32_t ncopy, ipimd, natom;
        const char* message;
    } cases[] = {
        {"odd copies for modes",
         {0, 1, 2, 3},
         3,
         pv::nmpimd,
         4,
         " pimd_init: normal-mode path integrals (ipimd = 2) need an even number of copies; "
         "ncopy = 3"},
        {"no copies",
         {0, 0},
         0,
         pv::pripimd,
         2,
         " part_pimd_init: the system holds no LES copies (ncopy = 0), so there are no beads"},
        {"broken layout",
         {1, 2, 4, 3},
         4,
         pv::pripimd,
         4,
         " part_pimd: atom 3 breaks the copy layout: copy number 4 where copy 3 belongs"},
        {"natom not the system's",
         {0, 1, 2},
         2,
         pv::pripimd,
         2,
         " pimd_init: natom = 2 is not the system's 3 atoms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The system's atom count comes from cnum, while c.natom is what pimd_init is told. They
        // differ only in the last case, 2 against 3.
        system(c.cnum, c.ncopy);
        Vec mass(c.cnum.size(), 1.0), winv(c.cnum.size()), v(3 * c.cnum.size());
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(
                      [&] { pimd_init(c.natom, mass.data(), winv.data(), v.data(), c.ipimd); }),
                  1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // A refusal can leave the set-up partly done, so the state is torn down and built again
        // before the next case.
        TearDown();
        SetUp();
    }
    // The work arrays once: a second set-up or a clean-up of nothing ends the run.
    Unit_capture log(6);
    // This first set-up has to succeed, so that the second fails on the arrays already being
    // there.
    part_pimd_init();
    EXPECT_EQ(exit_status_of([] { part_pimd_init(); }), 1);
    EXPECT_NE(log.text().find("ASSERTion ' alloc_error == 0 ' failed in part_pimd_init"),
              std::string::npos)
        << log.text();
    // The refused second set-up leaves the first one's arrays in place. This call releases them,
    // and the next one finds nothing.
    part_pimd_finalize();
    Unit_capture log2(6);
    EXPECT_EQ(exit_status_of([] { part_pimd_finalize(); }), 1);
    EXPECT_NE(log2.text().find(" part_pimd_finalize: the array frcx_copy is not allocated"),
              std::string::npos);
}

TEST_F(LesPimd, CentroidVelocitiesStartAtTemp0WithoutMomentum) {
    part_pimd_init();
    ASSERT_EQ(pv::natomcl, 4);
    const auto& cnum = les::lesi.les_cnum;
    const Vec v0 = sample(30, 1.1);
    // Copies 2 to 4 of the first family only: nothing changes.
    Vec v = v0;
    // The atom range is 1-based and includes both ends.
    part_scale_vel_centroid(v.data(), topology_mass.data(), 3, 5);
    EXPECT_EQ(v, v0);
    // A still centroid set stays still.
    Vec still(30, 0.0);
    // With no kinetic energy a scale factor would divide by zero and turn the zeros into NaN;
    // exact zeros show that scaling is skipped.
    part_scale_vel_centroid(still.data(), topology_mass.data(), 1, 10);
    EXPECT_EQ(still, Vec(30, 0.0));

    // v still equals v0 here, because the first call changed nothing.
    part_scale_vel_centroid(v.data(), topology_mass.data(), 1, 10);
    double p[3] = {0, 0, 0}, mv2 = 0;
    for (int i = 0; i < 10; ++i)
        for (int c = 0; c < 3; ++c) {
            // Copies 2 to 4 are outside the centroid set and must come back bit for bit, so they
            // are left out of the sums.
            if (cnum[i] >= 2) {
                EXPECT_EQ(v[3 * i + c], v0[3 * i + c]) << "copy " << cnum[i] << " moved";
                continue;
            }
            p[c] += topology_mass[i] * v[3 * i + c];
            mv2 += topology_mass[i] * v[3 * i + c] * v[3 * i + c];
        }
    for (const double pc : p)
        EXPECT_NEAR(pc, 0.0, 1e-13);
    // The temperature counts 3 * 4 = 12 degrees of freedom, with none taken off for the removed
    // momentum, so mv2 ends at 12 kb 300 = 7.15.
    EXPECT_NEAR(mv2 / (3 * 4 * kb), 300.0, 1e-10);
    EXPECT_EQ(
        exit_status_of([&] { part_scale_vel_centroid(v.data(), topology_mass.data(), 0, 10); }), 1);
}

TEST_F(LesPimd, BarostatCountsTheCentroidSet) {
    // Has to come first, since it counts the centroid set the barostat is sized by.
    part_pimd_init();
    const double kt = kb * 300, w = 2.0 * kt / pimd_hbar;
    double ekin = 0;
    random::vxrset(5);
    part_setup_cnst_press_pimd(ekin, 20.455);
    EXPECT_DOUBLE_EQ(ekin, 4 * kt);
    // 1 + 1/4 for the four atoms of the centroid set, and below a mass factor of 3 * 4 + 3 = 15.
    // Counting all ten atoms would give 1.1 and 33.
    EXPECT_DOUBLE_EQ(nose_hoover_module::c2_lnv, 1.25);
    EXPECT_NEAR(nose_hoover_module::mass_lnv, 15 * kt * 20.455 * 20.455, 1e-12);
    // w is sqrt(P) kT / hbar with P = 4, hence the factor 2 above.
    EXPECT_DOUBLE_EQ(nose_hoover_module::thermo_lnv.q(9), kt / (w * w));
}

} // namespace
