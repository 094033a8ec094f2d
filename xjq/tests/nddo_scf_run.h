// Test support: a QM region (optionally in the field of point charges) from elements and
// coordinates, set up for the SCF with the set-up's stops caught.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/tests/nddo_scf_setup.h"

namespace kestro::qmmm_test {

// Sets up the region (the set-up's log in *log when it stops); mm_xyzq: x, y, z (A) and charge
// per point charge. Options may be changed between this and the first heat().
inline bool scf_region(const std::vector<std::int32_t>& z, const std::vector<double>& xyz,
                       const std::string& method, std::int32_t charge = 0,
                       const std::vector<double>& mm_xyzq = {}, std::string* log = nullptr) {
    if (!set_region(z, xyz, method, charge))
        return false;
    scf_defaults();
    testing::Unit_capture quiet(6);
    const int status = testing::exit_status_of([] { qm2_load_params_and_allocate(1); });
    if (log)
        *log = quiet.text();
    if (status != -1)
        return false;
    set_charges(mm_xyzq);
    qmmm_module::qmmm_struct.num_qmmm_calls = 0;
    return true;
}

// xyz turned by a rotation from a random unit quaternion (four normal draws of gen) and shifted
// by t0 - dt * k (A) along axis k.
inline std::vector<double> rigidly_moved(const std::vector<double>& xyz, std::mt19937& gen,
                                         double t0, double dt) {
    std::normal_distribution<double> g;
    double q[4] = {g(gen), g(gen), g(gen), g(gen)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q)
        v /= n;
    const double a = q[0], b = q[1], c = q[2], d = q[3];
    const double r[9] = {a * a + b * b - c * c - d * d, 2 * (b * c - a * d),
                         2 * (b * d + a * c),           2 * (b * c + a * d),
                         a * a - b * b + c * c - d * d, 2 * (c * d - a * b),
                         2 * (b * d - a * c),           2 * (c * d + a * b),
                         a * a - b * b - c * c + d * d};
    std::vector<double> moved(xyz.size());
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
        for (int k = 0; k < 3; ++k)
            moved[i + k] = r[3 * k] * xyz[i] + r[3 * k + 1] * xyz[i + 1] +
                           r[3 * k + 2] * xyz[i + 2] + t0 - dt * k;
    return moved;
}

// Central differences (step h, A) of the heat in each QM coordinate against grad
// (kcal/(mol A)); heat_at(x) runs the energy step at coordinates x. Leaves the region at xyz.
template <class Heat_at>
void expect_qm_gradient(const std::vector<double>& grad, const std::vector<double>& xyz,
                        Heat_at heat_at, double h, double tol, const std::string& name) {
    for (std::size_t k = 0; k < xyz.size(); ++k) {
        std::vector<double> x = xyz;
        x[k] += h;
        const double plus = heat_at(x);
        x[k] -= 2 * h;
        const double minus = heat_at(x);
        EXPECT_NEAR(grad[k], (plus - minus) / (2 * h), tol) << name << " QM " << k;
    }
    heat_at(xyz);
}

// Central differences (step h, A) of the heat in the position of each of the first count point
// charges of mm_xyzq against grad (3 per charge).
inline void expect_mm_gradient(const std::vector<double>& grad, const std::vector<double>& mm_xyzq,
                               std::size_t count, double h, double tol, const std::string& name) {
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t c = 0; c < 3; ++c) {
            std::vector<double> y = mm_xyzq;
            y[4 * j + c] += h;
            set_charges(y);
            const double plus = heat();
            y[4 * j + c] -= 2 * h;
            set_charges(y);
            const double minus = heat();
            EXPECT_NEAR(grad[3 * j + c], (plus - minus) / (2 * h), tol)
                << name << " MM " << j << " " << c;
        }
}

} // namespace kestro::qmmm_test
