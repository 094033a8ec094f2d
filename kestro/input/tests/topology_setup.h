// Test support: a whole topology file read into the engine state in the order of the set-up
// (open on unit 8, rdparm1, layout, molecule record, work arrays, views, parameter tables,
// rdparm2), and the release that lets the next test start clean.
#pragma once

#include <cstdint>
#include <string>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/locmem.h"
#include "kestro/input/rdparm1.h"
#include "kestro/input/rdparm2.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/core/ff11_mod.h"
#include "lib/constants.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

namespace kestro::testing {

inline constexpr int topology_unit = 8;

// Frees what load_topology allocated (whatever is allocated) and closes the topology unit.
inline void release_topology() {
    namespace mm = memory_module;
    if (mm::x.allocated() && mm::ix.allocated() && mm::ih.allocated()) {
        mm::memory_free();
    } else {
        mm::x.release();
        mm::ix.release();
        mm::ih.release();
    }
    parms::clean_parms();
    auto& mol = molecule::mol_info;
    mol.molecule_atom_count.release();
    mol.atom_residue.release();
    mol.atom_massinv.release();
    pimd_vars::dmdlm.release();
    charmm_mod::release_tables();
    ff11_mod::deallocate_cmap_arrays();
    ff11_mod::cmap_active = 0;
    if (units::is_open(topology_unit))
        units::close(topology_unit);
}

// The Ewald set-up that precedes the layout of an explicit-solvent run: default options, cut 8,
// a cubic box of edge a. The run stays periodic (ntb 1) only when `periodic`; the layout does not
// depend on ntb.
inline void prepare_ewald(double a, bool periodic) {
    ewald::ewcntrl = {};
    ewald::inddipi = {};
    ewald::inddipr = {};
    ewald::unitcell = {};
    auto& uc = ewald::unitcell;
    uc.a = uc.b = uc.c = a;
    uc.alpha = uc.beta = uc.gamma = 90.0;
    run_options::boxi.ntb = 1;
    run_options::boxr.cut = 8.0;
    run_options::mdr.fswitch = -1.0;
    run_options::mdi.ntx = 1;
    file_io_dat::mdin_ewald = false;
    ewald::load_ewald_info(run_options::mdi.ntp, 0);
    run_options::boxi.ntb = periodic ? 1 : 0;
}

// The records the topology readers consult, at the values of a plain run (option defaults where
// the readers care about them) in a 40 A box that is not periodic. Tests change them between this
// and load_topology.
inline void reset_topology_state() {
    release_topology();
    memory_module::memory = {};
    run_options::mdi = {};
    run_options::mdr = {};
    run_options::boxi = {};
    run_options::boxr = {};
    run_options::mdi.ipol = constants::unset_ipol;
    run_options::mdi.lj1264 = -1;
    run_options::mdi.plj1264 = -1;
    run_options::boxr.dielc = 1.0;
    run_options::boxr.vdwscale = 1.0;
    fr_ptr = {};
    parms::nttyp = 0;
    parms::c4pairwise = 0;
    charmm_mod::charmm_active = 0;
    ff11_mod::cmap_active = 0;
    pimd_vars::itimass = 0;
    nxtsec_silence();
    prepare_ewald(40.0, false);
}

// The step between the two stages of either topology road, once the counts are in: layout,
// molecule record, work arrays with their views, parameter tables. False when a work array
// cannot be allocated.
inline bool lay_out_and_allocate() {
    namespace mm = memory_module;
    locmem();
    molecule::mol_info.natom = mm::memory.natom;
    molecule::mol_info.nres = mm::memory.nres;
    molecule::allocate_molecule();
    if (!mm::x.allocate(mm::memory.x_end) || !mm::ix.allocate(mm::memory.ix_end) ||
        !mm::ih.allocate(mm::memory.ih_end))
        return false;
    mm::memory_init();
    parms::allocate_parms();
    return true;
}

// Reads the topology file at `path` into the engine state; the error flag of the first stage
// that failed (0 on success). The run options must be set before.
inline std::int32_t load_topology(const std::string& path) {
    namespace mm = memory_module;
    std::int32_t ierr = 0;
    if (!units::open(topology_unit, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        return 1;
    rdparm1(topology_unit, ierr);
    if (ierr != 0)
        return ierr;
    if (!lay_out_and_allocate())
        return 1;
    rdparm2({mm::x.data(), static_cast<std::size_t>(mm::x.size())},
            {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())},
            {mm::ih.data(), static_cast<std::size_t>(mm::ih.size())}, topology_unit, ierr);
    return ierr;
}

} // namespace kestro::testing
