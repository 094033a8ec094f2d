/*
 * Ends the run with the method's name when NOESY intensities are requested, leaving its arguments
 * unread.
 */
#include "kestro/restraints/placeholders.h"

#include "kestro/core/fatal.h"
#include "kestro/core/nmr_records.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

void relax_mat::noecalc(const double*, double*, double*, std::int32_t*) {
    not_implemented("noecalc", "NOESY intensity restraints");
}

} // namespace kestro
