// The LES run options and option checks of the library set-up on the 3-copy dipeptide: the bath
// temperature default and rdt from the record, every refused option with its message and error
// flag, the element of a copy found from its restored mass, and the groups measured on the named
// input coordinates before the caller's replace them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_records.h"
#include "kestro/api/lifecycle.h"
#include "kestro/api/md_access.h"
#include "kestro/api/setup.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/state.h"
#include "kestro/input/cpparm.h"
#include "kestro/input/gb_sa_params.h"
#include "kestro/input/option_checks.h"
#include "kestro/md/force.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/nfe_switches.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/qmmm_input_options.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using kestro_api::Kestro_input;
using run_options::mdi;
using run_options::mdr;
using testing::Setup_result;

const std::string les3 = "les/ala2_gas_les3";
constexpr int natom = 30;

Kestro_input gb_input(std::int32_t igb) {
    Kestro_input in = testing::gas_input(&igb);
    in.igb = igb; // the gas fill keeps 6 for a model of 0
    return in;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool is_set_up() {
    std::int32_t flag = -1;
    ext_is_setup_(&flag);
    return flag == 1;
}

// What the set-up of `topology` with `in` gives; `between` runs after the topology is read, before
// the second option pass (for switches the record cannot set).
struct Setup_run {
    Kestro_input in = gb_input(1);
    std::function<void()> between;
    const qmmm_module::Qmmm_input_options* qm = nullptr;
    std::string topology = testing::topology_of(les3);
    std::vector<double> x = testing::restart_coordinates(les3);
    std::array<double, 6> box{0, 0, 0, 90, 90, 90};
    bool record = false; // the topology as an in-memory record
};

// The solvated 3-copy dipeptide with the periodic defaults (igb 0).
Setup_run periodic_run() {
    const std::string system = "les/ala2_water_les3";
    Setup_run run;
    ext_pme_kestro_input_(&run.in);
    run.in.jfastw = 4; // its waters have no H-H bond
    run.topology = testing::topology_of(system);
    run.x = testing::restart_coordinates(system);
    run.box = testing::restart_box(system);
    return run;
}

Setup_result set_up(const Setup_run& run) {
    prmtop_type::Prmtop_struct parm;
    kestro_api::Topology_road road = kestro_api::file_topology_road(run.topology);
    if (run.record) {
        std::int32_t read = -1;
        ext_read_prmtop_file_(testing::name_field(run.topology).c_str(), &parm, &read);
        EXPECT_EQ(read, 0);
        road = {std::nullopt, [&](std::int32_t& e) { cpparm1(parm, e); },
                [&](std::int32_t& e) {
                    cpparm2({mm::x.data(), static_cast<std::size_t>(mm::x.size())},
                            {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())},
                            {mm::ih.data(), static_cast<std::size_t>(mm::ih.size())}, parm, e);
                }};
    }
    const auto read = road.read_sections;
    const auto between = run.between;
    road.read_sections = [read, between](std::int32_t& ierr) {
        read(ierr);
        if (ierr == 0 && between)
            between();
    };
    Setup_result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    kestro_api::setup_system(road, run.x.data(), std::nullopt, run.box.data(), run.in, run.qm,
                             r.ierr);
    units::flush_all();
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// Switches of the program road back to their library values.
void library_switches() {
    neb_vars::ineb = 0;
    amoeba_mdin::iamoeba = 0;
    pol_gauss_mdin::ipgm = 0;
    nfe_kestro_proxy::infe = 0;
    file_io_dat::inpcrd = "";
}

class Les_options : public ::testing::Test {
protected:
    void SetUp() override { library_switches(); }
    void TearDown() override {
        ext_kestro_cleanup_();
        library_switches();
        gb_sa_params::element_lookup = qmmm_module::get_atomic_number;
    }
};

TEST_F(Les_options, ExportedSetUpTakesLesModelsAndRefusesTheGasDefault) {
    const std::vector<double> x = testing::restart_coordinates(les3);
    const std::string field = testing::name_field(testing::topology_of(les3));
    for (const std::int32_t igb : {1, 5, 7}) {
        SCOPED_TRACE(igb);
        const Setup_result r = testing::setup_captured(field, x, gb_input(igb));
        EXPECT_EQ(r.ierr, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        ext_kestro_cleanup_();
    }
    const Setup_run water = periodic_run();
    const Setup_result periodic = testing::setup_captured(testing::name_field(water.topology),
                                                          water.x, water.in, water.box.data());
    EXPECT_EQ(periodic.ierr, 0) << periodic.out << periodic.err;
    ext_kestro_cleanup_();
    const Setup_result r = testing::setup_captured(field, x, testing::gas_input());
    EXPECT_EQ(r.ierr, 1);
    EXPECT_EQ(r.out, "\nError: LES is only compatible with IGB > 0,1,5,7\n");
    EXPECT_FALSE(is_set_up());
}

TEST_F(Les_options, BathTemperatureDefaultAndRdtFromTheRecord) {
    for (const double rdt : {0.0, 0.01}) {
        SCOPED_TRACE(rdt);
        les::lesr.temp0les = 300.0; // a value of an earlier run
        Setup_run run;
        run.in.rdt = rdt;
        double temp0les_between = 0;
        run.between = [&] { temp0les_between = les::lesr.temp0les; };
        const Setup_result r = set_up(run);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        EXPECT_EQ(temp0les_between, -1.0);
        EXPECT_EQ(les::lesr.temp0les, -1.0);
        EXPECT_EQ(mdr.rdt, rdt) << "the second pass keeps rdt";
        ext_kestro_cleanup_();
    }
    // The option-file road's checks keep it too.
    mdr.rdt = 0.01;
    testing::Unit_capture log(6);
    testing::exit_status_of([] { option_checks::run_all(); });
    EXPECT_EQ(mdr.rdt, 0.01);
}

TEST_F(Les_options, FirstRefusedOptionEndsTheChecks) {
    auto qm_options = std::make_unique<qmmm_module::Qmmm_input_options>();
    ext_qm_kestro_input_(qm_options.get());
    qm_options->qmmask = ":1";
    struct Case {
        const char* name;
        std::function<void(Setup_run&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"igb 6, the record's default", [](Setup_run& r) { r.in = testing::gas_input(); },
         "Error: LES is only compatible with IGB > 0,1,5,7"},
        {"igb 8", [](Setup_run& r) { r.in = gb_input(8); },
         "Error: LES is only compatible with IGB > 0,1,5,7"},
        {"igb 7 with alpb 1", [](Setup_run& r) { r.in = gb_input(7), r.in.alpb = 1; },
         "Error: LES is not compatible with ALPB"},
        {"gbsa 1", [](Setup_run& r) { r.in.gbsa = 1; },
         "Error: LES is not compatible with GBSA > 0"},
        {"QM/MM with igb 0",
         [&](Setup_run& r) {
             r = periodic_run();
             r.in.ifqnt = 1;
             r.qm = qm_options.get();
         },
         "Error: LES is not compatible with QM/MM"},
        {"ipol 1", [](Setup_run& r) { r.between = [] { mdi.ipol = 1; }; },
         "Error: LES is not compatible with IPOL > 0"},
        {"temp0les 0 with iscale 1",
         [](Setup_run& r) {
             r.between = [] {
                 les::lesr.temp0les = 0.0;
                 restraints::nmr1.iscale = 1;
             };
         },
         "Error: iscale cannot be used with temp0les"},
        {"igb 2, alpb 1 and gbsa 1 at once",
         [](Setup_run& r) {
             r.in = gb_input(2);
             r.in.alpb = 1;
             r.in.gbsa = 1;
         },
         "Error: LES is only compatible with IGB > 0,1,5,7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Setup_run run;
        c.change(run);
        const Setup_result r = set_up(run);
        EXPECT_EQ(r.ierr, 1);
        EXPECT_NE(r.out.find(std::string("\n") + c.message + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(count_of(r.out, "Error: "), 1u) << r.out;
        EXPECT_EQ(r.out.find("input error(s)"), std::string::npos) << r.out;
        EXPECT_FALSE(is_set_up());
        ext_kestro_cleanup_();
        restraints::nmr1.iscale = 0;
    }
    // temp0les -1 (one bath) with iscale 1 is no conflict.
    Setup_run run;
    run.between = [] { restraints::nmr1.iscale = 1; };
    const Setup_result r = set_up(run);
    EXPECT_EQ(r.out.find("temp0les"), std::string::npos) << r.out;
    restraints::nmr1.iscale = 0;
}

// The PB options turn every generalized-Born model into igb 10 before the checks, so a PB run
// meets the model check whatever igb it asked for.
TEST_F(Les_options, PoissonBoltzmannRunsMeetTheModelCheck) {
    for (const std::int32_t igb : {0, 1, 5, 7}) {
        SCOPED_TRACE(igb);
        Setup_run run;
        run.in = gb_input(igb);
        run.in.ipb = 1;
        const Setup_result r = set_up(run);
        EXPECT_EQ(r.ierr, 1);
        EXPECT_EQ(mdi.igb, 10);
        EXPECT_NE(r.out.find("\nError: LES is only compatible with IGB > 0,1,5,7\n"),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(is_set_up());
    }
    // An energy call that reaches PB past those checks stops with the same reason.
    const Setup_result r = set_up(Setup_run{});
    ASSERT_EQ(r.ierr, 0) << r.out;
    mdi.ipb = 1;
    std::vector<double> x = testing::restart_coordinates(les3), f(x.size() + 3);
    state::State_rec e;
    bool qsetup = true, update = true;
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] {
                  force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
                        x.data(), f.data(), e, e.virial(), mm::screen.data(), mm::radii.data(),
                        mm::reff.data(), mm::onereff.data(), qsetup, update, 1);
              }),
              1);
    mdi.ipb = 0;
    EXPECT_EQ(log.text(), " force: LES is only compatible with IGB > 0,1,5,7: Poisson-Boltzmann "
                          "runs have igb 10\n");
}

TEST_F(Les_options, CountedRefusalsAreAllWrittenThenOneInputError) {
    struct Case {
        const char* name;
        std::function<void(Setup_run&)> change;
        std::vector<std::string> messages;
    };
    const std::string neb =
        " NEB no longer works with LES: use multiple groups and a groupfile instead\n";
    const std::string amoeba = " amoeba is incompatible with LES\n";
    const std::string pgm = " pGM is incompatible with LES\n";
    const std::string ntt = " Error: LES is not compatible with ntt 5 to 8\n";
    const std::string vdw = " Error: LES is not compatible with vdwmodel\n";
    const std::string fsw = " Error: LES is not compatible with fswitch\n";
    const std::string nfe = " Error: LES is not compatible with infe\n";
    auto between = [](std::function<void()> f) { return [f](Setup_run& r) { r.between = f; }; };
    const Case cases[] = {
        {"ineb 1", between([] { neb_vars::ineb = 1; }), {neb}},
        {"iamoeba 1 (a record: a file would be no AMOEBA topology)",
         [](Setup_run& r) {
             r.record = true;
             r.between = [] { amoeba_mdin::iamoeba = 1; };
         },
         {amoeba}},
        {"ipgm 1", between([] { pol_gauss_mdin::ipgm = 1; }), {pgm}},
        {"ntt 5", between([] { mdi.ntt = 5; }), {ntt}},
        {"ntt 8", between([] { mdi.ntt = 8; }), {ntt}},
        {"vdwmodel 1", between([] { mdi.vdwmodel = 1; }), {vdw}},
        {"fswitch 0 with igb 0",
         [](Setup_run& r) {
             r = periodic_run();
             r.in.fswitch = 0.0;
         },
         {fsw}},
        {"infe 1", between([] { nfe_kestro_proxy::infe = 1; }), {nfe}},
        {"all of them",
         [](Setup_run& r) {
             r = periodic_run();
             r.record = true;
             r.in.fswitch = 0.0;
             r.between = [] {
                 neb_vars::ineb = 1;
                 amoeba_mdin::iamoeba = 1;
                 pol_gauss_mdin::ipgm = 1;
                 mdi.ntt = 7;
                 mdi.vdwmodel = 1;
                 nfe_kestro_proxy::infe = 1;
             };
         },
         {neb, amoeba, pgm, ntt, vdw, fsw, nfe}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Setup_run run;
        c.change(run);
        const Setup_result r = set_up(run);
        library_switches();
        EXPECT_EQ(r.ierr, 1);
        std::string expected;
        for (const std::string& m : c.messages)
            expected += m;
        expected += "\n *** input error(s)\n";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
        EXPECT_EQ(count_of(r.out, "input error(s)"), 1u);
        EXPECT_FALSE(is_set_up());
        ext_kestro_cleanup_();
    }
    // The other thermostats pass.
    for (const std::int32_t t : {0, 1, 2, 3, 4, 9, 10, 11}) {
        SCOPED_TRACE(t);
        Setup_run run;
        run.between = [t] { mdi.ntt = t; };
        const Setup_result r = set_up(run);
        EXPECT_EQ(r.out.find("LES"), std::string::npos) << r.out;
        ext_kestro_cleanup_();
    }
}

// Makes atom 1 (the dipeptide) and the last atom (a water) an adjust pair; returns the
// refusal that names it.
std::string adjust_pair_across_molecules(int iwrap = 1) {
    auto& l = les::lesi;
    const auto k = static_cast<std::size_t>(l.les_nadj);
    for (auto* column : {&l.les_adj_i, &l.les_adj_j})
        column->resize(std::max(column->size(), k + 1));
    l.les_adj_i[k] = 1;
    l.les_adj_j[k] = mm::memory.natom;
    ++l.les_nadj;
    return " Error: iwrap = " + std::to_string(iwrap) +
           " with LES: the adjust pair of atoms 1 and " + std::to_string(mm::memory.natom) +
           " lies in two molecules\n";
}

// Molecules folded into the cell one by one would pull apart an adjust pair across two of them,
// which the correction takes at its stored positions: with iwrap 1 or 2 (centred, then folded
// molecule by molecule) the set-up's checks and the dynamics options refuse it, naming the pair;
// pairs within one molecule pass.
TEST_F(Les_options, WrappingRefusesAnAdjustPairAcrossMolecules) {
    std::string message;
    Setup_run run = periodic_run();
    for (const int iwrap : {1, 2}) {
        SCOPED_TRACE(iwrap);
        run.between = [&message, iwrap] {
            mdi.iwrap = iwrap;
            message = adjust_pair_across_molecules(iwrap);
        };
        Setup_result r = set_up(run);
        EXPECT_EQ(r.ierr, 1);
        EXPECT_NE(r.out.find(message + "\n *** input error(s)\n"), std::string::npos)
            << message << r.out;
        EXPECT_FALSE(is_set_up());
        ext_kestro_cleanup_();

        run.between = [iwrap] { mdi.iwrap = iwrap; };
        r = set_up(run);
        EXPECT_EQ(r.ierr, 0) << r.out;
        EXPECT_EQ(r.out.find("with LES"), std::string::npos) << r.out;
        ext_kestro_cleanup_();
    }

    run.between = nullptr;
    Setup_result r = set_up(run);
    ASSERT_EQ(r.ierr, 0) << r.out;
    std::int32_t ierr = -1;
    kestro_api::md_options("&cntrl iwrap = 1 /", ierr);
    EXPECT_EQ(ierr, 0);
    message = adjust_pair_across_molecules();
    testing::Unit_capture log(6);
    kestro_api::md_options("&cntrl iwrap = 1 /", ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_NE(log.text().find(message.substr(8, message.size() - 9)), std::string::npos)
        << log.text();
    kestro_api::md_options("&cntrl iwrap = 0 /", ierr);
    EXPECT_EQ(ierr, 0);
    mdi.iwrap = 0;
}

// A look-up that counts its calls.
int lookups = 0;
void counting_lookup(std::string_view name, double mass, std::int32_t& z, std::int32_t* error) {
    ++lookups;
    qmmm_module::get_atomic_number(name, mass, z, error);
}

TEST_F(Les_options, CopyElementsFromTheirRestoredMass) {
    gb_sa_params::element_lookup = counting_lookup;
    struct Case {
        const char* name;
        double mass, factor;
        int element, calls;
    };
    const Case cases[] = {
        {"C  ", 6.005, 2.0, 6, 2}, // half a carbon: found at twice its mass
        {"C  ", 12.01, 2.0, 6, 1}, // found at once: no second look-up
        {"O  ", 8.0, 2.0, 8, 2},   // half an oxygen
        {"O  ", 16.0, 1.0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lookups = 0;
        EXPECT_EQ(gb_sa_params::guessed_element(c.name, c.mass, c.factor), c.element);
        EXPECT_EQ(lookups, c.calls);
    }
    // A second miss ends the run with the look-up's message.
    testing::Unit_capture out(6);
    lookups = 0;
    const int status =
        testing::exit_status_of([] { gb_sa_params::guessed_element("C  ", 1.0, 2.0); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lookups, 2);
    EXPECT_NE(out.text().find("Unable to correctly identify element C"), std::string::npos)
        << out.text();
}

TEST_F(Les_options, GeneralizedBornElementsOfCopiesMatchTheirAtomicNumbers) {
    // igb 7 screens by element: without the atomic numbers every copy must still find its own.
    gb_sa_params::element_lookup = counting_lookup;
    Setup_run with_numbers;
    with_numbers.in = gb_input(7);
    lookups = 0;
    ASSERT_EQ(set_up(with_numbers).ierr, 0);
    EXPECT_EQ(lookups, 0) << "the topology's atomic numbers need no look-up";
    std::vector<double> screens(mm::screen.data(), mm::screen.data() + natom);
    ext_kestro_cleanup_();

    testing::Topology_text t(testing::topology_of(les3));
    const std::vector<long long> masses_known = testing::ints_of(t.at("ATOMIC_NUMBER"));
    t.drop("ATOMIC_NUMBER");
    Setup_run guessed = with_numbers;
    guessed.topology = t.write("les3_no_atomic_numbers");
    // Independently: the atoms whose own mass fits no element (the side-chain copies).
    std::vector<std::string> names;
    int misses = 0;
    {
        testing::Topology_text top(testing::topology_of(les3));
        const std::vector<std::string> mass = testing::tokens(top.at("MASS"));
        const std::string text = top.at("ATOM_NAME").lines.at(0) + top.at("ATOM_NAME").lines.at(1);
        for (int i = 0; i < natom; ++i) {
            std::int32_t z = 0, flag = 0;
            qmmm_module::get_atomic_number(text.substr(4 * i, 4), std::stod(mass.at(i)), z, &flag);
            misses += flag;
        }
    }
    EXPECT_EQ(misses, 3) << "the three copies of the side-chain carbon";
    lookups = 0;
    const Setup_result r = set_up(guessed);
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    EXPECT_EQ(lookups, natom + misses);
    for (int i = 0; i < natom; ++i)
        EXPECT_EQ(mm::screen(i + 1), screens[i])
            << "atom " << i + 1 << " element " << masses_known.at(i);
}

// A formatted coordinate file of the set-up's atoms.
std::string coordinate_file(const std::vector<double>& x, const std::string& stem) {
    std::string text = "moved atoms\n";
    text += std::string(6 - std::to_string(x.size() / 3).size(), ' ') +
            std::to_string(x.size() / 3) + "\n";
    char field[16];
    for (std::size_t k = 0; k < x.size(); ++k) {
        std::snprintf(field, sizeof field, "%12.7f", x[k]);
        text += field;
        if (k % 6 == 5 || k + 1 == x.size())
            text += "\n";
    }
    const std::string path = ::testing::TempDir() + stem + "_" + std::to_string(getpid()) + ".crd";
    testing::spit(path, text);
    return path;
}

TEST_F(Les_options, GroupsMeasureOnTheNamedInputCoordinates) {
    Setup_run run;
    run.in.ntr = 1;
    run.in.restraint_wt = 1.0;
    run.in.restraintmask = "@1 <@0.8";
    run.in.refc = testing::system_dir(les3) + "/system.crd";
    // The file puts atom 30 0.5 A from atom 1; in the caller's coordinates nothing is that close.
    std::vector<double> moved = run.x;
    for (int k = 0; k < 3; ++k)
        moved[87 + k] = run.x[k] + (k == 0 ? 0.5 : 0.0);

    // No file named: none is read and the set-up goes on.
    ASSERT_EQ(set_up(run).ierr, 0);
    ext_kestro_cleanup_();

    file_io_dat::inpcrd = coordinate_file(moved, "les3_moved");
    const Setup_result by_file = set_up(run);
    ASSERT_EQ(by_file.ierr, 0) << by_file.out << by_file.err;
    EXPECT_EQ(mm::memory.natrest, 2);
    EXPECT_EQ(mm::restraint_group(1), 1);
    EXPECT_EQ(mm::restraint_group(2), natom);
    EXPECT_EQ(std::vector<double>(mm::coordinate.data(), mm::coordinate.data() + 3 * natom), run.x)
        << "the caller's coordinates replace the file's";
    ext_kestro_cleanup_();

    // A file of another atom count refuses the set-up; the process goes on.
    file_io_dat::inpcrd =
        coordinate_file(std::vector<double>(moved.begin(), moved.end() - 3), "les3_short");
    const Setup_result r = set_up(run);
    EXPECT_EQ(r.ierr, 1);
    EXPECT_NE(r.out.find("FATAL: NATOM mismatch in coord and topology files"), std::string::npos)
        << r.out;
    EXPECT_FALSE(is_set_up());
    // And the next set-up without a file works.
    file_io_dat::inpcrd = "";
    EXPECT_EQ(set_up(run).ierr, 0);
    ext_kestro_cleanup_();

    // A belly measures on the file too: there atom 1 sits 0.5 A from atom 2 (a moving part at
    // the start of the molecule, as generalized Born needs it).
    Setup_run belly;
    belly.in.ibelly = 1;
    belly.in.bellymask = "@2 <@0.8";
    std::vector<double> near_two = belly.x;
    for (int k = 0; k < 3; ++k)
        near_two[k] = belly.x[3 + k] + (k == 0 ? 0.5 : 0.0);
    file_io_dat::inpcrd = coordinate_file(near_two, "les3_near_two");
    const Setup_result moving = set_up(belly);
    ASSERT_EQ(moving.ierr, 0) << moving.out << moving.err;
    EXPECT_EQ(mm::memory.natbel, 2);
    EXPECT_EQ(mm::belly_group(1), 1);
    EXPECT_EQ(mm::belly_group(2), 1);
    EXPECT_EQ(mm::belly_group(3), 0);
}

} // namespace
} // namespace kestro
