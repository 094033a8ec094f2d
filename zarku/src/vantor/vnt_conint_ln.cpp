// The Lagrange-Newton seam search: the mean energy of the two states with one multiplier on
// the energy difference and one on the coupling direction, Newton steps on the bordered
// Hessian, and near the seam the difference and coupling vectors rotated into an orthogonal
// pair that follows the pair of the previous step.
#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hessian.h"
#include "zarku/src/vantor/vnt_time.h"

namespace zarku::vnt_conint {

// Shared by the functions below. A current vector is filled by vnt_ln_xtoi and moves to its _old
// partner in vnt_ln_savegrads.
Conint_type conint;

namespace {
// Kept between Hessian calls: only the lowest modes of a full Hessian are rebuilt.
bool fracrecalc = false;
// A pair of vectors has been saved, so the rotated pair has something to follow.
bool pair_saved = false;
} // namespace

// The flags must go together with the arrays: a pair_saved left true would make orthogonalise
// compare with vectors that no longer exist.
void conint_reset() {
    using namespace vnt_allocate;
    for (auto* a : {&conint.xmean_gradient, &conint.xdiff_gradient})
        deallocate_r2(*a);
    for (auto* a : {&conint.imean_gradient, &conint.imean_gradient_old, &conint.idiff_gradient,
                    &conint.idiff_gradient_old, &conint.icoupling, &conint.icoupling_old})
        deallocate_r1(*a);
    conint.extrapolatable = conint.extrapolatable_old = false;
    fracrecalc = pair_saved = false;
}

} // namespace zarku::vnt_conint

namespace zarku {

namespace {

using kestro::units::write;
using kestro::units::write_line;
using vnt_conint::conint;
using vnt_conint::kcal_per_hartree;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;
constexpr const char* checkpoint_file = "vnt_conint.chk";

// The check comes before the subtraction because a negative count cast to size_t would become
// huge. With nivar = 11 the result is 9.
std::size_t geometric_count() {
    if (glob.nivar < 2)
        vnt_fail("Lagrange-Newton search without its two multipliers");
    return static_cast<std::size_t>(glob.nivar - 2);
}

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

double norm(std::span<const double> a) {
    return std::sqrt(dot(a, a));
}

void vector_lines(std::string_view title, std::span<const double> v) {
    write_line(out, title);
    for (double x : v)
        write(out, "(f20.10)", {x});
}

void atom_lines(std::string_view title, std::span<const double> v) {
    write_line(out, title);
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        write(out, "(3f20.10)", {v[i], v[i + 1], v[i + 2]});
}

void scale(std::span<double> v, double f) {
    for (double& x : v)
        x *= f;
}

// Sign of a normalised overlap: -1 below zero, +1 otherwise.
double sign_of(double overlap) {
    // An overlap of exactly zero gives +1, so a vector is never multiplied by zero.
    return overlap < 0.0 ? -1.0 : 1.0;
}

// cs and sn belong to half the angle theta. s1 and s2 are the signs given to the new difference
// and coupling, and swap tells that the two rotated vectors changed places. The defaults stand for
// no sign change and no exchange.
struct Rotation {
    double cs = 1.0, sn = 0.0, s1 = 1.0, s2 = 1.0;
    bool swap = false;
};

// Rotates the halved difference and the coupling into an orthogonal pair and aligns it with
// the pair saved at the last step.
Rotation orthogonalise() {
    if (printl > 5)
        write_line(out, "Orthogonalising gradient difference and coupling vectors");
    const auto d = conint.idiff_gradient.flat();
    const auto c = conint.icoupling.flat();
    const auto d_old = conint.idiff_gradient_old.flat();
    const auto c_old = conint.icoupling_old.flat();
    // These spans refer to the arrays in conint, so the halving changes the stored vectors and has
    // to be undone before returning.
    scale(d, 0.5);
    scale(d_old, 0.5);
    // The rotated product is cos(theta) * d.c + sin(theta) * (c.c - d.d) / 2, which is zero when
    // tan(theta) = -2 d.c / (c.c - d.d). For halved d = (1,0) and c = (1,1), theta is atan(-2),
    // about -1.107. If only the denominator is zero, the quotient is infinite and atan still gives
    // a right angle, hence a rotation by 45 degrees.
    const double numerator = -2.0 * dot(d, c), denominator = dot(c, c) - dot(d, d);
    // Both zero: the pair is already orthogonal and of one length, no rotation needed.
    const double theta =
        numerator == 0.0 && denominator == 0.0 ? 0.0 : std::atan(numerator / denominator);
    Rotation r;
    r.cs = std::cos(theta / 2.0);
    r.sn = std::sin(theta / 2.0);
    // Both results need both original vectors, so they are built aside before d and c are
    // overwritten. The example gives dr = (0.325, -0.526) and cr = (1.376, 0.851), whose product
    // is zero.
    std::vector<double> dr(d.size()), cr(c.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        dr[i] = r.cs * d[i] + r.sn * c[i];
        cr[i] = r.cs * c[i] - r.sn * d[i];
    }
    if (vnt_conint::pair_saved) {
        // atan fixes the rotation only up to a quarter turn and a sign, so the pair could jump
        // between steps. The normalised overlaps with the saved difference decide which rotated
        // vector continues it; an overlap of -0.9 for cr against 0.3 for dr swaps them and sets s1
        // to -1.
        const double oc = dot(cr, d_old) / (norm(d_old) * norm(cr));
        const double od = dot(dr, d_old) / (norm(dr) * norm(d_old));
        r.swap = std::abs(oc) > std::abs(od);
        if (r.swap) {
            r.s1 = sign_of(oc);
            r.s2 = sign_of(dot(dr, c_old) / (norm(dr) * norm(c_old)));
        } else {
            r.s1 = sign_of(od);
            r.s2 = sign_of(dot(cr, c_old) / (norm(cr) * norm(c_old)));
        }
    }
    // Without a saved pair there is no swap and both signs are +1, so the rotated vectors are
    // taken as they come.
    const auto& first = r.swap ? cr : dr;
    const auto& second = r.swap ? dr : cr;
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = r.s1 * first[i];
        c[i] = r.s2 * second[i];
    }
    // Back to full differences, the scale in which the gradient, the Hessian borders and the saved
    // vectors use them.
    scale(d, 2.0);
    scale(d_old, 2.0);
    if (printl > 5) {
        vector_lines("Orthogonalised gradient difference:", d);
        vector_lines("Orthogonalised interstate coupling:", c);
        write(out, "(a,f20.10)", {"Check of orthogonality: dot product: ", dot(d, c)});
    }
    // The caller needs the rotation too, because the energy gap must be expressed in the same
    // rotated pair.
    return r;
}

void gap_lines(std::string_view event, double gap, std::string_view relation, double limit) {
    if (printl <= 3)
        return;
    write_line(out, event);
    write(out, "(a,f20.10)", {"Energy gap between states:", gap});
    write(out, "(a,f20.10)", {relation, limit});
}

// The constraint vectors as the last n+2 columns and rows, a zero corner.
void add_borders(std::size_t n) {
    // Indices are one-based here: for n = 9 the borders are rows and columns 10 and 11.
    const std::int64_t a = static_cast<std::int64_t>(n) + 1, b = a + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = static_cast<std::int64_t>(i) + 1;
        glob.ihessian(k, a) = glob.ihessian(a, k) = conint.idiff_gradient.flat()[i];
        glob.ihessian(k, b) = glob.ihessian(b, k) = conint.icoupling.flat()[i];
    }
    // The multipliers enter the Lagrangian linearly, so its second derivatives with respect to
    // them are zero.
    glob.ihessian(a, a) = glob.ihessian(a, b) = glob.ihessian(b, a) = glob.ihessian(b, b) = 0.0;
}

void hessian_lines(std::size_t n) {
    const auto h = glob.ihessian.flat();
    const std::size_t m = n + 2;
    write_line(out, "Lagrange-Newton Hessian:");
    for (std::size_t i = 0; i < m; ++i) {
        std::vector<kestro::ffmt::Arg> row;
        for (std::size_t j = 0; j < m; ++j)
            row.emplace_back(h[i + j * m]);
        write(out, "(12f10.5)", std::span<const kestro::ffmt::Arg>(row));
    }
}

// The leading n by n block of the bordered Hessian, as a matrix of its own.
void copy_block(std::size_t n, std::span<double> block, bool out_of_hessian) {
    // The bordered matrix is stored by columns with stride n + 2, while the update and build
    // routines get a dense n by n array. For n = 2, the first element of the second column is h[4]
    // but block[2]. The borders are not touched in either direction.
    const auto h = glob.ihessian.flat();
    const std::size_t m = n + 2;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            if (out_of_hessian)
                block[i + j * n] = h[i + j * m];
            else
                h[i + j * m] = block[i + j * n];
        }
}

} // namespace

// May be called again for a new size, since each array is released before it is allocated.
// glob.nat and glob.nivar must be set and glob.icoords must already have room for the multipliers.
void vnt_ln_allocate() {
    using namespace vnt_allocate;
    const std::int64_t n = static_cast<std::int64_t>(geometric_count());
    for (auto* a : {&conint.xmean_gradient, &conint.xdiff_gradient}) {
        deallocate_r2(*a);
        allocate_r2(*a, 3, glob.nat);
    }
    for (auto* a : {&conint.imean_gradient, &conint.imean_gradient_old, &conint.idiff_gradient,
                    &conint.idiff_gradient_old, &conint.icoupling, &conint.icoupling_old}) {
        deallocate_r1(*a);
        allocate_r1(*a, n);
    }
    // With both multipliers at zero, the first Lagrange-Newton gradient is the mean gradient alone
    // in its geometric part.
    glob.icoords(n + 1) = 0.0;
    glob.icoords(n + 2) = 0.0;
    // The new vectors have no history, so nothing may be aligned with them or treated as a rotated
    // pair yet.
    conint.extrapolatable = conint.extrapolatable_old = false;
    vnt_conint::pair_saved = false;
    vnt_conint::fracrecalc = false;
}

// First of three stages per evaluation: this one forms the Cartesian vectors, vnt_ln_xtoi converts
// them, and vnt_make_ln_gradient_posttrans assembles the gradient. The objective energy is set to
// zero; the state energies stay in glob.msenergy for the last stage.
void vnt_make_ln_gradient_pretrans() {
    if (printl > 5)
        write_line(out, "Calculating base Lagrange-Newton gradients");
    glob.energy = 0.0;
    const std::size_t n = 3 * static_cast<std::size_t>(glob.nat);
    if (glob.msgradient.size() < static_cast<std::int64_t>(2 * n) ||
        conint.xmean_gradient.size() < static_cast<std::int64_t>(n))
        vnt_fail("Multistate arrays are not set up for this geometry");
    const auto g = glob.msgradient.flat();
    const auto mean = conint.xmean_gradient.flat(), diff = conint.xdiff_gradient.flat();
    for (std::size_t i = 0; i < n; ++i) {
        mean[i] = 0.5 * (g[i] + g[n + i]);
        // First state minus second, the same sign as de in vnt_make_ln_gradient_posttrans.
        // Changing only one of them would turn the gap constraint against its own gradient.
        diff[i] = g[i] - g[n + i];
    }
    if (printl > 5) {
        write_line(out, "LN energy:");
        write(out, "(f20.10)", {glob.energy});
        atom_lines("Mean of state gradients:", mean);
        atom_lines("Difference of state gradients:", diff);
    }
}

// Converts the mean, the difference and the coupling at the same geometry. The difference and
// coupling are written afresh, without rotation, so this must run before each
// vnt_make_ln_gradient_posttrans, which rotates them in place.
void vnt_ln_xtoi() {
    const std::int32_t n = static_cast<std::int32_t>(geometric_count());
    // The multipliers at the end of glob.icoords are no coordinates and are kept out of the
    // conversion.
    const auto q = glob.icoords.flat().first(static_cast<std::size_t>(n));
    const auto x = glob.xcoords.flat();
    vnt_direct_xtoi(glob.nvar, n, glob.nicore, x, conint.xmean_gradient.flat(), q,
                    conint.imean_gradient.flat());
    vnt_direct_xtoi(glob.nvar, n, glob.nicore, x, conint.xdiff_gradient.flat(), q,
                    conint.idiff_gradient.flat());
    vnt_direct_xtoi(glob.nvar, n, glob.nicore, x, glob.mscoupling.flat(), q,
                    conint.icoupling.flat());
    if (printl > 5) {
        vector_lines("Mean of state gradients in internals:", conint.imean_gradient.flat());
        vector_lines("Difference of state gradients in internals:", conint.idiff_gradient.flat());
        vector_lines("Interstate coupling gradient in internals:", conint.icoupling.flat());
    }
}

void vnt_make_ln_gradient_posttrans() {
    if (printl > 5)
        write_line(out, "Calculating full Lagrange-Newton gradient");
    const std::size_t n = geometric_count();
    const double t1 = glob.ln_threshold1 / kcal_per_hartree;
    const double t2 = glob.ln_threshold2 / kcal_per_hartree;
    const double de = glob.msenergy(1) - glob.msenergy(2);
    const double gap = std::abs(de);
    // Two thresholds keep the rotation from flickering near the seam. With 1 and 2 kcal/mol, a gap
    // of 0.8 switches it on, 1.5 leaves it as it was, and 2.5 switches it off.
    if (!conint.extrapolatable && gap < t1) {
        conint.extrapolatable = true;
        gap_lines("Conical intersection seam found: using extrapolatable functions.", gap,
                  "Below threshold of:       ", t1);
    }
    if (conint.extrapolatable && gap > t2) {
        conint.extrapolatable = false;
        gap_lines("Conical intersection seam lost: extrapolatable functions off.", gap,
                  "Above threshold of:       ", t2);
    }
    // Away from the seam the gap itself is the only constraint value, and the coupling constraint
    // counts as met.
    double f1 = de, f2 = 0.0;
    if (conint.extrapolatable) {
        // The halved gap is a vector of de/2 along the halved difference and nothing along the
        // coupling, and it turns with the pair. For de = 0.002, a half angle of 30 degrees and
        // positive signs, f1 is 0.00173 and f2 is -0.0005; after a swap they are -0.001 and
        // 0.00087.
        const Rotation r = orthogonalise();
        if (r.swap) {
            f1 = -r.s1 * r.sn * de;
            f2 = r.s2 * r.cs * de / 2.0;
        } else {
            f1 = r.s1 * r.cs * de;
            f2 = -r.s2 * r.sn * de / 2.0;
        }
    }
    const double l1 = glob.icoords(static_cast<std::int64_t>(n) + 1);
    const double l2 = glob.icoords(static_cast<std::int64_t>(n) + 2);
    const auto g = glob.igradient.flat();
    const auto mean = conint.imean_gradient.flat(), d = conint.idiff_gradient.flat(),
               c = conint.icoupling.flat();
    // Must follow the rotation, as d and c are views of the vectors that orthogonalise overwrites.
    for (std::size_t i = 0; i < n; ++i)
        g[i] = mean[i] + l1 * d[i] + l2 * c[i];
    // Derivatives with respect to the multipliers are the constraint values themselves. The whole
    // gradient is therefore zero only where the constraints hold and the mean gradient is balanced
    // by the two constraint vectors.
    g[n] = f1;
    g[n + 1] = f2;
    if (printl > 5)
        vector_lines("LN gradient:", g.first(n + 2));
}

// Tries to update the stored Hessian first. If that leaves no valid one, it tests convergence and
// then builds a new Hessian, which may take several calls with an evaluation between them. Call it
// after vnt_make_ln_gradient_posttrans, whose vectors form the borders, and before
// vnt_ln_savegrads, which would make the old and new gradients equal.
void vnt_conint_make_ln_hess(bool& fd_running, bool& converged) {
    const std::size_t n = geometric_count();
    const std::int32_t ni = static_cast<std::int32_t>(n);
    if (glob.ihessian.size() != static_cast<std::int64_t>((n + 2) * (n + 2)))
        vnt_fail("vnt_conint_make_ln_hess: no Hessian was set up for the multipliers");
    const double l1 = glob.icoords(static_cast<std::int64_t>(n) + 1);
    const double l2 = glob.icoords(static_cast<std::int64_t>(n) + 2);
    // Copies, because multiplier terms may be added below and the stored mean gradients must stay
    // as they are.
    std::vector<double> a(conint.imean_gradient.flat().begin(), conint.imean_gradient.flat().end());
    std::vector<double> b(conint.imean_gradient_old.flat().begin(),
                          conint.imean_gradient_old.flat().end());
    // The present multipliers go into both gradients, so their difference reflects the change of
    // geometry and not that of the multipliers. If either step lacks a rotated pair, the update
    // uses the mean gradients alone.
    if (conint.extrapolatable && conint.extrapolatable_old)
        for (std::size_t i = 0; i < n; ++i) {
            a[i] += l1 * conint.idiff_gradient.flat()[i] + l2 * conint.icoupling.flat()[i];
            b[i] += l1 * conint.idiff_gradient_old.flat()[i] + l2 * conint.icoupling_old.flat()[i];
        }
    std::vector<double> block(n * n);
    copy_block(n, block, true);
    bool updated = false;
    const auto x = glob.icoords.flat().first(n);
    vnt_hessian_update(ni, x, vnt_hessian::oldc.flat(), a, b, block, glob.hessian_valid,
                       vnt_conint::fracrecalc, updated);
    copy_block(n, block, false);
    // The updated block can be kept, but the borders are written anew, since the constraint
    // vectors change with every evaluation.
    if (glob.hessian_valid) {
        add_borders(n);
        if (printl > 5) {
            vector_lines("Hessian update gradient 1:", a);
            vector_lines("Hessian update gradient 2:", b);
            hessian_lines(n);
        }
        return;
    }

    // Skipped while a finite-difference run is under way, because that evaluation belongs to the
    // Hessian and not to an optimisation step. Testing before a new build saves its cost when the
    // search has already converged.
    if (!vnt_hessian::fd_hess_running) {
        vnt_convergence::convergence_test(vnt_stat::stat.steps, true, converged);
        if (converged)
            return;
        if (glob.inithessian == 0)
            vnt_fail("External Hessian is incompatible with Lagrange-Newton");
        // Starts from a unit matrix without further evaluations. The fill also clears the borders,
        // so they are added afterwards.
        if (glob.inithessian == 4) {
            std::fill(glob.ihessian.flat().begin(), glob.ihessian.flat().end(), 0.0);
            for (std::int64_t i = 1; i <= static_cast<std::int64_t>(n); ++i)
                glob.ihessian(i, i) = 1.0;
            glob.hessian_valid = true;
            add_borders(n);
            if (printl > 5)
                hessian_lines(n);
            return;
        }
    }
    // Value 3 selects the diagonal build and the values still possible here the finite-difference
    // one. Both get the dense block, which is copied back even when the build is not finished.
    if (glob.inithessian == 3)
        vnt_diaghessian(ni, glob.energy, x, conint.imean_gradient.flat(), block,
                        glob.hessian_valid);
    else
        vnt_fdhessian(ni, vnt_conint::fracrecalc, glob.energy, x, conint.imean_gradient.flat(),
                      block, glob.hessian_valid);
    copy_block(n, block, false);
    fd_running = vnt_hessian::fd_hess_running;
    // The next evaluation works on Cartesian coordinates, so they are renewed from the internal
    // ones first. The clock books this time under COORDS until the end of the block.
    if (fd_running) {
        const vnt_time::Scoped_clock clock("COORDS");
        std::int32_t image = 1;
        vnt_coords_itox(image);
    }
    // An unfinished build gets no borders; they follow in the call that completes it.
    if (!glob.hessian_valid)
        return;
    add_borders(n);
    if (printl > 5)
        hessian_lines(n);
}

// Keeps this step's vectors for the next Hessian update and for the alignment in orthogonalise.
// The difference and coupling are saved as vnt_make_ln_gradient_posttrans left them, rotated or
// not, and extrapolatable_old records which.
void vnt_ln_savegrads() {
    const auto keep = [](const vnt_allocate::Real1& from, vnt_allocate::Real1& to) {
        // Copies without a size check and relies on vnt_ln_allocate giving both arrays the same
        // length.
        std::copy(from.flat().begin(), from.flat().end(), to.flat().begin());
    };
    keep(conint.imean_gradient, conint.imean_gradient_old);
    keep(conint.idiff_gradient, conint.idiff_gradient_old);
    keep(conint.icoupling, conint.icoupling_old);
    conint.extrapolatable_old = conint.extrapolatable;
    vnt_conint::pair_saved = true;
}

void vnt_checkpoint_conint_write() {
    namespace ck = vnt_checkpoint;
    if (glob.imultistate != 3)
        return;
    const int u = ck::checkpoint_unit;
    if (!ck::open_write(u, checkpoint_file))
        vnt_fail("Error opening vnt_conint.chk");
    ck::write_separator(u, "LN data");
    // All values form one record without names or sizes, so the order here must match the order of
    // the take calls in vnt_checkpoint_conint_read.
    ck::Record_out()
        .put(conint.xmean_gradient.flat())
        .put(conint.imean_gradient.flat())
        .put(conint.imean_gradient_old.flat())
        .put(conint.xdiff_gradient.flat())
        .put(conint.idiff_gradient_old.flat())
        .put(conint.icoupling.flat())
        .put(conint.icoupling_old.flat())
        .put_logical(conint.extrapolatable)
        .put_logical(conint.extrapolatable_old)
        .write(u);
    ck::write_separator(u, "END LN data");
    ck::close(u);
}

void vnt_checkpoint_conint_read(bool& success) {
    namespace ck = vnt_checkpoint;
    success = false;
    // The methods below 3 have no file of this kind, so they succeed without reading; a value
    // outside 0 to 3 is reported as failure.
    if (glob.imultistate < 0 || glob.imultistate > 3)
        return;
    if (glob.imultistate < 3) {
        success = true;
        return;
    }
    const int u = ck::checkpoint_unit;
    if (!ck::open_read_or_warn(u, checkpoint_file))
        return;
    bool label_ok = false;
    ck::read_separator(u, "LN data", label_ok);
    if (!label_ok)
        return;
    const char* damaged = "Error reading conint checkpoint file";
    std::vector<std::byte> rec;
    if (!ck::next_record_or_warn(u, rec, damaged, "Error (EOF) reading conint checkpoint file"))
        return;
    // Into copies first: a record of another run's sizes leaves the current vectors as they are.
    auto copy_of = [](const auto& a) {
        return std::vector<double>(a.flat().begin(), a.flat().end());
    };
    // The copies also set the expected lengths. With nat = 3 and n = 9 the seven vectors take 63
    // numbers; a shorter record fails in a take call and a longer one leaves bytes over, which
    // in.left() detects.
    std::vector<double> xmean = copy_of(conint.xmean_gradient),
                        imean = copy_of(conint.imean_gradient),
                        imean_old = copy_of(conint.imean_gradient_old),
                        xdiff = copy_of(conint.xdiff_gradient),
                        idiff_old = copy_of(conint.idiff_gradient_old),
                        icoup = copy_of(conint.icoupling),
                        icoup_old = copy_of(conint.icoupling_old);
    bool extrapolatable = false, extrapolatable_old = false;
    ck::Record_in in(rec);
    if (!in.take(std::span<double>(xmean)) || !in.take(std::span<double>(imean)) ||
        !in.take(std::span<double>(imean_old)) || !in.take(std::span<double>(xdiff)) ||
        !in.take(std::span<double>(idiff_old)) || !in.take(std::span<double>(icoup)) ||
        !in.take(std::span<double>(icoup_old)) || !in.take_logical(extrapolatable) ||
        !in.take_logical(extrapolatable_old) || in.left() != 0) {
        ck::close(u);
        ck::warn(damaged);
        return;
    }
    // The closing label is checked before anything is stored, so a file cut off after the record
    // changes nothing.
    label_ok = false;
    ck::read_separator(u, "END LN data", label_ok);
    if (!label_ok)
        return;
    ck::close(u);
    const auto put = [](const std::vector<double>& from, auto& to) {
        std::copy(from.begin(), from.end(), to.flat().begin());
    };
    // From here on nothing can fail, so the vectors and flags are replaced together.
    put(xmean, conint.xmean_gradient);
    put(imean, conint.imean_gradient);
    put(imean_old, conint.imean_gradient_old);
    put(xdiff, conint.xdiff_gradient);
    put(idiff_old, conint.idiff_gradient_old);
    put(icoup, conint.icoupling);
    put(icoup_old, conint.icoupling_old);
    conint.extrapolatable = extrapolatable;
    conint.extrapolatable_old = extrapolatable_old;
    // The restored old vectors count as a saved pair, so the first rotation after a restart
    // follows them as it would have in an unbroken run.
    vnt_conint::pair_saved = true;
    success = true;
}

} // namespace zarku
