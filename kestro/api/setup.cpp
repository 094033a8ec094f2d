#include "kestro/api/setup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/api/api_mdread1.h"
#include "kestro/api/api_mdread2.h"
#include "kestro/api/lifecycle.h"
#include "kestro/api/setup_abfqmmm.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_arrays.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/stack.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/bonded_lists.h"
#include "kestro/input/derived_tables.h"
#include "kestro/input/gb_sa_params.h"
#include "kestro/input/locmem.h"
#include "kestro/input/multitmd.h"
#include "kestro/input/noeread.h"
#include "kestro/input/rdparm1.h"
#include "kestro/input/rdparm2.h"
#include "kestro/md/barostats.h"
#include "kestro/md/fastwt.h"
#include "kestro/md/qmmm_vsolv_update.h"
#include "kestro/md/sgld.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/nfe_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/decomp.h"
#include "kestro/output/velocities.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/disabled_engines.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/qmmm/qmmm_vsolv.h"
#include "kestro/qmmm/zarku_module.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/csa.h"
#include "kestro/restraints/emap_setup.h"
#include "kestro/restraints/nmrcal.h"
#include "kestro/restraints/restraint_weights.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/sampling/linear_response.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/gb_setup.h"
#include "kestro/terms/restraint_terms.h"
#include "kestro/terms/term_links.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/random.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"
#include "sebomd/sebomd_files.h"
#include "sebomd/sebomd_namelist.h"
#include "xjq/qm_boundary_charges.h"
#include "xjq/qm_ewald.h"
#include "xjq/qm_link_atoms.h"
#include "xjq/qm_mm.h"
#include "xjq/qmmm_gb.h"
#include "xjq/qmmm_read_and_alloc.h"

namespace kestro::kestro_api {
namespace {

namespace mm = memory_module;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

constexpr int out = units::run_log;
constexpr int err = 0;
constexpr int topology_unit = 8;

template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}

} // namespace

namespace setup_steps {

// Steps before the first option pass: silent section locators, the file names, the first-call
// state of a new system, the packing words of the box record, adaptive QM/MM off.
void start_new_system(const std::optional<std::string>& topology_file) {
    // Counts and switches that the topology readers set only for some topologies (the molecule
    // count of a solvated system, extra points, polarisation) start from a fresh process's values.
    mm::memory = {};
    crg_reloc::cr_cleanup();
    run_options::mdi = {};
    run_options::mdr = {};
    run_options::mds = {};
    boxi = {};
    boxr = {};
    fr_ptr = {};
    ewald::ewcntrl = {};
    ewald::inddipi = {};
    ewald::inddipr = {};
    // Tables an earlier set-up left (one that stopped half-way) go before a new topology is read.
    charmm_mod::release_tables();
    ff11_mod::deallocate_cmap_arrays();
    ff11_mod::cmap_active = 0;
    nxtsec_silence();
    nxtsec_crd_silence();
    if (topology_file)
        file_io_dat::parm = *topology_file;
    file_io_dat::mtmd = "mtmd";
    extra_logical.master = 1;
    boxi.setup_int1 = 1;
    boxi.setup_int2 = 32;
    abfqmmm_module::abfqmmm_init_param();
}

bool box_data_present() {
    if (boxi.ntb > 0 && boxi.ifbox == 0) {
        units::write(err, "(a)", {"ntb is set but no box info in PRMTOP"});
        units::write(err, "(a,i0,a)",
                     {" -- IFBOX of the topology's POINTERS section is 0 (no box); ntb = ",
                      boxi.ntb, " asks for one"});
        return false;
    }
    return true;
}

bool coordinate_count_fits(std::optional<std::int64_t> ncoord) {
    const std::int64_t needed = 3 * std::int64_t{mm::memory.natom};
    if (!ncoord || *ncoord == needed)
        return true;
    units::write(err, "(a,i0,a,i0)",
                 {"Error: the coordinate array holds ", *ncoord,
                  " values; the topology needs 3*natom = ", needed});
    value_checks::note_refusal();
    return false;
}

// Layout, molecule record, work arrays, views, parameter tables and the GB arrays.
bool allocate_system() {
    auto& m = mm::memory;
    // A target file named on the command line selects multiple targets; its blocks are
    // counted before the layout reserves them.
    if (!(file_io_dat::mtmd == "mtmd"))
        restraints::tmd_int.itgtmd = 2;
    if (restraints::tmd_int.itgtmd == 2)
        mtmdlx(m.natom);
    // Before the box read with the options sizes the pair-list grid.
    ewald::check_box_file_atoms();
    locmem();
    molecule::mol_info.natom = m.natom;
    molecule::mol_info.nres = m.nres;
    molecule::allocate_molecule();
    if (ipairs.allocated())
        ipairs.release();
    const auto size = [](std::int32_t n) { return std::max<std::int64_t>(n, 0); };
    if (!mm::x.allocate(size(m.x_end)) || !mm::ix.allocate(size(m.ix_end)) ||
        !ipairs.allocate(size(m.maxpr)) || !mm::ih.allocate(size(m.ih_end))) {
        units::write(err, "(a)", {"Error: the work arrays of the system cannot be allocated"});
        return false;
    }
    std::fill_n(mm::ix.data(), mm::ix.size(), 0);
    mm::memory_init();
    parms::allocate_parms();
    if (gb_sa_params::gb_setup_wanted()) {
        int ier = 0;
        genborn::allocate_gb(m.natom, ier);
    }
    return true;
}

namespace {

// The variable QM solvent refilters the bonded lists from the topology's own at each update.
void save_topology_terms() {
    const auto& m = mm::memory;
    auto& v = qmmm_module::qmmm_vsolv;
    qmmm_vsolv_module::new_qmmm_vsolv_type(v, m.nbonh, m.nbona, m.ntheth, m.ntheta, m.nphih,
                                           m.nphia);
    const auto col = [](std::int32_t off, std::int32_t n) {
        const std::int64_t len = std::min<std::int64_t>(std::max(n, 0), mm::ix.size() - off + 1);
        return std::span<const std::int32_t>(
            mm::ix.data() + off - 1, static_cast<std::size_t>(std::max<std::int64_t>(len, 0)));
    };
    qmmm_vsolv_module::qmmm_vsolv_store_parameters(
        v, parms::numbnd, col(m.iibh, m.nbonh), col(m.ijbh, m.nbonh), col(m.icbh, m.nbonh),
        col(m.iiba, m.nbona), col(m.ijba, m.nbona), col(m.icba, m.nbona), col(m.iith, m.ntheth),
        col(m.ijth, m.ntheth), col(m.ikth, m.ntheth), col(m.icth, m.ntheth), col(m.iita, m.ntheta),
        col(m.ijta, m.ntheta), col(m.ikta, m.ntheta), col(m.icta, m.ntheta), col(m.iiph, m.nphih),
        col(m.ijph, m.nphih), col(m.ikph, m.nphih), col(m.ilph, m.nphih), col(m.icph, m.nphih),
        col(m.iipa, m.nphia), col(m.ijpa, m.nphia), col(m.ikpa, m.nphia), col(m.ilpa, m.nphia),
        col(m.icpa, m.nphia));
}

// The per-bond constraint data of the lists as read: each adaptive evaluation filters the bond
// lists taken back from the store, so its constraint data starts from these too.
struct Bond_constraint_data {
    std::vector<std::int32_t> noshake, water;
    std::vector<double> conp;
};
Bond_constraint_data as_read_constraints;

template <class T> void keep_or_restore(T* block, std::int64_t n, std::vector<T>& kept, bool keep) {
    if (block == nullptr || n <= 0)
        return;
    if (keep)
        kept.assign(block, block + n);
    else if (static_cast<std::int64_t>(kept.size()) == n)
        std::copy(kept.begin(), kept.end(), block);
}

void adaptive_constraint_data() {
    const auto& p = abfqmmm_module::abfqmmm_param;
    if (p.abfqmmm != 1)
        return;
    const auto& m = mm::memory;
    const bool keep = p.system == 1 && p.qmstep == 1;
    const std::int64_t listed = std::int64_t{m.nbonh} + m.nbona, all = listed + m.nbond_pert;
    auto& c = as_read_constraints;
    keep_or_restore(m.atom_noshake_off > 0 ? mm::ix.data() + m.atom_noshake_off - 1 : nullptr,
                    listed, c.noshake, keep);
    keep_or_restore(m.shake_work_off > 0 ? mm::ix.data() + m.shake_work_off - 1 : nullptr, all,
                    c.water, keep);
    keep_or_restore(m.conp_off > 0 ? mm::x.data() + m.conp_off - 1 : nullptr, all, c.conp, keep);
}

// The bonded terms lying wholly inside the QM region leave the classical lists; this needs the
// belly flags of the second option pass, and the rigid waters are found on the full lists.
void filter_qm_terms() {
    adaptive_constraint_data();
    qmmm_vsolv_module::qmmm_vsolv_keep_constraints({}, {});
    if (qmmm_module::qmmm_nml.ifqnt == 0)
        return;
    // A changing QM solvent region filters the lists as read again at each update.
    if (qmmm_module::qmmm_nml.vsolv > 0)
        qmmm_vsolv_module::qmmm_vsolv_keep_constraints(whole(mm::ix), whole(mm::x));
    filter_bonded_lists_with_constraints(whole(mm::ix), whole(mm::x));
    charmm_mod::charmm_filter_out_qm_atoms();
}

// The library road's QM/MM record, read again by each later adaptive evaluation.
std::unique_ptr<qmmm_module::Qmmm_input_options> adaptive_options;

// The QM/MM steps (the charge shift that keeps the total comes before the QM region's charges
// leave the classical electrostatics); options null: the "qmmm" group of the option file.
// `later_pass`: an adaptive evaluation after the first, whose QM/MM options are read only for
// its system.
void qmmm_steps(const qmmm_module::Qmmm_input_options* qmmm_options, const double* coordinates,
                bool later_pass = false) {
    if (qmmm_module::qmmm_nml.ifqnt == 0 && !later_pass)
        return;
    auto& s = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& m = mm::memory;
    qmmm_struct_module::set_first_call_flags(s);
    s.num_qmmm_calls = 0;
    get_qm2_forces_reset();
    if (coordinates != mm::coordinate.data())
        std::copy_n(coordinates, 3 * std::int64_t{m.natom}, mm::coordinate.data());
    const bool from_option_file = qmmm_options == nullptr;
    std::unique_ptr<qmmm_module::Qmmm_input_options> unused;
    if (from_option_file) {
        unused = std::make_unique<qmmm_module::Qmmm_input_options>();
        qmmm_module::default_qmmm_input_options(*unused);
    }
    if (!later_pass) {
        qmmm_read_and_alloc::read_qmmm_nm_and_alloc(mdi.igb, whole(mm::ih), whole(mm::ix),
                                                    whole(mm::x), boxr.cut, ewald::ewcntrl.use_pme,
                                                    boxi.ntb, 0, {}, 0, from_option_file ? 1 : 0,
                                                    from_option_file ? *unused : *qmmm_options);
        // SEBOMD treats the whole system itself: no QM region, its own energy door in the
        // force routine. The library road has no sebomd group: an untouched record gets the
        // defaults.
        if (qmmm_module::qmmm_nml.qmtheory.SEBOMD != 0) {
            if (!from_option_file && sebomd_module::sebomd_options_unset())
                sebomd_module::sebomd_namelist_default();
            qmmm_module::qmmm_nml.ifqnt = 0;
            sebomd_module::sebomd_obj.do_sebomd = 1;
            return;
        }
    }
    // The engine program's minimisers know one QM region only.
    if (from_option_file && !later_pass && qmmm_module::qmmm_struct.abfqmmm == 1 &&
        abfqmmm_module::abfqmmm_param.abfqmmm == 0 && mdi.imin != 0) {
        units::write(out, "(a,i0,a)",
                     {" kestro: adaptive QM/MM (abfqmmm = 1) runs dynamics only; imin = ", mdi.imin,
                      " asks for another run mode"});
        mexit(out, 1);
    }
    abfqmmm_after_first_pass([&](std::span<const std::int32_t> qm_mask, std::int32_t charge) {
        qmmm_read_and_alloc::read_qmmm_nm_and_alloc(
            mdi.igb, whole(mm::ih), whole(mm::ix), whole(mm::x), boxr.cut, ewald::ewcntrl.use_pme,
            boxi.ntb, 1, qm_mask, charge, from_option_file ? 1 : 0,
            from_option_file ? *unused : *qmmm_options);
    });
    // An adaptive evaluation without QM atoms skips the QM/MM part and takes the stored terms.
    if (nml.ifqnt == 0) {
        abfqmmm_terms();
        return;
    }
    const auto nbona = static_cast<std::size_t>(std::max(m.nbona, 0));
    qmmm_module::identify_link_atoms(m.nbona, {mm::bonds_without_hydrogen_1.data(), nbona},
                                     {mm::bonds_without_hydrogen_2.data(), nbona});
    if (nml.vsolv > 0)
        save_topology_terms();
    abfqmmm_terms();
    qmmm_module::qm_assign_atom_types();
    if (nml.qm_ewald > 0)
        qm_ewald::allocate_qmewald(m.natom);
    const std::int32_t n = s.nquant_plus_nlink;
    if (nml.qmgb == 2)
        qmmm_module::allocate_qmgb(n);
    s.qm_gradient.release();
    auto& mchg = qmmm_module::qm2_struct.scf_mchg;
    mchg.release();
    if (!s.qm_gradient.allocate(3 * std::int64_t{n}) || !mchg.allocate(n))
        aass("ier == 0", "kestro_setup", __LINE__);
    double* charge = mm::charge.data();
    const auto span_of = [](const Allocatable<std::int32_t>& a) {
        return std::span<const std::int32_t>(a.data(), static_cast<std::size_t>(a.size()));
    };
    if (nml.adjust_q > 0)
        qmmm_module::qmmm_adjust_q(nml.adjust_q, m.natom,
                                   {s.nquant, n, s.nlink, span_of(s.qm_atom_number_list),
                                    span_of(s.qm_atom_mask), span_of(s.link_partner_mask)},
                                   charge, nml.qmcharge, qmmm_module::qmmm_mpi.is_master != 0,
                                   coordinates, nml.vsolv);
    constexpr double to_e = 1.0 / 18.2223;
    for (std::int32_t i = 1; i <= m.natom; ++i)
        s.mm_charges_scaled(i) = nml.chg_lambda * (charge[i - 1] * to_e);
    qmmm_module::qm_zero_charges(charge, s.mm_charges_scaled.data(), true);
    if (s.nlink > 0)
        qmmm_module::qm_zero_mm_link_pair_main_chg(s.nlink, span_of(s.link_atom_pairs), charge,
                                                   s.mm_charges_scaled.data(), true);
}

} // namespace

void qmmm_setup(const qmmm_module::Qmmm_input_options& qmmm_options, const double* coordinates) {
    adaptive_options.reset();
    qmmm_steps(&qmmm_options, coordinates);
    if (abfqmmm_module::abfqmmm_param.abfqmmm == 1)
        adaptive_options = std::make_unique<qmmm_module::Qmmm_input_options>(qmmm_options);
}

void qmmm_setup_from_option_file() {
    adaptive_options.reset();
    qmmm_steps(nullptr, mm::coordinate.data());
}

void abfqmmm_setup_pass() {
    auto& nml = qmmm_module::qmmm_nml;
    qmmm_module::deallocate_qmmm(nml, qmmm_module::qmmm_struct, qmmm_module::qmmm_vsolv,
                                 qmmm_module::qm2_params);
    qmmm_adaptive_module::adaptive_reset();
    zarku_module::zarku_reset();
    qmmm_steps(adaptive_options.get(), mm::coordinate.data(), true);
    filter_qm_terms();
}

bool seed_and_check_pressure() {
    random::vxrset(mdi.ig);
    if (mdi.ntp > 0 && std::abs(boxi.ntb) != 2) {
        units::write_list(out, {"Input of NTP/NTB inconsistent"});
        return false;
    }
    return true;
}

// The caller's positions, zero velocities (random ones at tempi when asked), the hydrogen-bond
// constants.
void load_coordinates(const double* coordinates) {
    const std::int32_t natom = mm::memory.natom;
    const std::int64_t beads = amoeba_mdin::iamoeba > 0 ? amoeba_mdin::am_nbead : 1;
    for (std::int64_t b = 0; b < beads; ++b)
        std::copy_n(coordinates, 3 * std::int64_t{natom},
                    mm::coordinate.data() + 3 * std::int64_t{natom} * b);
    std::fill_n(mm::velocity.data(), 3 * std::int64_t{natom} * beads, 0.0);
    after_coordinates();
}

void multiply_amoeba_beads() {
    const std::int32_t beads = amoeba_mdin::am_nbead;
    auto& m = mm::memory;
    if (amoeba_mdin::iamoeba <= 0)
        return;
    m.ncopy = beads;
    if (beads == 1)
        return;
    // These read atoms, groups or positions of one bead's length: with several beads they
    // would reach past them.
    const std::pair<const char*, bool> refused[] = {
        {"normal-mode path integrals or centroid MD (ipimd = 2 or 3)",
         pimd_vars::ipimd == pimd_vars::nmpimd || pimd_vars::ipimd == pimd_vars::cmd},
        {"ntr > 0", mdi.ntr > 0},
        {"targeted MD (itgtmd)", restraints::tmd_int.itgtmd != 0},
        {"ibelly > 0", m.ibelly > 0},
        {"nmropt > 0", restraints::nmr1.nmropt > 0},
        {"QM/MM (ifqnt)", qmmm_module::qmmm_nml.ifqnt != 0},
        {"isotropic periodic sums (ips)", nbips::ips > 0},
        {"charge relocation (ifcr)", crg_reloc::ifcr != 0},
        {"the biasing layer (infe)", nfe_kestro_proxy::infe != 0},
        {"energy decomposition (idecomp)", mdi.idecomp != 0},
        {"a cap (ifcap)", run_options::boxi.ifcap != 0},
        {"self-guided dynamics (isgld)", sgld::isgld > 0},
        {"a density map (temap)", emap::temap},
        {"linear interaction energies (ilrt)", linear_response::ilrt != 0},
        {"the engine's integrator (beeman_integrator = 0 with imin = 0)",
         amoeba_mdin::beeman_integrator != 1 && mdi.imin == 0},
    };
    for (const auto& [name, on] : refused)
        if (on)
            fatal_line(" AMOEBA beads (am_nbead = " + std::to_string(beads) +
                       ") are not run with " + name);
    // Every bead's atoms take the masses of the first; the total is that of all the beads.
    const std::int64_t n = m.natom;
    for (std::int64_t b = 1; b < beads; ++b) {
        std::copy_n(mm::mass.data(), n, mm::mass.data() + n * b);
        std::copy_n(mm::massinv.data(), n, mm::massinv.data() + n * b);
    }
    mdr.tmass *= beads;
    mdr.tmassinv = 1.0 / mdr.tmass;
    if (mdi.natom_dof == mdi.natom_md)
        mdi.natom_dof *= beads;
    m.natom *= beads;
    mdi.natom_md *= beads;
}

std::int32_t amoeba_bead_atoms() {
    const std::int32_t beads = amoeba_mdin::iamoeba > 0 ? amoeba_mdin::am_nbead : 1;
    return mm::memory.natom / beads;
}

void after_coordinates() {
    multiply_amoeba_beads();
    const std::int32_t natom = mm::memory.natom;
    const std::int32_t nr = mdi.natom_md;
    if (mdi.igb == 0 && mdi.ipb == 0 && ewald::ewcntrl.induced > 0)
        ewald::get_dips(mm::x.data(), natom);
    if (mdi.ntx <= 3) {
        setvel(nr, mm::velocity.data(), mm::massinv.data(), mdr.tempi, 0, 0.0);
        random::vxrset(mdi.ig);
    }
    if (mm::memory.ibelly > 0)
        bellyf(natom, mm::belly_group.data(), mm::velocity.data());
    decnvh({parms::asol.data(), static_cast<std::size_t>(parms::nphb)},
           {parms::bsol.data(), static_cast<std::size_t>(parms::nphb)}, parms::nphb, boxr.nmr_box_c,
           boxr.nmr_box_d);
}

void rigid_waters() {
    const auto& m = mm::memory;
    const auto& water = run_options::mds.water_names;
    const std::array<Word4, 2> hydrogens = {water[2], water[3]};
    // The water search walks the bonds and angles with hydrogen and those without as one list:
    // each column holds both, the entries with hydrogen first. Taken from the work array, so a
    // system with no entries with hydrogen still reaches the others.
    const auto column = [](std::int32_t off) { return mm::ix.data() + (off - 1); };
    fastwt::fastwat(mm::atom_name.data(), m.nres, mm::residue_pointer.data(),
                    mm::residue_label.data(), m.nbonh, m.nbona, column(m.iibh), column(m.ijbh),
                    m.ibelly, mm::belly_group.data(), water[0], water[1], hydrogens, mdi.jfastw,
                    mm::ix.data() + m.shake_work_off - 1, mm::ix.data() + m.residue_work_off - 1,
                    fastwt::first_water_residue(), fastwt::last_water_residue(),
                    fastwt::first_ion_residue(), fastwt::last_ion_residue(),
                    fastwt::water_oxygen_position(), out, m.natom, nullptr, m.ntheth, m.ntheta,
                    column(m.iith), column(m.ijth), column(m.ikth));
    fastwt::Settle_parameters settle = fastwt::load_settle_parameters();
    fastwt::getwds(mm::atom_name.data(), m.nres, mm::residue_pointer.data(),
                   mm::residue_label.data(), m.nbonh, m.nbona, m.nbond_pert, column(m.iibh),
                   column(m.ijbh), water[0], water[1], hydrogens, mdi.jfastw, column(m.icbh),
                   parms::req.data(), mm::massinv.data(), settle, m.ibelly, mm::belly_group.data(),
                   out, mdi.imin, mdi.ntmin, m.ntheth, m.ntheta, column(m.iith), column(m.ijth),
                   column(m.ikth), column(m.icth), parms::teq.data());
    fastwt::store_settle_parameters(settle);
}

} // namespace setup_steps

void setup_ips() {
    const auto& m = mm::memory;
    nbips::ipssys(m.natom, boxi.ntb, mm::charge.data(), boxr.cut,
                  {m.ntypes, mm::atom_type_index.data(), mm::nonbonded_parm_index.data(),
                   parms::cn1.data(), parms::cn2.data()},
                  mm::coordinate.data());
}

namespace {

// The solute group of the linear interaction energies, from the topology views.
void setup_linear_response() {
    const auto& m = mm::memory;
    const auto words = [](const mm::Word_view& v) {
        return std::span<const Word4>(v.data(), static_cast<std::size_t>(v.size()));
    };
    const auto ints = [](const mm::Int_view& v) {
        return std::span<const std::int32_t>(v.data(), static_cast<std::size_t>(v.size()));
    };
    const auto reals = [](const auto& v) {
        return std::span<const double>(v.data(), static_cast<std::size_t>(v.size()));
    };
    const auto n = static_cast<std::size_t>(m.natom);
    linear_response::setup_linear_response(
        m.natom, m.nres, words(mm::atom_name), words(mm::velmo_atom_type),
        ints(mm::residue_pointer), words(mm::residue_label), {mm::coordinate.data(), 3 * n},
        reals(mm::charge), m.ntypes, ints(mm::atom_type_index), ints(mm::nonbonded_parm_index),
        reals(parms::cn1), reals(parms::cn2), extra_logical.master != 0);
}

} // namespace

namespace setup_steps {

// The charge-relocation file, its checks and the backup of the final topology charges; the
// electrostatic terms report their charge derivatives through the links.
void charge_relocation_input() {
    const std::int32_t natom = mm::memory.natom;
    // The generalized-Born and particle-mesh roads report every charge derivative; the terms of
    // the roads below do not.
    if (mdi.igb == 10 || mdi.ipb != 0)
        fatal_line(" CRGRELOC: not implemented yet: charge relocation with Poisson-Boltzmann "
                   "(igb = 10 or ipb)");
    if (mdi.igb == 0) {
        const auto& ctl = ewald::ewcntrl;
        if (ctl.induced != 0 || amoeba_mdin::iamoeba != 0 || pol_gauss_mdin::ipgm != 0)
            fatal_line(" CRGRELOC: not implemented yet: charge relocation with polarizable "
                       "models");
        if (ctl.use_pme != 0 && ctl.ew_type != 0)
            fatal_line(" CRGRELOC: not implemented yet: charge relocation with the regular "
                       "Ewald sum (ew_type = 1)");
        if (linear_response::ilrt != 0)
            fatal_line(" CRGRELOC: not implemented yet: charge relocation with linear "
                       "interaction energies (ilrt)");
        // The reciprocal step scales every force so far, the correction forces included.
        if (mdi.nrespa > 1)
            fatal_line(" CRGRELOC: not implemented yet: charge relocation with multiple time "
                       "steps (nrespa > 1)");
    }
    if (qmmm_module::qmmm_nml.ifqnt != 0)
        fatal_line(" CRGRELOC: not implemented yet: charge relocation with QM/MM");
    // The LES adjust correction of the periodic road does not report its charge derivatives.
    if constexpr (build::les)
        if (mdi.igb == 0 && boxi.ntb != 0)
            fatal_line(" CRGRELOC: not implemented yet: charge relocation with particle-mesh "
                       "Ewald in the LES build");
    crg_reloc::cr_read_input(natom);
    crg_reloc::cr_check_input(nbips::ips);
    crg_reloc::cr_backup_charge(mm::charge.data(), natom);
    auto& ln = terms::links;
    ln.ifcr = crg_reloc::ifcr;
    ln.cropt = crg_reloc::cropt;
    ln.cr_charge = crg_reloc::cr_charge.data();
    ln.cr_add_dcdr_factor = &crg_reloc::cr_add_dcdr_factor;
    ln.cr_dcdr_tbl = crg_reloc::cr_dcdr_tbl.data();
}

// The restraint input (nmropt > 0), and the improper type count and per-type radii its weight
// cards use.
static void restraint_setup() {
    const auto& m = mm::memory;
    if (restraints::nmr1.nmropt <= 0)
        return;
    std::array<double, 6> e{};
    nmrcal(mm::coordinate.data(), mm::frc.data(), mm::atom_name.data(), mm::residue_label.data(),
           mm::residue_pointer.data(), mm::massinv.data(), e, mm::charge.data(), m.natom, m.nres,
           "READ");
    const auto list = [](const mm::Int_view& v, std::int32_t n) {
        return std::span<const std::int32_t>(
            v.data(), static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, v.size())));
    };
    parms::nimprp = nmr::impnum(list(mm::dihedrals_inc_hydrogen_4, m.nphih),
                                list(mm::dihedrals_without_hydrogen_4, m.nphia),
                                list(mm::dihedrals_inc_hydrogen_type, m.nphih),
                                list(mm::dihedrals_without_hydrogen_type, m.nphia), parms::nptra);
    nmr::nmrrad(boxr.nmr_box_a, boxr.nmr_box_b,
                {parms::cn1.data(), static_cast<std::size_t>(parms::cn1.size())},
                {parms::cn2.data(), static_cast<std::size_t>(parms::cn2.size())}, m.ntypes, 0, 0.0);
    if (file_io_dat::iredir[3] > 0)
        relax_mat::noeread(mm::x.data(), mm::ix.data(), mm::ih.data());
    if (file_io_dat::iredir[7] > 0)
        alignread(m.natom, mm::coordinate.data());
    if (file_io_dat::iredir[8] > 0)
        csaread();
}

// Steps after the coordinates are in: the restraint input, rigid water, the QM region's bonded
// terms out of the classical lists, the net charge of explicit-solvent runs, the second seed, the
// scratch stacks and the GB neck indices.
void rism_parameters() {
    const auto& m = mm::memory;
    const std::size_t natom = static_cast<std::size_t>(std::max(m.natom, 0));
    const std::size_t ntypes = static_cast<std::size_t>(std::max(m.ntypes, 0));
    kestro_rism_interface::rism_setparam(
        file_io_dat::mdin.trimmed(), m.natom, m.ntypes, {mm::charge.data(), natom},
        {mm::mass.data(), natom}, {parms::cn1.data(), static_cast<std::size_t>(parms::cn1.size())},
        {parms::cn2.data(), static_cast<std::size_t>(parms::cn2.size())},
        {mm::atom_type_index.data(), natom}, {mm::nonbonded_parm_index.data(), ntypes * ntypes});
}

void rism_initialisation() {
    kestro_rism_interface::rism_init();
}

void finish_setup() {
    restraint_setup();
    rigid_waters();
    filter_qm_terms();
    rism_initialisation();
    if (mdi.igb == 0 && mdi.ipb == 0 && mdi.iyammp == 0)
        ewald::check_neutral({mm::charge.data(), static_cast<std::size_t>(mm::charge.size())},
                             amoeba_bead_atoms());
    if (crg_reloc::ifcr != 0)
        charge_relocation_input();
    random::vxrset(mdi.ig + 1);
    if (stack::rstk_ptr.allocated() && stack::istk_ptr.allocated())
        stack::deallocate_stacks();
    stack::stack_setup();
    if (crg_reloc::ifcr != 0)
        crg_reloc::cr_allocate(true, mm::memory.natom);
    if (mdi.igb == 7 || mdi.igb == 8 || mdi.hybridgb == 7 || mdi.hybridgb == 8)
        genborn::igb7_init(mm::memory.natom, mm::radii.data());
    if (sgld::isgld > 0) {
        const std::size_t n = static_cast<std::size_t>(mm::memory.natom);
        sgld::psgld(mm::memory.natom, sgld::topology_from_memory(), {mm::mass.data(), n},
                    {mm::coordinate.data(), 3 * n}, {mm::velocity.data(), 3 * n}, 0);
    }
    if (emap::temap)
        emap::pemap(mdr.dt, mdr.temp0);
    if (nbips::ips > 0)
        setup_ips();
    if (mdi.ntp > 0 && mdi.barostat == 2)
        barostats::mcbar_setup(mdi.ig);
    if (linear_response::ilrt != 0)
        setup_linear_response();
}

} // namespace setup_steps

namespace {

using namespace setup_steps;

// The steps in order; false at the first failure that returns.
bool run_steps(const Topology_road& road, const double* coordinates,
               std::optional<std::int64_t> ncoord, const double* box, const Kestro_input& input,
               const qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t& ierr) {
    start_new_system(road.topology_file);
    const std::span<const double, 6> cell(box, 6);
    if (!value_checks::box_usable(err, cell, false))
        return false;
    ewald::fill_ucell(box[0], box[1], box[2], box[3], box[4], box[5]);
    api_mdread1(input, ierr);
    if (ierr != 0)
        return false;
    road.read_head(ierr);
    if (ierr != 0 || !box_data_present() || !coordinate_count_fits(ncoord) ||
        !value_checks::run_positions_usable(
            err, {coordinates, 3 * static_cast<std::size_t>(std::max(mm::memory.natom, 0))},
            mm::memory.natom) ||
        !allocate_system())
        return false;
    // The library's option record has no idecomp: these two steps serve the option-file road.
    if (mdi.idecomp > 0)
        decomp::setup_int_tables(mm::memory.natom, mm::memory.nres);
    road.read_sections(ierr);
    if (ierr != 0)
        return false;
    // The library road keeps iamoeba 0: an AMOEBA topology file is refused here.
    if (road.topology_file)
        amoeba_check_parm_legal(topology_unit);
    if (qmmm_module::qmmm_nml.ifqnt != 0) {
        // ifqnt above 1 also switches QM/MM on.
        if (qmmm_options == nullptr) {
            units::write_list(err, {"Error: QM/MM setups require QM/MM options to be passed in!"});
            return false;
        }
        qmmm_setup(*qmmm_options, coordinates);
    }
    // Distance masks of the second pass measure the caller's positions.
    std::copy_n(coordinates, 3 * std::int64_t{mm::memory.natom}, mm::coordinate.data());
    api_mdread2(whole(mm::x), whole(mm::ix), whole(mm::ih), ierr);
    if (ierr != 0)
        return false;
    rism_parameters();
    if (mdi.idecomp > 0)
        decomp::setup_real_tables(mdi.idecomp, mm::memory.ndecomp);
    if (!seed_and_check_pressure())
        return false;
    load_coordinates(coordinates);
    finish_setup();
    if (sebomd_module::sebomd_obj.do_sebomd == 1) {
        sebomd_module::sebomd_open_files();
        sebomd_arrays::init_sebomd_arrays(mm::memory.natom);
    }
    return true;
}

} // namespace

std::string file_name_from_field(const char* field, std::size_t length) {
    const char* end = static_cast<const char*>(std::memchr(field, '\0', length));
    std::string name(field, end ? static_cast<std::size_t>(end - field) : length);
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

void setup_system(const Topology_road& road, const double* coordinates,
                  std::optional<std::int64_t> ncoord, const double* box, const Kestro_input& input,
                  const qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t& ierr) {
    sebomd_module::sebomd_setup();
    ierr = 0;
    if (is_setup_ == 1) {
        units::write(err, "(a)", {"Error: a system is already set up; clean it up first"});
        ierr = 1;
        return;
    }
    if (input.ifqnt == 1 && qmmm_options == nullptr) {
        units::write_list(err, {"Error: QM/MM setups require QM/MM options to be passed in!"});
        ierr = 1;
        return;
    }
    bool done = false;
    {
        Mexit_guard guard;
        try {
            done = run_steps(road, coordinates, ncoord, box, input, qmmm_options, ierr);
        } catch (const Fatal_exit&) {
            // The failing routine has written its message.
        } catch (const std::exception& e) {
            units::write(err, "(a,a)", {"Error in the set-up: ", e.what()});
        }
    }
    units::close(topology_unit);
    if (done) {
        is_setup_ = 1;
        first_energy_call = true;
        ierr = 0;
        return;
    }
    release_system();
    ierr = 1;
}

namespace {

void setup_from_file(std::string name, const double* coordinates,
                     std::optional<std::int64_t> ncoord, const double* box,
                     const Kestro_input& input, const qmmm_module::Qmmm_input_options* qmmm_options,
                     std::int32_t& ierr) {
    setup_system(file_topology_road(std::move(name)), coordinates, ncoord, box, input, qmmm_options,
                 ierr);
}

} // namespace

Topology_road file_topology_road(std::string name) {
    name.erase(name.find_last_not_of(' ') + 1);
    return Topology_road{name,
                         [name](std::int32_t& e) {
                             vxopen(topology_unit, name, "O", "F", "R");
                             rdparm1(topology_unit, e);
                         },
                         [](std::int32_t& e) {
                             rdparm2(whole(mm::x), whole(mm::ix), whole(mm::ih), topology_unit, e);
                         }};
}

void kestro_setup_checked(std::string_view prmname, const double* coordinates, std::int64_t ncoord,
                          const double* box, const Kestro_input& input,
                          const qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t& ierr) {
    setup_from_file(std::string(prmname), coordinates, ncoord, box, input, qmmm_options, ierr);
}

void kestro_setup(const char* prmname, const double* coordinates, const double* box,
                  const Kestro_input& input, const qmmm_module::Qmmm_input_options* qmmm_options,
                  std::int32_t& ierr) {
    setup_from_file(file_name_from_field(prmname), coordinates, std::nullopt, box, input,
                    qmmm_options, ierr);
}

} // namespace kestro::kestro_api
