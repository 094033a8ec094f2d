// Molden export of a QM job: the writer's record with the per-step snapshots (SCF energies by
// iteration, geometries by optimisation cycle) that the SCF drivers and the optimiser fill, and
// the section writers of the Molden text format. "(AU)" sections in bohr and hartree, the
// geometry history in Angstrom.
#pragma once

#include <vector>

#include "lib/export.h"
#include "lib/fixed_text.h"
#include "zarku/src/modules/calculated.h"

namespace zarku::zarku_molden_module {

struct Zarku_molden_type {
    int iunit = 0;
    bool optimizing = false;
    int natom = 0;
    std::vector<kestro::Fixed_text<2>> atom_symbol;                // natom
    zarku_calculated_module::Qm_array<int> nscf_snapshots;         // nopt
    zarku_calculated_module::Qm_array<double> e_snapshots;         // (iscf, nopt), hartree
    zarku_calculated_module::Qm_array<double> xyz_snapshots;       // (3 natom, nopt), bohr
    int iexport_snapshot = 0; // snapshot being recorded; the earlier ones are complete
    std::vector<double> mo_work; // one orbital in Molden order while write_mo runs
};

extern Zarku_molden_type zarku_molden;

// Snapshot 1, the unit, the atoms and the arrays (made when absent); opens moldenfilename and
// writes "[Molden Format]".
KESTRO_EXPORT void initialize_molden(Zarku_molden_type& rec, int& ierr);
KESTRO_EXPORT void write_coordinates(Zarku_molden_type& rec, int& ierr);
KESTRO_EXPORT void write_basis_info(int unit, int& ierr);
KESTRO_EXPORT void write_mo(Zarku_molden_type& rec, int& ierr);
KESTRO_EXPORT void write_scf(Zarku_molden_type& rec, int& ierr);
KESTRO_EXPORT void write_opt(Zarku_molden_type& rec, int& ierr);
// Frees the arrays and closes the unit.
KESTRO_EXPORT void finalize_molden(Zarku_molden_type& rec, int& ierr);
// Column iorb of co (nbasis x nbasis) in Molden order: d blocks xx, yy, zz, xy, xz, yz and f
// blocks xxx, yyy, zzz, xyy, xxy, xxz, xzz, yzz, yyz, xyz.
KESTRO_EXPORT void reorder_mo_coeffs(const zarku_calculated_module::Qm_array<double>& co, int iorb,
                                     std::vector<double>& out);

// Stores the total energy of SCF cycle `cycle` of the snapshot being recorded.
void store_scf_energy(int cycle, double energy);
// Stores the current geometry as the snapshot being recorded and starts the next one.
void store_geometry();

} // namespace zarku::zarku_molden_module
