// The rate code's data files: the first input byte selects the Hessian, reactant or path file
// reader (and the capacity in images it is called with), the rest of the input is the file.
// Reading may refuse or end the run, but never reads or writes past the caller's arrays.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_qts_files.h"

using namespace kestro;
using zarku::vnt_global::glob;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::enter_scratch_folder("vnt_qts");
    if (size < 1)
        return 0;
    const int reader = data[0] % 3;
    const std::int32_t capacity = 1 + (data[0] / 3) % 3;
    static constexpr const char* files[3] = {"qts_hessian.txt", "qts_reactant.txt",
                                             "qts_coords.txt"};
    std::ofstream(files[reader], std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    zarku::vnt_global::printl = 6;
    // Two atoms, six variables, the destinations exactly as large as the counts.
    constexpr std::int32_t nat = 2, nvar = 6;
    std::vector<double> ene(capacity), x(6 * capacity), hess(36 * capacity), dtau(capacity + 1),
        mass(nat), path(capacity + 1), eig(nvar);
    const bool returned = fuzz::guarded([&] {
        zarku::vnt_constants::vnt_constants_init();
        glob.nat = nat;
        glob.iopt = 11;
        zarku::vnt_allocate::allocate_r1(glob.mass, nat);
        glob.mass(1) = 12.0;
        glob.mass(2) = 1.0079;
        std::int32_t n = capacity, nvib = 0;
        double etunnel = 0.0, energy = 0.0, incoming = 0.0, t = 0.0, s0 = 0.0, spot = 0.0,
               sins = 0.0;
        bool tok = false;
        switch (reader) {
        case 0:
            zarku::read_qts_hessian(nat, n, nvar, 0.0, ene, x, hess, etunnel, dtau, mass, "", tok);
            break;
        case 1:
            zarku::read_qts_reactant(nat, nvar, energy, nvib, x, eig, incoming, "", mass, tok);
            break;
        default:
            zarku::read_qts_coords(nat, n, nvar, t, s0, spot, sins, ene, x, dtau, etunnel, path);
            break;
        }
    });
    (void)returned;
    zarku::vnt_global::vnt_global_reset();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}
