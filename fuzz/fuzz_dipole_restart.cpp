// The dipole restart reader for a three-atom system; the input is the file.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/induced.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    file_io_dat::inpdip = fuzz::scratch_file(fuzz::text_of(data, size), "rstdip");
    units::open(6, "", units::Status::scratch, units::Form::formatted, units::Position::rewind);
    constexpr int natom = 3;
    // Static, so values stored for one input are still there for the next.
    static std::vector<double> x(1 + 6 * natom);
    ewald::multpole = {};
    ewald::multpole.dipole_off = 2;
    // With natom 3 the offsets are 2 and 11. Counted from one, the two blocks of nine fill
    // elements 2 to 10 and 11 to 19, exactly the end of x.
    ewald::multpole.dipvel_off = 2 + 3 * natom;
    ewald::inddipi.indmeth = 3;
    ewald::inddipi.irstdip = 1;
    fuzz::guarded([&] { ewald::get_dips(x.data(), natom); });
    return 0;
}
