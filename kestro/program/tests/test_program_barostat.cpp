// The Monte-Carlo barostat through the engine program: an argon-like Lennard-Jones fluid of 256
// atoms (topology and coordinates written here) under Langevin dynamics at 150 K and 200 bar, its
// mean volume against OpenMM's Monte Carlo barostat on the same fluid, cut-off and long-range
// correction (tests/data/lj_fluid/openmm_volume.txt, made by scripts/lj_fluid_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "lib/ffmt.h"
#include "lib/process_runner.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;

// This must equal the 4 x 4 x 4 cells times 4 atoms per cell that argon_coordinates builds. The
// topology is sized from natom but the lattice loops are not, so changing one alone makes the two
// input files disagree.
constexpr int natom = 256;
// At 24.6 the half edge is 12.3, well above the 8.0 cut-off in md.in, which leaves the box room to
// shrink under pressure. The start volume is about 14887 A^3.
constexpr double mass = 39.948, sigma = 3.405, epsilon = 0.238, start_box = 24.6;

// One section of values in a fixed format, `per_line` to a line.
std::string section(const std::string& name, const std::string& fmt, int per_line,
                    const std::vector<ffmt::Arg>& values) {
    std::string s = "%FLAG " + name + "\n%FORMAT(" + fmt + ")\n";
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values are formatted one at a time, so the repeat count is stripped from the descriptor:
        // "5E16.8" becomes "(E16.8)" and "20a4" becomes "(a4)". The line length then comes from
        // per_line alone, which has to match the count in fmt.
        line +=
            ffmt::format("(" + fmt.substr(fmt.find_first_not_of("0123456789")) + ")", {values[i]});
        // The second condition flushes a short last line: 256 values at 10 to a line give 25 full
        // lines and one of 6.
        if ((i + 1) % per_line == 0 || i + 1 == values.size()) {
            s += line + "\n";
            line.clear();
        }
    }
    // The loop writes nothing for an empty list, so the blank data line under the header is added
    // here.
    if (values.empty())
        s += "\n";
    return s;
}

// The literal passed in fixes the type the Arg is built from, so integer sections use 0 and real
// ones 0.0 to suit their descriptors.
template <class T> std::vector<ffmt::Arg> repeat(T v, int n) {
    return std::vector<ffmt::Arg>(static_cast<std::size_t>(n), ffmt::Arg(v));
}

// A topology of `natom` uncharged atoms of one Lennard-Jones type, each its own residue and
// molecule, in a periodic box.
std::string argon_topology() {
    // Coefficients of A/r^12 - B/r^6, whose minimum has depth epsilon and lies at 2^(1/6) sigma,
    // about 3.82 A.
    const double a = 4 * epsilon * std::pow(sigma, 12), b = 4 * epsilon * std::pow(sigma, 6);
    // Counts not set below stay zero, which agrees with the empty bond, angle and dihedral
    // sections further down.
    std::vector<ffmt::Arg> pointers = repeat(0, 31);
    pointers[0] = natom;  // atoms
    pointers[1] = 1;      // atom types
    // One entry per atom, the sum of NUMBER_EXCLUDED_ATOMS. The entries in EXCLUDED_ATOMS_LIST are
    // 0, which is no atom's number since atoms count from 1, so no pair loses its interaction.
    pointers[10] = natom; // excluded-atom entries
    pointers[11] = natom; // residues
    pointers[18] = 1;     // distinct atom types
    pointers[27] = 1;     // rectangular box
    pointers[28] = 1;     // atoms in the largest residue
    // First atom of each residue. With one atom to a residue this is simply 1 to 256.
    std::vector<ffmt::Arg> residues;
    for (int i = 1; i <= natom; ++i)
        residues.emplace_back(i);
    std::string t = "%VERSION  VERSION_STAMP = V0001.000  DATE = 01/01/25  00:00:00\n";
    t += "%FLAG TITLE\n%FORMAT(20a4)\nargon-like Lennard-Jones fluid\n";
    t += section("POINTERS", "10I8", 10, pointers);
    t += section("ATOM_NAME", "20a4", 20, repeat("AR", natom));
    t += section("CHARGE", "5E16.8", 5, repeat(0.0, natom));
    t += section("ATOMIC_NUMBER", "10I8", 10, repeat(18, natom));
    t += section("MASS", "5E16.8", 5, repeat(mass, natom));
    t += section("ATOM_TYPE_INDEX", "10I8", 10, repeat(1, natom));
    t += section("NUMBER_EXCLUDED_ATOMS", "10I8", 10, repeat(1, natom));
    // With one atom type the type-pair table is 1 x 1, and its entry points to the first and sole
    // A and B coefficients.
    t += section("NONBONDED_PARM_INDEX", "10I8", 10, {1});
    t += section("RESIDUE_LABEL", "20a4", 20, repeat("AR", natom));
    t += section("RESIDUE_POINTER", "10I8", 10, residues);
    for (const char* empty :
         {"BOND_FORCE_CONSTANT", "BOND_EQUIL_VALUE", "ANGLE_FORCE_CONSTANT", "ANGLE_EQUIL_VALUE",
          "DIHEDRAL_FORCE_CONSTANT", "DIHEDRAL_PERIODICITY", "DIHEDRAL_PHASE", "SCEE_SCALE_FACTOR",
          "SCNB_SCALE_FACTOR"})
        t += section(empty, "5E16.8", 5, {});
    t += section("SOLTY", "5E16.8", 5, {0.0});
    t += section("LENNARD_JONES_ACOEF", "5E16.8", 5, {a});
    t += section("LENNARD_JONES_BCOEF", "5E16.8", 5, {b});
    for (const char* empty :
         {"BONDS_INC_HYDROGEN", "BONDS_WITHOUT_HYDROGEN", "ANGLES_INC_HYDROGEN",
          "ANGLES_WITHOUT_HYDROGEN", "DIHEDRALS_INC_HYDROGEN", "DIHEDRALS_WITHOUT_HYDROGEN"})
        t += section(empty, "10I8", 10, {});
    t += section("EXCLUDED_ATOMS_LIST", "10I8", 10, repeat(0, natom));
    t += section("HBOND_ACOEF", "5E16.8", 5, {});
    t += section("HBOND_BCOEF", "5E16.8", 5, {});
    t += section("HBCUT", "5E16.8", 5, {});
    t += section("VELMO_ATOM_TYPE", "20a4", 20, repeat("AR", natom));
    t += section("TREE_CHAIN_CLASSIFICATION", "20a4", 20, repeat("M", natom));
    t += section("JOIN_ARRAY", "10I8", 10, repeat(0, natom));
    t += section("IROTAT", "10I8", 10, repeat(0, natom));
    // Last solute residue, number of molecules, first solvent molecule. The middle number must
    // equal the length of ATOMS_PER_MOLECULE.
    t += section("SOLVENT_POINTERS", "3I8", 3, {1, natom, 2});
    t += section("ATOMS_PER_MOLECULE", "10I8", 10, repeat(1, natom));
    // The angle comes first, then the three edges. The coordinate file ends with the same box, but
    // with the edges first.
    t += section("BOX_DIMENSIONS", "5E16.8", 5, {90.0, start_box, start_box, start_box});
    t += "%FLAG RADIUS_SET\n%FORMAT(1a80)\nnone\n";
    t += section("RADII", "5E16.8", 5, repeat(1.5, natom));
    t += section("SCREEN", "5E16.8", 5, repeat(0.8, natom));
    return t;
}

// An fcc lattice of 4 x 4 x 4 cells filling the start box, as the reference run starts.
std::string argon_coordinates() {
    // The cell edge is 6.15 A, so nearest neighbours start 6.15/sqrt(2) = 4.35 A apart, outside
    // the potential minimum, and the run begins without overlaps.
    const double a = start_box / 4;
    const double basis[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
    std::vector<ffmt::Arg> x;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                for (const auto& b : basis) {
                    // The quarter-cell shift keeps atoms off the box faces: coordinates run from
                    // 0.25 x 6.15 = 1.54 to 3.75 x 6.15 = 23.06.
                    x.emplace_back((i + b[0] + 0.25) * a);
                    x.emplace_back((j + b[1] + 0.25) * a);
                    x.emplace_back((k + b[2] + 0.25) * a);
                }
    std::string c = "argon-like fluid on an fcc lattice\n" + ffmt::format("(i6)", {natom}) + "\n";
    std::string line;
    for (std::size_t i = 0; i < x.size(); ++i) {
        line += ffmt::format("(f12.7)", {x[i]});
        if ((i + 1) % 6 == 0 || i + 1 == x.size()) {
            c += line + "\n";
            line.clear();
        }
    }
    // The box follows the positions directly, with no velocities between. That fits ntx = 1 and
    // irest = 0 in md.in, where the start velocities come from tempi.
    c += ffmt::format("(6f12.7)", {start_box, start_box, start_box, 90.0, 90.0, 90.0}) + "\n";
    return c;
}

// The reference: mean volume and its standard error, after the comment lines.
std::pair<double, double> reference_volume() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/lj_fluid/openmm_volume.txt");
    std::string line;
    while (std::getline(in, line))
        if (!line.starts_with("#")) {
            std::istringstream s(line);
            double v = 0, e = 0;
            s >> v >> e;
            return {v, e};
        }
    // Reached when the file cannot be opened or holds nothing but comment lines. The test's check
    // that the reference is positive then stops it before the division.
    return {0, 0};
}

TEST(ProgramBarostat, LennardJonesFluidVolumeAgreesWithTheReferenceBarostat) {
    kestro::testing::Scratch_folder dir("barostat");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the program starts. The name is relative while the program runs in dir.path(), so dir
    // has to exist first.
    std::ofstream("argon.top") << argon_topology();
    std::ofstream("argon.crd") << argon_coordinates();
    std::ofstream("md.in") << "argon-like fluid at 150 K and 200 bar\n &cntrl\n"
                              "  imin = 0, ntx = 1, irest = 0, nstlim = 60000, dt = 0.005,\n"
                              "  ntc = 1, ntf = 1, ntb = 2, cut = 8.0, ig = 2024,\n"
                              "  ntt = 3, gamma_ln = 5.0, temp0 = 150.0, tempi = 150.0,\n"
                              "  ntp = 1, barostat = 2, mcbarint = 10, pres0 = 200.0,\n"
                              "  ntpr = 5000, ntwe = 20, ntwx = 0, ntwr = 60000,\n /\n";
    const process_runner::Result r =
        process_runner::run({{KESTRO_PROGRAM, "-O", "-i", "md.in", "-p", "argon.top", "-c",
                              "argon.crd", "-o", "md.out", "-e", "md.en", "-r", "md.rst"},
                             dir.path(),
                             "",
                             "stdout",
                             "stdout"});
    ASSERT_TRUE(r.succeeded()) << r.error << kestro::testing::slurp(dir.path() + "/md.out");
    const std::string log = kestro::testing::slurp(dir.path() + "/md.out");
    // 60000 steps with an attempt every mcbarint = 10 steps. Changing either number in md.in
    // changes this text.
    EXPECT_NE(log.find("| MC Barostat:       6000 volume changes attempted."), std::string::npos);
    const auto records = kestro::testing::energy_records(dir.path() + "/md.en");
    // One record every ntwe = 20 steps over 60000 steps. This is fatal on mismatch because the
    // discarded part below is counted in records.
    ASSERT_EQ(records.size(), 3000u);
    // After 10000 steps, 10 blocks.
    std::vector<double> volume;
    // 500 records of 20 steps are the 10000 steps left for the lattice to melt and the volume to
    // settle. The other 2500 records make blocks of 250, or 25 ps each.
    for (std::size_t k = 500; k < records.size(); ++k) {
        volume.push_back(records[k].at(3)[0]);
        // The reported box is the one of the volume.
        const std::vector<double>& box = records[k].at(2);
        // The product of the edges is the volume because the box is rectangular. A volume change
        // that reached one of the two reported quantities and not the other would show here.
        ASSERT_NEAR(box[1] * box[2] * box[3], volume.back(), 1e-6 * volume.back()) << k;
    }
    double mean = 0, error = 0;
    // Volumes 20 steps apart are correlated, so the error is estimated from blocks and not from
    // single records.
    kestro::testing::block_mean(volume, 10, mean, error);
    const auto [reference, reference_error] = reference_volume();
    ASSERT_GT(reference, 0.0);
    RecordProperty("mean_volume", std::to_string(mean) + " +- " + std::to_string(error));
    // The limit is a fixed 1 % of the reference; both standard errors are reported in the message
    // but do not widen it.
    EXPECT_NEAR(mean / reference, 1.0, 0.01)
        << "<V> = " << mean << " +- " << error << " A^3, reference " << reference << " +- "
        << reference_error;
}

} // namespace
