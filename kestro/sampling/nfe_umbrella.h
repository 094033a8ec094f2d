// The gridded bias of adaptively biased MD: a tensor-product cubic B-spline over one to four
// collective variables on a regular grid (each dimension periodic or not), with evaluation of
// value, gradient and Laplacian, hill deposition, well-tempered rescaling, resampling onto
// another grid, and its NetCDF file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestro::nfe_umbrella {

inline constexpr std::int32_t max_extents = 4;
// The fewest grid nodes of a dimension.
inline constexpr std::int32_t min_extent = 5;

struct Umbrella_t {
    std::int32_t nextents = 0;
    std::array<std::int32_t, max_extents> extents{};
    std::array<bool, max_extents> periodicity{};
    std::array<double, max_extents> origin{};
    std::array<double, max_extents> spacing{};
    // Row-major: dimension 1 varies slowest.
    std::vector<double> coeffs;
    bool ready = false;
};

// The first n entries of each array describe the grid; every coefficient starts at 0.
void umbrella_init(Umbrella_t& self, std::int32_t n, std::span<const std::int32_t> extents,
                   std::span<const double> origin, std::span<const double> spacing,
                   std::span<const bool> periodicity);
void umbrella_fini(Umbrella_t& self);

// Reads a file written by umbrella_save into a record that is not set up; a malformed file
// ends the run with a message naming the file and what is wrong.
void umbrella_load(Umbrella_t& self, std::string_view file);
// Writes the record, replacing any file of that name.
void umbrella_save(const Umbrella_t& self, std::string_view file);

std::int32_t umbrella_nextents(const Umbrella_t& self);
// Dimension d counts from 1.
std::int32_t umbrella_extent(const Umbrella_t& self, std::int32_t d);
double umbrella_origin(const Umbrella_t& self, std::int32_t d);
double umbrella_spacing(const Umbrella_t& self, std::int32_t d);
bool umbrella_periodicity(const Umbrella_t& self, std::int32_t d);

double umbrella_eval_v(const Umbrella_t& self, std::span<const double> x);
void umbrella_eval_vdv(const Umbrella_t& self, std::span<const double> x, double& v,
                       std::span<double> g);
// l is the sum of the second derivatives along every dimension.
void umbrella_eval_laplacian(const Umbrella_t& self, std::span<const double> x, double& v,
                             double& l);

// Adds a bell of height h centred on x: (48/41)(1 - s^2/4)^2 per dimension at a node s
// spacings away, so that the bias rises by h at a node hill-centred away from any edge.
void umbrella_hill(Umbrella_t& self, std::span<const double> x, double h);
// Every coefficient times 1 + t/s.
void umbrella_wt_mod(Umbrella_t& self, double t, double s);

// The source's coefficients into the target; both on the same grid.
void umbrella_copy(Umbrella_t& target, const Umbrella_t& source);
void umbrella_swap(Umbrella_t& a, Umbrella_t& b);
// Each node of the target takes the source's value at that node's position.
void umbrella_transfer(Umbrella_t& target, const Umbrella_t& source);

// The cubic B-spline M4(u) (support [-2, 2)) and its second derivative.
void m4_vd2v(double u, double& value, double& d2);

} // namespace kestro::nfe_umbrella
