// The image Hessians of an instanton path taken from files: the first input byte selects the
// whole-path file "qts_hessian.txt" (two images expected) or the file of image 1 of a run that
// forms one image at a time, the rest of the input is the file. Reading may refuse or end the
// run; when it returns, every image Hessian, energy and geometry it stored is a finite number
// and a run of single images has asked for its next evaluation.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_hessian.h"

using namespace kestro;
using zarku::vnt_global::glob;
using zarku::vnt_neb::neb;
using zarku::vnt_qts::qts;

namespace {

constexpr std::int32_t nimage = 2, n = 3;

// One hydrogen atom on a path of two images, as the set-up of a Hessian-only run leaves it.
void set_up(std::int32_t inithessian) {
    using namespace zarku::vnt_allocate;
    zarku::vnt_constants::vnt_constants_init();
    const std::vector<double> coords = {0.0, 0.0, 0.0}, coords2 = {1.0};
    const std::vector<std::int32_t> spec = {0, 1};
    zarku::vnt_global::Glob_input in;
    in.nvarin = 3;
    in.nvarin2 = 1;
    in.nspec = 2;
    in.coords = coords;
    in.coords2 = coords2;
    in.spec = spec;
    in.nz = 1;
    in.nweight = 1;
    glob.atom_input = true;
    zarku::vnt_global::vnt_allocate_glob(in);
    glob.icoord = 190;
    glob.iopt = 12;
    glob.inithessian = inithessian;
    glob.mass_weight = true;
    glob.temperature = 100.0;
    glob.delta = 1e-3;
    glob.mass(1) = 1.00782503207 * zarku::vnt_constants::amu_au_value;
    neb.nimage = nimage;
    neb.varperimage = n;
    glob.nivar = n * nimage;
    allocate_i1(neb.cstart, nimage);
    allocate_i1(neb.cend, nimage);
    for (std::int32_t i = 1; i <= nimage; ++i) {
        neb.cstart(i) = (i - 1) * n + 1;
        neb.cend(i) = i * n;
    }
    allocate_r1(neb.ene, nimage);
    allocate_r2(neb.xcoords_img, 3, nimage);
    allocate_r1(qts.dtau, nimage + 1);
    allocate_r1(qts.path_length, nimage + 1);
    allocate_r3(qts.hess, n, n, nimage);
    allocate_r2(qts.hess_work, n, n);
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight})
        allocate_r1(*a, glob.nivar);
    zarku::vnt_hessian::hessian_allocate(glob.nivar);
    zarku::vnt_hessian::twopoint = false;
    qts.image_status = 1;
    qts.hessian_mode = 0;
    qts.hessian_pending = 1;
}

bool finite(std::span<const double> v) {
    for (const double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::enter_scratch_folder("vnt_qts_image_hessians");
    if (size < 1)
        return 0;
    const bool whole = data[0] % 2 == 0;
    const char* name = whole ? "qts_hessian.txt" : "qts_hessian_image1.txt";
    std::filesystem::remove("qts_hessian.txt");
    std::filesystem::remove("qts_hessian_image1.txt");
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    zarku::vnt_global::printl = 6;
    std::int32_t need_energy = -1;
    const bool returned = fuzz::guarded([&] {
        set_up(whole ? 5 : 6);
        zarku::vnt_qts_get_hessian(need_energy);
    });
    bool sound = true;
    if (returned) {
        sound = finite(qts.hess.flat()) && finite(neb.ene.flat()) &&
                finite(neb.xcoords_img.flat()) && finite(glob.xcoords.flat());
        if (whole)
            sound = sound && need_energy == 0 && glob.hessian_valid;
        else
            sound = sound && need_energy == 1;
    }
    zarku::vnt_formstep_module::formstep_reset();
    zarku::vnt_neb::neb_reset();
    zarku::vnt_qts::qts_reset();
    zarku::vnt_global::vnt_global_reset();
    units::close(zarku::vnt_global::stdout_unit);
    if (!sound)
        std::abort();
    return 0;
}
