/*
 * Evaluates tapered Gaussian basis functions with their first and second derivatives at grid
 * points, and sums densities and density gradients from such values. The function side reduces a
 * function at a point to an offset, powers and three radial sums, from which value and derivatives
 * are products over the axes. The density side never evaluates functions: it reads the shared
 * per-point arrays, which the caller must have filled for the same point and bin beforehand.
 * Function, primitive and bin numbers count from 1 here, while the packed grid lists store numbers
 * from 0, hence the added ones.
 */
#include "zarku/src/subs/grid_point_values.h"

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_atomic.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

namespace {

namespace basis = zarku_basis_module;
namespace gridpts = zarku_gridpoints_module;

// Ends the job through stop_with_error with the name of the public routine in front, so shared
// helpers still report which entry point was called.
[[noreturn, gnu::cold]] void refuse(const char* routine, const std::string& what) {
    zarku_exception_module::stop_with_error(std::string(routine) + ": " + what);
}

// One function at one point: its offset from the centre, its Cartesian powers, and the radial
// sum F(r^2) = sum d e over the bin's listed primitives with S = F, T = -dF/d(r^2) and U =
// d2F/d(r^2)2 (sum d alpha e and sum d alpha^2 e where the function is not tapered).
struct Function_at_point {
    bool inside = false;
    double d[3] = {0, 0, 0};
    int l[3] = {0, 0, 0};
    double s = 0.0, t = 0.0, u = 0.0;

    // d_c^m, 0 for a negative power.
    double power(int c, int m) const {
        // Lets the derivative formulas be written without cases: for l = 0 the term l x^(l-1)
        // becomes 0 times 0, where a true x^(-1) at x = 0 would give 0 times infinity, a NaN.
        if (m < 0)
            return 0.0;
        double p = 1.0;
        for (int k = 0; k < m; ++k)
            p *= d[c];
        return p;
    }
};

// Refuses a function or bin entry the basis and grid do not have (entry 0: every primitive of
// the function, without a bin).
void check_function(const char* routine, int ibas, int ientry) {
    // Only ranges are tested. That the entry belongs to function ibas is the caller's duty, since
    // the listed primitives are looked up among the exponents and coefficients of ibas.
    const auto& grid = gridpts::zarku_dft_grid;
    if (ibas < 1 || ibas > basis::nbasis || gridpts::sigrad2.size() < ibas)
        refuse(routine, "basis function " + std::to_string(ibas) + " outside 1 to " +
                            std::to_string(basis::nbasis) + " or without a significance radius");
    // The list of entry e ends at fn_prim_start(e + 1), so the array needs one element more than
    // the entry number: entry 5 needs a size of at least 6.
    if (ientry != 0 &&
        (ientry < 1 || ientry > grid.nfn_entries || grid.fn_prim_start.size() <= ientry))
        refuse(routine, "bin entry " + std::to_string(ientry) + " outside 1 to " +
                            std::to_string(grid.nfn_entries));
}

// visit(k) for each primitive k (from 1) of function ibas that bin entry ientry lists, in the
// list's order (entry 0: every primitive of the function).
template <class Visit> void for_each_primitive(int ibas, int ientry, Visit&& visit) {
    const auto& grid = gridpts::zarku_dft_grid;
    if (ientry == 0) {
        for (int k = 1; k <= basis::ncontract[static_cast<std::size_t>(ibas - 1)]; ++k)
            visit(k);
    } else {
        // Starts are offsets from 0 and the view is indexed from 1: starts of 4 and 7 visit q = 5,
        // 6, 7. Equal starts visit nothing. A stored primitive 0 is passed on as 1.
        for (int q = grid.fn_prim_start(ientry) + 1; q <= grid.fn_prim_start(ientry + 1); ++q)
            visit(grid.bin_prim(q) + 1);
    }
}

// Entry 0 sums every primitive of the function (no bin).
Function_at_point evaluate(const char* routine, double x, double y, double z, int ibas,
                           int ientry) {
    check_function(routine, ibas, ientry);
    Function_at_point f;
    const int atom = basis::zarku_basis.basis_atom[static_cast<std::size_t>(ibas - 1)];
    // Atoms count from 1 with three coordinates each, so atom 3 begins at offset 6.
    const double* centre = zarku_molspec_module::xyz.data() + 3 * (atom - 1);
    f.d[0] = x - centre[0];
    f.d[1] = y - centre[1];
    f.d[2] = z - centre[2];
    const double r2 = f.d[0] * f.d[0] + f.d[1] * f.d[1] + f.d[2] * f.d[2];
    // Beyond the radius the exponentials are skipped; inside stays false and the sums stay zero. A
    // point exactly on the radius is still evaluated.
    if (r2 > gridpts::sigrad2(ibas))
        return f;
    f.inside = true;
    const auto itype = basis::itype_view();
    const auto aexp = basis::aexp_view();
    const auto dcoeff = basis::dcoeff_view();
    for (int c = 0; c < 3; ++c)
        f.l[c] = itype(c + 1, ibas);
    // Each derivative of exp(-alpha r^2) with respect to r^2 brings down a factor -alpha, so one
    // exponential serves all three sums.
    auto add = [&](int k) {
        const double alpha = aexp(k, ibas);
        const double e = dcoeff(k, ibas) * std::exp(-alpha * r2);
        f.s += e;
        f.t += alpha * e;
        f.u += alpha * alpha * e;
    };
    for_each_primitive(ibas, ientry, add);
    // Near the radius the radial sum F(r^2) becomes taper(r^2) F(r^2); s, t, u stay F, -F', F''.
    const double q_in = gridpts::taper2.size() >= ibas ? gridpts::taper2(ibas) : r2;
    if (r2 > q_in) {
        const gridpts::Taper w = gridpts::taper_at(r2, q_in, gridpts::sigrad2(ibas));
        // The untapered sums are copied first because each new one needs the old values. With F' =
        // -t and F'' = u, the product rule gives -(wF)' = w t - w' s and (wF)'' = w u - 2 w' t +
        // w'' s.
        const double s = f.s, t = f.t, u = f.u;
        f.s = w.s * s;
        f.t = w.s * t - w.ds * s;
        f.u = w.s * u - 2.0 * w.ds * t + w.d2s * s;
    }
    return f;
}

// First-derivative factor of one axis: l x^(l-1) S - 2 x^(l+1) T.
inline double first(const Function_at_point& f, int c) {
    // The second term is x^l dF/dx, where dF/dx = 2x F' = -2x T. With l = 1, x = 2, S = 3 and T =
    // 0.5 the factor is 3 - 2 * 4 * 0.5 = -1.
    return f.l[c] * f.power(c, f.l[c] - 1) * f.s - 2.0 * f.power(c, f.l[c] + 1) * f.t;
}

// The six second derivatives of f, in pt2der's order.
void second_derivatives(const Function_at_point& f, double h[6]) {
    const double p[3] = {f.power(0, f.l[0]), f.power(1, f.l[1]), f.power(2, f.l[2])};
    // l(l-1) x^(l-2) S - 2(2l+1) x^l T + 4 x^(l+2) U along one axis.
    auto second = [&](int c) {
        const int l = f.l[c];
        // The factor 2(2l + 1) joins 4l, from differentiating the power and the radial sum once
        // each, with 2, from the second derivative of r^2. For l = 0 this leaves -2T + 4x^2 U.
        return l * (l - 1) * f.power(c, l - 2) * f.s - 2.0 * (2 * l + 1) * f.power(c, l) * f.t +
               4.0 * f.power(c, l + 2) * f.u;
    };
    // (l x^(l-1) - 2 alpha x^(l+1)) (m y^(m-1) - 2 alpha y^(m+1)) summed over the primitives.
    auto mixed = [&](int a, int b) {
        const double la = f.l[a] * f.power(a, f.l[a] - 1), ra = f.power(a, f.l[a] + 1);
        const double lb = f.l[b] * f.power(b, f.l[b] - 1), rb = f.power(b, f.l[b] + 1);
        return la * lb * f.s - 2.0 * (la * rb + ra * lb) * f.t + 4.0 * ra * rb * f.u;
    };
    // Each factor covers only the axes differentiated, so the powers of the remaining axes are
    // multiplied in here.
    h[0] = second(0) * p[1] * p[2];
    h[1] = mixed(0, 1) * p[2];
    h[2] = mixed(0, 2) * p[1];
    h[3] = second(1) * p[0] * p[2];
    h[4] = mixed(1, 2) * p[0];
    h[5] = second(2) * p[0] * p[1];
}

// Both ends are included. An empty bin gives last = first - 1, so the density loops do not run and
// the results stay zero.
struct Bin_range {
    int first, last; // entries of bin_fn, from 1
};

Bin_range bin_entries(const char* routine, int ibin, std::int64_t p_extent) {
    const auto& grid = gridpts::zarku_dft_grid;
    // The bin's end is read from bin_fn_start(ibin + 1), so the array must be longer than ibin.
    if (ibin < 1 || ibin > grid.nbin || grid.bin_fn_start.size() <= ibin)
        refuse(routine,
               "bin " + std::to_string(ibin) + " outside 1 to " + std::to_string(grid.nbin));
    if (p_extent < basis::nbasis)
        refuse(routine, "the density matrix is smaller than the basis");
    if (static_cast<std::int64_t>(basis::phiwupa.size()) < basis::nbasis)
        refuse(routine, "the per-point basis values are not made");
    return {grid.bin_fn_start(ibin) + 1, grid.bin_fn_start(ibin + 1)};
}

// Declared ahead because the two closed-shell entry points come before the definition; both
// unnamed namespaces are the same one within this source.
void closed_shell_density(const char* routine, double& rhoa, double& rhob, double& gax, double& gay,
                          double& gaz, double& gbx, double& gby, double& gbz, int ibin,
                          kestro::View2<const double> p, double value_cutoff);

inline int entry_function(int e) {
    return gridpts::zarku_dft_grid.bin_fn(e) + 1;
}

// The per-point basis values, by function number from 1.
struct Basis_point_values {
    // The views are bound when an object is constructed, so one is made in each density call and
    // must not be kept across a reallocation of the arrays. The three gradient arrays must be at
    // least nbasis long, as phiwupa is checked to be.
    kestro::View1<const double> phi{basis::phiwupa.data(), basis::nbasis};
    kestro::View1<const double> dx{basis::dphidxwupa.data(), basis::nbasis};
    kestro::View1<const double> dy{basis::dphidywupa.data(), basis::nbasis};
    kestro::View1<const double> dz{basis::dphidzwupa.data(), basis::nbasis};
    // A signed sum: 0.02, -0.005, 0 and 0 give 0.015. The density loops take the absolute value of
    // the total, not of each term.
    double test_sum(int i) const { return phi(i) + dx(i) + dy(i) + dz(i); }
};

} // namespace

void pteval_new_imp(double x, double y, double z, double& phi, double& dphidx, double& dphidy,
                    double& dphidz, int ibas, int ientry) {
    // Cleared before the evaluation so that the early return beyond the radius leaves zeros, not
    // the caller's old values.
    phi = dphidx = dphidy = dphidz = 0.0;
    const Function_at_point f = evaluate("pteval_new_imp", x, y, z, ibas, ientry);
    if (!f.inside)
        return;
    const double px = f.power(0, f.l[0]), py = f.power(1, f.l[1]), pz = f.power(2, f.l[2]);
    phi = px * py * pz * f.s;
    // Differentiating along one axis replaces only that axis's power; the other two powers stay as
    // they are in the value.
    dphidx = first(f, 0) * py * pz;
    dphidy = first(f, 1) * px * pz;
    dphidz = first(f, 2) * px * py;
}

void pteval(double gx, double gy, double gz, double& phi, double& dphidx, double& dphidy,
            double& dphidz, int ibas) {
    phi = dphidx = dphidy = dphidz = 0.0;
    // Entry 0 bypasses the bin lists, so no primitive is dropped and the result does not depend on
    // how the grid was packed.
    const Function_at_point f = evaluate("pteval", gx, gy, gz, ibas, 0);
    if (!f.inside)
        return;
    const double px = f.power(0, f.l[0]), py = f.power(1, f.l[1]), pz = f.power(2, f.l[2]);
    phi = px * py * pz * f.s;
    dphidx = first(f, 0) * py * pz;
    dphidy = first(f, 1) * px * pz;
    dphidz = first(f, 2) * px * py;
}

void pt2der(double x, double y, double z, double& dxx, double& dxy, double& dxz, double& dyy,
            double& dyz, double& dzz, int ibas, int ientry) {
    dxx = dxy = dxz = dyy = dyz = dzz = 0.0;
    const Function_at_point f = evaluate("pt2der", x, y, z, ibas, ientry);
    if (!f.inside)
        return;
    double h[6];
    // The sums already include the taper, so these are derivatives of the tapered function and
    // agree with the first derivatives given by pteval_new_imp.
    second_derivatives(f, h);
    dxx = h[0];
    dxy = h[1];
    dxz = h[2];
    dyy = h[3];
    dyz = h[4];
    dzz = h[5];
}

void function_at_points(int ibas, int ientry, int n, const double* x, const double* y,
                        const double* z, double* phi, double* dx, double* dy, double* dz,
                        double* second) {
    // Checked once for the whole batch. The sums and taper below repeat evaluate() and have to
    // change together with it, or the batch and single-point results part.
    check_function("function_at_points", ibas, ientry);
    // What evaluate() looks up for each point, once.
    const int atom = basis::zarku_basis.basis_atom[static_cast<std::size_t>(ibas - 1)];
    const double* centre = zarku_molspec_module::xyz.data() + 3 * (atom - 1);
    const double reach2 = gridpts::sigrad2(ibas);
    const auto itype = basis::itype_view();
    const auto aexp = basis::aexp_view();
    const auto dcoeff = basis::dcoeff_view();
    int l[3];
    for (int c = 0; c < 3; ++c)
        l[c] = itype(c + 1, ibas);
    // The primitives summed, in evaluate()'s order (room kept from call to call).
    thread_local std::vector<double> alpha, coef;
    // The vectors are per thread, so concurrent calls do not share them. Clearing removes the
    // previous function's primitives but keeps the capacity.
    alpha.clear();
    coef.clear();
    auto listed = [&](int k) {
        alpha.push_back(aexp(k, ibas));
        coef.push_back(dcoeff(k, ibas));
    };
    for_each_primitive(ibas, ientry, listed);
    // A negative value marks a missing taper radius; the test in the loop then skips the taper.
    const double q_in = gridpts::taper2.size() >= ibas ? gridpts::taper2(ibas) : -1.0;
    for (int p = 0; p < n; ++p) {
        // Made anew for each point because the sums accumulate from zero. Its inside flag is not
        // set here, and the derivative helpers do not read it.
        Function_at_point f;
        f.d[0] = x[p] - centre[0];
        f.d[1] = y[p] - centre[1];
        f.d[2] = z[p] - centre[2];
        const double r2 = f.d[0] * f.d[0] + f.d[1] * f.d[1] + f.d[2] * f.d[2];
        if (r2 > reach2) {
            // The output arrays are not cleared beforehand, so a point out of reach has to write
            // its own zeros, the second derivatives included.
            phi[p] = dx[p] = dy[p] = dz[p] = 0.0;
            if (second != nullptr)
                for (int c = 0; c < 6; ++c)
                    second[c * n + p] = 0.0;
            continue;
        }
        for (int c = 0; c < 3; ++c)
            f.l[c] = l[c];
        for (std::size_t k = 0; k < alpha.size(); ++k) {
            const double e = coef[k] * std::exp(-alpha[k] * r2);
            f.s += e;
            f.t += alpha[k] * e;
            // U enters the second derivatives alone.
            if (second != nullptr)
                f.u += alpha[k] * alpha[k] * e;
        }
        // evaluate()'s taper; without taper2 it starts at r2 itself, which tapers nothing.
        if (q_in >= 0.0 && r2 > q_in) {
            const gridpts::Taper w = gridpts::taper_at(r2, q_in, reach2);
            const double s = f.s, t = f.t, u = f.u;
            f.s = w.s * s;
            f.t = w.s * t - w.ds * s;
            // Without `second` the sum u was never accumulated, so this result has no meaning
            // then, and nothing reads it.
            f.u = w.s * u - 2.0 * w.ds * t + w.d2s * s;
        }
        const double px = f.power(0, l[0]), py = f.power(1, l[1]), pz = f.power(2, l[2]);
        phi[p] = px * py * pz * f.s;
        dx[p] = first(f, 0) * py * pz;
        dy[p] = first(f, 1) * px * pz;
        dz[p] = first(f, 2) * px * py;
        if (second != nullptr) {
            double h[6];
            second_derivatives(f, h);
            // Stored component by component: with n = 100, the yy derivative (c = 3) of point 7 is
            // at index 307, and the array needs 6n elements.
            for (int c = 0; c < 6; ++c)
                second[c * n + p] = h[c];
        }
    }
}

void denspt_new_imp(double, double, double, double& rhoa, double& rhob, double& gax, double& gay,
                    double& gaz, double& gbx, double& gby, double& gbz, int ibin,
                    kestro::View2<const double> p) {
    const auto& job = zarku_method_module::zarku_method;
    // The coordinates are unnamed because the point enters only through the per-point arrays,
    // which must already belong to it.
    closed_shell_density("denspt_new_imp", rhoa, rhob, gax, gay, gaz, gbx, gby, gbz, ibin, p,
                         job.xccutoff);
}

void denspt_cshell(double, double, double, double& densa, double& densb, double& gax, double& gay,
                   double& gaz, double& gbx, double& gby, double& gbz, int ibin) {
    const auto& dense = zarku_calculated_module::zarku_qm_struct.dense;
    const auto& job = zarku_method_module::zarku_method;
    closed_shell_density("denspt_cshell", densa, densb, gax, gay, gaz, gbx, gby, gbz, ibin,
                         dense.view(), job.matrixzero);
}

namespace {

// Closed-shell density and gradient of bin ibin from p; a function is left out when its
// diagonal density is below MATRIXZERO or its value plus gradient below `value_cutoff`.
void closed_shell_density(const char* routine, double& rhoa, double& rhob, double& gax, double& gay,
                          double& gaz, double& gbx, double& gby, double& gbz, int ibin,
                          kestro::View2<const double> p, double value_cutoff) {
    rhoa = rhob = gax = gay = gaz = gbx = gby = gbz = 0.0;
    // The smaller extent is passed so that both dimensions are known to cover the basis.
    const Bin_range bin = bin_entries(routine, ibin, std::min(p.extent1(), p.extent2()));
    const auto& job = zarku_method_module::zarku_method;
    const Basis_point_values v;
    for (int e = bin.first; e <= bin.last; ++e) {
        const int i = entry_function(e);
        const double pii = p(i, i);
        // Skipping i drops its square and its pairs with later functions of the bin. Its pairs
        // with earlier functions were added in their rows, where the second function is not
        // screened.
        if (std::abs(pii) < job.matrixzero || std::abs(v.test_sum(i)) < value_cutoff)
            continue;
        const double phi = v.phi(i);
        // Half the total density belongs to each spin. With P_ii = 2 and phi = 0.5 this adds 0.25,
        // and the gradient lines add its derivative, in which the half cancels the 2 from the
        // square.
        rhoa += 0.5 * pii * phi * phi;
        gax += pii * phi * v.dx(i);
        gay += pii * phi * v.dy(i);
        gaz += pii * phi * v.dz(i);
        // Each pair is visited once, and P_ij plus P_ji cancels the half. Only p(i, j) is read, so
        // the matrix must be symmetric.
        for (int f = e + 1; f <= bin.last; ++f) {
            const int j = entry_function(f);
            const double pij = p(i, j);
            rhoa += pij * phi * v.phi(j);
            gax += pij * (v.phi(j) * v.dx(i) + phi * v.dx(j));
            gay += pij * (v.phi(j) * v.dy(i) + phi * v.dy(j));
            gaz += pij * (v.phi(j) * v.dz(i) + phi * v.dz(j));
        }
    }
    // Both spins are equal in a closed shell, so beta is copied, not summed again.
    rhob = rhoa;
    gbx = gax;
    gby = gay;
    gbz = gaz;
}

} // namespace

void denspt_oshell(double, double, double, double& rhoa, double& rhob, double& gax, double& gay,
                   double& gaz, double& gbx, double& gby, double& gbz, int ibin,
                   kestro::View2<const double> pa, kestro::View2<const double> pb) {
    rhoa = rhob = gax = gay = gaz = gbx = gby = gbz = 0.0;
    const std::int64_t extent = std::min({pa.extent1(), pa.extent2(), pb.extent1(), pb.extent2()});
    const Bin_range bin = bin_entries("denspt_oshell", ibin, extent);
    const double zero = zarku_method_module::zarku_method.matrixzero;
    const Basis_point_values v;
    for (int e = bin.first; e <= bin.last; ++e) {
        const int i = entry_function(e);
        const double ai = pa(i, i), bi = pb(i, i);
        // One spin's diagonal above the cut keeps the function for both, so a function occupied in
        // a single spin is not lost.
        if ((std::abs(ai) < zero && std::abs(bi) < zero) || std::abs(v.test_sum(i)) < zero)
            continue;
        const double phi = v.phi(i);
        // Each matrix already holds one spin, so there is no factor of one half as in the
        // closed-shell sum.
        rhoa += ai * phi * phi;
        rhob += bi * phi * phi;
        gax += ai * phi * v.dx(i);
        gay += ai * phi * v.dy(i);
        gaz += ai * phi * v.dz(i);
        gbx += bi * phi * v.dx(i);
        gby += bi * phi * v.dy(i);
        gbz += bi * phi * v.dz(i);
        for (int f = e + 1; f <= bin.last; ++f) {
            const int j = entry_function(f);
            const double aij = pa(i, j), bij = pb(i, j);
            const double pp = phi * v.phi(j);
            // The factor 2 stands for the pair (j, i), which the loop does not visit; both
            // matrices must therefore be symmetric.
            rhoa += 2.0 * aij * pp;
            rhob += 2.0 * bij * pp;
            const double hx = v.phi(j) * v.dx(i) + phi * v.dx(j);
            const double hy = v.phi(j) * v.dy(i) + phi * v.dy(j);
            const double hz = v.phi(j) * v.dz(i) + phi * v.dz(j);
            gax += aij * hx;
            gay += aij * hy;
            gaz += aij * hz;
            gbx += bij * hx;
            gby += bij * hy;
            gbz += bij * hz;
        }
    }
    // The loops gather half the gradient, since diagonal and pair terms share a factor 2. With
    // P_ii = 1, phi = 0.5 and a slope of 0.2 the sum holds 0.1, and doubling gives 0.2, the slope
    // of phi^2.
    gax *= 2.0;
    gay *= 2.0;
    gaz *= 2.0;
    gbx *= 2.0;
    gby *= 2.0;
    gbz *= 2.0;
}

} // namespace zarku
