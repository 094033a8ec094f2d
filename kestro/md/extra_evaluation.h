// Energy evaluations that are no MD step (the barostat's trials, the titration attempts, the
// solvent relaxation inside an attempt) take back the step they counted in the restraint and
// multiple-target bookkeeping.
#pragma once

namespace kestro {

// nmrdcp with restraints on (nmropt > 0), the target step back with multiple targets
// (itgtmd 2).
void extra_evaluation_unstep();

} // namespace kestro
