// The rows of the &pb, &rism, &sebomd and &ewald groups, through the program: each group has its
// own reader, so for every row of these groups the value just outside it (below and above, or
// beside the listed values) is given in an option file, and the run must end with status 1
// before its first step, naming the group, the key and the value. A row whose key the group's
// reader does not hold, or a reader that does not pass its values through the rows, fails here.
// Runs with everyday values of every bounded key still go through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/option_group.h"
#include "kestro/core/option_ranges.h"
#include "kestro/ewald/ewald_info.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "solvix/pb_read.h"

namespace {

namespace pr = kestro::process_runner;
namespace ranges = kestro::option_ranges;
using kestro::testing::slurp;
using kestro::testing::spit;

struct Outcome {
    int status = -1;
    std::string log, err;
};

class OptionRangesSolvent : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kestro::testing::temp_path("option_ranges_solvent");
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Outcome run(const std::string& input, const std::string& system = "ala2_gas") {
        spit(dir_ + "/run.in", input);
        std::filesystem::remove(dir_ + "/run.out");
        pr::Command c;
        c.argv = {KESTRO_PROGRAM, "-O",
                  "-i",           "run.in",
                  "-o",           "run.out",
                  "-p",           kestro::testing::topology_of(system),
                  "-c",           kestro::testing::system_dir(system) + "/system.crd",
                  "-r",           "run.rst"};
        if (input.find("irism = 1") != std::string::npos)
            c.argv.insert(c.argv.end(), {"-xvv", std::string(RISM_XVV_DIR) + "/lj_kh.xvv"});
        c.working_directory = dir_;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        const pr::Result r = pr::run(c);
        EXPECT_TRUE(r.started) << r.error;
        return {r.exit_status, slurp(dir_ + "/run.out"), slurp(dir_ + "/stderr")};
    }

    std::string dir_;
};

const std::string gas = "ranges\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, cut = 999.0, ";

// The option file that reads `group` with `item` in it.
std::string input_with(const std::string& group, const std::string& item) {
    if (group == "pb")
        return gas + "igb = 10,\n /\n &pb\n  " + item + " /\n";
    if (group == "rism")
        return gas + "igb = 6, irism = 1,\n /\n &rism " + item + " /\n";
    if (group == "sebomd")
        return gas + "igb = 6, ifqnt = 1,\n /\n &qmmm qm_theory = 'SEBOMD' /\n &sebomd " + item +
               " /\n";
    return gas + "igb = 0,\n /\n &ewald " + item + " /\n";
}

// Values just outside a row: below its lower end and above its upper end, or beside the values
// of a switch. Whole numbers where the row allows it, so that integer keys read them too.
std::vector<double> outside(const ranges::Range& r) {
    std::vector<double> v;
    if (r.count > 0) {
        const double lo = *std::min_element(r.values.begin(), r.values.begin() + r.count);
        const double hi = *std::max_element(r.values.begin(), r.values.begin() + r.count);
        v = {lo - 1, hi + 1};
    } else if (!r.gap) {
        if (std::isfinite(r.lo)) {
            double below = r.lo_open ? r.lo : r.lo - 1;
            if (below == r.also) // a marker just below: the gap between it and the range
                below = (r.also + r.lo) / 2;
            v.push_back(below);
        }
        if (std::isfinite(r.hi))
            v.push_back(r.hi_open ? r.hi : r.hi + 1);
    }
    std::erase_if(v, [&](double x) { return x == r.not_given || x == r.also; });
    return v;
}

// The array keys of these groups: an item names their first element.
const std::set<std::string> arrays = {"grdspc", "ng3", "solvbox", "tolerance", "mlimit"};

// The numeric keys without a row: those that take any finite value (coordinates and offsets,
// energies, keys the program replaces or never reads, keys whose bounds depend on another key),
// then those the group's set-up refuses in its own words, which a row would pre-empt.
const std::set<std::string> free_keys[] = {
    {"offx", "offy", "offz", "xmin", "ymin", "zmin", "xmax", "ymax", "zmax", "rgox", "rgoy", "rgoz",
     "mctrdz", "cavity_offset", "fmiccg", "fmiccg2", "pbkappa", "npopt", "saopt", "dbfopt",
     "phiform", "augtoltype", "augtol", "augctf", "mlses_rdfeature", "mlses_rdfunction",
     "mlses_bench", "bench_opt", "grad_opt",
     // set-up
     "eneopt", "frcopt", "membraneopt", "radiopt"},
    {"uccoeff", "biaspotential", "solvcut", "pa_orient", "rmsd_orient", "fcestride", "fcenbase",
     "fcecrd", "fceifreq", "fceenormsw",
     // set-up
     "mdiis_nvec", "treedcfmac", "treetcfmac", "treecoulombmac", "treedcforder", "treetcforder",
     "treecoulomborder", "treedcfn0", "treetcfn0", "treecoulombn0", "asympkspacetolerance",
     "chargesmear", "ljtolerance", "fcetrans"},
    {"charge", "guess", "pdump", "nresidue", "iprec", "chtype", "chewald",
     // set-up
     "diag_routine", "fullscf", "screen"},
    {"dsum_tol", "ew_coeff", "rsum_tol", "ischrgd",
     // set-up
     "order", "ee_type"},
};
const char* const group_names[] = {"pb", "rism", "sebomd", "ewald"};

// The numeric keys of a group's reader: the PB and Ewald readers' own bindings; the 3D-RISM and
// SEBOMD groups' keys as their readers bind them.
std::vector<std::string> numeric_keys(const std::string& group) {
    std::vector<std::string> keys;
    const auto of = [&](const kestro::option_group::Group& g) {
        for (const auto& b : g.bindings())
            if (b.kind == kestro::option_group::Kind::int32 ||
                b.kind == kestro::option_group::Kind::real64)
                keys.push_back(b.key);
    };
    if (group == "pb") {
        kestro::poisson_boltzmann::Pb_reading_keys k;
        of(kestro::poisson_boltzmann::pb_group(k));
    } else if (group == "ewald") {
        kestro::ewald::Ewald_setup s{};
        of(kestro::ewald::ewald_group(s));
    } else if (group == "rism") {
        keys = {"closureorder",
                "uccoeff",
                "entropicdecomp",
                "polardecomp",
                "gfcorrection",
                "pcpluscorrection",
                "biaspotential",
                "buffer",
                "grdspc",
                "solvcut",
                "ng3",
                "solvbox",
                "tolerance",
                "mdiis_del",
                "mdiis_nvec",
                "mdiis_method",
                "mdiis_restart",
                "maxstep",
                "npropagate",
                "centering",
                "zerofrc",
                "apply_rism_force",
                "pa_orient",
                "rmsd_orient",
                "rismnrespa",
                "treedcfmac",
                "treetcfmac",
                "treecoulombmac",
                "treedcforder",
                "treetcforder",
                "treecoulomborder",
                "treedcfn0",
                "treetcfn0",
                "treecoulombn0",
                "asympkspacetolerance",
                "chargesmear",
                "ljtolerance",
                "fcestride",
                "fcecut",
                "fcenbasis",
                "fcenbase",
                "fcecrd",
                "fceweigh",
                "fcetrans",
                "fcesort",
                "fceifreq",
                "fcentfrcor",
                "fceenormsw",
                "fcewrite",
                "fceread",
                "write_thermo",
                "saveprogress",
                "ntwrism",
                "verbose",
                "progress"};
    } else {
        keys = {"ncore",   "dbuff1",    "dbuff2",   "lambda",   "peptk",       "method",
                "charge",  "longrange", "fullscf",  "ntwc",     "ntwb",        "chtype",
                "chewald", "screen",    "guess",    "pdump",    "ipolyn",      "nresidue",
                "ntwh",    "iprec",     "peptcorr", "debugmsg", "debugforces", "diag_routine",
                "dpmax",   "bocut"};
    }
    return keys;
}

TEST_F(OptionRangesSolvent, EveryNumericKeyHasARowOrTakesAnyValue) {
    for (std::size_t g = 0; g < std::size(group_names); ++g)
        for (const std::string& key : numeric_keys(group_names[g])) {
            SCOPED_TRACE(std::string("&") + group_names[g] + " " + key);
            const bool has_row = ranges::find(group_names[g], key) != nullptr;
            EXPECT_NE(has_row, free_keys[g].contains(key))
                << (has_row ? "a key with a row is listed as taking any value" : "no row");
        }
}

TEST_F(OptionRangesSolvent, EveryRowOfTheGroupsIsReadAndRefusedByName) {
    const std::set<std::string> groups = {"pb", "rism", "sebomd", "ewald"};
    int cases = 0;
    for (const ranges::Range& r : ranges::table()) {
        const std::string group(r.group), key(r.key);
        if (!groups.contains(group))
            continue;
        for (const double v : outside(r)) {
            const std::string value = ranges::number_text(v);
            const std::string named = arrays.contains(key) ? key + "(1)" : key;
            const std::string expected = "&" + group + ": " + named + " = " + value + " must be ";
            SCOPED_TRACE(expected);
            const Outcome o = run(input_with(group, key + " = " + value));
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
            EXPECT_EQ(o.log.find(" NSTEP ="), std::string::npos);
            ++cases;
        }
    }
    // The four groups hold rows on both sides of their ranges.
    EXPECT_GT(cases, 150);
}

// Every bounded key at a value users write, all in one group, runs; so does the PB solver pairing
// the rows leave to the set-up, which refuses the linear equation with adaptive SOR by name.
TEST_F(OptionRangesSolvent, EverydayValuesRun) {
    const std::string pb_keys =
        "npbopt = 0, solvopt = 1, maxitn = 100, accept = 0.001, istrng = 150, pbtemp = 300,\n"
        "  ivalence = 1, epsin = 1, epsout = 80, epsmem = 0, epsmemb = 0, space = 0.5,\n"
        "  nfocus = 2, fscale = 8, nbuffer = 0, fillratio = 2, rxm = 0, rym = 0, rzm = 0,\n"
        "  fold16 = 0, npbgrid = 1, ndofd = 1, ndosas = 1, nsnba = 1, bcopt = 5, eneopt = 2,\n"
        "  dbfopt = -1, frcopt = 0, intopt = 1, mpopt = 0, lmax = 80, scalec = 0,\n"
        "  prt_srfcrg = 0, isurfchg = 0, cutfd = 5, cutsa = 9, cutnb = 0, sepbuf = 4,\n"
        "  buffer = 8, radiopt = 1, sasopt = 0, smoothopt = 1, dprob = 1.4, iprob = 2.0,\n"
        "  mprob = 2.7, sprob = 0.557, vprob = 1.3, radinc = 0.798, expthresh = 0.08,\n"
        "  radiscale = 1, protscale = 1, arcres = 0.25, maxsph = 400, maxarc = 512,\n"
        "  maxtri = 10, triopt = 1, decompopt = 2, use_rmin = 1, use_sav = 1,\n"
        "  rhow_effect = 1.129, cavity_surften = 0.0378, membraneopt = 0, mthick = 40,\n"
        "  poretype = 1, poreradi = 6, phiout = 0, npbverb = 0, wsor = 1.9, lwsor = 1.95,\n"
        "  laccept = 0.1";
    const std::string rism_keys =
        "buffer = 10, write_thermo = 0, closure = 'kh', tolerance = 1e-5, closureorder = 1,\n"
        "  grdspc = 0.5, 0.5, 0.5, ng3 = -1, -1, -1, solvbox = -1, -1, -1, mdiis_del = 0.7,\n"
        "  mdiis_nvec = 5, mdiis_method = 2, mdiis_restart = 10, maxstep = 10000,\n"
        "  npropagate = 5, centering = 1, zerofrc = 1, apply_rism_force = 1, rismnrespa = 1,\n"
        "  treedcfmac = 0.1, treetcfmac = 0.1, treecoulombmac = 0.1, treedcforder = 2,\n"
        "  treetcforder = 2, treecoulomborder = 2, treedcfn0 = 500, treetcfn0 = 500,\n"
        "  treecoulombn0 = 500, asympkspacetolerance = -1, ljtolerance = -1, chargesmear = 1,\n"
        "  entropicdecomp = 0, polardecomp = 0, gfcorrection = 0, pcpluscorrection = 0,\n"
        "  fceread = 0, fcestride = 0, fcenbasis = 20, fcenbase = 20, fcetrans = 0,\n"
        "  fceweigh = 0, fcesort = 0, fcentfrcor = 0, fcecut = 9999, fcewrite = 0, verbose = 0,\n"
        "  progress = 1, saveprogress = 0, ntwrism = -1";
    const std::string sebomd_keys =
        "hamiltonian = 'PM3', method = 0, ncore = 1, dbuff1 = 6, dbuff2 = 0, charge = 0,\n"
        "  longrange = 0, fullscf = 0, screen = 0, ipolyn = 1, dpmax = 1e-7, diag_routine = 3,\n"
        "  bocut = 0.01, peptcorr = 0, peptk = 0, debugmsg = 0, debugforces = 0, chtype = 0,\n"
        "  chewald = 0, ntwc = 0, ntwb = 0, ntwh = 0, lambda = 1";
    const std::string ewald_keys =
        "order = 4, verbose = 0, netfrc = 1, nbflag = 1, nbtell = 0, opt_infl = 1, use_pme = 1,\n"
        "  eedmeth = 1, ee_type = 1, eedtbdns = 5000, maxexp = 0, mlimit = 0, 0, 0,\n"
        "  diptol = 1e-4, dipmass = 0.33, diptau = 11, maxiter = 20, indmeth = 3, irstdip = 0,\n"
        "  nquench = 0, frameon = 1, chngmask = 1, scaldip = 1, gridpointers = 1,\n"
        "  column_fft = 0, ew_type = 0, vdwmeth = 1, skinnb = 2, nfft1 = 0";
    const std::string box = "ranges\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 1, cut = 8.0,\n /\n";
    const struct {
        const char* name;
        std::string input, system;
    } cases[] = {
        {"&pb", input_with("pb", pb_keys), "ala2_gas"},
        {"&rism",
         "ala2\n &cntrl imin = 0, nstlim = 0, ntb = 0, cut = 999.0, irism = 1 /\n"
         " &rism " +
             rism_keys + " /\n",
         "ala2_gas"},
        {"&sebomd", input_with("sebomd", sebomd_keys), "ala2_gas"},
        {"&ewald", box + " &ewald " + ewald_keys + " /\n", "ala2_water"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.input, c.system);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.log.find(c.name == std::string("&rism") ? "ERISM" : "FINAL RESULTS"),
                  std::string::npos)
            << o.log;
    }
    const Outcome linear_sor = run(input_with("pb", "npbopt = 0, solvopt = 5"));
    EXPECT_EQ(linear_sor.status, 1);
    EXPECT_NE((linear_sor.log + linear_sor.err)
                  .find("solvopt = 5 does not solve the linear equation (npbopt = 0), which "
                        "takes solvopt 1 to 4"),
              std::string::npos)
        << linear_sor.log << linear_sor.err;
}

} // namespace
