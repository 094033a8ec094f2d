// The library set-up of a QM/MM run takes the bonded terms lying wholly inside the QM region out
// of the classical lists: none is left, and the bond energy is the MM one less the hand-summed
// energy of exactly those bonds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/qmmm/qmmm_module.h"

namespace kestro {
namespace {

namespace mm = memory_module;

// Compares two set-ups of the same molecule, one purely classical and one with residue 2 treated
// by QM. The classical set-up comes first: its bond list supplies the bonds inside the region,
// whose energy is summed by hand from the coordinates and the force-field parameters. The system
// is then cleaned up and set up again with QM, and the term lists and bond energy are read anew.
// `bonds` and `terms` read the lists loaded at the moment of the call, so their place in this
// sequence matters.
struct Bond {
    int a, b, type;
};

// The lists store coordinate offsets, three per atom, so a stored 18 means atom 18 / 3 + 1 = 7.
// Bonds with and without hydrogen are kept separately and are joined here.
std::vector<Bond> bonds() {
    const auto& m = mm::memory;
    std::vector<Bond> v;
    for (int k = 1; k <= m.nbonh; ++k)
        v.push_back({mm::bonds_inc_hydrogen_1(k) / 3 + 1, mm::bonds_inc_hydrogen_2(k) / 3 + 1,
                     mm::bonds_inc_hydrogen_type(k)});
    for (int k = 1; k <= m.nbona; ++k)
        v.push_back({mm::bonds_without_hydrogen_1(k) / 3 + 1,
                     mm::bonds_without_hydrogen_2(k) / 3 + 1, mm::bonds_without_hydrogen_type(k)});
    return v;
}

// Every term list's entries as atom sets.
std::vector<std::vector<int>> terms() {
    const auto& m = mm::memory;
    std::vector<std::vector<int>> v;
    // `cols` names one column per atom of the term, so the same code yields sets of two, three or
    // four atoms.
    const auto add = [&](int n, std::initializer_list<const mm::Int_view*> cols) {
        for (int k = 1; k <= n; ++k) {
            // The sign of a stored offset is dropped before conversion, so -45 and 45 both give
            // atom 16. Dihedral lists use negative entries as flags.
            std::vector<int> t;
            for (const auto* c : cols)
                t.push_back(std::abs((*c)(k)) / 3 + 1);
            v.push_back(t);
        }
    };
    add(m.nbonh, {&mm::bonds_inc_hydrogen_1, &mm::bonds_inc_hydrogen_2});
    add(m.nbona, {&mm::bonds_without_hydrogen_1, &mm::bonds_without_hydrogen_2});
    add(m.ntheth,
        {&mm::angles_inc_hydrogen_1, &mm::angles_inc_hydrogen_2, &mm::angles_inc_hydrogen_3});
    add(m.ntheta, {&mm::angles_without_hydrogen_1, &mm::angles_without_hydrogen_2,
                   &mm::angles_without_hydrogen_3});
    add(m.nphih, {&mm::dihedrals_inc_hydrogen_1, &mm::dihedrals_inc_hydrogen_2,
                  &mm::dihedrals_inc_hydrogen_3, &mm::dihedrals_inc_hydrogen_4});
    add(m.nphia, {&mm::dihedrals_without_hydrogen_1, &mm::dihedrals_without_hydrogen_2,
                  &mm::dihedrals_without_hydrogen_3, &mm::dihedrals_without_hydrogen_4});
    return v;
}

class Qm_term_filter : public testing::Api_test {};

TEST_F(Qm_term_filter, TermsInsideTheQmRegionLeaveTheClassicalLists) {
    const std::vector<double> x = testing::restart_coordinates("ala2_gas");
    const std::string top = testing::name_field(testing::topology_of("ala2_gas"));
    ASSERT_EQ(testing::setup_captured(top, x, testing::gas_input()).ierr, 0);
    const int natom = mm::memory.natom;
    const double mm_bond = testing::energy(natom).pot.bond;
    // The alanine's atoms, 7-16: the energy of the bonds among them, by hand.
    const auto inside = [](int a) { return a >= 7 && a <= 16; };
    double dropped = 0;
    int n_inside = 0;
    for (const Bond& b : bonds())
        if (inside(b.a) && inside(b.b)) {
            // The harmonic term has no factor of one half: a force constant of 300 and a stretch
            // of 0.1 add 300 * 0.01 = 3.
            double r2 = 0;
            for (int k = 0; k < 3; ++k)
                r2 += std::pow(x[3 * (b.a - 1) + k] - x[3 * (b.b - 1) + k], 2);
            dropped += parms::rk(b.type) * std::pow(std::sqrt(r2) - parms::req(b.type), 2);
            ++n_inside;
        }
    // Guards the comparison at the end: if few or no bonds were found inside, it could pass
    // without the lists being changed.
    ASSERT_GT(n_inside, 5);
    ext_kestro_cleanup_();

    kestro_api::Kestro_input in = testing::gas_input();
    in.ifqnt = 1;
    auto options = std::make_unique<qmmm_module::Qmmm_input_options>();
    // Called before the fields are assigned, so that it cannot overwrite the choices made below.
    ext_qm_kestro_input_(options.get());
    options->qmmask = ":2";
    options->qmshake = 0;
    std::int32_t ierr = -1;
    ::testing::internal::CaptureStdout();
    ext_kestro_setup_(top.c_str(), x.data(), std::array<double, 6>{0, 0, 0, 90, 90, 90}.data(), &in,
                      options.get(), &ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0);
    // A term fails only if all its atoms are inside. Those crossing the boundary may stay, and
    // their bonds still count in the classical energy.
    for (const auto& t : terms())
        EXPECT_FALSE(std::all_of(t.begin(), t.end(), inside))
            << t.front() << "-" << t[1] << " of " << t.size() << " atoms";
    EXPECT_NEAR(testing::energy(natom).pot.bond, mm_bond - dropped, 1e-9 * mm_bond);
}

} // namespace
} // namespace kestro
