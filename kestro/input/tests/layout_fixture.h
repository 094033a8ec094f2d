// Test support for the work-array layout: the records locmem reads, reset to the
// formyl-methylamine fragment of the topology fixtures in a 30 A periodic box.
#pragma once

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/terms/extra_pts.h"

namespace kestro::testing {

// 6 atoms, 4 types, 2 residues, bonds 2 + 3, angles 4 + 2, dihedrals 3 + 1, 16 excluded-atom
// entries; a 30 A periodic box on a 16^3 grid without an erfc table: the Ewald reals are the FFT
// table (3 (4 16 + 15) = 237) and the three B-spline modulus arrays (48).
inline void reset_layout_state() {
    auto& memory = memory_module::memory;
    memory = {};
    memory.natom = 6;
    memory.ntypes = 4;
    memory.nres = 2;
    memory.nbonh = 2;
    memory.nbona = 3;
    memory.ntheth = 4;
    memory.ntheta = 2;
    memory.nphih = 3;
    memory.nphia = 1;
    memory.nnb = 16;
    parms::nttyp = 10;
    run_options::mdi = {};
    restraints::nmr1 = {};
    restraints::nmrstf = {};
    restraints::mtmdstf = {};
    restraints::tmd_int = {};
    linear_response::ilrt = 0;
    amoeba_mdin::am_nbead = 1;
    fr_ptr = {};
    ewald::unitcell = {};
    run_options::boxi.ifbox = 1;
    ewald::ewcntrl = {};
    ewald::ewcntrl.periodic = 1;
    ewald::pme_size = {};
    ewald::pme_size.nfft1 = ewald::pme_size.nfft2 = ewald::pme_size.nfft3 = 16;
    ewald::pme_size.order = 4;
    ewald::eedctab = {};
    ewald::eedctab.eedmeth = 4;
    ewald::fill_ucell(30.0, 30.0, 30.0, 90.0, 90.0, 90.0);
    ewald::unitcell.cutlist = 10.0;
    sebomd_module::sebomd_obj = {};
}

} // namespace kestro::testing
