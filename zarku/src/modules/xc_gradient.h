// The exchange-correlation part of the analytic DFT gradient on the grid of the energy step:
// the basis-function term on each function's atom, the grid-motion term on each point's atom,
// the partition-weight term on every atom, and the term of the grid's axes turning with the
// atoms.
#pragma once

namespace zarku {

// Adds dE_xc/dR to the SCF record's gradient, from dense (closed shell: the total density) or
// dense and denseb (open shell, libxc polarised).
void xc_gradient(bool open_shell);

} // namespace zarku
