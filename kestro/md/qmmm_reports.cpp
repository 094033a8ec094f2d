/*
 * Prints the optional QM/MM reports of a step, atomic charges and the dipole, from the shared
 * QM/MM and memory records. It does nothing when ifqnt is 0, and each report has its own switch.
 */
#include "kestro/md/qmmm_reports.h"

#include <algorithm>

#include "kestro/core/memory.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/qmmm_dipole.h"

namespace kestro {

void qmmm_step_reports(std::int32_t step, std::span<const double> x) {
    namespace mm = memory_module;
    const auto& q = qmmm_module::qmmm_nml;
    if (q.ifqnt == 0)
        return;
    const auto& s = qmmm_module::qmmm_struct;
    // A negative size becomes 0 here; cast straight to an unsigned type it would turn into a huge
    // span length.
    const auto entries = [](const auto& a) {
        return static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0));
    };
    // Charges are printed on the master process only; the dipole call below has no such test.
    if (q.printcharges != 0 && qmmm_module::qmmm_mpi.is_master != 0) {
        const auto& mchg = qmmm_module::qm2_struct.scf_mchg;
        qm2_print_charges(step, q.dftb_chg, s.nquant_plus_nlink, {mchg.data(), entries(mchg)},
                          {s.qm_atomic_number_list.data(), entries(s.qm_atomic_number_list)});
    }
    if (q.printdipole != 0) {
        const auto& m = mm::memory;
        // The coordinates are cut to three per atom, so extra values at the end of x are not
        // passed on.
        const std::size_t natom = static_cast<std::size_t>(std::max(m.natom, 0));
        qmmm_module::qmmm_dipole(x.first(std::min(x.size(), 3 * natom)), {mm::mass.data(), natom},
                                 {mm::residue_pointer.data(), static_cast<std::size_t>(m.nres) + 1},
                                 {mm::residue_label.data(), static_cast<std::size_t>(m.nres)},
                                 m.nres);
    }
}

} // namespace kestro
