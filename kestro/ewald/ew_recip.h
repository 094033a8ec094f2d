// Reciprocal-space part of the smooth particle-mesh Ewald sum for point charges, split by stage:
// spreading (fill_charge_grid), the scalar sum that convolves the transformed grid
// (scalar_sumrc, scalar_sumrc_orthog) and the gradient gather (grad_sumrc). pme_recip_sum runs
// the stages on flat arrays with caller-held scratch; do_pmesh_kspace (pmesh_kspace.cpp) is the
// engine's entry, which reads the records of the periodic set-up.
//
// Charges are in the internal unit (e x 18.2223), so energies come out in kcal/mol. recip is
// 3 x 3 column-major with column d the reciprocal vector of cell axis d. Virials are 3 x 3
// column-major, the derivative of the energy with respect to a homogeneous strain.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>
#include <vector>

#include "kestro/output/decomp.h"
#include "kestro/terms/term_links.h"
#include "lib/threads.h"

namespace kestro::ewald {
struct Team;
}

namespace kestro::ew_recip {

// The standard build's access to per-atom charges; hot kernels take it as a policy so another
// build can weigh charges per copy without touching the loops.
struct Standard_policy {
    static double charge(const double* q, int atom) { return q[atom]; }
};

// The charges of atoms 0 .. n-1 as the policy gives them, for the vector kernels that read a
// plain array: the array itself for the standard build, else a copy (one per thread, reused).
template <class Policy> const double* policy_charges(const double* q, int n) {
    if constexpr (std::is_same_v<Policy, Standard_policy>) {
        return q;
    } else {
        thread_local std::vector<double> copy;
        copy.resize(static_cast<std::size_t>(std::max(n, 0)));
        for (int a = 0; a < n; ++a)
            copy[a] = Policy::charge(q, a);
        return copy.data();
    }
}

// Zeroes Q (2*nfftdim1*nfftdim2*nfftdim3 doubles) and spreads the charges of the first n atoms
// with their weight columns (order per atom) at the scaled coordinates fr1..3.
template <class Policy = Standard_policy>
void fill_charge_grid(int natom, const double* charge, const double* theta1, const double* theta2,
                      const double* theta3, const double* fr1, const double* fr2, const double* fr3,
                      int order, int nfft1, int nfft2, int nfft3, int nfftdim1, int nfftdim2,
                      int nfftdim3, double* Q, int n);

// Multiplies the transformed grid in place by the influence function; energy and virial (9)
// are overwritten. The zero wave vector is left out and its grid value zeroed.
void scalar_sumrc(double* Q, double ew_coeff, double volume, const double* recip,
                  const double* prefac1, const double* prefac2, const double* prefac3, int nfft1,
                  int nfft2, int nfft3, int nfftdim1, double& energy, double* virial);
// The same for a diagonal recip, with the Gaussian factor from per-axis tables.
void scalar_sumrc_orthog(double* Q, double ew_coeff, double volume, const double* recip,
                         const double* prefac1, const double* prefac2, const double* prefac3,
                         int nfft1, int nfft2, int nfft3, int nfftdim1, double& energy,
                         double* virial);

// Charge relocation's report of dE/dq, the potential of the convolved grid, at flagged atoms.
struct Charge_report {
    const std::int32_t* flags = nullptr; // per atom (atom a at [a - 1]): non-zero to report
    terms::Dcdr_fn add = nullptr;        // off when null
};

// Adds the forces of the first n atoms from the convolved real grid Q to frc (3 per atom) and
// their sum to frcx (3). orthogonal uses only the diagonal of recip. `report` gets the potential
// of every flagged atom among the n, after the forces.
template <class Policy = Standard_policy>
void grad_sumrc(int natom, const double* charge, const double* recip, const double* theta1,
                const double* theta2, const double* theta3, const double* dtheta1,
                const double* dtheta2, const double* dtheta3, double* frc, const double* fr1,
                const double* fr2, const double* fr3, int order, int nfft1, int nfft2, int nfft3,
                int nfftdim1, int nfftdim2, const double* Q, int n, bool orthogonal, double* frcx,
                const Charge_report& report = {});

// Hands each of the first n atoms its reciprocal energy, q/2 times its potential on the convolved
// grid Q, as a pair of the atom with itself.
template <class Policy = Standard_policy>
void grid_shares(const double* charge, const double* theta1, const double* theta2,
                 const double* theta3, const double* fr1, const double* fr2, const double* fr3,
                 int order, int nfft1, int nfft2, int nfft3, int nfftdim1, int nfftdim2,
                 const double* Q, int n, const decomp::Pair_share& share);

// The potential of the convolved grid Q at each listed atom (0-based, among the atoms whose
// weights were made): potential[k] belongs to atoms[k], in charge units per A.
void grid_potentials(std::span<const int> atoms, const double* theta1, const double* theta2,
                     const double* theta3, const double* fr1, const double* fr2, const double* fr3,
                     int order, int nfft1, int nfft2, int nfft3, int nfftdim1, int nfftdim2,
                     const double* Q, double* potential);

// Frees the per-axis tables of the orthogonal sum.
void deallocate_m1m2m3();

// The atoms of a sum split by the z slab of the grid their first plane lies in, for threads
// that each own one slab: slab t holds the planes nfft3 t / nslabs <= z < nfft3 (t + 1) / nslabs,
// its atoms are atoms[first[t]] .. atoms[first[t + 1] - 1], by first grid row (z, then y) and
// in atom order within a row. The rest is scratch.
struct Slab_split {
    int nslabs = 0, count_stride = 0;
    std::vector<int> atoms, first, row_of, counts, entry;
    std::vector<double> fr, net, force;
};

// The per-atom arrays of a sum, one per axis.
struct Mesh_arrays {
    double* fr[3];
    double* theta[3];
    double* dtheta[3];
};

// The thread count that takes the grid stages of a sum by slabs, and the first plane of slab t.
// At least two planes per thread: a slab is then more than a quarter of the planes an atom
// touches with order 4.
inline int slab_threads(int nfft3) {
    return threads::for_items(nfft3, 2);
}
inline int slab_start(int nfft3, int t, int nslabs) {
    return static_cast<int>(static_cast<long>(nfft3) * t / nslabs);
}

// The weights and spreading of a sum by slabs, on the s.nslabs ranks of a team
// (thread_team.h), after slab_split_prepare: the atoms split by slab (each rank making the scaled
// coordinates of its share of the atoms, at their entries), then each rank zeroes its planes of
// Q and adds the charges of its own
// and the neighbouring slabs' atoms to them, with weights made as they are used (the weight
// columns of `a` are not used). The grid a rank makes is the part it reads again, in its own
// cache.
void slab_split_prepare(int natom, int nfft2, int nfft3, int nslabs, Slab_split& s);
void spread_on_team(int natom, const double* crd, const double* charge, const double* recip,
                    int order, const int* nfft, int nfftdim1, int nfftdim2, int nfftdim3,
                    const Mesh_arrays& a, double* Q, Slab_split& s, const ewald::Team& team);
// The gather of a sum split by spread_on_team: each rank takes its slab's atoms; the net force of
// each slab is added to frcx in slab order.
void gather_on_team(const double* charge, const double* recip, bool orthogonal, int order,
                    const int* nfft, int nfftdim1, int nfftdim2, const Mesh_arrays& a,
                    const double* Q, double* frc, double* frcx, Slab_split& s,
                    const ewald::Team& team);

// The per-axis Gaussian tables of the orthogonal scalar sum for this cell.
void orthog_tables(const double* recip, int nfft1, int nfft2, int nfft3, double ew_coeff);
// The scalar sum's tables over k3 (solve_axis_size reals), made after orthog_tables when
// orthogonal.
inline long solve_axis_size(int nfft3) {
    return 4L * nfft3;
}
void solve_axis_tables(const double* prefac3, int nfft3, bool orthogonal, double* tables);
// The scalar sum's factors at every point of the half spectrum (its influence function, energy
// and virial weights), kept between sums while the grid, the cell and the coefficient stay the
// same: a sum then multiplies by them instead of making them again.
struct Solve_factors {
    std::vector<double> key, rows, mirrors;
    // The factors are to be made (and kept) by the next sum; set by prepare.
    bool make = true;
    // The rows and mirrors hold the factors of key: set by the sum that made them.
    bool made = false;
    // Readies the factors for a sum with these inputs, compared bit for bit with those whose
    // factors were made last: make is set when any differs (or none were made).
    void prepare(double ew_coeff, double volume, const double* recip, const double* prefac1,
                 const double* prefac2, const double* prefac3, int nfft1, int nfft2, int nfft3,
                 int nfftdim1, bool orthogonal);
};
// The scalar sum on the ranks of a team, with the tables of solve_axis_tables and the factors
// readied by Solve_factors::prepare with the same inputs (null: each row's are made and not
// kept); parts holds 7 reals per rank. Rank 0 writes energy and virial after the team's last
// sync.
void scalar_sum_on_team(double* Q, double ew_coeff, double volume, const double* recip,
                        const double* prefac1, const double* prefac2, const double* prefac3,
                        int nfft1, int nfft2, int nfft3, int nfftdim1, bool orthogonal,
                        const double* axis_tables, Solve_factors* factors, double* parts,
                        double& energy, double* virial, const ewald::Team& team);

// The same between the z transforms, row k2 by row k2: the rows of the x-y transformed planes
// (fft_planes_back_on_team) go through the forward z transforms into each rank's row buffer
// (z_row_buffer_size reals per rank, from buffer, planned by ewald::fft_z_row_plans), are
// summed there and go back into the planes through the backward z transforms, ready for
// fft_planes_forward_on_team: the whole spectrum is never stored.
inline long z_row_buffer_size(int nfft1, int nfft3) {
    return (2L * nfft3 * (nfft1 / 2 + 1) + 7) / 8 * 8;
}
void scalar_sum_in_z_on_team(double* planes, int nfftdim2, double* buffer, double ew_coeff,
                             double volume, const double* recip, const double* prefac1,
                             const double* prefac2, const double* prefac3, int nfft1, int nfft2,
                             int nfft3, int nfftdim1, bool orthogonal, const double* axis_tables,
                             Solve_factors* factors, double* parts, double& energy, double* virial,
                             const ewald::Team& team);

// Scratch of one reciprocal sum, reused across calls: it grows to the largest system and grid
// seen and is never shrunk, so repeated calls allocate nothing.
struct Workspace {
    std::vector<double> ffwork, q, fr, theta, dtheta, d2theta, tmpy, alpha, beta, solve_parts,
        solve_axis, z_rows;
    Slab_split slabs;
    Solve_factors solve;
    void reserve(int natom, int order, int fft_work_size, int q_size, int nfft1, int nfftdim1);
};

// Set-up constants of one grid: sizes, order, B-spline prefactors and the FFT table, made by
// load_prefacs and fft_setup.
struct Grid {
    int nfft1 = 0, nfft2 = 0, nfft3 = 0, order = 0;
    const double* prefac1 = nullptr;
    const double* prefac2 = nullptr;
    const double* prefac3 = nullptr;
    double* fftable = nullptr;
};

// Asks a reciprocal sum for its potential at some atoms instead of forces.
struct Potential_request {
    std::span<const int> atoms;  // 0-based
    double* potential = nullptr; // one per listed atom
};

// The whole reciprocal sum of natom charges at crd (3 x natom): energy and virial overwritten,
// forces added to frc and their sum to frcx. orthogonal selects the diagonal-cell scalar sum.
// `share` takes each atom's energy (grid_shares), `report` the flagged atoms' dE/dq. With
// `potentials` no force is formed (frc and frcx are untouched, no share or report is handed
// out): the listed atoms' potentials are written.
void pme_recip_sum(int natom, const double* crd, const double* charge, const double* recip,
                   double volume, double ew_coeff, const Grid& grid, bool orthogonal, Workspace& ws,
                   double& energy, double* virial, double* frc, double* frcx,
                   const decomp::Pair_share& share = {},
                   const Potential_request* potentials = nullptr, const Charge_report& report = {});

// A sum by slabs whose stages all run on one team: weights and spreading, the transforms, the
// scalar sum and the gather, with the team's own syncs between them. prepare(n) readies the
// scratch for a team of n ranks on one thread; then every rank of such a team calls run.
struct Slab_sum {
    int natom = 0;
    const double* crd = nullptr;
    const double* charge = nullptr;
    const double* recip = nullptr;
    double volume = 0, ew_coeff = 0;
    Grid grid;
    bool orthogonal = false;
    Workspace* ws = nullptr;
    double* energy = nullptr;
    double* virial = nullptr;
    double* frc = nullptr;
    double* frcx = nullptr;
    // Every atom is known to be ew_bspline::on_grid at crd with recip: prepare need not look.
    bool on_grid = false;
    void prepare(int nranks);
    void run(const ewald::Team& team);
    // The work of the sum in ns on one thread, from its sizes.
    double cost() const;
    // The most ranks it takes: two planes each.
    int most_ranks() const;

private:
    int dim1 = 0, dim2 = 0, dim3 = 0;
    Mesh_arrays arrays{};
};

// The engine's reciprocal sum (as do_pmesh_kspace) as a slab sum, when it can run as one: forces
// wanted, no energy shares, no charge report and the reciprocal term on. False: it cannot.
bool engine_slab_sum(int natom, const double* crd, const double* charge, double* frc,
                     const double* prefac1, const double* prefac2, const double* prefac3,
                     double* fftable, double& e_recip, double* vir_recip, Slab_sum& out);

// Net reciprocal force of the last call (the Ewald driver zeroes it before each call).
inline std::array<double, 3> frcx{};

// The engine's reciprocal sum: grid, order and coefficient from pme_size and pme_pars_real, the
// cell from unitcell, the orthogonal sum when ifbox is 1, nothing when term_recip is 0. The
// energy and virial go to e_recip and vir_recip (9). qm_pot_only: no force; the reciprocal
// potential at every QM slot (QM atoms, then link atoms at their MM partners) goes to the QM
// Ewald record's mm_potential, in e/A.
void do_pmesh_kspace(int natom, const double* crd, const double* charge, double* frc,
                     const double* prefac1, const double* prefac2, const double* prefac3,
                     double* fftable, bool qm_pot_only, double& e_recip, double* vir_recip);

} // namespace kestro::ew_recip
