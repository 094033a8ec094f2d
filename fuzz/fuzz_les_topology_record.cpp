// The topology record road of the LES build (its LES fields and adjust list): the target of the
// standard build over the LES build's library.
#include "fuzz/fuzz_topology_record.cpp"
