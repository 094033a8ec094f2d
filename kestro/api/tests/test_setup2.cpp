// Set-up from an in-memory topology record: on every shipped system it gives the engine the same
// state, energies and forces as the set-up from the file; the record can go right after; no
// topology file is opened or searched; records the engine cannot use are refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/api/exports_records.h"
#include "kestro/api/prmtop_reader.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/memory.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using prmtop_type::Prmtop_struct;
using testing::Api_test;
using testing::name_field;
using testing::Setup_result;
using testing::topology_of;

// The name does double duty: it picks the shipped system's directory and becomes the test's
// suffix, where gtest accepts only letters, digits and underscores. The flag decides which input
// defaults input_for asks for.
struct System {
    const char* name;
    bool periodic;
};

// x holds three values per atom; box holds three lengths, then three angles in degrees.
struct Start {
    std::vector<double> x;
    std::array<double, 6> box{};
};

// Coordinates and box through the library's own coordinate-file reader.
Start start_of(const char* name) {
    const std::string field = name_field(testing::system_dir(name) + "/system.crd");
    // The count starts at -1 so that a reader that leaves it alone is told from one that found
    // zero atoms. The clamp below then gives an empty array; casting -1 to size_t would ask for a
    // huge one.
    std::int32_t natom = -1, ierr = -1;
    ext_get_inpcrd_natom_(field.c_str(), &natom);
    Start s;
    s.x.assign(3 * static_cast<std::size_t>(std::max(natom, 0)), 0.0);
    ext_read_inpcrd_file_(field.c_str(), s.x.data(), s.box.data(), &ierr);
    EXPECT_EQ(ierr, 0) << name;
    // A zero first length stands for a file without a box. Both roads then get the same explicit
    // box of zero lengths and right angles.
    if (s.box[0] == 0)
        s.box = {0, 0, 0, 90, 90, 90};
    return s;
}

kestro_api::Kestro_input input_for(const System& s) {
    kestro_api::Kestro_input in;
    if (s.periodic)
        ext_pme_kestro_input_(&in);
    else
        ext_gas_kestro_input_(&in, nullptr);
    return in;
}

Setup_result setup2_captured(const Prmtop_struct& r, const Start& s,
                             const kestro_api::Kestro_input& in) {
    Setup_result res;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ext_kestro_setup2_(&r, s.x.data(), s.box.data(), &in, nullptr, &res.ierr);
    // The flush has to come before the captures end: text still buffered in the units would be
    // absent from out and err and the comparison with the file road would fail.
    units::flush_all();
    res.out = ::testing::internal::GetCapturedStdout();
    res.err = ::testing::internal::GetCapturedStderr();
    return res;
}

// The work arrays a set-up leaves, or the result of one energy call.
struct Engine {
    // engine_now fills pot and forces, engine_state fills x, ix and ih, and each leaves the other
    // members empty. Compare a member only between results of the function that fills it.
    std::vector<double> pot;
    std::vector<double> forces;
    std::vector<double> x;
    std::vector<std::int32_t> ix;
    std::string ih;
};

// Needs a live set-up: the atom count comes from the engine itself, and the force array is sized
// from it before the energy call writes three values per atom.
Engine engine_now() {
    Engine e;
    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    state::Potential_energy_rec pot;
    e.forces.assign(3 * static_cast<std::size_t>(natom), 0.0);
    ext_energy_forces_(&pot, e.forces.data());
    // The record is indexed from 1 and the vector from 0, so pot[0] in the tests is pot(1) here.
    for (int i = 1; i <= state::Potential_energy_rec::count; ++i)
        e.pot.push_back(pot(i));
    return e;
}

// Copies the arrays, so the result outlives the clean-up. The test takes it before the energy call
// on both roads, so nothing that call may write into them enters the comparison.
Engine engine_state() {
    Engine e;
    e.x.assign(mm::x.begin(), mm::x.end());
    e.ix.assign(mm::ix.begin(), mm::ix.end());
    for (const Word4& w : mm::ih)
        e.ih.append(w.data(), 4);
    return e;
}

Prmtop_struct read_record(const std::string& path) {
    Prmtop_struct r;
    // Starts at a value other than 0, so a reader that never sets the flag fails the check.
    std::int32_t ierr = -9;
    const std::string field = name_field(path);
    ext_read_prmtop_file_(field.c_str(), &r, &ierr);
    EXPECT_EQ(ierr, 0) << path;
    return r;
}

class Systems : public Api_test, public ::testing::WithParamInterface<System> {};

TEST_P(Systems, RecordRoadMatchesTheFileRoad) {
    const System sys = GetParam();
    const Start start = start_of(sys.name);
    const auto in = input_for(sys);

    const Setup_result from_file =
        testing::setup_captured(name_field(topology_of(sys.name)), start.x, in, start.box.data());
    ASSERT_EQ(from_file.ierr, 0) << from_file.out << from_file.err;
    const Engine file_state = engine_state();
    const Engine file_energy = engine_now();
    // The file road's results are already copied into vectors, so the engine can be emptied here
    // and the record road starts with nothing set up.
    ext_kestro_cleanup_();

    Prmtop_struct record = read_record(topology_of(sys.name));
    const Setup_result from_record = setup2_captured(record, start, in);
    ASSERT_EQ(from_record.ierr, 0) << from_record.out << from_record.err;
    // The printed text must agree too, character for character, not just the numbers.
    EXPECT_EQ(from_record.out, from_file.out);
    EXPECT_EQ(from_record.err, from_file.err);
    const Engine record_state = engine_state();
    EXPECT_EQ(record_state.x, file_state.x);
    EXPECT_EQ(record_state.ix, file_state.ix);
    EXPECT_EQ(record_state.ih, file_state.ih);
    const Engine record_energy = engine_now();
    // Compared with ==, without tolerance: the same state must give the same doubles, so a changed
    // order of summation on one road would show here.
    EXPECT_EQ(record_energy.pot, file_energy.pot);
    EXPECT_EQ(record_energy.forces, file_energy.forces);
    // Guards against an empty success, where both roads agree because neither computed anything.
    EXPECT_NE(record_energy.pot[0], 0.0);

    // The engine holds its own copies: the record can go at once.
    prmtop_type::destroy_prmtop_struct(record);
    const Engine after = engine_now();
    EXPECT_EQ(after.pot, file_energy.pot);
    EXPECT_EQ(after.forces, file_energy.forces);
    // Filled with -1 so that a call that writes nothing, or only part of the array, cannot match
    // the starting coordinates.
    std::vector<double> back(start.x.size(), -1);
    ext_get_positions_(back.data());
    EXPECT_EQ(back, start.x);
}

INSTANTIATE_TEST_SUITE_P(Shipped, Systems,
                         ::testing::Values(System{"ala2_gas", false}, System{"villin_gas", false},
                                           System{"ala2_water", true},
                                           System{"water_box_large", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class Record_road : public Api_test {};

// The force field is judged from the record: neither a closed topology unit nor another file
// open on it (here one that holds the AMOEBA section) changes the set-up.
TEST_F(Record_road, TopologyUnitPlaysNoPart) {
    const Start start = start_of("ala2_gas");
    const auto in = input_for({"ala2_gas", false});
    const Prmtop_struct record = read_record(topology_of("ala2_gas"));

    testing::Topology_text amoeba(topology_of("ala2_gas"));
    amoeba.set("AMOEBA_FORCEFIELD", "i5", {"    1"});
    // With MASS gone the file differs from the record in a second way, beside the AMOEBA section.
    amoeba.drop("MASS");
    const std::string other = amoeba.write("amoeba_on_unit8");

    std::vector<std::vector<double>> energies;
    // Round 0 leaves unit 8 as reading the record left it, round 1 closes it and round 2 opens the
    // altered file on it. One record serves all three, so the unit is the only thing that changes.
    for (int round = 0; round < 3; ++round) {
        if (round == 1)
            units::close(8);
        if (round == 2) {
            ASSERT_TRUE(units::open(8, other, units::Status::old_file, units::Form::formatted,
                                    units::Position::rewind));
        }
        const Setup_result r = setup2_captured(record, start, in);
        ASSERT_EQ(r.ierr, 0) << "round " << round << r.out << r.err;
        // The energies must be taken before the clean-up, which ends the set-up they are computed
        // from.
        energies.push_back(engine_now().pot);
        ext_kestro_cleanup_();
    }
    EXPECT_EQ(energies[1], energies[0]);
    EXPECT_EQ(energies[2], energies[0]);
}

TEST_F(Record_road, RecordsTheEngineCannotUseAreRefused) {
    const Start start = start_of("ala2_gas");
    const auto in = input_for({"ala2_gas", false});
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(Prmtop_struct&);
        // Searched for within standard output; an empty text asks only that something be printed
        // on either stream.
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty record", [](Prmtop_struct& r) { prmtop_type::destroy_prmtop_struct(r); },
         "ERROR: Flag \"CHARGE\" not found in the topology record"},
        {"prepared for LES", [](Prmtop_struct& r) { r.nparm = 1; }, ""},
        {"CHARMM force field without its tables", [](Prmtop_struct& r) { r.charmm_active = 1; },
         "ERROR: Flag \"CHARMM_UREY_BRADLEY\" not found in the topology record"},
        {"charges shorter than natom",
         [](Prmtop_struct& r) {
             r.charge.release();
             // Three charges against the 22 atoms of this system, the two numbers the message must
             // name.
             r.charge.allocate(3);
         },
         "ERROR: topology record array \"CHARGE\" holds 3 entries, not 22"},
    };
    for (const Case& c : cases) {
        // Read afresh for each case, since the spoiling changes the record in place and would
        // otherwise carry over into the next case.
        Prmtop_struct record = read_record(topology_of("ala2_gas"));
        c.spoil(record);
        std::vector<double> x = start.x;
        // The emptied record is paired with an empty coordinate array; the other cases keep the
        // full one.
        if (std::string(c.name) == "empty record")
            x.clear();
        Start s{x, start.box};
        const Setup_result r = setup2_captured(record, s, in);
        EXPECT_EQ(r.ierr, 1) << c.name;
        // Starts at -1, so 0 proves that the query answered and found nothing set up.
        std::int32_t flag = -1;
        ext_is_setup_(&flag);
        EXPECT_EQ(flag, 0) << c.name;
        if (*c.message)
            EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
        else
            EXPECT_FALSE(r.out.empty() && r.err.empty()) << c.name << " says why";
    }
    // A refused record leaves nothing behind: the next set-up works.
    const Prmtop_struct good = read_record(topology_of("ala2_gas"));
    EXPECT_EQ(setup2_captured(good, start, in).ierr, 0);
}

} // namespace
} // namespace kestro
