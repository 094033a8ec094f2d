// The topology file reader into the in-memory record, then the record road into the engine
// state (cpparm1, layout, work arrays, cpparm2), then everything released.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/api/prmtop_reader.h"
#include "kestro/core/prmtop_type.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/input/cpparm.h"
#include "kestro/input/tests/topology_setup.h"

using namespace kestro;

// Takes the input through two guarded stages, file to record and record to engine state, with ierr
// deciding whether the second one starts. State is reset before the first stage and released after
// the second, so one input does not carry over into the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace mm = memory_module;
    std::string field = fuzz::scratch_file(fuzz::text_of(data, size), "topology_record");
    // Pads the path with blanks to a fixed 256 characters; a longer one would be cut.
    field.resize(256, ' ');
    testing::reset_topology_state();
    run_options::mdi.lj1264 = 0;
    run_options::mdi.plj1264 = 0;
    file_io_dat::title = {};
    prmtop_type::Prmtop_struct record;
    std::int32_t ierr = 0;
    fuzz::guarded([&] { prmtop_type::read_prmtop_file(field.c_str(), record, ierr); });
    // A read that ended through mexit can leave the unit open for the next input.
    if (units::is_open(testing::topology_unit))
        units::close(testing::topology_unit);
    if (ierr == 0) {
        fuzz::guarded([&] {
            cpparm1(record, ierr);
            // This return leaves only the lambda, so the release below still runs. The arrays
            // passed to cpparm2 are taken after the allocation.
            if (ierr != 0 || !testing::lay_out_and_allocate())
                return;
            cpparm2({mm::x.data(), static_cast<std::size_t>(mm::x.size())},
                    {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())},
                    {mm::ih.data(), static_cast<std::size_t>(mm::ih.size())}, record, ierr);
        });
    }
    testing::release_topology();
    return 0;
}
