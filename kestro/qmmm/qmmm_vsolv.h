// Variable QM solvent: its option record and report.
#pragma once

namespace kestro::qmmm_module {
// The variable-QM-solvent options; the method is not in the engine yet, so nothing fills them.
struct Qmmm_vsolv_type {};
inline Qmmm_vsolv_type qmmm_vsolv;
} // namespace kestro::qmmm_module

namespace kestro::qmmm_vsolv_module {
// Writes the variable-solvent options ("QMMM VSOLV options:"); a run that asks for the method
// (vsolv > 0) stops here, naming it.
void print_qmmm_vsolv_type(const qmmm_module::Qmmm_vsolv_type& record);
} // namespace kestro::qmmm_vsolv_module
