// The exchange-correlation part of a Kohn-Sham operator and energy on the job's packed grid:
// per significant point the bin's basis values, the density and its gradient, the functional,
// and the potential's matrix elements, accumulated on and below the diagonal of o_xc (ob_xc)
// and then added to the operator(s); xc_energy goes into the electronic energy and the grid's
// alpha and beta electron counts are kept for the report.
#pragma once

#include "lib/export.h"

namespace zarku::zarku_scf_operator_module {
// Closed shell, from the total density in dense.
KESTRO_EXPORT void get_xc();
} // namespace zarku::zarku_scf_operator_module

namespace zarku::zarku_uscf_operator_module {
// Open shell (libxc, polarised), from the alpha and beta densities dense and denseb.
KESTRO_EXPORT void uscf_xc();
} // namespace zarku::zarku_uscf_operator_module
