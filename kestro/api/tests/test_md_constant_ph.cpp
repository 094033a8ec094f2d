// Constant-pH dynamics through the engine program's road in this process: villin in GB (igb 5)
// with its Asp, Glu, Lys and His residues titrated. Every attempt's energy difference is checked
// against two separate energy evaluations with the trial and the current charges, every move
// against the charges it may change, and the output and restart files against a restarted run.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/sampling/constant_ph.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
namespace cph = constantph;
using kestro::testing::count;
using kestro::testing::data;

// A titratable residue of the test's input: its atoms and the charges (e) of its two states.
struct Site {
    std::int32_t first_atom = 0, num_atoms = 0;
    std::vector<double> protonated, deprotonated;
};

// Per residue label: the hydrogen whose charge is 0.0 in the deprotonated state, and the pKa.
const std::map<std::string, std::pair<std::string, double>> titratable = {
    {"ASP", {"HB2", 4.0}}, {"GLU", {"HG2", 4.4}}, {"LYS", {"HZ1", 10.4}}, {"HIE", {"HE2", 6.5}}};

std::vector<std::string> words4(const kestro::testing::Topology_section& s) {
    std::vector<std::string> w;
    for (const std::string& line : s.lines)
        for (std::size_t i = 0; i + 1 <= line.size(); i += 4)
            w.push_back(std::string(trim(std::string_view(line).substr(i, 4))));
    return w;
}

// The sites of villin and the input that titrates them, all starting protonated; the combined
// input (group cnstphe) gives each state 0 electrons.
std::vector<Site> write_cpin(const std::string& path, bool combined = false) {
    kestro::testing::Topology_text top(data("villin_gas", "system.top"));
    const std::vector<std::string> names = words4(top.at("ATOM_NAME"));
    const std::vector<std::string> labels = words4(top.at("RESIDUE_LABEL"));
    std::vector<long long> pointers = kestro::testing::ints_of(top.at("RESIDUE_POINTER"));
    pointers.push_back(static_cast<long long>(names.size()) + 1);
    std::vector<double> q;
    for (const std::string& t : kestro::testing::tokens(top.at("CHARGE")))
        q.push_back(std::stod(t) / 18.2223);
    std::vector<Site> sites;
    std::ostringstream in, charges, pka, prot, resname;
    charges.precision(17);
    resname << "'System: villin'";
    for (std::size_t r = 0; r < labels.size(); ++r) {
        const auto it = titratable.find(labels[r]);
        if (it == titratable.end())
            continue;
        Site s;
        s.first_atom = static_cast<std::int32_t>(pointers[r]);
        s.num_atoms = static_cast<std::int32_t>(pointers[r + 1] - pointers[r]);
        for (std::int32_t a = s.first_atom; a < s.first_atom + s.num_atoms; ++a) {
            s.protonated.push_back(q[a - 1]);
            s.deprotonated.push_back(names[a - 1] == it->second.first ? 0.0 : q[a - 1]);
        }
        const std::size_t n = sites.size();
        std::int32_t offset = 0;
        for (const Site& p : sites)
            offset += 2 * p.num_atoms;
        in << " stateinf(" << n << ")%num_states=2, stateinf(" << n
           << ")%first_atom=" << s.first_atom << ", stateinf(" << n << ")%num_atoms=" << s.num_atoms
           << ", stateinf(" << n << ")%first_state=" << 2 * n << ", stateinf(" << n
           << ")%first_charge=" << offset << ",\n";
        for (const double v : s.protonated)
            charges << v << ",";
        for (const double v : s.deprotonated)
            charges << v << ",";
        charges << "\n";
        pka << it->second.second << ",0.0,";
        prot << "1,0,";
        resname << ",'Residue: " << labels[r] << " " << r + 1 << "'";
        sites.push_back(s);
    }
    const std::string tail = combined ? " eleccnt=" + std::to_string(2 * sites.size()) +
                                            "*0, eo_corr=" + std::to_string(2 * sites.size()) +
                                            "*0.0,\n cphe_igb=0, cphe_intdiel=1.0\n/\n"
                                      : " cph_igb=0, cph_intdiel=1.0\n/\n";
    std::ofstream(path) << "&cnstphe_limits ntres=12, ntstates=24, natchrg=600 /\n"
                        << (combined ? "&cnstphe\n" : "&cnstph\n") << in.str()
                        << " protcnt=" << prot.str() << "\n chrgdat=" << charges.str()
                        << " pka_corr=" << pka.str() << "\n trescnt=" << sites.size()
                        << ", resname=" << resname.str() << ",\n"
                        << tail;
    return sites;
}

// What each attempt left: the difference the force routine reported, the same difference from
// two separate evaluations, and the charges before and of the trial.
struct Attempt {
    double dvdl = 0, separate = 0;
    std::vector<double> before, trial;
    std::vector<std::int32_t> residues;
};
std::vector<Attempt> attempts;
std::vector<std::vector<double>> charges_after; // the charges at the force call after each attempt
std::vector<double> first_call_charges;

std::vector<double> charges(const mm::Real_view& v) {
    return {v.data(), v.data() + mm::memory.natom};
}

double electrostatics(const state::State_rec& e) {
    return e.pot.elec + e.pot.gb + e.pot.elec_14;
}

void attempt_checking_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs,
                            double* x, double* f, state::State_rec& ener, double* vir,
                            const double* screen, const double* radii, double* reff,
                            double* onereff, bool& qsetup, bool& update, std::int32_t nstep) {
    if (first_call_charges.empty())
        first_call_charges = charges(mm::charge);
    if (attempts.size() > charges_after.size())
        charges_after.push_back(charges(mm::charge));
    const auto call = [&] {
        force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update,
              nstep);
    };
    if (!file_io_dat::on_cpstep) {
        call();
        return;
    }
    Attempt a;
    a.before = charges(mm::charge);
    a.trial = charges(mm::cnstph_dcharge);
    for (std::int32_t i = 1; i <= cph::iselres[0]; ++i)
        a.residues.push_back(cph::iselres[i]);
    // Each charge set alone, the trial section equal to it so no difference is formed.
    const auto energy_with = [&](const std::vector<double>& q) {
        std::copy(q.begin(), q.end(), mm::charge.data());
        std::copy(q.begin(), q.end(), mm::cnstph_dcharge.data());
        call();
        EXPECT_NEAR(ener.pot.dvdl, 0.0, 1e-10);
        return electrostatics(ener);
    };
    a.separate = energy_with(a.trial) - energy_with(a.before);
    std::copy(a.trial.begin(), a.trial.end(), mm::cnstph_dcharge.data());
    call();
    a.dvdl = ener.pot.dvdl;
    attempts.push_back(a);
}

class Constant_ph_md : public kestro::testing::Engine_runs {
protected:
    void SetUp() override {
        attempts.clear();
        charges_after.clear();
        first_call_charges.clear();
        force_routine = &attempt_checking_force;
    }
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
    void before_run() override {
        attempts.clear();
        charges_after.clear();
        first_call_charges.clear();
    }
    // The titration files of a run named by tag.
    void titration_files(const std::string& cpin, const std::string& tag) {
        extra_args_ = {"-cpin", cpin, "-cpout", tag + ".cpout", "-cprestrt", tag + ".cprestrt"};
    }
};

const std::string villin = "imin=0, ntb=0, igb=5, cut=999.0, ntc=1, dt=0.001, ntt=3, "
                           "gamma_ln=5.0, temp0=300.0, tempi=300.0, ig=71277, ntpr=50, "
                           "icnstph=1, ntcnstph=10, solvph=7.0, ";

std::string slurp_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The residue states of a record of the output file that starts at `at`.
std::vector<int> states_of(const std::string& text, std::size_t at) {
    std::vector<int> s;
    std::istringstream in(text.substr(at));
    std::string line;
    while (std::getline(in, line) && !line.empty())
        if (line.starts_with("Residue "))
            s.push_back(std::stoi(line.substr(line.find("State:") + 6)));
    return s;
}

TEST_F(Constant_ph_md, AttemptsUseTheTrialChargeEnergyAndChangeOnlyTheirResidues) {
    const std::vector<Site> sites = write_cpin(scratch_.path() + "/villin.cpin");
    ASSERT_EQ(sites.size(), 10u);
    titration_files(scratch_.path() + "/villin.cpin", "md");
    const Run r = run("villin_gas", villin + "nstlim=205, ntwx=0, ntwr=0");
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(attempts.size(), 20u);
    ASSERT_EQ(charges_after.size(), 20u);
    int accepted = 0, rejected = 0;
    for (std::size_t k = 0; k < attempts.size(); ++k) {
        SCOPED_TRACE("attempt " + std::to_string(k));
        const Attempt& a = attempts[k];
        EXPECT_NEAR(a.dvdl, a.separate, 1e-8);
        // The trial differs from the charges only on the selected residues' atoms.
        std::vector<bool> selected(a.before.size(), false);
        for (const std::int32_t res : a.residues)
            for (std::int32_t i = 0; i < sites[res].num_atoms; ++i)
                selected[sites[res].first_atom - 1 + i] = true;
        bool differs = false;
        for (std::size_t i = 0; i < a.before.size(); ++i) {
            if (!selected[i])
                EXPECT_EQ(a.trial[i], a.before[i]) << "atom " << i + 1;
            differs = differs || a.trial[i] != a.before[i];
        }
        EXPECT_TRUE(differs);
        const std::vector<double>& after = charges_after[k];
        if (after == a.trial)
            ++accepted;
        else if (after == a.before)
            ++rejected;
        else
            ADD_FAILURE() << "the charges after the attempt are neither the trial nor the old ones";
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
    // The module's states are those of the charges in the engine.
    const std::vector<double> now = charges(mm::charge);
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const std::vector<double>& set =
            cph::resstate[s] == 0 ? sites[s].protonated : sites[s].deprotonated;
        for (std::int32_t i = 0; i < sites[s].num_atoms; ++i)
            EXPECT_NEAR(now[sites[s].first_atom - 1 + i], set[i] * 18.2223, 1e-12);
    }
    EXPECT_NE(
        r.log.find("|reading charge increments from file: " + scratch_.path() + "/villin.cpin"),
        std::string::npos);
}

TEST_F(Constant_ph_md, RecordsAndRestartsCarryTheStatesIntoTheNextRun) {
    const std::vector<Site> sites = write_cpin(scratch_.path() + "/villin.cpin");
    titration_files(scratch_.path() + "/villin.cpin", "first");
    const Run first = run("villin_gas", villin + "nstlim=250, ntwx=0, ntwr=-250, ntxo=2", "first");
    ASSERT_EQ(first.status, 0) << first.log;
    const std::string out = slurp_file("first.cpout");
    // 25 attempts: the first record (step 0) and the last step's are full, the others short.
    EXPECT_EQ(count(out, "Solvent pH:  7.00000\nMonte Carlo step size:       10\n"), 2) << out;
    EXPECT_EQ(out.find("Solvent pH:"), 0u);
    EXPECT_NE(out.find("Time step:        0\nTime:          0.000\n"), std::string::npos);
    const std::size_t last = out.rfind("Solvent pH:");
    EXPECT_NE(out.find("Time step:      250\nTime:          0.250\n", last), std::string::npos);
    EXPECT_EQ(count(out, "\n\n"), 26);
    const std::vector<int> final_states = states_of(out, last);
    ASSERT_EQ(final_states.size(), sites.size());
    for (std::size_t s = 0; s < sites.size(); ++s)
        EXPECT_EQ(final_states[s], cph::resstate[s]);

    const std::string restart = slurp_file("first.cprestrt");
    EXPECT_NE(restart.find("&cnstphe_limits"), std::string::npos);
    EXPECT_NE(restart.find("ntres = 12,"), std::string::npos);
    const std::string copy = slurp_file("first.cprestrt_250");
    EXPECT_EQ(copy.find("cnstphe_limits"), std::string::npos);
    EXPECT_NE(copy.find("&cnstph\n"), std::string::npos);

    // The next run reads the restart as its input and starts from the same states and charges.
    titration_files(scratch_.path() + "/first.cprestrt", "second");
    const Run second = run("villin_gas", villin + "nstlim=20, irest=1, ntx=5, ntwx=0", "second",
                           scratch_.path() + "/first.rst");
    ASSERT_EQ(second.status, 0) << second.log;
    const std::string out2 = slurp_file("second.cpout");
    EXPECT_EQ(states_of(out2, 0), final_states);
    ASSERT_EQ(first_call_charges.size(), 582u);
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const std::vector<double>& set =
            final_states[s] == 0 ? sites[s].protonated : sites[s].deprotonated;
        for (std::int32_t i = 0; i < sites[s].num_atoms; ++i)
            EXPECT_NEAR(first_call_charges[sites[s].first_atom - 1 + i], set[i] * 18.2223, 1e-13)
                << "residue " << s << " atom " << i;
    }
}

// The combined pH-and-redox input on the same road: its own file names, the combined header
// and group, and the same energy differences.
TEST_F(Constant_ph_md, CombinedInputTitratesThroughItsOwnFiles) {
    write_cpin(scratch_.path() + "/villin.cpein", true);
    extra_args_ = {"-cpein",     scratch_.path() + "/villin.cpein",
                   "-cpeout",    "md.cpeout",
                   "-cperestrt", "md.cperestrt"};
    const Run r = run("villin_gas", villin + "icnste=1, solve=-0.22, nstlim=40, ntwx=0");
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(attempts.size(), 4u);
    for (const Attempt& a : attempts)
        EXPECT_NEAR(a.dvdl, a.separate, 1e-8);
    const std::string out = slurp_file("md.cpeout");
    EXPECT_EQ(out.find("Solvent pH:  7.00000 Redox potential:   -0.2200000 V Temperature:  "
                       "300.00 K\nMonte Carlo step size:       10\n"),
              0u)
        << out;
    const std::string restart = slurp_file("md.cperestrt");
    EXPECT_NE(restart.find("&cnstphe\n"), std::string::npos);
    EXPECT_NE(restart.find("eleccnt = 0, 0,"), std::string::npos);
    EXPECT_NE(restart.find("cphe_intdiel = 1,"), std::string::npos);
}

} // namespace
