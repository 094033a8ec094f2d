// Body of the coordinate/restart fuzz targets (text and NetCDF seeds): the input is the file, and
// its length picks the file kind the run asks for (so the seed files are used as they are). The
// library reader finds the atom count and reads coordinates and box; the run's reader (getcor) and
// the reference reader (rdrest) read the same file for that count.
#include <array>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/api/inpcrd_reader.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/input/getcor.h"
#include "kestro/input/rdrest.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

using namespace kestro;

namespace {

// The caller sizes the arrays from the count; a caller would not take more than this.
constexpr std::int32_t max_atoms = 100000;

void close_units() {
    for (int unit : {8, 9, 10})
        if (units::is_open(unit))
            units::close(unit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<int, 8> kinds{1, 5, 7, 2, 4, 6, 8, 9};
    const int ntx = kinds[size % kinds.size()];
    const bool formatted = (size / kinds.size()) % 2 == 0;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "coordinates");
    velmonetcdf_mod::verbose_netcdf = 0;
    amoeba_mdin::am_nbead = 1;

    std::string field = path;
    field.resize(256, ' ');
    std::int32_t natom = -1;
    kestro_api::get_inpcrd_natom(field.c_str(), natom);
    if (natom > 0 && natom <= max_atoms) {
        std::vector<double> x(3 * static_cast<std::size_t>(natom));
        std::array<double, 6> box{};
        std::int32_t ierr = 0;
        kestro_api::read_inpcrd_file(field.c_str(), x.data(), box.data(), ierr);
    }
    const std::int32_t n =
        natom > 0 && natom <= max_atoms ? natom : 1 + static_cast<std::int32_t>(size % 4);
    const std::size_t n3 = 3 * static_cast<std::size_t>(n);
    std::vector<double> x(n3), v(n3), f(n3), box(3);
    double t = 0.0;
    file_io_dat::inpcrd = path;
    fuzz::guarded([&] { getcor(n, x, v, f, ntx, box, 1, t, 1); });
    close_units();
    fuzz::guarded([&] { rdrest(n, formatted ? 1 : 0, path, x); });
    close_units();
    return 0;
}
