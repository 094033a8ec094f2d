/*
 * Represents a bias potential in up to four dimensions as cubic B-spline coefficients on a regular
 * grid, evaluates it with its derivatives, adds hills to it, and moves it to and from NetCDF
 * files. A point is turned into a stencil of four nodes per dimension with their coefficient
 * offsets, a kernel gives each node its weight, and for_each_node visits the coefficients to be
 * summed or updated. A grid must first be made by umbrella_init or umbrella_load, which set
 * `ready`; umbrella_fini frees it so that it can be made again.
 */
#include "kestro/sampling/nfe_umbrella.h"

#include <netcdf.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestro/sampling/nfe_utils.h"
#include "lib/fixed_text.h"
#include "lib/netcdf_conventions.h"
#include "lib/netcdf_header.h"

namespace kestro::nfe_umbrella {
namespace {

using nfe_utils::i0;
constexpr std::string_view this_file = nfe_utils::source_name(__FILE__);
// The loops of for_each_node and the sums of contract are written out for four dimensions, so a
// larger limit needs changes there.
constexpr std::size_t dims = max_extents;
// The most coefficients a record can hold.
constexpr std::int64_t max_coeffs =
    std::numeric_limits<std::ptrdiff_t>::max() / static_cast<std::int64_t>(sizeof(double));

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

bool valid_rank(const Umbrella_t& u) {
    return u.nextents >= 1 && u.nextents <= max_extents;
}

std::size_t count_of(const Umbrella_t& u) {
    std::size_t n = 1;
    for (std::int32_t d = 0; d < u.nextents; ++d)
        n *= at(u.extents[at(d)]);
    return n;
}

void allocate(Umbrella_t& u, std::size_t n, int line) {
    try {
        u.coeffs.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        nfe_utils::out_of_memory(this_file, line);
    } catch (const std::length_error&) {
        nfe_utils::out_of_memory(this_file, line);
    }
}

// M4 and its first two derivatives; the argument lies in [-2, 2).
double m4(double u) {
    // The four pieces of the cubic B-spline join with equal value, slope and curvature. At
    // arguments -1, 0 and 1 it is 1/6, 2/3 and 1/6, and the four weights of a point add up to 1.
    // Arguments must lie in the range, since beyond 2 the last piece turns negative.
    if (u < -1)
        return (2 + u) * (2 + u) * (2 + u) / 6;
    if (u < 0)
        return 2.0 / 3 - u * u * (2 + u) / 2;
    if (u < 1)
        return 2.0 / 3 + u * u * (u - 2) / 2;
    return (2 - u) * (2 - u) * (2 - u) / 6;
}
// The derivative is per grid interval, so callers divide by the spacing. The four weights of a
// point add up to 0: equal coefficients have no slope.
double m4_d(double u) {
    if (u < -1)
        return (2 + u) * (2 + u) / 2;
    if (u < 0)
        return -u * (3 * u + 4) / 2;
    if (u < 1)
        return u * (3 * u - 4) / 2;
    return -(2 - u) * (2 - u) / 2;
}
double m4_d2(double u) {
    if (u < -1)
        return 2 + u;
    if (u < 0)
        return -(3 * u + 2);
    if (u < 1)
        return 3 * u - 2;
    return 2 - u;
}
// Falls to 0 with zero slope at -2 and 2, so a hill ends smoothly within four nodes. The factor
// makes a hill on an inner node have height 1 there: the weights are 48/41 at the node and 27/41
// at its neighbours, and the spline value is 2/3 * 48/41 + 2 * 1/6 * 27/41 = 1.
double hill_weight(double s) {
    const double q = (s / 2) * (s / 2) - 1;
    return (48.0 / 41.0) * q * q;
}

// The stencil of a point: per dimension the four node arguments and the coefficient offsets of
// the nodes (-1 for a node beyond a non-periodic edge). Dimensions past n have one node of
// offset 0 whose weights the caller sets to 1 (value) and 0 (derivatives).
struct Stencil {
    std::array<std::array<double, 4>, dims> s{};
    std::array<std::array<std::int64_t, 4>, dims> off{};
    std::array<int, dims> count{1, 1, 1, 1};
    // A coordinate that is not a finite number: there is no stencil.
    bool finite = true;
};

Stencil stencil_of(const Umbrella_t& u, std::span<const double> x) {
    Stencil st;
    // Built from the last dimension backwards, as the last one varies fastest. With extents 10 and
    // 20 the strides are 20 and 1, so node (3, 7) is coefficient 67.
    std::int64_t stride = 1;
    for (std::int32_t d = u.nextents - 1; d >= 0; --d) {
        const std::size_t k = at(d);
        const double ud = (x[k] - u.origin[k]) / u.spacing[k];
        if (!std::isfinite(ud)) {
            st.finite = false;
            return st;
        }
        // The nodes run from one before the point's interval to one after it. With origin 0,
        // spacing 0.5 and x = 1.6, ud is 3.2, the nodes are 2, 3, 4 and 5, and the arguments 1.2,
        // 0.2, -0.8 and -1.8.
        const double m = std::floor(ud);
        const double e = u.extents[k];
        st.count[k] = 4;
        for (int j = 0; j < 4; ++j) {
            const double node = m - 1 + j;
            st.s[k][at(j)] = ud - node;
            // Kept in double until it lies on the grid, since the node of a far point may not fit
            // an integer.
            double mapped = node;
            if (u.periodicity[k]) {
                // fmod keeps the sign of the node, so with 36 nodes -1 gives -1 and is moved up to
                // 35, while 36 gives 0.
                mapped = std::fmod(node, e);
                if (mapped < 0)
                    mapped += e;
            } else if (node < 0 || node > e - 1) {
                st.off[k][at(j)] = -1;
                continue;
            }
            st.off[k][at(j)] = static_cast<std::int64_t>(mapped) * stride;
        }
        stride *= u.extents[k];
    }
    return st;
}

// Per-dimension weights of the four stencil nodes.
using Weights = std::array<std::array<double, 4>, dims>;

Weights weights_of(const Stencil& st, std::int32_t n, double (*kernel)(double), double pad) {
    Weights w{};
    for (std::size_t d = 0; d < dims; ++d) {
        // A missing dimension has a single node of weight `pad`: 1 leaves the products as they
        // are, and 0 in the derivative weights makes that dimension's sum 0.
        if (d >= at(n)) {
            w[d][0] = pad;
            continue;
        }
        for (std::size_t j = 0; j < 4; ++j)
            w[d][j] = kernel(st.s[d][j]);
    }
    return w;
}

// Calls f(offset, j) for every node of the stencil that lies on the grid, j the four node
// numbers.
template <class F> void for_each_node(const Stencil& st, F&& f) {
    // A node with a negative offset adds nothing, as if its coefficient were 0. The bias therefore
    // fades over two intervals past a non-periodic edge and is 0 beyond. A missing dimension
    // passes its loop once with offset 0.
    for (int a = 0; a < st.count[0]; ++a) {
        const std::int64_t oa = st.off[0][at(a)];
        if (oa < 0)
            continue;
        for (int b = 0; b < st.count[1]; ++b) {
            const std::int64_t ob = st.off[1][at(b)];
            if (ob < 0)
                continue;
            for (int c = 0; c < st.count[2]; ++c) {
                const std::int64_t oc = st.off[2][at(c)];
                if (oc < 0)
                    continue;
                for (int d = 0; d < st.count[3]; ++d) {
                    const std::int64_t od = st.off[3][at(d)];
                    if (od < 0)
                        continue;
                    f(static_cast<std::size_t>(oa + ob + oc + od),
                      std::array<std::size_t, dims>{at(a), at(b), at(c), at(d)});
                }
            }
        }
    }
}

void check_evaluable(const Umbrella_t& u, std::span<const double> x) {
    NFE_ASSERT(u.ready);
    NFE_ASSERT(valid_rank(u));
    NFE_ASSERT(!u.coeffs.empty());
    NFE_ASSERT(x.size() >= at(u.nextents));
}

// The value with, for each dimension, the sum with that dimension's weights taken from `dw`
// (its derivative of some order) instead of `w`.
struct Sums {
    double v = 0;
    std::array<double, dims> dv{};
};

// One pass gives the value and all derivative sums; with m4_d in `dw` they form the gradient, with
// m4_d2 the terms of the Laplacian.
Sums contract(const Umbrella_t& u, const Stencil& st, const Weights& w, const Weights& dw) {
    Sums out;
    for_each_node(st, [&](std::size_t p, const std::array<std::size_t, dims>& j) {
        const double c = u.coeffs[p];
        const double w0 = w[0][j[0]], w1 = w[1][j[1]], w2 = w[2][j[2]], w3 = w[3][j[3]];
        const double w23 = w2 * w3, w01 = w0 * w1;
        out.v += c * w01 * w23;
        out.dv[0] += c * dw[0][j[0]] * w1 * w23;
        out.dv[1] += c * w0 * dw[1][j[1]] * w23;
        out.dv[2] += c * w01 * dw[2][j[2]] * w3;
        out.dv[3] += c * w01 * w2 * dw[3][j[3]];
    });
    return out;
}

std::string library_message(int status) {
    std::string_view text(nc_strerror(status));
    return std::string(trim_right(text.substr(0, 80)));
}

// The NetCDF file of one load or save: a failed call closes it and ends the run.
class Nc_file {
public:
    Nc_file(std::string_view op, std::string_view file)
        : prefix_(std::string(op) + "(filename='" + std::string(trim_right(file)) + "') : ") {}
    ~Nc_file() { close(); }
    Nc_file(const Nc_file&) = delete;
    Nc_file& operator=(const Nc_file&) = delete;

    void check_rc(int status) {
        if (status != NC_NOERR)
            fail(library_message(status));
    }
    // The file is closed first, as fatal does not come back.
    [[noreturn]] void fail(std::string_view what) {
        close();
        nfe_utils::fatal(prefix_ + std::string(what));
    }
    // The id of -1 marks no open file, so a second close, such as that of the destructor, does
    // nothing. The library's status is dropped here; umbrella_save tests it itself.
    void close() {
        if (id >= 0)
            nc_close(id);
        id = -1;
    }
    int id = -1;

private:
    std::string prefix_;
};

std::string c_path(std::string_view file) {
    return std::string(trim_right(file));
}

} // namespace

void m4_vd2v(double u, double& value, double& d2) {
    value = m4(u);
    d2 = m4_d2(u);
}

void umbrella_init(Umbrella_t& self, std::int32_t n, std::span<const std::int32_t> extents,
                   std::span<const double> origin, std::span<const double> spacing,
                   std::span<const bool> periodicity) {
    NFE_ASSERT(!self.ready);
    NFE_ASSERT(n >= 1 && n <= max_extents);
    NFE_ASSERT(extents.size() >= at(n) && origin.size() >= at(n) && spacing.size() >= at(n) &&
               periodicity.size() >= at(n));
    // Built aside and moved in at the end, so `self` never holds a grid that is half set.
    Umbrella_t u;
    u.nextents = n;
    std::int64_t count = 1;
    for (std::int32_t d = 0; d < n; ++d) {
        const std::size_t k = at(d);
        NFE_ASSERT(extents[k] >= min_extent);
        NFE_ASSERT(spacing[k] > 0);
        // Divides instead of multiplying, so the test itself cannot overflow.
        NFE_ASSERT(count <= max_coeffs / extents[k]);
        count *= extents[k];
        u.extents[k] = extents[k];
        u.origin[k] = origin[k];
        u.spacing[k] = spacing[k];
        u.periodicity[k] = periodicity[k];
    }
    allocate(u, static_cast<std::size_t>(count), __LINE__);
    u.ready = true;
    self = std::move(u);
}

void umbrella_fini(Umbrella_t& self) {
    NFE_ASSERT(self.ready);
    NFE_ASSERT(!self.coeffs.empty());
    // Assigning an empty vector gives the memory back, which clear() would not.
    self.coeffs = std::vector<double>();
    self.ready = false;
}

void umbrella_load(Umbrella_t& self, std::string_view file) {
    NFE_ASSERT(!self.ready);
    const std::string path = c_path(file);
    Nc_file nc("umbrella_load", file);
    const std::string fault = netcdf_header::check(path);
    if (!fault.empty())
        nc.fail(fault);
    nc.check_rc(nc_open(path.c_str(), NC_NOWRITE, &nc.id));

    // Each attribute must hold the values the dimension count calls for, no more and no fewer.
    const auto check_length = [&](const char* name, std::size_t want) {
        std::size_t len = 0;
        nc.check_rc(nc_inq_attlen(nc.id, NC_GLOBAL, name, &len));
        if (len != want)
            nc.fail(std::string("attribute '") + name + "' holds " + std::to_string(len) +
                    (len == 1 ? " value" : " values") + " instead of " + std::to_string(want));
    };
    // The library's attribute readers write as many values as the attribute holds, whatever room
    // the caller has. The length is therefore tested before each read: one value for `n` here,
    // then n values for the arrays, which have room for `dims`.
    check_length("nextents", 1);
    std::int32_t n = 0;
    nc.check_rc(nc_get_att_int(nc.id, NC_GLOBAL, "nextents", &n));
    if (n < 1 || n > max_extents)
        nc.fail("nextents is out of range (" + i0(n) + ")");

    Umbrella_t u;
    u.nextents = n;
    std::array<std::int32_t, dims> periodic{};
    for (const char* name : {"extents", "periodicity", "origin", "spacing"})
        check_length(name, at(n));
    nc.check_rc(nc_get_att_int(nc.id, NC_GLOBAL, "extents", u.extents.data()));
    nc.check_rc(nc_get_att_int(nc.id, NC_GLOBAL, "periodicity", periodic.data()));
    nc.check_rc(nc_get_att_double(nc.id, NC_GLOBAL, "origin", u.origin.data()));
    nc.check_rc(nc_get_att_double(nc.id, NC_GLOBAL, "spacing", u.spacing.data()));

    std::int64_t count = 1;
    for (std::int32_t d = 0; d < n; ++d) {
        const std::size_t k = at(d);
        // The file must satisfy the same rules as the arguments of umbrella_init, but a breach is
        // reported with the file's name. Finiteness of the spacing is tested before its sign
        // because NaN would pass the `<= 0` test.
        if (u.extents[k] < min_extent)
            nc.fail("extents(" + i0(d + 1) + ").lt." + i0(min_extent));
        if (!std::isfinite(u.spacing[k]))
            nc.fail("spacing(" + i0(d + 1) + ") is not a finite number");
        if (u.spacing[k] <= 0)
            nc.fail("spacing(" + i0(d + 1) + ").le.0");
        if (!std::isfinite(u.origin[k]))
            nc.fail("origin(" + i0(d + 1) + ") is not a finite number");
        u.periodicity[k] = periodic[k] != 0;
        if (count > max_coeffs / u.extents[k])
            nc.fail("the product of the extents is larger than " + std::to_string(max_coeffs));
        count *= u.extents[k];
    }

    int dimid = -1;
    std::size_t len = 0;
    // The length has to agree with the extents, or the offsets of stencil_of would point at wrong
    // coefficients or past the end.
    nc.check_rc(nc_inq_dimid(nc.id, "row-major", &dimid));
    nc.check_rc(nc_inq_dimlen(nc.id, dimid, &len));
    if (len != static_cast<std::size_t>(count))
        nc.fail("number of 'coeffs' is wrong");
    int varid = -1, ndims = 0;
    nc.check_rc(nc_inq_varid(nc.id, "coeffs", &varid));
    // The whole variable is read into N values: it must lie over that one dimension.
    nc.check_rc(nc_inq_varndims(nc.id, varid, &ndims));
    int vardim = -1;
    if (ndims == 1)
        nc.check_rc(nc_inq_vardimid(nc.id, varid, &vardim));
    if (ndims != 1 || vardim != dimid)
        nc.fail("number of 'coeffs' is wrong");

    allocate(u, static_cast<std::size_t>(count), __LINE__);
    nc.check_rc(nc_get_var_double(nc.id, varid, u.coeffs.data()));
    // One bad coefficient would spoil every point whose stencil reaches it.
    for (std::size_t p = 0; p < u.coeffs.size(); ++p)
        if (!std::isfinite(u.coeffs[p]))
            nc.fail("coeffs(" + std::to_string(p + 1) + ") is not a finite number");
    nc.close();
    u.ready = true;
    self = std::move(u);
}

void umbrella_save(const Umbrella_t& self, std::string_view file) {
    NFE_ASSERT(self.ready);
    NFE_ASSERT(valid_rank(self));
    NFE_ASSERT(!self.coeffs.empty());
    const std::string path = c_path(file);
    Nc_file nc("umbrella_save", file);
    const std::size_t n = at(self.nextents);
    // The flags go out as the integers 0 and 1; umbrella_load takes any nonzero value as true.
    std::array<std::int32_t, dims> periodic{};
    for (std::size_t d = 0; d < n; ++d)
        periodic[d] = self.periodicity[d] ? 1 : 0;
    // The library removes a file its create fails on: one that cannot be written stays.
    if (const std::string why = velmonetcdf_mod::cannot_overwrite(path); !why.empty())
        nc.fail(why);
    nc.check_rc(nc_create(path.c_str(), NC_CLOBBER, &nc.id));
    nc.check_rc(nc_put_att_int(nc.id, NC_GLOBAL, "nextents", NC_INT, 1, &self.nextents));
    nc.check_rc(nc_put_att_int(nc.id, NC_GLOBAL, "extents", NC_INT, n, self.extents.data()));
    nc.check_rc(nc_put_att_int(nc.id, NC_GLOBAL, "periodicity", NC_INT, n, periodic.data()));
    nc.check_rc(nc_put_att_double(nc.id, NC_GLOBAL, "origin", NC_DOUBLE, n, self.origin.data()));
    nc.check_rc(nc_put_att_double(nc.id, NC_GLOBAL, "spacing", NC_DOUBLE, n, self.spacing.data()));
    int dimid = -1, varid = -1;
    // umbrella_load looks for this dimension name and for the name of the variable, so both are
    // part of the file format.
    nc.check_rc(nc_def_dim(nc.id, "row-major", self.coeffs.size(), &dimid));
    nc.check_rc(nc_def_var(nc.id, "coeffs", NC_DOUBLE, 1, &dimid, &varid));
    nc.check_rc(nc_enddef(nc.id));
    nc.check_rc(nc_put_var_double(nc.id, varid, self.coeffs.data()));
    // Closing may still write buffered data, so its status is checked. The id is cleared first to
    // keep check_rc from closing the same file again.
    const int id = nc.id;
    nc.id = -1;
    nc.check_rc(nc_close(id));
}

std::int32_t umbrella_nextents(const Umbrella_t& self) {
    NFE_ASSERT(self.ready);
    return self.nextents;
}

std::int32_t umbrella_extent(const Umbrella_t& self, std::int32_t d) {
    NFE_ASSERT(self.ready);
    NFE_ASSERT(d >= 1 && d <= self.nextents);
    return self.extents[at(d - 1)];
}

double umbrella_origin(const Umbrella_t& self, std::int32_t d) {
    NFE_ASSERT(self.ready);
    NFE_ASSERT(d >= 1 && d <= self.nextents);
    return self.origin[at(d - 1)];
}

double umbrella_spacing(const Umbrella_t& self, std::int32_t d) {
    NFE_ASSERT(self.ready);
    NFE_ASSERT(d >= 1 && d <= self.nextents);
    return self.spacing[at(d - 1)];
}

bool umbrella_periodicity(const Umbrella_t& self, std::int32_t d) {
    NFE_ASSERT(self.ready);
    NFE_ASSERT(d >= 1 && d <= self.nextents);
    return self.periodicity[at(d - 1)];
}

// The coefficients are not the values at the nodes: on an inner node i of a one-dimensional grid
// the result is c[i-1]/6 + 2c[i]/3 + c[i+1]/6.
double umbrella_eval_v(const Umbrella_t& self, std::span<const double> x) {
    check_evaluable(self, x);
    const Stencil st = stencil_of(self, x);
    if (!st.finite)
        return std::numeric_limits<double>::quiet_NaN();
    const Weights w = weights_of(st, self.nextents, m4, 1.0);
    double v = 0;
    for_each_node(st, [&](std::size_t p, const std::array<std::size_t, dims>& j) {
        const double w01 = w[0][j[0]] * w[1][j[1]], w23 = w[2][j[2]] * w[3][j[3]];
        v += self.coeffs[p] * w01 * w23;
    });
    return v;
}

void umbrella_eval_vdv(const Umbrella_t& self, std::span<const double> x, double& v,
                       std::span<double> g) {
    check_evaluable(self, x);
    NFE_ASSERT(g.size() >= at(self.nextents));
    const std::size_t n = at(self.nextents);
    v = 0;
    for (std::size_t d = 0; d < n; ++d)
        g[d] = 0;
    const Stencil st = stencil_of(self, x);
    // A point with no stencil gives NaN in the value and in each component, so the caller can see
    // it.
    if (!st.finite) {
        v = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t d = 0; d < n; ++d)
            g[d] = v;
        return;
    }
    const Sums s = contract(self, st, weights_of(st, self.nextents, m4, 1.0),
                            weights_of(st, self.nextents, m4_d, 0.0));
    v = s.v;
    // Converts from grid intervals to the units of x. Entries of g past the grid's dimensions are
    // left alone.
    for (std::size_t d = 0; d < n; ++d)
        g[d] = s.dv[d] / self.spacing[d];
}

void umbrella_eval_laplacian(const Umbrella_t& self, std::span<const double> x, double& v,
                             double& l) {
    check_evaluable(self, x);
    v = 0;
    l = 0;
    const Stencil st = stencil_of(self, x);
    if (!st.finite) {
        v = l = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const Sums s = contract(self, st, weights_of(st, self.nextents, m4, 1.0),
                            weights_of(st, self.nextents, m4_d2, 0.0));
    v = s.v;
    for (std::size_t d = 0; d < at(self.nextents); ++d)
        l += s.dv[d] / (self.spacing[d] * self.spacing[d]);
}

void umbrella_hill(Umbrella_t& self, std::span<const double> x, double h) {
    check_evaluable(self, x);
    const Stencil st = stencil_of(self, x);
    // A hill at no finite point would spoil every coefficient it touched.
    NFE_ASSERT(st.finite && std::isfinite(h));
    const Weights w = weights_of(st, self.nextents, hill_weight, 1.0);
    for_each_node(st, [&](std::size_t p, const std::array<std::size_t, dims>& j) {
        // Across a periodic edge the hill wraps to the other side; past a non-periodic one that
        // part of it is dropped.
        self.coeffs[p] += h * ((w[0][j[0]] * w[1][j[1]]) * (w[2][j[2]] * w[3][j[3]]));
    });
}

void umbrella_wt_mod(Umbrella_t& self, double t, double s) {
    NFE_ASSERT(self.ready);
    NFE_ASSERT(valid_rank(self));
    // The value is linear in the coefficients, so this scales the bias and its derivatives
    // everywhere by the same factor: t = 300 and s = 2700 give about 1.111. s must not be 0.
    const double factor = 1 + t / s;
    for (double& c : self.coeffs)
        c *= factor;
}

void umbrella_copy(Umbrella_t& target, const Umbrella_t& source) {
    NFE_ASSERT(target.ready && source.ready);
    NFE_ASSERT(valid_rank(target) && valid_rank(source));
    NFE_ASSERT(target.nextents == source.nextents);
    // Coefficients mean the same bias only on the same grid.
    for (std::size_t d = 0; d < at(target.nextents); ++d) {
        // The comparisons are exact, so both grids must come from the same numbers, not from ones
        // equal up to rounding.
        NFE_ASSERT(target.extents[d] == source.extents[d]);
        NFE_ASSERT(target.periodicity[d] == source.periodicity[d]);
        NFE_ASSERT(target.origin[d] == source.origin[d]);
        NFE_ASSERT(target.spacing[d] == source.spacing[d]);
    }
    NFE_ASSERT(target.coeffs.size() == source.coeffs.size());
    target.coeffs = source.coeffs;
}

void umbrella_swap(Umbrella_t& a, Umbrella_t& b) {
    // Exchanges the `ready` flags too, so either grid may be one that is not set up.
    std::swap(a, b);
}

void umbrella_transfer(Umbrella_t& target, const Umbrella_t& source) {
    NFE_ASSERT(target.ready && source.ready);
    NFE_ASSERT(valid_rank(target) && valid_rank(source));
    NFE_ASSERT(target.nextents == source.nextents);
    const std::size_t n = at(target.nextents);
    NFE_ASSERT(target.coeffs.size() == count_of(target));
    std::array<std::int64_t, dims> k{};
    std::array<double, dims> x{};
    // The source is read while the target is written, so the two must be different objects. Their
    // extents, origins and spacings may differ.
    for (std::size_t p = 0; p < target.coeffs.size(); ++p) {
        // Node numbers of position p, the last dimension fastest.
        std::size_t rest = p;
        // With extents 3 and 4, p = 7 gives 7 % 4 = 3 in the last dimension, then 7 / 4 = 1 in the
        // first.
        for (std::size_t d = n; d-- > 0;) {
            const auto e = static_cast<std::size_t>(target.extents[d]);
            k[d] = static_cast<std::int64_t>(rest % e);
            rest /= e;
            x[d] = target.origin[d] + static_cast<double>(k[d]) * target.spacing[d];
        }
        target.coeffs[p] = umbrella_eval_v(source, std::span<const double>(x.data(), n));
    }
}

} // namespace kestro::nfe_umbrella
