// QM/MM through the library set-up: the caller's option record read under the set-up guard, and
// the elements of a topology without atomic numbers guessed for the implicit-solvent terms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/memory.h"
#include "kestro/qmmm/qmmm_module.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::gas_input;
using testing::name_field;
using testing::restart_coordinates;
using testing::topology_of;
using Record = qmmm_module::Qmmm_input_options;

// The flag starts at -1, a value neither outcome expects (1 for a stop, 0 for success), so a
// set-up that never wrote it fails the checks.
struct Qm_setup {
    std::int32_t ierr = -1;
    std::string out;
};

// Runs one set-up of the gas-phase dipeptide with QM/MM on and returns its flag with what it
// printed. A set-up that succeeds stays in place, so the caller has to call ext_kestro_cleanup_.
Qm_setup setup_with_qmmm(const std::function<void(Record&)>& change) {
    const std::vector<double> x = restart_coordinates("ala2_gas");
    kestro_api::Kestro_input in = gas_input();
    in.ifqnt = 1;
    auto options = std::make_unique<Record>();
    // The record is filled in first and changed second; in the other order the filling would
    // overwrite the fields a case sets.
    ext_qm_kestro_input_(options.get());
    change(*options);
    Qm_setup r;
    ::testing::internal::CaptureStdout();
    ext_kestro_setup_(name_field(topology_of("ala2_gas")).c_str(), x.data(),
                      std::array<double, 6>{0, 0, 0, 90, 90, 90}.data(), &in, options.get(),
                      &r.ierr);
    // Flushed while the capture is still running, so that text held in the units' buffers lands in
    // r.out.
    units::flush_all();
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

class Qmmm_setup : public Api_test {};

// Each case makes the set-up stop, checks that no QM/MM state is left, then runs a plain set-up in
// the same process to show that the stop does not block the next one.
TEST_F(Qmmm_setup, EveryStopReturnsFlagOneAndFreesTheQmmmState) {
    struct Case {
        const char* name;
        std::function<void(Record&)> change;
        std::string first_line; // the output starts with it
    };
    // In the first case atoms 5 and 9 are both bonded to atom 7, the MM id in the expected text.
    // The range case uses 513 because 8 x 8 x 8 = 512, so it is the smallest value over the limit.
    const Case cases[] = {
        {"an MM atom bonded to two QM atoms", [](Record& o) { o.qmmask = "@5,9"; },
         " QMMM: ERROR with link atom            3\n QMMM: MM id is:            7\n"},
        {"a charge shift to link partners without link atoms",
         [](Record& o) {
             o.qmmask = "@2";
             o.adjust_q = 1;
         },
         " KESTRO BOMB in subroutine qmmm_adjust_q\n"
         " QMMM: Error adjust_q=1 requires natom-(nquant+nlink)>=nlink\n"},
        {"a range check",
         [](Record& o) {
             o.qmmask = ":2";
             o.ksqmaxq = 513;
         },
         " KESTRO BOMB in subroutine read_qmmm_namelist\n"
         " QMMM: ksqmaxq = 513 is more than kmaxqx x kmaxqy x kmaxqz = 8 x 8 x 8.\n"},
        {"an engine this build lacks",
         [](Record& o) {
             o.qmmask = ":2";
             o.qm_theory = "XTB";
         },
         " KESTRO BOMB in subroutine read_qmmm_namelist\n"
         " Code was compiled without XTB support. Please change qm_theory\n"},
        {"an empty selection names its mask", [](Record& o) { o.qmmask = "@ZZ"; },
         "\n Error: qmmask '@ZZ' selects no atom of 22\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Qm_setup r = setup_with_qmmm(c.change);
        EXPECT_EQ(r.ierr, 1);
        // Searching backwards from position 0 can match only at the very start: the result is 0
        // for a prefix and npos otherwise, so later output is free to vary.
        EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
        EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
        EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 0);
        // Preset to -1 so that the 0 expected below must come from the call.
        std::int32_t flag = -1;
        ext_is_setup_(&flag);
        EXPECT_EQ(flag, 0);
        const auto good = testing::setup_captured(name_field(topology_of("ala2_gas")),
                                                  restart_coordinates("ala2_gas"), gas_input());
        EXPECT_EQ(good.ierr, 0) << good.out << good.err;
        ext_kestro_cleanup_();
    }
}

// The alanine residue as the QM region: two link atoms on the cut peptide bonds, 1.09 A from
// their QM atoms along the bonds to their MM partners, the QM region's charges out of both
// charge arrays and the total kept by the default uniform shift.
TEST_F(Qmmm_setup, AlanineRegionGetsTwoLinkAtomsOnItsCutBonds) {
    const std::vector<double> x = restart_coordinates("ala2_gas");
    double topology_total = 0;
    {
        // A purely classical set-up gives the reference charge sum. It is cleaned up before the
        // QM/MM set-up, which fills the same global arrays.
        const auto plain =
            testing::setup_captured(name_field(topology_of("ala2_gas")), x, gas_input());
        ASSERT_EQ(plain.ierr, 0);
        for (std::int32_t a = 1; a <= 22; ++a)
            topology_total += memory_module::charge(a);
        ext_kestro_cleanup_();
    }
    const Qm_setup r = setup_with_qmmm([](Record& o) {
        o.qmmask = ":2";
        o.qm_theory = "MNDO";
        o.qmcut = 99;
    });
    ASSERT_EQ(r.ierr, 0) << r.out;
    const auto& s = qmmm_module::qmmm_struct;
    ASSERT_EQ(s.nquant, 10);
    ASSERT_EQ(s.nlink, 2);
    // ACE C (5) - ALA N (7) and ALA C (15) - NME N (17).
    EXPECT_EQ(s.link_atom_pairs(1), 5);
    // The pairs lie flat: entry 2l - 1 is the MM partner's atom number, entry 2l the QM atom's
    // place in the QM list. The second therefore goes through qm_atom_number_list before it can be
    // compared with a topology number.
    EXPECT_EQ(s.qm_atom_number_list(s.link_atom_pairs(2)), 7);
    EXPECT_EQ(s.link_atom_pairs(3), 17);
    EXPECT_EQ(s.qm_atom_number_list(s.link_atom_pairs(4)), 15);
    double total = 0;
    for (std::int32_t a = 1; a <= 22; ++a) {
        // Ten QM atoms (7 to 16) and the two link partners are cleared, so the other ten atoms
        // must carry the whole total.
        const bool cleared = (a >= 7 && a <= 16) || a == 5 || a == 17;
        if (cleared) {
            EXPECT_EQ(memory_module::charge(a), 0.0) << a;
            EXPECT_EQ(s.mm_charges_scaled(a), 0.0) << a;
        }
        total += memory_module::charge(a);
    }
    EXPECT_NEAR(total / 18.2223, topology_total / 18.2223, 1e-12);
    state::Potential_energy_rec e{};
    std::vector<double> f(x.size());
    ext_energy_forces_(&e, f.data());
    // The record starts zeroed, so a nonzero SCF term shows that the evaluation filled it in.
    EXPECT_NE(e.scf, 0.0);
    for (std::int32_t l = 1; l <= 2; ++l) {
        const std::int32_t m = s.link_atom_pairs(2 * l - 1);
        const std::int32_t q = s.qm_atom_number_list(s.link_atom_pairs(2 * l));
        // Link atoms follow the QM atoms in qm_positions: with nquant = 10, link atom 1 starts at
        // offset 30 and link atom 2 at 33.
        const double* p = s.qm_positions.data() + 3 * (s.nquant + l - 1);
        const double* xm = x.data() + 3 * (m - 1);
        const double* xq = x.data() + 3 * (q - 1);
        const double bond = std::hypot(xm[0] - xq[0], xm[1] - xq[1], xm[2] - xq[2]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], xq[c] + 1.09 * (xm[c] - xq[c]) / bond, 1e-12) << l;
    }
    ext_kestro_cleanup_();
    EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
}

// Without the ATOMIC_NUMBER section every element is guessed from the atom's name and mass, and
// the GB screening, neck constants and surface rows come out the same.
TEST_F(Qmmm_setup, ElementsGuessedWithoutAtomicNumbersGiveTheSameGbSaParameters) {
    testing::Topology_text text(topology_of("ala2_gas"));
    // If the section were already absent, both paths would hold equivalent topologies and the
    // comparison would prove nothing.
    ASSERT_TRUE(text.find("ATOMIC_NUMBER"));
    text.drop("ATOMIC_NUMBER");
    const std::string stripped = text.write("ala2_no_atomic_numbers");
    const std::vector<double> x = restart_coordinates("ala2_gas");
    for (const std::int32_t igb : {7, 8}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        // Declared inside the igb loop, so work[0] is the full topology's array and work[1] the
        // stripped one's for the same model.
        std::vector<std::vector<double>> work;
        for (const std::string& path : {topology_of("ala2_gas"), stripped}) {
            kestro_api::Kestro_input in = gas_input(&igb);
            in.gbsa = 1;
            const auto r = testing::setup_captured(name_field(path), x, in);
            ASSERT_EQ(r.ierr, 0) << r.out << r.err;
            const auto& w = memory_module::x;
            // The array is copied out before the clean-up, because w only refers to the global
            // array that the next set-up fills again.
            work.emplace_back(w.data(), w.data() + w.size());
            ext_kestro_cleanup_();
        }
        ASSERT_EQ(work[0].size(), work[1].size());
        // Compared exactly, with no tolerance: a wrongly guessed element that changed even one
        // stored parameter would show. EXPECT_TRUE reports just the verdict instead of printing
        // the arrays.
        EXPECT_TRUE(work[0] == work[1]);
    }
    std::remove(stripped.c_str());
}

} // namespace
} // namespace kestro
