/*
 * Collects the run's generalized Born settings and arrays from the global modules into an options
 * struct and a system struct. The system struct holds bare pointers into storage owned elsewhere,
 * so it must be filled again if that storage moves, and the arrays in gb_arrays must be allocated
 * before it is built. Both functions call fatal_line when a setting or array they test does not
 * fit.
 */
#include "kestro/terms/gb_driver.h"

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/output/decomp.h"
#include "kestro/terms/gb_setup.h"

namespace kestro::genborn {

namespace {

namespace mm = memory_module;
using run_options::mdi;
using run_options::mdr;

// A per-atom block of the real work array that has no view of its own; null when not laid out.
const double* work_block(std::int32_t off) {
    // Offsets are 1-based, so 1 is the first element and 0 means no block. The null result lets
    // run_gb_system tell that a table is absent.
    return off > 0 && mm::implicit_solvent_blocks() ? mm::x.data() + (off - 1) : nullptr;
}

} // namespace

Gb_options run_gb_options(std::int32_t igb) {
    if (mdi.nrespa < 1 || mdi.nrespai < 1)
        fatal_line(" GB: nrespa and nrespai must be at least 1");
    Gb_options o;
    o.igb = igb;
    o.alpb = mdi.alpb;
    o.intdiel = mdr.intdiel;
    o.extdiel = mdr.extdiel;
    o.arad = mdr.arad;
    o.debye_kappa = mdr.gb_kappa;
    o.cut = run_options::boxr.cut; // squared by the option pass
    o.cut_inner = mdr.cut_inner;
    o.rgbmax = mdr.rgbmax;
    o.offset = mdr.offset;
    o.max_screen_radius = mdr.screen_radius_max;
    o.gbneckscale = mdr.gbneckscale;
    o.gbsa = mdi.gbsa;
    o.surften = mdr.surften;
    o.nrespa = mdi.nrespa;
    o.nrespai = mdi.nrespai;
    o.respa_step = mdi.respa_step;
    if (decomp::recording(false)) {
        o.decomp.pair = &decomp::decpair;
        o.decomp.sasa = &decomp::decsasa;
        o.decomp.idecomp = mdi.idecomp;
    }
    return o;
}

Gb_system run_gb_system(std::int32_t natom, const double* x, const double* screen,
                        const double* radii, const double* charge) {
    Genborn_arrays& a = gb_arrays;
    // The arrays may be larger than natom but not smaller; the size of scratch.psi is the one
    // tested.
    if (!a.allocated || static_cast<std::int32_t>(a.scratch.psi.size()) < natom)
        fatal_line(" GB: the generalized Born arrays are not allocated for this system");
    Gb_system s;
    s.natom = natom;
    // natbel counts only when ibelly is on; otherwise 0 is passed.
    s.natbel = mm::memory.ibelly > 0 ? mm::memory.natbel : 0;
    s.crd = x;
    s.radii = radii;
    s.screen = screen;
    s.charge = charge;
    s.gbalpha = work_block(mm::memory.gb_alpha_off);
    s.gbbeta = work_block(mm::memory.gb_beta_off);
    s.gbgamma = work_block(mm::memory.gb_gamma_off);
    s.neckidx = a.neckidx.empty() ? nullptr : a.neckidx.data();
    s.ntypes = mm::memory.ntypes;
    s.atom_type_index = mm::atom_type_index.data();
    s.nonbonded_parm_index = mm::nonbonded_parm_index.data();
    s.cn1 = parms::cn1.data();
    s.cn2 = parms::cn2.data();
    s.number_excluded_atoms = mm::number_excluded_atoms.data();
    s.excluded_atoms_list = mm::excluded_atoms_list.data();
    s.gb_vdw_radii = mm::gb_vdw_radii.data();
    s.gb_p1 = mm::gb_p1.data();
    s.gb_p2 = mm::gb_p2.data();
    s.gb_p3 = mm::gb_p3.data();
    s.gb_p4 = mm::gb_p4.data();
    s.egb_neighbor_list = mm::egb_neighbor_list.data();
    s.egb_neighbor_capacity = static_cast<std::int32_t>(mm::egb_neighbor_list.size());
    if (mdi.gbsa == 3) {
        s.radiusnp = a.radiusnp.data();
        s.sigmanp = a.sigmanp.data();
        s.epsilonnp = a.epsilonnp.data();
        s.maxsasanp = a.maxsasanp.data();
    }
    const int igb = mdi.igb;
    // These four models need the per-atom tables, so a null from work_block is fatal for them,
    // while igb 1 goes on with nulls.
    const bool scaled = igb == 2 || igb == 5 || igb == 7 || igb == 8;
    if (scaled && (s.gbalpha == nullptr || s.gbbeta == nullptr || s.gbgamma == nullptr))
        fatal_line(" GB: the per-atom alpha, beta and gamma tables are not laid out");
    // igb 7 and 8 also need one neck index per atom; a table shorter than natom would be read past
    // its end.
    if ((igb == 7 || igb == 8) && static_cast<std::int32_t>(a.neckidx.size()) < natom)
        fatal_line(" GB: the neck indices of igb 7 and 8 are not set up");
    return s;
}

} // namespace kestro::genborn
