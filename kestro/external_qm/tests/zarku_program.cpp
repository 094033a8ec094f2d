// The QM engine as a command-line program, for the tests of its outside-program road: runs the
// job on the input file named on the command line, its output written beside it (base + ".out").
#include <cstdio>

#include "zarku/job.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zarku <input file>\n");
        return 2;
    }
    zarku::run_job(argv[1]);
    return 0;
}
