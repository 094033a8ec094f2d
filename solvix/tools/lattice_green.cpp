#include "solvix/tools/lattice_green.h"

#include <gsl/gsl_integration.h>
#include <gsl/gsl_sf_bessel.h>

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kestro::poisson_boltzmann {

namespace {

constexpr int nmax = green_max_offset;
constexpr double four_pi = 4.0 * 3.14159265358979323846;

// The integrand is prod_n exp(-2t) I_n(2t): smooth on [0, 1]; beyond, t = 1/s^2 turns its slow
// t^(-3/2) tail into a smooth function of s on (0, 1] (dt = 2 s^-3 ds). Both pieces are summed
// with composite Gauss-Legendre rules fine enough for the whole table.
struct Node {
    double t;
    double weight;
};

std::vector<Node> quadrature_nodes() {
    constexpr int order = 20;
    gsl_integration_glfixed_table* rule = gsl_integration_glfixed_table_alloc(order);
    if (!rule)
        throw std::runtime_error("lattice_green: no Gauss-Legendre rule");
    std::vector<Node> nodes;
    auto panels = [&](int count, bool tail) {
        for (int p = 0; p < count; ++p) {
            const double a = static_cast<double>(p) / count, b = static_cast<double>(p + 1) / count;
            for (int q = 0; q < order; ++q) {
                double x = 0, w = 0;
                gsl_integration_glfixed_point(a, b, static_cast<std::size_t>(q), &x, &w, rule);
                if (tail)
                    nodes.push_back({1.0 / (x * x), w * 2.0 / (x * x * x)});
                else
                    nodes.push_back({x, w});
            }
        }
    };
    panels(16, false);
    panels(1024, true);
    gsl_integration_glfixed_table_free(rule);
    return nodes;
}

const std::vector<Node>& nodes() {
    static const std::vector<Node> n = quadrature_nodes();
    return n;
}

// exp(-2t) I_n(2t) for n = 0..nmax. Small arguments: the library's downward recurrence. Large
// ones: upward recurrence from I_0 and I_1, stable while n is well below the argument (the
// library's array and single-order routines both lose digits there, up to 1e-9 and 1e-5).
void scaled_bessel(double t, std::array<double, nmax + 1>& in) {
    const double x = 2.0 * t;
    if (x < 500.0) {
        gsl_sf_bessel_In_scaled_array(0, nmax, x, in.data());
        return;
    }
    in[0] = gsl_sf_bessel_I0_scaled(x);
    in[1] = gsl_sf_bessel_I1_scaled(x);
    for (int n = 1; n < nmax; ++n)
        in[static_cast<std::size_t>(n + 1)] =
            in[static_cast<std::size_t>(n - 1)] - (2.0 * n / x) * in[static_cast<std::size_t>(n)];
}

void check_offset(int n) {
    if (n < 0 || n > nmax)
        throw std::out_of_range("lattice_green: offset outside 0.." + std::to_string(nmax));
}

} // namespace

double lattice_green(int i, int j, int k) {
    check_offset(i);
    check_offset(j);
    check_offset(k);
    std::array<double, nmax + 1> in{};
    double sum = 0;
    for (const Node& n : nodes()) {
        scaled_bessel(n.t, in);
        sum += n.weight * in[i] * in[j] * in[k];
    }
    return four_pi * sum;
}

void lattice_green_packed(std::span<double> out) {
    if (out.size() < green_packed_count)
        throw std::length_error("lattice_green_packed: fewer than 12341 places");
    std::fill(out.begin(), out.begin() + green_packed_count, 0.0);
    std::array<double, nmax + 1> in{};
    for (const Node& n : nodes()) {
        scaled_bessel(n.t, in);
        std::size_t at = 0;
        for (int i = 0; i <= nmax; ++i)
            for (int j = 0; j <= i; ++j) {
                const double wij = n.weight * in[i] * in[j];
                for (int k = 0; k <= j; ++k)
                    out[at++] += wij * in[k];
            }
    }
    for (std::size_t p = 0; p < green_packed_count; ++p)
        out[p] *= four_pi;
}

std::uint64_t green_checksum(std::span<const double> values) {
    std::uint64_t h = 14695981039346656037ull;
    for (double v : values) {
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        for (unsigned char b : bytes) {
            h ^= b;
            h *= 1099511628211ull;
        }
    }
    return h;
}

} // namespace kestro::poisson_boltzmann
