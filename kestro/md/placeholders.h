// Entry points and switches of the subsystems the force routine calls that are not built yet.
// Each switch starts off, so the force routine never calls these on a run the engine can set up
// today; a call made with its switch on stops the run naming the missing method, and never
// returns zeros as if it had computed. The issue that builds a subsystem moves its switches to
// its own header and replaces its functions here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/state.h"
#include "kestro/ewald/ew_comm3.h"
#include "lib/fixed_text.h"

namespace kestro {

// Writes " <routine>: not implemented yet: <what>" on unit 6 and ends through mexit(6, 1).
[[noreturn]] void not_implemented(std::string_view routine, std::string_view what);

} // namespace kestro

// ---------------------------------------------------------------- shared records of the methods

namespace kestro::restraints {

// Restraint energies the NMR-type terms leave for the force routine.
struct Wremar_rec {
    double noe = 0;
    double shift = 0;
    double pcshift = 0;
    double align = 0;
    double csa = 0;
};
inline Wremar_rec wremar;

// Alignment-tensor options; freezemol > 0 keeps the molecule fixed.
struct Align_rec {
    std::int32_t freezemol = 0;
};
inline Align_rec align;

} // namespace kestro::restraints

namespace kestro::abfqmmm_module {
struct Abfqmmm_param_rec {
    std::int32_t abfqmmm = 0; // adaptive buffered-force QM/MM on
};
inline Abfqmmm_param_rec abfqmmm_param;
} // namespace kestro::abfqmmm_module

namespace kestro::crg_reloc {
inline std::int32_t ifcr = 0;
}
namespace kestro::nfe_kestro_proxy {
inline std::int32_t infe = 0;
}
namespace kestro::lydmod {
inline bool use_lyd = false;
}
namespace kestro::pol_gauss_mdin {
inline std::int32_t ipgm = 0;
}
namespace kestro::dispersion_cavity {
inline std::int32_t npopt = 0;
}
namespace kestro::cns_xref {
inline bool is_xref_on = false;
}
namespace kestro::charmm_mod {
inline std::int32_t do_charmm_dump_gold = 0;
}

namespace kestro::pb_module {
// One-shot flags of the PB model that the force routine clears after its calls.
struct Pb_mdl_rec {
    std::int32_t pbgrid = 0;
    std::int32_t pbprint = 0;
    std::int32_t pbinitial = 0;
    std::int32_t pbinitial_list = 0;
};
inline Pb_mdl_rec pb_mdl;
} // namespace kestro::pb_module

namespace kestro::velmo_rism_interface {
struct Rismprm_rec {
    std::int32_t irism = 0;
};
inline Rismprm_rec rismprm;
} // namespace kestro::velmo_rism_interface

namespace kestro::amd_mod {
inline std::int32_t iamd = 0;
inline double amd_dih_noh = 0;
inline double amd_dih_h = 0;
} // namespace kestro::amd_mod

namespace kestro::scaledmd_mod {
inline std::int32_t scaledmd = 0;
inline double scaledmd_lambda = 1.0;
} // namespace kestro::scaledmd_mod

namespace kestro::pimd_vars {
inline std::int32_t ipimd = 0;
inline std::int32_t nbead = 1;
inline double epot_spring = 0;
inline double epot_deriv = 0;
inline std::array<double, 9> bnd_vir{};
inline std::vector<double> real_mass;
} // namespace kestro::pimd_vars

namespace kestro::linear_response {
inline bool do_lrt = false;
inline std::vector<double> crg_m0, crg_w0, cn1_lrt, cn2_lrt, f_scratch;
inline double energy_m0 = 0, energy_w0 = 0, energy_vdw0 = 0;
} // namespace kestro::linear_response

// ---------------------------------------------------------------- entry points

namespace kestro::decomp {
void init_dec(); // per-residue decomposition (idecomp)
}

namespace kestro::qmmm_module {
// QM/MM: variable QM solvent, link-atom moves and the QM/MM force (ifqnt). The bonded lists are
// read from the work integers at the offsets of memory.
void qmmm_vsolv_update(std::int32_t nstep, std::int32_t natom, bool& qsetup, double* charge,
                       double* x, std::int32_t* ix);
void adj_mm_link_pair_crd(double* x);
void rst_mm_link_pair_crd(double* x);
void qm_mm(const double* x, std::int32_t natom, const double* scaled_mm_charges, double* f,
           double& e_scf, std::int32_t periodic, const double* reff, const double* onereff,
           double intdiel, double extdiel, double arad, double cut, double* qm_charges,
           std::int32_t ntypes, const Word4* atom_name, const Word4* atom_type, const double* mass,
           const std::int32_t* iac, std::int32_t nstep);
} // namespace kestro::qmmm_module

namespace kestro::lydmod {
void lyd_prescf_wrapper();
void lyd_call_qmmm(double& e_scf);
void lyd_postscf_wrapper(double& e_lyd);
} // namespace kestro::lydmod

namespace kestro::sebomd_module {
// Force bookkeeping of SEBOMD: mode 0 reset, 1 snapshot, 2 accumulate, 3 transfer.
void sebomd_save_forces(std::int32_t mode, std::int32_t natom, double* f);
} // namespace kestro::sebomd_module

namespace kestro {
// The SEBOMD energy block of one force call and the mixing of its result with the classical one.
void sebomd_force_energy(double* xx, std::int32_t* ix, const double* x, double* f,
                         state::State_rec& ener, double* vir);
void sebomd_force_mix(state::Potential_energy_rec& pe, std::int32_t natom, double* f);
} // namespace kestro

namespace kestro::crg_reloc {
void cr_reassign_charge(const double* x, double* f, double& e, double* charge, std::int32_t natom);
void cr_calc_force(double* f);
} // namespace kestro::crg_reloc

namespace kestro::nfe_kestro_hooks {
void on_force(const double* x, double* f, double& e);
}

namespace kestro {
// NMR restraints: "WEIT" updates the weights of the step, "CALC" adds energies and forces.
void nmrcal(const double* x, double* f, const Word4* atom_name, const Word4* residue_label,
            const std::int32_t* residue_pointer, const double* massinv, std::array<double, 6>& enmr,
            double* nmr_work, std::int32_t* nmr_iwork, const double* charge, std::int32_t natom,
            std::int32_t nres, std::string_view action);

// The Ewald force with induced point dipoles.
struct Induced_results {
    double e_elec = 0, e_polar = 0, ewald_error = 0;
    std::array<double, 3> dipole_averages{};
    std::int32_t iterations = 0;
    double dipole_temp = 0;
};
void handle_induced(const double* x, std::int32_t natom, const double* charge, double* f,
                    double* xx, std::int32_t* ix, std::int32_t* ipairs, Induced_results& out);
} // namespace kestro

namespace kestro::nbips {
void eexips(double& e_vdw, double& e_elec, std::int32_t first, std::int32_t last, std::int32_t ntb,
            std::int32_t ntypes, const std::int32_t* iac, const std::int32_t* ico,
            const std::int32_t* iblo, const std::int32_t* inb, const double* charge,
            const double* cn1, const double* cn2, double* f, const double* x);
} // namespace kestro::nbips

namespace kestro::amoeba_interface {
void am_nonbond_eval(std::int32_t natom, const double* x, double* f, double* vir, double* xx,
                     std::int32_t* ipairs, double& e_vdw, double& e_elec, double& e_polar,
                     double& e_vdw_14, double& e_elec_14, double& diprms, std::int32_t& dipiter);
void am_val_eval(const double* x, double* f, double* vir, double& e_bond, double& e_angle,
                 double& e_torsion);
} // namespace kestro::amoeba_interface

namespace kestro::pol_gauss_interface {
void pgm_nonbond_eval(std::int32_t natom, const double* x, double* f, double* vir, double* xx,
                      std::int32_t nspm, const std::int32_t* nsp, const double* mass,
                      std::int32_t* ipairs, std::int32_t ntypes, const std::int32_t* iac,
                      const std::int32_t* ico, const double* cn1, const double* cn2, double& e_vdw,
                      double& e_elec, double& diprms, std::int32_t& dipiter);
} // namespace kestro::pol_gauss_interface

namespace kestro::linear_response {
void lrt_solute_sasa(const double* x, std::int32_t natom, const double* radii);
void ee_linear_response(double e_elec, bool master);
} // namespace kestro::linear_response

namespace kestro::pbtimer_module {
void pbtimer_init();
void pbtimer_summary();
} // namespace kestro::pbtimer_module

namespace kestro::poisson_boltzmann {
void pb_force(std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
              const std::int32_t* residue_pointer, const std::int32_t* iac, const std::int32_t* ico,
              const std::int32_t* inb, const double* cn1, const double* cn2, const double* charge,
              const double* x, double* f, double& e_vdw, double& e_elec, double& e_pb);
} // namespace kestro::poisson_boltzmann

namespace kestro::dispersion_cavity {
void np_force(std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
              const std::int32_t* residue_pointer, const std::int32_t* iac, const std::int32_t* ico,
              const double* cn1, const double* cn2, const double* x, double* f, double& e_surf,
              double& e_disp);
} // namespace kestro::dispersion_cavity

namespace kestro::amd_mod {
void calculate_amd_dih_weights(double e_dih);
void calculate_amd_total_weights(std::int32_t natom, const state::Potential_energy_rec& pe,
                                 double e_dih, double& boost, double* f, double temp0);
} // namespace kestro::amd_mod

namespace kestro::scaledmd_mod {
void scaledmd_scale_frc(std::int32_t natom, const state::Potential_energy_rec& pe, double* f);
}

namespace kestro::charmm_mod {
void charmm_calc_urey_bradley(const double* x, double& e, double* f);
void charmm_calc_impropers(const double* x, double& e, double* f);
void charmm_calc_cmap(const double* x, double& e, double* f);
void charmm_dump_gold(const double* f, std::int32_t natom, const state::State_rec& ener);
} // namespace kestro::charmm_mod

namespace kestro::ff11_mod {
void calc_cmap(const double* x, double& e, double* f);
}

namespace kestro::emap {
void emapforce(std::int32_t natom, double& e, const double* mass, const double* x, double* f);
}

namespace kestro {
// Multiple targeted MD; "CALC" puts the restraint energy into e and adds forces.
void mtmdcall(double& e, const double* x, double* f, const Word4* atom_name,
              const Word4* residue_label, const std::int32_t* residue_pointer,
              const Word4* atom_type, const double* mass, std::int32_t natom, std::int32_t nres,
              std::string_view action);
// Chemical-shift, pseudocontact-shift, CSA and residual-dipolar restraints; each leaves its
// energy in wremar.
void cshf(std::int32_t natom, const double* x, double* f);
void pcshift(std::int32_t natom, const double* x, double* f);
void csa1(std::int32_t natom, const double* x, double* f);
void align1(std::int32_t natom, const double* x, double* f, const double* mass);
} // namespace kestro

namespace kestro::relax_mat {
void noecalc(const double* x, double* f, double* xx, std::int32_t* ix);
}

namespace kestro::kestro_rism_interface {
void rism_force(const double* x, double* f, double& e_rism, std::int32_t force_step,
                std::int32_t imin);
}

namespace kestro::music_module {
// MUSIC potential: no option switches it on in this engine, so there is nothing to add and the
// four energies are 0.
void music_force(std::int32_t* ipairs, double& e1, double& e2, double& e3, double& e4);
} // namespace kestro::music_module

namespace kestro::external_module {
void gb_external(const double* x, double* f, double& e);
void pme_external(const double* x, double* f, double& e);
} // namespace kestro::external_module

namespace kestro::cns_xref {
// Returns at once unless the X-ray term is on.
void cns_xref_run(std::int32_t natom, const Word4* atom_name, const double* x, double* f,
                  state::State_rec& ener);
} // namespace kestro::cns_xref

namespace kestro {
void pimd_full_spring_force(const double* x, double* f, const double* real_mass,
                            double& epot_spring, double& epot_deriv, double& dvdl);
}
