/*
 * Works out the total energy at the current geometry. getenergy() forms the quadrature grid if
 * needed, then the overlap matrices, the classical repulsion, the SCF and the optional dispersion
 * term, and adds up the parts held in the shared SCF record. classical_repulsion() depends on its
 * arguments alone and touches none of that shared state.
 */
#include "zarku/src/subs/energy.h"

#include "lib/units.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/subs/dispersion_entry.h"
#include "zarku/src/subs/output.h"
#include "zarku/src/subs/scf_closed.h"
#include "zarku/src/subs/scf_open.h"

namespace zarku {

Classical_repulsion classical_repulsion(int natom, const double* xyz, const double* z, int next,
                                        const double* extxyz, const double* q) {
    Classical_repulsion r;
    const int ncentre = natom + next;
    auto position = [&](int c) { return c < natom ? xyz + 3 * c : extxyz + 3 * (c - natom); };
    auto charge = [&](int c) { return c < natom ? z[c] : q[c - natom]; };
    for (int i = 0; i < ncentre; ++i) {
        for (int j = i + 1; j < ncentre; ++j) {
            const double term =
                charge(i) * charge(j) / linear_algebra::rootsquare(position(i), position(j), 3);
            // Nuclei come first in the numbering, so i < natom catches nucleus-nucleus and
            // nucleus-charge pairs alike. With 2 nuclei and 2 charges, 5 of the 6 pairs go to core
            // and 1 to point_charge.
            if (i < natom)
                r.core += term;
            else
                r.point_charge += term;
        }
    }
    return r;
}

void getenergy(bool reuse, int& ierr) {
    namespace u = kestro::units;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const int unit = zarku_files_module::ioutfile;
    const bool report = !reuse || job.wrsad;

    // The coupling's plane-wave terms are integrated on the grid, so Hartree-Fock needs it too.
    if (!reuse && (job.dft || zarku_lyd_module::zarku_lyd.enabled)) {
        prtact(unit, "Begin XC Quadrature Formation");
        namespace grid = zarku_gridpoints_module;
        grid::form_xc_quadrature(grid::zarku_dft_grid, grid::zarku_xcg_tmp);
        grid::print_grid_information(grid::zarku_dft_grid);
        prtact(unit, "End XC Quadrature Formation");
    }
    if (report)
        prtact(unit, "Begin Energy Calculation");
    // The overlap depends on the geometry, so it is rebuilt even when the grid is reused.
    zarku_overlap_module::fullx();

    const int next = mol.nextatom;
    const Classical_repulsion rep = classical_repulsion(
        zarku_molspec_module::natom, zarku_molspec_module::xyz.data(), mol.nuccharge.data(), next,
        next > 0 ? mol.extxyz.data() : nullptr, next > 0 ? mol.extchg.data() : nullptr);
    q.core_core_repulsion = rep.core;
    q.ext_charge_repulsion = rep.point_charge;

    // With reuse on an unrestricted job neither branch runs: ierr stays as the caller set it and
    // the total below uses the electronic energy already in the record.
    if (!job.unrst)
        zarku_scf_module::scf(ierr);
    else if (!reuse)
        zarku_uscf_module::uscf(ierr);
    // The charge-charge repulsion is left out of the total; it is only stored and printed.
    q.total_energy = q.electronic_energy + q.core_core_repulsion;

    if (job.disp) {
        // Kept apart from ierr so that the SCF status reaches the caller unchanged.
        int derr = 0;
        zarku_dftd3_module::calculate_dispersion_energy(derr);
        zarku_exception_module::raise_exception(derr);
        q.total_energy += q.dispersion_correction;
    }

    if (!report)
        return;
    u::write(unit, "(' ELECTRONIC ENERGY    = ',f16.9)", {q.electronic_energy});
    u::write(unit, "(' CORE_CORE REPULSION  = ',f16.9)", {q.core_core_repulsion});
    if (job.disp)
        u::write(unit, "(' DISPERSION CORRECTION  = ',f16.9)", {q.dispersion_correction});
    if (job.extcharges)
        u::write(unit, "(' EXT CHARGE REPULSION = ',f16.9)", {q.ext_charge_repulsion});
    u::write(unit, "(' TOTAL ENERGY         = ',f16.9)", {q.total_energy});
    prtact(unit, "End Energy calculation");
    u::flush(unit);
}

} // namespace zarku
