// The LES build's extra-point set-up: a topology with extra points is refused, so none of the
// frame, bonded-pair or 1-4 machinery runs; every 1-4 pair comes from the dihedral routine.
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/terms/extra_pts.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {
namespace {

[[noreturn]] void stop(std::string_view text) {
    units::write_list(units::run_log, {text});
    mexit(units::run_log, 1);
}

void refuse_extra_points(std::int32_t natom, const Word4* atom_type) {
    std::int32_t typed = 0;
    for (std::int32_t i = 0; i < natom; ++i)
        typed += atom_type[i] == std::string_view("EP  ") ? 1 : 0;
    if (typed != fr_ptr.numextra)
        stop("Error in numextra_test: POINTERS NUMEXTRA is " + std::to_string(fr_ptr.numextra) +
             ", but " + std::to_string(typed) + " atoms have the type EP (extra points)");
    if (typed != 0)
        stop("LES requires numextra=0");
    ewald::ewcntrl.frameon = 0;
}

} // namespace

void init_extra_pts(Extra_pts_lists&, const Extra_pts_system& s, double*, std::int32_t*) {
    refuse_extra_points(s.natom, s.atom_type);
}

void init_extra_pts_engine() {
    namespace mm = memory_module;
    refuse_extra_points(mm::memory.natom, mm::velmo_atom_type.data());
}

} // namespace kestro
