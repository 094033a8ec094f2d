// The optimiser's restart files: valid files of a small Cartesian run are written, then the one
// the first input byte selects (the main file, the step former's or the Hessian's) is replaced by
// the rest of the input, and the whole set is read back. Reading may refuse but never end the
// run, and it leaves every array of the run at its size.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_checkpoint_global.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_scalestep.h"

using namespace kestro;
using zarku::vnt_global::glob;

namespace {

// Two atoms in Cartesian variables with the step former and step control of the options.
void set_up(int iopt, int iline, bool hessian) {
    using namespace zarku::vnt_allocate;
    glob.nvar = glob.nivar = glob.nicore = 6;
    glob.nat = 2;
    glob.atom_input = glob.allocated = true;
    glob.icoord = 0;
    glob.iopt = iopt;
    glob.iline = iline;
    glob.lbfgs_memory = 3;
    glob.nimage = 1;
    glob.max_step = 0.5;
    glob.friction_start = 0.1;
    allocate_r2(glob.xcoords, 3, 2);
    allocate_r2(glob.xgradient, 3, 2);
    allocate_r1(glob.weight, 2);
    allocate_r1(glob.mass, 2);
    allocate_i1(glob.spec, 2);
    allocate_i2(glob.icons, 5, 1);
    allocate_i2(glob.iconn, 2, 1);
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight})
        allocate_r1(*a, 6);
    bool need_hessian = false;
    zarku::vnt_formstep_init(need_hessian);
    zarku::linesearch_init();
    if (hessian)
        zarku::vnt_hessian::hessian_allocate(6);
}

bool sizes_kept(bool hessian) {
    return glob.xcoords.size() == 6 && glob.xgradient.size() == 6 && glob.weight.size() == 2 &&
           glob.mass.size() == 2 && glob.icoords.size() == 6 && glob.step.size() == 6 &&
           glob.spec.size() == 2 && glob.icons.size() == 5 && glob.iconn.size() == 2 &&
           (!hessian || glob.ihessian.size() == 36) &&
           (!zarku::vnt_formstep_module::tscoords.allocated() ||
            zarku::vnt_formstep_module::tscoords.size() == 6);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::enter_scratch_folder("vnt_restart");
    if (size < 1)
        return 0;
    static constexpr int iopts[5] = {0, 1, 2, 3, 30};
    const int select = data[0];
    const int iopt = iopts[select % 5];
    const int iline = (select / 5) % 4;
    const bool hessian = (select / 20) % 2 == 1;
    static constexpr const char* files[3] = {"vnt_global.chk", "vnt_formstep.chk",
                                             "vnt_hessian.chk"};
    const char* replaced = files[(select / 40) % 3];
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    bool kept = true;
    const bool returned = fuzz::guarded([&] {
        set_up(iopt, iline, hessian);
        zarku::vnt_checkpoint_write(0);
        std::ofstream(replaced, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        std::int32_t status = 0;
        bool ok = false;
        zarku::vnt_checkpoint_read(status, ok);
        kept = sizes_kept(hessian);
        zarku::vnt_formstep_destroy();
        zarku::linesearch_destroy();
    });
    zarku::lbfgs_module::lbfgs_reset();
    zarku::vnt_linesearch::linesearch_reset();
    zarku::vnt_formstep_module::formstep_reset();
    zarku::vnt_global::vnt_global_reset();
    units::close(100);
    if (!returned || !kept)
        std::abort();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}
