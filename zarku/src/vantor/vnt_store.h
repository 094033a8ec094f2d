// Real arrays kept under a text tag between phases of a run (the transition-state geometry and
// mode for the downhill searches that follow). Tags compare exactly, case kept, trailing blanks
// ignored. Every misuse ends the run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarku::vnt_store {

inline constexpr std::size_t tag_length = 40;

struct Store_type_r {
    std::string tag = std::string(tag_length, ' ');
    std::int32_t size = 0;
    std::vector<double> array;
    bool has_array = false;
    std::unique_ptr<Store_type_r> next;
};

extern bool tinit;
extern std::unique_ptr<Store_type_r> first_r;

void store_initialise();
void store_allocate(std::string_view tag, std::int32_t size);
void store_set(std::string_view tag, std::int32_t size, std::span<const double> values);
void store_get(std::string_view tag, std::int32_t size, std::span<double> values);
// Arrays in storage order, first index fastest; size is the element count.
void store_set_a2(std::string_view tag, std::int32_t size, std::span<const double> values2);
void store_set_a3(std::string_view tag, std::int32_t size, std::span<const double> values3);
void store_get_a2(std::string_view tag, std::int32_t dim1, std::int32_t dim2,
                  std::span<double> values2);
void store_get_a3(std::string_view tag, std::int32_t dim1, std::int32_t dim2, std::int32_t dim3,
                  std::span<double> values3);
void store_delete(std::string_view tag);
void store_delete_all();

} // namespace zarku::vnt_store

namespace zarku::vnt_bspline {

extern bool tinit;
extern std::int32_t nfunc;
extern std::int32_t length;

// Storage for nfunc functions of `length` grid points each; earlier storage is freed first.
void spline_init(std::int32_t length, std::int32_t nfunc);
// Fits function ifunc (1..nfunc) through x, y (length points, ascending x): natural (second
// derivatives 0 at both ends), with given end second derivatives, or with given end slopes.
void spline_create(std::int32_t ifunc, std::span<const double> x, std::span<const double> y);
void spline_create_nonnatural(std::int32_t ifunc, std::span<const double> x,
                              std::span<const double> y, double d2y_first, double d2y_last);
void spline_create_clamped(std::int32_t ifunc, std::span<const double> x, std::span<const double> y,
                           double dy_first, double dy_last);
// Value, slope and second derivative of function ifunc at x (outside the grid the end
// interval's cubic).
void spline_get(std::int32_t ifunc, double x, double& y, double& dydx, double& d2ydx2);
void spline_destroy();

// Second derivatives at the grid points of function ifunc.
std::span<const double> second_derivatives(std::int32_t ifunc);

} // namespace zarku::vnt_bspline
