// The pGM reciprocal sum's state and its three operations: the permanent field (which refreshes
// the splines, the kernel and the permanent spectrum), the dipole field of the induced-dipole
// solver and the end-of-call potentials with the virial.
#include "kestro/pgm/pol_gauss_recip.h"

#include <algorithm>
#include <string>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/stack.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/pme_grid.h"
#include "kestro/output/timers.h"
#include "kestro/pgm/pol_gauss_multipoles.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::pol_gauss_recip {

namespace {

// Each operation follows the same chain: multipoles or dipoles become fractional components, are
// spread on q1, transformed, multiplied by the kernel, transformed back and gathered at the atoms.
// pgm_recip_allocate must come first, because the operations stop when the arrays do not fit the
// atom count. The permanent field refreshes the shared splines, g_func, qperm and perm_f_field,
// which the dipole field can then read repeatedly for the same coordinates. The final step
// combines them with the induced dipoles and clears perm_field_done. q1 is working space that each
// operation overwrites.
constexpr int out = 6;

// What the arrays were last made for.
struct Made {
    int nfft1 = 0, nfft2 = 0, nfft3 = 0, order = 0;
    std::int32_t natom = -1;
} made;

// Blocks of the real scratch stack, taken together and returned newest first.
class Scratch {
public:
    Scratch(std::string_view routine, std::initializer_list<std::size_t> sizes)
        : routine_(routine) {
        for (const std::size_t n : sizes) {
            // get_stack takes a 32-bit count, so a larger size stops here rather than being cut by
            // the cast below.
            if (n > std::size_t(INT32_MAX))
                fatal_line(" pGM reciprocal sum: scratch of " + std::to_string(n) +
                           " reals is beyond the stack's reach");
            std::int32_t off = 0;
            stack::get_stack(off, static_cast<std::int32_t>(n), routine_);
            blocks_.push_back({off, n});
        }
        // One regrow after the loop serves the whole set of blocks; any flag other than 1 after it
        // goes to aass.
        if (stack::rstack_ok == 0)
            stack::regrow_rstack(routine_);
        if (stack::rstack_ok != 1)
            aass("rstack_ok", "pGM_recip", __LINE__);
    }
    ~Scratch() {
        for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b)
            stack::free_stack(b->first, routine_);
    }
    // A copy would return the same blocks to the stack a second time.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::span<double> operator[](std::size_t k) const {
        // Offsets are 1-based, so offset 1 is the first element. The address is worked out on each
        // call because a later Scratch can regrow and move the stack; ask for the span again after
        // such a point instead of keeping it.
        return {stack::r_stack.data() + (blocks_[k].first - 1), blocks_[k].second};
    }

private:
    // Only a view: the name must outlive this object, as the constexpr names in the operations do.
    std::string_view routine_;
    std::vector<std::pair<std::int32_t, std::size_t>> blocks_;
};

// The n reals of the work array from 1-based offset off; a layout outside the array stops.
const double* work_block(std::span<const double> x, std::int32_t off, std::size_t n,
                         const char* what) {
    // With 100 reals and n = 10, offset 91 just fits (90 + 10 = 100) and 92 stops. Testing off < 1
    // first keeps the unsigned difference from wrapping.
    if (off < 1 || std::size_t(off - 1) + n > x.size())
        fatal_line(std::string(" pGM reciprocal sum: the ") + what +
                   " lies outside the real work array");
    return x.data() + (off - 1);
}

struct Transform {
    // A reference, so the Grid given to transform_of must outlive this object.
    const Grid& g;
    double* table;
    std::size_t work;
};

Transform transform_of(const Grid& g, std::span<const double> x) {
    int d1, d2, d3, ntable, nwork, sztab, szwork;
    ewald::get_fftdims(g.nfft1, g.nfft2, g.nfft3, d1, d2, d3, ntable, nwork, sztab, szwork);
    const double* t = work_block(x, ewald::pme_size.fft_table_off, std::size_t(sztab), "FFT table");
    // The table holds plan handles that the transforms read; they do not change it.
    return {g, const_cast<double*>(t), std::size_t(szwork)};
}

// Real grid to half spectrum (forward) or back, with the four scratch arrays of a pair.
void transform(const Transform& t, std::span<double> q, bool forward, std::string_view routine) {
    const Grid& g = t.g;
    const Scratch s(
        routine, {2 * std::size_t(g.nfftdim1), std::size_t(g.nfft1), std::size_t(g.nfft1), t.work});
    // The routine names run against the flag: forward, from real grid to spectrum, selects
    // fft_backrc.
    auto* run = forward ? ewald::fft_backrc : ewald::fft_forwardrc;
    run(q.data(), t.table, s[3].data(), g.nfft1, g.nfft2, g.nfft3, g.nfftdim1, g.nfftdim2,
        s[0].data(), s[1].data(), s[2].data());
}

std::span<const double, 9> cell_recip() {
    // A view of the live cell, not a copy; elements 3a to 3a + 2 are the reciprocal vector of axis
    // a.
    return std::span<const double, 9>(ewald::unitcell.recip);
}

// q1 = the half spectrum of the given dipoles on the current splines; frac is scratch for their
// fractional components.
Splines dipole_spectrum(const Transform& t, std::span<const double> dipoles, std::span<double> frac,
                        Mat3& f2c, std::string_view routine) {
    Mat3 c2f;
    pgm_recip_xform_matrices(t.g, cell_recip(), c2f, f2c);
    pgm_recip_dip_to_frac_dip(nmine, c2f, dipoles, frac);
    // The caller must have timer 17 running on entry, and gets control back with timer 19 running,
    // to be stopped after its kernel step.
    timer_stop_start(17, 18);
    const Splines sp = current_splines();
    pgm_recip_dipole_fill_grid(t.g, nmine, sp, frac, q1);
    timer_stop_start(18, 21);
    // frac is not read past this point: it lies on the scratch stack, which the transform's own
    // blocks can move.
    transform(t, q1, true, routine);
    timer_stop_start(21, 19);
    return sp;
}

void check_arrays(std::int32_t natom) {
    if (q1.empty() || natom != num_ks ||
        static_cast<std::int32_t>(init_grid_ind.size()) != 3 * natom)
        fatal_line(" pGM reciprocal sum: called for " + std::to_string(natom) +
                   " atoms before its arrays were made for them");
}

} // namespace

Grid current_grid() {
    const ewald::Pme_grid p = ewald::run_pme_grid();
    // The values follow Grid's member order: points, padded dimensions, spline order.
    return {p.nfft1, p.nfft2, p.nfft3, p.dim1, p.dim2, p.dim3, p.order};
}

Splines current_splines() {
    // The pointers go straight into the module's tables, so they hold only until the next
    // allocation or release that remakes them. The order is the one the tables were made for.
    return {{theta1.data(), theta2.data(), theta3.data()}, init_grid_ind.data(), made.order};
}

void pgm_recip_allocate(std::int32_t natom) {
    const Grid g = current_grid();
    // Any difference drops all arrays, including those that do not depend on the changed value, so
    // the tables cannot end up with mixed sizes. With nothing changed, the arrays and their
    // contents stay.
    if (g.nfft1 != made.nfft1 || g.nfft2 != made.nfft2 || g.nfft3 != made.nfft3 ||
        g.order != made.order || natom != made.natom)
        pgm_recip_deallocate();
    if (q1.empty()) {
        qperm.assign(g.size(), 0.0);
        q1.assign(g.size(), 0.0);
        g_func.assign(g.spectrum(), 0.0);
    }
    num_ks = natom;
    // The limits are tested before the spline tables are made, since helpers copy the weights into
    // fixed rows of max_order entries.
    if (g.order < min_order) {
        units::write_list(out, {"Spline order too small. Must be at least ", min_order});
        mexit(out, 1);
    }
    if (g.order > max_order) {
        units::write_list(out, {"Bspline_order too big! Max = ", max_order});
        mexit(out, 1);
    }
    if (init_grid_ind.empty()) {
        const auto n = std::size_t(std::max(num_ks, 0));
        // Four reals per point: the weight and its three derivatives. At order 6 an atom takes 24
        // reals on each axis.
        for (auto* t : {&theta1, &theta2, &theta3})
            t->assign(4 * std::size_t(g.order) * n, 0.0);
        init_grid_ind.assign(3 * n, 0);
        fractional_multipole.assign(10 * std::size_t(std::max(natom, 0)), 0.0);
        perm_f_field.assign(20 * std::size_t(std::max(natom, 0)), 0.0);
    }
    made = {g.nfft1, g.nfft2, g.nfft3, g.order, natom};
}

void pgm_recip_deallocate() {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    for (auto* v :
         {&q1, &qperm, &g_func, &theta1, &theta2, &theta3, &fractional_multipole, &perm_f_field})
        std::vector<double>().swap(*v);
    std::vector<std::int32_t>().swap(init_grid_ind);
    nmine = num_ks = 0;
    perm_field_done = 0;
    made = {};
}

void pgm_recip_perm_field(std::int32_t natom, std::span<const double> crd, std::span<double> field,
                          std::span<const double> x) {
    constexpr std::string_view routine = "pGM_RECIP_perm_field";
    check_arrays(natom);
    timer_start(17);
    const Grid g = current_grid();
    const Transform t = transform_of(g, x);
    const auto recip = cell_recip();
    // nmine set here is the atom count that the later dipole operations use with these tables.
    nmine = pgm_recip_bspline_fill(natom, crd, recip, g, theta1, theta2, theta3, init_grid_ind);
    Mat3 c2f, f2c;
    pgm_recip_xform_matrices(g, recip, c2f, f2c);
    pgm_recip_global_to_fractional(natom, c2f, pol_gauss_multipoles::global_multipole,
                                   fractional_multipole);
    timer_stop_start(17, 18);
    const Splines s = current_splines();
    pgm_recip_perm_fill_grid(g, nmine, s, fractional_multipole, q1);
    timer_stop_start(18, 21);
    transform(t, q1, true, routine);
    // Saved before the kernel is applied: pgm_recip_scalar_sum adds this to the equally unscaled
    // induced spectrum and applies the kernel itself.
    std::copy(q1.begin(), q1.end(), qperm.begin());
    timer_stop_start(21, 19);
    const auto& p = ewald::pme_size;
    const Moduli b{work_block(x, p.prefac1_off, std::size_t(g.nfft1), "B-spline moduli"),
                   work_block(x, p.prefac2_off, std::size_t(g.nfft2), "B-spline moduli"),
                   work_block(x, p.prefac3_off, std::size_t(g.nfft3), "B-spline moduli")};
    pgm_recip_get_g_q(g, b, recip, ewald::unitcell.volume, ewald::pme_pars_real.ew_coeff, g_func,
                      q1);
    timer_stop_start(19, 21);
    transform(t, q1, false, routine);
    timer_stop_start(21, 20);
    {
        // Taken after the last transform, so nothing moves the stack while fd is in use.
        const Scratch fd(routine, {3 * std::size_t(nmine)});
        pgm_recip_get_perm_f_field(g, nmine, s, q1, perm_f_field, fd[0]);
        pgm_recip_fdip_to_cdip_field(nmine, f2c, fd[0], field);
    }
    perm_field_done = 1;
    timer_stop(20);
}

void pgm_recip_dipole_field(std::int32_t natom, std::span<const double> x,
                            std::span<const double> dipoles, std::span<double> field) {
    constexpr std::string_view routine = "pGM_RECIP_dipole_field";
    check_arrays(natom);
    timer_start(17);
    const Grid g = current_grid();
    const Transform t = transform_of(g, x);
    // Precondition: the permanent field has run for the current coordinates, because splines,
    // nmine and g_func are used as they stand. Block 0 holds fractional dipoles, block 1 the
    // gathered derivatives.
    const Scratch s(routine, {3 * std::size_t(natom), 3 * std::size_t(natom)});
    Mat3 f2c;
    const Splines sp = dipole_spectrum(t, dipoles, s[0], f2c, routine);
    pgm_recip_g_times_q(g, g_func, q1);
    timer_stop_start(19, 21);
    transform(t, q1, false, routine);
    timer_stop_start(21, 20);
    // s[1] is asked for only now, after both transforms, so it points into the stack where it lies
    // at this moment.
    pgm_recip_get_dip_f_fields(g, nmine, sp, q1, s[1]);
    pgm_recip_fdip_to_cdip_field(nmine, f2c, s[1], field);
    timer_stop(20);
}

void pgm_recip_ene_frc(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                       std::span<const double> induced, std::span<double> virial,
                       std::span<double> result) {
    constexpr std::string_view routine = "pGM_RECIP_ene_frc";
    check_arrays(natom);
    if (perm_field_done != 1) {
        // Only the refreshed tables matter. The field is not stack scratch: the transforms may
        // move the stack while the field is being written.
        std::vector<double> discarded(3 * std::size_t(natom), 0.0);
        pgm_recip_perm_field(natom, crd, discarded, x);
    }
    // The tables serve one final step: a second call without a permanent field between them
    // rebuilds everything, as the coordinates may have changed.
    perm_field_done = 0;
    timer_start(17);
    const Grid g = current_grid();
    const Transform t = transform_of(g, x);
    const Scratch s(routine, {3 * std::size_t(natom), 20 * std::size_t(natom)});
    const auto recip = cell_recip();
    Mat3 f2c;
    const Splines sp = dipole_spectrum(t, induced, s[0], f2c, routine);
    // Needs both spectra without the kernel for the virial. It leaves q1 holding only the induced
    // part times the kernel, ready for the way back; qperm is not changed.
    pgm_recip_scalar_sum(g, recip, ewald::pme_pars_real.ew_coeff, g_func, qperm, q1, virial);
    timer_stop_start(19, 21);
    transform(t, q1, false, routine);
    timer_stop_start(21, 20);
    pgm_recip_get_ind_f_fields(g, nmine, sp, q1, s[1]);
    // The permanent potential was gathered earlier into perm_f_field, so one transform back for
    // the induced part is enough to get the total.
    pgm_recip_tot_phi_grad(nmine, f2c, perm_f_field, s[1], result);
    timer_stop(20);
}

} // namespace kestro::pol_gauss_recip
