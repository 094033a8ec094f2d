// Hands libkestro's energy calls to the analysis library (its energy action uses them).
#pragma once

namespace nubrix::engine_energy {
void hand_over();
}
