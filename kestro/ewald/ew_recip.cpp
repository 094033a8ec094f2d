#include "kestro/ewald/ew_recip.h"

#include <algorithm>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/grid_index.h"
#include "kestro/ewald/thread_team.h"
#include "kestro/output/timers.h"
#include "lib/mexit.h"

namespace kestro::ew_recip {

namespace {

void grow(std::vector<double>& v, long n) {
    if (static_cast<long>(v.size()) < n)
        v.resize(n);
}

} // namespace

void Workspace::reserve(int natom, int order, int fft_work_size, int q_size, int nfft1,
                        int nfftdim1) {
    grow(ffwork, fft_work_size);
    grow(q, q_size);
    grow(fr, 3L * natom);
    grow(theta, 3L * natom * order);
    grow(dtheta, 3L * natom * order);
    grow(d2theta, 3L * order);
    grow(tmpy, 2L * nfftdim1);
    grow(alpha, nfft1);
    grow(beta, nfft1);
}

namespace {

// An atom the grid cannot place (a position blown up to NaN or beyond the cell arithmetic) stops
// the run before it indexes the grid.
void require_on_grid(int natom, const double* crd, const double* recip) {
    const int i = ew_bspline::first_atom_off_grid(natom, crd, recip);
    if (i < 0)
        return;
    const double* r = crd + 3L * i;
    fatal_line(" PME: atom " + std::to_string(i + 1) + " at (" + value_checks::number_text(r[0]) +
               ", " + value_checks::number_text(r[1]) + ", " + value_checks::number_text(r[2]) +
               ") lies outside what the reciprocal grid can index");
}

} // namespace

void Slab_sum::prepare(int nranks) {
    if (!on_grid)
        require_on_grid(natom, crd, recip);
    const int order = grid.order, n1 = grid.nfft1, n2 = grid.nfft2, n3 = grid.nfft3;
    if (order > max_order)
        aass("order <= 20", __FILE__, __LINE__);
    int nfftable, nffwork, sizfftab, sizffwk;
    ewald::get_fftdims(n1, n2, n3, dim1, dim2, dim3, nfftable, nffwork, sizfftab, sizffwk);
    natom = std::max(natom, 0);
    ws->reserve(natom, order, sizffwk, 2 * dim1 * dim2 * dim3, n1, dim1);
    const long block = static_cast<long>(natom) * order;
    for (int d = 0; d < 3; ++d) {
        arrays.fr[d] = ws->fr.data() + static_cast<long>(natom) * d;
        arrays.theta[d] = ws->theta.data() + block * d;
        arrays.dtheta[d] = ws->dtheta.data() + block * d;
    }
    slab_split_prepare(natom, n2, n3, nranks, ws->slabs);
    ewald::fft_twiddles(n1, ws->alpha.data(), ws->beta.data());
    if (orthogonal)
        orthog_tables(recip, n1, n2, n3, ew_coeff);
    grow(ws->solve_parts, 7L * nranks);
    grow(ws->solve_axis, solve_axis_size(n3));
    solve_axis_tables(grid.prefac3, n3, orthogonal, ws->solve_axis.data());
    ws->solve.prepare(ew_coeff, volume, recip, grid.prefac1, grid.prefac2, grid.prefac3, n1, n2, n3,
                      dim1, orthogonal);
    grow(ws->z_rows, z_row_buffer_size(n1, n3) * nranks);
    ewald::fft_z_row_plans(n1, n2, n3, ws->q.data(), dim1, dim2, ws->z_rows.data());
}

void Slab_sum::run(const ewald::Team& team) {
    const int order = grid.order, n1 = grid.nfft1, n2 = grid.nfft2, n3 = grid.nfft3;
    const int nfft[3] = {n1, n2, n3};
    double* Q = ws->q.data();
    spread_on_team(natom, crd, charge, recip, order, nfft, dim1, dim2, dim3, arrays, Q, ws->slabs,
                   team);
    team.sync();
    ewald::fft_planes_back_on_team(n1, n2, n3, Q, dim1, dim2, grid.fftable, ws->alpha.data(),
                                   ws->beta.data(), team);
    team.sync();
    // The z transforms row by row around the scalar sum, whose sync (before its sums are added)
    // follows the last row's.
    scalar_sum_in_z_on_team(Q, dim2, ws->z_rows.data(), ew_coeff, volume, recip, grid.prefac1,
                            grid.prefac2, grid.prefac3, n1, n2, n3, dim1, orthogonal,
                            ws->solve_axis.data(), &ws->solve, ws->solve_parts.data(), *energy,
                            virial, team);
    ewald::fft_planes_forward_on_team(n1, n2, n3, Q, dim1, dim2, grid.fftable, ws->alpha.data(),
                                      ws->beta.data(), team);
    team.sync();
    gather_on_team(charge, recip, orthogonal, order, nfft, dim1, dim2, arrays, Q, frc, frcx,
                   ws->slabs, team);
}

double Slab_sum::cost() const {
    // One thread on an AVX2 core: weights, spreading and gather about 1.0 ns per atom and
    // weight product, the transforms and the scalar sum about 4.5 ns per grid point.
    const double o = grid.order;
    return 1.0 * std::max(natom, 0) * o * o * o +
           4.5 * static_cast<double>(grid.nfft1) * grid.nfft2 * grid.nfft3;
}

int Slab_sum::most_ranks() const {
    return std::max(1, grid.nfft3 / 2);
}

void pme_recip_sum(int natom, const double* crd, const double* charge, const double* recip,
                   double volume, double ew_coeff, const Grid& grid, bool orthogonal, Workspace& ws,
                   double& energy, double* virial, double* frc, double* frcx,
                   const decomp::Pair_share& share, const Potential_request* potentials,
                   const Charge_report& report) {
    // Every stage on one team by slabs of the grid (one slab on one thread), which makes the
    // weights as it spreads and gathers instead of storing them; the charge report, the energy
    // shares and the potentials read stored weights by atom.
    require_on_grid(natom, crd, recip);
    const int nslabs = std::max(1, slab_threads(grid.nfft3));
    if (potentials == nullptr && report.add == nullptr && !share) {
        timer_start(18);
        Slab_sum sum;
        sum.natom = natom;
        sum.crd = crd;
        sum.charge = charge;
        sum.recip = recip;
        sum.volume = volume;
        sum.ew_coeff = ew_coeff;
        sum.grid = grid;
        sum.orthogonal = orthogonal;
        sum.ws = &ws;
        sum.energy = &energy;
        sum.virial = virial;
        sum.frc = frc;
        sum.frcx = frcx;
        sum.prepare(nslabs);
        ewald::run_on_team(nslabs, [&](const ewald::Team& team) { sum.run(team); });
        timer_stop(18);
        return;
    }
    const int order = grid.order, n1 = grid.nfft1, n2 = grid.nfft2, n3 = grid.nfft3;
    if (order > max_order)
        aass("order <= 20", __FILE__, __LINE__);
    int dim1, dim2, dim3, nfftable, nffwork, sizfftab, sizffwk;
    ewald::get_fftdims(n1, n2, n3, dim1, dim2, dim3, nfftable, nffwork, sizfftab, sizffwk);
    const int natoms = std::max(natom, 0);
    ws.reserve(natoms, order, sizffwk, 2 * dim1 * dim2 * dim3, n1, dim1);

    const long block = static_cast<long>(natoms) * order;
    double* fr[3] = {ws.fr.data(), ws.fr.data() + natoms, ws.fr.data() + 2L * natoms};
    double* th[3] = {ws.theta.data(), ws.theta.data() + block, ws.theta.data() + 2 * block};
    double* dth[3] = {ws.dtheta.data(), ws.dtheta.data() + block, ws.dtheta.data() + 2 * block};
    double* d2th[3] = {ws.d2theta.data(), ws.d2theta.data() + order, ws.d2theta.data() + 2 * order};
    int n = 0;
    double* Q = ws.q.data();
    // The charge grid as the sum by slabs makes it, on as many ranks: the energy and virial have
    // the same bits whether or not potentials, reports or shares are asked for. Its scaled
    // coordinates (by entry) are then overwritten by the stored weights' (by atom).
    timer_start(18);
    slab_split_prepare(natoms, n2, n3, nslabs, ws.slabs);
    const int nfft[3] = {n1, n2, n3};
    const Mesh_arrays entries{{fr[0], fr[1], fr[2]}, {}, {}};
    ewald::run_on_team(nslabs, [&](const ewald::Team& team) {
        spread_on_team(natoms, crd, charge, recip, order, nfft, dim1, dim2, dim3, entries, Q,
                       ws.slabs, team);
    });
    timer_stop_start(18, 17);
    ew_bspline::get_grid_weights(natoms, crd, recip, n1, n2, n3, fr[0], fr[1], fr[2], order, th[0],
                                 th[1], th[2], dth[0], dth[1], dth[2], d2th[0], d2th[1], d2th[2], n,
                                 1);

    timer_stop_start(17, 21);
    // The spectrum out of place, in the FFT work array.
    double* spectrum = ewald::fft_spectrum(ws.ffwork.data(), n2);
    const int fft_threads = threads::for_items(n3, 1);
    ewald::fft_twiddles(n1, ws.alpha.data(), ws.beta.data());
    ewald::run_on_team(fft_threads, [&](const ewald::Team& team) {
        ewald::fft_back_to_spectrum_on_team(n1, n2, n3, Q, dim1, dim2, grid.fftable, spectrum,
                                            ws.alpha.data(), ws.beta.data(), team);
    });

    timer_stop_start(21, 19);
    // The factors kept in the workspace, as the sum by slabs keeps them.
    if (orthogonal)
        orthog_tables(recip, n1, n2, n3, ew_coeff);
    grow(ws.solve_axis, solve_axis_size(n3));
    solve_axis_tables(grid.prefac3, n3, orthogonal, ws.solve_axis.data());
    ws.solve.prepare(ew_coeff, volume, recip, grid.prefac1, grid.prefac2, grid.prefac3, n1, n2, n3,
                     dim1, orthogonal);
    const int solve_threads = threads::for_items(n2, 2);
    grow(ws.solve_parts, 7L * solve_threads);
    ewald::run_on_team(solve_threads, [&](const ewald::Team& team) {
        scalar_sum_on_team(spectrum, ew_coeff, volume, recip, grid.prefac1, grid.prefac2,
                           grid.prefac3, n1, n2, n3, dim1, orthogonal, ws.solve_axis.data(),
                           &ws.solve, ws.solve_parts.data(), energy, virial, team);
    });

    timer_stop_start(19, 21);
    ewald::run_on_team(fft_threads, [&](const ewald::Team& team) {
        ewald::fft_forward_from_spectrum_on_team(n1, n2, n3, Q, dim1, dim2, grid.fftable, spectrum,
                                                 ws.alpha.data(), ws.beta.data(), team);
    });

    timer_stop_start(21, 20);
    if (potentials != nullptr) {
        grid_potentials(potentials->atoms, th[0], th[1], th[2], fr[0], fr[1], fr[2], order, n1, n2,
                        n3, dim1, dim2, Q, potentials->potential);
        timer_stop(20);
        return;
    }
    grad_sumrc(natoms, charge, recip, th[0], th[1], th[2], dth[0], dth[1], dth[2], frc, fr[0],
               fr[1], fr[2], order, n1, n2, n3, dim1, dim2, Q, n, orthogonal, frcx, report);
    if (share)
        grid_shares(charge, th[0], th[1], th[2], fr[0], fr[1], fr[2], order, n1, n2, n3, dim1, dim2,
                    Q, n, share);
    timer_stop(20);
}

} // namespace kestro::ew_recip
