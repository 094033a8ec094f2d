/*
 * Keeps two independent sets of process-wide state: a linked list of tagged arrays of doubles, and
 * a table of cubic splines that share one grid length. An array has to be allocated under its tag
 * before it can be set or read, and each copy in or out must name exactly the size it was
 * allocated with. For the splines, initialisation sizes the tables, a create call stores one
 * function's grid and solves for its second derivatives, and evaluation then needs only those
 * stored numbers. Both halves have a flag that records whether they are initialised.
 */
#include "zarku/src/vantor/vnt_store.h"

#include <algorithm>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_store {

bool tinit = false;
// Head of the list; each record owns the next, so dropping a record without first moving its next
// pointer out would drop the whole tail.
std::unique_ptr<Store_type_r> first_r;

namespace {

std::string padded_tag(std::string_view tag) {
    std::string t(tag.substr(0, std::min(tag.size(), tag_length)));
    t.resize(tag_length, ' ');
    return t;
}

// Trailing blanks are trimmed on both sides because stored tags are padded to tag_length while
// callers pass them unpadded.
bool matches(const Store_type_r& r, std::string_view tag) {
    return vnt_util::trim_trailing(r.tag) == vnt_util::trim_trailing(tag);
}

Store_type_r* find(std::string_view tag) {
    for (Store_type_r* r = first_r.get(); r; r = r->next.get())
        if (matches(*r, tag))
            return r;
    return nullptr;
}

// Prints the tag itself first, since the message handed to vnt_fail does not contain it.
[[noreturn]] void not_found(std::string_view tag, std::string_view message) {
    kestro::units::write_line(vnt_global::stdout_unit,
                              "Storage tag " + std::string(tag) + " not found!");
    vnt_fail(message);
}

Store_type_r& record_to_set(std::string_view tag, std::int32_t size) {
    Store_type_r* r = find(tag);
    if (!r)
        not_found(tag, "Storage tag to set not found");
    if (size != r->size)
        vnt_fail("Storage set size inconsistent");
    return *r;
}

Store_type_r& record_to_get(std::string_view tag, std::int32_t size) {
    Store_type_r* r = find(tag);
    if (!r)
        not_found(tag, "Storage tag to get not found");
    if (size != r->size)
        vnt_fail("Storage get size inconsistent");
    return *r;
}

// The sizes must be equal, not merely large enough, so a partial write is refused. The caller's
// span must hold at least size elements.
void set(std::string_view tag, std::int32_t size, std::span<const double> values) {
    Store_type_r& r = record_to_set(tag, size);
    if (size > 0)
        std::copy_n(values.begin(), size, r.array.begin());
}

void get(std::string_view tag, std::int32_t size, std::span<double> values) {
    Store_type_r& r = record_to_get(tag, size);
    if (size > 0)
        std::copy_n(r.array.begin(), size, values.begin());
}

} // namespace

void store_initialise() {
    if (tinit)
        vnt_fail("store is already initialised");
    first_r = std::make_unique<Store_type_r>();
    tinit = true;
}

// Requires store_initialise first, because the walk to the end dereferences first_r. A tag that is
// already in the list is refused.
void store_allocate(std::string_view tag, std::int32_t size) {
    if (find(tag))
        vnt_fail("Store tag aleady allocated");
    Store_type_r* last = first_r.get();
    while (last->next)
        last = last->next.get();
    // A last record of size zero counts as vacant and is filled in place; this is how the blank
    // head made by store_initialise receives the first array.
    if (last->size > 0) {
        last->next = std::make_unique<Store_type_r>();
        last = last->next.get();
    }
    last->tag = padded_tag(tag);
    last->size = size;
    if (last->has_array)
        kestro::units::write_list(
            kestro::units::run_log,
            {"shape(this%array)", static_cast<long long>(last->array.size())});
    last->array.assign(static_cast<std::size_t>(std::max(size, 0)), 0.0);
    last->has_array = true;
}

void store_set(std::string_view tag, std::int32_t size, std::span<const double> values) {
    set(tag, size, values);
}
void store_get(std::string_view tag, std::int32_t size, std::span<double> values) {
    get(tag, size, values);
}
void store_set_a2(std::string_view tag, std::int32_t size, std::span<const double> values2) {
    set(tag, size, values2);
}
void store_set_a3(std::string_view tag, std::int32_t size, std::span<const double> values3) {
    set(tag, size, values3);
}
// The array is stored flat, so only the product of the dimensions is compared: a 3 by 4 request
// matches any record of size 12. Element order is whatever the caller used when setting it.
void store_get_a2(std::string_view tag, std::int32_t dim1, std::int32_t dim2,
                  std::span<double> values2) {
    get(tag, dim1 * dim2, values2);
}
void store_get_a3(std::string_view tag, std::int32_t dim1, std::int32_t dim2, std::int32_t dim3,
                  std::span<double> values3) {
    get(tag, dim1 * dim2 * dim3, values3);
}

void store_delete(std::string_view tag) {
    // A matching head is replaced by its successor. If it is the only record, it is blanked
    // instead of freed, so first_r stays non-null and store_allocate can reuse it.
    if (first_r && matches(*first_r, tag)) {
        if (first_r->next) {
            first_r = std::move(first_r->next);
        } else {
            first_r->array.clear();
            first_r->has_array = false;
            first_r->tag = std::string(tag_length, ' ');
            first_r->size = 0;
        }
        return;
    }
    for (Store_type_r* prev = first_r.get(); prev && prev->next; prev = prev->next.get()) {
        if (matches(*prev->next, tag)) {
            prev->next = std::move(prev->next->next);
            return;
        }
    }
    not_found(tag, "Storage tag to delete not found");
}

void store_delete_all() {
    if (!tinit)
        return;
    // Unlinked one by one: a long list must not recurse through its destructors.
    while (first_r)
        first_r = std::move(first_r->next);
    tinit = false;
}

} // namespace zarku::vnt_store

namespace zarku::vnt_bspline {

bool tinit = false;
std::int32_t nfunc = 0;
std::int32_t length = 0;

namespace {

using namespace vnt_allocate;

Real2 gridx;
Real2 gridy;
// Second derivative at each grid point, one column per function; together with gridx and gridy it
// is all that spline_get evaluates from.
Real2 grid_d2ydx2;
Logical1 created;

// The tinit test comes first because nfunc keeps its old value after spline_destroy and would
// otherwise let an index through.
void check_function(std::int32_t ifunc, std::string_view where) {
    const std::string w(where);
    if (!tinit)
        vnt_fail(w + " must not be called before spline_init!");
    if (ifunc < 1)
        vnt_fail("ifunc < 1 in " + w);
    if (ifunc > nfunc)
        vnt_fail("ifunc > nfunc in " + w);
}

void store_grid(std::int32_t ifunc, std::span<const double> x, std::span<const double> y) {
    check_function(ifunc, "spline_create");
    for (std::int32_t k = 1; k <= length; ++k) {
        gridx(k, ifunc) = x[k - 1];
        gridy(k, ifunc) = y[k - 1];
    }
}

// Tridiagonal recurrence with back-substitution, given end second derivatives.
void fit_second_derivatives(std::int32_t f, double b_first, double b_last) {
    // The sweep builds c and u so that each second derivative equals c[k] times the next one plus
    // u[k]. With c[1] zero, the first point gets exactly b_first. For x = 0, 1, 2 and y = 0, 1, 0
    // with zero ends, sig is 0.5, p is 2, c[2] is -0.25 and u[2] is -3, so the middle second
    // derivative is -3.
    const std::int32_t n = length;
    std::vector<double> c(static_cast<std::size_t>(n) + 1), u(static_cast<std::size_t>(n) + 1);
    c[1] = 0.0;
    u[1] = b_first;
    for (std::int32_t k = 2; k <= n - 1; ++k) {
        const double xm = gridx(k - 1, f), x0 = gridx(k, f), xp = gridx(k + 1, f);
        const double ym = gridy(k - 1, f), y0 = gridy(k, f), yp = gridy(k + 1, f);
        const double sig = (x0 - xm) / (xp - xm);
        const double p = sig * c[k - 1] + 2.0;
        c[k] = (sig - 1.0) / p;
        u[k] =
            (6.0 * ((yp - y0) / (xp - x0) - (y0 - ym) / (x0 - xm)) / (xp - xm) - sig * u[k - 1]) /
            p;
    }
    grid_d2ydx2(n, f) = b_last;
    // Runs downwards because each value depends on the one after it, starting from b_last.
    for (std::int32_t k = n - 1; k >= 1; --k)
        grid_d2ydx2(k, f) = c[k] * grid_d2ydx2(k + 1, f) + u[k];
    created(f) = 1;
}

} // namespace

void spline_init(std::int32_t length_in, std::int32_t nfunc_in) {
    // Calling this again discards every existing spline, so all of them must be created anew.
    if (created.allocated())
        spline_destroy();
    nfunc = nfunc_in;
    length = length_in;
    if (nfunc < 1 || length < 1)
        vnt_fail("wrong parameters to spline_init");
    tinit = true;
    allocate_l1(created, nfunc);
    allocate_r2(gridx, length, nfunc);
    allocate_r2(gridy, length, nfunc);
    allocate_r2(grid_d2ydx2, length, nfunc);
    std::fill(created.flat().begin(), created.flat().end(), std::uint8_t{0});
}

// Zero second derivatives at both ends give the natural spline. The x values must ascend strictly,
// as the fit divides by their differences.
void spline_create(std::int32_t ifunc, std::span<const double> x, std::span<const double> y) {
    store_grid(ifunc, x, y);
    fit_second_derivatives(ifunc, 0.0, 0.0);
}

void spline_create_nonnatural(std::int32_t ifunc, std::span<const double> x,
                              std::span<const double> y, double d2y_first, double d2y_last) {
    store_grid(ifunc, x, y);
    fit_second_derivatives(ifunc, d2y_first, d2y_last);
}

// Fixes the slopes at both ends instead of the second derivatives. The unknowns are half the
// second derivatives: the first and last rows impose the end slopes, the rows between make the
// slope continuous at inner points. The system is held as a dense n by n matrix, so memory grows
// with the square of the grid length.
void spline_create_clamped(std::int32_t ifunc, std::span<const double> x, std::span<const double> y,
                           double dy_first, double dy_last) {
    store_grid(ifunc, x, y);
    const std::int32_t n = length;
    if (n < 2)
        vnt_fail("A clamped spline needs at least two grid points");
    const std::int32_t f = ifunc;
    const auto h = [&](std::int32_t k) { return gridx(k + 1, f) - gridx(k, f); };
    const auto slope = [&](std::int32_t k) { return (gridy(k + 1, f) - gridy(k, f)) / h(k); };
    std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0), r(static_cast<std::size_t>(n));
    const auto at = [&](std::int32_t i, std::int32_t j) -> double& {
        return a[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * n];
    };
    at(1, 1) = -(2.0 / 3.0) * h(1);
    at(1, 2) = -(1.0 / 3.0) * h(1);
    r[0] = dy_first - slope(1);
    for (std::int32_t k = 2; k <= n - 1; ++k) {
        at(k, k - 1) = h(k - 1);
        at(k, k) = 2.0 * (gridx(k + 1, f) - gridx(k - 1, f));
        at(k, k + 1) = h(k);
        r[k - 1] = 3.0 * (slope(k) - slope(k - 1));
    }
    at(n, n - 1) = (1.0 / 3.0) * h(n - 1);
    at(n, n) = (2.0 / 3.0) * h(n - 1);
    r[n - 1] = dy_last - slope(n - 1);
    double det = 0.0;
    vnt_matrix_invert(n, false, a, det);
    // By now a holds the inverse, so this product solves the system; the factor 2 turns the half
    // values into second derivatives. For x = 0, 1, y = 0, 0 and end slopes 1 and -1, both
    // unknowns are -1 and both second derivatives -2, which is the parabola x(1 - x).
    for (std::int32_t i = 1; i <= n; ++i) {
        double s = 0.0;
        for (std::int32_t j = 1; j <= n; ++j)
            s += at(i, j) * r[j - 1];
        grid_d2ydx2(i, f) = 2.0 * s;
    }
    created(f) = 1;
}

void spline_get(std::int32_t ifunc, double x, double& y, double& dydx, double& d2ydx2) {
    if (!tinit)
        vnt_fail("spline_get must not be called before spline_init!");
    if (ifunc < 1)
        vnt_fail("ifunc < 1 in spline_get");
    if (ifunc > nfunc)
        vnt_fail("ifunc > nfunc in spline_get");
    if (!created(ifunc)) {
        kestro::units::write_list(kestro::units::run_log, {"Number of spline:", ifunc});
        vnt_fail("spline_get must not be called before spline_create!");
    }
    const std::int32_t f = ifunc;
    std::int32_t lo = 1, hi = length;
    // Bisection keeps lo and hi as neighbours around x. An x outside the grid ends in the first or
    // last interval, so the result is extrapolated from that interval's cubic.
    while (hi - lo > 1) {
        const std::int32_t mid = (hi + lo) / 2;
        if (gridx(mid, f) > x)
            hi = mid;
        else
            lo = mid;
    }
    const double h = gridx(hi, f) - gridx(lo, f);
    // Written as a negated comparison so that a NaN spacing fails too. Only the interval found is
    // tested, not the whole grid.
    if (!(h > 0.0))
        vnt_fail("grid points for spline not distinct");
    // The weights a and b sum to 1, and the cubic terms vanish at both ends, so grid values are
    // reproduced there. For the 0, 1, 0 data above at x = 0.5, both weights are 0.5 and y is 0.5 +
    // 0.1875 = 0.6875.
    const double a = (gridx(hi, f) - x) / h;
    const double b = (x - gridx(lo, f)) / h;
    const double ylo = gridy(lo, f), yhi = gridy(hi, f);
    const double slo = grid_d2ydx2(lo, f), shi = grid_d2ydx2(hi, f);
    y = a * ylo + b * yhi + ((a * a * a - a) * slo + (b * b * b - b) * shi) * h * h / 6.0;
    dydx = (yhi - ylo) / h + ((3.0 * b * b - 1.0) * shi - (3.0 * a * a - 1.0) * slo) * h / 6.0;
    d2ydx2 = a * slo + b * shi;
}

void spline_destroy() {
    tinit = false;
    deallocate_l1(created);
    deallocate_r2(gridx);
    deallocate_r2(gridy);
    deallocate_r2(grid_d2ydx2);
}

// Returns a view into the table, not a copy, so it must not be used after spline_destroy or
// another spline_init. The offset works because each function's values lie contiguously.
std::span<const double> second_derivatives(std::int32_t ifunc) {
    check_function(ifunc, "spline_get");
    return grid_d2ydx2.flat().subspan(static_cast<std::size_t>(ifunc - 1) * length, length);
}

} // namespace zarku::vnt_bspline
