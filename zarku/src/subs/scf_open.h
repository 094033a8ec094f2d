// Open-shell (unrestricted) SCF with DIIS: separate alpha and beta operators, densities and
// orbitals, one combined commutator error, one DIIS subspace and one set of coefficients for
// both spins. The iteration is the closed-shell one with the beta operator history added; it
// shares the closed-shell DIIS work arrays, so the two SCFs (and the atomic SCF of the initial
// guess, which runs the same cycle) never run at the same time.
#pragma once

#include <vector>

namespace zarku::zarku_uscf_module {

// Beta operators of the kept cycles, N x N x MAXDIIS, oldest first, in step with the alpha
// history of the closed-shell work arrays.
extern std::vector<double> alloperatorb;

// One open-shell SCF: the DIIS iteration unless divide-and-conquer is requested. ierr receives
// the status of the work-array allocation.
void uscf(int& ierr);

// The iteration; cyc counts the cycles run. A failed allocation (ierr 5020 or 5014) runs no
// cycle. A MAXDIIS below 1 is refused.
void uelectdiis(int& cyc, int& ierr);

// The closed-shell DIIS arrays plus alloperatorb (zero-filled) for nbasis and MAXDIIS (ierr 0,
// 5020, 5014), and their release (ierr 0).
void allocate_zarku_uscf(int& ierr);
void deallocate_zarku_uscf(int& ierr);

// Which symmetric eigensolver diagonalises the operators.
enum class Eigensolver {
    lapack, // divide and conquer, the molecular SCF
    engine, // the engine's own, with the job card's MATRIXZERO, the atomic SCF of the guess
};

// What one cycle measured.
struct Uscf_cycle {
    double max_err = 0.0;   // largest element of the combined error (signed, from 0)
    double rms_chg = 0.0;   // larger of the two spins' RMS density changes
    double max_chg = 0.0;   // largest |change| of an element of either density
    bool failed = false;    // every DIIS solve failed: the operators were used as built
    double diag_time = 0.0; // wall time of the beta diagonalisation (timed cycles)
};

// The part of a cycle after the operators of (dense, denseb) are in o and ob: the combined
// error Fa Da S - S Da Fa + Fb Db S - S Db Fb into DIIS step `idiis`, both operators
// extrapolated with the one set of coefficients, transformed to the orthonormal basis and
// diagonalised, the new densities from the nelec lowest alpha and nelecb lowest beta orbitals
// (weight 1), and the change measures. `timed` stamps the diagonalisations.
Uscf_cycle uscf_diis_cycle(int idiis, Eigensolver solver, bool timed);

} // namespace zarku::zarku_uscf_module
