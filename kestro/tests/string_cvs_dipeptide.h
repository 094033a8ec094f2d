// A string-method variable set of every kind on the gas-phase dipeptide, set up through the
// engine's exported calls, and the bits its evaluation gives at the start coordinates. Programs
// linked to the static and to the shared engine library both compare against these bits.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/sampling/asm_cv_utilities.h"
#include "kestro/tests/gas_dipeptide.h"

namespace kestro::testing {

// Sets up the dipeptide, writes the set and its centre lists into dir, prepares and evaluates
// the set; returns the coordinates.
inline std::vector<double> dipeptide_cv_set(const std::string& dir) {
    std::vector<double> crd = set_up_gas_dipeptide();

    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    const std::string ends = write("ends.list", "6\n1 2 3 4 5 6\n8\n15 16 17 18\n19 20 21 22\n");
    const std::string bend = write("bend.list", "2\n5 6\n1\n9\n2\n15 16\n");
    const std::string twist = write("twist.list", "1\n2\n1\n5\n2\n9 11\n1\n15\n");
    const std::string plane = write("plane.list", "1\n9\n2\n5 6\n2\n7 8\n2\n15 16\n");
    const std::string set =
        write("string.cvs", "9\n"
                            "&colvar colvar_type = 'DIHEDRAL', atoms = 5, 7, 9, 15 /\n"
                            "&colvar atoms = 7, 9, 15, 17 /\n"
                            "&colvar colvar_type = 'BOND', atoms = 5, 17 /\n"
                            "&colvar colvar_type = 'ANGLE', atoms = 7, 9, 15 /\n"
                            "&colvar colvar_type = 'PPLANE', atoms = 9, 7, 15, 11 /\n"
                            "&colvar colvar_type = 'MBOND', atoms_file = '" +
                                ends +
                                "' /\n"
                                "&colvar colvar_type = 'MANGLE', atoms_file = '" +
                                bend +
                                "' /\n"
                                "&colvar colvar_type = 'MDIHEDRAL', atoms_file = '" +
                                twist +
                                "' /\n"
                                "&colvar colvar_type = 'MPPLANE', atoms_file = '" +
                                plane + "' /\n");
    asm_cv_utilities::prepare_cvs(set);
    asm_cv_utilities::update_cvs(crd);
    return crd;
}

// FNV-1a over the bytes of the values.
inline std::uint64_t bits_hash(const std::vector<double>& v) {
    std::uint64_t h = 14695981039346656037ull;
    for (const double d : v) {
        std::uint64_t b = std::bit_cast<std::uint64_t>(d);
        for (int k = 0; k < 8; ++k, b >>= 8)
            h = (h ^ (b & 0xff)) * 1099511628211ull;
    }
    return h;
}

struct Dipeptide_bits {
    std::vector<double> cvs;
    std::uint64_t jacobian, m;
};

// The evaluation of dipeptide_cv_set at the start coordinates, as the static library gives it.
inline const Dipeptide_bits dipeptide_bits = {
    {-0x1.318daacc87aa4p+7, 0x1.4bf294d1d6a81p+7, 0x1.34b99f9ba3c5ap+2, 0x1.bc3f55857684ap+6,
     -0x1.ec40bef66c29dp-2, 0x1.8cbe865710a88p+2, 0x1.06e788dd2f656p+7, 0x1.0212a6bb1601ap+5,
     0x1.61b1b5a7d3988p-1},
    0x549edce7034823bull,
    0x7013894bcb97d7c5ull};

inline void expect_dipeptide_bits() {
    namespace acu = asm_cv_utilities;
    ASSERT_EQ(acu::ncv, 9);
    ASSERT_EQ(acu::jacobian.size(), 66u * 9);
    EXPECT_EQ(acu::cvs, dipeptide_bits.cvs);
    EXPECT_EQ(bits_hash(acu::jacobian), dipeptide_bits.jacobian);
    EXPECT_EQ(bits_hash(acu::m), dipeptide_bits.m);
    if (::testing::Test::HasFailure()) {
        std::string s = "{{";
        char buf[64];
        for (const double v : acu::cvs) {
            std::snprintf(buf, sizeof buf, "%a, ", v);
            s += buf;
        }
        std::snprintf(buf, sizeof buf, "}, 0x%llxull, 0x%llxull}",
                      static_cast<unsigned long long>(bits_hash(acu::jacobian)),
                      static_cast<unsigned long long>(bits_hash(acu::m)));
        ADD_FAILURE() << "evaluated: " << s << buf;
    }
}

} // namespace kestro::testing
