// The detailed reports of the couplings (unit 57) and anisotropies (unit 58) and the
// pseudocontact-shift residual summary on the ALA-GLY-PHE chain: only restraints above the
// listing thresholds appear, the totals, tensor and inertia lines on every report step.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/csa.h"
#include "kestro/restraints/pcshift.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

// The chain with its labels; masses by element letter.
struct Chain {
    restraint_test::Small_peptide pep;
    std::vector<double> x, mass;
    Chain() : x(pep.positions()) {
        pep.label_atoms();
        for (const Word4& name : pep.atom_name) {
            const char e = name.view()[0];
            mass.push_back(e == 'H' ? 1.008 : e == 'C' ? 12.01 : e == 'N' ? 14.01 : 16.0);
        }
        // A diagonal tensor: its eigenvectors are the axes.
        x.insert(x.end(), {8.0, 0.0, -3.0, 0.0, 0.0});
    }
};

std::string unit_text(int unit) {
    units::rewind(unit);
    std::string line, text;
    while (units::read_line(unit, line))
        text += line + "\n";
    return text;
}

class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        restraints::align = {};
        restraints::csa = {};
        restraints::wremar = {};
        restraints::nmr1 = {};
        restraints::nmr1.step_report = 1;
        extra_logical.master = 1;
    }
    void TearDown() override {
        restraints::nmr2 = {};
        restraints::nmr1 = {};
        extra_logical.master = 0;
        file_io_dat::iredir.fill(0);
        mm::atom_name = {};
        mm::memory.natom = 0;
        pcshift_reset();
        for (int u : {53, 57, 58})
            if (units::is_open(u))
                units::close(u);
    }
    Chain c;
};

TEST_F(Reports, CouplingsListThoseAboveDcutThenTheTensorsAndTheInertia) {
    auto& a = restraints::align;
    a.num_datasets = 1;
    a.dcut = 0.1;
    // CA-HA of ALA, CA-HA of PHE, CZ-HZ of PHE: far off, off by less than dcut, inside.
    const int pairs[3][2] = {{3, 4}, {20, 21}, {30, 31}};
    const double windows[3][2] = {{3.0, 3.2}, {0.2, 0.3}, {-100, 100}};
    for (int k = 0; k < 3; ++k) {
        a.id[k] = pairs[k][0];
        a.jd[k] = pairs[k][1];
        a.dataset[k] = 1;
        a.gigj[k] = 1.0;
        a.dij[k] = k == 0 ? 1.09 : 0.0;
        a.dobsl[k] = windows[k][0];
        a.dobsu[k] = windows[k][1];
        a.dwt[k] = 1.0;
    }
    a.ndip = 3;
    std::vector<double> f(c.x.size(), 0.0);
    align1(c.pep.natom(), c.x.data(), f.data(), c.mass.data());
    // The first coupling by hand: c = (x(3) - x(4)) / r, D = -0.077004 / 1.09**3 * (8 cx**2 - 3
    // cy**2 - 5 cz**2) = -0.2716; the second, (D - 0.2)**2 = 0.0417, stays below dcut but counts
    // in the total.
    const std::string expected =
        " ------------------------------------------------------------------------------\n"
        " First atom        Last atom    curr. value target deviation  penalty  distance\n"
        " ------------------------------------------------------------------------------\n"
        " CA   ALA    1 -- HA   ALA    1:   -0.272    3.100   -3.372   10.704    1.090\n"
        "                                        Total align    constraint:   10.75\n"
        " Diagonalize the alignment matrix:\n"
        "       -5.00000          0.00000     0.00000     1.00000\n"
        "       -3.00000          0.00000     1.00000     0.00000\n"
        "        8.00000          1.00000     0.00000     0.00000\n"
        " Diagonalize the moment of interia tensor:\n"
        "     2693.55656          0.53461     0.00194     0.84510         58.31217\n"
        "   187351.96758          0.84271    -0.07635    -0.53292          6.82754\n"
        "   189791.79367          0.06349     0.99708    -0.04245          1.51792\n";
    // The alignment matrix is diagonal: its eigenvectors' zeros come out of LAPACK as +0 or as
    // -0 or a rounding below zero, by library, so a printed zero is compared without its sign.
    const auto unsigned_zeros = [](std::string s) {
        for (std::size_t at = s.find("-0.00000 "); at != std::string::npos;
             at = s.find("-0.00000 ", at))
            s[at] = ' ';
        for (std::size_t at = s.find("-0.00000\n"); at != std::string::npos;
             at = s.find("-0.00000\n", at))
            s[at] = ' ';
        return s;
    };
    EXPECT_EQ(unsigned_zeros(unit_text(restraints::align_report_unit)), expected);
}

TEST_F(Reports, AnisotropiesListThoseAboveCcutAndTheTotal) {
    restraints::align.num_datasets = 1;
    auto& k = restraints::csa;
    k.ccut = 0.1;
    // Nuclei CA of ALA and CZ of PHE in the frames of their neighbours.
    const int atoms[2][3] = {{1, 3, 5}, {28, 30, 32}};
    const double windows[2][2] = {{1.0, 1.5}, {0.1, 0.25}};
    for (int j = 0; j < 2; ++j) {
        k.icsa[j] = atoms[j][0];
        k.jcsa[j] = atoms[j][1];
        k.kcsa[j] = atoms[j][2];
        k.datasetc[j] = 1;
        k.sigma[j] = {100.0, 20.0, -10.0, 20.0, -40.0, 5.0, -10.0, 5.0, -60.0};
        k.field[j] = 50.0;
        k.cwt[j] = 1.0;
        k.cobsl[j] = windows[j][0];
        k.cobsu[j] = windows[j][1];
    }
    k.ncsa = 2;
    std::vector<double> f(c.x.size(), 0.0);
    csa1(c.pep.natom(), c.x.data(), f.data());
    // The second restraint is off by less than ccut: only the total shows it.
    const std::string expected =
        " ------------------------------------------------------------------------------\n"
        "     atom         curr. value target  deviation  penalty\n"
        " ------------------------------------------------------------------------------\n"
        " CA   ALA    1 :    0.319    1.250   -0.931    0.464\n"
        "                                        Total csa    constraint:    0.52\n";
    EXPECT_EQ(unit_text(restraints::csa_report_unit), expected);
}

TEST_F(Reports, ThePseudocontactSummaryPrintsTheTensorsThenEveryTenthEvaluation) {
    kestro::testing::Scratch_folder dir("pcs_report");
    std::ofstream("pcs.in") << " &pcshf nprot=4, iprot=21,27,31,35, obs=1.5,-0.5,0.25,0.0,\n"
                               "  wt=1.0,1.0,0.5,0.0, tolpro=0.1,0.0,0.0,0.0, mltpro=4*1, nfe=1,\n"
                               "  nmpmc='CZ', optphi=0.5, opttet=1.0, optomg=0.25, opta1=500.0,\n"
                               "  opta2=-150.0, optkon=3.0 /\n";
    file_io_dat::redir[6] = "pcs.in";
    file_io_dat::iredir[6] = 6;
    mm::memory.natom = c.pep.natom();
    mm::atom_name = mm::Word_view(c.pep.atom_name.data(), c.pep.natom());
    restraints::nmr1.ipnlty = 2;
    restraints::nmr1.pencut = 0.1;
    restraints::nmr1.step_report = 0;
    std::vector<double> f(c.x.size(), 0.0);
    kestro::testing::Unit_capture log(6);
    for (int call = 0; call < 10; ++call)
        pcshift(c.pep.natom(), c.x.data(), f.data());
    restraints::nmr1.step_report = 1;
    pcshift(c.pep.natom(), c.x.data(), f.data());
    // The input step's full block, the short line of the tenth evaluation, and the report of the
    // eleventh: the weightless proton is a violation with no residual, energy or pair.
    const std::string expected =
        " Pseudocontact shifts will be read from file: pcs.in\n"
        " namelist no reports error \n"
        " Number of Total protons            4\n"
        " Number of paramagnetic center            1\n"
        " Coord. of paramagnetic center(s) : CZ \n"
        "     39.0000000000000        0.956375928404503         44.4522707397757    \n"
        " TENSOR PARAMETERS\n"
        " PHI=  28.648 TETA=  57.296 OMEGA=  14.324\n"
        " A1=   500.000 A2=  -150.000\n"
        "  VIOLATIONS      4  RESIDUALS   68.06956\n"
        "                VIOLATIONS      4  RESIDUALS   68.06956\n"
        "                                        Total pcshift constraint:  204.21\n"
        "\n"
        "                     #  Pearson r           rms error\n"
        "                  -----------------------------------\n"
        "pcshift correlatio    3  -0.10646  -0.10687   6.69485\n";
    EXPECT_EQ(log.text(), expected);
    EXPECT_NEAR(restraints::wremar.pcshift, 3.0 * restraints::simplex.residual, 1e-9);
}

} // namespace
