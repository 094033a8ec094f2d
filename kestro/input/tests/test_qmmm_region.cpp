// The QM region of a real topology: a residue mask on the dipeptide selects that residue, with
// the elements of the topology or, without its ATOMIC_NUMBER section, guessed from names and
// masses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/tests/topology_text.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qmmm_read_and_alloc.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using Ints = std::vector<std::int32_t>;

const std::string ala2 = std::string(KESTRO_TEST_DATA) + "/ala2_gas/system.top";

// The span does not own the elements, so it holds only while the topology arrays stay allocated.
template <class T> std::span<const T> whole(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// The QM atoms and their elements for a residue mask.
std::pair<Ints, Ints> residue_region(const std::string& topology, const char* mask,
                                     bool has_elements) {
    // The topology lives in globals shared by all loads, so each call starts from a reset and
    // releases what it loaded; a second call then cannot see the first one's elements.
    testing::reset_topology_state();
    EXPECT_EQ(testing::load_topology(topology), 0);
    // This entry tells whether the elements came with the file. Checking it proves that the run
    // takes the intended path, reading or guessing.
    EXPECT_EQ(mm::ix(mm::memory.atomicnumber_off), has_elements ? 1 : 0);
    auto options = std::make_unique<qmmm_module::Qmmm_input_options>();
    qmmm_module::default_qmmm_input_options(*options);
    options->qmmask = mask;
    testing::Unit_capture log(6);
    // A status of -1 means that the callback returned normally instead of ending the run.
    const int status = testing::exit_status_of([&] {
        qmmm_read_and_alloc::read_qmmm_nm_and_alloc(0, whole(mm::ih), whole(mm::ix), whole(mm::x),
                                                    8.0, 0, 0, 0, {}, 0, 0, *options);
    });
    EXPECT_EQ(status, -1) << log.text();
    const auto& s = qmmm_module::qmmm_struct;
    // Copies are taken here because the lists belong to qmmm_struct, which is deallocated next.
    std::pair<Ints, Ints> r{Ints(s.qm_atom_number_list.begin(), s.qm_atom_number_list.end()),
                            Ints(s.qm_atomic_number_list.begin(), s.qm_atomic_number_list.end())};
    qmmm_module::deallocate_qmmm(qmmm_module::qmmm_nml, qmmm_module::qmmm_struct,
                                 qmmm_module::qmmm_vsolv, qmmm_module::qm2_params);
    EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
    testing::release_topology();
    return r;
}

TEST(QmmmRegion, ResidueMaskSelectsThatResidue) {
    testing::reset_topology_state();
    ASSERT_EQ(testing::load_topology(ala2), 0);
    // Residue numbers count from 1, and a residue ends where the next one starts, so the atoms of
    // residue 2 are first to next - 1.
    const std::int32_t first = mm::residue_pointer(2), next = mm::residue_pointer(3);
    Ints expected_atoms, expected_elements;
    for (std::int32_t a = first; a < next; ++a) {
        expected_atoms.push_back(a);
        expected_elements.push_back(mm::atomicnumber(a));
    }
    testing::release_topology();
    // Without this guard, two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(expected_atoms.empty());

    const auto [atoms, elements] = residue_region(ala2, ":2", true);
    EXPECT_EQ(atoms, expected_atoms);
    EXPECT_EQ(elements, expected_elements);

    std::vector<testing::Topology_section> sections = testing::split_sections(testing::slurp(ala2));
    testing::remove_section(sections, "ATOMIC_NUMBER");
    const std::string stripped = testing::temp_path("ala2_no_atomic_numbers");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(stripped) << testing::join_sections(sections);
    const auto [guessed_atoms, guessed] = residue_region(stripped, ":2", false);
    EXPECT_EQ(guessed_atoms, expected_atoms);
    EXPECT_EQ(guessed, expected_elements);
    std::remove(stripped.c_str());
}

} // namespace
} // namespace kestro
