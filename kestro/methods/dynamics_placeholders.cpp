/*
 * Ends the run from both Monte-Carlo barostat entry points through one shared helper that reports
 * the caller's name; the trial arguments stay unread.
 */
#include "kestro/methods/dynamics_placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

namespace {

[[noreturn]] void mcbar(const char* routine) {
    not_implemented(routine, "the Monte-Carlo barostat (barostat = 2)");
}

} // namespace

void barostats::mcbar_trial(const Trial_args&) {
    mcbar("mcbar_trial");
}
void barostats::mcbar_summary() {
    mcbar("mcbar_summary");
}

} // namespace kestro
