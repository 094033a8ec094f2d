// Closed-shell SCF with DIIS: per cycle the operator of the current density, its commutator
// error, the DIIS-extrapolated operator diagonalised in the orthonormal basis, the new density
// and the convergence test, with one table row per cycle on the job output. The outcome stays
// in the shared records: density, orbitals, orbital energies and the electronic energy in the
// SCF record, the converged flag and the tightened cutoffs in the job card.
//
// The table writers are shared with the open-shell SCF, which prints the same table.
#pragma once

#include <string_view>

namespace zarku::zarku_scf_module {

// One SCF: the ECP call when the job asks for it, the DIIS iteration unless divide-and-conquer
// is requested, the debug dump. ierr receives the status of the work-array allocation.
void scf(int& ierr);

// The iteration; cyc counts the cycles run. A failed allocation (ierr 5020 or 5014) runs no
// cycle. A MAXDIIS below 1 is refused.
void electdiis(int& cyc, int& ierr);

// The DIIS work arrays for nbasis and maxdiis, zero-filled (ierr 0, 5020, 5014), and their
// release (ierr 0).
void allocate_zarku_scf(int& ierr);
void deallocate_zarku_scf(int& ierr);

// Refuses a MAXDIIS below 1 (the closed- and open-shell iterations alike).
void require_maxdiis(int maxdiis);

// What one table row shows.
struct Scf_row {
    int cycle = 0;
    double energy = 0.0;
    double delta_e = 0.0; // previous energy minus this one; not shown on cycle 1
    double scf_time = 0.0;
    int diis_cycle = 0;
    double diis_time = 0.0;
    double op_time = 0.0;
    double diag_time = 0.0;
    double max_err = 0.0;
    double rms_chg = 0.0;
    double max_chg = 0.0;
};

// The row of cycle `cycle` as far as the shared records give it: the energy of the SCF record
// and its fall from `oldenergy`, the subspace slot of DIIS step `idiis` of `maxdiis`, and the
// times of the cycle's SCF, DIIS and operator phases. The diagonalisation time and the
// convergence measures are the caller's to fill.
Scf_row scf_cycle_row(int cycle, double oldenergy, int idiis, int maxdiis);

// The four header lines with `title` (" SCF ENERGY", " USCF ENERGY") after 40 blanks.
void print_scf_header(int unit, std::string_view title);
void print_scf_row(int unit, const Scf_row& row);
// " DIIS FAILED !! PERFORM NORMAL SCF. (NOT FATAL.)"
void print_diis_failure(int unit);
// The closing block of a converged SCF up to its dashed line.
void print_scf_convergence(int unit, const Scf_row& row);
// "| -------------- 2E-INT CUTOFF CHANGE TO <cutoff> ------------"
void print_cutoff_notice(int unit, double cutoff);

} // namespace zarku::zarku_scf_module
