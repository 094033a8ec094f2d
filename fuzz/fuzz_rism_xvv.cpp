// The solvent susceptibility file reader of the 3D-RISM code: the input is the whole file.
#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism3d_solvent.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = units::open(6, "/dev/null", units::Status::replace,
                                          units::Form::formatted, units::Position::rewind);
    (void)quiet;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "xvv");
    fuzz::guarded([&] {
        rism3d_solvent_c::Rism3d_solvent solvent;
        rism3d_solvent_c::rism3d_solvent_new_readxvv(solvent, path);
    });
    return 0;
}
