/*
 * Adds the exchange-correlation part of the nuclear gradient to the shared gradient array by
 * quadrature over the grid's bins. Bins are grouped into blocks run by threads: a bin's densities
 * give an energy, potential and gradient multiplier per point, contract_density folds these with
 * the density matrix, and a second loop over the points turns the result into terms for the atoms.
 * Block 0 writes straight into the shared array and the others into arrays of their own, which are
 * summed afterwards. Frame torques and image symmetrisation come last because they need the sums
 * over all blocks.
 */
#include "zarku/src/modules/xc_gradient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/partition_weights.h"
#include "zarku/src/subs/xc_batch.h"
#include "zarku/src/subs/xc_point.h"

namespace zarku {

namespace {

namespace b = zarku_basis_module;
namespace th = zarku_threads_module;

// One spin's share of the points: its potential v and gradient multiplier X at each point.
struct Spin_points {
    // The components of x follow one another in runs of np, so component c of point p is x[c * np
    // + p].
    std::vector<double> v, x; // np, 3 np
};

// Scratch that run_bin_blocks hands to the job and that is refilled for each bin, so nothing in it
// carries over from one bin to the next. rb, gb, spin[1] and qr[1] are filled for open shells
// only.
struct Thread_work {
    xc_batch::Batch batch;
    std::vector<double> ra, rb, ga, gb, e;
    Spin_points spin[2];
    std::vector<double> stacked, sub, qr[2], hess;
    std::unique_ptr<xc_point::Job_functionals> functionals;
};

const std::vector<unsigned char> every_pair;

// Q and R of one spin over the bin: rows 0 .. np-1 Q(p, mu) = sum_nu P(nu, mu) phi_nu(p), rows
// np .. 2np-1 R(p, mu) = sum_nu P(nu, mu) X_p . dphi_nu(p).
void contract_density(Thread_work& w, const kestro::View2<const double>& P, const Spin_points& s,
                      std::vector<double>& out) {
    xc_batch::Batch& bt = w.batch;
    const int np = bt.np, nb = bt.nb, rows = 2 * np;
    const auto unb = static_cast<std::size_t>(nb);
    // The bin's functions are picked out of the full matrix into a dense column-major block,
    // because dgemm_ needs evenly spaced storage and the numbers in bt.fn need not be consecutive.
    // With fn = {3, 7}, sub holds P(3,3), P(7,3), P(3,7), P(7,7).
    w.sub.resize(unb * unb);
    for (int m = 0; m < nb; ++m)
        for (int n = 0; n < nb; ++n)
            w.sub[static_cast<std::size_t>(n) + unb * static_cast<std::size_t>(m)] =
                P(bt.fn[static_cast<std::size_t>(n)], bt.fn[static_cast<std::size_t>(m)]);
    // Each column holds phi in its upper half and X . dphi in its lower half, so a single matrix
    // product yields Q and R together. With np = 4, the column of n = 2 begins at 16, and point 1
    // has its phi at 17 and its X . dphi at 21.
    w.stacked.resize(static_cast<std::size_t>(rows) * unb);
    for (int n = 0; n < nb; ++n)
        for (int p = 0; p < np; ++p) {
            const auto col = static_cast<std::size_t>(rows) * static_cast<std::size_t>(n);
            const auto up = static_cast<std::size_t>(p);
            w.stacked[col + up] = bt.phi(p, n);
            w.stacked[col + np + up] = s.x[up] * bt.d(0, p, n) + s.x[np + up] * bt.d(1, p, n) +
                                       s.x[2 * np + up] * bt.d(2, p, n);
        }
    out.resize(static_cast<std::size_t>(rows) * unb);
    const double one = 1.0, nil = 0.0;
    // With a zero beta the old contents of out are not read, so values left from an earlier bin do
    // no harm. The two trailing ones are the hidden lengths of the Fortran character arguments.
    dgemm_("N", "N", &rows, &nb, &nb, &one, w.stacked.data(), &rows, w.sub.data(), &nb, &nil,
           out.data(), &rows, 1, 1);
}

} // namespace

// Adds to whatever the gradient already holds and does not clear it. A closed shell reads only
// q.dense; db is then just another name for da and goes unused.
void xc_gradient(bool open_shell) {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const auto& atom_of = b::zarku_basis.basis_atom;
    const auto da = std::as_const(q.dense).view();
    const auto db = open_shell ? std::as_const(q.denseb).view() : da;
    const double zero = xc_point::density_floor();
    const auto& xyz = zarku_molspec_module::xyz;
    const std::size_t ng = 3 * static_cast<std::size_t>(zarku_molspec_module::natom);
    const int threads = th::job_threads();
    const auto blocks = xc_batch::bin_blocks(th::work_blocks(ng), 40.0);
    const int nblocks = static_cast<int>(blocks.size());
    // Entry 0 stays empty, since block 0 has no array of its own.
    std::vector<std::vector<double>> grads(static_cast<std::size_t>(nblocks));
    // Per block and frame: the energy's derivative for turning the frame's grid about the lab
    // axes, the atoms held, from the points' moves about their atoms; and the energy on the
    // frame's grid.
    constexpr std::size_t most = zarku_gridpoints_module::max_frame_parts;
    using Per_part = std::array<std::array<double, 3>, most>;
    std::vector<Per_part> torques(static_cast<std::size_t>(nblocks), Per_part{});
    std::vector<std::array<double, most>> shares(static_cast<std::size_t>(nblocks),
                                                 std::array<double, most>{});
    // Torques are gathered only when the first frame part does not use the lab axes, which do not
    // turn with the atoms; shares is filled in either case.
    const bool turning = grid.frame.part[0].kind != zarku_gridpoints_module::Frame_kind::lab;
    // With frame images the grid's whole contribution is turned onto theirs at the end.
    const std::vector<double> before =
        grid.frame.image.empty() ? std::vector<double>{}
                                 : std::vector<double>(q.gradient.data(), q.gradient.data() + ng);
    xc_batch::keep_values();
    {
        xc_batch::run_bin_blocks<Thread_work>(
            nblocks, threads, open_shell, [&](int block, Thread_work& w) {
                double* grad = q.gradient.data();
                // No two blocks write to the same array, so the additions below need no locking.
                if (block > 0) {
                    grads[static_cast<std::size_t>(block)].assign(ng, 0.0);
                    grad = grads[static_cast<std::size_t>(block)].data();
                }
                for (const int item : blocks[static_cast<std::size_t>(block)]) {
                    xc_batch::Batch& bt = w.batch;
                    xc_batch::load_kept(item + 1, bt);
                    // part_bins holds, for each part, the bin index at which the next part starts.
                    // With three parts and bounds starting 5, 9, item 4 falls in part 0, item 5 in
                    // part 1 and item 9 in part 2; the last part takes all that is left without
                    // reading its own bound.
                    int part = 0;
                    while (part < grid.frame.nparts - 1 &&
                           item >= grid.part_bins[static_cast<std::size_t>(part)])
                        ++part;
                    const int np = bt.np, nb = bt.nb;
                    // Every listed function at every point, as the quadrature takes them.
                    xc_batch::half_density(bt, da, every_pair, w.ra, w.ga);
                    if (open_shell)
                        xc_batch::half_density(bt, db, every_pair, w.rb, w.gb);
                    const int nparts = open_shell ? 2 : 1;
                    for (int s = 0; s < nparts; ++s) {
                        // Cleared for each bin because dropped points leave their entries unset,
                        // while contract_density still reads X at every point.
                        w.spin[s].v.assign(static_cast<std::size_t>(np), 0.0);
                        w.spin[s].x.assign(static_cast<std::size_t>(3 * np), 0.0);
                    }
                    w.e.assign(static_cast<std::size_t>(np), 0.0);
                    // Points the density drops: nothing to add.
                    std::vector<unsigned char> used(static_cast<std::size_t>(np), 0);
                    for (int p = 0; p < np; ++p) {
                        const auto up = static_cast<std::size_t>(p);
                        if (open_shell) {
                            // half_density gives half the density of its matrix. Each spin has its
                            // own matrix here, so the halves are doubled; the closed-shell branch
                            // passes its half on as it is and tests that half against the floor.
                            const double ra = 2.0 * w.ra[up], rb = 2.0 * w.rb[up];
                            // Both spins must be below the floor: a point with only one spin
                            // present still counts.
                            if (ra < zero && rb < zero)
                                continue;
                            const double ga[3] = {2.0 * w.ga[up], 2.0 * w.ga[np + up],
                                                  2.0 * w.ga[2 * np + up]};
                            const double gb[3] = {2.0 * w.gb[up], 2.0 * w.gb[np + up],
                                                  2.0 * w.gb[2 * np + up]};
                            const xc_point::Open_xc f =
                                xc_point::open_point(*w.functionals, ra, rb, ga, gb);
                            w.e[up] = f.e;
                            w.spin[0].v[up] = f.va;
                            w.spin[1].v[up] = f.vb;
                            for (int c = 0; c < 3; ++c) {
                                w.spin[0].x[c * np + up] = f.ga[c];
                                w.spin[1].x[c * np + up] = f.gb[c];
                            }
                        } else {
                            const double ra = w.ra[up];
                            if (ra < zero)
                                continue;
                            const double ga[3] = {w.ga[up], w.ga[np + up], w.ga[2 * np + up]};
                            const xc_point::Closed_xc f =
                                xc_point::closed_point(*w.functionals, ra, ga);
                            w.e[up] = f.e;
                            w.spin[0].v[up] = f.v;
                            // For a closed shell X lies along the density gradient, so
                            // closed_point needs to return only the factor w; open_point returns a
                            // full vector for each spin.
                            for (int c = 0; c < 3; ++c)
                                w.spin[0].x[c * np + up] = f.w * ga[c];
                        }
                        used[up] = 1;
                    }
                    contract_density(w, da, w.spin[0], w.qr[0]);
                    if (open_shell)
                        contract_density(w, db, w.spin[1], w.qr[1]);
                    // The energy depends on the density gradient, which already holds dphi, so
                    // moving a centre brings in second derivatives of the functions.
                    xc_batch::second_derivatives(bt, w.hess);
                    for (int p = 0; p < np; ++p) {
                        const auto up = static_cast<std::size_t>(p);
                        if (!used[up])
                            continue;
                        const int g = bt.point[up];
                        const double x = grid.pt_x(g), y = grid.pt_y(g), z = grid.pt_z(g);
                        const double wt = bt.weight[up];
                        // Basis-function term on each function's atom, grid motion on the point's
                        // atom.
                        double moved[3] = {0, 0, 0};
                        for (int k = 0; k < nb; ++k) {
                            const int mu = bt.fn[static_cast<std::size_t>(k)];
                            const double dmu[3] = {bt.d(0, p, k), bt.d(1, p, k), bt.d(2, p, k)};
                            // Each function has six runs of np values, in the order xx, xy, xz,
                            // yy, yz, zz. With np = 4, point 1 of function k = 2 has its xx at 1 +
                            // 24 * 2 = 49 and its xy at 53.
                            const double* h = w.hess.data() + up +
                                              6 * static_cast<std::size_t>(np) *
                                                  static_cast<std::size_t>(k);
                            const double h0 = h[0], h1 = h[np], h2 = h[2 * np],
                                         h3 = h[3 * np], h4 = h[4 * np], h5 = h[5 * np];
                            const double hess[3][3] = {{h0, h1, h2}, {h1, h3, h4}, {h2, h4, h5}};
                            double t[3] = {0, 0, 0};
                            for (int s = 0; s < nparts; ++s) {
                                const Spin_points& sp = w.spin[s];
                                const std::size_t col = static_cast<std::size_t>(2 * np) * k;
                                const double Q = w.qr[s][col + up], R = w.qr[s][col + np + up];
                                const double xs[3] = {sp.x[up], sp.x[np + up], sp.x[2 * np + up]};
                                for (int c = 0; c < 3; ++c) {
                                    double a = sp.v[up] * dmu[c];
                                    for (int i = 0; i < 3; ++i)
                                        a += xs[i] * hess[c][i];
                                    // The product rule on the density and its gradient: a * Q
                                    // differentiates mu where it stands with v or inside X . dphi,
                                    // and dmu * R differentiates it where its partner carries X .
                                    // dphi. The 2 counts mu on either side of the symmetric pair.
                                    t[c] += 2.0 * wt * (a * Q + dmu[c] * R);
                                }
                            }
                            // Functions and atoms are both numbered from 1, so atom 3 owns
                            // gradient entries 6 to 8.
                            const int atom = atom_of[static_cast<std::size_t>(mu - 1)];
                            for (int c = 0; c < 3; ++c) {
                                // A function depends on the point's position minus its atom's, so
                                // moving the atom gives the opposite sign to moving the point.
                                grad[3 * (atom - 1) + c] -= t[c];
                                moved[c] += t[c];
                            }
                        }
                        const int owner = grid.pt_atom(g);
                        // The point rides on its owner and takes the opposite of all the function
                        // terms, so the two sets cancel when summed over the atoms. A function
                        // centred on the owner itself adds -t and then +t, which leaves nothing.
                        for (int c = 0; c < 3; ++c)
                            grad[3 * (owner - 1) + c] += moved[c];
                        // The partition weight moves with every atom.
                        const double s = grid.pt_partwt(g);
                        // A weight of exactly 1 is treated as constant and skipped. Dividing by s
                        // takes the partition factor out of the full weight: wt = 0.06 with s =
                        // 0.5 hands over 0.12.
                        if (s != 1.0)
                            sswder_into(x, y, z, w.e[up], wt / s, owner, grad, moved);
                        shares[static_cast<std::size_t>(block)][static_cast<std::size_t>(part)] +=
                            wt * w.e[up];
                        if (!turning)
                            continue;
                        const double* o = xyz.data() + 3 * (owner - 1);
                        // The arm starts at the owner because the owner's own shift is already in
                        // the gradient, leaving only the turn about it. The cross product of arm
                        // (1, 0, 0) and moved (0, 2, 0) adds 2 to the z torque.
                        const double arm[3] = {x - o[0], y - o[1], z - o[2]};
                        auto& t = torques[static_cast<std::size_t>(block)]
                                         [static_cast<std::size_t>(part)];
                        t[0] += arm[1] * moved[2] - arm[2] * moved[1];
                        t[1] += arm[2] * moved[0] - arm[0] * moved[2];
                        t[2] += arm[0] * moved[1] - arm[1] * moved[0];
                    }
                }
            });
    }
    // Block 0 is left out because its terms are already in q.gradient. The rest are listed by
    // block number, not in the order the threads finished.
    std::vector<const double*> parts;
    for (int k = 1; k < nblocks; ++k)
        if (!grads[static_cast<std::size_t>(k)].empty())
            parts.push_back(grads[static_cast<std::size_t>(k)].data());
    th::sum_in_order(q.gradient.data(), parts, ng, threads);
    // Each frame's grid turns with its axes, and they with the atoms; the frames' shares change
    // with the atoms.
    Per_part torque{};
    std::array<double, most> on{};
    for (std::size_t k = 0; k < torques.size(); ++k)
        for (std::size_t p = 0; p < most; ++p) {
            on[p] += shares[k][p];
            for (std::size_t c = 0; c < 3; ++c)
                torque[p][c] += torques[k][p][c];
        }
    zarku_gridpoints_module::add_frame_gradient(grid.frame, torque, on, xyz,
                                                zarku_gridpoints_module::frame_weights(),
                                                {q.gradient.data(), ng});
    // Only what this call added may be symmetrised, including the frame term just above. If an
    // entry was 0.5 before and is 0.7 now, own gets 0.2, and the 0.5 is put back unchanged.
    if (!before.empty()) {
        std::vector<double> own(ng);
        for (std::size_t k = 0; k < ng; ++k)
            own[k] = q.gradient.data()[k] - before[k];
        zarku_gridpoints_module::symmetrise_gradient(grid.frame, own);
        for (std::size_t k = 0; k < ng; ++k)
            q.gradient.data()[k] = before[k] + own[k];
    }
}

} // namespace zarku
