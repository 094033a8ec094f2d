// Closed-shell second-order Moller-Plesset correlation energy: the (occupied virtual | occupied
// virtual) integrals formed in four quarter transformations shell pair by shell pair, the
// occupied orbitals in batches sized by a memory budget.
#pragma once

#include <vector>

#include "lib/export.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku {

// Work arrays of one transformation, the batch orbital first (fastest) in each; 10 is the
// largest shell the basis reader accepts.
struct Mp2_work {
    int nstep = 0, nbasis = 0, nocc = 0, nvirt = 0;
    std::vector<double> orbmp2; // nvirt x nvirt: (ja|ib) of one pair (i, j), as (a, b)
    std::vector<double>
        orbmp2i331; // nstep x nbasis x 10 x 10 x 2: first quarter (i, lam, mu', nu', slot)
    std::vector<double>
        orbmp2j331; // nstep x nvirt x 10 x 10 x 2: second quarter (i, b, mu', nu', slot)
    std::vector<double> orbmp2k331; // nstep x nocc x nvirt x nbasis: third quarter (i, j, b, nu)

    void allocate(int nstep, int nbasis, int nocc);
    double& i331(int i, int lam, int mu, int nu, int slot) {
        return orbmp2i331[static_cast<std::size_t>(
            (i - 1) + nstep * ((lam - 1) + static_cast<std::size_t>(nbasis) *
                                               ((mu - 1) + 10 * ((nu - 1) + 10 * (slot - 1)))))];
    }
    double& j331(int i, int b, int mu, int nu, int slot) {
        return orbmp2j331[static_cast<std::size_t>(
            (i - 1) + nstep * ((b - 1) + static_cast<std::size_t>(nvirt) *
                                             ((mu - 1) + 10 * ((nu - 1) + 10 * (slot - 1)))))];
    }
    double& k331(int i, int j, int b, int nu) {
        return orbmp2k331[static_cast<std::size_t>(
            (i - 1) +
            nstep * ((j - 1) + static_cast<std::size_t>(nocc) *
                                   ((b - 1) + static_cast<std::size_t>(nvirt) * (nu - 1))))];
    }
};

// array(1..length, 1..n, 1..m1, 1..m2, 1..2) := 0 for an array declared (nstep, n, m1, m2, 2).
void initialorbmp2ij(double* array, int nstep, int length, int n, int m1, int m2);
// array(1..length, 1..nocc, 1..nvirt, 1..nbasis) := 0 for an array declared
// (nstep, nocc, nvirt, nbasis).
void initialorbmp2k331(double* array, int nstep, int nbasis, int nvirt, int nocc, int length);

// Occupied orbitals per batch: as many as keep the third-quarter array within `budget_gib`
// GiB, at least 1 and at most nocc (0 when nocc is 0).
int mp2_batch_size(int nocc, int nvirt, int nbasis, double budget_gib);

struct Mp2_batch {
    int first = 0; // first occupied orbital
    int count = 0;
};
// Consecutive batches of `nstep` orbitals covering 1 .. nocc, the last one shorter.
std::vector<Mp2_batch> mp2_batches(int nocc, int nstep);

// The first quarter of one shell quartet (bra.s bra.t | ket.s ket.t), bra.s <= bra.t and
// ket.s <= ket.t, for the batch orbitals first .. first + count - 1: its integrals above
// `int_cutoff`, from primitive quartets with cutprim(bra) cmax cutprim(ket) > prim_cutoff, each
// scattered as C_ki (mu nu|k l) into w.i331(i, l, mu', nu', 1) and, for the other orders the
// permutational symmetry covers, into the mirrored slots. ct is the transposed MO matrix
// (orbital fastest, nbasis x nbasis).
void shellmp2(const Eri_pair_list& list, const Eri_shell_pair& bra, const Eri_shell_pair& ket,
              double cmax, double prim_cutoff, double int_cutoff, const double* ct,
              const Mp2_batch& batch, Eri_quartet_work& qw, std::vector<double>& block,
              Mp2_work& w);

// The first quarter of one shell quartet from its integrals `block` (quartet_integrals order),
// as shellmp2 does, for batch orbitals o0 .. o1 - 1 (counted from 0 in the batch) only; slot 2
// (the same numbers as slot 1, transposed) is left alone unless `mirror`.
void mp2_first_quarter(const Eri_shell_pair& bra, const Eri_shell_pair& ket, const double* block,
                       double int_cutoff, const double* ct, const Mp2_batch& batch, int o0, int o1,
                       Mp2_work& w, bool mirror = true);

// E(2) of the converged closed-shell SCF in zarku_qm_struct (co, E), the occupied orbitals in
// batches of mp2_batch_size(.., budget_gib); also stored in zarku_qm_struct.mp2_energy. The
// batches taken are returned through `batches` when given.
double mp2_correlation(double budget_gib, std::vector<Mp2_batch>* batches = nullptr);

// The MP2 stage of a job: refuses an unrestricted job, sets the primitive cutoff to 1e-8 (it
// stays so), forms E(2) with a budget of 1.5 GiB and reports it with the total MP2 energy.
KESTRO_EXPORT void calmp2();

} // namespace zarku
