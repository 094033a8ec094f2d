// The starting instanton path: the images of "qts_hessian.txt" or the input geometries, spread
// over the path and interpolated, or images about a midpoint along a direction; the time steps
// (constant, or shaped by the energies along the path); the reactant energy. The convergence
// measures of the whole path in Cartesians.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_frames.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_hessian.h"
#include "zarku/src/vantor/vnt_store.h"

namespace zarku {

namespace {

using namespace vnt_neb::images;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
using vnt_qts::qts;
namespace units = kestro::units;
using kestro::ffmt::list_directed;
constexpr int out = vnt_global::stdout_unit;
// Doubles as the marker for a missing reactant energy: the reader's result at or above it is
// stored as minus this value, and time_steps tests for that.
constexpr double huge = std::numeric_limits<double>::max();

void say(std::string_view text) {
    units::write_line(out, text);
}

void sayf(std::string_view fmt, std::initializer_list<kestro::ffmt::Arg> args) {
    units::write(out, fmt, args);
}

void free_line(std::initializer_list<kestro::ffmt::Arg> args) {
    units::write_line(out, list_directed(args));
}

// Column i of a (rows, columns) array.
std::span<double> col(vnt_allocate::Real2& a, std::int32_t i) {
    // Images count from 1 and the first index runs fastest, so image i starts after i - 1 full
    // columns.
    const std::size_t rows = count(a.extent(1));
    return a.flat().subspan(count(i - 1) * rows, rows);
}

// Hessian of image i.
std::span<double> hessian(vnt_allocate::Real3& h, std::int32_t i) {
    const std::size_t block = count(h.extent(1) * h.extent(2));
    return h.flat().subspan(count(i - 1) * block, block);
}

// Copies only the common length and says nothing about a mismatch, so callers must pass blocks of
// equal size.
void copy(std::span<const double> from, std::span<double> to) {
    std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
}

// Linear mix that gives a at f = 0 and b at f = 1; f = 0.25 takes three quarters of a and one
// quarter of b.
void mix(std::span<const double> a, std::span<const double> b, double f, std::span<double> to) {
    for (std::size_t k = 0; k < to.size() && k < a.size() && k < b.size(); ++k)
        to[k] = (1.0 - f) * a[k] + f * b[k];
}

// Weighted distance between the variables of images a and b.
double weighted_distance(std::int32_t a, std::int32_t b) {
    const auto xa = of(glob.icoords, a), xb = of(glob.icoords, b);
    const auto w = weights();
    double s = 0.0;
    for (std::size_t k = 0; k < xa.size(); ++k) {
        const double v = (xb[k] - xa[k]) * w[k];
        s += v * v;
    }
    return std::sqrt(s);
}

void to_variables(std::int32_t i) {
    vnt_direct_xtoi(glob.nvar, neb.varperimage, neb.coreperimage, column(i),
                    glob.xgradient.flat(), of(glob.icoords, i), of(glob.igradient, i));
}

void global_coordinates_from_image_1() {
    copy(column(1), glob.xcoords.flat());
}

// What the steps of vnt_qts_definepath hand on to each other. NR is the number of images found in
// qts_hessian.txt, 0 without that file. The position list has N + 1 entries: one per image and,
// when the file gives positions, the total path length at the end.
struct Path_state {
    std::int32_t N = 0;
    std::int32_t NR = 0;
    bool hessians = false;  // the file's Hessians follow the images
    bool positions = false; // the file gave the path positions
    std::vector<double> pos; // path_pos(1..N+1)
    double& at(std::int32_t i) { return pos[count(i - 1)]; }
};

// Step 2: images, energies, Hessians and positions of "qts_hessian.txt".
void read_hessian_file(Path_state& p, std::span<std::uint8_t> defined) {
    using namespace vnt_allocate;
    const std::int32_t N = p.N, n = neb.varperimage;
    const bool needs = qts.image_hessians == 1;
    // The reader is always given room for N Hessians; when the run keeps none they go to this
    // scratch array and are dropped.
    Real3 scratch;
    if (!needs)
        allocate_r3(scratch, n, n, N);
    Real3& h = needs ? qts.hess : scratch;
    // Filled with -1 so that a file without masses leaves the list non-positive, and
    // qts_hessians_to_run_masses then skips the comparison.
    std::vector<double> mass(count(glob.nat), -1.0);
    double etunnel = 0.0;
    bool found = false;
    // Passes the capacity in and returns the file's own image count, which may be larger than N.
    // Hence the min below and the refusal after it.
    p.NR = N;
    read_qts_hessian(glob.nat, p.NR, n, glob.temperature, neb.ene.flat(), neb.xcoords_img.flat(),
                     h.flat(), etunnel, p.pos, mass, "", found);
    if (found)
        qts_hessians_to_run_masses(mass, std::min(p.NR, N), h);
    if (!needs)
        deallocate_r3(scratch);

    if (found && p.NR > N) {
        if (printl > 1) {
            free_line({"Read ", p.NR, " images, using only ", N});
            free_line({"Sorry, reduction of the number of images not yet implemented"});
        }
        vnt_fail("Reading more images from qts_hessian.txt than used is not implemented");
    }
    // Without the file the caller's marks in defined stand and the path comes from the input
    // geometries; only a run that needs image Hessians stops.
    if (!found) {
        p.NR = 0;
        if (needs)
            vnt_fail("File qts_hessian.txt is required but could not be found.");
        return;
    }
    if (printl > 3)
        sayf("(a,10x,f10.5,a)", {"Using the qTS hessian for", glob.temperature, " K"});
    p.hessians = needs;
    // The file's images replace the caller's marks: with N = 5 and three images read, 1 to 3 are
    // defined and 4 and 5 are left for spread to fill.
    for (std::int32_t i = 1; i <= N; ++i)
        defined[count(i - 1)] = i <= p.NR ? 1 : 0;
    // The positions were preset to -1, so a first entry above -0.5 can only come from the file.
    p.positions = p.at(1) > -0.5;
    if (printl > 1)
        free_line({p.positions ? "Distances read from file" : "Distances not read from file"});
    if (printl > 3 && p.NR == N)
        say("All images and their Hessians read from file qts_hessian.txt");
    qts.hessian_first = 0;
    // A single image serves the whole path: its Hessian and its variables as reference point are
    // copied to every image and the old gradients are cleared. The converted gradient goes through
    // a buffer of its own because the variables are written to old_coords and not to glob.icoords.
    if (p.NR == 1 && needs) {
        std::vector<double> g(count(n));
        vnt_direct_xtoi(glob.nvar, n, neb.coreperimage, column(1), glob.xgradient.flat(),
                        col(qts.old_coords, 1), g);
        copy(g, of(glob.igradient, 1));
        for (std::int32_t i = 2; i <= N; ++i) {
            copy(hessian(qts.hess, 1), hessian(qts.hess, i));
            copy(col(qts.old_coords, 1), col(qts.old_coords, i));
        }
        std::fill(qts.old_grad.flat().begin(), qts.old_grad.flat().end(), 0.0);
        qts.hessian_mode = 31;
        qts.hessian_first = 1;
    }
}

// Step 3: the reactant energy of "qts_reactant.txt".
void read_reactant_energy() {
    // Only the energy is kept; the other quantities are read into local arrays and dropped.
    std::int32_t nvib = 0;
    std::vector<double> coords(count(3 * static_cast<std::int64_t>(glob.nat)));
    std::vector<double> eigvals(count(neb.varperimage));
    std::vector<double> masses(count(glob.nat));
    double mass_extra = -1.0;
    bool tok = false;
    read_qts_reactant(glob.nat, neb.varperimage, qts.e_rs, nvib, coords, eigvals, mass_extra, "",
                      masses, tok);
    if (qts.e_rs >= huge) {
        qts.e_rs = -huge;
        if (printl > 1)
            say("No file qts_reactant.txt present, no reactant energy used");
    } else if (printl > 1) {
        free_line({"Reactant energy read: ", qts.e_rs});
    }
}

// Step 5: the time steps.
void time_steps(Path_state& p) {
    const std::int32_t N = p.N, NR = p.NR;
    const double bh = vnt_neb::beta_hbar;
    const double spring = glob.neb_spring;
    // The path has N + 1 steps, and passing the inner ones twice and the end ones once adds up to
    // beta hbar. The shaped steps below are scaled to keep the same sum.
    const double constant_step = bh / (2.0 * N);
    auto dtau = qts.dtau.flat();
    if (spring <= 1e-20) {
        std::fill(dtau.begin(), dtau.end(), constant_step);
    } else {
        if (printl > 1)
            free_line({"Calculating dtau"});
        // The shape needs the energy of every image and the energy at both ends.
        if (NR < N)
            vnt_fail("Energy-shaped time steps need the energies of all images from "
                     "qts_hessian.txt");
        if (qts.e_rs <= -huge)
            vnt_fail("Energy-shaped time steps need the reactant energy from qts_reactant.txt");
        // With positions from the file the last entry is the full length, ends included; otherwise
        // the path ends at the last image.
        const double L = p.positions ? p.at(NR + 1) : p.at(NR);
        vnt_bspline::spline_init(NR, 1);
        vnt_bspline::spline_create(1, std::span<const double>(p.pos).first(count(NR)),
                                   neb.ene.flat().first(count(NR)));
        // The ends of the path are taken to lie at the reactant energy, which therefore serves as
        // the tunnelling energy in the speed below.
        const double Et = qts.e_rs;
        if (printl > 1) {
            free_line({"E_tunnel = e_RS"});
            free_line({"E_tunnel used            ", Et});
        }
        if (printl > 3) {
            for (std::int32_t j = 1; j <= NR; ++j)
                free_line({"Ene-E_tunnel:", neb.ene(j) - Et, p.at(j)});
            free_line({"dist                          ", p.at(NR + 1)});
        }
        // File positions leave half a spacing beyond the first and last image, so N spacings fill
        // the length; otherwise the images reach the ends and there are N - 1. For L = 10 and N =
        // 5 this is 2 against 2.5.
        const double spacing = p.positions ? L / N : L / (N - 1);
        for (std::int32_t i = 1; i <= N + 1; ++i) {
            double s = 0.0;
            // Inner steps are evaluated midway between two images, the outer ones at the end
            // images. For L = 10 and N = 5 the points are 1, 2, 4, 6, 8, 9 with file positions and
            // 0, 1.25, 3.75, 6.25, 8.75, 10 without.
            if (p.positions)
                s = i == 1 ? 0.5 * L / N : i == N + 1 ? (N - 0.5) * L / N : (i - 1) * L / N;
            else
                s = i == 1 ? 0.0 : i == N + 1 ? L : (i - 1.5) * L / (N - 1);
            // Finds the first image beyond s; N + 1 means that s lies at or past the last image.
            // This relies on positions that rise along the path.
            std::int32_t j = N + 1;
            for (std::int32_t k = 1; k <= N; ++k)
                if (p.at(k) > s) {
                    j = k;
                    break;
                }
            double e = 0.0, f = 0.0;
            // Before the first image the energy runs linearly from E_t at position 0 to that of
            // image 1: image 1 at 2 and s = 1 give the mean of the two. Without file positions
            // image 1 sits at 0 and s is never below it, so this division by zero cannot come up.
            if (j == 1) {
                f = s / p.at(1);
                e = f * neb.ene(1) + (1.0 - f) * Et;
            } else if (j == N + 1) {
                // The same line on the far side, falling to E_t at the path's end. Without file
                // positions s is the last image's own position, so f is zero and that image's
                // energy is used as it is.
                f = (s - p.at(N)) / (p.at(N + 1) - p.at(N));
                e = (1.0 - f) * neb.ene(N) + f * Et;
            } else {
                double d1 = 0.0, d2 = 0.0;
                vnt_bspline::spline_get(1, s, e, d1, d2);
            }
            // At E_t itself the step would be infinite and every step NaN after the scaling.
            if (!(e - Et > 0.0)) {
                if (printl > 1) {
                    free_line({"Error in defining dtau: ene-etunnel < 0 for image", i});
                    free_line({"dist(nimage+1) (total path length)", p.at(N + 1)});
                    free_line({"dist(nimage)                      ", p.at(N)});
                    free_line({"frac", f});
                    free_line({"ene", e});
                    free_line({"etunnel", Et});
                    free_line({"target dist", s});
                }
                // The spline is released before the failure is raised, as at the regular end of
                // the loop.
                vnt_bspline::spline_destroy();
                vnt_fail("Error in defining dtau");
            }
            // Time is distance over speed, with the speed sqrt(2 (e - E_t)) of unit mass in the
            // inverted potential. A spacing of 0.2 with e - E_t = 0.02 has speed 0.2 and takes a
            // step of 1.
            dtau[count(i - 1)] = spacing / std::sqrt(2.0 * (e - Et));
            if (printl > 5)
                free_line({"iimage", i, "dtau", dtau[count(i - 1)]});
        }
        vnt_bspline::spline_destroy();
        // The ends count once and the inner steps twice. Steps 1, 2, 1 sum to 6; for beta hbar 12
        // they are doubled to 2, 4, 2.
        double S = 0.0;
        for (double d : dtau)
            S += 2.0 * d;
        S -= dtau.front() + dtau.back();
        for (double& d : dtau)
            d *= bh / S;
        // The spring value acts as the weight of the shaped steps, capped at 1. Both sets add up
        // to beta hbar, so the blend does as well and needs no further scaling.
        const double alpha = std::min(spring, 1.0);
        for (double& d : dtau)
            d = alpha * d + (1.0 - alpha) * constant_step;
        if (printl > 1)
            free_line({"Alpha for setting dtau", alpha});
    }
    if (printl > 3)
        for (std::int32_t i = 1; i <= N + 1; ++i)
            sayf("(a,i4,a,es10.3)", {"dtau (image ", i, ") ", qts.dtau(i)});
}

// Step 6: images about the midpoint (image 1) along a direction.
void distort_path(Path_state& p, std::int32_t K, std::span<std::uint8_t> defined) {
    const std::int32_t N = p.N;
    // K is the last image given, so any input beyond a midpoint and a direction is refused.
    if (K > 2)
        vnt_fail("Distort can only be used in qTS if only two images are defined, coords being "
                 "the midpoint, coords2 the direction");
    if (printl > 3)
        say("Constructing initial qTS path midpoint+distortion");
    const auto c1 = column(1);
    // The midpoint is copied because the loop below overwrites column 1 with the first image; the
    // direction is likewise taken into d before column 2 is overwritten.
    std::vector<double> m(c1.begin(), c1.end()), d(m.size(), 0.0);
    if (p.NR == 1 && qts.image_hessians == 1) {
        if (printl > 1)
            say("The lowest eigenvector of qts_hessian.txt is used rather than the coordinates "
                "in coords2");
        const std::int32_t n = neb.varperimage;
        std::vector<double> evals(count(n)), evecs(count(n) * count(n));
        // Relies on ascending eigenvalues: the first n entries of evecs are then the lowest mode.
        // It is in mass-weighted variables and is turned into a Cartesian direction before its
        // length is normalised.
        vnt_matrix_diagonalise(n, hessian(qts.hess, 1), evals, evecs);
        vnt_cartesian_itox(glob.nat, n, n, glob.mass_weight,
                           std::span<const double>(evecs).first(count(n)), d);
    } else {
        const auto c2 = column(2);
        for (std::size_t k = 0; k < d.size(); ++k)
            d[k] = glob.coords2_relative ? c2[k] : c2[k] - m[k];
    }
    double length = 0.0;
    for (double v : d)
        length += v * v;
    length = std::sqrt(length);
    // Checked before the division that scales the direction to length glob.distort.
    if (length < 1e-8)
        vnt_fail("Start and endpoint too close in qTS search");
    for (double& v : d)
        v *= glob.distort / length;
    for (std::int32_t i = 1; i <= N; ++i) {
        // The images sit at the midpoints of N equal intervals of u, and the sine crowds them
        // towards the two ends. For N = 4, u is -0.375, -0.125, 0.125, 0.375 and the displacements
        // are -0.924, -0.383, 0.383, 0.924 times glob.distort.
        const double u = (i - 0.5) / N - 0.5;
        const double s = std::sin(vnt_global::pi * u);
        const auto c = column(i);
        for (std::size_t k = 0; k < c.size(); ++k)
            c[k] = m[k] + s * d[k];
        if (printl > 3)
            sayf("(a,i4,2f10.5)", {"Distributing image ", i, s * glob.distort, u});
        to_variables(i);
    }
    std::fill(defined.begin(), defined.end(), 1);
    global_coordinates_from_image_1();
}

// Step 8: the input images spread over the path, the others interpolated.
void spread(Path_state& p, std::int32_t K, std::span<std::uint8_t> defined) {
    const std::int32_t N = p.N;
    // The reference coordinates follow their Hessians only where the update store has been
    // allocated.
    const bool refs = p.hessians && qts.hessian_update == 1;
    auto is = [&](std::int32_t i) { return defined[count(i - 1)] != 0; };
    std::vector<std::int32_t> map(count(N) + 1, 0);
    for (std::int32_t i = K; i >= 2; --i) {
        if (!is(i))
            continue;
        // Stretches the input numbering 1..K evenly onto 1..N, so image 1 stays and K lands on N.
        // For K = 3 and N = 9 image 2 goes to 5; for N = 4 its target 2.5 is rounded to 3.
        const double v = static_cast<double>(i - 1) / (K - 1) * (N - 1) + 1.0;
        map[count(i)] = static_cast<std::int32_t>(std::lround(v));
        if (printl > 1)
            free_line({"Image", i, "svar", v, "map(iimage)", map[count(i)]});
    }
    // Runs from the top down because images only move upwards: a target slot has then already been
    // vacated, and no input image is overwritten before it is moved.
    for (std::int32_t i = K; i >= 2; --i) {
        if (!is(i))
            continue;
        const std::int32_t t = map[count(i)];
        if (printl > 3)
            sayf("(a,i4,a,i4)", {"Using input image", i, " as image", t});
        if (t <= i)
            continue;
        if (printl > 1)
            free_line({"moving coords", i, " to ", t});
        copy(of(glob.icoords, i), of(glob.icoords, t));
        copy(column(i), column(t));
        if (p.hessians)
            copy(hessian(qts.hess, i), hessian(qts.hess, t));
        // With a single image in the file every column already holds the same reference, so there
        // is nothing to move.
        if (refs && p.NR > 1)
            copy(col(qts.old_coords, i), col(qts.old_coords, t));
        defined[count(t - 1)] = 1;
        defined[count(i - 1)] = 0;
    }
    if (printl > 3)
        for (std::int32_t i = 1; i <= N; ++i)
            sayf("(a,i3,a)", {"Image", i, is(i) ? " is obtained from input" : " is interpolated"});
    if (!is(1))
        vnt_fail("First image undefined in qTS");
    if (!is(N))
        vnt_fail("Last image undefined in qTS");
    // Walks from one defined image to the next and fills the gap linearly: between 1 and 5, image
    // 2 gets a quarter of the way. Both end images must be defined, or the search for j would run
    // past N. Variables, Cartesians, Hessians and references get the same fraction so that they
    // stay matched.
    for (std::int32_t i = 1; i < N;) {
        std::int32_t j = i + 1;
        while (j <= N && !is(j))
            ++j;
        for (std::int32_t k = i + 1; k < j; ++k) {
            const double f = static_cast<double>(k - i) / (j - i);
            if (printl > 1)
                free_line({"interpolating image", k, " between ", i, " and ", j});
            mix(of(glob.icoords, i), of(glob.icoords, j), f, of(glob.icoords, k));
            mix(column(i), column(j), f, column(k));
            if (p.hessians)
                mix(hessian(qts.hess, i), hessian(qts.hess, j), f, hessian(qts.hess, k));
            if (refs)
                mix(col(qts.old_coords, i), col(qts.old_coords, j), f, col(qts.old_coords, k));
        }
        i = j;
    }
}

} // namespace

// Builds the path in a fixed order: stored images and reactant energy, positions along the path,
// time steps, and only then the distortion or spreading that changes the images. On return each
// image has coordinates, and glob.xcoords holds image 1. The marks in defined come in for the
// input geometries and are changed along the way.
void vnt_qts_definepath(std::int32_t nimage, std::span<std::uint8_t> defined) {
    Path_state p;
    p.N = nimage;
    const std::int32_t N = nimage;
    if (N != neb.nimage || count(N) > defined.size())
        vnt_fail("vnt_qts_definepath: the image count differs from the path record");
    std::fill(glob.icoords.flat().begin(), glob.icoords.flat().end(), 0.0);
    std::fill(glob.igradient.flat().begin(), glob.igradient.flat().end(), 0.0);
    if (qts.hessian_update == 1) {
        std::fill(qts.old_coords.flat().begin(), qts.old_coords.flat().end(), 0.0);
        std::fill(qts.old_grad.flat().begin(), qts.old_grad.flat().end(), 0.0);
    }
    // The value -1 means not given and has to be set before the file is read.
    p.pos.assign(count(N) + 1, -1.0);

    read_hessian_file(p, defined);
    read_reactant_energy();

    std::int32_t K = 1, given = 0;
    double sum = 0.0;
    for (std::int32_t i = 1; i <= N; ++i) {
        if (defined[count(i - 1)] == 0)
            continue;
        to_variables(i);
        if (qts.hessian_update == 1 && p.NR > 1)
            copy(of(glob.icoords, i), col(qts.old_coords, i));
        ++given;
        if (i > 1) {
            // The distance is taken from the last defined image, skipping gaps: images 1, 3 and 4
            // with distances 2 and 1 get positions 0, 2 and 3. Positions read from the file are
            // kept.
            const double d = weighted_distance(K, i);
            if (!p.positions) {
                sum += d;
                p.at(i) = sum;
            }
        }
        K = i;
    }

    // Replaces the -1 marker by the true start of the path; time_steps relies on it.
    if (!p.positions)
        p.at(1) = 0.0;
    time_steps(p);

    bool all_given = false;
    if (glob.distort > 1e-10) {
        distort_path(p, K, defined);
        all_given = true;
    } else {
        if (printl > 3) {
            say("Constructing initial qTS path from input images");
            sayf("(a,f10.5)", {"Length of the initial path: ", p.at(K)});
            sayf("(a,i3,a,i3,a)", {"Using ", given, " input images to construct a path of ", N,
                                   " total images"});
            double previous = 0.0;
            for (std::int32_t i = 1; i <= K; ++i)
                if (defined[count(i - 1)] != 0) {
                    sayf("(a,i3,a,f10.5,a,f10.5)", {"Image ", i, " along path: ", p.at(i),
                                                    " dist to prev. image:", p.at(i) - previous});
                    previous = p.at(i);
                }
        }
        // Two different input points are needed. A lone geometry has position 0 and stops here
        // unless a distortion is asked for.
        if (p.at(K) < 1e-5)
            vnt_fail("Start and endpoint too close in qTS search");
        all_given = std::all_of(defined.begin(), defined.begin() + N,
                                [](std::uint8_t d) { return d != 0; });
        if (!all_given)
            spread(p, K, defined);
    }

    if (all_given) {
        global_coordinates_from_image_1();
        // The references are set again from the final variables and the old gradients cleared, so
        // the first update starts from the geometry its Hessian belongs to.
        if (p.hessians && qts.hessian_update == 1 && p.NR > 1)
            for (std::int32_t i = 1; i <= N; ++i) {
                copy(of(glob.icoords, i), col(qts.old_coords, i));
                const auto g = col(qts.old_grad, i);
                std::fill(g.begin(), g.end(), 0.0);
            }
    } else if (p.hessians) {
        global_coordinates_from_image_1();
    }
}

// Steps and gradients of all images are laid end to end, one block of 3 nat per image, so the
// convergence test sees the path as a single structure: 4 images of 10 atoms give 120 entries. The
// two go through different conversions because mass weighting scales a step and a gradient in
// opposite ways. The energy handed over is the action divided by beta hbar.
void vnt_qts_convergence() {
    const std::int32_t N = neb.nimage, n = neb.varperimage;
    const std::size_t block = count(3 * static_cast<std::int64_t>(glob.nat));
    std::vector<double> gradient(block * count(N), 0.0), step(block * count(N), 0.0);
    for (std::int32_t i = 1; i <= N; ++i) {
        const auto s = std::span<double>(step).subspan(count(i - 1) * block, block);
        const auto g = std::span<double>(gradient).subspan(count(i - 1) * block, block);
        vnt_cartesian_itox(glob.nat, n, n, glob.mass_weight, of(glob.step, i), s);
        vnt_cartesian_gradient_itox(glob.nat, n, 0, glob.mass_weight, of(glob.igradient, i), g);
    }
    vnt_convergence::convergence_set_info("in cartesian coordinates",
                                          static_cast<std::int32_t>(gradient.size()),
                                          qts.S_ins / vnt_neb::beta_hbar, gradient, step);
}

} // namespace zarku
