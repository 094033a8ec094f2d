// The text form of the internal-coordinate checkpoint: the input is the file, read into the
// residues of a water and a Cartesian atom. Reading may not end the run whatever the file holds,
// and the residues it accepts must convert without reading outside their arrays.

#include <cstdlib>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_interface.h"

using namespace kestro;
using zarku::vnt_global::glob;

namespace {

constexpr int unit = 100;

// Water, then a Cartesian nitrogen.
const std::vector<double> x = {0, 0, 0, 1.43, 1.11, 0, -1.43, 1.11, 0, 4, -3, 1};
const std::vector<std::int32_t> micspec(4, 1);

void create_residues() {
    const std::vector<std::int32_t> spec = {1, 1, 1, 0}, z = {8, 1, 1, 7};
    const std::vector<double> weight(4, 1.0);
    const std::vector<std::int32_t> none(5, 0);
    glob.nat = 4;
    zarku::vnt_allocate::allocate_i1(glob.spec, 4);
    zarku::vnt_allocate::allocate_i1(glob.micspec, 4);
    std::copy(spec.begin(), spec.end(), glob.spec.flat().begin());
    std::fill(glob.micspec.flat().begin(), glob.micspec.flat().end(), 1);
    zarku::vnt_hdlc_init(4, spec, 1, 0, none, 0, none);
    zarku::vnt_hdlc_create(4, 12, spec, micspec, z, 1, x, weight, weight);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::enter_scratch_folder("vnt_hdlc_text");
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    zarku::vnt_global::pi = 3.14159265358979323846;
    zarku::vnt_global::printl = -1;
    if (!fuzz::guarded(create_residues))
        std::abort();
    std::ofstream("vnt_hdlc.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    bool tok = false;
    const bool kept = fuzz::guarded([&] {
        units::open(unit, "vnt_hdlc.txt", units::Status::old_file, units::Form::formatted,
                    units::Position::rewind);
        zarku::vnthdlc_hdlclib::hdlc_rd_hdlc(unit, zarku::vnthdlc_hdlclib::hdlc, true, tok);
    });
    if (!kept)
        std::abort();
    if (tok && zarku::vnthdlc_hdlclib::hdlc.created) {
        // A conversion may refuse what it is given (the run ends), but never read astray.
        fuzz::guarded([&] {
            std::vector<double> q(12), g(12), xs = x, gx(12, 0.1);
            zarku::vnt_hdlc_xtoi(4, 12, 12, micspec, x, gx, q, g);
            bool ok = false;
            zarku::vnt_hdlc_itox(4, 12, 12, micspec, q, xs, ok);
        });
    }
    fuzz::guarded([] { zarku::vnt_hdlc_destroy(); });
    zarku::vnthdlc_hdlclib::hdlc = zarku::vnthdlc_hdlclib::Hdlc_ctrl{};
    zarku::vnt_global::vnt_global_reset();
    units::close(unit);
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}
