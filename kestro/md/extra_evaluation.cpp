/*
 * Runs two independent undo calls, each behind its own bookkeeping switch, so either, both or
 * neither may apply.
 */
#include "kestro/md/extra_evaluation.h"

#include "kestro/core/nmr_records.h"
#include "kestro/core/tmd_records.h"
#include "kestro/input/multitmd.h"
#include "kestro/restraints/nmrcal.h"

namespace kestro {

void extra_evaluation_unstep() {
    if (restraints::nmr1.nmropt > 0)
        nmrdcp();
    if (restraints::tmd_int.itgtmd == 2)
        mtmdunstep();
}

} // namespace kestro
