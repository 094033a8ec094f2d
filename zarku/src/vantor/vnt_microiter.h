// Microiterative optimisation: not built yet. Its entry points stop the run with a clear
// message when a run asks for them.
#pragma once

namespace zarku {

[[noreturn]] void vnt_microiter_reset_macrostep();

} // namespace zarku
