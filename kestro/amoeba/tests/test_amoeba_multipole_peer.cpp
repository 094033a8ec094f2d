// The laboratory-frame multipoles of the peer fixture's water and alanine dipeptide against the
// peer's: every atom's dipole, the potential of all permanent multipoles at points around the
// molecule (which reads the charges and quadrupoles too), and a chiral atom given a probe dipole
// at the fixture's positions and at their mirror image.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_system;
namespace mp = amoeba_multipoles;
constexpr int unit = kestro::testing::amoeba_topology_unit;

class MultipolePeer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { kestro::testing::reset_amoeba(); }
    void TearDown() override { kestro::testing::reset_amoeba(); }
    static void load(const Amoeba_system& s) {
        kestro::testing::Open_amoeba_topology top(s);
        int result = -1;
        const auto [status, log] =
            kestro::testing::stop_of([&] { result = mp::am_mpole_readparm(unit, s.natom()); });
        ASSERT_EQ(status, -1) << log;
        ASSERT_EQ(result, 1);
    }
    Amoeba_system system() const {
        return kestro::testing::read_amoeba_params(
            kestro::testing::peer_file(std::string(GetParam()) + ".params"), true);
    }
    kestro::testing::Peer_terms peer() const {
        return kestro::testing::read_peer(
            kestro::testing::peer_file(std::string(GetParam()) + ".peer"));
    }
};

TEST_P(MultipolePeer, LaboratoryDipolesAndPotential) {
    const Amoeba_system s = system();
    const auto p = peer();
    ASSERT_EQ(p.lab_dipole.size(), s.xyz.size());
    ASSERT_FALSE(p.potential.empty());
    load(s);
    mp::am_mpole_local_to_global(s.xyz.data());
    const double* g = mp::global_multipole.data();
    for (int i = 0; i < s.natom(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(g[10 * i + 1 + c], p.lab_dipole[3 * i + c], 1e-10)
                << s.names[i] << " " << i + 1 << ", component " << c;
    // phi(p) = sum of q / R + mu . R / R^3 + Q : (3 R R - R^2 I) / R^5, R = p - r, Q the tensor
    // whose off-diagonal elements are half the record's slots.
    for (const auto& point : p.potential) {
        double phi = 0;
        for (int i = 0; i < s.natom(); ++i) {
            const double* m = g + 10 * i;
            double r[3];
            for (int c = 0; c < 3; ++c)
                r[c] = point[c] - s.xyz[3 * i + c];
            const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2], d = std::sqrt(r2);
            const double q[3][3] = {
                {m[4], m[7] / 2, m[8] / 2}, {m[7] / 2, m[5], m[9] / 2}, {m[8] / 2, m[9] / 2, m[6]}};
            double quad = 0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    quad += q[a][b] * (3 * r[a] * r[b] - (a == b ? r2 : 0));
            phi += m[0] / d + (m[1] * r[0] + m[2] * r[1] + m[3] * r[2]) / (d * r2) +
                   quad / (r2 * r2 * d);
        }
        EXPECT_NEAR(phi, point[3], 1e-9) << "at " << point[0] << " " << point[1] << " " << point[2];
    }
}

// The force field gives its chiral atoms no dipole across the frame, so the flip shows only with
// a probe dipole; the peer's record is fixed, ours keeps the flip between calls.
TEST_P(MultipolePeer, ChiralAtomsFollowTheirHandedness) {
    Amoeba_system s = system();
    const auto probes = peer().chiral_probes;
    if (s.multipoles.chiral.empty()) {
        EXPECT_TRUE(probes.empty());
        return;
    }
    ASSERT_FALSE(probes.empty());
    for (const auto& probe : probes)
        for (int c = 0; c < 3; ++c)
            s.multipoles.local[10 * (probe.atom - 1) + 1 + c] = probe.local[c] / mp::bohr_radius;
    load(s);
    std::vector<double> mirror = s.xyz;
    for (std::size_t k = 0; k < mirror.size(); k += 3)
        mirror[k] = -mirror[k];
    for (const auto& probe : probes) {
        mp::am_mpole_local_to_global(probe.geometry == "mirror" ? mirror.data() : s.xyz.data());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mp::global_multipole.data()[10 * (probe.atom - 1) + 1 + c], probe.lab[c],
                        1e-10)
                << probe.geometry << " atom " << probe.atom << ", component " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, MultipolePeer, ::testing::Values("water", "ala2"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
