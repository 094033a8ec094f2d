// Checks of an evaluated string-method variable set: every value and Jacobian column equals its
// kind's own call and the central differences of the value; the metric equals J^T W J.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro/sampling/asm_cv.h"
#include "kestro/sampling/asm_cv_utilities.h"
#include "kestro/sampling/asm_multicv.h"
#include "kestro/sampling/tests/gradient_check.h"

namespace kestro::testing {

// Leaves the set evaluated at x.
inline void expect_set_matches_its_kinds(const std::vector<double>& x) {
    namespace acu = asm_cv_utilities;
    using Kind = void (*)(std::span<const double>, std::span<const std::int32_t>, double&,
                          std::span<double>);
    const Kind single[] = {asm_cv::cv_bond, asm_cv::cv_angle, asm_cv::cv_dihedral,
                           asm_cv::cv_pointplane};
    const std::size_t rows = x.size();
    for (std::size_t i = 0; i < acu::cv_list.size(); ++i) {
        SCOPED_TRACE(i);
        const acu::Cv_definition& cv = acu::cv_list[i];
        double v = 0;
        std::vector<double> g(rows);
        if (cv.kind >= 1 && cv.kind <= 4)
            single[cv.kind - 1](x, cv.atoms, v, g);
        else if (cv.kind >= 5)
            asm_multicv::calculate_multicv(cv.multicv_index, x, v, g);
        else
            continue;
        acu::update_cvs(x);
        EXPECT_EQ(acu::cvs[i], v);
        const auto first = acu::jacobian.begin() + static_cast<std::ptrdiff_t>(i * rows);
        EXPECT_EQ(std::vector<double>(first, first + static_cast<std::ptrdiff_t>(rows)), g);
        expect_gradient(
            [&](const std::vector<double>& y) {
                acu::update_cvs(y);
                return acu::cvs[i];
            },
            x, g);
    }
    acu::update_cvs(x);
}

// M(i, j) = sum over coordinates k of mass(atom of k) J(k, i) J(k, j), element by element.
inline void expect_mass_weighted_metric(const std::vector<double>& mass) {
    namespace acu = asm_cv_utilities;
    const std::size_t n = acu::cv_list.size(), rows = 3 * mass.size();
    ASSERT_EQ(acu::jacobian.size(), rows * n);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= i; ++j) {
            double s = 0;
            for (std::size_t k = 0; k < rows; ++k)
                s += mass[k / 3] * acu::jacobian[(i - 1) * rows + k] *
                     acu::jacobian[(j - 1) * rows + k];
            EXPECT_NEAR(acu::m[i * (i - 1) / 2 + j - 1], s, 1e-12 * std::max(1.0, std::fabs(s)))
                << i << " " << j;
        }
}

} // namespace kestro::testing
