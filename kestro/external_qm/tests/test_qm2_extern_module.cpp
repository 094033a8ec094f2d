// The outside-program dispatcher: which program an option file selects, the embedding check,
// the gradient switch, the once-per-process blocks and the stops of programs not available.
#include <filesystem>

#include "kestro/external_qm/qm2_extern_reaxff_puremd_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace ext = kestro::qm2_extern_module;
using kestro::testing::exit_status_of;

// Tests here go through call(), which runs the dispatcher inside exit_status_of: -1 means it
// returned normally, 1 that it stopped. The region is passed by reference, so a test can look at
// the energies and gradients the call left in it. Text written on the way stays in the log until
// take_log() empties it.
class Dispatch : public Extqm_test {
protected:
    int call(Region& r) {
        return exit_status_of([&] { ext::qm2_extern_get_qm_forces(1, r.call(), {}, {}, "   "); });
    }
};

// Matches may overlap, because the search resumes one character after the last hit: "aa" is
// counted twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Compared character for character, both as a part of a longer log and as the whole output of
// print_constants(), so the leading blank line and the column spacing count.
const std::string constants = "\n"
                              " Constants for unit conversion taken from\n"
                              " the internationally recommended values of the fundamental "
                              "physical constants\n"
                              " and using the thermochemical calorie (1 cal = 4.184 J):\n"
                              "\n"
                              " A_TO_BOHRS  =  1.889726132873E+00\n"
                              " AU_TO_KCAL  =  6.2750946943E+02\n"
                              " AU_TO_DEBYE =  2.54174623E+00\n";

// Every case ends in a stop, and the stop tells how far the call came. For gau, orc and adf it is
// the read error of that program's own namelist, so seeing it proves that the dispatcher picked
// that program and got past the embedding check.
TEST_F(Dispatch, SelectsByTableOrderAndStops) {
    const std::string tail = "  x = 1,\n /\n";
    struct Case {
        const char* name;
        std::string options;
        // Matters together with the charges: adf with charges is refused at 1 but goes on to its
        // namelist at 5, and at 1 without charges it goes on as well.
        std::int32_t qmmm_int;
        bool charges;
        // Empty skips the checks of the program name and of the blocks. "none" is different: it is
        // a real answer, expected from extern_program() when no known group is in the file.
        std::string selected;
        std::string stop;
    };
    const std::string forces = "qm2_extern_get_qm_forces";
    const Case cases[] = {
        {"gau before orc, whatever the file order", " &orc\n" + tail + " &gau\n" + tail, 1, true,
         "gau",
         bomb("get_namelist (qm2_extern_gau_module)", "&gau namelist read error",
              "Please check your input.")},
        {"a group on one line is found", " &orc x = 1 /\n", 1, true, "orc",
         bomb("get_namelist (qm2_extern_orc_module)", "&orc namelist read error",
              "Please check your input.")},
        {"genmpi with orc selects orc", " &genmpi\n" + tail + " &orc\n" + tail, 1, true, "orc",
         bomb("get_namelist (qm2_extern_orc_module)", "&orc namelist read error",
              "Please check your input.")},
        {"genmpi alone", " $GENMPI\n" + tail, 1, true, "",
         bomb("qm2_extern_select_program", "cannot use genmpi",
              "You must compile with MPI to use 'genmpi' external QM")},
        {"fb", " &fb\n" + tail, 1, true, "fb",
         bomb(forces, "Fireball is not enabled",
              "Check your installation or reconfigure with the -fireball option.")},
        {"lio", " &lio\n" + tail, 1, true, "lio",
         bomb(forces, "Lio is not enabled",
              "Check your installation or reconfigure with the -lio option.")},
        {"no group", " &cntrl\n" + tail, 1, true, "none",
         bomb(forces, "External namelist not found", "Please check your input.")},
        {"adf with charges and qmmm_int 5", " &adf\n" + tail, 5, true, "adf",
         bomb("get_namelist (qm2_extern_adf_module)", "&adf namelist read error",
              "Please check your input.")},
        {"adf without charges", " &adf\n" + tail, 1, false, "adf",
         bomb("get_namelist (qm2_extern_adf_module)", "&adf namelist read error",
              "Please check your input.")},
        {"adf with charges", " &adf\n" + tail, 1, true, "",
         bomb(forces, "nquant /= natom", "adf does not support QM/MM with electronic embedding")},
        {"gms with charges", " &gms\n" + tail, 2, true, "",
         bomb(forces, "nquant /= natom", "gms does not support QM/MM with electronic embedding")},
        {"reaxff", " &reaxff\n" + tail, 1, true, "reaxff",
         bomb("get_reaxff_puremd_forces", "reaxff-puremd is not enabled",
              "Check your installation or reconfigure with the -reaxff-puremd option.")},
    };
    for (const Case& c : cases) {
        // The citation and constants blocks appear once per process, so without this reset the
        // second case would find no block in its log and the count of 1 would fail. qmmm_int is
        // set only afterwards, so the reset cannot undo it.
        reset_modules();
        options(c.options);
        qmmm_module::qmmm_nml.qmmm_int = c.qmmm_int;
        Region r;
        if (!c.charges)
            r.cl.clear();
        EXPECT_EQ(call(r), 1) << c.name;
        const std::string log = take_log();
        EXPECT_TRUE(log.ends_with(c.stop)) << c.name << "\n" << log;
        if (!c.selected.empty()) {
            EXPECT_EQ(ext::extern_program(), c.selected) << c.name;
            // The blocks come before the program's own stop.
            EXPECT_EQ(count(log, "| Please also cite the following work"), 1u) << c.name;
            const std::size_t blocks = log.find(constants);
            EXPECT_NE(blocks, std::string::npos) << c.name << "\n" << log;
            // The stop ends the log, so its last occurrence is compared with the first one of the
            // constants block. This fixes the order: blocks first, then the stop.
            EXPECT_LT(blocks, log.rfind(c.stop)) << c.name << "\n" << log;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(".")) << "no stop leaves a file behind";
}

// Counts newlines. The nw key yields the common 8 lines alone; the others add to it, for example
// tc 14 - 8 = 6 lines and mrcc 18 - 8 = 10.
TEST_F(Dispatch, CitationLinesByProgram) {
    struct Case {
        const char* key;
        std::size_t lines;
    };
    // The common block is 8 lines; each program adds its own.
    for (const Case c :
         {Case{"nw", 8}, Case{"tc", 14}, Case{"mrcc", 18}, Case{"fb", 15}, Case{"reaxff", 16}}) {
        ext::print_citation_information(c.key);
        const std::string log = take_log();
        EXPECT_EQ(count(log, "\n"), c.lines) << c.key;
        for (std::size_t p = 0; p < log.size();) {
            const std::size_t e = log.find('\n', p);
            const std::string_view line(log.data() + p, e - p);
            EXPECT_TRUE(line.empty() || line.starts_with("| ")) << c.key << ": " << line;
            p = e + 1;
        }
    }
    ext::print_constants();
    // Equality with the whole log works because the last take_log() in the loop left it empty.
    EXPECT_EQ(take_log(), constants);
}

TEST_F(Dispatch, GradientSwitchAndOnceOnlyBlocks) {
    options(" &nw\n  method = 'hf', basis = 'STO-3G',\n /\n");
    run_options::mdi.nstlim = 0;
    Region r;
    for (int step = 1; step <= 3; ++step) {
        // Filled with 7.0 before each call, so that a zero afterwards shows that the call wrote
        // it. An array left untouched would still hold 7.0 and fail.
        r.gqm.assign(9, 7.0);
        ASSERT_EQ(call(r), -1) << take_log();
        EXPECT_FALSE(ext::do_gradient());
        for (const double g : r.gqm)
            EXPECT_EQ(g, 0.0) << "step " << step;
        for (const double g : r.gcl)
            EXPECT_EQ(g, 0.0) << "step " << step;
    }
    run_options::mdi.nstlim = 10; // read once: no effect now
    ASSERT_EQ(call(r), -1);
    EXPECT_FALSE(ext::do_gradient());
    // The first take_log() that runs in this test, since the one in the loop's message is
    // evaluated only on failure. The text therefore covers all four calls, and a count of 1 means
    // that the later three printed none of the blocks again.
    const std::string log = take_log();
    EXPECT_EQ(count(log, "| Please also cite the following work"), 1u);
    EXPECT_EQ(count(log, " Constants for unit conversion taken from"), 1u);
    EXPECT_EQ(count(log, "  >>> Running calculations with NWChem <<<"), 1u);

    // After the reset the switch is worked out afresh, this time with maxcyc at 0. The option file
    // from the start of the test still serves, as options() is not called again.
    reset_modules();
    run_options::mdi.maxcyc = 0;
    ASSERT_EQ(call(r), -1);
    EXPECT_FALSE(ext::do_gradient()) << "maxcyc 0";
}

TEST_F(Dispatch, RefusesInconsistentCallsAndWithoutOptionFile) {
    Region r;
    EXPECT_EQ(call(r), 1) << "unit 5 not open reads as no group";
    EXPECT_TRUE(take_log().ends_with(bomb("qm2_extern_get_qm_forces", "External namelist not found",
                                          "Please check your input.")));
    // A valid group with defaults only, so that what stops the calls below is the bad id or
    // coordinate and not the option file.
    options(" &nw\n /\n");
    struct Case {
        const char* name;
        std::string id;
        // Zero-based index into the flat coordinate array, three values per atom. Index 4 is atom
        // 4 / 3 + 1 = 2 and coordinate 4 % 3 + 1 = 2, as the message says; 99 lies beyond the nine
        // values and leaves all of them finite.
        std::size_t bad_coordinate;
        std::string line;
    };
    const Case cases[] = {
        {"bead id of letters", "ab1", 99, "Bead id \"ab1\" is not three digits"},
        {"two-digit bead id", "12 ", 99, "Bead id \"12 \" is not three digits"},
        {"non-finite QM coordinate", "   ", 4, "QM coordinate 2 of QM atom 2 is not finite"},
    };
    for (const Case& c : cases) {
        reset_modules();
        Region bad;
        if (c.bad_coordinate < bad.qm.size())
            bad.qm[c.bad_coordinate] = std::nan("");
        EXPECT_EQ(
            exit_status_of([&] { ext::qm2_extern_get_qm_forces(1, bad.call(), {}, {}, c.id); }), 1)
            << c.name;
        EXPECT_NE(take_log().find("\n " + c.line + "\n"), std::string::npos) << c.name;
    }
}

// No forces call comes first: finalize finds the program from the option file alone, and a new
// option file is enough to change its answer from a plain return for nw and tc to the stop for
// reaxff.
TEST_F(Dispatch, FinalizeStopsOnlyForReaxff) {
    for (const char* group : {" &nw\n /\n", " &tc\n /\n"}) {
        options(group);
        EXPECT_EQ(exit_status_of([] { ext::qm2_extern_finalize(); }), -1) << group;
    }
    options(" &reaxff\n /\n");
    EXPECT_EQ(exit_status_of([] { ext::qm2_extern_finalize(); }), 1);
    // The whole log has to equal the stop, not just its end, so finalize may print nothing ahead
    // of it.
    EXPECT_EQ(take_log(), bomb("reaxff_puremd_finalize", "reaxff-puremd is not enabled",
                               "Check your installation or reconfigure with the -reaxff-puremd "
                               "option."));
}

} // namespace
