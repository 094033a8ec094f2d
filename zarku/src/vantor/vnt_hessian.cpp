/*
 * Supplies the Hessian that a second-order optimiser steps with, as a state machine spread over
 * cycles of the main loop. vnt_makehessian first tries to carry the held matrix on with
 * vnt_hessian_update; failing that, it takes a new one from the engine, a file, the unit matrix or
 * finite differences. Finite differences need gradients at displaced points, so each call leaves a
 * displaced geometry, asks for an energy and resumes on the next call. The progress flag and the
 * saved midpoint energy and gradient are shared by vnt_fdhessian, vnt_diaghessian and
 * vnt_test_delta, so just one of them can be in progress.
 */
#include "zarku/src/vantor/vnt_hessian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_hessian.h"
#include "zarku/src/vantor/vnt_time.h"

namespace zarku {

namespace {

using kestro::units::write;
using kestro::units::write_line;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;

// Clamps a negative number to 0 before the change to unsigned, so that a negative order gives an
// empty range and not a huge size. The 1-based helpers pass i - 1 through it and rely on i being
// at least 1.
std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(std::max(n, 0));
}

// The length comes from a alone, so b must be at least as long; two empty spans give 0.
double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

double norm(std::span<const double> a) {
    return std::sqrt(dot(a, a));
}

// Element (i, j) of an n x n matrix by columns, 1-based.
double& at(std::span<double> m, std::int32_t n, std::int32_t i, std::int32_t j) {
    // For n = 4, element (2, 3) is at 1 + 2 * 4 = 9. Neither index is checked against n.
    return m[count(i - 1) + count(j - 1) * count(n)];
}

// Column j (1-based) of an n x n matrix by columns.
std::span<double> column(std::span<double> m, std::int32_t n, std::int32_t j) {
    return m.subspan(count(j - 1) * count(n), count(n));
}

// Fortran sign(a, b): |a| with the sign of b (zero counts as positive).
double sign_of(double a, double b) {
    return b >= 0.0 ? std::abs(a) : -std::abs(a);
}

std::string padded(std::string_view text, std::size_t width) {
    std::string s(text);
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

// Mode of sharing finite-difference Hessians between task farms, as the instanton code keeps it:
// 1, displaced variables in turn; 2, whole images per farm.
std::int32_t taskfarm_mode() {
    std::int32_t mode = 0;
    vnt_qts_get_int("TASKFARM_MODE", mode);
    return mode;
}

// The farm that computes the displaced gradient of variable iivar.
void assign_task() {
    // Variables are dealt out in turn by remainder: with 4 farms, variable 5 goes to the farm with
    // task_index 1 and variable 8 to the one with 0. Outside mode 1, do_task keeps its value.
    if (glob.ntasks > 1 && taskfarm_mode() == 1)
        glob.do_task = vnt_hessian::iivar % glob.ntasks == glob.task_index;
}

void difference_lines(std::string_view energy_label, std::size_t width,
                      std::string_view gradient_label, double de, double dg) {
    write(out, "(a,es10.2,a)", {padded(energy_label, width), de, " H"});
    write(out, "(a,es10.2)", {gradient_label, dg});
}

double distance(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

void delta_line() {
    if (printl >= 4)
        write(out, "(a,es10.2)", {"Delta : ", glob.delta});
}

// Moves coords by `by` along variable iv, or along eigenmode iv in the eigenmode variant.
void displace(bool modes, std::int32_t iv, double by, std::span<double> coords) {
    using namespace vnt_hessian;
    if (!modes) {
        coords[count(iv - 1)] += by;
        return;
    }
    // Eigenvectors are stored as columns of order nihvar, so coords must not be longer than that;
    // vnt_fdhessian trims its span before it calls here.
    const auto v = column(eigvec.flat(), nihvar, iv);
    for (std::size_t k = 0; k < coords.size(); ++k)
        coords[k] += by * v[k];
}

// Eigenvalues and eigenvectors of the complete Hessian.
void diagonalise_hessian() {
    using namespace vnt_hessian;
    vnt_matrix_diagonalise(nihvar, glob.ihessian.flat(), eigval.flat(), eigvec.flat());
    // iopt 11 prints the eigenvalues at a lower print level than the other optimisers do.
    if (printl > 3 || (glob.iopt == 11 && printl > 1)) {
        write_line(out, "");
        write_line(out, "Hessian eigenvalues:");
        std::vector<kestro::ffmt::Arg> values(eigval.flat().begin(), eigval.flat().end());
        write(out, "(12f9.5)", values);
    }
}

// The complete Hessian: its printout and eigen-decomposition.
void hessian_complete() {
    using namespace vnt_hessian;
    const bool analysis = glob.iopt == 11 && printl > 1;
    if (printl > 5 || analysis) {
        write_line(out, "");
        write_line(out, "Symmetrised Hessian matrix (VANTOR coordinates):");
        vnt_matrix_print(nihvar, nihvar, glob.ihessian.flat());
    }
    diagonalise_hessian();
}

// The Hessian of "qts_hessian.txt" (one image, masses in electron masses) at every call; the
// file's coordinates and energy replace glob.xcoords and glob.energy (the main loop evaluates
// no energy with a Hessian from file).
void read_hessian_file() {
    using namespace vnt_hessian;
    // The file is read for nivar variables straight into glob.ihessian, so the matrix must have
    // been allocated with exactly that order.
    if (!glob.ihessian.allocated() || nihvar != glob.nivar)
        vnt_fail("vnt_makehessian: no Hessian was set up for this optimiser");
    std::int32_t nimage = 1;
    double energy = 0.0, etunnel = 0.0;
    double dtau[2] = {0.0, 0.0};
    std::vector<double> masses(count(glob.nat));
    bool ok = false;
    read_qts_hessian(glob.nat, nimage, glob.nivar, glob.temperature, std::span<double>(&energy, 1),
                     glob.xcoords.flat(), glob.ihessian.flat(), etunnel, dtau, masses, "", ok);
    if (!ok)
        vnt_fail("Reading Hessian from file failed");
    if (nimage != 1)
        vnt_fail("Hessian must contain one image");
    glob.energy = energy;
    const double amu = vnt_constants::constant("AMU");
    // A mass-weighted Hessian carries 1/mass. Going from electron masses to amu makes each mass
    // number smaller by the factor AMU, so each element grows by that factor. This must come
    // before the diagonalisation, or the eigenvalues would be on the wrong scale.
    for (double& h : glob.ihessian.flat())
        h *= amu;
    diagonalise_hessian();
    glob.hessian_valid = true;
}

} // namespace

// Makes one rank-two style correction so that the new matrix maps the last step onto the observed
// gradient change. There are three outcomes: hashessian false means a new matrix must be built,
// hashessian true with updated false means the old matrix stays in use unchanged, and updated true
// means it was corrected in place.
void vnt_hessian_update(std::int32_t n, std::span<const double> coords,
                        std::span<const double> oldcoords, std::span<const double> gradient,
                        std::span<const double> oldgradient, std::span<double> hessian,
                        bool& hashessian, bool& fracrec, bool& updated) {
    using namespace vnt_hessian;
    updated = false;
    // A running finite-difference build reads fracrec on each of its calls, so the flag must
    // survive until the build ends; at other times a leftover value is dropped.
    if (!fd_hess_running)
        fracrec = false;
    // This is also the way out during a finite-difference build, when hashessian is false: the
    // half-filled matrix must not be corrected with gradients of displaced points.
    if (!hashessian || glob.hessian_update == 0) {
        hashessian = false;
        return;
    }
    // Corrections pile up approximation errors, so their number is limited. With max_updates = 3
    // and the counter at 0, three updates are applied and the next call drops the matrix, resets
    // the counter and asks for a new one.
    if (iupd >= glob.max_updates) {
        hashessian = false;
        iupd = 0;
        std::fill(hessian.begin(), hessian.end(), -1.0);
        fracrec = false;
        return;
    }
    const std::int32_t ic = glob.icoord;
    if (ic >= 10 && ic <= 19) {
        // With these coordinate types, the matrix handled here has an order two below nivar.
        if (n != glob.nivar - 2)
            vnt_fail("Inconsistent Lagrange-Newton nvar in vnt_hessian_update");
    } else if (ic != 190) {
        // Under microiteration the matrix covers the inner region alone, so its order is nicore
        // and not nivar.
        if (glob.microiter_mode > 0 && n != glob.nicore)
            vnt_fail("Inconsistent microiterative nvar in vnt_hessian_update");
        if (glob.microiter_mode <= 0 && n != glob.nivar)
            vnt_fail("Inconsistent nvar in vnt_hessian_update");
    }
    const std::size_t m = count(n);
    // Longer arrays are accepted and their first n entries are used; the matrix is addressed with
    // a column stride of n.
    if (coords.size() < m || oldcoords.size() < m || gradient.size() < m ||
        oldgradient.size() < m || hessian.size() < m * m)
        vnt_fail("vnt_hessian_update: arrays shorter than the Hessian order");

    std::vector<double> s(m), y(m), t(m);
    for (std::size_t i = 0; i < m; ++i) {
        s[i] = coords[i] - oldcoords[i];
        y[i] = gradient[i] - oldgradient[i];
    }
    const double ss = dot(s, s);
    // The formulas divide by s.s or by products that vanish with s. A tiny step therefore leaves
    // the matrix as it is, still valid, and does not count as an update.
    if (ss <= minstep) {
        if (printl >= 2)
            write_line(out, "Step too small. Skipping hessian update");
        return;
    }
    // t = H s, and for Powell and Bofill xi = y - H s in t.
    const std::span<const double> h(hessian.data(), m * m);
    std::fill(t.begin(), t.end(), 0.0);
    vnt_matrix_multiply(n, 1, n, 1.0, h, s, 0.0, t);
    const std::int32_t kind = glob.hessian_update;
    // BFGS needs H s itself, while Powell and Bofill work on the part of the gradient change that
    // H fails to predict, so t changes meaning here.
    if (kind == 1 || kind == 2)
        for (std::size_t i = 0; i < m; ++i)
            t[i] = y[i] - t[i];

    // A denominator small against the norms it is made of would make the update meaningless.
    const auto negligible = [](double denominator, double scale) {
        return std::abs(denominator) <= 1e-12 * scale;
    };
    // Powell divides only by s.s, which is above minstep; Bofill also by xi.xi (its division by
    // u is written out below).
    bool skip = false;
    if (kind == 3)
        skip = negligible(dot(y, s), norm(y) * norm(s)) || negligible(dot(s, t), norm(s) * norm(t));
    else if (kind == 2)
        skip = negligible(dot(t, t), dot(t, t));
    if (skip) {
        if (printl >= 2)
            write_line(out, "Hessian update skipped: denominator too small");
        return;
    }

    // Counted once the update is certain to be tried, so steps skipped above do not use up
    // max_updates.
    ++iupd;
    if (printl >= 3) {
        static constexpr std::array<const char*, 3> names = {"Powell", "Bofill", "BFGS"};
        if (kind >= 1 && kind <= 3)
            write(out, "(a,i5)",
                  {std::string("Updating Hessian with the ") + names[count(kind - 1)] +
                       " update, No ",
                   iupd});
    }
    // Callers run over the upper triangle (i <= j) and the lower one is overwritten with its
    // mirror, so the matrix leaves exactly symmetric even if rounding had made the halves differ.
    // A diagonal element is added to once.
    const auto set = [&](std::size_t i, std::size_t j, double add) {
        hessian[i + j * m] += add;
        if (i != j)
            hessian[j + i * m] = hessian[i + j * m];
    };
    switch (kind) {
    case 3: {
        // BFGS adds y y^T / (y.s) and takes away t t^T / (s.t) with t = H s. Applied to s, the
        // first term gives y and the second cancels H s, so the new matrix maps s onto y.
        const double a = dot(y, s), b = dot(s, t);
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = 0; i <= j; ++i)
                set(i, j, y[i] * y[j] / a - t[i] * t[j] / b);
        break;
    }
    case 1:
    case 2: {
        const auto& xi = t;
        const double xs = dot(xi, s);
        const double u = xs / ss;
        double phi = 0.0, sr1 = 0.0;
        if (kind == 2) {
            const double xx = dot(xi, xi);
            // phi is the squared cosine of the angle between xi and s, so it lies between 0 and 1.
            // With xi parallel to s it is 1 and only the symmetric rank-one term acts; with xi
            // normal to s it is 0 and the update is pure Powell.
            phi = u * u * ss / xx;
            // phi / u over s.s, written without dividing by u (zero when xi is normal to s).
            sr1 = u / xx;
            if (printl >= 6)
                write(out, "(a,es10.3)", {"Bof=", phi});
        }
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = 0; i <= j; ++i) {
                // The Powell term and the rank-one term each turn s into xi, so the weighted sum
                // does too for any phi, and the corrected matrix reproduces the gradient change.
                // For kind 1, phi and sr1 stay 0.
                const double powell = (xi[i] * s[j] + s[i] * xi[j] - u * s[i] * s[j]) / ss;
                set(i, j, (1.0 - phi) * powell + sr1 * xi[i] * xi[j]);
            }
        break;
    }
    default:
        write_line(vnt_global::stderr_unit,
                   kestro::ffmt::list_directed({"Hessian update", kind, "not implemented"}));
        vnt_fail("Hessian update error");
    }
    updated = true;
}

// Works as a resumable loop over the variables, or over the lowest eigenmodes with fracrec. The
// position is kept in iivar and direction between calls, so the caller must evaluate the geometry
// left in coords and pass the same matrix back untouched until hashessian is true. Rows are
// collected in hessian, then symmetrised.
void vnt_fdhessian(std::int32_t n, bool fracrec, double& energy, std::span<double> coords,
                   std::span<double> gradient, std::span<double> hessian, bool& hashessian) {
    using namespace vnt_hessian;
    const std::size_t m = count(n);
    if (n < 1 || coords.size() < m || gradient.size() < m || hessian.size() < m * m ||
        storegrad.size() < static_cast<std::int64_t>(m) ||
        (fracrec && (eigval.size() < static_cast<std::int64_t>(m) ||
                     eigvec.size() < static_cast<std::int64_t>(m * m))))
        vnt_fail("vnt_fdhessian: the Hessian module is not set up for this order");
    // Cut to the order n, because the loops and copies below take their lengths from the spans.
    coords = coords.first(m);
    gradient = gradient.first(m);
    hessian = hessian.first(m * m);
    const double delta = glob.delta;
    const auto row = [&](std::int32_t i, std::int32_t j) -> double& {
        return at(hessian, n, i, j);
    };

    if (!fd_hess_running) {
        if (fracrec) {
            vnt_matrix_diagonalise(n, hessian, eigval.flat(), eigvec.flat());
            // The search relies on ascending eigenvalues. All modes up to the threshold are
            // recomputed, plus the first one above it: with soft = 0.05 and eigenvalues -0.2,
            // 0.01, 0.3, 0.5, numfd becomes 3. A negative soft counts as 0. If no eigenvalue
            // passes the threshold, all n modes are done.
            const double threshold = std::max(soft, 0.0);
            numfd = n;
            for (std::int32_t i = 1; i <= n; ++i)
                if (eigval(i) > threshold) {
                    numfd = i;
                    break;
                }
            if (printl >= 4)
                write(
                    out, "(a,i3,a)",
                    {"Finite-difference calculation of the", numfd, " lowest Hessian eigenmodes"});
        } else {
            numfd = n;
            if (printl >= 4)
                write_line(out, "Finite-difference calculation of the whole Hessian");
        }
        iivar = 1;
        direction = 1;
        // The midpoint energy and gradient must be saved before the caller overwrites them with
        // values of displaced points; they are handed back at the end.
        storeenergy = energy;
        std::copy(gradient.begin(), gradient.end(), storegrad.flat().begin());
        fd_hess_running = true;
        // Zeroing matters for task farms too: rows that a farm does not compute stay 0, so the sum
        // over the farms gives each row once.
        std::fill(hessian.begin(), hessian.end(), 0.0);
        if (fracrec) {
            // From here until the end the matrix is held in the basis of its own eigenmodes, where
            // it is diagonal. Modes beyond numfd keep these old eigenvalues.
            for (std::int32_t i = 1; i <= n; ++i)
                row(i, i) = eigval(i);
        } else {
            assign_task();
        }
        displace(fracrec, 1, delta, coords);
        hashessian = false;
        delta_line();
        return;
    }

    const auto stored = storegrad.flat().first(m);
    if (glob.do_task) {
        if (printl >= 4)
            write(out, "(a,i4,a,i4,a,i2)",
                  {"Finite-difference Hessian: variable ", iivar, "/", numfd,
                   " direction=", direction});
        if (printl >= 3)
            difference_lines("Energy difference to midpoint:", 38,
                             "Abs. Gradient difference to midpoint: ", energy - storeenergy,
                             distance(gradient, stored));
    }
    // The gradient at +delta is parked in the row that will later hold the result. The move by -2
    // delta leads straight to the other side of the midpoint.
    if (twopoint && direction == 1) {
        if (glob.do_task)
            for (std::int32_t j = 1; j <= n; ++j)
                row(iivar, j) = gradient[count(j - 1)];
        direction = -1;
        displace(fracrec, iivar, -2.0 * delta, coords);
        hashessian = false;
        return;
    }

    std::vector<double> d(m);
    if (twopoint) {
        // Central difference: gradients of 0.030 at +0.01 and 0.010 at -0.01 give 0.020 / 0.02 =
        // 1.0. The parked gradient is read before the row is overwritten below.
        for (std::int32_t j = 1; j <= n; ++j)
            d[count(j - 1)] = (row(iivar, j) - gradient[count(j - 1)]) / (2.0 * delta);
        // Returns to the midpoint before the next variable is displaced; without it the
        // displacements would add up.
        displace(fracrec, iivar, delta, coords);
        direction = 1;
    } else {
        // The one-sided form needs half as many gradients, with the saved midpoint gradient as the
        // second point.
        for (std::size_t j = 0; j < m; ++j)
            d[j] = (gradient[j] - stored[j]) / delta;
        displace(fracrec, iivar, -delta, coords);
    }
    if (!fracrec) {
        if (glob.do_task)
            for (std::int32_t j = 1; j <= n; ++j)
                row(iivar, j) = d[count(j - 1)];
    } else {
        // The row in the eigenmode basis: element j is V(:, j) . d.
        std::copy(d.begin(), d.end(), gradient.begin());
        // The gradient array serves as scratch space here, which does no harm because its contents
        // have been used and the midpoint gradient is restored at the end.
        std::vector<double> r(m);
        vnt_matrix_multiply(1, n, n, 1.0, gradient, eigvec.flat(), 0.0, r);
        for (std::int32_t j = 1; j <= n; ++j)
            row(iivar, j) = r[count(j - 1)];
    }

    if (iivar < numfd) {
        ++iivar;
        if (!fracrec)
            assign_task();
        displace(fracrec, iivar, delta, coords);
        hashessian = false;
        return;
    }

    // Farms shared out the variables, so their matrices are added before symmetrising, which needs
    // both (i, j) and (j, i).
    if (!fracrec && glob.ntasks > 1 && taskfarm_mode() == 1) {
        std::array<std::int32_t, 1> failed = {0};
        vnt_tasks_int_sum(failed, 1);
        if (failed[0] > 0)
            vnt_fail("Task-farmed gradient evaluations failed");
        vnt_tasks_real_sum(hessian, n * n);
    }
    // Elements found twice are averaged, while those with one computed row are copied to the other
    // triangle. With numfd = 2 and n = 4, (1,2) is averaged, (1,3), (1,4), (2,3) and (2,4) are
    // copied, and (3,4) stays 0.
    for (std::int32_t i = 1; i <= numfd; ++i)
        for (std::int32_t j = i + 1; j <= n; ++j) {
            if (j <= numfd) {
                const double mean = (row(i, j) + row(j, i)) / 2.0;
                row(i, j) = row(j, i) = mean;
            } else {
                row(j, i) = row(i, j);
            }
        }
    if (fracrec) {
        // Back from the eigenmode basis: V H V^T.
        std::vector<double> vt(m * m), hv(m * m);
        const auto v = eigvec.flat();
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j)
                vt[j + i * m] = v[i + j * m];
        // hv takes H V^T first, because hessian is an input of this product and the destination of
        // the next.
        vnt_matrix_multiply(n, n, n, 1.0, hessian, vt, 0.0, hv);
        vnt_matrix_multiply(n, n, n, 1.0, v, hv, 0.0, hessian);
    }
    // Coords are already back at the midpoint, so energy and gradient must be put back too for the
    // optimiser to step from a consistent point.
    energy = storeenergy;
    std::copy(stored.begin(), stored.end(), gradient.begin());
    fd_hess_running = false;
    hashessian = true;
    // During the build do_task was false for variables of other farms; the normal cycles that
    // follow need it on again.
    if (taskfarm_mode() == 1)
        glob.do_task = true;
}

// Takes two calls. The first moves all variables at once, the second turns the change of each
// gradient component into a diagonal element, as though only its own variable had moved. The cost
// is one extra gradient whatever n is, at the price of ignoring all coupling.
void vnt_diaghessian(std::int32_t n, double& energy, std::span<double> coords,
                     std::span<double> gradient, std::span<double> hessian, bool& hashessian) {
    using namespace vnt_hessian;
    const std::size_t m = count(n);
    if (n < 1 || coords.size() < m || gradient.size() < m || hessian.size() < m * m ||
        storegrad.size() < static_cast<std::int64_t>(m))
        vnt_fail("vnt_diaghessian: the Hessian module is not set up for this order");
    const double delta = glob.delta;
    const auto stored = storegrad.flat().first(m);
    if (!fd_hess_running) {
        if (printl >= 4)
            write_line(out, "Finite-difference calculation for a diagonal Hessian");
        storeenergy = energy;
        std::copy_n(gradient.begin(), m, stored.begin());
        std::fill_n(hessian.begin(), m * m, 0.0);
        // Moving against the sign of the gradient goes downhill in each variable. A zero gradient
        // counts as positive, so that variable moves by -delta as well and the divisor later is
        // not zero.
        for (std::size_t i = 0; i < m; ++i)
            coords[i] -= sign_of(delta, gradient[i]);
        fd_hess_running = true;
        hashessian = false;
        delta_line();
        return;
    }
    if (printl >= 4) {
        write_line(out, "Finite-difference diagonal Hessian: 2nd point");
        difference_lines("Energy difference to 1st point:", 39,
                         "Abs. Gradient difference to 1st point: ", energy - storeenergy,
                         distance(gradient.first(m), stored));
    }
    for (std::size_t i = 0; i < m; ++i) {
        // Rebuilds the step from the saved gradient, so the steps need not be stored; delta must
        // not change between the two calls.
        const double f = sign_of(delta, stored[i]);
        double h = (stored[i] - gradient[i]) / f;
        // Negative curvature is replaced by the value whose Newton step has length delta. With
        // delta = 0.01 and a first gradient of 0.05, a second of 0.03 gives 2, whereas 0.06 gives
        // -1 and is replaced by 0.05 / 0.01 = 5.
        if (h < 0.0)
            h = std::abs(stored[i]) / delta;
        coords[i] += f;
        // The floor of 1 keeps the matrix positive definite and prevents very long steps along
        // flat variables: 0.5 becomes 1.
        hessian[i + i * m] = std::max(h, 1.0);
    }
    energy = storeenergy;
    std::copy(stored.begin(), stored.end(), gradient.begin());
    fd_hess_running = false;
    hashessian = true;
}

namespace {

constexpr std::array<double, 9> test_deltas = {1e-4, 2e-4, 5e-4, 1e-3, 2e-3,
                                               5e-3, 1e-2, 2e-2, 5e-2};
// Kept outside the function because each call handles one gradient and the table is printed at the
// last.
std::array<double, 9> test_estimates{};

} // namespace

// The first call saves the midpoint and sets the first displacement; each later call uses one
// gradient and sets the next. Only variable 1 moves, and energy, gradient and geometry are back at
// the midpoint after the last call.
void vnt_test_delta(bool& recompute_energy) {
    using namespace vnt_hessian;
    if (!storegrad.allocated())
        vnt_fail("Hessian module must be initiated when vnt_test_delta is called");
    if (glob.microiter_mode > 0)
        vnt_fail("vnt_test_delta not yet compatible with microiterative PRFO");
    const std::size_t m = count(glob.nivar);
    if (m < 1 || storegrad.size() < static_cast<std::int64_t>(m))
        vnt_fail("vnt_test_delta: the Hessian module is not set up for the variables");
    recompute_energy = true;
    auto& x1 = glob.icoords(1);
    const auto stored = storegrad.flat().first(m);
    if (!fd_hess_running) {
        iivar = 1;
        direction = 1;
        storeenergy = glob.energy;
        std::copy_n(glob.igradient.flat().begin(), m, stored.begin());
        fd_hess_running = true;
        test_estimates.fill(0.0);
        x1 += test_deltas[0];
    } else {
        const std::size_t i = count(iivar - 1);
        const double di = test_deltas[i];
        if (printl >= 4)
            write(out, "(a,i4,a,i4,a,i2)",
                  {"Finite-difference Hessian test calculation ", iivar, "/", 9,
                   " direction=", direction});
        if (printl >= 3) {
            write(out, "(a,es10.2)", {padded("Delta :", 38), di});
            difference_lines("Energy difference to midpoint:", 38,
                             "Abs. Gradient difference to midpoint: ", glob.energy - storeenergy,
                             distance(glob.igradient.flat().first(m), stored));
        }
        const double g = glob.igradient(1);
        if (direction == 1) {
            // Holds the gradient at +delta until the one at -delta arrives and the estimate
            // replaces it.
            test_estimates[i] = g;
            direction = -1;
            x1 -= 2.0 * di;
        } else if (iivar < 9) {
            test_estimates[i] = (test_estimates[i] - g) / (2.0 * di);
            if (printl >= 4)
                write(
                    out, "(a,es10.3,a,es20.13)",
                    {"Delta: ", di, " First diagonal element of the Hessian: ", test_estimates[i]});
            direction = 1;
            ++iivar;
            // One move covers the way back to the midpoint and out to the next positive
            // displacement: from -1e-4 it adds 1e-4 + 2e-4 and lands at +2e-4.
            x1 += di + test_deltas[i + 1];
        } else {
            test_estimates[i] = (test_estimates[i] - g) / (2.0 * di);
            x1 += di;
            glob.energy = storeenergy;
            std::copy(stored.begin(), stored.end(), glob.igradient.flat().begin());
            recompute_energy = false;
            fd_hess_running = false;
            if (printl >= 2) {
                write_line(out, kestro::ffmt::list_directed(
                                    {"Delta    First diagonal element of the Hessian"}));
                for (std::size_t k = 0; k < test_deltas.size(); ++k)
                    write(out, "(es10.3,es20.13)", {test_deltas[k], test_estimates[k]});
            }
        }
    }
    bool ok = true;
    // The engine works on Cartesians, so they must follow each change of x1, the return to the
    // midpoint included.
    vnt_direct_itox(glob.nvar, glob.nivar, glob.nicore, glob.icoords.flat(), glob.xcoords.flat(),
                    ok);
    const std::int32_t digit = glob.icoord % 10;
    if (!ok && digit >= 1 && digit <= 4)
        vnt_fail("HDLC coordinate breakdown");
}

// Tries the routes in a fixed order: special coordinate types, a Hessian file, an update of the
// held matrix, the unit matrix, the engine, and finite differences last. recompute_energy comes
// back true as long as the geometry is a displaced one.
void vnt_makehessian(bool& recompute_energy, bool& converged) {
    using namespace vnt_hessian;
    if (glob.microiter_mode == 2)
        return;
    const std::int32_t ic = glob.icoord;
    if (ic >= 10 && ic <= 19) {
        if (glob.microiter_mode >= 1)
            vnt_fail("microiterative LN not implemented");
        vnt_conint_make_ln_hess(recompute_energy, converged);
        return;
    }
    if (ic == 190) {
        if (glob.microiter_mode > 0)
            vnt_fail("microiterative qts not implemented");
        std::int32_t need_energy = 0;
        vnt_qts_get_hessian(need_energy);
        recompute_energy = need_energy != 0;
        qts_hessian_etos_halfpath();
        return;
    }
    if (glob.inithessian == 5) {
        if (glob.microiter_mode > 0)
            vnt_fail("microiterative qts not implemented");
        // With this setting the matrix is read afresh at each call, so the update route is not
        // reached.
        read_hessian_file();
        return;
    }
    if (!glob.ihessian.allocated() || nihvar < 1)
        vnt_fail("vnt_makehessian: no Hessian was set up for this optimiser");

    const auto h = glob.ihessian.flat();
    bool updated = false;
    // Called in every cycle that gets this far; it clears hessian_valid when a new matrix is due,
    // and that decides whether the rest of the function runs.
    vnt_hessian_update(nihvar, glob.icoords.flat(), oldc.flat(), glob.igradient.flat(),
                       oldgrad.flat(), h, glob.hessian_valid, fracrec, updated);
    if (glob.hessian_valid)
        return;

    // Skipped while a build is running, since energy and gradient then belong to a displaced point
    // and a convergence test on them would mean nothing.
    if (!fd_hess_running) {
        if (glob.iopt != 11 && glob.iopt != 12) {
            // A converged geometry needs no further step, so the cost of a new Hessian is saved.
            // iopt 11 and 12 go on to build it regardless.
            vnt_convergence::convergence_test(vnt_stat::stat.steps, true, converged);
            if (converged)
                return;
        }
        if (glob.inithessian == 4) {
            std::fill(h.begin(), h.end(), 0.0);
            for (std::int32_t i = 1; i <= nihvar; ++i)
                glob.ihessian(i, i) = 1.0;
            glob.hessian_valid = true;
            hessian_complete();
            return;
        }
        if (glob.inithessian == 0) {
            if (glob.microiter_mode > 0)
                vnt_fail("inithessian = 0 with microiterative opt not yet implemented");
            vnt_allocate::Real_work cartesian(static_cast<std::int64_t>(glob.nvar) * glob.nvar);
            // Preset to a failure value, so that having no engine counts as having no analytic
            // Hessian and leads on to finite differences.
            std::int32_t status = 1;
            if (Vnt_engine* engine = vnt_engine::current())
                engine->get_hessian(glob.nvar, glob.xcoords.flat(), cartesian.flat(), status);
            if (status == 0) {
                if (printl >= 4)
                    write_line(out, "Analytic hessian calculated");
                const vnt_time::Scoped_clock clock("COORDS");
                vnt_coords_hessian_xtoi(glob.nvar, cartesian.flat());
                glob.hessian_valid = true;
            } else if (printl >= 2) {
                write_line(out, "External Hessian not available, using two point FD.");
            }
            if (glob.hessian_valid) {
                hessian_complete();
                return;
            }
        }
    }

    // Trimmed to the Hessian's order, which can be below the number of internal variables.
    const auto x = glob.icoords.flat().first(count(nihvar));
    const auto g = glob.igradient.flat().first(count(nihvar));
    if (glob.inithessian == 3)
        vnt_diaghessian(nihvar, glob.energy, x, g, h, glob.hessian_valid);
    else
        vnt_fdhessian(nihvar, fracrec, glob.energy, x, g, h, glob.hessian_valid);
    // True after each displacement and false once the build has ended, because the energy and
    // gradient of the midpoint are then restored and need no new evaluation.
    recompute_energy = fd_hess_running;
    {
        // Also at the end, when the variables are back at the midpoint: the Cartesians then
        // agree with them again.
        const vnt_time::Scoped_clock clock("COORDS");
        std::int32_t image = 1;
        vnt_coords_itox(image);
    }
    // Diagonalised at the end only: until then the matrix is incomplete, and a fracrec build still
    // needs the eigenvectors it started with.
    if (glob.hessian_valid)
        hessian_complete();
}

} // namespace zarku
