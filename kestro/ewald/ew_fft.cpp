/*
 * Does the real-to-complex 3-D transform as half-length x transforms, an untangling step and y
 * transforms within each plane, then z transforms across the planes; the inverse runs the same
 * stages backwards. Plans sit in one registry for the whole process, and the caller's table
 * carries only numeric handles to them, so it has to be set up before a transform reads it. The
 * ranks of a team share out planes, rows or blocks of z and synchronise wherever a stage reads
 * what other ranks wrote. The general complex transform at the end uses the same registry but
 * works line by line on the calling thread.
 */
#include "kestro/ewald/ew_fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/cfft1d.h"
#include "kestro/ewald/fft_simd.h"
#include "kestro/ewald/thread_team.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

using cfft1d::Batch;
using cfft1d::Lines;

// Batches live for the process; a table slot holds (index + 1, length) of one of them.
struct Registry {
    // Guards both containers: the ranks of a team look plans up, and may add one, at the same
    // time.
    std::mutex lock;
    // Held by unique_ptr so that a Batch keeps its address when the vector grows and references
    // handed out earlier stay valid.
    std::vector<std::unique_ptr<Batch>> batches;
    // The flag is in == out, so in-place and out-of-place plans of the same lines are separate
    // entries. Alignment is not in the key: later arrays get the batch planned with the first ones
    // and should be aligned like them.
    std::map<std::pair<Lines, bool>, int> index;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The registry index of the batch of `lines` planned for arrays aligned like in and out, made on
// first use.
int batch_index(const Lines& lines, const double* in, const double* out) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    const auto key = std::make_pair(lines, in == out);
    auto it = r.index.find(key);
    if (it == r.index.end()) {
        // Planned with the lock held, so two ranks asking for the same new lines share one batch,
        // the second finding the entry of the first.
        r.batches.push_back(std::make_unique<Batch>(lines, in, out));
        it = r.index.emplace(key, static_cast<int>(r.batches.size()) - 1).first;
    }
    return it->second;
}

// Takes the lock a second time to index the vector, which another thread may be growing.
// batch_index has released it by then; std::mutex is not recursive, so holding it across both
// steps would deadlock.
const Batch& batch_of(const Lines& lines, const double* in, const double* out) {
    const int i = batch_index(lines, in, out);
    auto& r = registry();
    std::lock_guard guard(r.lock);
    return *r.batches[static_cast<std::size_t>(i)];
}

// Stores index + 1 so that a zeroed slot cannot pass for batch 0. The first batch, with lines of
// 24, is written as 1, 24.
void store_batch(double* slot, const Lines& lines, const double* in, const double* out) {
    slot[0] = batch_index(lines, in, out) + 1;
    slot[1] = lines.n;
}

const Batch& load_batch(const double* slot, int n) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    const double tag = slot[0];
    // The range is tested on the double before the cast, so a zero, a NaN or a huge value in an
    // unset table becomes -1 and not an undefined conversion.
    const int i =
        tag >= 1 && tag <= static_cast<double>(r.batches.size()) ? static_cast<int>(tag) - 1 : -1;
    // Batch, slot and caller must agree on the length, which catches a table set up for another
    // size. Strides and counts are not compared, so the padded dimensions must be the ones given
    // at setup.
    if (i < 0 || r.batches[i]->lines().n != n || slot[1] != n)
        aass("FFT table built for this grid", __FILE__, __LINE__);
    return *r.batches[i];
}

// The z pass (lines along z, out of place) on a team: the batch's outer rows in turn, each
// through one batch of a single row, so that every line is transformed alike whatever the
// team's size; one thread alone takes the whole batch.
void z_pass(const Batch& z, bool forward, double* in, double* out, const Team& team) {
    const Lines& l = z.lines();
    if (team.size == 1) {
        if (forward)
            z.forward(in, out);
        else
            z.backward(in, out);
        return;
    }
    // Keeps the layout of the lines within a row and drops the outer loop. With the outer
    // distances zeroed, all rows share one registry key and so one plan.
    Lines one = l;
    one.count2 = 1;
    one.dist2 = 0;
    one.odist2 = 0;
    const Batch& row = batch_of(one, in, out);
    const auto [r0, r1] = team.part(l.count2);
    for (long r = r0; r < r1; ++r) {
        // Distances are in complex values, hence the factor 2 for doubles. For z_lines with n3 = 4
        // and nfftdim1 = 6, dist2 is 24 and row 2 starts at double 96.
        const long from = 2L * l.dist2 * r, to = 2L * l.out_dist2() * r;
        if (forward)
            row.forward(in + from, out + to);
        else
            row.backward(in + from, out + to);
    }
}

// Table offsets of the three axes.
int y_slot(int n1) {
    return 4 * n1 + 15;
}
// Comes after the x and y shares: n1 = 8 and n2 = 6 give 32 + 24 + 30 = 86, inside the 3 * 47 =
// 141 doubles that get_fftdims asks for when n3 is no more than 8.
int z_slot(int n1, int n2) {
    return 4 * n1 + 4 * n2 + 30;
}

// A real row of n1 points is taken as n1/2 complex values, even points as real parts and odd
// points as imaginary parts, which is why n1 must be even.
Lines x_rows(int n1, int n2, int nfftdim1) {
    return {n1 / 2, 1, n2, nfftdim1, 1, 0};
}
// One column more than the packed row has values, because untangling yields n1/2 + 1 frequencies:
// n1 = 8 gives 5 columns out of the 6 stored.
Lines y_columns(int n1, int n2, int nfftdim1) {
    return {n2, nfftdim1, n1 / 2 + 1, 1, 1, 0};
}
Lines z_lines(int n1, int n2, int n3, int nfftdim1) {
    return {n3, 1, n1 / 2 + 1, n3, n2, n3 * nfftdim1};
}
// The z lines read from the planes and written z fastest (to_zxy), or the other way round: the
// transpose done by the transforms themselves.
Lines z_lines_across(int n1, int n2, int n3, int nfftdim1, int nfftdim2, bool to_zxy) {
    const int plane = nfftdim1 * nfftdim2;
    Lines planes{n3, plane, n1 / 2 + 1, 1, n2, nfftdim1};
    Lines zxy = z_lines(n1, n2, n3, nfftdim1);
    Lines& in = to_zxy ? planes : zxy;
    const Lines& out = to_zxy ? zxy : planes;
    // Both layouts describe the same lines in the same order, so the spacing of one can be copied
    // into the output fields of the other. Only the input side is returned.
    in.ostride = out.stride;
    in.odist1 = out.dist1;
    in.odist2 = out.dist2;
    return in;
}

// Only j < n1/2 is filled: n1 = 8 gives the angles 0, 45, 90 and 135 degrees.
void fill_twiddles(int n1, double* alpha, double* beta) {
    const double step = 2.0 * std::numbers::pi / n1;
    for (int j = 0; j < n1 / 2; ++j) {
        alpha[j] = std::cos(step * j);
        beta[j] = std::sin(step * j);
    }
}

// The x and y plans of a grid, looked up once ahead of the loop over planes so that the registry
// lock is not taken for each plane.
struct Plane_batches {
    const Batch* x;
    const Batch* y;
};

// The x length to match is n1/2, the complex length that x_rows was planned with.
Plane_batches plane_batches(int n1, int n2, const double* fftable) {
    return {&load_batch(fftable, n1 / 2), &load_batch(fftable + y_slot(n1), n2)};
}

// The x pass sees real rows as packed complex pairs; untangling separates them into the n1/2 + 1
// frequencies, and only then do the columns exist that the y pass transforms.
void plane_forward(int n1, int n2, double* plane, int nfftdim1, const Plane_batches& b,
                   const double* alpha, const double* beta) {
    b.x->forward(plane);
    fft_simd::untangle_forward(plane, n2, 2L * nfftdim1, n1 / 2, alpha, beta);
    b.y->forward(plane);
}

// Takes the steps of plane_forward in reverse: y while the n1/2 + 1 columns still exist, then
// packing back to n1/2 values a row, then x.
void plane_backward(int n1, int n2, double* plane, int nfftdim1, const Plane_batches& b,
                    const double* alpha, const double* beta) {
    b.y->backward(plane);
    fft_simd::untangle_backward(plane, n2, 2L * nfftdim1, n1 / 2, alpha, beta);
    b.x->backward(plane);
}

// Planes of complex rows <-> the z-fastest copy, this rank's blocks of z; z runs in blocks so
// that both sides move whole cache lines.
template <bool ToZxy>
void transpose(int n1, int n2, int n3, double* grid, int nfftdim1, int nfftdim2, double* zxy,
               const Team& team) {
    constexpr int block = 8;
    const long plane = 2L * nfftdim1 * nfftdim2;
    // Rounded up to count a partial last block: n3 = 20 gives 3 blocks, the last cut to z = 16..19
    // by the min below. Ranks own whole blocks, so no two of them write the same element.
    const int nblocks = (n3 + block - 1) / block;
    const auto [b0, b1] = team.part(nblocks);
    for (long zb = b0; zb < b1; ++zb) {
        const int z0 = static_cast<int>(zb) * block;
        const int z1 = std::min(n3, z0 + block);
        for (int k2 = 0; k2 < n2; ++k2)
            for (int k1 = 0; k1 <= n1 / 2; ++k1) {
                // g and t point at the same (k1, k2) for z = 0 in the two layouts; the next z is a
                // whole plane further in g but the next complex value in t.
                double* g = grid + 2L * (k1 + nfftdim1 * k2);
                double* t = zxy + 2L * (n3 * (k1 + static_cast<long>(nfftdim1) * k2));
                for (int z = z0; z < z1; ++z) {
                    if constexpr (ToZxy) {
                        t[2 * z] = g[plane * z];
                        t[2 * z + 1] = g[plane * z + 1];
                    } else {
                        g[plane * z] = t[2 * z];
                        g[plane * z + 1] = t[2 * z + 1];
                    }
                }
            }
    }
}

// Threads of the 3-D passes: planes are the widest stage.
int pass_threads(int n3) {
    return threads::for_items(n3, 1);
}

} // namespace

void fft_twiddles(int n1, double* alpha, double* beta) {
    fill_twiddles(n1, alpha, beta);
}

// An 8 x 6 x 4 grid gives dimensions 6, 7 and 5, nfftable 47, sizfftab 141 and nffwork 2 * (7 + 6
// * 4 * 7) = 350. The transforms use 2 * 6 + 2 * 6 * 6 * 4 = 300 of the work doubles, for the
// column buffer and the z-fastest copy.
void get_fftdims(int nfft1, int nfft2, int nfft3, int& nfftdim1, int& nfftdim2, int& nfftdim3,
                 int& nfftable, int& nffwork, int& sizfftab, int& sizffwk) {
    if (nfft1 < 1 || nfft2 < 1 || nfft3 < 1)
        kestro_bomb("GET_FFTDIMS (ew_fft)", "For RealComplex FFT", "nfft1-3 must be positive");
    if (nfft1 % 2 != 0)
        kestro_bomb("GET_FFTDIMS (ew_fft)", "For RealComplex FFT", "nfft1 must be even");
    nfftdim1 = nfft1 / 2 + 2;
    nfftdim2 = nfft2 % 2 != 0 ? nfft2 : nfft2 + 1;
    nfftdim3 = nfft3 % 2 != 0 ? nfft3 : nfft3 + 1;
    nfftable = 4 * std::max({nfft1, nfft2, nfft3}) + 15;
    sizfftab = 3 * nfftable;
    // In 64 bits: grids inside the option ranges can still need more work than 32 bits count.
    const std::int64_t work =
        2 * (std::int64_t{nfftdim2} + std::int64_t{nfftdim1} * nfft3 * (std::int64_t{nfft2} + 1));
    // Tested before the cast to int, which would otherwise hand back a wrong size.
    if (work > std::numeric_limits<std::int32_t>::max()) {
        value_checks::note_refusal();
        kestro_bomb("GET_FFTDIMS (ew_fft)", "For RealComplex FFT",
                    "the grid needs more work space than 32-bit sizes count");
    }
    nffwork = static_cast<int>(work);
    sizffwk = nffwork;
}

// The isign 0 branch returns before it uses tmpy, alpha or beta, so null pointers will do. Plans
// are made with these very arrays, and later calls should bring arrays aligned the same way.
void fft_setup(double* array, double* fftable, double* ffwork, int nfft1, int nfft2, int nfft3,
               int nfftdim1, int nfftdim2) {
    fft3d0rc(0, nfft1, nfft2, nfft3, array, nfftdim1, nfftdim2, fftable, ffwork, nullptr, nullptr,
             nullptr);
}

void fft_backrc(double* array, double* fftable, double* ffwork, int nfft1, int nfft2, int nfft3,
                int nfftdim1, int nfftdim2, double* tmpy, double* alpha, double* beta) {
    fft3d0rc(-1, nfft1, nfft2, nfft3, array, nfftdim1, nfftdim2, fftable, ffwork, tmpy, alpha,
             beta);
}

void fft_forwardrc(double* array, double* fftable, double* ffwork, int nfft1, int nfft2, int nfft3,
                   int nfftdim1, int nfftdim2, double* tmpy, double* alpha, double* beta) {
    fft3d_zxyrc(1, nfft1, nfft2, nfft3, array, nfftdim1, nfftdim2, fftable, ffwork, tmpy, alpha,
                beta);
}

void fft2drc(int isign, int n1, int n2, double* plane, int nfftdim1, double* fftable,
             double* /*ffwork*/, double* /*tmpy*/, double* alpha, double* beta) {
    if (isign == 0) {
        if (n1 % 2 != 0) {
            units::write_line(6, " NEED factor 2 value for nfft1 for RC fft");
            mexit(6, 1);
        }
        // Passing plane as input and output registers in-place plans, matching the single-pointer
        // calls in plane_forward and plane_backward.
        store_batch(fftable, x_rows(n1, n2, nfftdim1), plane, plane);
        store_batch(fftable + y_slot(n1), y_columns(n1, n2, nfftdim1), plane, plane);
        return;
    }
    if (isign != -1 && isign != 1)
        return;
    const Plane_batches b = plane_batches(n1, n2, fftable);
    fill_twiddles(n1, alpha, beta);
    if (isign == -1)
        plane_forward(n1, n2, plane, nfftdim1, b, alpha, beta);
    else
        plane_backward(n1, n2, plane, nfftdim1, b, alpha, beta);
}

void fft3d0rc(int isign, int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
              double* fftable, double* ffwork, double* tmpy, double* alpha, double* beta) {
    double* zxy = ffwork + 2 * n2;
    if (isign == 0) {
        fft2drc(0, n1, n2, array, nfftdim1, fftable, ffwork, tmpy, alpha, beta);
        // The z pass runs out of place: transposed copy -> grid forward, grid -> copy backward.
        store_batch(fftable + z_slot(n1, n2), z_lines(n1, n2, n3, nfftdim1), zxy, array);
        return;
    }
    // Filled before the team starts, since all ranks read the same two arrays.
    fill_twiddles(n1, alpha, beta);
    run_on_team(pass_threads(n3), [&](const Team& team) {
        fft_back_on_team(n1, n2, n3, array, nfftdim1, nfftdim2, fftable, ffwork, alpha, beta, team);
    });
}

// The spectrum ends in array: planes are transformed in place, transposed into the work array, and
// the z pass writes from there back to array, z fastest.
void fft_back_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                      double* fftable, double* ffwork, const double* alpha, const double* beta,
                      const Team& team) {
    double* zxy = ffwork + 2 * n2;
    const Plane_batches b = plane_batches(n1, n2, fftable);
    const Batch& z = load_batch(fftable + z_slot(n1, n2), n3);
    const long plane = 2L * nfftdim1 * nfftdim2;
    // Planes are independent: each is transformed alike on any thread.
    const auto [p0, p1] = team.part(n3);
    for (long k3 = p0; k3 < p1; ++k3)
        plane_forward(n1, n2, array + plane * k3, nfftdim1, b, alpha, beta);
    // A z line takes a value from every plane, so all planes must be finished before any rank
    // transposes.
    team.sync();
    transpose<true>(n1, n2, n3, array, nfftdim1, nfftdim2, zxy, team);
    // The copy was filled by blocks of z but is read by rows of k2, so each row needs every rank's
    // part. The z pass also overwrites array, which a slower rank could still be reading.
    team.sync();
    if (z.lines().n > 1) {
        z_pass(z, true, zxy, array, team);
    } else {
        const auto [x0, x1] = team.part(2L * n2 * nfftdim1 * n3);
        std::copy(zxy + x0, zxy + x1, array + x0);
    }
}

// Has no setup branch: the table must already have been filled through fft3d0rc with isign 0.
void fft3d_zxyrc(int isign, int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                 double* fftable, double* ffwork, double* /*tmpy*/, double* alpha, double* beta) {
    if (isign == 0) {
        units::write_line(6, "fft3d_zxy ERROR, cannot do an isign of 0, I QUIT");
        mexit(6, 1);
    }
    if (isign != 1) {
        units::write_line(6, "isign for 2nd fft should be 1");
        mexit(6, 1);
    }
    fill_twiddles(n1, alpha, beta);
    run_on_team(pass_threads(n3), [&](const Team& team) {
        fft_forward_on_team(n1, n2, n3, array, nfftdim1, nfftdim2, fftable, ffwork, alpha, beta,
                            team);
    });
}

void fft_forward_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                         double* fftable, double* ffwork, const double* alpha, const double* beta,
                         const Team& team) {
    double* zxy = ffwork + 2 * n2;
    const Plane_batches b = plane_batches(n1, n2, fftable);
    const Batch& z = load_batch(fftable + z_slot(n1, n2), n3);
    if (z.lines().n > 1) {
        z_pass(z, false, array, zxy, team);
    } else {
        const auto [x0, x1] = team.part(2L * n2 * nfftdim1 * n3);
        std::copy(array + x0, array + x1, zxy + x0);
    }
    // The transpose reads lines written by other ranks and overwrites array, the input of the z
    // pass.
    team.sync();
    transpose<false>(n1, n2, n3, array, nfftdim1, nfftdim2, zxy, team);
    // Blocks of 8 and single planes need not divide z at the same places, so a rank may transform
    // a plane that another one filled.
    team.sync();
    const long plane = 2L * nfftdim1 * nfftdim2;
    const auto [p0, p1] = team.part(n3);
    for (long k3 = p0; k3 < p1; ++k3)
        plane_backward(n1, n2, array + plane * k3, nfftdim1, b, alpha, beta);
}

namespace {

// The z transforms from the planes to the spectrum (to_zxy) or back, this rank's rows of them.
void z_across(int n1, int n2, int n3, int nfftdim1, int nfftdim2, bool to_zxy, double* planes,
              double* spectrum, const Team& team) {
    double* in = to_zxy ? planes : spectrum;
    double* out = to_zxy ? spectrum : planes;
    if (n3 > 1) {
        // The direction is part of the plan, because the strides of planes and spectrum change
        // sides. This plan is found by its lines and not through the table, and is made on first
        // use.
        const Lines across = z_lines_across(n1, n2, n3, nfftdim1, nfftdim2, to_zxy);
        z_pass(batch_of(across, in, out), to_zxy, in, out, team);
    } else {
        // One plane: its rows are the spectrum's layout already.
        const auto [x0, x1] = team.part(2L * n2 * nfftdim1);
        std::copy(in + x0, in + x1, out + x0);
    }
}

// The rank's share of the planes k3, each through `pass` (plane_forward or plane_backward).
void planes_on_team(void (*pass)(int, int, double*, int, const Plane_batches&, const double*,
                                 const double*),
                    int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                    double* fftable, const double* alpha, const double* beta, const Team& team) {
    const Plane_batches b = plane_batches(n1, n2, fftable);
    const long plane = 2L * nfftdim1 * nfftdim2;
    const auto [p0, p1] = team.part(n3);
    for (long k3 = p0; k3 < p1; ++k3)
        pass(n1, n2, array + plane * k3, nfftdim1, b, alpha, beta);
}

} // namespace

// Real to complex, so the pass is plane_forward despite the "back" in the name. There is no sync
// at the end; a caller that goes on to read across planes must synchronise first.
void fft_planes_back_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                             double* fftable, const double* alpha, const double* beta,
                             const Team& team) {
    planes_on_team(plane_forward, n1, n2, n3, array, nfftdim1, nfftdim2, fftable, alpha, beta,
                   team);
}

void fft_planes_forward_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                                double* fftable, const double* alpha, const double* beta,
                                const Team& team) {
    planes_on_team(plane_backward, n1, n2, n3, array, nfftdim1, nfftdim2, fftable, alpha, beta,
                   team);
}

void fft_back_to_spectrum_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                                  double* fftable, double* spectrum, const double* alpha,
                                  const double* beta, const Team& team) {
    fft_planes_back_on_team(n1, n2, n3, array, nfftdim1, nfftdim2, fftable, alpha, beta, team);
    team.sync();
    z_across(n1, n2, n3, nfftdim1, nfftdim2, true, array, spectrum, team);
}

void fft_forward_from_spectrum_on_team(int n1, int n2, int n3, double* array, int nfftdim1,
                                       int nfftdim2, double* fftable, double* spectrum,
                                       const double* alpha, const double* beta, const Team& team) {
    z_across(n1, n2, n3, nfftdim1, nfftdim2, false, array, spectrum, team);
    // Each rank wrote its rows of k2 through all the planes, so a plane is complete only when
    // every rank is done.
    team.sync();
    fft_planes_forward_on_team(n1, n2, n3, array, nfftdim1, nfftdim2, fftable, alpha, beta, team);
}

namespace {

// The z lines of one row k2, from the planes into a row buffer or back.
Lines z_row_lines(int n1, int n2, int n3, int nfftdim1, int nfftdim2, bool to_row) {
    // Cut down to one row, the lines are the same for every k2, so a single plan serves them all
    // and the callers move the plane pointer instead.
    Lines l = z_lines_across(n1, n2, n3, nfftdim1, nfftdim2, to_row);
    l.count2 = 1;
    l.dist2 = 0;
    l.odist2 = 0;
    return l;
}

} // namespace

// Called for its effect on the registry: both directions are entered, so the row calls find their
// plans instead of making them under the lock. A single plane needs none, as those calls then only
// copy.
void fft_z_row_plans(int n1, int n2, int n3, const double* array, int nfftdim1, int nfftdim2,
                     const double* row) {
    if (n3 <= 1)
        return;
    batch_of(z_row_lines(n1, n2, n3, nfftdim1, nfftdim2, true), array, row);
    batch_of(z_row_lines(n1, n2, n3, nfftdim1, nfftdim2, false), row, array);
}

void fft_z_row_back(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2, int k2,
                    double* row) {
    // Steps k2 padded rows into the first plane: n1 = 8 makes nfftdim1 6, so k2 = 3 starts at
    // double 36.
    double* planes = array + 2L * nfftdim1 * k2;
    if (n3 > 1)
        batch_of(z_row_lines(n1, n2, n3, nfftdim1, nfftdim2, true), array, row)
            .forward(planes, row);
    else
        std::copy(planes, planes + 2L * (n1 / 2 + 1), row);
}

// Writes only the n1/2 + 1 columns of row k2 in each plane, so ranks can work on different k2
// together if each has its own row buffer.
void fft_z_row_forward(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2, int k2,
                       double* row) {
    double* planes = array + 2L * nfftdim1 * k2;
    if (n3 > 1)
        batch_of(z_row_lines(n1, n2, n3, nfftdim1, nfftdim2, false), row, array)
            .backward(row, planes);
    else
        std::copy(row, row + 2L * (n1 / 2 + 1), planes);
}

// The same address as the transposed copy of the in-place passes, so a spectrum kept here is lost
// when one of those runs.
double* fft_spectrum(double* ffwork, int nfft2) {
    return ffwork + 2L * nfft2;
}

// Each axis has its own ntable doubles, and its handle takes the first two, hence the check.
// Passing table twice registers the plan as in place.
void pubz3di(int n1, int n2, int n3, double* table, int ntable) {
    if (ntable < 2)
        aass("ntable >= 2", __FILE__, __LINE__);
    const int n[3] = {n1, n2, n3};
    for (int d = 0; d < 3; ++d)
        store_batch(table + static_cast<long>(ntable) * d, Lines{n[d], 1, 1, 0, 1, 0}, table,
                    table);
}

void pubz3d(int isign, int n1, int n2, int n3, double* w, int ld1, int ld2, double* table,
            int ntable, double* work) {
    const int n[3] = {n1, n2, n3};
    const Batch* b[3];
    for (int d = 0; d < 3; ++d)
        b[d] = &load_batch(table + static_cast<long>(ntable) * d, n[d]);
    // Counted in complex values: ld1 = 4 and ld2 = 5 give 1, 4 and 20.
    const long stride[3] = {1, ld1, static_cast<long>(ld1) * ld2};
    // Every line along axis d, through the work array.
    for (int d = 0; d < 3; ++d) {
        // a and c are the two axes other than d: (1, 2), (0, 2) and (0, 1) for d = 0, 1 and 2.
        const int a = d == 0 ? 1 : 0, c = d == 2 ? 1 : 2;
        for (int j = 0; j < n[c]; ++j)
            for (int i = 0; i < n[a]; ++i) {
                double* line = w + 2 * (stride[a] * i + stride[c] * j);
                for (int t = 0; t < n[d]; ++t) {
                    work[2 * t] = line[2 * stride[d] * t];
                    work[2 * t + 1] = line[2 * stride[d] * t + 1];
                }
                // The plans are for contiguous lines, which is why each line is gathered into work
                // first. Any other sign leaves work alone, and the line goes back unchanged.
                if (isign == -1)
                    b[d]->forward(work);
                else if (isign == 1)
                    b[d]->backward(work);
                for (int t = 0; t < n[d]; ++t) {
                    line[2 * stride[d] * t] = work[2 * t];
                    line[2 * stride[d] * t + 1] = work[2 * t + 1];
                }
            }
    }
}

} // namespace kestro::ewald
