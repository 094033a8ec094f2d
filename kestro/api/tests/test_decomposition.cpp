// Energy decomposition of one force evaluation on the dipeptide, in the gas phase with GB and the
// LCPO surface and in water with PME: the tables, summed as the check report sums them, hold
// exactly the terms of the energy record, whichever layout and code rule the run asks for; the
// per-residue lines add up to the same within their print precision; with the ALA residue as
// ligand the self, indirect, direct and rest blocks add up to the total.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/output/decomp.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace dc = decomp;
using run_options::mdi;

// Column sums of the tables over every entry of the given slices (rest entries included).
double slice_sum(std::initializer_list<int> slices) {
    double s = 0;
    for (int k : slices)
        for (std::int32_t x = 0; x <= dc::ndecno; ++x)
            s += dc::dec(dc::ndecind[k - 1] + x);
    return s;
}

struct Columns {
    double internal, vdw, eel, pol, surf;
};

Columns table_totals() {
    return {slice_sum({1, 2, 15, 16}), slice_sum({3, 4, 5, 17, 18, 19}),
            slice_sum({6, 7, 8, 20, 21, 22}), slice_sum({9, 10, 11, 23, 24, 25}),
            slice_sum({12, 13, 14, 26, 27, 28})};
}

bool backbone(const Word4& name) {
    for (const char* b : {"N", "H", "CA", "HA", "C", "O"})
        if (name == Word4(b))
            return true;
    return false;
}

// Lays out the tables for the system set up: every residue in the receptor set (or `ligand` in
// the ligand set), every residue with a pair index in the pairwise layout; the evaluation is a
// report step of a one-step run.
void lay_out(std::int32_t idecomp, std::int32_t ligand = 0) {
    const std::int32_t natom = mm::memory.natom, nres = mm::memory.nres;
    mdi.idecomp = idecomp;
    mdi.nstlim = 1;
    file_io_dat::ntpr = 1;
    dc::setup_int_tables(natom, nres);
    for (std::int32_t r = 1; r <= nres; ++r) {
        const std::int32_t last = r < nres ? mm::residue_pointer(r + 1) - 1 : natom;
        for (std::int32_t a = mm::residue_pointer(r); a <= last; ++a) {
            const std::int32_t code = backbone(mm::atom_name(a)) ? nres + r : r;
            dc::jgroup(a) = r == ligand ? -code : code;
        }
        dc::indx(r) = r;
        dc::irespw(r) = r;
    }
    dc::setup_real_tables(idecomp, nres);
    dc::decpr = 1;
}

class Decomposition : public testing::Api_test {
protected:
    void TearDown() override {
        dc::release_tables();
        mdi.idecomp = 0;
        testing::Api_test::TearDown();
    }
    void set_up_gas(std::int32_t gbsa = 1) {
        const std::int32_t igb = 1;
        auto in = testing::gas_input(&igb);
        in.gbsa = gbsa;
        x = testing::restart_coordinates("ala2_gas");
        const auto r =
            testing::setup_captured(testing::name_field(testing::topology_of("ala2_gas")), x, in);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    }
    void set_up_water() {
        const auto r = testing::setup_ala2_water(x);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    }
    // Evaluates once under each idecomp and compares the table totals with the energy record.
    void check_every_mode(bool surface) {
        const int natom = mm::memory.natom;
        const auto plain = testing::energy(natom).pot;
        for (std::int32_t idecomp = 1; idecomp <= 4; ++idecomp) {
            SCOPED_TRACE("idecomp " + std::to_string(idecomp));
            lay_out(idecomp);
            const auto e = testing::energy(natom).pot;
            EXPECT_NEAR(e.tot, plain.tot, 1e-9 * std::abs(plain.tot)) << "same energies";
            const Columns c = table_totals();
            const double valence = e.bond + e.angle + e.dihedral;
            const double internal = idecomp == 1   ? valence + e.vdw_14 + e.elec_14
                                    : idecomp == 2 ? valence
                                                   : 0.0;
            const bool pairs14 = idecomp == 2 || idecomp == 4;
            const double vdw = e.vdw + (pairs14 ? e.vdw_14 : 0.0);
            const double eel = e.elec + (pairs14 ? e.elec_14 : 0.0);
            const auto near = [](double got, double want, const char* what) {
                EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::abs(want))) << what;
            };
            near(c.internal, internal, "INTERNAL");
            near(c.vdw, vdw, "VDWAALS");
            near(c.eel, eel, "EEL");
            near(c.pol, e.gb, "EGB");
            if (surface)
                near(c.surf, e.surf, "ESURF");
            EXPECT_NE(eel, 0.0);
            EXPECT_NE(vdw, 0.0);
            if (surface) {
                EXPECT_NE(e.gb, 0.0);
                EXPECT_NE(e.surf, 0.0);
            }
            if (idecomp <= 2)
                check_residue_lines(c);
            dc::release_tables();
        }
    }
    // The TDC lines of the per-residue report add up to the totals within print precision.
    void check_residue_lines(const Columns& c) {
        const std::int32_t natom = mm::memory.natom, nres = mm::memory.nres;
        std::vector<std::int32_t> group(natom, 1);
        std::string text;
        {
            kestro::testing::Unit_capture log(6);
            dc::printdec({mm::residue_pointer.data(), static_cast<std::size_t>(nres)}, group);
            text = log.text();
        }
        std::istringstream in(text);
        std::string line;
        double sum[5] = {};
        int lines = 0;
        while (std::getline(in, line)) {
            if (line.rfind("TDC", 0) != 0)
                continue;
            std::istringstream f(line.substr(3));
            int r;
            f >> r;
            for (double& s : sum) {
                double v;
                f >> v;
                s += v;
            }
            ++lines;
        }
        EXPECT_EQ(lines, nres);
        const double tol = 0.0005 * nres + 1e-9;
        const double want[5] = {c.internal, c.vdw, c.eel, c.pol, c.surf};
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(sum[k], want[k], tol) << "column " << k;
    }
    std::vector<double> x;
};

TEST_F(Decomposition, GasPhaseGbAndSurfaceTermsAddUpToTheEnergyRecord) {
    set_up_gas();
    check_every_mode(true);
}

TEST_F(Decomposition, PmeTermsInWaterAddUpToTheEnergyRecord) {
    set_up_water();
    check_every_mode(false);
}

TEST_F(Decomposition, IcosahedralSurfaceIsRecordedAsAreas) {
    set_up_gas(2);
    const double surften = run_options::mdr.surften;
    for (std::int32_t idecomp : {1, 3}) {
        SCOPED_TRACE("idecomp " + std::to_string(idecomp));
        lay_out(idecomp);
        const auto e = testing::energy(mm::memory.natom).pot;
        ASSERT_GT(e.surf, 0.0);
        // Full spheres less the buried pieces; the leaf rule's ten-digit thirds differ from
        // true thirds by 1e-10 of a patch.
        EXPECT_NEAR(table_totals().surf * surften, e.surf, 1e-8 * e.surf);
        dc::release_tables();
    }
}

// The periodic terms record on report steps only, divided by the number of reports; the
// valence terms record on every evaluation, undivided.
TEST_F(Decomposition, PeriodicTermsRecordReportStepsOnly) {
    set_up_water();
    const int natom = mm::memory.natom;
    lay_out(1);
    const auto e = testing::energy(natom).pot;
    const Columns full = table_totals();
    mdi.nstlim = 4;
    file_io_dat::ntpr = 2;
    testing::energy(natom);
    EXPECT_NEAR(table_totals().vdw, 0.5 * full.vdw, 1e-9 * std::abs(full.vdw));
    dc::decpr = 0;
    testing::energy(natom);
    const Columns off = table_totals();
    EXPECT_EQ(off.vdw, 0.0);
    EXPECT_NEAR(off.internal, e.bond + e.angle + e.dihedral, 1e-9 * std::abs(full.internal))
        << "valence terms without the periodic 1-4 pairs";
}

// The values of one check block: INTERNAL, VDWAALS, EEL, EGB, ESURF.
std::vector<double> block_values(const std::string& text, const std::string& title) {
    const auto at = text.find(title);
    std::vector<double> v;
    if (at == std::string::npos)
        return v;
    std::istringstream in(text.substr(at + title.size()));
    std::string word;
    while (v.size() < 5 && in >> word)
        if (word == "=" || word.back() == '=') {
            double d;
            in >> d;
            v.push_back(d);
        }
    return v;
}

TEST_F(Decomposition, AlaAsLigandSplitsTheTotalIntoSelfIndirectDirectAndRest) {
    set_up_gas();
    lay_out(1, 2);
    testing::energy(mm::memory.natom);
    std::string text;
    {
        kestro::testing::Unit_capture log(6);
        dc::checkdec(1);
        text = log.text();
    }
    const auto total = block_values(text, "CHECK DECOMP - TOTAL ENERGIES (w/ REST)");
    const auto self = block_values(text, "CHECK DECOMP - SELF ENERGIES (w/o REST)");
    const auto indirect = block_values(text, "CHECK DECOMP - INDIRECT ENERGIES (w/o REST)");
    const auto direct = block_values(text, "CHECK DECOMP - DIRECT ENERGIES (w/o REST)");
    const auto rest = block_values(text, "CHECK DECOMP - REST ENERGIES");
    for (const auto* b : {&total, &self, &indirect, &direct, &rest})
        ASSERT_EQ(b->size(), 5u) << text;
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(self[k] + indirect[k] + direct[k] + rest[k], total[k], 4 * 0.00005 + 1e-12)
            << "column " << k << "\n"
            << text;
    EXPECT_NE(text.find(" INTERNAL=        0.0000", text.find("DIRECT ENERGIES")),
              std::string::npos)
        << text;
    EXPECT_NE(direct[1], 0.0) << "receptor-ligand van der Waals";
    EXPECT_NE(direct[2], 0.0) << "receptor-ligand electrostatics";
    EXPECT_NE(direct[3], 0.0) << "receptor-ligand polarization";
}

} // namespace
} // namespace kestro
