// The QM/MM dipole report on the solvated dipeptide with its alanine residue as the MNDO region
// (two link atoms): the QM dipole about the region's centre of mass, and with the MM part the
// dipole of the solute's MM charges (waters left out) about the solute's centre of mass. The
// centres, link positions and MM sums are worked out here from the geometry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/ffmt.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/qmmm_dipole.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using Record = qmmm_module::Qmmm_input_options;
using V3 = std::array<double, 3>;

// Checks the dipole report by rebuilding its expected text from the geometry and comparing whole
// strings. Set-up loads the solvated system without a box, makes alanine the QM region and runs
// one energy evaluation before any report is asked for. Each test then picks a print level,
// captures what `report` writes to unit 6, and compares it with lines built from `link`, `centre`
// and `qm_lines`. The QM lines come from the library's own dipole routine, fed with independently
// computed positions, so what is tested is the choice of atoms, centre and order.
constexpr int solute_atoms = 22;

struct Dipole_report : testing::Api_test {
    std::vector<double> x;
    int natom = 0;

    void SetUp() override {
        x = testing::restart_coordinates("ala2_water");
        kestro_api::Kestro_input in = testing::gas_input();
        in.ifqnt = 1;
        auto qm = std::make_unique<Record>();
        ext_qm_kestro_input_(qm.get());
        qm->qmmask = ":2";
        qm->qm_theory = "MNDO";
        qm->qmcut = 8.0;
        qm->printcharges = 1;
        const double no_box[6] = {0, 0, 0, 90, 90, 90};
        // The capture keeps the set-up's printed output out of the test log, yet has it at hand
        // for the message if set-up fails.
        testing::Unit_capture log(6);
        std::int32_t ierr = -1;
        ext_kestro_setup_(testing::name_field(testing::topology_of("ala2_water")).c_str(), x.data(),
                          no_box, &in, qm.get(), &ierr);
        ASSERT_EQ(ierr, 0) << log.text();
        natom = mm::memory.natom;
        testing::energy(natom);
    }

    // Atoms are numbered from 1, so atom a occupies elements 3 * (a - 1) to 3 * (a - 1) + 2 of
    // `x`.
    V3 at(int a) const { return {x[3 * (a - 1)], x[3 * (a - 1) + 1], x[3 * (a - 1) + 2]}; }

    // Link atom j: 1.09 A from its QM atom towards its MM partner.
    V3 link(int j) const {
        // `link_atom_pairs` is flat, two entries per link: for j = 2, entry 3 is the MM atom and
        // entry 4 a position in the QM list. The latter needs the second lookup to become an atom
        // number.
        const auto& s = qmmm_module::qmmm_struct;
        const V3 m = at(s.link_atom_pairs(2 * j - 1));
        const V3 q = at(s.qm_atom_number_list(s.link_atom_pairs(2 * j)));
        const double r = std::hypot(m[0] - q[0], m[1] - q[1], m[2] - q[2]);
        V3 p{};
        for (int c = 0; c < 3; ++c)
            p[c] = q[c] + 1.09 * (m[c] - q[c]) / r;
        return p;
    }

    // Mass centre of `atoms` and the link atoms (1.007 each).
    V3 centre(const std::vector<int>& atoms) const {
        V3 sum{};
        double total = 0;
        const auto add = [&](const V3& p, double m) {
            for (int c = 0; c < 3; ++c)
                sum[c] += m * p[c];
            total += m;
        };
        for (int a : atoms)
            add(at(a), mm::mass(a));
        // The link atoms are added whichever atoms are passed, so they also weigh in the centre of
        // the whole solute.
        for (int j = 1; j <= qmmm_module::qmmm_struct.nlink; ++j)
            add(link(j), 1.007);
        for (double& c : sum)
            c /= total;
        return sum;
    }

    std::string report() const {
        testing::Unit_capture log(6);
        const auto& m = mm::memory;
        // The residue pointer is passed with nres + 1 entries, as the last residue's end is given
        // by the entry after it.
        qmmm_module::qmmm_dipole(
            {x.data(), x.size()}, {mm::mass.data(), static_cast<std::size_t>(natom)},
            {mm::residue_pointer.data(), static_cast<std::size_t>(m.nres) + 1},
            {mm::residue_label.data(), static_cast<std::size_t>(m.nres)}, m.nres);
        return log.text();
    }

    // The QM dipole's lines for rows: QM atoms, then link atoms, about c.
    static std::string qm_lines(const std::vector<int>& qm_atoms, const V3& c,
                                const Dipole_report& t) {
        const auto& s = qmmm_module::qmmm_struct;
        // The rows hold 3 * (10 + 2) = 36 numbers here. The QM atoms must come first, in list
        // order, and the link atoms after them, so `qm_atoms` has to contain exactly the region's
        // atoms.
        std::vector<double> rows(3 * static_cast<std::size_t>(s.nquant_plus_nlink), 0.0);
        std::size_t r = 0;
        const auto put = [&](const V3& p) {
            for (int k = 0; k < 3; ++k)
                rows[3 * r + k] = p[k] - c[k];
            ++r;
        };
        for (int a : qm_atoms)
            put(t.at(a));
        for (int j = 1; j <= s.nlink; ++j)
            put(t.link(j));
        testing::Unit_capture log(6);
        qm2_calc_dipole(rows);
        return log.text();
    }
};

const std::string heading = std::string(" ") + "          " + "       X    " + "    Y    " +
                            "    Z    " + " TOTAL  " + "\n";

TEST_F(Dipole_report, QmDipoleAboutTheRegionsCentre) {
    const auto& s = qmmm_module::qmmm_struct;
    ASSERT_EQ(s.nquant, 10);
    ASSERT_EQ(s.nlink, 2);
    std::vector<int> qm;
    for (int i = 1; i <= s.nquant; ++i)
        qm.push_back(s.qm_atom_number_list(i));
    // The print level selects the parts: 1 gives the QM dipole alone, 2 puts the MM dipole before
    // it, and 0 prints nothing.
    qmmm_module::qmmm_nml.printdipole = 1;
    const std::string out = report();
    EXPECT_EQ(out, qm_lines(qm, centre(qm), *this));
    EXPECT_EQ(out.rfind(heading, 0), 0u) << out;
    EXPECT_NE(out.find("  QM DIPOLE "), std::string::npos) << out;

    qmmm_module::qmmm_nml.printdipole = 0;
    EXPECT_EQ(report(), "");
}

TEST_F(Dipole_report, MmDipoleOfTheSoluteThenTheQmDipole) {
    const auto& s = qmmm_module::qmmm_struct;
    std::vector<int> solute(solute_atoms);
    for (int a = 1; a <= solute_atoms; ++a)
        solute[a - 1] = a;
    // With the MM part printed, both dipoles refer to the solute's centre, so the same `c` is used
    // for the sum below and for the QM lines.
    const V3 c = centre(solute);
    V3 mu{};
    std::vector<int> qm;
    for (int a = 1; a <= solute_atoms; ++a) {
        if (s.qm_atom_mask(a) != 0) {
            qm.push_back(a);
            continue;
        }
        // The scaled charge applies to ordinary MM atoms. For a link partner it is replaced by the
        // charge kept in `link_partner_charges`, which is divided by 18.2223. The constant is a
        // float widened to double, so the divisor has single-precision rounding.
        double q = s.mm_charges_scaled(a);
        for (int j = 1; j <= s.nlink; ++j)
            if (s.link_atom_pairs(2 * j - 1) == a)
                q = s.link_partner_charges(j) / static_cast<double>(18.2223f);
        // The constants combine to about 4.803 for a unit charge displaced by 1 A from the centre.
        for (int k = 0; k < 3; ++k)
            mu[k] += (x[3 * (a - 1) + k] - c[k]) * 4.80320586986292e-11 * q * 1e-10 / 1e-21;
    }
    // The link partners carry their topology charges into the MM dipole.
    ASSERT_NE(s.link_partner_charges(1), 0.0);
    const double total = std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
    // A dipole near zero would print as zeros, and the text comparison would then say little about
    // the sum.
    EXPECT_GT(total, 0.1);
    qmmm_module::qmmm_nml.printdipole = 2;
    const std::string out = report();
    const std::string mm_line =
        ffmt::format("(a,a,4f9.3)", {" ", " MM DIPOLE ", mu[0], mu[1], mu[2], total}) + "\n";
    // The heading appears once, ahead of the MM line, because the text from `qm_lines` does not
    // carry one of its own.
    EXPECT_EQ(out, heading + mm_line + qm_lines(qm, c, *this));

    std::int32_t count = -1;
    const auto& m = mm::memory;
    // The count must stop at the solute, which confirms that waters are recognised by residue and
    // left out of the sum.
    qmmm_module::strip_solvent_atoms(
        count, {mm::residue_pointer.data(), static_cast<std::size_t>(m.nres) + 1},
        {mm::residue_label.data(), static_cast<std::size_t>(m.nres)}, m.nres);
    EXPECT_EQ(count, solute_atoms);
}

TEST_F(Dipole_report, LinkAtomsSitAtTheLinkDistanceFromTheirQmAtoms) {
    const auto& s = qmmm_module::qmmm_struct;
    for (int j = 1; j <= s.nlink; ++j) {
        // The routine's position is compared directly with `link`, so a wrong placement shows up
        // here and not only as a changed dipole.
        V3 p{};
        qmmm_module::positionla(j, {x.data(), x.size()}, p);
        const V3 want = link(j);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], want[c], 1e-12) << j;
    }
}

} // namespace
} // namespace kestro
