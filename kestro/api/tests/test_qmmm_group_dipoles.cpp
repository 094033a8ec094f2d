// The group dipole report of a QM/MM system: the dipeptide with its alanine residue as the QM
// region (MNDO's Mulliken charges, or DFTB's charges from hand-made Slater-Koster files). The QM
// atoms, and the MM partners of the link atoms, carry the charges of the last QM step; the
// dipoles equal sums formed here from those charges, and the charge array is left bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/output/group_dipoles.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using Record = qmmm_module::Qmmm_input_options;

class Qmmm_group_dipoles : public testing::Api_test {
protected:
    void TearDown() override {
        testing::Api_test::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir = testing::temp_path("dipole_slko");
};

std::vector<double> numbers_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    std::vector<double> v;
    if (at == std::string::npos)
        return v;
    std::istringstream in(text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
    for (double d; in >> d;)
        v.push_back(d);
    return v;
}

TEST_F(Qmmm_group_dipoles, GroupsCarryTheQmChargesOfTheLastStep) {
    dftb_test::write_set(dir, {1, 6, 7, 8});
    constexpr int natom = 22;
    for (const char* theory : {"MNDO", "DFTB"}) {
        SCOPED_TRACE(theory);
        const std::vector<double> x = testing::restart_coordinates("ala2_gas");
        kestro_api::Kestro_input in = testing::gas_input();
        in.ifqnt = 1;
        auto qm = std::make_unique<Record>();
        ext_qm_kestro_input_(qm.get());
        qm->qmmask = ":2";
        qm->qm_theory = theory;
        qm->dftb_slko_path = dir;
        qm->qmcut = 99;
        qm->scfconv = 1e-10;
        qm->verbosity = 0;
        std::int32_t ierr = -1;
        const double no_box[6] = {0, 0, 0, 90, 90, 90};
        ext_kestro_setup_(testing::name_field(testing::topology_of("ala2_gas")).c_str(), x.data(),
                          no_box, &in, qm.get(), &ierr);
        ASSERT_EQ(ierr, 0);
        ASSERT_NE(testing::energy(natom).pot.scf, 0.0);

        // The QM step's charges (electrons) on the QM list's atoms: the alanine residue, then
        // the two MM atoms bonded across the boundary; the others keep their own.
        const auto& s = qmmm_module::qmmm_struct;
        ASSERT_EQ(s.nquant_plus_nlink, 12);
        const std::vector<double> before(mm::charge.data(), mm::charge.data() + natom);
        std::vector<double> q(natom);
        for (int i = 0; i < natom; ++i)
            q[i] = before[i] / 18.2223;
        double qm_total = 0;
        for (int k = 1; k <= s.nquant_plus_nlink; ++k) {
            q[s.qm_atom_number_list(k) - 1] = qmmm_module::qm2_struct.scf_mchg(k);
            qm_total += std::abs(qmmm_module::qm2_struct.scf_mchg(k));
        }
        EXPECT_GT(qm_total, 0.5); // real charges, not an empty array

        // Group 1 the alanine residue (atoms 7-16), group 2 the caps; group 3, the rest, is
        // empty and not reported.
        std::vector<std::int32_t> group(natom, 2);
        std::fill(group.begin() + 6, group.begin() + 16, 1);
        const std::vector<double> mass(mm::mass.data(), mm::mass.data() + natom);
        const std::vector<double> induced(3 * natom, 0.0);
        std::vector<double> charge = before;
        std::int32_t ngrp = 3;
        std::string text;
        {
            kestro::testing::Unit_capture log(6);
            printdip(ngrp, group, x, charge, induced, mass, natom);
            text = log.text();
        }
        for (int g = 1; g <= 2; ++g) {
            SCOPED_TRACE(g);
            double m = 0;
            std::array<double, 3> c{}, p{};
            for (int i = 0; i < natom; ++i)
                if (group[i] == g) {
                    m += mass[i];
                    for (int k = 0; k < 3; ++k)
                        c[k] += mass[i] * x[3 * i + k];
                }
            for (double& ck : c)
                ck /= m;
            for (int i = 0; i < natom; ++i)
                if (group[i] == g)
                    for (int k = 0; k < 3; ++k)
                        p[k] += q[i] * (x[3 * i + k] - c[k]) * 4.802889778;
            const std::string tag = "DIPGRP -  " + std::to_string(g);
            const auto dipole = numbers_after(text, tag + ": permanent dipole :");
            const auto total = numbers_after(text, tag + ": total     dipole :");
            ASSERT_EQ(dipole.size(), 4u) << text;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(dipole[k], p[k], 5e-4) << k;
                EXPECT_NEAR(total[k], p[k], 5e-4) << k;
            }
            EXPECT_NEAR(dipole[3], std::hypot(p[0], p[1], p[2]), 5e-4);
        }
        EXPECT_EQ(text.find("DIPGRP -  3"), std::string::npos);
        EXPECT_EQ(std::memcmp(charge.data(), before.data(), natom * sizeof(double)), 0);
        ext_kestro_cleanup_();
    }
}

} // namespace
} // namespace kestro
