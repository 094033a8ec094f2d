// The erfc kernel as a plain entry point of the engine library.
#include "kestro/ewald/erfc.h"
#include "lib/export.h"

extern "C" KESTRO_EXPORT double fasterfc(const double* x) {
    return kestro::ewald::fasterfc(*x);
}
