/*
 * Computes distances of chosen atom pairs, or RMSDs against a reference, for many frames stored
 * end to end. Both functions check atom numbers and array sizes on the calling thread and return
 * an error text, or an empty string once out is filled. The frames are then shared among OpenMP
 * threads, and since a frame writes only its own part of out, no locking is needed. pair_distances
 * chooses its method by the frame's cell; rmsd_series tries the eigenvalue route before it centres
 * a frame's points.
 */
#include "lorimax/frame_series.h"

#include "fit.h"
#include "pair_distances.h"

#include "lorimax/box.h"
#include "lorimax/geometry.h"

#include "lib/threads.h"

#include <cmath>
#include <omp.h>
#include <vector>

namespace lorimax {

namespace {

// The first atom number out of [0, natom): its refusal, or empty.
std::string atoms_in_range(std::span<const std::int32_t> atoms, std::size_t natom,
                           const char* what) {
    for (std::size_t k = 0; k < atoms.size(); ++k)
        if (atoms[k] < 0 || static_cast<std::size_t>(atoms[k]) >= natom)
            return std::string("Error: ") + what + " " + std::to_string(k / 2 + 1) +
                   " names atom " + std::to_string(atoms[k]) + " of " + std::to_string(natom) +
                   " (numbers from 0).";
    return {};
}

} // namespace

std::string pair_distances(std::span<const double> xyz, std::size_t natom,
                           std::span<const std::int32_t> pairs, std::span<const double> boxes,
                           std::span<double> out) {
    const std::size_t npairs = pairs.size() / 2;
    // Values beyond the last whole frame are ignored: 65 numbers for 10 atoms make 2 frames. With
    // natom = 0 there are no frames, and the range check refuses any pair.
    const std::size_t frames = natom > 0 ? xyz.size() / (3 * natom) : 0;
    if (std::string why = atoms_in_range(pairs, natom, "pair"); !why.empty())
        return why;
    if (out.size() < frames * npairs || (!boxes.empty() && boxes.size() < 6 * frames))
        return "Error: pair distances: arrays shorter than " + std::to_string(frames) +
               " frames need.";
    // Each frame's cell, checked before the threads start.
    std::vector<Box> box(boxes.empty() ? 0 : frames);
    // A frame has six numbers, three lengths and then three angles; a first length not above 0
    // marks a frame without a cell. Errors must be found here because a return may not leave a
    // parallel region.
    for (std::size_t f = 0; f < box.size(); ++f)
        if (boxes[6 * f] > 0.0 && box[f].SetupFromXyzAbg(boxes.data() + 6 * f) != 0)
            return "Error: pair distances: the box of frame " + std::to_string(f + 1) +
                   " closes no cell.";
    const auto n = static_cast<long long>(frames);
    // Threads where each gets many pairs: a short call costs less than the threads' start.
    const int threads = kestro::threads::for_items(n * static_cast<long long>(npairs), 1 << 17);
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(static)
        for (long long ff = 0; ff < n; ++ff) {
            const auto f = static_cast<std::size_t>(ff);
            const double* x = xyz.data() + 3 * natom * f;
            // Row f starts at npairs * f: with 5 pairs, frame 2 (from 0) fills out[10] to out[14].
            double* o = out.data() + npairs * f;
            const Box* b = box.empty() || !box[f].HasBox() ? nullptr : &box[f];
            const double* a = b ? b->XyzPtr() : nullptr;
            // The angles are compared exactly, so 90.0001 takes the general route below, which
            // does not assume right angles.
            const bool right = b && a[3] == 90.0 && a[4] == 90.0 && a[5] == 90.0;
            if (!b || right) {
                pair_distances_simd::frame_pairs(x, pairs.data(), npairs, right ? a : nullptr, o);
                continue;
            }
            // Other cells: the shortest image of each separation in the reduced cell.
            const Reduced_cell cell(b->UnitCell());
            for (std::size_t p = 0; p < npairs; ++p) {
                const double* xi = x + 3 * static_cast<std::size_t>(pairs[2 * p]);
                const double* xj = x + 3 * static_cast<std::size_t>(pairs[2 * p + 1]);
                const Vec3 s = cell.Shortest(Vec3(xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]));
                o[p] = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            }
        }
    }
    return {};
}

std::string rmsd_series(std::span<const double> xyz, std::size_t natom,
                        std::span<const std::int32_t> atoms, std::span<const double> ref, bool fit,
                        std::span<double> out) {
    const std::size_t frames = natom > 0 ? xyz.size() / (3 * natom) : 0;
    const std::size_t m = atoms.size();
    if (std::string why = atoms_in_range(atoms, natom, "atom"); !why.empty())
        return why;
    // ref holds only the chosen atoms, in the order of `atoms`, and not a whole frame: for atoms 4
    // and 7 it needs 6 values.
    if (ref.size() < 3 * m || out.size() < frames)
        return "Error: rmsd: arrays shorter than the atoms and frames need.";
    std::vector<double> centred_ref(3 * m);
    // The reference is the same for each frame, so it is centred once, and the threads only read
    // it.
    const double ref2 = centred(ref.first(3 * m), centred_ref.data());
    const auto n = static_cast<long long>(frames);
    const int threads = kestro::threads::for_items(n * static_cast<long long>(m), 1 << 14);
#pragma omp parallel num_threads(threads)
    {
        // Declared inside the parallel region, these buffers belong to one thread each and are
        // reused from frame to frame.
        std::vector<double> picked(3 * m), moved(3 * m);
#pragma omp for schedule(static)
        for (long long ff = 0; ff < n; ++ff) {
            const auto f = static_cast<std::size_t>(ff);
            const double* x = xyz.data() + 3 * natom * f;
            for (std::size_t k = 0; k < m; ++k)
                for (int c = 0; c < 3; ++c)
                    picked[3 * k + c] = x[3 * static_cast<std::size_t>(atoms[k]) + c];
            // Without a fit the sets are compared where they stand, so this branch reads ref
            // itself and not centred_ref.
            if (!fit) {
                double s = 0.0;
                for (std::size_t k = 0; k < 3 * m; ++k)
                    s += (picked[k] - ref[k]) * (picked[k] - ref[k]);
                out[f] = m > 0 ? std::sqrt(s / static_cast<double>(m)) : 0.0;
                continue;
            }
            // The reference is centred: sum (x - cx) r^T = sum x r^T, so the frame's atoms need
            // no centring for the correlation, only for their sum of squares.
            double S[9] = {}, c[3] = {0, 0, 0}, sq = 0.0;
            for (std::size_t k = 0; k < m; ++k) {
                const double* p = picked.data() + 3 * k;
                const double* r = centred_ref.data() + 3 * k;
                for (int u = 0; u < 3; ++u) {
                    c[u] += p[u];
                    sq += p[u] * p[u];
                    for (int v = 0; v < 3; ++v)
                        S[3 * u + v] += r[u] * p[v];
                }
            }
            // This gives the sum of squares about the mean without a second pass: x values 1 and 3
            // give sq = 10, c = 4 and 10 - 16 / 2 = 2, the same as (-1)^2 + 1^2. With m = 0 the
            // result is NaN, but key_matrix_rmsd returns 0 for n = 0 before reading it.
            const double x2 =
                sq - (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / static_cast<double>(m);
            const double r = key_matrix_rmsd(S, m, ref2, x2);
            if (r >= 0.0) {
                out[f] = r;
                continue;
            }
            // Far from the origin, sq and the term taken from it are both large, and their
            // difference loses digits. The second try therefore centres the points first and sums
            // their squares directly; centred_fit_rmsd goes on to superpose if the eigenvalue
            // still falls short.
            const double centred2 = centred(picked, moved.data());
            out[f] = centred_fit_rmsd(centred_ref.data(), moved.data(), m, ref2, centred2);
        }
    }
    return {};
}

} // namespace lorimax
