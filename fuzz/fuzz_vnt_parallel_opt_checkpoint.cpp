// The population searches' restart file: the input is the file, read by both variants. The
// reader may not end the run whatever the file holds, leaves the table sizes alone and takes
// no non-number into the energies and geometries.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_parallel_opt.h"

using namespace kestro;
namespace po_ns = zarku::vnt_parallel_opt;

namespace {

bool finite(std::span<const double> v) {
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::enter_scratch_folder("vnt_parallel_opt");
    std::ofstream("vnt_parallel_opt.chk", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    bool kept = true;
    for (std::int32_t iopt : {51, 52}) {
        zarku::vnt_global::glob.iopt = iopt;
        // Three members of two variables, geometries of three values.
        po_ns::po_allocate(3, 0, 2, 3, 0);
        kept =
            kept && fuzz::guarded([&] {
                bool ok = false;
                po_ns::vnt_checkpoint_po_read(ok);
                const auto& p = po_ns::po;
                if (p.population.size() != 6 || p.population_gradients.size() != 9 ||
                    p.best_xcoords.size() != 3)
                    std::abort();
                if (ok && (!finite(p.population.flat()) || !finite(p.population_energies.flat()) ||
                           !std::isfinite(p.best_energy) || !finite(p.best_xcoords.flat())))
                    std::abort();
            });
        po_ns::po_release();
        units::close(100);
    }
    zarku::vnt_global::vnt_global_reset();
    if (!kept)
        std::abort();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}
