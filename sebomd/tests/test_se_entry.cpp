// SEBOMD's entry: elements from atom types, the residue partition, the switches taken from the
// options, and the stops and error status of the set-up call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/core/sebomd_module.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "sebomd/se_entry.h"
#include "sebomd/se_records.h"
#include "sebomd/sebomd_namelist.h"

// OpenBLAS's thread control, when the BLAS in use has one.
extern "C" {
// Weak, so the program still links with a BLAS that lacks these two functions. Their addresses are
// then null, so compare them with nullptr before calling.
void openblas_set_num_threads(int n) __attribute__((weak));
int openblas_get_num_threads(void) __attribute__((weak));
}

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Copies exactly four bytes of a literal, embedded NULs included. A parameter of five chars fits
// four bytes and the terminator, so raw("ca\0\0") keeps two NULs where Word4("ca") is padded with
// blanks.
Word4 raw(const char (&bytes)[5]) {
    Word4 w;
    std::memcpy(w.c.data(), bytes, 4);
    return w;
}

// The set-up call works on global options, limits and records, so each test starts from a fresh
// set-up and puts the globals it may have changed back afterwards.
class Se_entry : public ::testing::Test {
protected:
    void SetUp() override {
        sebomd_module::sebomd_setup();
        sebomd_module::sebomd_namelist_default();
        se_setunit();
    }
    void TearDown() override {
        sebomd_module::sebomd_obj = {};
        sebomd_module::sebomd_setup();
        // Restored here as well as in the tests, so a lowered limit can't reach the next test when
        // an assertion ends one early.
        se_limits = {};
    }

    // One set-up call on n atoms of the given types at 1.5 Å spacing; residues from ipres.
    struct Call {
        int status; // -1: returned
        std::int32_t iflag;
        std::string log;
    };
    // Takes ipres by value because an empty list gets an entry below. A list of n + 1 pointers
    // means n residues, the last pointer being one past the final atom: {1, 4, 7} is two residues
    // of three atoms.
    Call setup_call(const std::vector<Word4>& types, std::vector<std::int32_t> ipres) {
        std::int32_t iflag = 0, wc = 0, wb = 0, ntb = 0, wd = 0, nmol = 1;
        std::int32_t natom = static_cast<std::int32_t>(types.size());
        std::int32_t nres = static_cast<std::int32_t>(ipres.size()) - 1;
        // An empty list would give nres = -1. It becomes 0, with the end pointer as the single
        // entry: three atoms pass {4}.
        if (ipres.empty())
            ipres.push_back(natom + 1), nres = 0;
        std::vector<double> x(3 * types.size()), g(x.size()), q(types.size(), 0.0);
        // The atoms lie on the x axis, at 0, 1.5, 3.0 and so on; y and z stay zero.
        for (std::size_t i = 0; i < types.size(); ++i)
            x[3 * i] = 1.5 * static_cast<double>(i);
        std::vector<std::int32_t> molsize{natom};
        double vir[4]{}, e = 0, box[3]{};
        Unit_capture log(6);
        Call c{};
        // Runs the call so that one which ends the run yields its exit status instead of ending
        // the test program. The arguments are captured by reference, so iflag can be read after a
        // call that returns.
        c.status = exit_status_of([&] {
            se_sebomd_energy(iflag, wc, wb, ntb, natom, vir, e, box, x.data(), g.data(), nres,
                             ipres.data(), q.data(), types.data(), nmol, molsize.data(), wd);
        });
        // Pending output must be flushed before the capture is read, or the log could miss its
        // last lines.
        units::flush_all();
        c.iflag = iflag;
        c.log = log.text();
        return c;
    }
};

TEST_F(Se_entry, AtomTypesGiveTheirElements) {
    struct Case {
        Word4 type;
        std::int32_t z; // 0: unknown
    };
    // Case doesn't matter ("ca" and "CA" are both 6), but padding does: the NUL-filled "ca" is
    // unknown though the blank-filled one is carbon.
    const Case cases[] = {
        {Word4("ca"), 6},  {Word4("CA"), 6},   {Word4("IP"), 11},  {Word4("W"), 8},
        {Word4("hw"), 1},  {Word4("Cl-"), 17}, {Word4("i"), 53},   {Word4("p5"), 15},
        {Word4("Br"), 35}, {Word4("F-"), 9},   {raw("ca\0\0"), 0}, {Word4("CAX"), 0},
        {Word4("Na"), 0},  {Word4("ZZ"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type.view()));
        Word4 symbol;
        std::int32_t z = 0, ierror = 0;
        Unit_capture log(6);
        se_rdelem_get_element(c.type, symbol, ierror);
        // The second lookup runs only on a symbol the first one accepted, so z stays 0 for an
        // unknown type and matches the table's 0.
        if (ierror == 0)
            se_rdelem_get_atomic_number(symbol, z, ierror);
        units::flush_all();
        EXPECT_EQ(z, c.z);
        EXPECT_EQ(ierror, c.z == 0 ? 1 : 0);
        if (c.z == 0)
            EXPECT_EQ(log.text(), " ERROR in rdelem_get_element: symbol \"" +
                                      std::string(c.type.view()) + "\" unknown\n");
    }
    // Passed straight to the second lookup, as the loop above reaches it only with accepted
    // symbols and so doesn't check its error message.
    Word4 none("Xx");
    std::int32_t z = 0, ierror = 0;
    Unit_capture log(6);
    se_rdelem_get_atomic_number(none, z, ierror);
    units::flush_all();
    EXPECT_EQ(ierror, 1);
    EXPECT_EQ(log.text(), " ERROR in rdelem_get_atomic_number: element \"Xx  \" unknown\n");
}

TEST_F(Se_entry, ResiduesFromTheCallerOrFromTheElements) {
    const Word4 O("OW"), H("HW"), C("CT");
    struct Case {
        std::string name;
        std::int32_t method;
        std::vector<Word4> types;
        std::vector<std::int32_t> ipres; // the caller's pointers (nres + 1), empty: nres 0
        std::vector<std::int32_t> first; // res_first after the call, end pointer included
    };
    // With method 3 the partition comes from the elements: nine atoms O H H O H H O H H start
    // residues at 1, 4 and 7, with end pointer 10. Six carbons split into pairs, while a carbon
    // followed by four hydrogens stays one residue, {1, 6}.
    const Case cases[] = {
        {"water O H H from the elements", 3, {O, H, H, O, H, H, O, H, H}, {}, {1, 4, 7, 10}},
        {"carbon chain", 3, {C, C, C, C, C, C}, {}, {1, 3, 5, 7}},
        {"no oxygen, hydrogens after the first atom", 3, {C, H, H, H, H}, {}, {1, 6}},
        {"the caller's residues", 2, {C, H, H, O, H, H}, {1, 4, 7}, {1, 4, 7}},
        {"nres 0", 0, {C, H, H}, {}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sebomd_module::sebomd_obj.method = c.method;
        const Call r = setup_call(c.types, c.ipres);
        EXPECT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.iflag, 0) << r.log;
        // Must stop the test on a mismatch, since the loop below indexes res_first by the expected
        // length. The extra one is the end pointer; with nres 0 it is the only entry.
        ASSERT_EQ(se_resdef.res_count + 1, static_cast<std::int32_t>(c.first.size()));
        for (std::size_t k = 0; k < c.first.size(); ++k)
            EXPECT_EQ(se_resdef.res_first[k], c.first[k]) << k;
    }
}

TEST_F(Se_entry, TooManyResiduesOrABadTypeReturnAnErrorStatus) {
    const std::string maxres = "\n MAXIMUM ALLOWED NUMBER OF RESIDUES REACHED\n"
                               " -- INCREASE MAXRES PARAMETER IN sebomd.dim AND RECOMPILE\n"
                               "\n SEBOMD ERROR\n";
    std::vector<Word4> atoms(1000, Word4("OW"));
    std::vector<std::int32_t> ipres;
    // One atom per residue: pointers 1 to 1000, then the end pointer 1001.
    for (std::int32_t i = 1; i <= 1000; ++i)
        ipres.push_back(i);
    ipres.push_back(1001);
    // Under the former capacity of 1000 residues, 1000 of the caller's fit and 1001 do not,
    // whether given or found; by default 1001 fit.
    se_limits.maxres = 1000;
    Call r = setup_call(atoms, ipres);
    EXPECT_EQ(r.iflag, 0) << r.log;
    EXPECT_EQ(se_resdef.res_count, 1000);
    // Turns the end pointer into one more residue without adding an atom. The list now ends 1000,
    // 1000, 1001, so residue 1000 is empty and nres is 1001, one over the limit.
    ipres.back() = 1000;
    ipres.push_back(1001);
    r = setup_call(atoms, ipres);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.iflag, -1);
    EXPECT_EQ(r.log, maxres);
    se_limits = {};
    sebomd_module::sebomd_setup(); // the correction arrays are the system's: a new system
    atoms.push_back(Word4("OW"));
    ipres.clear();
    for (std::int32_t i = 1; i <= 1002; ++i)
        ipres.push_back(i);
    r = setup_call(atoms, ipres);
    EXPECT_EQ(r.iflag, 0) << r.log;
    EXPECT_EQ(se_resdef.res_count, 1001);
    // The index counts from 1, so 1002 is the end pointer after 1001 residues, equal to the atom
    // count plus one.
    EXPECT_EQ(residue_first(1002), 1002);
    sebomd_module::sebomd_obj.method = 3;
    se_limits.maxres = 3;
    // Each oxygen starts a residue of its own, so four are found against a limit of three; the
    // refusal is the same as for residues given by the caller.
    r = setup_call({Word4("OW"), Word4("OW"), Word4("OW"), Word4("OW")}, {});
    EXPECT_EQ(r.iflag, -1);
    EXPECT_EQ(r.log, maxres);
    se_limits = {};

    sebomd_module::sebomd_obj.method = 0;
    r = setup_call({Word4("CT"), Word4("QQ")}, {});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.iflag, -1);
    EXPECT_EQ(r.log, " ERROR in rdelem_get_element: symbol \"QQ  \" unknown\n\n SEBOMD ERROR\n");

    // The pointers descend: residue 1 starts at atom 2 and residue 2 at atom 1. Only the part of
    // the message naming that pair is compared.
    r = setup_call({Word4("CT"), Word4("HC")}, {2, 1, 3});
    EXPECT_EQ(r.iflag, -1);
    EXPECT_NE(r.log.find("first atom of residue       2 is       1"), std::string::npos) << r.log;
}

// The atom limit a caller sets, and by default the 65536 atoms that 32-bit pair codes can name;
// below it the per-atom records grow to the system.
TEST_F(Se_entry, TooManyAtomsEndTheRun) {
    const std::string refusal =
        " SEBOMD ERROR: Too many atoms: increase maxatm value in sebomd.dim\n";
    struct Case {
        std::int32_t limit, natom;
        bool fits;
    };
    // Covers one atom over a lowered limit, a system that fits the default, and one atom over the
    // default (65536 + 1).
    const Case cases[] = {
        {1000, 1001, false}, {Se_limits{}.maxatm, 1002, true}, {Se_limits{}.maxatm, 65537, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.natom << " atoms, limit " << c.limit);
        sebomd_module::sebomd_setup();
        se_limits.maxatm = c.limit;
        const Call r =
            setup_call(std::vector<Word4>(static_cast<std::size_t>(c.natom), Word4("HW")), {});
        if (c.fits) {
            EXPECT_EQ(r.iflag, 0) << r.log;
            EXPECT_EQ(se_fulsys.natoms, c.natom);
            EXPECT_GE(maxatm, c.natom);
            // Atom natom has index natom - 1; its hydrogen number shows that the records were
            // filled to the last atom.
            EXPECT_EQ(se_fulsys.atnum[static_cast<std::size_t>(c.natom - 1)], 1);
        } else {
            // Too many atoms end the run with status 1, whereas too many residues return to the
            // caller with iflag -1.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.log, refusal);
        }
    }
    EXPECT_EQ(Se_limits{}.maxatm, 65536);
}

TEST_F(Se_entry, OptionsSetTheSwitches) {
    auto& o = sebomd_module::sebomd_obj;
    struct Case {
        const char* hamiltonian;
        // A pointer to member, so each row names the one flag its Hamiltonian must set.
        std::int32_t Se_logic::*flag;
        std::int32_t longrange, method;
    };
    const Case cases[] = {
        {"MNDO", &Se_logic::mndo, 1, 1},
        {"AM1", &Se_logic::am1, 2, 2},
        {"PM3", &Se_logic::pm3, 3, 3},
        {"RM1", &Se_logic::rm1, 4, 0},
        {"AM1/d-PhoT", &Se_logic::am1dphot, 0, -1},
        {"AM1/d-CB1", &Se_logic::am1dcb1, 5, 4},
        {"PM3PDDG", &Se_logic::pm3pddg, 0, 0},
        {"pm3", &Se_logic::pm3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hamiltonian);
        // Cleared for each row, otherwise a flag left by the previous Hamiltonian could push the
        // sum below past 1.
        se_logic = {};
        o.hamiltonian = c.hamiltonian;
        o.longrange = c.longrange;
        o.method = c.method;
        // Two different values, so a copy shows: chtype must become 7 for longrange 4 and stay 0
        // for the others.
        o.chewald = 7;
        o.chtype = 0;
        se_info_from_kestro();
        const Se_logic& l = se_logic;
        EXPECT_EQ(l.*c.flag, 1);
        // Together with the check before it, a sum of 1 means no other Hamiltonian is switched on.
        EXPECT_EQ(l.mndo + l.am1 + l.pm3 + l.rm1 + l.am1dphot + l.pm3pddg + l.am1dcb1, 1);
        EXPECT_EQ(l.pme, c.longrange == 1 ? 1 : 0);
        EXPECT_EQ(l.pmeqm, c.longrange >= 2 && c.longrange <= 4 ? 1 : 0);
        // One of the three charge variants goes with pmeqm, and none without it; longrange 0 and 5
        // leave them all off.
        EXPECT_EQ(l.pmeqm_mul + l.pmeqm_cm1 + l.pmeqm_fix, l.pmeqm);
        EXPECT_EQ(l.pmeqm_cm1, c.longrange == 3 ? 1 : 0);
        EXPECT_EQ(o.chtype, c.longrange == 4 ? 7 : 0);
        EXPECT_EQ(l.clust, c.method == 1 ? 1 : 0);
        EXPECT_EQ(l.resclust, c.method == 2 || c.method == 3 ? 1 : 0);
        EXPECT_EQ(l.autores, c.method == 3 ? 1 : 0);
        // Methods outside 1 to 3, such as -1 and 4, fall back to the standard calculation. Method
        // 3 sets both resclust and autores.
        EXPECT_EQ(l.stand, c.method >= 1 && c.method <= 3 ? 0 : 1);
    }
    // The comparison is exact, so a plain double 1.0e-7 would fail.
    EXPECT_EQ(se_opt_d.dpmax, 1.0000000116860974e-7);
    EXPECT_EQ(se_opt_i.diag_routine, 3);
    EXPECT_EQ(se_subpar.dbuff1, 6.0);
}

// In a fresh process each, as OpenBLAS reads its environment when it is loaded: with no count
// chosen for BLAS the energy call hands it the process's count (OpenBLAS's own would be every
// core); a count the caller chose stays. The child prints the BLAS count after its call.
TEST_F(Se_entry, EnergyCallGivesBlasTheProcessCountUnlessTheCallerChoseOne) {
    if (openblas_set_num_threads == nullptr || openblas_get_num_threads == nullptr)
        GTEST_SKIP() << "the BLAS in use has no thread control";
    // Used as the child's test filter, so it must match the suite and test name above; after a
    // rename the child would run nothing and print no count.
    const char* self = "Se_entry.EnergyCallGivesBlasTheProcessCountUnlessTheCallerChoseOne";
    // Being set at all marks the child, even when empty: the value is the OMP_NUM_THREADS to
    // restore, and empty means unset.
    if (const char* child = std::getenv("KESTRO_TEST_BLAS_CHILD")) {
        // The test main set OMP_NUM_THREADS=1 after OpenBLAS had read the case's environment.
        if (*child != '\0')
            setenv("OMP_NUM_THREADS", child, 1);
        else
            unsetenv("OMP_NUM_THREADS");
        // Two differs from the 1 that the other cases expect, so the printed count tells which
        // source won.
        threads::set_count(2);
        const Call c = setup_call({Word4("hw"), Word4("hw")}, {});
        std::printf("\nblas %d count %d\n", openblas_get_num_threads(), threads::count());
        std::fflush(stdout);
        EXPECT_EQ(c.status, -1) << c.log;
        // The child must stop here, or it would start children of its own.
        return;
    }
    struct Case {
        const char* name;
        std::optional<std::string> openblas, omp;
        int expected; // 0: the process's count
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, 0},
        {"OPENBLAS_NUM_THREADS=1", "1", std::nullopt, 1},
        {"OMP_NUM_THREADS=1", std::nullopt, "1", 1},
    };
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto path =
        std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
        "se_entry_blas_child.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        process_runner::Result result;
        {
            // The variables hold only within this block, long enough for the child to inherit
            // them. The OMP value travels a second time in the marker because the child's test
            // main overwrites the original.
            kestro::testing::Scoped_env openblas("OPENBLAS_NUM_THREADS", c.openblas),
                omp("OMP_NUM_THREADS", c.omp),
                child("KESTRO_TEST_BLAS_CHILD", c.omp ? *c.omp : std::string());
            process_runner::Command command;
            command.argv = {exe, std::string("--gtest_filter=") + self};
            command.stdout_path = path.string();
            result = process_runner::run(command);
        }
        out = kestro::testing::slurp(path.string());
        // A failed check in the child makes its exit status nonzero and so fails the case here.
        ASSERT_TRUE(result.succeeded()) << out;
        const auto at = out.find("\nblas ");
        ASSERT_NE(at, std::string::npos) << out;
        int blas = 0, count = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "\nblas %d count %d", &blas, &count), 2) << out;
        // With nothing set, BLAS must report the count the child printed beside it, which is 2;
        // otherwise it must keep the chosen 1.
        EXPECT_EQ(blas, c.expected == 0 ? count : c.expected) << out;
    }
}

} // namespace
