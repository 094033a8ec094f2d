// The closed-shell Fock (Kohn-Sham) operator of one SCF cycle in the SCF record: one-electron
// part, the two-electron part over the screened shell quartets and, on DFT jobs, the
// exchange-correlation part, with the electronic energy of the density that went in.
//
// An incremental build adds only the two-electron part of the density change since the
// previous build to the previous operator less its exchange-correlation part; G is linear in
// the density, so the result equals a full build up to screening and rounding. Only the
// exchange-correlation part is always recomputed from the full density.
#pragma once

namespace zarku::zarku_scf_operator_module {

// Builds o from dense (full build, or incremental when `deltao`), leaves o symmetric, o_prev
// equal to o, dense unchanged and, with energyEachCycle, electronic_energy =
// (tr(P H) + tr(P (H + G))) / 2 (+ Exc on DFT jobs). dense_prev must hold the density of the
// previous build when `deltao` is set.
void scf_operator(bool deltao);

} // namespace zarku::zarku_scf_operator_module
