// The AMOEBA integrator's sectioned restart read as input coordinates: time, positions of up to
// four atoms in one or two beads, velocities, both accelerations and the cell; then the
// cell-only reader.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::scratch_file(fuzz::text_of(data, size), "amoeba_rst");
    const std::string log = fuzz::scratch_file("", "amoeba_rst_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    nxtsec_crd_silence();
    file_io_dat::inpcrd = input;
    amoeba_mdin::beeman_integrator = 1;
    // The atom count and the switches come from the first byte, so every road is taken.
    const int natom = size > 0 ? 1 + data[0] % 4 : 2;
    const int irest = size > 0 ? (data[0] >> 2) & 1 : 1;
    const int ntb = size > 0 ? (data[0] >> 3) & 1 : 1;
    amoeba_mdin::am_nbead = size > 0 ? 1 + ((data[0] >> 4) & 1) : 1;
    std::vector<double> x(3 * static_cast<std::size_t>(natom) * amoeba_mdin::am_nbead), v(x.size());
    double t = 0;
    fuzz::guarded(
        [&] { amoeba_runmd::am_runmd_get_coords(natom, t, irest, ntb, x.data(), v.data()); });
    double a, b, c, alpha, beta, gamma;
    fuzz::guarded(
        [&] { amoeba_runmd::am_runmd_get_ucell_info(input, a, b, c, alpha, beta, gamma); });
    amoeba_runmd::am_runmd_reset();
    amoeba_mdin::am_nbead = 1;
    for (const int unit : {6, 9})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
