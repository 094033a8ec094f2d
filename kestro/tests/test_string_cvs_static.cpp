// The string-method set on the dipeptide, in a program linked to the static engine library:
// values and Jacobian columns against the single kinds and central differences, the metric
// against J^T W J with the topology's masses, and the bits the shared-library program must
// reproduce.
#include <gtest/gtest.h>

#include <vector>

#include "kestro/sampling/tests/cv_set_checks.h"
#include "kestro/tests/string_cvs_dipeptide.h"
#include "lib/tests/temp_files.h"

namespace {

using String_cvs_static = kestro::testing::Temp_dir_test;

TEST_F(String_cvs_static, DipeptideSetAgreesWithItsKindsAndTheMassWeightedMetric) {
    const std::vector<double> crd = kestro::testing::dipeptide_cv_set(dir.string());
    kestro::testing::expect_dipeptide_bits();

    kestro::testing::expect_set_matches_its_kinds(crd);
    const std::vector<double> mass = kestro::testing::topology_masses("ala2_gas");
    ASSERT_EQ(mass.size(), 22u);
    kestro::testing::expect_mass_weighted_metric(mass);
    ext_kestro_cleanup_();
}

} // namespace
