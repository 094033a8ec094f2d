// The pGM sections of a topology file: the gate, the multipole and polarizability readers with
// their refusals, one global conversion of the moments on a fixed geometry, then the release.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_multipoles.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "pgm_top");
    const std::string log = fuzz::scratch_file("", "pgm_top_log");
    if (!units::open(8, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    nxtsec_reset();
    pol_gauss_mdin::ipgm = 1;
    constexpr int natom = 7;
    std::vector<double> crd(3 * natom);
    for (int k = 0; k < 3 * natom; ++k)
        crd[k] = 0.37 * k + 0.11 * (k % 5);
    fuzz::guarded([&] {
        pol_gauss_interface::pol_gauss_readparm(8, natom);
        pol_gauss_multipoles::pgm_mpole_local_to_global(crd);
        pol_gauss_multipoles::pgm_mpole_global_to_local(crd);
    });
    pol_gauss_interface::pol_gauss_deallocate();
    pol_gauss_mdin::ipgm = 0;
    for (const int unit : {6, 8})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
