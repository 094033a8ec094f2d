// The AMOEBA reciprocal sum's fields, energies, forces, torque fields and virial over the grid
// machinery of amoeba_recip_grid.cpp.
#include "kestro/amoeba/amoeba_recip.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_mpole_xform.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/timers.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_recip {

namespace {

constexpr double coulomb = amoeba_multipoles::coulomb_const_kcal_per_mole;
// Energies take half the constant because they are half sums of moments times potential, while
// subtract_gradient applies the whole of it: 332.05382 / 2 = 166.02691.
constexpr double half_coulomb = 166.02691;

using Mat = std::array<double, 9>;

// Holds only when each bit asked for is set: with do_flag 9, on(9) is true but on(5) is false, as
// bit 4 is missing. The field steps and the energy step can thus be switched separately.
bool on(std::int32_t bits) {
    return (do_flag & bits) == bits;
}

// Blocks of the real scratch stack taken as one group under one name and given back newest
// first; pointers are valid once the group is complete.
class Stack_group {
public:
    explicit Stack_group(const char* name) : name_(name) {}
    Stack_group(const Stack_group&) = delete;
    Stack_group& operator=(const Stack_group&) = delete;
    // Only the offset is kept, because a request may leave rstack_ok at 0 and the stack still has
    // to grow. A group must stay within the eight slots of offsets_.
    void take(std::size_t n) {
        std::int32_t off = 0;
        stack::get_stack(off, static_cast<std::int32_t>(n), name_);
        offsets_[count_++] = off;
    }
    // Completes a growth the requests caused.
    void complete() {
        // One regrowth serves the whole group, so this is called once, after the last take and
        // before the first at.
        if (stack::rstack_ok == 0)
            stack::regrow_rstack(name_);
        if (stack::rstack_ok == 0)
            aass("rstack_ok", "kestro/amoeba_recip", __LINE__);
    }
    // Offsets are 1-based, hence the minus one. The base is read anew on each call, so at() stays
    // right after the stack has moved, while a pointer saved earlier does not.
    double* at(int k) const { return stack::r_stack.data() + (offsets_[k] - 1); }
    void give_back() {
        // No destructor does this, so each path that took blocks has to call it. A group opened
        // inside another, as in transform, must be returned before the outer one.
        while (count_ > 0)
            stack::free_stack(offsets_[--count_], name_);
    }

private:
    const char* name_;
    std::int32_t offsets_[8] = {};
    int count_ = 0;
};

// The FFT table and the B-spline moduli in the engine's work array.
struct Work_tables {
    const double* prefac1 = nullptr;
    const double* prefac2 = nullptr;
    const double* prefac3 = nullptr;
    double* fftable = nullptr;
};

Work_tables work_tables(std::span<const double> x, const Grid_shape& g) {
    const auto& p = ewald::pme_size;
    int d1 = 0, d2 = 0, d3 = 0, table = 0, work = 0, table_size = 0, work_size = 0;
    // Of these results only table_size is used; it sets the length checked for the FFT table.
    ewald::get_fftdims(g.nfft1, g.nfft2, g.nfft3, d1, d2, d3, table, work, table_size, work_size);
    // Offsets are 1-based. With 100 reals in x, a block of 10 may start at 91, as 90 + 10 = 100,
    // but not at 92. An empty x fails for a block of any positive length.
    const auto block = [&](std::int32_t off, std::int64_t n) {
        if (off < 1 || off - 1 + n > static_cast<std::int64_t>(x.size()))
            fatal_line(" amoeba_recip: the work array holds no reciprocal tables at offset " +
                       std::to_string(off));
        return x.data() + (off - 1);
    };
    Work_tables t;
    t.prefac1 = block(p.prefac1_off, g.nfft1);
    t.prefac2 = block(p.prefac2_off, g.nfft2);
    t.prefac3 = block(p.prefac3_off, g.nfft3);
    // The transforms read the plans the table holds; they do not write it.
    t.fftable = const_cast<double*>(block(p.fft_table_off, table_size));
    return t;
}

// The arrays must have been made for this system and this grid.
Grid_shape checked_shape(std::int32_t natom) {
    // A mismatch would let the later loops index past arrays sized for another system. theta1 is
    // tested for (spline_derivs + 1) * order reals per atom, so a changed spline order is caught
    // as well as a changed grid.
    const Grid_shape g = ewald::run_pme_grid();
    if (natom != num_atoms || g.grid_reals() != static_cast<std::size_t>(q1.size()) ||
        g.spectrum_entries() != static_cast<std::size_t>(g_func.size()) ||
        static_cast<std::size_t>(theta1.size()) !=
            static_cast<std::size_t>(spline_derivs + 1) * g.order * num_atoms)
        fatal_line(" amoeba_recip: the reciprocal arrays were made for " +
                   std::to_string(num_atoms) + " atoms and another grid, not " +
                   std::to_string(natom) + " atoms on this one");
    return g;
}

// The product is formed in size_t so that a large natom does not overflow 32 bits. A longer array
// passes; a shortage stops the run with both sizes.
void check_reals(const char* what, std::size_t have, std::int32_t natom, int per) {
    const std::size_t need = static_cast<std::size_t>(per) * static_cast<std::size_t>(natom);
    if (have < need)
        fatal_line(" amoeba_recip: " + std::string(what) + " holds " + std::to_string(have) +
                   " reals, " + std::to_string(need) + " needed for " + std::to_string(natom) +
                   " atoms");
}

std::span<const double, 9> cell_recip() {
    return std::span<const double, 9>(ewald::unitcell.recip.data(), 9);
}

// The polarizable flags, or none when the induced records are not there.
const std::int32_t* polarizable_flags(std::int32_t natom) {
    namespace ind = amoeba_induced;
    // Static, so that the returned pointer outlives the call; it stays good until a call with a
    // larger natom makes the vector reallocate. With all flags 0, no atom contributes induced
    // dipoles.
    static std::vector<std::int32_t> none;
    if (ind::is_polarizable.size() >= natom)
        return ind::is_polarizable.data();
    none.assign(static_cast<std::size_t>(natom), 0);
    return none.data();
}

std::span<const double> zero_dipoles(std::int32_t natom) {
    // The storage is shared between calls. am_recip_ene_frc may ask twice and keep both spans,
    // which works because assigning the same length again leaves the storage in place.
    static std::vector<double> zeros;
    zeros.assign(3 * static_cast<std::size_t>(natom), 0.0);
    return zeros;
}

// The transforms of one or two grids with FFT scratch of their own.
void transform(const Grid_shape& g, const Work_tables& t, const char* name, bool forward, double* a,
               double* b = nullptr) {
    // This group sits on top of the caller's own and is returned before them. Completing it may
    // move the stack, so callers must fetch their pointers again after a transform, and a and b
    // must lie outside the stack.
    Stack_group s(name);
    s.take(2 * static_cast<std::size_t>(g.dim1));
    s.take(static_cast<std::size_t>(g.nfft1));
    s.take(static_cast<std::size_t>(g.nfft1));
    s.take(static_cast<std::size_t>(g.fft_work));
    s.complete();
    // A single grid leaves b null. Two grids can share the scratch because they are transformed
    // one after the other.
    for (double* q : {a, b}) {
        if (q == nullptr)
            continue;
        // The direction is easy to misread: callers take a real-space grid to its spectrum with
        // forward false, multiply there, and return to real space with forward true.
        if (forward)
            ewald::fft_forwardrc(q, t.fftable, s.at(3), g.nfft1, g.nfft2, g.nfft3, g.dim1, g.dim2,
                                 s.at(0), s.at(1), s.at(2));
        else
            ewald::fft_backrc(q, t.fftable, s.at(3), g.nfft1, g.nfft2, g.nfft3, g.dim1, g.dim2,
                              s.at(0), s.at(1), s.at(2));
    }
    s.give_back();
}

// The permanent-field step: splines, fractional multipoles, the permanent grid and its
// transform (kept in qperm), the influence function, the permanent potential records, and the
// Cartesian field at polarizable atoms added to `field` (none when it is null). `field` must not
// point into the scratch stack, which may move.
void perm_field_step(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                     double* field, const char* name) {
    // The shape and table checks come first, so a misfit stops the run before a module array is
    // written.
    const Grid_shape g = checked_shape(natom);
    const Work_tables t = work_tables(x, g);
    const auto R = cell_recip();
    const std::int32_t* is_pol = polarizable_flags(natom);
    check_reals("the coordinate array", crd.size(), natom, 3);
    check_reals("global_multipole", amoeba_multipoles::global_multipole.size(), natom, 10);
    timer_start(17);
    // The splines stay in the module arrays, where am_recip_dipole_field and am_recip_ene_frc pick
    // them up through module_splines without filling them again. The coordinates must not change
    // in between.
    am_recip_bspline_fill(natom, g.order, g.nfft1, g.nfft2, g.nfft3, crd, R, init_grid_ind.data(),
                          theta1.data(), theta2.data(), theta3.data());
    // Reads the laboratory-frame records, so am_mpole_local_to_global must already have run for
    // these coordinates.
    am_recip_global_to_fractional(natom, R, g.nfft1, g.nfft2, g.nfft3,
                                  amoeba_multipoles::global_multipole.data(),
                                  fractional_multipole.data());
    timer_stop_start(17, 18);
    const Splines s = module_splines();
    am_recip_perm_fill_grid(natom, g, s, fractional_multipole.data(), q1.data());
    timer_stop_start(18, 21);
    transform(g, t, name, false, q1.data());
    // Copied before the influence function is applied, because am_recip_scalar_sum is later given
    // this bare spectrum, and by then q1 has been reused for the dipole grids.
    std::copy(q1.begin(), q1.end(), qperm.begin());
    timer_stop_start(21, 19);
    am_recip_get_recip_gfunc(t.prefac1, t.prefac2, t.prefac3, R, ewald::unitcell.volume,
                             ewald::pme_pars_real.ew_coeff, g, g_func.data());
    am_recip_g_times_q(g, g_func.data(), q1.data());
    timer_stop_start(19, 21);
    transform(g, t, name, true, q1.data());
    timer_stop_start(21, 20);
    // Opened only after the last transform, so that transform's own scratch requests cannot move
    // this block while it is in use.
    Stack_group frac(name);
    frac.take(3 * static_cast<std::size_t>(natom));
    frac.complete();
    am_recip_get_perm_f_field(natom, is_pol, g, s, q1.data(), perm_f_field.data(), frac.at(0));
    if (field != nullptr)
        am_recip_fdip_to_cdip_field(natom, is_pol, g.nfft1, g.nfft2, g.nfft3, R, frac.at(0), field);
    frac.give_back();
    // Tells am_recip_ene_frc that perm_f_field, qperm, g_func and the splines belong to the
    // current evaluation, which lets it skip this step.
    perm_field_done = 1;
    timer_stop(20);
}

// Column-major product. out must not overlap v, since out[0] is written before v[0] is read for
// the second row.
void mat_vec(const Mat& m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * v[0] + m[r + 3] * v[1] + m[r + 6] * v[2];
}

// An atom's force from the gradient of its energy along the grid axes.
void subtract_gradient(const Mat& b, const double* grad, double* f) {
    // With 2 on the diagonal of b and zeros elsewhere, a gradient of (1, 0, 0) lowers f[0] by 2 *
    // 332.05382 = 664.10764.
    double c[3];
    mat_vec(b, grad, c);
    for (int k = 0; k < 3; ++k)
        f[k] -= coulomb * c[k];
}

} // namespace

// Column k of recip belongs to grid axis k. a takes Cartesian vectors to grid units, and b, its
// transpose, takes gradients along the grid axes to Cartesian ones. For a cubic cell of edge 20 on
// 40 points, recip has 0.05 on its diagonal and both matrices have 2: a dipole of 1 becomes 2, and
// a slope of 3 per grid step becomes 6 per unit length.
void am_recip_xform_matrices(int nfft1, int nfft2, int nfft3, std::span<const double, 9> recip,
                             std::span<double, 9> a, std::span<double, 9> b) {
    const int nfft[3] = {nfft1, nfft2, nfft3};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) {
            a[k + 3 * c] = nfft[k] * recip[c + 3 * k];
            b[c + 3 * k] = nfft[k] * recip[c + 3 * k];
        }
}

void am_recip_global_to_fractional(std::int32_t natom, std::span<const double, 9> recip, int nfft1,
                                   int nfft2, int nfft3, const double* global, double* frac) {
    Mat a{}, b{};
    am_recip_xform_matrices(nfft1, nfft2, nfft3, recip, a, b);
    // One 10 x 10 matrix covers charge, dipole and quadrupole together and serves all atoms,
    // because it depends on the cell and grid alone.
    std::array<double, 100> m{};
    xform_mpole_matrix(a, m, 10);
    for (std::int32_t i = 0; i < natom; ++i) {
        const std::size_t at = 10 * static_cast<std::size_t>(i);
        xform_mpole(m, 10, {global + at, 10}, {frac + at, 10}, 10);
    }
}

void am_recip_dip_to_frac_dip(std::int32_t natom, const std::int32_t* is_pol, int nfft1, int nfft2,
                              int nfft3, std::span<const double, 9> recip, const double* dip_d,
                              const double* dip_p, double* fdip_d, double* fdip_p) {
    Mat a{}, b{};
    am_recip_xform_matrices(nfft1, nfft2, nfft3, recip, a, b);
    for (std::int32_t i = 0; i < natom; ++i) {
        const std::size_t at = 3 * static_cast<std::size_t>(i);
        // Zeros are written rather than the atom being skipped, so the output cannot carry what
        // the block held before. Dipoles given for such an atom are ignored.
        if (is_pol[i] == 0) {
            std::fill(fdip_d + at, fdip_d + at + 3, 0.0);
            std::fill(fdip_p + at, fdip_p + at + 3, 0.0);
            continue;
        }
        mat_vec(a, dip_d + at, fdip_d + at);
        mat_vec(a, dip_p + at, fdip_p + at);
    }
}

// Uses b because a field is a derivative along the grid axes. It adds to field, so contributions
// already there survive, and it leaves non-polarizable atoms untouched. No Coulomb constant is
// applied.
void am_recip_fdip_to_cdip_field(std::int32_t natom, const std::int32_t* is_pol, int nfft1,
                                 int nfft2, int nfft3, std::span<const double, 9> recip,
                                 const double* frac, double* field) {
    Mat a{}, b{};
    am_recip_xform_matrices(nfft1, nfft2, nfft3, recip, a, b);
    for (std::int32_t i = 0; i < natom; ++i) {
        if (is_pol[i] == 0)
            continue;
        const std::size_t at = 3 * static_cast<std::size_t>(i);
        double c[3];
        mat_vec(b, frac + at, c);
        for (int k = 0; k < 3; ++k)
            field[at + k] += c[k];
    }
}

// energy must be 0 on entry: the sum is added to it and the total is scaled at the end, so an
// earlier value would be scaled too. frc may already hold other forces, as each atom's share is
// scaled before it is subtracted.
void am_recip_perm_ene_grad(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                            std::span<const double, 9> recip, const double* phi,
                            const double* theta, double& energy, double* frc) {
    Mat a{}, b{};
    am_recip_xform_matrices(nfft1, nfft2, nfft3, recip, a, b);
    for (std::int32_t i = 0; i < natom; ++i) {
        const double* f = phi + 20 * static_cast<std::size_t>(i);
        const double* m = theta + 10 * static_cast<std::size_t>(i);
        double gk[3] = {0, 0, 0};
        // Moment j pairs with slot j of the potential record, and its gradient along a grid axis
        // pairs the same moment with the slot one derivative order higher. That is why phi has 20
        // reals per atom, 1 + 3 + 6 + 10 for orders 0 to 3, against 10 moments. The deriv tables
        // count from 1, hence the minus one.
        for (int j = 0; j < 10; ++j) {
            energy += f[j] * m[j];
            gk[0] += m[j] * f[deriv1[j] - 1];
            gk[1] += m[j] * f[deriv2[j] - 1];
            gk[2] += m[j] * f[deriv3[j] - 1];
        }
        subtract_gradient(b, gk, frc + 3 * static_cast<std::size_t>(i));
    }
    energy *= half_coulomb;
}

// The gradient joins three couplings: permanent moments in the mean of the two induced potentials,
// each dipole set in the other set's potential, and both sets in the permanent potential. The
// energy takes only the d dipoles against the permanent potential. energy must be 0 on entry,
// since the total is scaled at the end.
void am_recip_ind_ene_grad(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                           const std::int32_t* is_pol, std::span<const double, 9> recip,
                           const double* phi, const double* theta, const double* phi_d,
                           const double* phi_p, const double* fdip_d, const double* fdip_p,
                           double& energy, double* frc) {
    Mat a{}, b{};
    am_recip_xform_matrices(nfft1, nfft2, nfft3, recip, a, b);
    const std::array<int, 10>* const tables[3] = {&deriv1, &deriv2, &deriv3};
    for (std::int32_t i = 0; i < natom; ++i) {
        const std::size_t at20 = 20 * static_cast<std::size_t>(i);
        const double* f = phi + at20;
        const double* fd = phi_d + at20;
        const double* fp = phi_p + at20;
        const double* m = theta + 10 * static_cast<std::size_t>(i);
        double gk[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const std::array<int, 10>& dk = *tables[k];
            // Done for non-polarizable atoms too, because their permanent moments still feel the
            // dipoles induced on others.
            for (int j = 0; j < 10; ++j)
                gk[k] += m[j] * 0.5 * (fd[dk[j] - 1] + fp[dk[j] - 1]);
        }
        if (is_pol[i] != 0) {
            const double* mu_d = fdip_d + 3 * static_cast<std::size_t>(i);
            const double* mu_p = fdip_p + 3 * static_cast<std::size_t>(i);
            // Slots 1 to 3 of f are the first derivatives. With mu_d = (0.1, 0, 0) and f[1] = 2
            // the sum grows by 0.2, which the final scaling turns into 33.205382.
            for (int c = 0; c < 3; ++c)
                energy += mu_d[c] * f[c + 1];
            for (int k = 0; k < 3; ++k) {
                const std::array<int, 10>& dk = *tables[k];
                for (int c = 0; c < 3; ++c) {
                    // c + 1 is the dipole's slot, so s points at a second derivative. If both sets
                    // equal mu and both induced potentials equal g, the sum below reduces to mu[c]
                    // * (g[s] + f[s]).
                    const int s = dk[c + 1] - 1;
                    gk[k] += 0.5 * (fd[s] * mu_p[c] + mu_d[c] * fp[s]) +
                             0.5 * f[s] * (mu_p[c] + mu_d[c]);
                }
            }
        }
        subtract_gradient(b, gk, frc + 3 * static_cast<std::size_t>(i));
    }
    energy *= half_coulomb;
}

void am_recip_field_torque_virial(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                                  std::span<const double, 9> recip, const double* phi,
                                  const double* phi_d, const double* phi_p, double* torque,
                                  double* vir, const double* global, const double* dip_d,
                                  const double* dip_p) {
    Mat a{}, b{};
    am_recip_xform_matrices(nfft1, nfft2, nfft3, recip, a, b);
    std::array<double, 100> F{};
    // Built from b, as potentials and their derivatives transform like gradients. Ten of the 20
    // slots suffice, since the torque field goes no higher than second derivatives.
    xform_mpole_field_matrix(b, F, 10);
    // W(a, b) (1-based) at (a - 1) + 3 (b - 1).
    const auto W = [&](int r, int c) -> double& { return vir[(r - 1) + 3 * (c - 1)]; };
    for (std::int32_t i = 0; i < natom; ++i) {
        const std::size_t at20 = 20 * static_cast<std::size_t>(i),
                          at10 = 10 * static_cast<std::size_t>(i),
                          at3 = 3 * static_cast<std::size_t>(i);
        std::array<double, 10> cp{}, cd{}, cq{};
        xform_field(F, 10, {phi + at20, 10}, cp, 10);
        xform_field(F, 10, {phi_d + at20, 10}, cd, 10);
        xform_field(F, 10, {phi_p + at20, 10}, cq, 10);
        double* tau = torque + at10;
        // The virial below reads tau back, so it belongs to the reciprocal term alone only if
        // torque held zeros on entry.
        for (int k = 0; k < 10; ++k)
            tau[k] += cp[k] + 0.5 * (cd[k] + cq[k]);
        const double* M = global + at10;
        const double* d = dip_d + at3;
        const double* p = dip_p + at3;
        // Dipole part. Slots 1 to 3 of cp, cd, cq, tau and M are vector components, so r and c
        // index them directly, while d and p count from 0 and take c - 1. Permanent dipoles meet
        // the total field in tau; the induced sets meet each other's field and the permanent one.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                W(r, c) -= 0.5 * (d[c - 1] * cq[r] + cd[r] * p[c - 1]) + tau[r] * M[c] +
                           0.5 * cp[r] * (p[c - 1] + d[c - 1]);
        // Slots 1-based as in the records: tau5..tau10 second derivatives, M5..M10 quadrupole.
        const double t5 = tau[4], t6 = tau[5], t7 = tau[6], t8 = tau[7], t9 = tau[8], t10 = tau[9];
        const double m5 = M[4], m6 = M[5], m7 = M[6], m8 = M[7], m9 = M[8], m10 = M[9];
        // Quadrupole part: W(r, c) loses twice the sum over k of T(r, k) Q(k, c). Off-diagonal
        // slots of M already hold twice the tensor element, so the factor 2 is written out for m5,
        // m6 and m7 alone. W(1, 2) pairs xx with xy, xy with yy and xz with yz.
        W(1, 1) -= 2 * t5 * m5 + t8 * m8 + t9 * m9;
        W(2, 2) -= 2 * t6 * m6 + t8 * m8 + t10 * m10;
        W(3, 3) -= 2 * t7 * m7 + t9 * m9 + t10 * m10;
        W(1, 2) -= t5 * m8 + 2 * t8 * m6 + t9 * m10;
        W(2, 1) -= t6 * m8 + 2 * t8 * m5 + t10 * m9;
        W(1, 3) -= t5 * m9 + t8 * m10 + 2 * t9 * m7;
        W(3, 1) -= t7 * m9 + 2 * t9 * m5 + t10 * m8;
        W(2, 3) -= t6 * m10 + t8 * m9 + 2 * t10 * m7;
        W(3, 2) -= t7 * m10 + t9 * m8 + 2 * t10 * m6;
    }
    // Averages each off-diagonal pair over all that vir holds by now, including what came in with
    // the call: 3 and 1 become 2 and 2. The diagonal is unchanged.
    for (const auto& [r, c] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 3}}) {
        const double mean = 0.5 * (W(r, c) + W(c, r));
        W(r, c) = W(c, r) = mean;
    }
}

// Contracts moments with potentials once in grid units and once in Cartesian ones, in that order
// in the result. The two agree to rounding when theta is the transform of global, so a larger
// difference points to transforms that do not match.
std::array<double, 2> frac_cart_energies(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                                         std::span<const double, 9> recip, const double* theta,
                                         const double* phi, const double* global) {
    Mat a{}, b{};
    am_recip_xform_matrices(nfft1, nfft2, nfft3, recip, a, b);
    std::array<double, 100> F{};
    xform_mpole_field_matrix(b, F, 10);
    double ene_f = 0, ene_c = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        const double* f = phi + 20 * static_cast<std::size_t>(i);
        std::array<double, 10> cart{};
        xform_field(F, 10, {f, 10}, cart, 10);
        for (int j = 0; j < 10; ++j) {
            ene_f += theta[10 * static_cast<std::size_t>(i) + j] * f[j];
            ene_c += global[10 * static_cast<std::size_t>(i) + j] * cart[j];
        }
    }
    return {half_coulomb * ene_f, half_coulomb * ene_c};
}

void am_test_frac_cart_ene(std::int32_t natom, int nfft1, int nfft2, int nfft3,
                           std::span<const double, 9> recip, const double* theta, const double* phi,
                           const double* global) {
    const auto e = frac_cart_energies(natom, nfft1, nfft2, nfft3, recip, theta, phi, global);
    units::write(units::run_log, "(a,2(1x,f14.4))",
                 {"AM_test_frac_cart:  ene_F,ene_C, = ", e[0], e[1]});
}

void am_recip_perm_field(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                         std::span<double> field) {
    // Needs bits 1 and 4. After an early return perm_field_done is unchanged, and am_recip_ene_frc
    // runs the step itself unless that flag is 1.
    if (!on(5))
        return;
    check_reals("the field array", field.size(), natom, 3);
    perm_field_step(natom, crd, x, field.data(), "AM_RECIP_perm_field");
}

// Relies on the splines and g_func left by the permanent step, so am_recip_perm_field must have
// run for the same coordinates and cell. It can then be repeated with new dipoles: q1 and q2 are
// overwritten each time, while the results are added to field_d and field_p.
void am_recip_dipole_field(std::int32_t natom, std::span<const double> x,
                           std::span<const double> dip_d, std::span<const double> dip_p,
                           std::span<double> field_d, std::span<double> field_p) {
    if (!on(5))
        return;
    const Grid_shape g = checked_shape(natom);
    const Work_tables t = work_tables(x, g);
    for (const auto& [what, size] :
         {std::pair{"the d dipoles", dip_d.size()}, std::pair{"the p dipoles", dip_p.size()},
          std::pair{"the d field", field_d.size()}, std::pair{"the p field", field_p.size()}})
        check_reals(what, size, natom, 3);
    const auto R = cell_recip();
    const std::int32_t* is_pol = polarizable_flags(natom);
    const char* name = "AM_RECIP_dipole_field";
    timer_start(17);
    Stack_group s(name);
    // Blocks 0 and 1 take the d and p dipoles in grid units, blocks 2 and 3 the d and p fields
    // along the grid axes.
    for (int k = 0; k < 4; ++k)
        s.take(3 * static_cast<std::size_t>(natom));
    s.complete();
    am_recip_dip_to_frac_dip(natom, is_pol, g.nfft1, g.nfft2, g.nfft3, R, dip_d.data(),
                             dip_p.data(), s.at(0), s.at(1));
    timer_stop_start(17, 18);
    const Splines sp = module_splines();
    am_recip_dipole_fill_grids(natom, g, sp, is_pol, s.at(0), s.at(1), q1.data(), q2.data());
    timer_stop_start(18, 21);
    transform(g, t, name, false, q1.data(), q2.data());
    timer_stop_start(21, 19);
    am_recip_g_times_q(g, g_func.data(), q1.data());
    am_recip_g_times_q(g, g_func.data(), q2.data());
    timer_stop_start(19, 21);
    transform(g, t, name, true, q1.data(), q2.data());
    timer_stop_start(21, 20);
    // The transforms' scratch may have moved the stack: the blocks are addressed anew.
    am_recip_get_2dip_f_fields(natom, is_pol, g, sp, q1.data(), q2.data(), s.at(2), s.at(3));
    am_recip_fdip_to_cdip_field(natom, is_pol, g.nfft1, g.nfft2, g.nfft3, R, s.at(2),
                                field_d.data());
    am_recip_fdip_to_cdip_field(natom, is_pol, g.nfft1, g.nfft2, g.nfft3, R, s.at(3),
                                field_p.data());
    s.give_back();
    timer_stop(20);
}

void am_recip_ene_frc(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                      std::span<const double> dip_d, std::span<const double> dip_p, double& e_perm,
                      double& e_ind, std::span<double> frc, std::span<double, 9> vir) {
    // Cleared before the switch is tested, so a caller gets 0 and not an old value when the term
    // is off.
    e_perm = e_ind = 0;
    if (!on(9))
        return;
    namespace mp = amoeba_multipoles;
    const char* name = "AM_RECIP_ene_frc";
    // The step's field output is not wanted here.
    if (perm_field_done != 1)
        perm_field_step(natom, crd, x, nullptr, name);
    // Used up here, so the next evaluation cannot reuse potentials made for older coordinates. A
    // second call without a new field step computes them again.
    perm_field_done = 0;
    const Grid_shape g = checked_shape(natom);
    const Work_tables t = work_tables(x, g);
    // Without polarizabilities the dipole sets are empty and stand for zeros.
    const std::span<const double> d = dip_d.empty() ? zero_dipoles(natom) : dip_d;
    const std::span<const double> p = dip_p.empty() ? zero_dipoles(natom) : dip_p;
    for (const auto& [what, size] :
         {std::pair{"the d dipoles", d.size()}, std::pair{"the p dipoles", p.size()},
          std::pair{"the force array", frc.size()}})
        check_reals(what, size, natom, 3);
    check_reals("torque_field", mp::torque_field.size(), natom, 10);
    const auto R = cell_recip();
    const std::int32_t* is_pol = polarizable_flags(natom);
    timer_start(17);
    Stack_group s(name);
    // Two blocks of 3 reals per atom for the dipoles and two of 20 for the induced potential
    // records: 100 atoms need 300 + 300 + 2000 + 2000 = 4600 reals.
    s.take(3 * static_cast<std::size_t>(natom));
    s.take(3 * static_cast<std::size_t>(natom));
    s.take(20 * static_cast<std::size_t>(natom));
    s.take(20 * static_cast<std::size_t>(natom));
    s.complete();
    am_recip_dip_to_frac_dip(natom, is_pol, g.nfft1, g.nfft2, g.nfft3, R, d.data(), p.data(),
                             s.at(0), s.at(1));
    timer_stop_start(17, 18);
    const Splines sp = module_splines();
    am_recip_dipole_fill_grids(natom, g, sp, is_pol, s.at(0), s.at(1), q1.data(), q2.data());
    timer_stop_start(18, 21);
    transform(g, t, name, false, q1.data(), q2.data());
    timer_stop_start(21, 19);
    // Has to run while q1 and q2 are still spectra. The permanent spectrum comes from qperm
    // because the dipole grids have overwritten q1. There is no am_recip_g_times_q call on this
    // path; g_func is handed over here together with the three spectra.
    am_recip_scalar_sum(R, ewald::pme_pars_real.ew_coeff, g, g_func.data(), qperm.data(), q1.data(),
                        q2.data(), vir.data());
    timer_stop_start(19, 21);
    transform(g, t, name, true, q1.data(), q2.data());
    timer_stop_start(21, 20);
    // The transforms' scratch may have moved the stack: the blocks are addressed anew.
    const double* fdip_d = s.at(0);
    const double* fdip_p = s.at(1);
    double* phi_d = s.at(2);
    double* phi_p = s.at(3);
    // No polarizable flags are passed, as am_recip_ind_ene_grad reads the induced potentials at
    // each atom.
    am_recip_get_ind_f_fields(natom, g, sp, q1.data(), q2.data(), phi_d, phi_p);
    am_recip_perm_ene_grad(natom, g.nfft1, g.nfft2, g.nfft3, R, perm_f_field.data(),
                           fractional_multipole.data(), e_perm, frc.data());
    am_recip_ind_ene_grad(natom, g.nfft1, g.nfft2, g.nfft3, is_pol, R, perm_f_field.data(),
                          fractional_multipole.data(), phi_d, phi_p, fdip_d, fdip_p, e_ind,
                          frc.data());
    am_recip_field_torque_virial(natom, g.nfft1, g.nfft2, g.nfft3, R, perm_f_field.data(), phi_d,
                                 phi_p, mp::torque_field.data(), vir.data(),
                                 mp::global_multipole.data(), d.data(), p.data());
    s.give_back();
    timer_stop(20);
    // The virial was gathered without the constant, whereas subtract_gradient has already scaled
    // the forces. The loop covers the whole of vir, so values present on entry are scaled as well.
    // torque_field stays divided by the constant, as its declaration says.
    for (double& v : vir)
        v *= coulomb;
}

} // namespace kestro::amoeba_recip
