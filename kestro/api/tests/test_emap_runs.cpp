// Density-map restraints through the engine program on the gas-phase dipeptide: the set-up
// report, the map term against an evaluation made here, the fit that moves the atoms, shared map
// files, boundary maps, the end-of-run output files, and energy conservation with a fixed map.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/emap_build.h"
#include "kestro/restraints/emap_file.h"
#include "kestro/restraints/emap_force.h"
#include "kestro/restraints/emap_records.h"
#include "kestro/restraints/tests/restraint_fixture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;

// Ends in a comma and a space because each test appends its own settings directly behind it.
const std::string gas = "igb=6, cut=999.0, ntb=0, tempi=300.0, ig=71277, ";

// Writes a map of the dipeptide's atoms (all of mass 12), shifted by `shift`, to `file`.
void write_atom_map(const std::string& file, std::array<double, 3> shift = {}) {
    std::vector<double> x = restraint_test::ala2().x;
    // The coordinates are one flat run of x, y, z triples, so i % 3 picks the component of the
    // shift: i = 4 is the second atom's y and gets shift[1].
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += shift[i % 3];
    const std::vector<double> mass(x.size() / 3, 12.0);
    // cor2map fills a slot of the global map list, so one empty slot must exist first. Maps are
    // numbered from 1 in the call, which makes map 1 the element emaps[0] that is written out
    // below. The list is emptied again so that the run under test does not start with this map in
    // it.
    emap::emaps.assign(1, emap::Emapobject{});
    emap::border = 6;
    emap::cor2map(1, 2.0, mass, x, 0);
    emap::wrtccp4(file, emap::emaps[0], 0);
    emap::emaps.clear();
}

// Reads through the same global list, so a call discards whatever maps were there. The result is
// copied out before the list is cleared and stays valid afterwards.
emap::Emapobject read_map(const std::string& file) {
    emap::emaps.assign(1, emap::Emapobject{});
    emap::readccp4(file, 1, 0);
    emap::Emapobject m = emap::emaps[0];
    emap::emaps.clear();
    return m;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

class Emap_runs : public Engine_runs {
protected:
    // The restraint's switch, lists and counters are globals that outlive a test. They are reset
    // here, even after a failed assertion, so that the next test does not inherit bodies or maps;
    // the base class cleans up last.
    void TearDown() override {
        emap::temap = false;
        emap::emrigs.clear();
        emap::emaps.clear();
        emap::nrigid = emap::nemap = 0;
        Engine_runs::TearDown();
    }
};

TEST_F(Emap_runs, MinimisationReportsTheMapTermAndItsScore) {
    const Run r = run("ala2_gas", gas + "imin=1, maxcyc=1, ntpr=1, iemap=1", "min", "",
                      " &emap atmask=':1,2', fcons=0.7, resolution=2.0, /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    for (const char* line :
         {"Map    1 is created from     16 constrained atoms with resolution:  2.0",
          "Rigid    1 has     16 constrained atoms with mask: :1,2;",
          "    Rigid-fitting is not requested for the constrained atoms.",
          "    The constraint map is fixed in space."})
        EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    const std::vector<double> e = values_after(r.log, "EMAP   = ");
    const std::vector<double> score = values_after(r.log, "EMSCORE = ");
    ASSERT_FALSE(e.empty()) << r.log;
    // The two lists are compared by position further down, so each printed energy needs its score.
    ASSERT_EQ(score.size(), e.size());

    // The same restraint built here from the input coordinates and the topology's masses.
    const std::vector<double> x = restraint_test::ala2().x;
    const std::int32_t natom = mm::memory.natom;
    const std::vector<double> mass(mm::mass.data(), mm::mass.data() + natom);
    std::vector<double> bm, bx;
    emap::Emaprigid b;
    // Residue 3's first atom number bounds the selection: the mask takes residues 1 and 2, with 6
    // and 10 atoms, so the pointer is 17 and atoms 1 to 16 pass.
    for (std::int32_t a = 1; a <= natom; ++a)
        if (mm::residue_pointer(3) > a) {
            // idxatom keeps atom numbers counted from 1, while the arrays count from 0: atom 3 has
            // its mass at index 2 and its coordinates at 6 to 8.
            b.idxatom.push_back(a);
            bm.push_back(mass[static_cast<std::size_t>(a - 1)]);
            bx.insert(bx.end(), &x[3 * static_cast<std::size_t>(a - 1)],
                      &x[3 * static_cast<std::size_t>(a - 1)] + 3);
        }
    ASSERT_EQ(b.idxatom.size(), 16u);
    emap::emaps.assign(1, emap::Emapobject{});
    emap::cor2map(1, 2.0, bm, bx, 0);
    // mapid refers to the map just built, counted from 1. The force constant and resolution must
    // repeat the &emap input of the run, or the two energies would not be comparable.
    b.id = b.mapid = 1;
    b.fcons = 0.7;
    b.resolution = 2.0;
    double eb = 0, sb = 0;
    // Unlike cor2map, which was given only the selected atoms, this call takes the masses and
    // coordinates of the whole system; b.idxatom says which of them belong to the body.
    emap::rigideng(natom, eb, sb, mass.data(), x.data(), b);
    double m = 0;
    for (const double v : bm)
        m += v;
    EXPECT_NEAR(e[0], eb, 1e-4);
    // Keeps the comparison above from passing on two terms that are both near zero.
    EXPECT_LT(e[0], -1.0);
    // The printed score is per unit of mass, so the sum from rigideng is divided by the total mass
    // of the 16 atoms.
    EXPECT_NEAR(score[0], sb / m, 1e-4);
}

TEST_F(Emap_runs, AFitThatMovesTheAtomsLeavesTheMapWhereItWasRead) {
    // The map of the molecule 1.2 A further along x: the fit carries the atoms there.
    write_atom_map("shifted.ccp4", {1.2, 0, 0});
    std::string log;
    // Only the set-up is done here, so the bodies and the moved coordinates can still be inspected
    // in memory; a completed run would have released the bodies. Success is -1 here, not 0.
    const int status = set_up_program(
        " &cntrl\n  " + gas +
            "imin=1, maxcyc=1, iemap=1,\n /\n &emap mapfile='shifted.ccp4', ifit=2, fcons=0.5, /\n",
        log);
    ASSERT_EQ(status, -1) << log;
    for (const char* line :
         {"    Rigid-fitting is requested for the constrained atoms with a grid:",
          "      x:  1 y:  1 z:  1 theta:  1 phi:  1 psi:  1",
          "    Atoms for Rigid    1 will be moved to fit the map",
          "Rigid    1 has been fitted to: shifted.ccp4 with energy:"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const emap::Emaprigid& b = emap::emrigs.at(0);
    EXPECT_EQ(b.energy, 1e9);
    // No translation and an identity rotation mean that the map stays where it was read: the fit's
    // move went into the coordinates instead.
    EXPECT_EQ(b.tran, (std::array<double, 3>{}));
    EXPECT_EQ(b.rot, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // The map was made with equal masses, the restraint weighs by the topology's: the atoms
    // land near, not on, the shifted places.
    const std::vector<double> x0 = restraint_test::ala2().x;
    std::array<double, 3> mean{};
    for (std::int32_t a = 0; a < mm::memory.natom; ++a) {
        const double* r = mm::coordinate.data() + 3 * a;
        for (std::size_t k = 0; k < 3; ++k) {
            // What is left after taking off the expected 1.2 A along x. An atom that had not moved
            // would give -1.2 and fail the bound.
            const double d = r[k] - x0[3 * static_cast<std::size_t>(a) + k] - (k == 0 ? 1.2 : 0);
            EXPECT_LT(std::abs(d), 0.2) << "atom " << a + 1;
            mean[k] += d / mm::memory.natom;
        }
    }
    // A tighter bound on the mean catches a common offset that the bound per atom lets through:
    // all atoms 0.15 A off along x pass the first check and fail this one.
    for (const double d : mean)
        EXPECT_LT(std::abs(d), 0.1);
}

TEST_F(Emap_runs, TwoBodiesOnOneFileAndABoundaryMap) {
    write_atom_map("ala2.ccp4");
    const Run r = run("ala2_gas", gas + "imin=1, maxcyc=1, ntpr=1, iemap=1", "min", "",
                      " &emap mapfile='ala2.ccp4', atmask=':1', /\n"
                      " &emap mapfile='ala2.ccp4', atmask=':2', fcons=0.2, /\n"
                      " &emap atmask=':3', resolution=-2.0, ifit=1, grids=8,9,10,0,0,1, /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    // Bodies 1 and 2 name the same file, which must be read once and shared; the second count
    // rules out another input under a different map number.
    EXPECT_EQ(count(r.log, "EMAP IMAGE    1 INPUT"), 1) << r.log;
    EXPECT_EQ(count(r.log, "INPUT ---"), 1);
    // The boundary map is number 2 although it belongs to body 3, because the first two bodies
    // share map 1. The negative resolution selects this kind of map, and its size is reported as
    // the grid size 2.0.
    for (const char* line : {"Rigid    1 has      6 constrained atoms with mask: :1;",
                             "Rigid    2 has     10 constrained atoms with mask: :2;",
                             "Boundary Map    2 is created from      6 constrained atoms",
                             " gridsize:  2.0 grids:      8     9    10     0     0     1",
                             "WARNING: No fitting for Boundary Map!",
                             "Rigid    3 has      6 constrained atoms with mask: :3;"})
        EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    // Three, not two: body 3 asked for a fit with ifit=1, but a boundary map is not fitted.
    EXPECT_EQ(count(r.log, "Rigid-fitting is not requested"), 3);
    EXPECT_EQ(count(r.log, "has been fitted"), 0);
    ASSERT_EQ(emap::emrigs.size(), 0u) << "released at the end of the run";
    EXPECT_NE(r.log.find("EMAP   = "), std::string::npos);
}

TEST_F(Emap_runs, OutputFilesOfTheRunAndSkippedNames) {
    write_atom_map("ala2.ccp4");
    const Run r = run("ala2_gas", gas + "imin=0, ntc=1, dt=0.001, nstlim=0, iemap=1", "md", "",
                      " &emap mapfile='ala2.ccp4', mapfit='back.ccp4', molfit='fit.txt', /\n"
                      " &emap mapfile='ala2.ccp4', atmask=':2', mapfit='back.xyz',"
                      " molfit='fit.pdb', /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    // The name is printed in a field padded to 80 characters; fit.txt fills 7, so 73 blanks follow
    // before the line ends.
    const std::string pad(80 - 7, ' '); // the name's 80 characters
    EXPECT_NE(r.log.find(" structure format is not supported. Skip output:fit.txt" + pad + "\n"),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find(" Map format is not supported. Skip output:back.xyz"), std::string::npos);
    EXPECT_NE(r.log.find("\n\n Fit structure is written to: fit.pdb"), std::string::npos);
    std::ifstream none("back.xyz");
    EXPECT_FALSE(none.good());

    // With no move and no fit the written map is the map as read.
    const emap::Emapobject in = read_map("ala2.ccp4"), back = read_map("back.ccp4");
    EXPECT_EQ(back.lx, in.lx);
    EXPECT_EQ(back.ly, in.ly);
    EXPECT_EQ(back.lz, in.lz);
    EXPECT_EQ(back.mx, in.mx);
    EXPECT_EQ(back.my, in.my);
    EXPECT_EQ(back.mz, in.mz);
    // Stops the test on unequal sizes, since the loop below indexes both maps with one counter.
    ASSERT_EQ(back.rdata.size(), in.rdata.size());
    // The tolerance scales with the map's maximum rather than with each value, so grid points near
    // zero are not held to an impossibly small difference.
    for (std::size_t i = 0; i < in.rdata.size(); ++i)
        ASSERT_NEAR(back.rdata[i], in.rdata[i], 1e-5 * in.dmax) << i;

    // The atoms of residue 2 at their places.
    const std::vector<std::string> pdb = lines_of("fit.pdb");
    const std::vector<double> x = restraint_test::ala2().x;
    int atoms = 0;
    for (const std::string& l : pdb)
        if (l.starts_with("ATOM  ")) {
            // PDB columns are fixed: the serial starts at offset 6, and x, y, z at 30, 38 and 46,
            // each 8 wide. The serial is the atom's number in the whole system, so it finds the
            // input position although only residue 2 is written. The tolerance of 6e-4 just covers
            // rounding to three decimals.
            const int a = std::stoi(l.substr(6, 5));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(std::stod(l.substr(30 + 8 * static_cast<std::size_t>(k), 8)),
                            x[3 * static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(k)],
                            6e-4);
            ++atoms;
        }
    EXPECT_EQ(atoms, 10);
    EXPECT_EQ(pdb.back(), "END");
}

// The first mask is valid, so the message has to name body 2, the one that fails.
TEST_F(Emap_runs, AMaskThatSelectsNoAtomStopsNamingTheBody) {
    const Run r = run("ala2_gas", gas + "imin=1, maxcyc=1, iemap=1", "min", "",
                      " &emap atmask=':1', /\n &emap atmask=':99', /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find(" pemap: rigid 2: the mask \":99\" selects no atom"), std::string::npos)
        << r.log;
}

TEST_F(Emap_runs, DynamicsWithAFixedMapConservesEnergy) {
    // The map is set off from the atoms so that the restraint pulls on them during the run.
    write_atom_map("ala2.ccp4", {0.3, -0.2, 0.1});
    const Run r = run("ala2_gas",
                      gas + "imin=0, ntc=1, dt=0.0005, nstlim=20000, nscm=0, ntpr=2000, "
                            "ntwe=2, iemap=1",
                      "nve", "", " &emap mapfile='ala2.ccp4', fcons=0.2, /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<double> emap_terms = values_after(r.log, "EMAP   = ");
    ASSERT_GT(emap_terms.size(), 5u) << r.log;
    EXPECT_LT(emap_terms[0], -1.0);
    const Drift drift = energy_drift("nve.en", 200);
    // 20000 steps with a record every 2 give about 10000 records; far fewer would mean a run cut
    // short or a drift fitted to too little data.
    ASSERT_GT(drift.records, 9000u);
    // The run covers 0.01 ns, so a drift of 2 per ns is a change of only 0.02 over its length.
    EXPECT_LT(std::abs(drift.per_ns), 2.0) << drift.per_ns;
    RecordProperty("drift_kcal_per_mol_ns", std::to_string(drift.per_ns));
}

TEST_F(Emap_runs, AMovingMapMovesInDynamics) {
    write_atom_map("ala2.ccp4", {0.6, 0, 0});
    const Run r = run(
        "ala2_gas", gas + "imin=0, ntc=1, dt=0.001, nstlim=200, ntpr=100, iemap=1, gammamap=1.0",
        "md", "", " &emap mapfile='ala2.ccp4', move=1, fcons=2.0, mapfit='moved.ccp4', /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("    The constraint map is movable to follow the constrained atoms."),
              std::string::npos);
    // The map followed the atoms (which the restraint also pulls): its written copy has moved.
    const emap::Emapobject in = read_map("ala2.ccp4"), moved = read_map("moved.ccp4");
    // Density-weighted mean x of a map. Grid indices count from the map's start mx, so a map that
    // moves by whole cells shows up through mx as well as through its values.
    auto centroid_x = [](const emap::Emapobject& m) {
        double s = 0, w = 0;
        for (std::int32_t k = 0; k < m.lz; ++k)
            for (std::int32_t j = 0; j < m.ly; ++j)
                for (std::int32_t i = 0; i < m.lx; ++i) {
                    // x runs fastest, then y, then z: with lx = 10 and ly = 5, the point (2, 3, 1)
                    // is element 2 + 10 * (3 + 5 * 1) = 82.
                    const double v = m.rdata[static_cast<std::size_t>(i + m.lx * (j + m.ly * k))];
                    s += v * (m.mx + i) * m.dx;
                    w += v;
                }
        return s / w;
    };
    // Only the size of the move is tested, not its direction.
    EXPECT_GT(std::abs(centroid_x(moved) - centroid_x(in)), 0.05);
    const std::vector<double> e = values_after(r.log, "EMAP   = ");
    ASSERT_FALSE(e.empty());
    EXPECT_LT(e[0], 0.0);
    for (const double v : e)
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
