// The L-BFGS and line-search checkpoint files: the input is the file. Neither reader may end
// the run whatever the file holds, and a history read back must step without reading outside
// its stores.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_scalestep.h"

using namespace kestro;
using zarku::vnt_global::glob;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::enter_scratch_folder("vnt_step");
    // Both files get the same bytes, so one input reaches both readers.
    for (const char* name : {"vnt_lbfgs.chk", "vnt_linesearch.chk"})
        std::ofstream(name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    const bool kept = fuzz::guarded([&] {
        // Two histories of different size exist before the read: this one for the four-entry
        // vectors stepped below, and a smaller one under "microiter".
        zarku::vnt_lbfgs_init(4, 3);
        zarku::vnt_lbfgs_select("microiter", true);
        zarku::vnt_lbfgs_init(2, 2);
        zarku::vnt_lbfgs_deselect();
        bool tok = false;
        zarku::vnt_checkpoint_lbfgs_read(tok);
        if (tok) {
            zarku::vnt_lbfgs_deselect();
            std::vector<double> x{0.1, 0.2, 0.3, 0.4}, g{1.0, -1.0, 0.5, 2.0}, s(4);
            zarku::vnt_lbfgs_step(x, g, s);
        }
        // The line search is set up for three variables, the size the check after the read expects
        // of oldgradient.
        glob.nivar = 3;
        glob.iline = 1;
        glob.max_step = 0.5;
        zarku::linesearch_init();
        zarku::vnt_checkpoint_linesearch_read(tok);
        if (tok && zarku::vnt_linesearch::oldgradient.size() != 3)
            std::abort();
    });
    // The module records outlive a call, so they are reset whether or not the body finished;
    // otherwise one input would colour the next.
    zarku::lbfgs_module::lbfgs_reset();
    zarku::vnt_linesearch::linesearch_reset();
    zarku::vnt_global::vnt_global_reset();
    units::close(100);
    // A reader refuses a file by leaving tok false; taking the fatal exit instead makes guarded
    // return false and counts as a finding.
    if (!kept)
        std::abort();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}
