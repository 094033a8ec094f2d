// The solute readers of the 3D-RISM code: the input is read as a topology file and, for the solute
// it gives (or a fixed three-atom solute), as a coordinate file (formatted or PDB).
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism3d_solute.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = units::open(6, "/dev/null", units::Status::replace,
                                          units::Form::formatted, units::Position::rewind);
    (void)quiet;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "solute");
    rism3d_solute_c::Rism3d_solute solute;
    const bool topology =
        fuzz::guarded([&] { rism3d_solute_c::rism3d_solute_new_parm7(solute, path, 300.0); });
    if (!topology) {
        const std::vector<std::int32_t> type{1, 1, 1}, pair{1};
        const std::vector<double> charge{0.5, -0.25, -0.25}, a{1000.0}, b{30.0},
            mass{12.0, 1.0, 1.0};
        rism3d_solute_c::rism3d_solute_new_kestro(solute, 3, 1, type, pair, charge, a, b, mass,
                                                  300.0);
    }
    fuzz::guarded([&] { rism3d_solute_c::rism3d_solute_setcoord_crd(solute, path); });
    return 0;
}
