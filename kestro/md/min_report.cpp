/*
 * Prints the energy report of a minimisation as fixed-column text on the run log (unit 6) and the
 * information file (unit 7). Both report entries find the largest force component with grdmax,
 * rewind unit 7, and pass the result to printe, which writes the same block to each unit through
 * block. Which lines appear depends on global option records and on whether certain energy terms
 * are nonzero. Unit 7 has to be rewound before printe and flushed after the last extra report, and
 * both steps are skipped when imin is 5.
 */
#include "kestro/md/min_report.h"

#include <cmath>
#include <string_view>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/tmd_records.h"
#include "kestro/input/multitmd.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/output/decomp.h"
#include "kestro/qmmm/dprc.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/restraints/cns_xref.h"
#include "kestro/restraints/nmrcal.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/sampling/crg_reloc.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"
#include "rism/velmo_rism_thermo.h"

namespace kestro {
namespace {

using run_options::mdi;
using state::Potential_energy_rec;
using state::State_rec;

// Position k of the record, counted from 0.
double at(const State_rec& r, int k) {
    // The record itself counts from 1, so position 59 here is element 60 there.
    return r(k + 1);
}

void terms(int unit, std::string_view a, double va, std::string_view b, double vb,
           std::string_view c, double vc) {
    units::write_fitted(unit, "(1x,a,f13.4,2x,a,f13.4,2x,a,f13.4)", {a, va, b, vb, c, vc});
}

void scf_line(int unit, double escf) {
    const auto& t = qmmm_module::qmmm_nml.qmtheory;
    const int qmmm_int = qmmm_module::qmmm_nml.qmmm_int;
    std::string_view pm3 = "(1x,'PM3ESCF =',f14.4)";
    // qmmm_int changes the label of plain PM3 alone; the other theories keep one label whatever
    // its value.
    if (qmmm_int == 3)
        pm3 = "(1x,'PM3MMXESCF =',f14.4)";
    else if (qmmm_int == 4)
        pm3 = "(1x,'PM3MMX2ESCF =',f14.4)";
    const std::pair<std::int32_t, std::string_view> lines[] = {
        {t.PM3, pm3},
        {t.AM1, "(1x,'AM1ESCF =',f14.4)"},
        {t.AM1_D, "(1x,'AM1DESCF =',f14.4)"},
        {t.MNDO, "(1x,'MNDOESCF=',f14.4)"},
        {t.MNDO_D, "(1x,'MNDODESCF=',f14.4)"},
        {t.PDDG_PM3, "(1x,'PDDGPM3-ESCF=',f14.4)"},
        {t.PDDG_MNDO, "(1x,'PDDGMNDO-ESCF=',f14.4)"},
        {t.PM3_CARB1, "(1x,'PM3CARB1-ESCF=',f14.4)"},
        {t.DFTB, "(1x,'DFTBESCF=',f14.4)"},
        {t.RM1, "(1x,'RM1ESCF =',f14.4)"},
        {t.PDDG_PM3_08, "(1x,'PDDGPM3_08-ESCF=',f14.4)"},
        {t.PM6, "(1x,'PM6ESCF =',f14.4)"},
        {t.PM3_ZNB, "(1x,'PM3ZNBESCF =',f14.4)"},
        {t.EXTERN, "(1x,'EXTERNESCF =',f14.4)"},
        {t.PM3_MAIS, "(1x,'PM3MAISESCF =',f14.4)"},
        {t.ZARKU, "(1x,'ZARKUESCF =',f14.4)"},
        {t.TCPB, "(1x,'TERACHEMESCF =',f14.4)"},
        {t.XTB, "(1x,'XTBESCF =',f14.4)"},
        {t.DFTBPLUS, "(1x,'DFTBPLUSESCF =',f14.4)"},
    };
    // The first nonzero flag in table order decides the label, and the return keeps it to one
    // line. If no flag is set, the loop runs out and the error line below is printed instead.
    for (const auto& [flag, format] : lines)
        if (flag != 0) {
            units::write_fitted(unit, format, {escf});
            return;
        }
    units::write_line(unit, " ERROR - UNKNOWN QM THEORY");
}

// Either option selects the Poisson-Boltzmann lines, so igb 10 counts even with ipb 0. It is asked
// twice per block, for the EPB column and for the cavity and dispersion line, and the two must
// agree.
bool pb_solvent() {
    return mdi.ipb != 0 || mdi.igb == 10;
}

// The block on one unit; the run log (unit 6) has the lines the information file leaves out.
void block(int unit, std::int32_t nstep, double rms, double gmax, const State_rec& ener,
           std::int32_t gmax_atom, const Word4& name) {
    const bool log = unit == 6;
    const Potential_energy_rec& p = ener.pot;
    units::write_fitted(
        unit, "(/ /,3x,'NSTEP',7x,'ENERGY',10x,'RMS',12x,'GMAX',9x, 'NAME',4x,'NUMBER')", {});
    units::write_fitted(unit, "(1x,i6,2x,3(2x,1pe13.4),5x,a4,2x,i7,/)",
                        {nstep, p.tot, rms, gmax, name.view(), gmax_atom});
    terms(unit, "BOND    = ", p.bond, "ANGLE   = ", p.angle, "DIHED      = ", p.dihedral);
    if (charmm_mod::charmm_active != 0)
        terms(unit, "UB      = ", p.angle_ub, "IMP     = ", p.imp, "CMAP       = ", p.cmap);
    const int irism = velmo_rism_interface::rismprm.irism;
    // The order of these tests matters. The Poisson-Boltzmann test comes before the RISM one, so a
    // run with both shows EPB and not ERISM, and the EGB row takes whatever the first three tests
    // leave over.
    if (irism == 0 && mdi.igb == 0 && mdi.ipb == 0)
        terms(unit, "VDWAALS = ", p.vdw, "EEL     = ", p.elec, "HBOND      = ", p.hbond);
    else if (pb_solvent())
        terms(unit, "VDWAALS = ", p.vdw, "EEL     = ", p.elec, "EPB        = ", p.pb);
    else if (irism == 1)
        terms(unit, "VDWAALS = ", p.vdw, "EEL     = ", p.elec, "ERISM      = ", p.rism);
    else
        terms(unit, "VDWAALS = ", p.vdw, "EEL     = ", p.elec, "EGB        = ", p.gb);
    terms(unit, "1-4 VDW = ", p.vdw_14, "1-4 EEL = ", p.elec_14, "RESTRAINT  = ", p.constraint);
    if (log && crg_reloc::ifcr != 0)
        units::write_fitted(unit, "(1x,'ECRG    =',f14.4)", {p.ct});
    if (emap::temap)
        units::write_fitted(unit, "(1x,'EMAP   = ',f14.4,   '  EMSCORE = ',f8.4)",
                            {p.emap, emap::scemap});
    if (qmmm_module::qmmm_nml.ifqnt != 0)
        scf_line(unit, p.scf);
    if (dprcmod::dprc_nml.idprc > 0)
        units::write_fitted(unit, "(1x,'ML =',f14.4)", {p.ml});
    if (sebomd_module::sebomd_obj.do_sebomd != 0)
        units::write_fitted(unit, "(1x,'ESEBOMD =',f14.4)", {sebomd_module::sebomd_obj.esebomd});
    if (mdi.gbsa > 0)
        units::write_fitted(unit, "(1x,'ESURF   = ',f13.4)", {p.surf});
    // The cavity term shares the surf field with ESURF above; with gbsa also positive the same
    // number appears under both labels.
    if (pb_solvent())
        units::write_fitted(unit, "(1x,'ECAVITY = ',f13.4,2x,'EDISPER = ',f13.4)",
                            {p.surf, p.disp});
    if (log)
        cns_xref::write_cns_xref_min_energies(ener);
    const bool cmap = ff11_mod::cmap_active != 0;
    // The two units decide differently: the log goes by the ipol option, the information file by
    // the value. With CMAP active, ipol 1 and a polarisation energy of exactly 0, the log prints
    // the joint line with a zero while unit 7 prints CMAP alone.
    const bool polar_and_cmap = cmap && (log ? mdi.ipol > 0 : p.polar != 0);
    if (polar_and_cmap) {
        units::write_fitted(unit, "(1x,'EPOLAR  = ',f13.4,2x,'CMAP    = ',f13.4)",
                            {p.polar, p.cmap});
    } else {
        // Reached when the joint line does not apply, so each term is judged by itself; a nonzero
        // polarisation energy still gets its line when CMAP is off.
        if (cmap)
            units::write_fitted(unit, "(1x,'CMAP    = ',f13.4)", {p.cmap});
        if (p.polar != 0)
            units::write_fitted(unit, "(1x,'EPOLAR  = ',f13.4)", {p.polar});
    }
    // The total without the restraint energy: a total of -100 with a restraint term of 5 prints
    // -105. Without restraint energy it would repeat the total, so the line is dropped.
    if (p.constraint != 0)
        units::write_fitted(unit, "(1x,'EVELMO  = ',f13.4)", {p.tot - p.constraint});
    if (p.dvdl != 0)
        units::write_fitted(unit, "(1x,'DV/DL  = ',f14.4)", {p.dvdl});
    // Iterative schemes (indmeth below 3) report an iteration count from position 60, while
    // indmeth 3 reports a temperature from position 61. Larger values print no convergence line.
    if (ewald::ewcntrl.induced > 0) {
        if (ewald::inddipi.indmeth < 3)
            units::write_fitted(unit, "(1x,'Dipole convergence: rms = ',e10.3,' iters = ',f6.2)",
                                {at(ener, 59), at(ener, 60)});
        else if (ewald::inddipi.indmeth == 3)
            units::write_fitted(unit,
                                "(1x,'Dipole convergence: rms = ',e10.3, ' temperature = ',f6.2)",
                                {at(ener, 59), at(ener, 61)});
    }
    if (log && restraints::tmd_int.itgtmd == 1) {
        units::write_fitted(unit, "(a,f8.3)",
                            {"Current RMSD from reference: ", restraints::tmd_real2.current_rmsd});
        units::write_fitted(unit, "(a,f8.3)",
                            {"Current target RMSD:         ", restraints::tmd_real.tgtrmsd});
    }
    // Unit 6 is flushed with each block; unit 7 waits for the report entries, which may still add
    // lines to it.
    if (log)
        vxflsh(6);
}

// An atom number outside the name list, as with an empty list, yields a default Word4 rather than
// an out-of-range read.
Word4 name_of(std::span<const Word4> atom_name, std::int32_t atom) {
    return atom >= 1 && static_cast<std::size_t>(atom) <= atom_name.size() ? atom_name[atom - 1]
                                                                           : Word4();
}

} // namespace

// The strict comparison keeps the first of equal components, and a NaN is never chosen because it
// compares false. The atom follows from the 1-based component: component 7 gives (7 - 1) / 3 + 1 =
// 3. An empty span gives 0 and atom 1.
void grdmax(std::span<const double> f, double& gmax, std::int32_t& gmax_atom) {
    gmax = 0.0;
    std::size_t index = 1;
    for (std::size_t i = 1; i <= f.size(); ++i)
        if (std::abs(f[i - 1]) > gmax) {
            gmax = std::abs(f[i - 1]);
            index = i;
        }
    gmax_atom = static_cast<std::int32_t>((index - 1) / 3 + 1);
}

void printe(std::int32_t nstep, double rms, double gmax, const state::State_rec& ener,
            std::int32_t gmax_atom, const Word4& name) {
    block(6, nstep, rms, gmax, ener, gmax_atom, name);
    if (mdi.imin != 5)
        block(7, nstep, rms, gmax, ener, gmax_atom, name);
    const auto& rism = velmo_rism_interface::rismprm;
    // The thermodynamics print needs the write option, RISM switched on, and a calculation type of
    // 1 for this very step.
    if (rism.write_thermo == 1 && rism.irism == 1 &&
        kestro_rism_interface::rism_calc_type(nstep) == 1) {
        // The local copy has to outlive the call, since the printer receives a span into it:
        // Potential_energy_rec::count values starting at position 24, counted from 0.
        const state::State_values v = state::values(ener);
        kestro_rism_interface::rism_thermo_print(
            false, std::span<const double>(v).subspan(24, Potential_energy_rec::count));
    }
}

void report_min_progress(std::int32_t nstep, double rms, std::span<const double> f,
                         const state::State_rec& ener, std::span<const Word4> atom_name,
                         std::span<const double>) {
    double gmax = 0;
    std::int32_t atom = 1;
    grdmax(f, gmax, atom);
    // Rewinding must come before printe so that the new block overwrites the previous one; after
    // it, the block just written would be overwritten by what follows.
    if (mdi.imin != 5)
        units::rewind(7);
    printe(nstep, rms, gmax, ener, atom, name_of(atom_name, atom));
    if (restraints::nmr1.nmropt > 0) {
        nmrptx(6);
        nmrptx(7);
    }
    // The charges are handed over from the memory module; the charge span in the parameter list is
    // unnamed and has no part in the report.
    if (crg_reloc::ifcr > 0 && crg_reloc::crprintcharges > 0)
        crg_reloc::cr_print_charge(memory_module::charge.data(), nstep);
    // Comes last so that the flush also covers what nmrptx wrote to unit 7.
    if (mdi.imin != 5)
        vxflsh(7);
}

void report_min_results(std::int32_t nstep, double rms, std::span<const double> x,
                        std::span<const double> f, const state::State_rec& ener,
                        std::span<const Word4> atom_name) {
    namespace mm = memory_module;
    // Each re-evaluated frame reports its energy block, but none of them is a final result.
    if (mdi.imin != 5)
        units::write(6, "(/ /20x,a,/)", {"FINAL RESULTS"});
    double gmax = 0;
    std::int32_t atom = 1;
    grdmax(f, gmax, atom);
    if (mdi.imin != 5)
        units::rewind(7);
    printe(nstep, rms, gmax, ener, atom, name_of(atom_name, atom));
    // checkdec runs before either printer. Options 1 and 2 go to printdec, 3 and 4 to printpdec,
    // and other positive values print nothing more. The group size is clamped at 0 because a
    // negative size cast to size_t would become a huge span.
    if (mdi.idecomp > 0) {
        decomp::checkdec(mdi.idecomp);
        const std::span<const std::int32_t> pointers(
            mm::residue_pointer.data(), static_cast<std::size_t>(mm::residue_pointer.size()));
        // The residues the group cards chose for printing hold their group in the belly groups.
        const std::span<const std::int32_t> groups(
            mm::belly_group.data(),
            static_cast<std::size_t>(std::max<std::int64_t>(mm::belly_group.size(), 0)));
        if (mdi.idecomp == 1 || mdi.idecomp == 2)
            decomp::printdec(pointers, groups);
        else if (mdi.idecomp == 3 || mdi.idecomp == 4)
            decomp::printpdec(pointers, groups);
    }
    // The pcshift call depends on a redirection being set in iredir[6] and precedes the restraint
    // printouts. The deviation report, ndvptx, goes to the log only.
    if (restraints::nmr1.nmropt > 0) {
        if (file_io_dat::iredir[6] != 0)
            pcshift(-1, x.data(), const_cast<double*>(f.data()));
        nmrptx(6);
        nmrptx(7);
        ndvptx(x.data(), mm::atom_name.data(), mm::residue_label.data(), mm::residue_pointer.data(),
               mm::memory.nres, mm::memory.natom, mm::massinv.data(), 6);
    }
    // In this mode the call is made with "PRNT" for its report; the energy variable e is required
    // by the signature and its value is dropped.
    if (restraints::tmd_int.itgtmd == 2) {
        double e = 0;
        mtmdcall(e, x.data(), const_cast<double*>(f.data()), mm::atom_name.data(),
                 mm::residue_label.data(), mm::residue_pointer.data(), mm::velmo_atom_type.data(),
                 mm::mass.data(), mm::memory.natom, mm::memory.nres, "PRNT");
    }
    if (mdi.imin != 5)
        vxflsh(7);
}

} // namespace kestro
