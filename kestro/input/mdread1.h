// First option pass of the option-file road: opens the run log and the option file, writes the
// run-log head and the option echo, reads the title and the cntrl group, derives what needs no
// topology and hands the other methods' groups to their readers.
#pragma once

namespace kestro {

// Runs once per process after the command-line reader and before the topology is read; leaves
// unit 5 open on the option file and unit 6 on the run log. Every failure ends the run with
// status 1 after its message.
void mdread1();

} // namespace kestro
