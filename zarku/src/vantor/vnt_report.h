// The block that opens and closes every optimisation run: the methods in use with their
// parameters, then the limits (before the first step) or the run counters.
#pragma once

namespace zarku {

// Nothing when the report print level is 0 or below.
void vnt_report(bool restarted);

} // namespace zarku
