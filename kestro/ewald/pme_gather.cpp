/*
 * Reads the convolved grid back at the atoms, giving the forces and, where asked for, the
 * potentials. Forces take one of two routes: gather_on_team runs inside a team that already exists
 * and works through atoms listed by slab, while grad_sumrc opens its own parallel region and takes
 * atoms in index order from stored weight columns. Both turn grid-axis gradients into cell-axis
 * forces with the same matrix, leave Q unchanged and add to what frc and frcx already hold. The
 * potentials come from one scalar triple sum.
 */
#include <omp.h>

#include <vector>

#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/grid_index.h"
#include "kestro/ewald/pme_simd.h"
#include "kestro/ewald/thread_team.h"
#include "lib/threads.h"

namespace kestro::ew_recip {

namespace {

// The convolved grid's potential at atom a: its weights against the grid points it touches.
double grid_potential(int a, const double* theta1, const double* theta2, const double* theta3,
                      const double* fr1, const double* fr2, const double* fr3, int order, int nfft1,
                      int nfft2, int nfft3, int nfftdim1, int nfftdim2, const double* Q) {
    // Strides in reals: a padded row holds 2 * nfftdim1 of them. With nfftdim1 = 33 and nfftdim2 =
    // 64, row is 66 and plane 4224, so point (1, 2, 3) lies at 3 * 4224 + 2 * 66 + 1 = 12805. They
    // are long because offsets in a large grid can pass the range of int.
    const long row = 2L * nfftdim1, plane = row * nfftdim2;
    // Fixed buffers, so order must not exceed max_order.
    int i1[max_order], i2[max_order], i3[max_order];
    wrapped_indices(fr1[a], order, nfft1, i1);
    wrapped_indices(fr2[a], order, nfft2, i2);
    wrapped_indices(fr3[a], order, nfft3, i3);
    const long col = static_cast<long>(a) * order;
    const double *t1 = theta1 + col, *t2 = theta2 + col, *t3 = theta3 + col;
    double phi = 0;
    for (int j3 = 0; j3 < order; ++j3)
        for (int j2 = 0; j2 < order; ++j2) {
            const double* r = Q + plane * i3[j3] + row * i2[j2];
            double v = 0;
            for (int j1 = 0; j1 < order; ++j1)
                v += t1[j1] * r[i1[j1]];
            phi += t3[j3] * t2[j2] * v;
        }
    return phi;
}

// Columns of recip scaled by the grid size: d(fr_k)/dx_i = nfft_k * recip(i, k).
void grid_to_cartesian(const double* recip, bool orthogonal, const int* nfft, double* s) {
    // Column k of s carries the gradient along grid axis k into x, y and z. For an orthogonal cell
    // the off-diagonal entries become exact zeros whatever recip holds there.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            s[i + 3 * k] = orthogonal && i != k ? 0.0 : recip[i + 3 * k] * nfft[k];
}

} // namespace

// Every rank of the team calls this with the same arguments apart from its own team.rank, which
// must lie below s.nslabs. The gather adds to s.net and nothing here clears it, so it must be zero
// on entry.
void gather_on_team(const double* charge, const double* recip, bool orthogonal, int order,
                    const int* nfft, int nfftdim1, int nfftdim2, const Mesh_arrays& a,
                    const double* Q, double* frc, double* frcx, Slab_split& s,
                    const ewald::Team& team) {
    double to_xyz[9];
    grid_to_cartesian(recip, orthogonal, nfft, to_xyz);
    const simd::Mesh_atoms m{charge, a.theta[0], a.theta[1], a.theta[2], a.fr[0],  a.fr[1], a.fr[2],
                             order,  nfft[0],    nfft[1],    nfft[2],    nfftdim1, nfftdim2};
    const int nt = s.nslabs;
    const int n = s.first[static_cast<std::size_t>(nt)];
    // The forces in list order, each slab's together, then added to the atoms in atom order.
    const int t = team.rank;
    const auto ts = static_cast<std::size_t>(t);
    // Each rank writes only its own slab's range of s.force and its own three numbers of s.net, so
    // no locking is needed. The weights are made afresh from a.fr, which is therefore in list
    // order, not atom order.
    simd::gather_listed(m, to_xyz, Q, s.atoms.data(), s.first[ts], s.first[ts + 1], s.force.data(),
                        s.net.data() + 3 * ts);
    // The atoms of the next loop may have been gathered by any rank, and rank 0 reads every rank's
    // net force, so all gathers must finish first.
    team.sync();
    // An even split by atom, unrelated to the slabs: 10 atoms on 4 ranks give 0-1, 2-4, 5-6 and
    // 7-9. The product is taken in long so that it can't overflow int.
    const int a1 = static_cast<int>(static_cast<long>(n) * (t + 1) / nt);
    for (int atom = static_cast<int>(static_cast<long>(n) * t / nt); atom < a1; ++atom) {
        // s.entry leads from an atom to its place in the list, the reverse of s.atoms.
        const double* g = s.force.data() + 3L * s.entry[static_cast<std::size_t>(atom)];
        double* f = frc + 3L * atom;
        f[0] += g[0];
        f[1] += g[1];
        f[2] += g[2];
    }
    // One rank adds the net forces, in slab order, so the rounding doesn't depend on thread
    // timing. No sync follows: another rank may rely on frc and frcx only after a later one.
    if (t == 0)
        for (std::size_t u = 0; u < static_cast<std::size_t>(nt); ++u)
            for (std::size_t k = 0; k < 3; ++k)
                frcx[k] += s.net[3 * u + k];
}

// The weights and derivatives must already be stored, order values per atom. The optional report
// runs serially after the forces and passes atom numbers counted from 1.
template <class Policy>
void grad_sumrc(int /*natom*/, const double* charge, const double* recip, const double* theta1,
                const double* theta2, const double* theta3, const double* dtheta1,
                const double* dtheta2, const double* dtheta3, double* frc, const double* fr1,
                const double* fr2, const double* fr3, int order, int nfft1, int nfft2, int nfft3,
                int nfftdim1, int nfftdim2, const double* Q, int n, bool orthogonal, double* frcx,
                const Charge_report& report) {
    double s[9];
    const int nfft[3] = {nfft1, nfft2, nfft3};
    grid_to_cartesian(recip, orthogonal, nfft, s);
    const simd::Mesh_atoms m{policy_charges<Policy>(charge, n),
                             theta1,
                             theta2,
                             theta3,
                             fr1,
                             fr2,
                             fr3,
                             order,
                             nfft1,
                             nfft2,
                             nfft3,
                             nfftdim1,
                             nfftdim2};
    // Atoms in one run per thread; the net force of each run is added in thread order.
    const int nthreads = threads::for_items(n, 256);
    // Starts at zero because gather adds to its net argument.
    std::vector<double> net(3 * static_cast<std::size_t>(nthreads), 0.0);
#pragma omp parallel num_threads(nthreads)
    {
        const int t = omp_get_thread_num();
        const int a0 = static_cast<int>(static_cast<long>(n) * t / nthreads);
        const int a1 = static_cast<int>(static_cast<long>(n) * (t + 1) / nthreads);
        // A single thread adds straight into frcx, and the summing loop below is then skipped.
        double* part = nthreads == 1 ? frcx : net.data() + 3 * t;
        simd::gather(m, dtheta1, dtheta2, dtheta3, s, Q, a0, a1, frc, part);
    }
    if (nthreads > 1)
        for (int t = 0; t < nthreads; ++t)
            for (int k = 0; k < 3; ++k)
                frcx[k] += net[3 * static_cast<std::size_t>(t) + k];
    // dE/dq of a charge on the grid is the potential there (E is half the charges times theirs).
    if (report.add != nullptr && report.flags != nullptr)
        for (int a = 0; a < n; ++a)
            if (report.flags[a] != 0)
                report.add(a + 1, grid_potential(a, theta1, theta2, theta3, fr1, fr2, fr3, order,
                                                 nfft1, nfft2, nfft3, nfftdim1, nfftdim2, Q));
}

// Splits the grid energy into one share per atom, passed as a pair of the atom with itself,
// counted from 1. A charge of 0.5 at potential 4 gets 0.5 * 0.5 * 4 = 1.
template <class Policy>
void grid_shares(const double* charge, const double* theta1, const double* theta2,
                 const double* theta3, const double* fr1, const double* fr2, const double* fr3,
                 int order, int nfft1, int nfft2, int nfft3, int nfftdim1, int nfftdim2,
                 const double* Q, int n, const decomp::Pair_share& share) {
    for (int a = 0; a < n; ++a) {
        const double phi = grid_potential(a, theta1, theta2, theta3, fr1, fr2, fr3, order, nfft1,
                                          nfft2, nfft3, nfftdim1, nfftdim2, Q);
        share(a + 1, a + 1, 0.5 * Policy::charge(charge, a) * phi);
    }
}

// Atom indices count from 0 here. potential[k] is overwritten with the value for atoms[k], not
// multiplied by its charge, so it needs room for atoms.size() values; an empty span writes
// nothing.
void grid_potentials(std::span<const int> atoms, const double* theta1, const double* theta2,
                     const double* theta3, const double* fr1, const double* fr2, const double* fr3,
                     int order, int nfft1, int nfft2, int nfft3, int nfftdim1, int nfftdim2,
                     const double* Q, double* potential) {
    for (std::size_t k = 0; k < atoms.size(); ++k)
        potential[k] = grid_potential(atoms[k], theta1, theta2, theta3, fr1, fr2, fr3, order, nfft1,
                                      nfft2, nfft3, nfftdim1, nfftdim2, Q);
}

// The template bodies live in this source file, so a policy used from elsewhere needs its own
// instantiation here to link.
template void grid_shares<Standard_policy>(const double*, const double*, const double*,
                                           const double*, const double*, const double*,
                                           const double*, int, int, int, int, int, int,
                                           const double*, int, const decomp::Pair_share&);

template void grad_sumrc<Standard_policy>(int, const double*, const double*, const double*,
                                          const double*, const double*, const double*,
                                          const double*, const double*, double*, const double*,
                                          const double*, const double*, int, int, int, int, int,
                                          int, const double*, int, bool, double*,
                                          const Charge_report&);

} // namespace kestro::ew_recip
