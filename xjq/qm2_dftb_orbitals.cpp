/*
 * Turns Kohn-Sham eigenvectors into occupations, atomic populations and a density matrix, working
 * on shared arrays of the DFTB records. In an SCC cycle the caller diagonalises first, lets fermi
 * fill the occupations, then calls mulliken, which counts the occupied levels, projects them
 * through the overlap and sums per atom. That projection uses dmat as scratch space, so a density
 * matrix built earlier must be taken as lost after mulliken. Levels are expected in ascending
 * order, because the occupied ones are taken as a leading block of columns.
 */
#include "xjq/qm2_dftb_orbitals.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qm2_dftb_orbitals {

namespace {

namespace m = qm2_dftb_module;

constexpr double boltzmann = 3.166837359458441e-6; // hartree per K
// At or below this electronic temperature the levels are filled without the Fermi function.
constexpr double smearing_threshold = 5.0;         // K
// Half-width in hartree of the window that counts levels as degenerate when cold; it also pads the
// bisection bracket when smeared.
constexpr double window_cold = 9.999999747378752e-05;
constexpr double tolerance = 9.999999960041972e-13;
constexpr int orbital_unit = 35;

void need(bool ok, const char* what) {
    if (!ok)
        aass(what, "qm2_dftb_orbitals", __LINE__);
}

std::size_t sz(std::int64_t v) {
    return v > 0 ? static_cast<std::size_t>(v) : 0;
}

} // namespace

void dftb_matrix_diag(std::int32_t mdim, std::int32_t n, std::span<double> a, std::span<double> ev,
                      std::int32_t& info) {
    need(n >= 0 && n <= mdim && a.size() >= sz(std::int64_t{mdim} * n) && ev.size() >= sz(n) &&
             m::scr_space.size() >= 3 * std::int64_t{mdim},
         "dftb_matrix_diag arrays hold n x n within mdim");
    // For n >= 1 dsyev needs at least 3n - 1 doubles of workspace, which 3 * mdim covers since n
    // <= mdim.
    const int lwork = 3 * mdim;
    dsyev_("V", "L", &n, a.data(), &mdim, ev.data(), m::scr_space.data(), &lwork, &info, 1, 1);
}

void ewevge(std::int32_t nm, std::int32_t mb, std::int32_t n, std::span<double> a,
            std::span<double> b, std::span<double> ew, std::int32_t itype, std::int32_t& ier) {
    need(n >= 0 && n <= nm && n <= mb && a.size() >= sz(std::int64_t{nm} * n) &&
             b.size() >= sz(std::int64_t{mb} * n) && ew.size() >= sz(n) &&
             m::scr_space.size() >= 3 * std::int64_t{nm},
         "ewevge arrays hold n x n within their leading dimensions");
    const int lwork = 3 * nm;
    dsygv_(&itype, "V", "L", &n, a.data(), &nm, b.data(), &mb, ew.data(), m::scr_space.data(),
           &lwork, &ier, 1, 1);
}

void fermi(std::int32_t ndim, double nelectrons, std::span<const double> ev, std::span<double> occ,
           double& efermi) {
    need(ndim >= 1 && ev.size() >= sz(ndim) && occ.size() >= sz(ndim),
         "fermi levels and occupations hold ndim entries");
    std::fill_n(occ.begin(), ndim, 0.0);
    const auto e = [&](int k) { return ev[static_cast<std::size_t>(k - 1)]; };
    const auto o = [&](int k) -> double& { return occ[static_cast<std::size_t>(k - 1)]; };
    if (!std::isfinite(nelectrons) || nelectrons > 2.0 * ndim)
        kestro_bomb("fermi", "The electron count " + std::to_string(nelectrons) + " does not fit",
                    "the " + std::to_string(ndim) + " orbitals of the QM region.");
    if (nelectrons <= 0) {
        efermi = e(1);
        return;
    }
    const double telec = m::fermi_str.telec;
    const double kt = telec * boltzmann;
    const bool smeared = telec > smearing_threshold;
    // At the edge of the smeared window exp(w / kt) equals exp(-log_racc) / kt, so log_racc sets
    // how small an occupation may be treated as empty.
    const double w = smeared ? (std::log(1 / kt) - m::log_racc) * kt : window_cold;
    const double n_el = nelectrons;
    const bool fractional = n_el != std::trunc(n_el);
    // A full set of levels has no level above the highest: the Fermi level stays at the top.
    const int upper_level = std::min(static_cast<int>(std::trunc((n_el + 2) / 2)), ndim);
    // h is the highest level holding electrons in the ground filling. For 8 electrons h is 4 and
    // upper_level 5, so the guess lies midway in the gap; for 7 or 7.5 electrons both are 4 and
    // the guess is that level itself.
    const int h =
        std::min(static_cast<int>(std::trunc(fractional ? (n_el + 2) / 2 : (n_el + 1) / 2)), ndim);
    efermi = (e(h) + e(upper_level)) / 2;
    int top = h;
    while (top < ndim && std::abs(e(top + 1) - efermi) <= w)
        ++top;
    // When the gap is wider than the window, level h itself lies outside it, bottom stays at h and
    // no level is left partly filled.
    int bottom = h;
    while (bottom >= 1 && std::abs(e(bottom) - efermi) <= w)
        --bottom;
    for (int k = 1; k <= bottom; ++k)
        o(k) = 2;
    const int f = top - bottom;
    if (f == 0)
        return;
    // Electrons left for the f levels of the window: with 8 electrons and levels 4 and 5
    // degenerate, bottom is 3, d is 2 and each of the two levels gets 1 when cold.
    const double d = n_el - 2.0 * bottom;
    if (!smeared) {
        for (int k = bottom + 1; k <= top; ++k)
            o(k) = d / f;
        return;
    }
    if (f == 1) {
        o(top) = d;
        return;
    }
    // The bracket reaches slightly past the window on both sides. The occupation sum rises with t,
    // so too large a sum moves the upper end down and too small a sum moves the lower end up.
    double lower = efermi - w - window_cold;
    double upper = efermi + w + window_cold;
    for (int steps = 0;;) {
        const double t = (lower + upper) / 2;
        double s = 0;
        for (int k = bottom + 1; k <= top; ++k) {
            o(k) = 2 / (std::exp((e(k) - t) / kt) + 1);
            s += o(k);
        }
        if (std::abs(s - d) < tolerance) {
            efermi = t;
            return;
        }
        if (d < s)
            upper = t;
        else
            lower = t;
        // Halving reaches the tolerance within a few dozen steps; the cap only guards a window
        // so wide that the doubles near t are coarser than the tolerance.
        if (std::abs(lower - upper) < tolerance || ++steps == 400) {
            efermi = t;
            // Rescales the window so that the electron count still holds when bisection stops on
            // the interval width instead of on the sum.
            if (std::abs(s - d) > tolerance && s > 0)
                for (int k = bottom + 1; k <= top; ++k)
                    o(k) *= d / s;
            return;
        }
    }
}

// Reads only the upper triangle of szero. The result is packed with leading dimension ndim, unlike
// evec and szero with mdim, and an empty block returns early with dmat untouched.
void qm2_dftb_dsymm(std::int32_t ndim, std::int32_t mdim, std::int32_t nocc) {
    auto& k = m::ks_struct;
    need(nocc >= 0 && nocc <= ndim && ndim <= mdim && k.szero.size() >= std::int64_t{mdim} * ndim &&
             k.evec.size() >= std::int64_t{mdim} * std::max(nocc, 1) &&
             k.dmat.size() >= std::int64_t{ndim} * nocc,
         "qm2_dftb_dsymm matrices hold ndim x nocc");
    if (nocc == 0 || ndim == 0)
        return;
    const double one = 1, zero = 0;
    dsymm_("L", "U", &ndim, &nocc, &one, k.szero.data(), &mdim, k.evec.data(), &mdim, &zero,
           k.dmat.data(), &ndim, 1, 1);
}

// The population of orbital mu is the sum over levels j of occ(j) * C(mu,j) * (S C)(mu,j), which
// shares overlap density equally between the two orbitals concerned. The product S C is left in
// dmat.
void qm2_dftb_qmulli(std::int32_t ndim, std::int32_t mdim, std::int32_t nocc) {
    auto& k = m::ks_struct;
    need(k.qorb.size() >= ndim && k.occ.size() >= nocc, "qm2_dftb_qmulli vectors hold ndim");
    std::fill_n(k.qorb.data(), ndim, 0.0);
    qm2_dftb_dsymm(ndim, mdim, nocc);
    for (std::int64_t j = 0; j < nocc; ++j) {
        const double oc = k.occ.data()[j];
        const double* c = k.evec.data() + j * mdim;
        const double* w = k.dmat.data() + j * ndim;
        for (std::int64_t mu = 0; mu < ndim; ++mu)
            k.qorb.data()[mu] += oc * c[mu] * w[mu];
    }
}

void qm2_dftb_mull_pop(std::int32_t n, std::span<const std::int32_t> izp,
                       std::span<const std::int32_t> lmax, std::span<double> qmat) {
    auto& k = m::ks_struct;
    need(izp.size() >= sz(n) && qmat.size() >= sz(n) && k.orb_ind.size() >= n,
         "qm2_dftb_mull_pop arrays hold n atoms");
    for (std::size_t i = 0; i < sz(n); ++i) {
        const int t = izp[i];
        need(t >= 1 && static_cast<std::size_t>(t) <= lmax.size(), "atom type within lmax");
        const int shells = lmax[static_cast<std::size_t>(t - 1)];
        const std::int64_t first = k.orb_ind.data()[i];
        // orb_ind is a zero-based offset and an atom with lmax shells owns lmax squared orbitals,
        // so lmax 2 takes entries first+1 for l = 0 and first+2 to first+4 for l = 1.
        need(first + std::int64_t{shells} * shells <= k.qorb.size(), "atom orbitals within qorb");
        double q = 0;
        for (int l = 0; l < shells; ++l)
            for (int mm = 1; mm <= 2 * l + 1; ++mm)
                q += k.qorb(first + l * l + mm);
        qmat[i] = q;
    }
}

void mulliken(std::int32_t n, std::int32_t ndim, std::span<const std::int32_t> izp,
              std::span<const std::int32_t> lmax, double dacc, std::span<double> qmat,
              std::span<const double> qzero, std::span<double> scf_mchg) {
    auto& k = m::ks_struct;
    need(k.occ.size() >= ndim && scf_mchg.size() >= sz(n), "mulliken arrays hold ndim and n");
    // Counting stops at the first level below dacc, so an occupied level behind such a gap would
    // not be counted.
    int nocc = 0;
    while (nocc < ndim && k.occ.data()[nocc] >= dacc)
        ++nocc;
    qm2_dftb_qmulli(ndim, m::mdim, nocc);
    qm2_dftb_mull_pop(n, izp, lmax, qmat);
    for (std::size_t i = 0; i < sz(n); ++i) {
        const auto t = static_cast<std::size_t>(izp[i] - 1);
        need(t < qzero.size(), "atom type within qzero");
        // Positive where the atom holds fewer electrons than its reference: 4 - 3.9 gives +0.1.
        scf_mchg[i] = qzero[t] - qmat[i];
    }
}

void qm2_dftb_dens_matrix(std::int32_t nocc, std::int32_t ndim) {
    auto& k = m::ks_struct;
    const std::int64_t md = m::mdim;
    need(nocc >= 0 && nocc <= ndim && ndim <= md && k.dmat.size() >= std::int64_t{ndim} * ndim &&
             k.evec.size() >= md * ndim && k.occ.size() >= nocc,
         "qm2_dftb_dens_matrix matrices hold ndim x ndim");
    double* p = k.dmat.data();
    std::fill_n(p, std::int64_t{ndim} * ndim, 0.0);
    for (std::int64_t j = 0; j < nocc; ++j) {
        const double oc = k.occ.data()[j];
        const double* c = k.evec.data() + j * md;
        for (std::int64_t nu = 0; nu < ndim; ++nu) {
            const double f = c[nu] * oc;
            double* col = p + nu * ndim;
            for (std::int64_t mu = 0; mu < ndim; ++mu)
                col[mu] += f * c[mu];
        }
    }
}

void print_orbitals(std::int32_t step, std::span<const double> ev, std::span<const double> c,
                    std::int32_t n, std::int32_t ldc, std::int32_t first, std::int32_t last) {
    need(first >= 1 && last <= static_cast<std::int64_t>(ev.size()) && n >= 0 && n <= ldc &&
             (last < first || c.size() >= sz(std::int64_t{ldc} * last)),
         "print_orbitals orbitals within the arrays");
    const int u = orbital_unit;
    units::write_list(u, {" "});
    units::write_list(u, {" "});
    units::write_list(u, {" ===================================="});
    units::write_list(u, {" ORBITALS FROM MD STEP NUMBER", step});
    units::write_list(u, {" ===================================="});
    for (int k = first; k <= last; k += 5) {
        const int kk = std::min(k + 4, last);
        std::vector<ffmt::Arg> numbers, values;
        for (int j = k; j <= kk; ++j) {
            numbers.emplace_back(j);
            values.emplace_back(ev[static_cast<std::size_t>(j - 1)]);
        }
        units::write(u, "(\"\")", {});
        units::write(u, "(14X,5(3X,I7))", std::span<const ffmt::Arg>(numbers));
        units::write(u, "(\"\")", {});
        units::write(u, "(\" Eigenvalues: \",5(F10.5))", std::span<const ffmt::Arg>(values));
        units::write(u, "(\"\")", {});
        for (int i = 1; i <= n; ++i) {
            std::vector<ffmt::Arg> row{ffmt::Arg(i)};
            for (int j = k; j <= kk; ++j)
                row.emplace_back(
                    c[static_cast<std::size_t>(i - 1) +
                      static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ldc)]);
            units::write(u, "(I14,5(F10.5))", std::span<const ffmt::Arg>(row));
        }
        if (kk - k == 4)
            units::write(u, "(\"\")", {});
    }
}

} // namespace kestro::qm2_dftb_orbitals
