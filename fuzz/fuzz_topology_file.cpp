// The topology file reader (file road): the whole file read into the engine state in set-up
// order (rdparm1, layout, work arrays, rdparm2), then everything released.
#include "fuzz/fuzz_support.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/input/tests/topology_setup.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "topology");
    testing::reset_topology_state();
    run_options::mdi.lj1264 = 0;
    run_options::mdi.plj1264 = 0;
    file_io_dat::title = {};
    fuzz::guarded([&] { (void)testing::load_topology(path); });
    testing::release_topology();
    return 0;
}
