/*
 * Fills the factorial, log-factorial and overlap-coefficient tables and computes the
 * root-mean-square gradient. The binomial table is built on the first call of binomialcoefficient
 * and kept. rmsgrd gets its divisor through cap_degrees_of_freedom, which reads the cap mode and
 * the outside atom counts from shared records, so these must be set before the call.
 */
#include "kestro/core/numeric_utils.h"

#include <array>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/pb_partition.h"
#include "kestro/core/run_options.h"

namespace kestro::constants {

const std::array<double, 25> fc = [] {
    std::array<double, 25> f{};
    f[0] = 1;
    for (std::size_t i = 1; i < f.size(); ++i)
        f[i] = f[i - 1] * static_cast<double>(i);
    return f;
}();

const std::array<double, 25> logfc = [] {
    std::array<double, 25> f{};
    for (std::size_t i = 1; i < f.size(); ++i)
        f[i] = f[i - 1] + std::log(static_cast<double>(i));
    return f;
}();

const std::array<std::array<double, 3>, 21> cc = {
    {{8, 0, 0},         {8, 0, 0},   {4, 0, 0},   {-4, 12, 0},   {4, 0, 0},          {4, 0, 0},
     {-12, 20, 0},      {-6, 30, 0}, {20, 0, 0},  {5, 0, 0},     {3, -30, 35},       {-30, 70, 0},
     {-10, 70, 0},      {35, 0, 0},  {7, 0, 0},   {15, -70, 63}, {7.5, -105, 157.5}, {-70, 210, 0},
     {-17.5, 157.5, 0}, {63, 0, 0},  {10.5, 0, 0}}};

namespace {

constexpr int table_size = 30;

// Pascal's triangle by rows: column 0 is 1 and the rest of row 0 stays 0, which makes the entries
// right of the diagonal 0. The largest entry, C(29, 14) = 77558760, fits 32 bits.
std::array<std::array<std::int32_t, table_size>, table_size> build_table() {
    std::array<std::array<std::int32_t, table_size>, table_size> t{};
    for (int row = 0; row < table_size; ++row)
        t[row][0] = 1;
    for (int row = 1; row < table_size; ++row)
        for (int col = 1; col < table_size; ++col)
            t[row][col] = t[row - 1][col] + t[row - 1][col - 1];
    return t;
}

} // namespace

double binomialcoefficient(std::int32_t n, std::int32_t k) {
    static const auto table = build_table();
    if (n < 1 || n > table_size || k < 1 || k > table_size) {
        fatal_line(" binomialcoefficient: arguments n = " + std::to_string(n) +
                   ", k = " + std::to_string(k) + " outside 1 to 30");
    }
    // Arguments count from 1: (5, 3) reads table[4][2] = C(4, 2) = 6.
    return static_cast<double>(table[n - 1][k - 1]);
}

} // namespace kestro::constants

namespace kestro {

std::int64_t cap_degrees_of_freedom(std::int64_t d, std::int64_t least, const char* who) {
    const int ifcap = run_options::boxi.ifcap;
    if (ifcap != 2 && ifcap != 5)
        return d;
    const std::int32_t water = poisson_boltzmann::outwat, ions = poisson_boltzmann::oution;
    // Widening water first keeps the sum and the product in 64 bits. With d = 3000, outwat 100 and
    // oution 5, 3000 - 3 * 105 = 2685 remain.
    const std::int64_t left = d - 3 * (std::int64_t{water} + ions);
    if (left < least)
        fatal_line(std::string(" ") + who + ": the water cap leaves " + std::to_string(left) +
                   " degrees of freedom: 3 * (outwat " + std::to_string(water) + " + oution " +
                   std::to_string(ions) + ") outside of " + std::to_string(d) + " moving ones");
    return left;
}

double rmsgrd(const double* gradient) {
    const std::int64_t m = 3 * std::int64_t{run_options::mdi.natom_md};
    std::int64_t d = m;
    if (memory_module::memory.ibelly > 0)
        d = 3 * std::int64_t{memory_module::memory.natbel};
    d = cap_degrees_of_freedom(d, 0, "rmsgrd");
    double s = 0.0;
    // The sum runs over all 3 * natom_md components even with a belly; only the divisor shrinks.
    for (std::int64_t i = 0; i < m; ++i)
        s += gradient[i] * gradient[i];
    if (d == 0)
        return 0.0;
    return std::sqrt(s / static_cast<double>(d));
}

} // namespace kestro
