// The topology file reader of the LES build (file road, its LES sections and adjust list): the
// target of the standard build over the LES build's library.
#include "fuzz/fuzz_topology_file.cpp"
