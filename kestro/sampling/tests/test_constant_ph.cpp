// Constant-pH titration: the input reader (capacities, old-format rule, GB parameters, the
// refusals), the Monte Carlo step against the Henderson-Hasselbalch curve and hand-computed
// move energies, the draws each attempt takes, and the output records and restart files.
#include "kestro/sampling/constant_ph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/output/commandline.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace cph = constantph;
namespace fio = file_io_dat;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using run_options::mdi;
using run_options::mdr;

// A file that cannot be opened gives an empty text here, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One residue of atoms 2-4 of a five-atom system: state 0 protonated (atom 3 carries 0.2 e),
// state 1 with atom 3 at 0.0; state 1 is current.
const std::string one_residue = "&cnstph\n"
                                " stateinf(0)%num_states=2, stateinf(0)%first_atom=2,\n"
                                " stateinf(0)%num_atoms=3, stateinf(0)%first_state=0,\n"
                                " stateinf(0)%first_charge=0,\n"
                                " resstate=1, protcnt=1,0,\n"
                                " chrgdat=0.1,0.2,-0.3, 0.05,0.0,-0.3,\n"
                                " statene=0.5,0.0, pka_corr=4.0,0.0,\n"
                                " trescnt=1, resname='System: test','Residue: AS4 2',\n"
                                "/\n";

// Changes the first match only and fails the test when there is none. Calls can be nested for
// several edits, as in the combined-mode cases.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The tested module works on global tables and run options. SetUp describes a five-atom system,
// and TearDown releases the tables, clears the options and closes units that a test may have left
// open. Tests either read an input text with read() or fill the tables directly with
// two_state_sites().
class Constant_ph : public ::testing::Test {
protected:
    void SetUp() override {
        memory_module::memory.natom = 5;
        mdi = {};
        mdr = {};
        mdi.icnstph = 1;
        mdi.ntcnstph = 10;
        mdr.temp0 = 300.0;
        mdr.solvph = 7.0;
        // 0 is the plain constant-pH input with group &cnstph; cases that set 1 read the combined
        // group &cnstphe.
        commandline_module::cpein_specified = 0;
        fio::owrite = "R";
        fio::ntwr = 0;
        fio::ntwx = 0;
        charge_.assign(5, 9.0);
    }
    void TearDown() override {
        cph::cnstph_finalize();
        cph::cnstphwriterestart_reset();
        commandline_module::cpein_specified = 0;
        memory_module::memory.natom = 0;
        mdi = {};
        mdr = {};
        for (const int u : {18, 19, 21})
            if (units::is_open(u))
                units::close(u);
    }

    // Reads `text` as the input file; the exit status (-1: the reader returned) and the log.
    int read(const std::string& text) {
        cph::cnstph_finalize();
        std::ofstream(scratch_.path() + "/cpin") << text;
        // Both names point at the same text, so it is found with cpein_specified at 0 or 1.
        fio::cpin = scratch_.path() + "/cpin";
        fio::cpein = scratch_.path() + "/cpin";
        Unit_capture log(6);
        // The limits must be read first because cnstph_zero sizes the tables by them; cnstphread
        // then fills the tables and writes the current state's charges.
        const int status = exit_status_of([&] {
            cph::cnstphreadlimits();
            cph::cnstph_zero();
            cph::cnstphread(charge_.data());
        });
        log_ = log.text();
        return status;
    }

    kestro::testing::Scratch_folder scratch_{"cph"};
    std::vector<double> charge_;
    std::string log_;
};

TEST_F(Constant_ph, ReaderSetsChargesCapacitiesAndRunOptions) {
    // `before` changes options after SetUp and ahead of the read; `check` looks at what the reader
    // left in the module.
    struct Case {
        const char* name;
        std::string text;
        std::function<void()> before;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"no limits group: default capacities", one_residue, [] {},
         [] {
             EXPECT_EQ(cph::titr_res_c, 50);
             EXPECT_EQ(cph::titr_states_c, 200);
             EXPECT_EQ(cph::atom_chrg_c, 1000);
             EXPECT_EQ(cph::max_h_count, 4);
             EXPECT_EQ(cph::stateinf.size(), 50u);
             // hindex takes ntres * (maxh + 1) entries, 50 * 5 = 250, and tpair takes 4 * ntres +
             // 1, here 4 * 50 + 1 = 201.
             EXPECT_EQ(cph::hindex.size(), 250u);
             EXPECT_EQ(cph::tpair.size(), 201u);
         }},
        {"limits group",
         "&cnstphe_limits ntres=3, ntstates=7, natchrg=20, maxh=2 /\n" + one_residue, [] {},
         [] {
             EXPECT_EQ(cph::titr_res_c, 3);
             EXPECT_EQ(cph::titr_states_c, 7);
             EXPECT_EQ(cph::atom_chrg_c, 20);
             EXPECT_EQ(cph::max_h_count, 2);
             EXPECT_EQ(cph::hindex.size(), 9u);
         }},
        {"cph_igb 5", replaced(one_residue, "trescnt=1", "cph_igb=5, trescnt=1"),
         [] { mdr.gbalpha = mdr.gbbeta = mdr.gbgamma = -1; },
         [] {
             // `before` put -1 in the three parameters, so these values can come from cph_igb
             // alone.
             EXPECT_EQ(mdr.gbalpha, 1.0);
             EXPECT_EQ(mdr.gbbeta, 0.8);
             EXPECT_EQ(mdr.gbgamma, 4.85);
         }},
        {"cph_igb 2", replaced(one_residue, "trescnt=1", "cph_igb=2, trescnt=1"),
         [] { mdr.gbalpha = mdr.gbbeta = mdr.gbgamma = -1; },
         [] {
             EXPECT_EQ(mdr.gbalpha, 0.8);
             EXPECT_EQ(mdr.gbbeta, 0.0);
             EXPECT_EQ(mdr.gbgamma, 2.90912499999);
         }},
        {"other cph_igb keeps the run's GB parameters",
         replaced(one_residue, "trescnt=1", "cph_igb=1, trescnt=1"),
         [] { mdr.gbalpha = mdr.gbbeta = mdr.gbgamma = -1; },
         [] {
             EXPECT_EQ(mdr.gbalpha, -1.0);
             EXPECT_EQ(mdr.gbgamma, -1.0);
         }},
        {"intdiel from the file", replaced(one_residue, "trescnt=1", "cph_intdiel=4.0, trescnt=1"),
         [] { mdr.intdiel = 2.0; }, [] { EXPECT_EQ(mdr.intdiel, 4.0); }},
        {"intdiel 1.0 when the file has none", one_residue, [] { mdr.intdiel = 2.0; },
         [] { EXPECT_EQ(mdr.intdiel, 1.0); }},
        {"old format at 300 K", replaced(one_residue, "pka_corr=4.0,0.0,", ""), [] {},
         [] { EXPECT_EQ(cph::pka_corr[0], 1000.0); }},
        {"old format in combined mode at 310 K",
         replaced(replaced(one_residue, "pka_corr=4.0,0.0,", ""), "&cnstph\n", "&cnstphe\n"),
         [] {
             // At 310 K the plain input without pka_corr is refused; the combined input with the
             // same gap is accepted.
             commandline_module::cpein_specified = 1;
             mdr.temp0 = 310.0;
         },
         [] { EXPECT_EQ(cph::trescnt, 1); }},
        {"no residues", "&cnstph trescnt=0 /\n", [] {}, [] { EXPECT_EQ(cph::trescnt, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new SetUp for each case undoes the option changes of the one before.
        SetUp();
        c.before();
        ASSERT_EQ(read(c.text), -1) << log_;
        c.check();
        EXPECT_NE(log_.find("|reading charge increments from file: " + scratch_.path() + "/cpin"),
                  std::string::npos)
            << log_;
        EXPECT_EQ(fio::target_ph, 7.0);
        EXPECT_FALSE(fio::write_dump_ph);
    }
    // The charges of the current state in internal units; the other atoms untouched.
    SetUp();
    // The last case left no residues, so the sample is read once more. State 1 is current and its
    // charges start at entry 3, after the three of state 0: 0.05, 0.0 and -0.3 go to atoms 2 to 4,
    // while atoms 1 and 5 keep 9.0.
    ASSERT_EQ(read(one_residue), -1) << log_;
    const std::vector<double> expected = {9.0, 0.05 * 18.2223, 0.0, -0.3 * 18.2223, 9.0};
    for (int a = 0; a < 5; ++a)
        EXPECT_DOUBLE_EQ(charge_[a], expected[a]) << "atom " << a + 1;
    EXPECT_EQ(cph::resname[1].trimmed(), "Residue: AS4 2");
}

TEST_F(Constant_ph, ReaderRefusesInputsThatDoNotFit) {
    const std::string old_format_stop =
        " ERROR: You are using a cpin file with an old format. This format can only be used with "
        "temp0=300.0.\n"
        "        Please generate a new cpin file (this file most contain the PKA_CORR flag) using "
        "the current\n"
        "        version of tavrinel for performing constant pH simulations at temperatures other "
        "than\n"
        "        300.0 Kelvins.\n\n";
    // Capacities that just fit one_residue: one residue, two states, 2 x 3 = 6 charges and one
    // titrating proton. Raising first_state to 1 then needs 3 states, and raising first_charge to
    // 1 needs 7 charges.
    const std::string limits = "&cnstphe_limits ntres=1, ntstates=2, natchrg=6, maxh=1 /\n";
    struct Case {
        const char* name;
        std::string text;
        std::string message; // the whole log after the reading line
        std::function<void()> before = [] {};
    };
    // Some counts behind the messages: three atoms from atom 4 would end at atom 6; with
    // 0.0,0.0,-0.3 atoms 2 and 3 both have a state without charge, two protons against maxh = 1;
    // chrgdat(5) is the sixth value, counted from 0. In the combined case the two states are (1
    // proton, 0 electrons) and (0, 1), so a move that changes both counts finds no state (1, 1) to
    // pass through. With five atoms the ceiling for ntres is 50, so 51 is one too many.
    const Case cases[] = {
        {"old format at 310 K", replaced(one_residue, "pka_corr=4.0,0.0,", ""), old_format_stop,
         [] { mdr.temp0 = 310.0; }},
        {"too many residues", replaced(limits + one_residue, "trescnt=1", "trescnt=2"),
         " Too many titrating residues. Alter ntres in the cnstphe_limits namelist\n"},
        {"too many states",
         replaced(limits + one_residue, "stateinf(0)%first_state=0", "stateinf(0)%first_state=1"),
         " Too many titrating states. Alter ntstates in the cnstphe_limits namelist\n"},
        {"too much charge data",
         replaced(limits + one_residue, "stateinf(0)%first_charge=0", "stateinf(0)%first_charge=1"),
         " Too much charge data. Alter natchrg in the cnstphe_limits namelist\n"},
        {"first atom outside the system",
         replaced(one_residue, "stateinf(0)%first_atom=2", "stateinf(0)%first_atom=6"),
         " residue 0: first_atom = 6 is not an atom of the system (1 to 5)\n"},
        {"run past the last atom",
         replaced(one_residue, "stateinf(0)%first_atom=2", "stateinf(0)%first_atom=4"),
         " residue 0: num_atoms = 3 from first_atom = 4 is not a run of atoms of the system (1 to "
         "5)\n"},
        {"one state", replaced(one_residue, "stateinf(0)%num_states=2", "stateinf(0)%num_states=1"),
         " residue 0: num_states = 1: a titratable residue has at least 2 states\n"},
        {"current state outside the residue", replaced(one_residue, "resstate=1", "resstate=2"),
         " residue 0: resstate = 2 is not one of its states (0 to 1)\n"},
        {"more titrating protons than maxh",
         replaced(limits + one_residue, "0.05,0.0,-0.3", "0.0,0.0,-0.3"),
         " residue 0: hindex: 2 titrating-proton atoms (charge 0.0 in some state) exceed maxh = 1. "
         "Alter maxh in the cnstphe_limits namelist\n"},
        {"non-finite charge", replaced(one_residue, "0.05,0.0,-0.3", "0.05,0.0,nan"),
         " &cnstph: chrgdat(5) = nan is not a finite number (line 6 of the group: \" "
         "chrgdat=0.1,0.2,-0.3, 0.05,0.0,nan,\")\n"},
        {"no intermediate state",
         replaced(replaced(one_residue, "protcnt=1,0,", "protcnt=1,0, eleccnt=0,1,"), "&cnstph\n",
                  "&cnstphe\n"),
         " residue 0: no state with proton count 1 and electron count 1\n",
         [] { commandline_module::cpein_specified = 1; }},
        {"bad limits", "&cnstphe_limits ntres=0 /\n" + one_residue,
         " &cnstphe_limits: ntres = 0 must be at least 1 (line 1 of the group: \"&cnstphe_limits "
         "ntres=0 /\")\n"},
        {"capacity above the system", "&cnstphe_limits ntres=51 /\n" + one_residue,
         " cnstphe_limits: ntres = 51 is above 50 (the system's atoms, or 50 when fewer)\n"},
        {"state capacity above its ceiling", "&cnstphe_limits ntstates=1000001 /\n" + one_residue,
         " &cnstphe_limits: ntstates = 1000001 must be between 1 and 1000000 (line 1 of the group: "
         "\"&cnstphe_limits ntstates=1000001 /\")\n"},
        {"no group", "&cntrl /\n",
         " cnstph: the group was not found in " + scratch_.path() + "/cpin\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.before();
        EXPECT_EQ(read(c.text), 1);
        // The log without the reading line.
        std::string log = log_;
        // The reading line holds a path that the expected messages leave out. It may be absent,
        // when a refusal comes before it is printed.
        const std::size_t reading = log.find("|reading charge increments from file: ");
        if (reading != std::string::npos)
            log.erase(reading, log.find('\n', reading) + 1 - reading);
        EXPECT_EQ(log, c.message);
        // Refused before any charge is written.
        if (std::string(c.name) != "old format at 310 K")
            EXPECT_EQ(charge_, std::vector<double>(5, 9.0));
    }
}

// The explicit-solvent road of the reader: solute and solvent atoms split at cphfirst_sol, the
// dump file and its header only with more than one Monte Carlo sweep per attempt.
TEST_F(Constant_ph, ExplicitSolventReaderSplitsAtomsAndOpensTheDump) {
    const std::string text =
        replaced(one_residue, "trescnt=1", "cphfirst_sol=4, cph_igb=2, trescnt=1");
    fio::cph_dump = scratch_.path() + "/dump";
    for (const int cycles : {2, 1}) {
        SCOPED_TRACE("mccycles " + std::to_string(cycles));
        // SetUp clears mdi, so icnstph has to be set after it.
        SetUp();
        mdi.icnstph = 2;
        extra_logical.master = 1;
        cph::mccycles = cycles;
        // Asked for in both rounds; with one sweep the reader itself has to turn it off.
        fio::write_dump_ph = true;
        // A dump left from the round with two sweeps would hide whether this round makes one.
        std::filesystem::remove(scratch_.path() + "/dump");
        ASSERT_EQ(read(text), -1) << log_;
        EXPECT_NE(log_.find("| Attempting    1 MC protonation changes every   10 steps.\n"),
                  std::string::npos)
            << log_;
        EXPECT_EQ(cph::mobile_atoms, (std::vector<std::int32_t>{0, 0, 0, 1, 1}));
        EXPECT_EQ(fio::write_dump_ph, cycles > 1);
        if (units::is_open(cph::dump_unit))
            units::close(cph::dump_unit);
        EXPECT_EQ(std::filesystem::exists(scratch_.path() + "/dump"), cycles > 1);
        if (cycles > 1) {
            EXPECT_EQ(slurp(scratch_.path() + "/dump"),
                      "Residue Number      State  0  State  1  \n\n");
            EXPECT_EQ(cph::frac_pop.size(), 2u);
        }
    }
    // TearDown does not restore these three.
    cph::mccycles = 0;
    fio::write_dump_ph = false;
    extra_logical.master = 0;
}

// A hand-built system of residues over the module's tables: residue r has two states on one
// atom, state 0 protonated with pka_corr = pka[r] and state 1 with a zero charge (its
// titrating proton); all reference energies equal.
void two_state_sites(const std::vector<double>& pka, std::vector<double>& x, std::vector<double>& q,
                     std::int32_t maxh = 1) {
    const auto n = static_cast<std::int32_t>(pka.size());
    // Old tables go first, then the capacities are set, then cnstph_zero makes tables of that
    // size; the values have to be written after it.
    cph::cnstph_finalize();
    // Room for four residues of two states with one charge each, the largest system built here.
    cph::titr_res_c = 4;
    cph::titr_states_c = 8;
    cph::atom_chrg_c = 8;
    cph::max_h_count = maxh;
    cph::cnstph_zero();
    cph::trescnt = n;
    memory_module::memory.natom = n;
    x.assign(3 * static_cast<std::size_t>(n), 0.0);
    q.assign(static_cast<std::size_t>(n), 0.0);
    for (std::int32_t r = 0; r < n; ++r) {
        // Two states, first atom r + 1 (counted from 1), one atom, first state and first charge at
        // 2r. Residue 1 thus owns atom 2 and entries 2 and 3.
        cph::stateinf[r] = {2, r + 1, 1, 2 * r, 2 * r};
        cph::chrgdat[2 * r] = 0.3;
        // The current charge must match state 0, in which each residue starts.
        q[r] = 0.3;
        cph::chrgdat[2 * r + 1] = 0.0;
        cph::protcnt[2 * r] = 1;
        cph::pka_corr[2 * r] = pka[r];
        cph::pka_corr[2 * r + 1] = 0.0;
        x[3 * r] = 10.0 * r; // 10 A apart: no neighbours
    }
}

struct Mean {
    double value, error;
};

// Mean and batch-means standard error of a 0/1 series (attempts are correlated).
Mean batch_mean(const std::vector<int>& s, int batches = 100) {
    // Integer division: entries beyond batches * len are left out, and the series needs at least
    // `batches` entries. 100000 attempts give batches of 1000.
    const std::size_t len = s.size() / batches;
    std::vector<double> m(batches, 0.0);
    double total = 0;
    for (int b = 0; b < batches; ++b) {
        for (std::size_t i = 0; i < len; ++i)
            m[b] += s[b * len + i];
        m[b] /= static_cast<double>(len);
        total += m[b];
    }
    const double mean = total / batches;
    double var = 0;
    for (const double v : m)
        var += (v - mean) * (v - mean);
    // The batch means count as independent samples: their variance with divisor batches - 1,
    // divided by batches, is the squared error of the mean.
    var /= batches - 1;
    return {mean, std::sqrt(var / batches)};
}

// Attempts driven directly (no energy: dvdl 0) at pH = pKa - 2 ... pKa + 2.
TEST_F(Constant_ph, ProtonatedFractionsFollowHendersonHasselbalch) {
    const double pka1 = 4.0, pka2 = 6.5;
    // Residues 10 A apart have no neighbours, so two sites titrate independently and the chance
    // that both are protonated is the product. At pH 4 that is 0.5 * 1 / (1 + 10^-2.5) = 0.498.
    for (const int sites : {1, 2}) {
        for (int shift = -2; shift <= 2; ++shift) {
            const double ph = pka1 + shift;
            SCOPED_TRACE("sites " + std::to_string(sites) + ", pH " + std::to_string(ph));
            std::vector<double> x, q;
            two_state_sites(
                sites == 1 ? std::vector<double>{pka1} : std::vector<double>{pka1, pka2}, x, q);
            std::vector<double> dq = q;
            cph::cnstphinit(x.data(), 71277 + shift);
            // tpair begins with sites + 1 offsets and the entries follow; an end offset of sites +
            // 1 means there are none.
            ASSERT_EQ(cph::tpair[sites], sites + 1); // no neighbours
            const int attempts = 100000;
            std::vector<int> first(attempts), both(attempts);
            for (int k = 0; k < attempts; ++k) {
                cph::cnstphbeginstep(dq.data());
                // cnstphendstep takes the move's reference terms out of dvdl in place, so it must
                // start from zero in each attempt.
                double dvdl = 0;
                cph::cnstphendstep(dq.data(), q.data(), dvdl, 300.0, ph, 0.0);
                // Holds after acceptance and refusal alike: one charge set is copied over the
                // other.
                ASSERT_EQ(dq, q);
                first[k] = cph::resstate[0] == 0;
                both[k] = first[k] && (sites == 1 || cph::resstate[1] == 0);
            }
            // At pH = pKa + 2 this gives 1 / (1 + 100) = 0.0099, at pH = pKa it gives 0.5.
            const auto hh = [&](double pka) { return 1.0 / (1.0 + std::pow(10.0, ph - pka)); };
            const Mean f1 = batch_mean(first);
            EXPECT_NEAR(f1.value, hh(pka1), 3 * f1.error + 1e-12);
            if (sites == 2) {
                const Mean f12 = batch_mean(both);
                EXPECT_NEAR(f12.value, hh(pka1) * hh(pka2), 3 * f12.error + 1e-12);
            }
        }
    }
}

// The generator advances by 3 draws for a one-residue move (also a planned pair move without a
// neighbour), 5 for a pair move, and 1 in every acceptance test.
TEST_F(Constant_ph, EachAttemptKindTakesItsDraws) {
    // Works on a copy of the state, so the module's own generator is not moved.
    const auto advanced = [](random::Rand_gen_state s, int n) {
        double u = 0;
        for (int i = 0; i < n; ++i)
            random::vxrand_gen(s, u);
        return s;
    };
    const auto same = [](const random::Rand_gen_state& a, const random::Rand_gen_state& b) {
        return a.table == b.table && a.borrow == b.borrow && a.lag_first == b.lag_first &&
               a.lag_second == b.lag_second;
    };
    for (const bool neighbours : {false, true}) {
        SCOPED_TRACE(neighbours ? "neighbours" : "no neighbours");
        std::vector<double> x, q;
        two_state_sites({4.0, 5.0}, x, q);
        // Has to happen before cnstphinit, which builds the neighbour list from x.
        if (neighbours)
            x[3] = 1.5; // the two titrating protons 1.5 A apart
        std::vector<double> dq = q;
        cph::cnstphinit(x.data(), 2026);
        EXPECT_EQ(cph::tpair[1] - cph::tpair[0], neighbours ? 1 : 0);
        EXPECT_EQ(cph::tpair[2] - cph::tpair[1], neighbours ? 1 : 0);
        if (neighbours) {
            // With neighbours the list reads 3, 4, 5, 1, 0: three offsets, then residue 1 as the
            // neighbour of 0 and residue 0 as the neighbour of 1. The pair is thus entered twice.
            EXPECT_EQ(cph::tpair[cph::tpair[0]], 1);
            EXPECT_EQ(cph::tpair[cph::tpair[1]], 0);
        }
        int pairs = 0, singles = 0;
        for (int k = 0; k < 200; ++k) {
            const random::Rand_gen_state before = cph::cph_gen;
            // The first draw is looked at on a copy. Below 0.25 the attempt is planned as a pair
            // move; without a neighbour it falls back to one residue and takes 3 draws.
            random::Rand_gen_state probe = before;
            double u1 = 0;
            random::vxrand_gen(probe, u1);
            cph::cnstphbeginstep(dq.data());
            const int draws = u1 < 0.25 && neighbours ? 5 : 3;
            EXPECT_TRUE(same(cph::cph_gen, advanced(before, draws))) << "attempt " << k;
            EXPECT_EQ(cph::iselres[0], draws == 5 ? 2 : 1);
            (draws == 5 ? pairs : singles) += 1;
            const random::Rand_gen_state mid = cph::cph_gen;
            double dvdl = -1.0; // accepted without comparing: the draw is still made
            cph::cnstphendstep(dq.data(), q.data(), dvdl, 300.0, 4.5, 0.0);
            EXPECT_TRUE(same(cph::cph_gen, advanced(mid, 1))) << "attempt " << k;
        }
        // Guards against a run that never met one of the two kinds; about a quarter of the 200
        // attempts should be pairs.
        EXPECT_GT(singles, 0);
        if (neighbours)
            EXPECT_GT(pairs, 0);
    }
}

// Neighbour entries may fill the list only below 4 ntres: four residues of a capacity of four,
// all within 2 A of each other, need one entry more.
TEST_F(Constant_ph, NeighbourListOverflowStops) {
    std::vector<double> x, q;
    two_state_sites({4.0, 4.0, 4.0}, x, q);
    // At one point in space every residue is a neighbour of every other.
    std::fill(x.begin(), x.end(), 0.0);
    cph::cnstphinit(x.data(), 3); // three residues fit: 4 offsets and 6 entries
    EXPECT_EQ(cph::tpair[3], 10);
    // Four residues need 5 offsets and 4 * 3 = 12 entries, 17 in all against 4 * 4 = 16. maxh = 2
    // gives hindex 4 * 3 = 12 places for its 9 values; with maxh = 1 it would have 8.
    two_state_sites({4.0, 4.0, 4.0, 4.0}, x, q, 2); // hindex holds 5 offsets and 4 protons
    std::fill(x.begin(), x.end(), 0.0);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { cph::cnstphinit(x.data(), 3); }), 1);
    EXPECT_EQ(log.text(),
              " Constant pH pair list overflow. Increase TITR_RES_C in dynph; recompile\n");
}

// The Metropolis energy of one move from state 0 against the formulas worked by hand, for a
// residue with four states (protons, electrons): (1,0) (0,0) (1,1) (0,1).
TEST_F(Constant_ph, MoveEnergyCombinesReferencePkaAndRedoxTerms) {
    std::vector<double> x, q;
    two_state_sites({4.0}, x, q);
    cph::stateinf[0] = {4, 1, 1, 0, 0};
    const std::int32_t prot[] = {1, 0, 1, 0}, elec[] = {0, 0, 1, 1};
    const double ref[] = {0.0, 1.5, -2.0, 0.7}, pka[] = {4.0, 0.0, 3.0, 1.0},
                 eo[] = {0.0, 0.1, -0.2, 0.3};
    for (int s = 0; s < 4; ++s) {
        cph::protcnt[s] = prot[s];
        cph::eleccnt[s] = elec[s];
        cph::statene[s] = ref[s];
        cph::pka_corr[s] = pka[s];
        cph::eo_corr[s] = eo[s];
        // Different for every state, so a charge tells which state it came from.
        cph::chrgdat[s] = 0.1 * (s + 1);
    }
    const double temp = 310.0, ph = 6.0, e = -0.1;
    const double kt = 0.0019872158728366637 * temp, l10 = 2.302585092994046, f = 23.060548782348633;
    // Each move adds to the reference energy difference kT ln10 times (change of pKa - pH * change
    // of protons) and F times (change of E0 - E * change of electrons). At 310 K kT ln10 is
    // 1.4185, so w[1] = 1.5 + 1.4185 * (-4 + 6) = 4.337, and w[2] = -2 + 23.06 * (-0.2 + 0.1) =
    // -4.306. The last entry changes both counts and takes the electron first: state 0 to 2 for
    // the redox term, state 2 to 3 for the proton term, 4.068 in all.
    const double w[] = {
        0.0,
        1.5 + kt * l10 * (0.0 - 4.0) - kt * l10 * ph * (0 - 1),             // protonation
        -2.0 + f * (-0.2 - 0.0) - f * e * (1 - 0),                          // redox
        0.7 + f * (-0.2 - 0.0) - f * e * (1 - 0) + kt * l10 * (1.0 - 3.0) - // via state 2
            kt * l10 * ph * (0 - 1),
    };
    std::vector<double> dq = q;
    cph::cnstphinit(x.data(), 5);
    for (int target = 1; target <= 3; ++target) {
        SCOPED_TRACE("to state " + std::to_string(target));
        // The round before ended in an accepted move, so state and charges are put back to state
        // 0.
        cph::resstate[0] = 0;
        q[0] = dq[0] = cph::chrgdat[0];
        // The move is set by hand, in place of cnstphbeginstep, to pick the target: one residue,
        // number 0, trial state `target`.
        cph::iselres[0] = 1;
        cph::iselres[1] = 0;
        cph::iselstat[1] = target;
        dq[0] = cph::chrgdat[target];
        double dvdl = 100.0; // rejected whatever the draw
        cph::cnstphendstep(dq.data(), q.data(), dvdl, temp, ph, e);
        // cnstphendstep leaves the energy less w in dvdl, 100 - 4.337 = 95.663 for target 1.
        EXPECT_NEAR(dvdl, 100.0 - w[target], 1e-12);
        EXPECT_EQ(cph::resstate[0], 0);
        EXPECT_EQ(dq[0], cph::chrgdat[0]); // the trial charges put back
        dvdl = -1000.0 + w[target];        // accepted
        // The refusal restored dq, so the trial charge is set again; the chosen residue and state
        // still stand from above.
        dq[0] = cph::chrgdat[target];
        cph::cnstphendstep(dq.data(), q.data(), dvdl, temp, ph, e);
        EXPECT_NEAR(dvdl, -1000.0, 1e-9);
        EXPECT_EQ(cph::resstate[0], target);
        EXPECT_EQ(q[0], cph::chrgdat[target]);
        EXPECT_TRUE(cph::cph_success);
    }
}

TEST_F(Constant_ph, RecordsAreFullOnTheFirstLastAndFrameSteps) {
    std::vector<double> x, q;
    two_state_sites({4.0, 5.0}, x, q);
    cph::resstate[1] = 1;
    mdi.nstlim = 100;
    mdr.solvph = 4.5;
    Unit_capture out(19);
    cph::cnstphinit(x.data(), 1);
    cph::cnstphwrite(0, 0.0, 0);
    // A short record lists just the chosen residues: one here, residue 1. Step 10 is neither the
    // first nor the last step, and ntwx = 0 means no frame steps.
    cph::iselres[0] = 1;
    cph::iselres[1] = 1;
    cph::cnstphwrite(10, 0.02, 0); // short: ntwx 0
    // Step 20 is a multiple of 20, step 30 is not. ntwx goes back to 0 below so that step 100 =
    // nstlim is full for being the last step, not for being a frame step (100 = 5 * 20).
    fio::ntwx = 20;
    cph::cnstphwrite(20, 0.04, 0); // full: a frame step
    cph::cnstphwrite(30, 0.06, 4); // short, with the pH annotation
    fio::ntwx = 0;
    cph::cnstphwrite(100, 0.2, 0); // full: the last step
    const std::string full_head = "Solvent pH:  4.50000\n"
                                  "Monte Carlo step size:       10\n";
    const std::string expected = full_head +
                                 "Time step:        0\nTime:          0.000\n"
                                 "Residue    0 State:  0\nResidue    1 State:  1\n\n"
                                 "Residue    1 State:  1\n\n" +
                                 full_head +
                                 "Time step:       20\nTime:          0.040\n"
                                 "Residue    0 State:  0\nResidue    1 State:  1\n\n"
                                 "Residue    1 State:  1 pH:   4.500\n\n" +
                                 full_head +
                                 "Time step:      100\nTime:          0.200\n"
                                 "Residue    0 State:  0\nResidue    1 State:  1\n\n";
    EXPECT_EQ(out.text(), expected);
}

// The restart file read back as the next run's input gives the same tables; the numbered copy
// holds the state group only, so it reads with the default capacities.
TEST_F(Constant_ph, RestartReadsBackAsInput) {
    // These differ from the defaults 50, 200, 1000 and 4, so a restart read back with ntres = 3
    // must have carried them.
    const std::string limits = "&cnstphe_limits ntres=3, ntstates=9, natchrg=30, maxh=2 /\n";
    ASSERT_EQ(read(limits + replaced(one_residue, "resstate=1", "resstate=0")), -1) << log_;
    const std::vector<double> stored = cph::chrgdat;
    const auto info = cph::stateinf;
    cph::resstate[0] = 1; // as after an accepted move
    fio::cprestrt = scratch_.path() + "/cprestrt";
    // The negative value asks for the numbered copy next to the restart file: step 250 gives
    // cprestrt_250.
    fio::ntwr = -250;
    {
        Unit_capture out(19);
        cph::cnstphwriterestart(250, cph::chrgdat);
        cph::cnstphwriterestart(250, cph::chrgdat); // later calls replace the whole file
    }
    const std::string copy = slurp(scratch_.path() + "/cprestrt_250");
    EXPECT_EQ(copy.find("cnstphe_limits"), std::string::npos);
    EXPECT_NE(copy.find("&cnstph\n"), std::string::npos) << copy;

    struct Case {
        const char* name;
        std::string file;
        std::int32_t ntres;
    };
    for (const Case& c :
         {Case{"restart", "/cprestrt", 3}, Case{"numbered copy", "/cprestrt_250", 50}}) {
        SCOPED_TRACE(c.name);
        const std::string text = slurp(scratch_.path() + c.file);
        charge_.assign(5, 9.0);
        ASSERT_EQ(read(text), -1) << log_ << text;
        EXPECT_EQ(cph::titr_res_c, c.ntres);
        EXPECT_EQ(cph::resstate[0], 1);
        EXPECT_EQ(cph::trescnt, 1);
        EXPECT_EQ(cph::stateinf[0].first_atom, info[0].first_atom);
        EXPECT_EQ(cph::stateinf[0].num_atoms, info[0].num_atoms);
        EXPECT_EQ(cph::pka_corr[0], 4.0);
        EXPECT_EQ(cph::resname[1].trimmed(), "Residue: AS4 2");
        // Two states of three atoms. Charges are unscaled in the file and times 18.2223 in the
        // table, so the round trip may lose the last digits.
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(cph::chrgdat[k], stored[k], 1e-14 * 18.2223) << "charge " << k;
        // State 1 gives atom 2 its 0.05; state 0, current in the first input, would give 0.1.
        EXPECT_NEAR(charge_[1], 0.05 * 18.2223, 1e-13);
        EXPECT_EQ(charge_[2], 0.0);
    }
}

} // namespace
