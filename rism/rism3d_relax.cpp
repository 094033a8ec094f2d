// The relaxation loops of the solver object: the 3D-RISM equations for one closure, iterated
// with the MDIIS accelerator, and the linear equations of their temperature derivatives.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "kestro/core/fatal.h"
#include "rism/rism3d.h"
#include "rism/rism3d_relax_kernels.h"
#include "rism/rism3d_restart.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_c {

namespace {

namespace rr = rism_report_c;
namespace kr = rism3d_relax_kernels;
using rism_timer_c::rism_timer_start;
using rism_timer_c::rism_timer_stop;

// Extents shared by both loops: real-space points per site, reals per transform column, and sites.
// A transform column keeps its real-space values in its first nr entries, so nk must be at least
// nr.
struct Sizes {
    std::int64_t nr, nk;
    std::int32_t sites;
};

Sizes sizes_of(const Rism3d& self) {
    return {self.grid.totalLocalPointsR, self.grid.totalLocalPointsK, self.solvent.natom};
}

// The wave-number count is the first extent of the susceptibility arrays; if the two differed, the
// kernels would look up wrong entries.
kr::Oz_layout oz_layout(const Rism3d& self) {
    const Sizes z = sizes_of(self);
    return {z.nk, z.sites, self.grid.waveNumberCount};
}

// Passes on both stored extents, so the column stride stays nk although just the first nr entries
// hold real-space values.
View2<const double> in(const safemem::Tracked2<double>& a) {
    return View2<const double>(a.data(), a.extent(1), a.extent(2));
}

std::span<const std::int64_t> indga(const Rism3d& self) {
    return self.grid.indga.flat();
}

// The long-range terms of a charged solute come from the potential's asymptotics.
bool long_range(const Rism3d& self) {
    if (!self.solute.hasCharge)
        return false;
    // The check must come before fill_columns, which reads asympcr through a raw pointer.
    if (!self.potential.asympcr.associated())
        rr::error("solve3drism: the long-range asymptotics of the charged solute are not set");
    return true;
}

// Column s of a (points, site) array of `stride` reals per site.
double* column(std::span<double> a, std::int64_t stride, std::int32_t s) {
    // Sites count from 1: with a stride of 10, site 3 starts at entry 20.
    return a.data() + stride * (s - 1);
}

// dst(point, s) = src(point, s) + sign q_s asympcr(point) for the nr points of each site; src
// holds nr reals per site, dst `stride` (nk for transform columns, whose tail is zeroed).
void fill_columns(std::span<double> dst, std::int64_t stride, std::span<const double> src,
                  const Rism3d& self, double sign, bool add_asymptotics) {
    const Sizes z = sizes_of(self);
    // With add_asymptotics set and stride equal to nr, dst and src may be the same array, as in
    // the cold starts of both solvers: each point depends on itself alone.
    for (std::int32_t s = 1; s <= z.sites; ++s) {
        double* d = column(dst, stride, s);
        const double* c = src.data() + z.nr * (s - 1);
        if (add_asymptotics) {
            const double q = sign * self.solvent.qv(s);
            const double* a = self.potential.asympcr.data();
            for (std::int64_t i = 0; i < z.nr; ++i)
                d[i] = c[i] + q * a[i];
        } else {
            // This branch needs separate arrays, because std::copy_n does not allow the
            // destination to start inside the source.
            std::copy_n(c, z.nr, d);
        }
        // The transform takes whole columns, so values left in the tail by the previous step must
        // not remain. With stride equal to nr the range is empty.
        std::fill(d + z.nr, d + stride, 0.0);
    }
}

// a(f, s) += sign w_s b(f) over entries [from, nk) of every column.
void add_scaled(std::span<double> a, const Rism3d& self, const safemem::Tracked1<double>& b,
                const safemem::Tracked1<double>& w, double sign, std::int64_t from,
                std::int64_t count, std::int64_t stride) {
    const Sizes z = sizes_of(self);
    for (std::int32_t s = 1; s <= z.sites; ++s) {
        double* d = column(a, stride, s);
        const double q = sign * w(s);
        // count is the end of the range, not a length: from = 2 with count = nk leaves out the
        // first complex pair, and count = nr leaves the tail of a real-space column alone. f
        // starts at 0 but b is indexed from 1.
        for (std::int64_t f = from; f < count; ++f)
            d[f] += q * b(f + 1);
    }
}

// Adds the k = 0 terms to the first complex pair of each column, real part first. The k-space
// asymptotics of h start at entry 2, so this pair gets its long-range part here.
void add_k0(std::span<double> a, const Rism3d& self, const safemem::Tracked2<double>& k0) {
    const Sizes z = sizes_of(self);
    for (std::int32_t s = 1; s <= z.sites; ++s) {
        double* d = column(a, z.nk, s);
        d[0] += k0(1, s);
        d[1] += k0(2, s);
    }
}

// A message of a failed relaxation, blank padded to 256 characters.
std::string failure_text(std::string_view loop, bool nan, std::int32_t maxstep) {
    std::string text =
        nan ? std::string(loop) + ": NaN residual detected, aborting."
            : ffmt::format("(a,i5)", {std::string(loop) + ": reached limit # of relaxation steps: ",
                                      maxstep}) +
                  ": check the solvent susceptibilities (the -xvv file's XVV section) and the "
                  "&rism tolerance and maxstep";
    // The max keeps a text longer than 256 characters whole; resize to a bare 256 would cut it.
    text.resize(std::max<std::size_t>(text.size(), 256), ' ');
    return text;
}

// Flushes after each line, so a long run shows its progress while it is still iterating.
void progress_line(std::string_view fmt, std::int32_t step, double residual, std::int32_t nvec) {
    rr::message_isrsi(fmt, " Step=", step, "Resid=", residual, "IS=", nvec);
    rr::rism_report_flush();
}

// Points cuvdt and cuvresdt at the vector the accelerator works on now. The vectors lie one after
// another, n = nr * sites reals each, numbered from 1: with n = 1000, vector 3 starts at entry
// 2000. This has to follow each advance, or the next step would use the old vector.
void point_dt_views(Rism3d& self, mdiis_c::Mdiis& accelerator) {
    const Sizes z = sizes_of(self);
    const std::int64_t n = z.nr * z.sites;
    // A number below 1 is taken as vector 1, which keeps the offset below from going negative.
    const std::int32_t w = std::max(mdiis_c::mdiis_getworkvector(accelerator), 1);
    self.cuvdt = self.cuvdtwrk.flat().subspan(static_cast<std::size_t>(n * (w - 1)),
                                              static_cast<std::size_t>(n));
    self.cuvresdt = self.cuvresdtwrk.flat().subspan(static_cast<std::size_t>(n * (w - 1)),
                                                    static_cast<std::size_t>(n));
}

// One step of the main loop: c(r) in cuv to g(r) in guv and h(r) in huv, the residual in cuvres.
void relaxation_step(Rism3d& self, bool charged) {
    const Sizes z = sizes_of(self);
    // In a periodic cell no tail is split off, yet a charged solute still gets its k = 0 terms
    // below.
    const bool lr = charged && !self.periodic;
    const auto& pot = self.potential;
    // guv serves as scratch space first: it takes c(r) without its long-range tail and is
    // transformed in place to c(k). The tail reaches beyond the box and would spoil a discrete
    // transform, so its k-space form is added after the transform instead.
    fill_columns(self.guv.flat(), z.nk, self.cuv, self, -1.0, lr);
    rism_timer_start(self.fftTimer);
    rism3d_fft_c::rism3d_fft_fwd(self.fft, self.guv.flat());
    rism_timer_stop(self.fftTimer);
    if (lr)
        add_scaled(self.guv.flat(), self, pot.dcfLongRangeAsympK, self.solvent.qv, -1.0, 0, z.nk,
                   z.nk);
    // Reads guv and writes huv, two separate arrays, as the product requires.
    kr::ornstein_zernike(oz_layout(self), self.guv.flat(), self.xvva.flat(), indga(self),
                         self.huv.flat());
    if (charged) {
        add_k0(self.huv.flat(), self, pot.huvk0);
        // Starts at entry 2 because add_k0 has already supplied the long-range part of the first
        // pair.
        if (!self.periodic && self.solvent.charged)
            add_scaled(self.huv.flat(), self, pot.tcfLongRangeAsympK, self.solvent.qspv, 1.0, 2,
                       z.nk, z.nk);
    }
    rism_timer_start(self.fftTimer);
    rism3d_fft_c::rism3d_fft_bwd(self.fft, self.huv.flat());
    rism_timer_stop(self.fftTimer);
    // Balances in real space the long-range term that was added to h(k) before the back transform;
    // it covers the nr points and not the tail.
    if (lr && self.solvent.charged)
        add_scaled(self.huv.flat(), self, pot.tcfLongRangeAsympR, self.solvent.qspv, 1.0, 0, z.nr,
                   z.nk);
    // Overwrites c(k) in guv with g(r). The closure gets the full c(r) from cuv, with its tail
    // still in place.
    rism3d_closure_c::rism3d_closure_guv(self.closure, self.guv.view2(), in(self.huv),
                                         View2<const double>(self.cuv.data(), z.nr, z.sites));
    // The residual is g - 1 - h. It vanishes when the closure and the Ornstein-Zernike product
    // agree, since g = 1 + h.
    kr::residual(self.guv.flat(), self.huv.flat(), 1.0, z.nr, z.nk, z.sites, self.cuvres);
}

} // namespace

// Iterates c(r) to self-consistency: relaxation_step turns the current cuv into a residual, the
// accelerator uses that to form the next vector, and the work views are pointed at it. The outcome
// is left in relaxation_state, and a failure also sets solutionFailed, which the result routines
// test.
void solve3drism(Rism3d& self, std::int32_t ksave, std::int32_t kshow, std::int32_t maxstep,
                 bool stoponfail, double tolerance) {
    auto& st = relaxation_state;
    rism_timer_start(self.rxrismTimer);
    if (self.verbose > 0 && self.closurelist.size() > 1)
        rr::message("|Using " +
                    std::string(rism3d_closure_c::rism3d_closure_type(self.closure).trimmed()) +
                    " closure");
    if (self.cuv.empty() || self.cuvres.empty())
        rr::error("solve3drism: the solvation box is not sized");
    const Sizes z = sizes_of(self);
    const bool charged = long_range(self);
    std::fill(self.cuvres.begin(), self.cuvres.end(), 0.0);
    // The saved file is a starting guess for the first solution only: st.first is cleared on
    // convergence, so later solves do not read it again.
    if (ksave != 0 && st.first && std::filesystem::exists(std::string(cuvsav))) {
        rr::message("|Reading the direct correlation function from " + std::string(cuvsav));
        rism3d_restart::readrestartfile(cuvsav, self.cuv, z.nr, z.sites);
    } else if (*self.nsolution == 0 || self.npropagate == 0) {
        // A cold start is made for the first solution or when nothing is propagated. Otherwise cuv
        // keeps what it holds as the guess.
        std::fill(self.cuv.begin(), self.cuv.end(), 0.0);
        // Adds the tail to the zeroed c(r), so the short-range part that relaxation_step first
        // transforms is exactly zero.
        if (charged && !self.periodic)
            fill_columns(self.cuv, z.nr, self.cuv, self, 1.0, true);
    }
    // The work views are taken again after the reset, as after each advance in the loop.
    mdiis_c::mdiis_reset(self.mdiis);
    point_work_views(self);

    // With maxstep below 1 the loop does not run, and these values send the call down the failure
    // branch.
    bool converged = false, nan = false;
    double residual = 0.0;
    std::int32_t step = 0;
    for (std::int32_t i = 1; i <= maxstep; ++i) {
        step = i;
        rr::stop_if_signalled("the 3D-RISM solution");
        rism_timer_start(self.r1rismTimer);
        relaxation_step(self, charged);
        // Reads the residual vector just written by relaxation_step and returns its size and the
        // convergence flag by reference.
        mdiis_c::mdiis_advance(self.mdiis, residual, converged, tolerance);
        point_work_views(self);
        rism_timer_stop(self.r1rismTimer);
        // kshow is tested first, so the modulo never divides by zero; ksave is guarded likewise.
        // With kshow = 10 and ksave = 25, lines appear at steps 10, 20, 25, 30, 40, 50 and at
        // convergence.
        if (kshow != 0 && self.verbose > 1 &&
            (converged || i % kshow == 0 || (ksave >= 1 && i % ksave == 0)))
            progress_line("(a,i5,5x,a,1pg10.3,5x,a,i3)", i, residual,
                          mdiis_c::getcurrentnvec(self.mdiis));
        if (converged)
            break;
        // A NaN would spread through all later steps, so the loop stops here instead of running on
        // to maxstep.
        if (std::isnan(residual)) {
            nan = true;
            break;
        }
    }
    st.residual = residual;
    st.converged = converged;
    if (converged) {
        st.first = false;
        if (self.verbose > 0)
            rr::message_is("(a,i5,a)", "|RXRISM converged in ", step, " steps");
    } else {
        // Set before the message, so that when the run goes on after a warning the result routines
        // return huge values.
        self.solutionFailed = true;
        const std::string text = failure_text("RXRISM", nan, maxstep);
        if (stoponfail)
            rr::error(text);
        rr::warn(text);
    }
    rism_timer_stop(self.rxrismTimer);
}

// Solves the linear equations for the temperature derivative of c(r). It needs converged cuv, guv
// and huv from solve3drism, which stay fixed here, and it has its own accelerator, transforms and
// timers.
void solve3drism_dt(Rism3d& self, std::int32_t kshow, std::int32_t maxstep, bool stoponfail,
                    double tolerance) {
    auto& st = relaxation_state;
    rism_timer_start(self.rxrismdtTimer);
    const Sizes z = sizes_of(self);
    const bool charged = long_range(self);
    const auto& pot = self.potential;
    // The accelerator is local to the call, but its vectors live in the solver's cuvdtwrk and
    // cuvresdtwrk, so the solution outlasts it.
    mdiis_c::Mdiis mdiis_o;
    mdiis_c::mdiis_new(mdiis_o, self.mdiis_method, self.mdiis_del, tolerance, self.mdiis_restart);
    mdiis_c::mdiis_setdata(mdiis_o, self.cuvdtwrk.data(), self.cuvresdtwrk.data(), z.sites * z.nr,
                           self.mdiis_nvec);
    point_dt_views(self, mdiis_o);
    std::fill(self.cuvresdt.begin(), self.cuvresdt.end(), 0.0);
    if (st.first_dt || self.npropagate == 0) {
        std::fill(self.cuvdt.begin(), self.cuvdt.end(), 0.0);
        // The tail has the opposite sign to that of c(r) itself; the loop adds it back with sign
        // +1, so the first transform sees zeros.
        if (charged)
            fill_columns(self.cuvdt, z.nr, self.cuvdt, self, -1.0, true);
    }
    // c(k) does not change during the iteration, so it is formed once, in cuvk, by the same split
    // as in relaxation_step.
    fill_columns(self.cuvk.flat(), z.nk, self.cuv, self, -1.0, charged);
    rism3d_fft_c::rism3d_fft_fwd(self.fftdt2, self.cuvk.flat());
    if (charged)
        add_scaled(self.cuvk.flat(), self, pot.dcfLongRangeAsympK, self.solvent.qv, -1.0, 0, z.nk,
                   z.nk);

    bool converged = false, nan = false;
    double residual = 0.0;
    std::int32_t step = 0;
    for (std::int32_t l = 1; l <= maxstep; ++l) {
        step = l;
        rr::stop_if_signalled("the 3D-RISM temperature derivative");
        rism_timer_start(self.r1rismdtTimer);
        fill_columns(self.guvdt.flat(), z.nk, self.cuvdt, self, 1.0, charged);
        rism_timer_start(self.fftdtTimer);
        rism3d_fft_c::rism3d_fft_fwd(self.fftdt, self.guvdt.flat());
        rism_timer_stop(self.fftdtTimer);
        if (charged)
            add_scaled(self.guvdt.flat(), self, pot.dcfLongRangeAsympK, self.solvent.qv, 1.0, 0,
                       z.nk, z.nk);
        // The product rule: c(k) times the derivative of the susceptibility, plus the derivative
        // of c(k) times the susceptibility.
        kr::ornstein_zernike_2(oz_layout(self), self.cuvk.flat(), self.xvvdta.flat(),
                               self.guvdt.flat(), self.xvva.flat(), indga(self), self.huvdt.flat());
        if (charged) {
            add_k0(self.huvdt.flat(), self, pot.huvk0_dT);
            if (self.solvent.charged)
                add_scaled(self.huvdt.flat(), self, pot.tcfLongRangeAsympK, self.solvent.qspv, -1.0,
                           2, z.nk, z.nk);
        }
        rism_timer_start(self.fftdtTimer);
        rism3d_fft_c::rism3d_fft_bwd(self.fftdt, self.huvdt.flat());
        rism_timer_stop(self.fftdtTimer);
        if (charged && self.solvent.charged)
            add_scaled(self.huvdt.flat(), self, pot.tcfLongRangeAsympR, self.solvent.qspv, -1.0, 0,
                       z.nr, z.nk);
        rism3d_closure_c::rism3d_closure_guv_dt(
            self.closure, self.guvdt.view2(), in(self.huvdt),
            View2<const double>(self.cuvdt.data(), z.nr, z.sites), in(self.guv), in(self.huv),
            View2<const double>(self.cuv.data(), z.nr, z.sites));
        // The offset is 0 here because the constant 1 in g = 1 + h has no temperature derivative.
        kr::residual(self.guvdt.flat(), self.huvdt.flat(), 0.0, z.nr, z.nk, z.sites, self.cuvresdt);
        mdiis_c::mdiis_advance(mdiis_o, residual, converged, tolerance);
        point_dt_views(self, mdiis_o);
        rism_timer_stop(self.r1rismdtTimer);
        if (kshow != 0 && self.verbose > 1 && (converged || l % kshow == 0))
            progress_line("(a, i5, 5x, a,1pg10.3, 5x, a,i3)", l, residual,
                          mdiis_c::getcurrentnvec(mdiis_o));
        if (converged)
            break;
        if (std::isnan(residual)) {
            nan = true;
            break;
        }
    }
    st.residual_dt = residual;
    st.converged_dt = converged;
    if (converged) {
        st.first_dt = false;
        if (self.verbose > 0)
            rr::message_i("(a,i5,a)", "|RXRISMDT converged in ", step);
    } else {
        self.solutionFailed = true;
        const std::string text = failure_text("RXRISMDT", nan, maxstep);
        if (stoponfail)
            rr::error(text);
        rr::warn(text + " Results should be ignored.");
    }
    mdiis_c::mdiis_destroy(mdiis_o);
    // Both views return to the first work vector, entries 0 to nr * sites - 1. The result routines
    // read the derivative through cuvdt.
    self.cuvdt = self.cuvdtwrk.flat().first(static_cast<std::size_t>(z.nr * z.sites));
    self.cuvresdt = self.cuvresdtwrk.flat().first(static_cast<std::size_t>(z.nr * z.sites));
    rism_timer_stop(self.rxrismdtTimer);
}

} // namespace kestro::rism3d_c
