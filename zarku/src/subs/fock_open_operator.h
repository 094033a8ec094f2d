// The open-shell Fock operators of one SCF cycle in the SCF record: the one-electron matrix in
// both spins, the two-electron part over the screened shell quartets of the alpha and beta
// densities, and the electronic energy of the densities that went in.
//
// An incremental build adds the two-electron part of the density changes since the previous
// build to the previous operators (G is linear in the densities, so each spin's result equals a
// full build up to screening and rounding).
#pragma once

namespace zarku::zarku_uscf_operator_module {

// Builds o (alpha) and ob (beta) from dense and denseb (full build, or incremental when
// `deltao`), leaves both symmetric and copied into o_prev and ob_prev, the densities unchanged
// and, with energyEachCycle, electronic_energy the open-shell Hartree-Fock energy. dense_prev
// and denseb_prev must hold the densities of the previous build when `deltao` is set.
void uscf_operator(bool deltao);

// A full build whose one-electron matrix is integrated anew and whose energy is always formed:
// the atomic SCF of the initial guess.
void uscf_operator_fresh();

} // namespace zarku::zarku_uscf_operator_module
