// The thermodynamic density maps of an output step, over whole solves: a charged triatomic in the
// fixtures' water (with derivative sections) checked against the engine's thermodynamics records
// of the same solution, and a Lennard-Jones sphere in a one-site fluid at 300 K for the unit
// conversions, the charge density and the skipped forms. Maps are caught by a recording writer;
// one case goes through the OpenDX writer and reads the files back.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_site_maps.h"
#include "rism/rism3d_solvent.h"
#include "rism/rism3d_volumetric.h"
#include "rism/rism_file_names.h"
#include "rism/rism_thermo_maps.h"
#include "rism/rism_timer.h"
#include "rism/rismthermo.h"
#include "rism/tests/error_capture.h"
#include "rism/tests/solver_fixture.h"
#include "rism/velmo_rism_interface.h"
#include "rism/velmo_rism_thermo.h"

namespace {

using namespace kestro;
namespace rc = rism3d_c;
namespace ri = kestro_rism_interface;
namespace rt = rism_timer_c;
namespace vri = velmo_rism_interface;
namespace kt = kestro::testing;
using rismthermo_c::sentinel;

constexpr double coulomb = 332.0637790571078; // kcal A / (mol e^2)
constexpr double kb = 0.0019872158728366637;  // kcal / (mol K)

// One call of the map writer as the tests see it: the file name without trailing blanks and a copy
// of the values, so it outlives the buffers passed to the writer.
struct Written {
    std::string name;
    std::vector<double> data;
};
// Filled by record() and emptied at the start of each Output_state::write(), so it holds the files
// of one output step. References obtained through data_of() are invalid after the next write().
std::vector<Written> written;

// Has the signature of a Volumetric_writer, so it can stand in for the OpenDX writer. The grid,
// the solute and the optional arguments are ignored; tests read the grid from the solver instead.
void record(std::string_view file, std::span<const double> data, const rism3d_grid_c::Rism3d_grid&,
            const rism3d_solute_c::Rism3d_solute&, std::optional<std::int32_t>,
            std::optional<std::int32_t>, std::optional<std::int32_t>) {
    // The extension is passed with padding, as ".dx   ", and the names are compared as exact
    // strings, so trailing blanks are cut here.
    written.push_back({std::string(trim_right(file)), {data.begin(), data.end()}});
}

// Keeps the order in which the writer was called, so comparing this list checks the order of the
// files as well as their names.
std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const Written& w : written)
        n.push_back(w.name);
    return n;
}

// Returns the first file of that name. A missing name records a failure but does not stop the
// test: the caller gets a reference to an empty static vector, whose sum is 0, and a size check in
// the caller then stops point-by-point loops.
const std::vector<double>& data_of(const std::string& name) {
    for (const Written& w : written)
        if (w.name == name)
            return w.data;
    ADD_FAILURE() << "no file " << name;
    static const std::vector<double> none;
    return none;
}

double sum(std::span<const double> v) {
    double s = 0.0;
    for (double x : v)
        s += x;
    return s;
}

// The engine's output timers as the output driver leaves them, the run options and the output
// names restored afterwards.
struct Output_state {
    // These member initialisers run before the constructor body and before the bodies of the
    // derived fixtures, so they capture the settings as they were before a fixture changes them.
    vri::Rismprm_rec options = vri::rismprm;
    bool uc = vri::cancalculateuc;
    bool pmv_dt = vri::cancalculatepartialmolarvolume_dt;
    Output_state() {
        // The total timer has to exist first because the output timer takes it as parent; the
        // destructor takes them down in the opposite order.
        rt::rism_timer_new(vri::timer, "3D-RISM Total");
        rt::rism_timer_new(vri::timer_write, "3D-RISM Output", &vri::timer);
        written.clear();
    }
    // Runs after the destructor bodies and members of the derived fixtures. The solvers, whose
    // timers hang below vri::timer, are therefore destroyed while that timer still exists.
    ~Output_state() {
        for (const vri::Rism_output_name& o : vri::output_names)
            *o.name = "";
        vri::rismprm = options;
        vri::cancalculateuc = uc;
        vri::cancalculatepartialmolarvolume_dt = pmv_dt;
        rt::rism_timer_destroy(vri::timer_write);
        rt::rism_timer_destroy(vri::timer);
    }
    // One output step as the driver makes it: the output timer runs around the call.
    static void write(rc::Rism3d& r, std::int32_t step,
                      rism3d_volumetric::Volumetric_writer writer = record) {
        // Cleared even when another writer is passed, so after a step with the OpenDX writer this
        // list is empty. A test that needs the recorded maps for comparison must copy them first.
        written.clear();
        rt::rism_timer_start(vri::timer_write);
        ri::rism_writethermodynamicsdistributions(r, writer, step, ".dx   ");
        rt::rism_timer_stop(vri::timer_write);
    }
};

using Stems = std::vector<std::pair<vri::Rism_file_name*, const char*>>;

// Blanks all output names before setting the listed ones, so a request never inherits names from
// an earlier one and an empty list asks for nothing.
void request(const Stems& stems) {
    for (const vri::Rism_output_name& o : vri::output_names)
        *o.name = "";
    for (const auto& [name, stem] : stems)
        *name = stem;
}

// Every thermodynamic output under a short stem.
void request_all() {
    // The order here is not the order of the files: entropy is listed before the potential energy,
    // yet the tests expect ts after pot. The output step decides the sequence.
    request({{&vri::quvfile, "quv"},
             {&vri::chgdistfile, "chg"},
             {&vri::excesschemicalpotentialfile, "mu"},
             {&vri::solvationenergyfile, "e"},
             {&vri::entropyfile, "ts"},
             {&vri::solventpotentialenergyfile, "pot"},
             {&vri::excesschemicalpotentialpcplusfile, "mupc"},
             {&vri::solvationenergypcplusfile, "epc"},
             {&vri::entropypcplusfile, "tspc"},
             {&vri::excesschemicalpotentialucfile, "muuc"},
             {&vri::solvationenergyucfile, "euc"},
             {&vri::entropyucfile, "tsuc"},
             {&vri::excesschemicalpotentialgffile, "mugf"},
             {&vri::solvationenergygffile, "egf"},
             {&vri::entropygffile, "tsgf"}});
}

// The engine's solver over the fixtures' water with a charged triatomic solute, solved, and the
// thermodynamics of the output step in the records (asympcorr off: the totals the maps integrate
// to).
struct Water_solution : Output_state {
    rism3d_solvent_c::Rism3d_solvent solvent;
    rism3d_solute_c::Rism3d_solute solute;
    // Thermal energy in kcal/mol. The member does not hide the namespace alias kt in expressions
    // such as kt::make_solute, because lookup of a name before :: ignores variables.
    double kt = 0.0;

    Water_solution() {
        rism3d_solvent_c::rism3d_solvent_new_readxvv(solvent,
                                                     std::string(RISM_XVV_DIR) + "/water_kh.xvv");
        // Needs the temperature from the solvent file, so the solvent is read before the solute is
        // built; well depths and charges below are both scaled with this value.
        kt = kb * solvent.temperature;
        struct Atom {
            std::array<double, 3> r;
            double rmin2, eps, q; // Å, kcal/mol, e
        };
        // The charges 0.4, -0.6 and 0.2 cancel up to rounding, so the solute is polar but has no
        // net charge. The atoms lie around 10 Å in each direction, the middle of the 20 Å box set
        // below.
        const Atom atoms[] = {{{10.3, 10.1, 9.8}, 1.9, 0.1, 0.4},
                              {{11.2, 10.6, 10.7}, 1.7, 0.15, -0.6},
                              {{9.4, 10.9, 10.2}, 1.2, 0.05, 0.2}};
        std::vector<kt::Solute_atom> s;
        // The fixture expects well depths in kT, so the kcal/mol values are divided by kt; all
        // three atoms get the mass 12.
        for (const Atom& a : atoms)
            s.push_back({a.r, 12.0, a.rmin2, a.eps / kt});
        // Builds the solute with zero charges, which is why the charges, their total and the
        // hasCharge flag are filled in by hand afterwards.
        kt::make_solute(solute, s);
        // Charges are scaled so that a product of two of them over a distance in Å is an energy in
        // kT. At 300 K the factor would be sqrt(332.06 / 0.59616), about 23.6, so 0.4 e would
        // become about 9.44.
        const double e = std::sqrt(coulomb / kt);
        solute.totalCharge = 0.0;
        // The solute's charge array counts from 1 and the local atom table from 0, hence the i -
        // 1.
        for (std::int64_t i = 1; i <= 3; ++i) {
            solute.charge(i) = atoms[i - 1].q * e;
            solute.totalCharge += solute.charge(i);
        }
        solute.hasCharge = true;
        rc::Rism3d_options o;
        o.closurelist = {"KH"};
        o.centering = 0;
        o.ljTolerance = 0.0;
        o.asympKSpaceTolerance = 0.0;
        // A fixed box of 20 Å with 40 points a side gives 0.5 Å steps and a voxel of 0.125 Å^3.
        o.boxlen = std::array<double, 3>{20.0, 20.0, 20.0};
        o.ng3 = std::array<std::int32_t, 3>{40, 40, 40};
        // The solver is built in the interface's global object because the thermodynamics call in
        // solve() takes no solver argument and works on the interface's own state.
        rc::rism3d_new(vri::rism_3d, solute, solvent, o);
        vri::rism_3d.fftw_planner = FFTW_ESTIMATE;
        rc::rism3d_settimerparent(vri::rism_3d, vri::timer);
        // This state is global to the solver library, so it is reset to keep an earlier solve in
        // the same process from influencing this one.
        rc::relaxation_state = {};

        // Changes made through this reference are undone by Output_state, which copied the whole
        // record beforehand.
        vri::Rismprm_rec& p = vri::rismprm;
        p.entropicdecomp = 1;
        p.gfcorrection = 1;
        p.pcpluscorrection = 1;
        p.polardecomp = 0;
        p.selftest = false;
        p.asympcorr = false;
        p.molreconstruct = false;
        // Nonzero coefficients together with cancalculateuc below make the UC maps available; the
        // one-site fixture sets both the other way to test their absence.
        p.uccoeff = {-0.1, 0.01, 0.001, 0.0};
        p.maxstep = 5000;
        p.progress = 0;
        p.stoponfail = false;
        vri::cancalculateuc = true;
        vri::cancalculatepartialmolarvolume_dt = true;
        vri::tolerancelist = safemem::safemem_realloc_1d_real(vri::tolerancelist, 1, false);
        // The same tolerance as the one solve() hands to the solver.
        vri::tolerancelist(1) = 1e-10;
        // The records are sized by the number of solvent sites, so this has to follow the reading
        // of the solvent.
        rismthermo_c::rismthermo_new(vri::rismthermo, solvent.natom);
    }
    ~Water_solution() {
        rc::rism3d_destroy(vri::rism_3d);
        rismthermo_c::rismthermo_destroy(vri::rismthermo);
        safemem::safemem_dealloc(vri::tolerancelist);
    }
    // Returns false when the solver does not converge and then leaves the thermodynamics
    // uncalculated, so tests assert the result before reading any record.
    bool solve() {
        const std::vector<double> tol{1e-10};
        if (!rc::rism3d_calculatesolution(vri::rism_3d, 0, 0, 5000, false, tol))
            return false;
        // Fills vri::rismthermo from the solution just found. The first test takes its reference
        // totals from there, so the call must come after the solve.
        ri::rism_solvdist_thermo_calc(false, 0);
        return true;
    }
};

std::string site(const rc::Rism3d& r, std::int32_t s) {
    return std::string(rism3d_solvent_c::site_name(r.solvent, s));
}

// Compares two routes to the same quantities: the maps of the output step, summed over the grid,
// and the totals that solve() left in the records. Exact identities between maps are then checked
// point by point.
TEST(ThermodynamicMaps, WaterMapsIntegrateToTheRecordsOfTheStep) {
    kt::Unit_capture log(6);
    Water_solution w;
    ASSERT_TRUE(w.solve()) << log.text();
    rc::Rism3d& r = vri::rism_3d;
    const auto& th = vri::rismthermo;
    ASSERT_EQ(r.solvent.natom, 2);
    // A sentinel marks a value that was not calculated. The PC+ and UC energies need this
    // derivative, so without it the full file list expected below could not appear.
    ASSERT_NE(*th.partialMolarVolume_dT, sentinel);
    const std::string o = site(r, 1), h = site(r, 2);
    request_all();
    Output_state::write(r, 100);

    // Which files, in which order: totals and sites for the plain and GF forms, totals only for
    // PC+ and UC.
    std::vector<std::string> expected{"quv.100.dx", "chg.100.dx"};
    // Appends the total first and then the two sites in solvent order, matching the sequence of
    // the output step. The whole list comes to 2 + 12 + 6 + 9 = 29 names.
    const auto with_sites = [&](const std::string& stem) {
        for (const std::string& s : {std::string(), "." + o, "." + h})
            expected.push_back(stem + s + ".100.dx");
    };
    for (const char* stem : {"mu", "e", "pot", "ts"})
        with_sites(stem);
    for (const char* stem : {"mupc", "epc", "tspc", "muuc", "euc", "tsuc"})
        expected.push_back(std::string(stem) + ".100.dx");
    for (const char* stem : {"mugf", "egf", "tsgf"})
        with_sites(stem);
    EXPECT_EQ(names(), expected);

    // Each map summed times the voxel volume is its total in the records (kcal/mol).
    const double dv = r.grid.voxelVolume;
    // With a voxel of 0.125 Å^3, a density summing to 80 over the grid integrates to 10 kcal/mol.
    // A missing file integrates to 0 and is reported by data_of().
    const auto integral = [&](const std::string& name) { return sum(data_of(name)) * dv; };
    const double tol = 1e-8;
    std::vector<double> ts(2), tsgf(2);
    for (std::int64_t s = 1; s <= 2; ++s) {
        // The reference for -TS is derived per site from mu and E. The record arrays count from 1,
        // the local vectors from 0.
        ts[s - 1] = th.excessChemicalPotential(s) - th.solvationEnergy(s);
        tsgf[s - 1] = th.excessChemicalPotentialGF(s) - th.solvationEnergyGF(s);
    }
    // Expects exactly two entries, oxygen then hydrogen. The total map is compared with their sum,
    // so a site that is lost or counted twice in the total shows up even if its own map is right.
    const auto check_sites = [&](const std::string& stem, std::span<const double> per_site) {
        SCOPED_TRACE(stem);
        EXPECT_NEAR(integral(stem + ".100.dx"), sum(per_site), tol);
        EXPECT_NEAR(integral(stem + "." + o + ".100.dx"), per_site[0], tol);
        EXPECT_NEAR(integral(stem + "." + h + ".100.dx"), per_site[1], tol);
    };
    const auto span_of = [](View1<double> v) {
        return std::span<const double>(v.begin(), v.end());
    };
    check_sites("mu", span_of(th.excessChemicalPotential));
    check_sites("e", span_of(th.solvationEnergy));
    check_sites("pot", span_of(th.solventPotentialEnergy));
    check_sites("ts", ts);
    check_sites("mugf", span_of(th.excessChemicalPotentialGF));
    check_sites("egf", span_of(th.solvationEnergyGF));
    check_sites("tsgf", tsgf);
    // The PC+ and UC records used here are single numbers without a split over sites, in line with
    // these forms having a total map alone.
    const struct {
        const char* file;
        double total;
    } totals[] = {
        {"mupc.100.dx", *th.excessChemicalPotentialPCPLUS},
        {"epc.100.dx", *th.solvationEnergyPCPLUS},
        {"tspc.100.dx", *th.excessChemicalPotentialPCPLUS - *th.solvationEnergyPCPLUS},
        {"muuc.100.dx", *th.excessChemicalPotentialUC},
        {"euc.100.dx", *th.solvationEnergyUC},
        {"tsuc.100.dx", *th.excessChemicalPotentialUC - *th.solvationEnergyUC},
    };
    for (const auto& t : totals)
        EXPECT_NEAR(integral(t.file), t.total, tol) << t.file;
    // The solvent charge in the box: each site's charge in e times its particles in the box.
    double charge = 0.0;
    for (std::int32_t s = 1; s <= 2; ++s)
        charge += r.solvent.qv(s) * std::sqrt(w.kt / coulomb) * th.totalParticlesBox(s);
    EXPECT_NEAR(integral("quv.100.dx"), charge, 1e-9);
    // Guards the comparison above, which would also pass if both the map and the reference were
    // zero.
    EXPECT_NE(charge, 0.0);

    // -TS is mu - E point by point; the charge per cell is the density times the voxel volume.
    for (const char* form : {"", "gf", "pc", "uc"})
        for (const std::string& s : std::string(form) == "pc" || std::string(form) == "uc"
                                        ? std::vector<std::string>{""}
                                        : std::vector<std::string>{"", "." + o, "." + h}) {
            // For the GF form and the empty site suffix this gives tsgf.100.dx, mugf.100.dx and
            // egf.100.dx; the plain form has no letters between stem and suffix. PC+ and UC run
            // with the empty suffix alone because they have no site maps.
            const std::string tail = s + ".100.dx";
            const auto& a = data_of("ts" + std::string(form) + tail);
            const auto& mu = data_of("mu" + std::string(form) + tail);
            const auto& e =
                data_of(std::string(form).empty() ? "e" + tail : "e" + std::string(form) + tail);
            ASSERT_EQ(a.size(), mu.size());
            ASSERT_EQ(e.size(), mu.size());
            // Exact equality is intended: the -TS map must be the difference of the very values
            // written as mu and E, with no separate rounding. ASSERT ends the test at the first
            // bad point rather than reporting thousands.
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(a[i], mu[i] - e[i]) << form << tail << " point " << i;
        }
    const auto& quv = data_of("quv.100.dx");
    const auto& chg = data_of("chg.100.dx");
    ASSERT_EQ(quv.size(), static_cast<std::size_t>(r.grid.totalLocalPointsR));
    for (std::size_t i = 0; i < quv.size(); ++i)
        ASSERT_EQ(chg[i], quv[i] * dv) << i;

    // Without the volume derivative (an older solvent file) the PC+ and UC energies and -TS go.
    *th.partialMolarVolume_dT = sentinel;
    // The step number is negative to check that its sign goes into the name unchanged, as in
    // e.-5.dx.
    Output_state::write(r, -5);
    std::vector<std::string> n = names();
    for (const char* gone : {"epc.-5.dx", "tspc.-5.dx", "euc.-5.dx", "tsuc.-5.dx"})
        EXPECT_EQ(std::count(n.begin(), n.end(), gone), 0) << gone;
    // The plain and GF energies do not depend on the volume derivative, and neither do the PC+ and
    // UC chemical potentials, so these files must survive.
    for (const char* kept : {"mupc.-5.dx", "muuc.-5.dx", "e.-5.dx", "egf.-5.dx", "tsgf.-5.dx"})
        EXPECT_EQ(std::count(n.begin(), n.end(), kept), 1) << kept;
    // Four of the 29 files go, leaving 25; the count catches extra losses that the two loops do
    // not name.
    EXPECT_EQ(n.size(), expected.size() - 4);
}

// A Lennard-Jones sphere in the one-site test fluid at 300 K, solved by the KH closure.
struct Fluid_at_300 : Output_state {
    kt::Test_solver t;
    Fluid_at_300() {
        kt::One_site_solvent spec;
        // Set explicitly although it equals the fixture's default, because the conversion factors
        // written as numbers in the tests hold for 300 K alone.
        spec.temperature = 300.0;
        kt::make_solvent(t.solvent, spec);
        kt::make_solute(t.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.8, 0.4}});
        t.build(kt::variable_options(6.0, 0.5, {"KH"}));
        rc::rism3d_settimerparent(t.r, vri::timer);
        rc::relaxation_state = {};
        vri::rismprm.entropicdecomp = 1;
        vri::rismprm.molreconstruct = false;
        // Zero coefficients and the cleared flag leave the UC forms unavailable, which the test of
        // skipped forms relies on for its warning.
        vri::rismprm.uccoeff = {0.0, 0.0, 0.0, 0.0};
        vri::cancalculateuc = false;
    }
    ~Fluid_at_300() {
        rc::rism3d_destroy(t.r);
        // The Test_solver member is destroyed after this body and would destroy the solver again
        // if the flag were still set.
        t.built = false;
    }
    // Does not calculate the interface's thermodynamics records, so tests on this fixture compare
    // with the solver's own maps instead.
    bool solve() {
        const std::vector<double> tol{1e-10};
        return rc::rism3d_calculatesolution(t.r, 0, 0, 5000, false, tol);
    }
};

// The solver's map functions return energies in kT, while the files hold kcal/mol. The test pins
// that conversion and the order of total and site files.
TEST(ThermodynamicMaps, EnergiesAreInKcalPerMolAt300K) {
    kt::Unit_capture log(6);
    Fluid_at_300 f;
    ASSERT_TRUE(f.solve()) << log.text();
    rc::Rism3d& r = f.t.r;
    request({{&vri::excesschemicalpotentialfile, "mu"},
             {&vri::solventpotentialenergyfile, "pot"},
             {&vri::excesschemicalpotentialgffile, "mugf"}});
    Output_state::write(r, 0);
    // Three quantities, each with a total and one site map.
    ASSERT_EQ(written.size(), 6u);
    // Totals sit at 0, 2 and 4 in the order mu, pot, mugf, and each is followed by its site map at
    // the next index.
    const struct {
        std::size_t file;
        safemem::Tracked3<double> solver;
    } cases[] = {{0, rc::rism3d_excesschemicalpotential_tot_map(r)},
                 {2, rc::rism3d_solventpotene_tot_map(r)},
                 {4, rc::rism3d_excesschemicalpotentialgf_tot_map(r)}};
    for (const auto& c : cases) {
        const std::span<const double> solver = c.solver.flat();
        const std::vector<double>& file = written[c.file].data;
        ASSERT_EQ(file.size(), solver.size()) << written[c.file].name;
        double largest = 0.0;
        for (std::size_t i = 0; i < file.size(); ++i) {
            // The factor is kb times 300 K, so a solver value of 2 kT is written as about 1.19233.
            // It is spelled out rather than computed to keep the check independent of the
            // constants above.
            ASSERT_EQ(file[i], solver[i] * 0.5961647618509991) << written[c.file].name << " " << i;
            largest = std::max(largest, std::abs(file[i]));
        }
        // Without this an all-zero map would satisfy the equality.
        EXPECT_GT(largest, 0.0) << written[c.file].name;
        // One site: its map is the total.
        EXPECT_EQ(written[c.file + 1].data, file) << written[c.file + 1].name;
    }
}

TEST(ThermodynamicMaps, OneSiteChargeDensityIsTheScaledDistribution) {
    kt::Unit_capture log(6);
    Fluid_at_300 f;
    ASSERT_TRUE(f.solve()) << log.text();
    rc::Rism3d& r = f.t.r;
    // The charge and density are changed after the solve, so the distribution is still that of the
    // uncharged fluid and the output step alone sees the new values.
    r.solvent.qv(1) = 1.0;
    r.solvent.rhov(1) = 1.0;
    request({{&vri::quvfile, "q"}});
    Output_state::write(r, 3);
    ASSERT_EQ(names(), std::vector<std::string>{"q.3.dx"});
    const std::vector<double>& q = written[0].data;
    ASSERT_EQ(q.size(), static_cast<std::size_t>(r.grid.totalLocalPointsR));
    double largest = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        // With a single site the flat index into guv is the grid point itself.
        const double g = r.guv.flat()[i];
        // With unit charge and density the map is g times sqrt(kT / coulomb), which is
        // sqrt(0.59616 / 332.06) or about 0.04237. The tolerance scales with g, so where g is zero
        // the map must be exactly zero.
        ASSERT_NEAR(q[i], 0.0423713594328541 * g, 1e-15 * std::abs(g)) << i;
        largest = std::max(largest, g);
    }
    EXPECT_GT(largest, 0.5);
}

TEST(ThermodynamicMaps, SkippedFormsAndTheUcWarning) {
    kt::Unit_capture log(6);
    Fluid_at_300 f;
    ASSERT_TRUE(f.solve()) << log.text();
    rc::Rism3d& r = f.t.r;
    ASSERT_FALSE(rc::rism3d_cancalc_dt(r)); // the fluid has no derivative sections
    const std::string s = "." + site(r, 1);
    // One output request on the same solution: files is the complete list in order, and warnings
    // is how often the UC warning must appear during that step.
    struct Case {
        const char* name;
        bool molreconstruct;
        Stems stems;
        std::vector<std::string> files;
        int warnings;
    };
    // The first case turns molecular maps on for a fluid that is not water and must still pass
    // quietly, since no map is asked for. In the second, three UC names give a single warning, and
    // all energies and -TS forms drop out for want of derivatives.
    const Case cases[] = {
        {"nothing asked, molecular maps on", true, {}, {}, 0},
        {"every form without derivatives or UC coefficients",
         false,
         {{&vri::excesschemicalpotentialfile, "mu"},
          {&vri::solvationenergyfile, "e"},
          {&vri::entropyfile, "ts"},
          {&vri::excesschemicalpotentialpcplusfile, "mupc"},
          {&vri::solvationenergypcplusfile, "epc"},
          {&vri::entropypcplusfile, "tspc"},
          {&vri::excesschemicalpotentialucfile, "muuc"},
          {&vri::solvationenergyucfile, "euc"},
          {&vri::entropyucfile, "tsuc"},
          {&vri::excesschemicalpotentialgffile, "mugf"},
          {&vri::solvationenergygffile, "egf"},
          {&vri::entropygffile, "tsgf"}},
         {"mu.1.dx", "mu" + s + ".1.dx", "mupc.1.dx", "mugf.1.dx", "mugf" + s + ".1.dx"},
         1},
        {"-TS alone without derivatives", false, {{&vri::entropyfile, "ts"}}, {}, 0},
        {"UC -TS alone", false, {{&vri::entropyucfile, "tsuc"}}, {}, 1},
    };
    const std::string warning = "WARNING> UC coefficients not set. Cannot output UC grid files.\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request(c.stems);
        vri::rismprm.molreconstruct = c.molreconstruct;
        // The captured log grows over all cases, so its length is noted to count the warnings of
        // this step alone.
        const std::size_t before = log.text().size();
        Output_state::write(r, 1);
        EXPECT_EQ(names(), c.files);
        const std::string text = log.text().substr(before);
        std::size_t n = 0;
        // Counts occurrences by searching again just past the start of the previous match.
        for (std::size_t at = text.find(warning); at != std::string::npos;
             at = text.find(warning, at + 1))
            ++n;
        EXPECT_EQ(n, static_cast<std::size_t>(c.warnings)) << text;
    }
}

TEST(ThermodynamicMaps, OpenDxFilesHoldTheMaps) {
    kt::Unit_capture log(6);
    Fluid_at_300 f;
    ASSERT_TRUE(f.solve()) << log.text();
    rc::Rism3d& r = f.t.r;
    kt::Scratch_folder folder("thermo_maps");
    // The stems carry a relative folder, so it is created before anything is written. This also
    // checks that a directory part stays in front of the step number, as in out/mu.7.dx.
    std::filesystem::create_directory("out");
    request({{&vri::quvfile, "out/q"}, {&vri::excesschemicalpotentialfile, "out/mu"}});
    Output_state::write(r, 7);
    // A copy is needed because the next write() clears the list and the OpenDX writer does not
    // refill it. The three entries are the charge density, the total mu and the mu of the one
    // site.
    const std::vector<Written> expected = written;
    ASSERT_EQ(expected.size(), 3u);
    Output_state::write(r, 7, rism3d_opendx::rism3d_opendx_write);
    for (const Written& w : expected) {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(std::filesystem::exists(w.name));
        safemem::Tracked3<double> back;
        rism3d_opendx::Vec3 origin, delta;
        rism3d_opendx::readdx_3d_p(back, w.name, origin, delta);
        ASSERT_EQ(back.size(), static_cast<std::int64_t>(w.data.size()));
        // The bound is relative because the file keeps a limited number of digits; the tiny added
        // term keeps it above zero where the map value is zero.
        for (std::size_t i = 0; i < w.data.size(); ++i)
            ASSERT_NEAR(back.flat()[i], w.data[i], 5e-5 * std::abs(w.data[i]) + 1e-300) << i;
        EXPECT_NEAR(delta[0], r.grid.spacing[0], 1e-12);
    }
    // The loop takes its names from the recorder, so these two lines check the names against
    // literal spellings.
    EXPECT_TRUE(std::filesystem::exists("out/mu.7.dx"));
    EXPECT_TRUE(std::filesystem::exists("out/q.7.dx"));
}

} // namespace

TEST(ThermodynamicMaps, MolecularMapsOfWater) {
    kt::Unit_capture log(6);
    Water_solution w;
    ASSERT_TRUE(w.solve()) << log.text();
    rc::Rism3d& r = vri::rism_3d;
    // Switched on after the solve, since it concerns the output step and not the solution.
    vri::rismprm.molreconstruct = true;
    const std::string o = site(r, 1), h = site(r, 2);
    request({{&vri::excesschemicalpotentialfile, "mu"},
             {&vri::solvationenergyfile, "e"},
             {&vri::entropyfile, "ts"},
             {&vri::solventpotentialenergyfile, "pot"}});
    Output_state::write(r, 2);
    std::vector<std::string> expected;
    for (const char* stem : {"mu", "e", "pot", "ts"})
        for (const std::string& s : {std::string(), "." + o, "." + h})
            expected.push_back(stem + s + ".2.dx");
    // The molecular files come after all plain ones, one for each quantity and without site files,
    // making 12 + 4 = 16 names.
    for (const char* stem : {"mu", "e", "pot", "ts"})
        expected.push_back(std::string(stem) + ".mol.2.dx");
    EXPECT_EQ(names(), expected);
    // The molecular density: the oxygen map plus the hydrogen map carried onto the oxygens.
    safemem::Tracked4<double> mu = rc::rism3d_excesschemicalpotential_site_map(r);
    // Works in place: mu holds the remapped sites afterwards. The test repeats the mapping on its
    // own copy of the site maps, still in kT.
    rc::rism3d_map_site_to_site_3d(r, mu, 1);
    const std::int64_t n = r.grid.totalLocalPointsR;
    const std::vector<double>& mol = data_of("mu.mol.2.dx");
    ASSERT_EQ(mol.size(), static_cast<std::size_t>(n));
    // The flat array holds all points of site 1 and then all of site 2, so hydrogen's value at
    // point i is at i + n. Both terms are multiplied by kT before the sum, because adding first
    // could round differently and break the exact comparison.
    for (std::int64_t i = 0; i < n; ++i)
        ASSERT_EQ(mol[i], mu.flat()[i] * w.kt + mu.flat()[i + n] * w.kt) << i;
    // -TS of the molecule is the molecular mu - E of the same call, point by point.
    const std::vector<double>& e = data_of("e.mol.2.dx");
    const std::vector<double>& ts = data_of("ts.mol.2.dx");
    for (std::int64_t i = 0; i < n; ++i)
        ASSERT_EQ(ts[i], mol[i] - e[i]) << i;

    // -TS alone: only its molecular file beside the plain ones, with the same values.
    const std::vector<double> ts_of_all = ts;
    request({{&vri::entropyfile, "ts"}});
    Output_state::write(r, 2);
    // The molecular -TS needs mu and E, yet neither may be written when their names were not
    // requested.
    EXPECT_EQ(names(), (std::vector<std::string>{"ts.2.dx", "ts." + o + ".2.dx",
                                                 "ts." + h + ".2.dx", "ts.mol.2.dx"}));
    EXPECT_EQ(data_of("ts.mol.2.dx"), ts_of_all);
}

// The one-site fluid cannot be reconstructed into molecules, so the output step must end with a
// fatal error once a molecular map is really wanted.
TEST(ThermodynamicMaps, MolecularMapsNeedWater) {
    kt::Unit_capture log(6);
    Fluid_at_300 f;
    ASSERT_TRUE(f.solve()) << log.text();
    vri::rismprm.molreconstruct = true;
    request({{&vri::excesschemicalpotentialfile, "mu"}});
    const kt::Fatal_report fatal = kt::fatal_report([&] { Output_state::write(f.t.r, 0); });
    // The fatal error leaves write() before its timer stop, so the timer may still be running and
    // is stopped here before the fixture destroys it.
    if (vri::timer_write.running)
        rt::rism_timer_stop(vri::timer_write);
    EXPECT_EQ(fatal.status, 1);
    EXPECT_NE(fatal.text.find("RISM3D: Cannot perform molecular reconstruction.Check that your XVV "
                              "file is for water and version > 1"),
              std::string::npos)
        << fatal.text;
    // The plain files were written before the molecular ones were refused.
    EXPECT_EQ(written.size(), 2u);
}
