// The force routine's MuSiC call: the terms of kestro/terms/music_module.* on the engine's
// coordinates, charges, atom types, unit cell and the pair-list module's list.
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/terms/music_module.h"

namespace kestro::music_module {

void music_force(std::int32_t* /*ipairs: the list is the pair-list module's*/, double& e0,
                 double& eang, double& egauss, double& espohr) {
    e0 = eang = egauss = espohr = 0;
    if (init != 1)
        return;
    namespace mm = memory_module;
    if (init_plane == 0 && ewald::ewcntrl.periodic == 0)
        fatal_line(" music_force: MuSiC needs a periodic run: its pair terms walk the direct-space "
                   "pair list");
    Music_system sys;
    sys.natom = mm::memory.natom;
    sys.coordinate = mm::coordinate.data();
    sys.charge = mm::charge.data();
    sys.atom_type = mm::velmo_atom_type.data();
    sys.ucell = &ewald::unitcell.ucell;
    sys.cutoffnb = ewald::unitcell.cutoffnb;
    sys.filter_cut = ewald::unitcell.filter_cut;
    sys.bcshift = nblist::bcshift;
    sys.list = ewald::module_pair_list();
    sys.force = mm::frc.data();
    music_energy(sys, e0, eang, egauss, espohr);
}

} // namespace kestro::music_module
