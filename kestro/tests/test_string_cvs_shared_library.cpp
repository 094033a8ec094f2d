// The string-method set from a program linked to the shared engine library: the set written by
// the test is read, evaluated and its metric formed through the exported calls and state, and
// gives the same bits as the static library.
#include <gtest/gtest.h>

#include <vector>

#include "kestro/sampling/asm_cv_utilities.h"
#include "kestro/tests/string_cvs_dipeptide.h"
#include "lib/mexit.h"
#include "lib/tests/temp_files.h"

namespace {

namespace acu = kestro::asm_cv_utilities;
using String_cvs_shared = kestro::testing::Temp_dir_test;

TEST_F(String_cvs_shared, DipeptideSetGivesTheStaticLibraryBits) {
    const std::vector<double> crd = kestro::testing::dipeptide_cv_set(dir.string());
    kestro::testing::expect_dipeptide_bits();

    // The metric helpers on the evaluated set: against the point with phi (about -153) mirrored
    // and psi one period on, the phi difference wraps to 2 phi + 360 and the psi one to 0.
    const std::vector<double> mirrored = [&] {
        std::vector<double> v = acu::cvs;
        v[0] = -v[0];
        v[1] = v[1] + 360;
        return v;
    }();
    std::vector<double> d(acu::cvs.size());
    for (std::size_t k = 0; k < d.size(); ++k)
        d[k] = k == 0 ? 2 * acu::cvs[0] + 360 : 0;
    const double expected = acu::len2_m(d, acu::m);
    EXPECT_NEAR(acu::cv_distance2(acu::cvs, mirrored, acu::m), expected, 1e-9 * expected);

    // A second set in one process is refused through the caller's guard.
    kestro::Mexit_guard guard;
    int status = 0;
    try {
        acu::prepare_cvs(dir.string() + "/string.cvs");
    } catch (const kestro::Fatal_exit& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(acu::ncv, 9);
    ext_kestro_cleanup_();
}

} // namespace
