// Set-up failures that return error flag 1 with their exact messages; after each the process
// lives, nothing is set up, and a good set-up works.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/api/setup.h"
#include "kestro/api/tests/api_systems.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using kestro_api::Kestro_input;
using testing::gas_input;
using testing::name_field;
using testing::restart_coordinates;
using testing::setup_captured;
using testing::topology_of;

// Inside this namespace testing means kestro::testing, which is why gtest's capture calls further
// down are written with a leading ::.
std::string slurp(const std::string& path) {
    return testing::slurp(path);
}

// The topology text with section `flag` removed.
std::string without_section(std::string text, const std::string& flag) {
    // The newline in the search text makes the whole flag match, so CHARGE does not stop at a
    // longer flag that begins the same way. The section must exist: if it is not found, erase
    // throws out_of_range.
    const std::size_t at = text.find("%FLAG " + flag + "\n");
    // Starts one character on so that the search does not find the same flag again. For the last
    // section there is no next flag; the length then becomes huge and erase cuts it at the end of
    // the text.
    const std::size_t next = text.find("%FLAG ", at + 1);
    return text.erase(at, next - at);
}

// The topology text with the first atomic number replaced.
std::string first_element(std::string text, int z) {
    // Three nested searches, from the inside out: the flag, the format line after it, and the
    // newline that ends that line. The data start at the next character.
    const std::size_t at = text.find("\n", text.find("%FORMAT", text.find("%FLAG ATOMIC_NUMBER")));
    const std::string field = std::to_string(z);
    text.replace(at + 1 + 6 - field.size(), field.size(), field);
    return text;
}

// Owns one file on disk for as long as the object lives, so it must outlive the set-up that reads
// the path.
class Temp_file {
public:
    explicit Temp_file(const std::string& content) : path_(testing::temp_path("top")) {
        // The stream is a temporary, destroyed at the end of this statement. The text is therefore
        // flushed and the file closed before a set-up can open it.
        std::ofstream(path_) << content;
    }
    ~Temp_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Each case states only what differs from the gas-phase defaults; the callback edits the record in
// place before it is returned by value.
Kestro_input gas(std::function<void(Kestro_input&)> change) {
    Kestro_input in = gas_input();
    change(in);
    return in;
}
// gas_input takes the model by pointer; the parameter it points to lives until this function
// returns.
Kestro_input gb(int model, std::function<void(Kestro_input&)> change) {
    Kestro_input in = gas_input(&model);
    change(in);
    return in;
}
// Periodic defaults; the solvated system's waters have no H-H bond, so they stay flexible.
Kestro_input pme(std::function<void(Kestro_input&)> change) {
    Kestro_input in;
    ext_pme_kestro_input_(&in);
    // Set before the callback runs, so a case can still override it like the other defaults.
    in.jfastw = 4;
    change(in);
    return in;
}

// The cases are written as positional initialisers, so the order of these members is part of the
// table: swapping out and err would compile and exchange the expected streams.
struct Failure {
    const char* name;
    // Also selects the coordinates: ala2_water gets the water restart, while any other name, or
    // none, gets that of the gas-phase dipeptide.
    std::string system;   // shared system, unless `topology` is given
    std::string topology; // full text of a topology written to a temporary file
    Kestro_input input;
    // Left empty when the case has no box; the set-up is then handed a null pointer.
    std::vector<double> box;
    // Compared as a whole, so an empty text demands that the stream stay silent. The same holds
    // for err.
    std::string out; // exact standard output
    std::string err; // exact standard error
};

// Box of the solvated dipeptide (from its restart).
const std::vector<double> water_box = {27.0, 27.0, 27.0, 90, 90, 90};

// An option refused for the gas-phase dipeptide, reported on standard output.
Failure gas_option(const char* name, const Kestro_input& input, std::string out) {
    return {name, "ala2_gas", "", input, {}, std::move(out), ""};
}

// A value of the record outside its key's row of the option file's range table, refused in the
// table's words on standard error before anything is read.
Failure table_refusal(const char* name, const Kestro_input& input, std::string err) {
    return {name, "ala2_gas", "", input, {}, "", std::move(err)};
}

// Built when the test runs, because several entries are edited copies of the shipped topology,
// which has to be read from disk first.
std::vector<Failure> failures() {
    const std::string ala2 = slurp(topology_of("ala2_gas"));
    // The same text is expected on both streams, so its entry at the end of the table uses it
    // twice.
    const std::string missing_file = "\n  Error opening unit    8: File \"" +
                                     topology_of("no_such_system") +
                                     "\" is missing or unreadable\n";
    // Some limits worked out: rgbmax = 1 fails because five times 1.1985 is 5.9925, printed as
    // 5.99; the 15 A box has an inscribed sphere of 7.5 A, less than the list cut-off of 10 A; the
    // cell angle of 151 lies just above the upper limit of 150.
    return {
        {"periodic record, topology without box", "ala2_gas", "", pme([](auto&) {}), water_box, "",
         "ntb is set but no box info in PRMTOP\n -- IFBOX of the topology's POINTERS section is 0 "
         "(no box); ntb = 1 asks for one\n"},
        {"no POINTERS section",
         "",
         without_section(ala2, "POINTERS"),
         gas([](auto&) {}),
         {},
         "ERROR: Flag \"POINTERS\" not found in PARM file\n",
         ""},
        {"no CHARGE section",
         "",
         without_section(ala2, "CHARGE"),
         gas([](auto&) {}),
         {},
         "ERROR: Flag \"CHARGE\" not found in PARM file\n",
         ""},
        table_refusal("igb 3", gas([](auto& i) { i.igb = 3; }),
                      "Error: igb = 3 must be 0, 1, 2, 5, 6, 7, 8 or 10\n"),
        {"igb -1 (periodic)", "ala2_water", "", pme([](auto& i) { i.igb = -1; }), water_box, "",
         "Error: igb = -1 must be 0, 1, 2, 5, 6, 7, 8 or 10\n"},
        table_refusal("alpb 2", gas([](auto& i) { i.alpb = 2; }),
                      "Error: alpb = 2 must be 0 or 1\n"),
        gas_option("alpb 1 with igb 8", gb(8, [](auto& i) { i.alpb = 1; }),
                   "\n  IGB (  8) must be 1,2,5, or 7 if ALPB > 0.\n"),
        table_refusal("ibelly 2", gas([](auto& i) { i.ibelly = 2; }),
                      "Error: ibelly = 2 must be 0 or 1\n"),
        gas_option("fswitch beyond the cut-off",
                   gb(1,
                      [](auto& i) {
                          // A cut of 8 without a box is itself refused in a later case, which
                          // needs more than 8.05. Only the fswitch message is expected here, so
                          // this also fixes which check speaks first.
                          i.cut = 8.0;
                          i.fswitch = 10.0;
                      }),
                   "\n  fswitch must be less than the cutoff.\n"),
        gas_option("fswitch with GB",
                   gb(1,
                      [](auto& i) {
                          // 12 is above the smallest cut allowed without a box, and fswitch = 6 is
                          // below it, so both of those checks pass and only the clash with the
                          // Born model is left to report.
                          i.cut = 12.0;
                          i.fswitch = 6.0;
                      }),
                   "\n  fswitch is only compatible with periodic simulations.\n"),
        table_refusal("ntc 4", gas([](auto& i) { i.ntc = 4; }),
                      "Error: ntc = 4 must be 1, 2 or 3\n"),
        table_refusal("jfastw 5", gas([](auto& i) { i.jfastw = 5; }),
                      "Error: jfastw = 5 must be between 0 and 4\n"),
        table_refusal("ntf 9", gas([](auto& i) { i.ntf = 9; }),
                      "Error: ntf = 9 must be between 1 and 8\n"),
        table_refusal("ntr 2", gas([](auto& i) { i.ntr = 2; }), "Error: ntr = 2 must be 0 or 1\n"),
        table_refusal("gbsa 4", gb(1, [](auto& i) { i.gbsa = 4; }),
                      "Error: gbsa = 4 must be 0, 1, 2 or 3\n"),
        {"igb 10 with a box", "ala2_water", "", pme([](auto& i) { i.igb = 10; }), water_box, "",
         "Error: ntb = 1 must be 0 with igb = 10 and ipb = 0 (implicit solvent has no periodic "
         "box)\n"},
        {"ew_type 2", "ala2_water", "", pme([](auto& i) { i.ew_type = 2; }), water_box, "",
         "Error: &ewald: ew_type = 2 must be between 0 and 1\n"},
        // The pair-list set-up of the first pass refuses a box this small before the half-box
        // check of the second pass could.
        {"box too small for the pair list",
         "ala2_water",
         "",
         pme([](auto&) {}),
         {15.0, 15.0, 15.0, 90, 90, 90},
         " Pair list: the cell is too small for the list cut-off\n"
         " cell lengths (A)        =     15.0000     15.0000     15.0000\n"
         " face widths (A)         =     15.0000     15.0000     15.0000\n"
         " inscribed sphere (A)    =      7.5000   cutlist (A) =     10.0000\n"
         " -- the cell is the box of the coordinates or restart file; cutlist is cut + skinnb of "
         "the options\n",
         ""},
        gas_option("small cut without a box", gb(1, [](auto& i) { i.cut = 8.0; }),
                   "\n unreasonably small cut for non-periodic run:     8.00\n\n &cntrl: cut = 8 "
                   "must be above 8.05 without a periodic box (ntb = 0); give a larger cut (GB "
                   "runs take 9999 when cut is left out)\n"),
        gas_option("rgbmax below five screened radii", gb(1, [](auto& i) { i.rgbmax = 1; }),
                   "\n rgbmax must be at least     5.99\n\n &cntrl: rgbmax = 1 must be at least "
                   "five times the largest screened radius of the topology (1.1985 A); give a "
                   "larger rgbmax or leave it out (25)\n"),
        {"GB/SA without GB", "ala2_water", "", pme([](auto& i) { i.gbsa = 1; }), water_box, "",
         " GB/SA calculation is performed only when igb>0 or hybridgb >0\n"},
        {"gbsa 2 with iron",
         "",
         first_element(ala2, 26),
         gb(1, [](auto& i) { i.gbsa = 2; }),
         {},
         "",
         " bad atom type: CT\n"},
        gas_option("ntr 1 with a blank mask", gas([](auto& i) { i.ntr = 1; }),
                   " ntr = 1 needs a restraintmask: the library set-up reads no group cards\n"),
        gas_option("ibelly 1 with a blank mask", gas([](auto& i) { i.ibelly = 1; }),
                   " ibelly = 1 needs a bellymask: the library set-up reads no group cards\n"),
        gas_option("moving atoms not first under GB",
                   gb(1,
                      [](auto& i) {
                          i.ibelly = 1;
                          // Selects the third residue, whose six atoms are the last of the 22,
                          // from 17 on. The message shows this: natbel is 6, yet atom 17 is in the
                          // moving group, where only atoms 1 to 6 would do.
                          i.bellymask = ":3";
                      }),
                   " When igb>0, the moving part must be at the\n"
                   "    start of the molecule.  This does not seem\n"
                   "    to be the case here.\n"
                   " natbel,i,igroup(i) =            6          17           1\n"),
        {"cell angle outside the Ewald range",
         "ala2_water",
         "",
         pme([](auto&) {}),
         {60.0, 60.0, 60.0, 151, 90, 90},
         "\n Ewald PARAMETER RANGE CHECKING: \n"
         " parameter alpha: (unit cell angle)  has value  0.15100E+03\n"
         " This is outside the legal range\n"
         " Lower limit:  0.30000E+02 Upper limit:  0.15000E+03\n"
         " Check ew_legal\n",
         ""},
        {"AMOEBA topology: the library road keeps iamoeba 0",
         "",
         ala2 + "%FLAG AMOEBA_FORCEFIELD\n%FORMAT(i5)\n    1\n",
         gas([](auto&) {}),
         {},
         " AMOEBA style prmtop, but amoeba NOT set to one\n -- the topology has an "
         "AMOEBA_FORCEFIELD section; set iamoeba = 1 in &cntrl\n",
         ""},
        {"QM/MM without its options",
         "ala2_gas",
         "",
         gas([](auto& i) { i.ifqnt = 1; }),
         {},
         "",
         " Error: QM/MM setups require QM/MM options to be passed in!\n"},
        {"missing topology file",
         "no_such_system",
         "",
         gas([](auto&) {}),
         {},
         missing_file,
         missing_file},
    };
}

// Each round makes one failing set-up, checks flag, text and state, then makes a good one in the
// same process. What a failure leaves behind would thus show in the good set-up or in the next
// round.
TEST(SetupFailures, EachReturnsFlagOneWithItsMessageAndTheNextSetUpWorks) {
    const std::vector<double> ala2 = restart_coordinates("ala2_gas");
    const std::vector<double> water = restart_coordinates("ala2_water");
    for (const Failure& c : failures()) {
        SCOPED_TRACE(c.name);
        // Made in every round, even for a case without its own text; that leaves an empty file
        // nobody reads. It is declared in the loop body so that the file lasts until the round
        // ends.
        const Temp_file file(c.topology);
        const std::string path = c.topology.empty() ? topology_of(c.system) : file.path();
        // Cases with their own topology text leave the system name empty and so get the
        // dipeptide's coordinates, which fit because those texts are all made from its topology.
        const std::vector<double>& x = c.system == "ala2_water" ? water : ala2;
        const auto r =
            setup_captured(name_field(path), x, c.input, c.box.empty() ? nullptr : c.box.data());
        EXPECT_EQ(r.ierr, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The query must overwrite the -1: a set-up that failed halfway but still counted as done
        // would give something other than 0.
        std::int32_t flag = -1;
        ext_is_setup_(&flag);
        EXPECT_EQ(flag, 0);
        const auto good = setup_captured(name_field(topology_of("ala2_gas")), ala2, gas_input());
        EXPECT_EQ(good.ierr, 0) << good.out << good.err;
        // Without this the good system would still be set up when the next case begins, and its
        // check for nothing set up would no longer start from an empty engine.
        ext_kestro_cleanup_();
    }
}

TEST(SetupFailures, CheckedSetUpRefusesAWrongCoordinateCount) {
    const std::vector<double> x = restart_coordinates("ala2_gas");
    const Kestro_input in = gas_input();
    const double box[6] = {0, 0, 0, 90, 90, 90};
    // The topology has 22 atoms and needs 66 values: 65 and 67 miss by one on either side, 0 is
    // empty, and -66 has the right size with the wrong sign. The message must repeat each count as
    // given.
    for (std::int64_t n :
         {std::int64_t{65}, std::int64_t{67}, std::int64_t{0}, std::int64_t{-66}}) {
        SCOPED_TRACE(n);
        std::int32_t ierr = -1;
        ::testing::internal::CaptureStderr();
        // The array really holds 66 values whatever n claims. With n = 67 the count must be judged
        // before the coordinates are read, or the read would run past the end.
        kestro_api::kestro_setup_checked(topology_of("ala2_gas"), x.data(), n, box, in, nullptr,
                                         ierr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Error: the coordinate array holds " + std::to_string(n) +
                      " values; the topology needs 3*natom = 66\n");
        EXPECT_EQ(ierr, 1);
        std::int32_t flag = -1;
        ext_is_setup_(&flag);
        EXPECT_EQ(flag, 0);
    }
    std::int32_t ierr = -1;
    // The matching count shows that the refusals above came from the number alone. The exported
    // form takes it by pointer, and the path as a padded field instead of a string.
    const std::int64_t n = 66;
    const std::string field = name_field(topology_of("ala2_gas"));
    ext_kestro_setup_checked_(field.c_str(), x.data(), &n, box, &in, nullptr, &ierr);
    EXPECT_EQ(ierr, 0);
    ext_kestro_cleanup_();
}

TEST(SetupFailures, FileNamesAreCutAtTheFirstNulThenTrimmed) {
    struct Case {
        const char* name;
        // Held as std::string because some fields contain NULs. The entry with text after the NUL
        // gives its length, 10 (five characters, the NUL, four more), since building from the
        // literal alone would stop at the NUL.
        std::string field;
        std::string expected;
    };
    // Each hand-built field comes to 256 characters: 5 + 251, 7 + 249 and 10 + 246. A blank inside
    // the name survives, as in "a b.top"; only blanks at the end go. The full field has no NUL or
    // blank to stop at, so the fixed width alone must end the name.
    const Case cases[] = {
        {"blank padded", name_field("a b.top"), "a b.top"},
        {"NUL padded", std::string("x.top") + std::string(251, '\0'), "x.top"},
        {"blanks before the NUL", std::string("x.top  ") + std::string(249, '\0'), "x.top"},
        {"text after the NUL", std::string("x.top\0junk", 10) + std::string(246, ' '), "x.top"},
        {"full field", std::string(256, 'q'), std::string(256, 'q')},
        {"all blank", std::string(256, ' '), ""},
    };
    // Only a pointer is passed, never a length, so each field must provide the full 256
    // characters.
    for (const Case& c : cases)
        EXPECT_EQ(kestro_api::file_name_from_field(c.field.data()), c.expected) << c.name;

    // The exported set-up opens the file named by a NUL-padded field.
    const std::string path = topology_of("ala2_gas");
    // Puts both rules to work in one field: the cut at the first NUL leaves the path with two
    // blanks, and the trim removes those. Cutting without trimming would look for a name that ends
    // in blanks.
    std::string field = path + "  ";
    // Pads shorter text with NULs but would also shorten longer text, so the path itself must fit
    // in 256 characters.
    field.resize(256, '\0');
    const auto r = setup_captured(field, restart_coordinates("ala2_gas"), gas_input());
    EXPECT_EQ(r.ierr, 0) << r.out << r.err;
    ext_kestro_cleanup_();
}

} // namespace
} // namespace kestro
