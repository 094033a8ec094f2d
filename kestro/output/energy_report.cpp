/*
 * Formats the energies of a dynamics step as text blocks on Fortran-style units. prntmd() writes
 * the ordinary block to unit 6 and, when asked, a variant of it to unit 7, while pimd_report()
 * writes one path-integral block to the unit its caller names. Both scale the kinetic energy to a
 * temperature, leave that in run_options::mdr.report_value, and build the block from the same
 * small line writers. Which lines appear depends mostly on global method switches rather than on
 * arguments, so those must be set before either is called. Numbers come from the state record, by
 * position or through its potential-energy part.
 */
#include "kestro/output/energy_report.h"

#include <string>
#include <string_view>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/lesr.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/dprc.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/restraints/cns_xref.h"
#include "kestro/restraints/nmrcal.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro_build_config.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"
#include "rism/velmo_rism_thermo.h"

namespace kestro {

namespace {

using run_options::mdi;
using state::Potential_energy_rec;
using state::State_rec;

// The formats that print this add a leading blank, so the rule ends in column 79.
const std::string hyphens(78, '-');

// Position k of the record, counted from 0.
double at(const State_rec& r, int k) {
    // The record itself counts from 1: at(r, 0) reads r(1), the total energy, and at(r, 3) reads
    // what is called element 4 elsewhere. Mixing the two countings shifts a printed value to its
    // neighbour.
    return r(k + 1);
}

// Labels are printed exactly as passed, so the padding inside each literal is what lines up the
// equals signs from one line to the next.
void three_terms(int unit, std::string_view l1, double v1, std::string_view l2, double v2,
                 std::string_view l3, double v3) {
    units::write_fitted(unit, "(1x,a,f14.4,2x,a,f14.4,2x,a,f14.4)", {l1, v1, l2, v2, l3, v3});
}

void one_term(int unit, std::string_view label, double v) {
    units::write_fitted(unit, "(1x,a,f14.4)", {label, v});
}

// `fine_time` changes only the decimals of the time: 1.23456 ps prints as 1.23456 when it is true
// and as 1.235 when it is false.
void nstep_line(int unit, std::int32_t nstep, double time, double temp, double press,
                bool fine_time) {
    units::write_fitted(unit,
                        fine_time ? "(1x,'NSTEP =',i9,3x,'TIME(PS) =',f12.5,2x,'TEMP(K) =',f9.2,2x,"
                                    "'PRESS =',f8.1)"
                                  : "(1x,'NSTEP =',i9,3x,'TIME(PS) =',f12.3,2x,'TEMP(K) =',f9.2,2x,"
                                    "'PRESS =',f8.1)",
                        {nstep, time, temp, press});
}

// Etot, BOND, the CHARMM terms and 1-4 NB: the lines both blocks open with.
void head_lines(int unit, const State_rec& ener, double ektot) {
    // `ektot` comes from the caller because the position that holds the wanted kinetic energy
    // differs between ordinary and path-integral runs.
    const Potential_energy_rec& pot = ener.pot;
    three_terms(unit, "Etot   = ", at(ener, 0), "EKtot   = ", ektot, "EPtot      = ", pot.tot);
    three_terms(unit, "BOND   = ", pot.bond, "ANGLE   = ", pot.angle,
                "DIHED      = ", pot.dihedral);
    if (charmm_mod::charmm_active != 0)
        three_terms(unit, "UB     = ", pot.angle_ub, "IMP     = ", pot.imp,
                    "CMAP       = ", pot.cmap);
    three_terms(unit, "1-4 NB = ", pot.vdw_14, "1-4 EEL = ", pot.elec_14, "VDWAALS    = ", pot.vdw);
}

// The middle column is the solvent or hydrogen-bond slot: the caller picks one label and value for
// it, while the electrostatic and restraint terms stay in place.
void eelec_line(int unit, const Potential_energy_rec& pot, std::string_view label, double value) {
    three_terms(unit, "EELEC  = ", pot.elec, label, value, "RESTRAINT  = ", pot.constraint);
}

// Either switch is enough, so a run with igb 10 gets the EPB and cavity lines even when ipb is 0.
bool pb_solvent() {
    return mdi.igb == 10 || mdi.ipb != 0;
}

// The QM energy line, labelled by the first theory flag set. `pm3_variants` picks the PM3
// labels of the MM-correction interactions.
void qm_line(int unit, double escf, bool pm3_variants) {
    // The table below is searched in order and the first nonzero flag wins, so with several flags
    // set the earlier row decides the label. With PM3 set and qmmm_int 4, the label is
    // PM3MMX2ESCF= if `pm3_variants` is true and PM3ESCF= if it is false.
    const auto& t = qmmm_module::qmmm_nml.qmtheory;
    const int qmmm_int = qmmm_module::qmmm_nml.qmmm_int;
    struct Label {
        std::int32_t flag;
        std::string_view text;
        int width;
    };
    std::string_view pm3 = "PM3ESCF= ";
    if (pm3_variants && qmmm_int == 3)
        pm3 = "PM3MMXESCF= ";
    else if (pm3_variants && qmmm_int == 4)
        pm3 = "PM3MMX2ESCF= ";
    const Label labels[] = {
        {t.PM3, pm3, 14},
        {t.AM1, "AM1ESCF= ", 14},
        {t.AM1_D, "AM1DESCF= ", 14},
        {t.MNDO, "MNDOESCF= ", 13},
        {t.MNDO_D, "MNDODESCF= ", 13},
        {t.PDDG_PM3, "PDDGPM3-ESCF= ", 12},
        {t.PDDG_MNDO, "PDDGMNDO-ESCF= ", 11},
        {t.PM3_CARB1, "PM3CARB1-ESCF= ", 11},
        {t.DFTB, "DFTBESCF= ", 13},
        {t.RM1, "RM1ESCF= ", 14},
        {t.PDDG_PM3_08, "PDDGPM3_08-ESCF= ", 12},
        {t.PM6, "PM6ESCF= ", 14},
        {t.PM3_ZNB, "PM3ZNBESCF= ", 14},
        {t.EXTERN, "EXTERNESCF= ", 14},
        {t.PM3_MAIS, "PM3MAISESCF= ", 14},
        {t.ZARKU, "ZARKUESCF= ", 14},
        {t.TCPB, "TERACHEMESCF= ", 14},
        {t.XTB, "XTBESCF= ", 14},
        {t.DFTBPLUS, "DFTBPLUSESCF= ", 14},
    };
    for (const Label& l : labels) {
        if (l.flag != 0) {
            // The row's width is put into the format, so 14 gives (1x,a,f14.4) and 11 gives
            // (1x,a,f11.4).
            units::write_fitted(unit, "(1x,a,f" + std::to_string(l.width) + ".4)", {l.text, escf});
            return;
        }
    }
    // Reached when no flag in the table is set; the message takes the place of the energy line and
    // the rest of the block still follows.
    units::write_line(unit, " ERROR - UNKNOWN QM THEORY");
}

// From the QM line to the EVELMO line: the method lines both blocks share.
void method_lines(int unit, const Potential_energy_rec& pot, bool pm3_variants) {
    if (qmmm_module::qmmm_nml.ifqnt != 0)
        qm_line(unit, pot.scf, pm3_variants);
    if (dprcmod::dprc_nml.idprc > 0)
        one_term(unit, "ML =", pot.ml);
    if (sebomd_module::sebomd_obj.do_sebomd != 0)
        one_term(unit, "ESEBOMD =", sebomd_module::sebomd_obj.esebomd);
    if (mdi.gbsa > 0)
        one_term(unit, "ESURF= ", pot.surf);
    // The cavity term is read from the same field as ESURF above, so a run with gbsa above 0 and
    // this solvent prints that value under both labels.
    if (pb_solvent())
        units::write_fitted(unit, "(1x,'ECAVITY= ',f14.4,2x,'EDISPER = ',f14.4)",
                            {pot.surf, pot.disp});
    // Takes the restraint energy back out of the total: a total of -1000 with a restraint of 5
    // prints -1005. A restraint of exactly zero drops the line, as it would only repeat EPtot.
    if (pot.constraint != 0)
        one_term(unit, "EVELMO (non-restraint)  = ", pot.tot - pot.constraint);
}

// A nonzero volume in the record is enough, so the volume and density lines can also appear when
// ntp is 0.
bool has_volume(const State_rec& ener) {
    return mdi.ntp > 0 || at(ener, 11) != 0;
}

// The core count is taken out of the QM count, so ncore_ext 10 and nqm_ext 25 print N(core) = 10
// and N(qm) = 15. For `system` values other than 1 and 2, at most the rule is written.
void adaptive_header(int unit, bool with_hyphens) {
    auto& abf = abfqmmm_module::abfqmmm_param;
    auto& nml = qmmm_module::qmmm_nml;
    auto& qs = qmmm_module::qmmm_struct;
    if (with_hyphens)
        units::write_fitted(unit, "(1x,a)", {hyphens});
    if (abf.system == 1) {
        units::write_fitted(unit, "(1x,a,i4,5x,'QM Charge = ',i2)",
                            {"System = Extended    N(QM atoms) =", qs.nquant, nml.qmcharge});
        units::write_fitted(unit, "(1x,'N(core) = ',i4,7x,'N(qm) = ',i4,6x,'N(buffer) = ',i4)",
                            {abf.ncore_ext, abf.nqm_ext - abf.ncore_ext, abf.nbuffer_ext});
    } else if (abf.system == 2) {
        // This writes to the shared QM settings, not to local copies: after a reduced system
        // without QM is reported, the charge and atom count stay 0 for whoever reads them next.
        if (nml.ifqnt == 0) {
            nml.qmcharge = 0;
            qs.nquant = 0;
        }
        units::write_fitted(unit, "(1x,a,i4,5x,'QM Charge = ',i2)",
                            {"System = Reduced     N(QM atoms) =", qs.nquant, nml.qmcharge});
    }
}

// One copy of the block; `log` is the unit-6 copy, the other the run-information copy.
void md_block(int unit, bool log, std::int32_t nstep, double time, double temp,
              const State_rec& ener, std::span<const double> onefac, bool rms) {
    const Potential_energy_rec& pot = ener.pot;
    if (abfqmmm_module::abfqmmm_param.abfqmmm == 1)
        adaptive_header(unit, log);
    units::write_line(unit, "");
    nstep_line(unit, nstep, time, temp, at(ener, 15), false);
    // Path integrals over LES copies keep the run's kinetic energy in element 4.
    const bool les_beads = build::les && pimd_vars::ipimd > 0;
    head_lines(unit, ener, at(ener, les_beads ? 3 : 1));

    const int irism = velmo_rism_interface::rismprm.irism;
    // Order matters here: igb 10 or a nonzero ipb takes the EPB slot even when irism is 1, and
    // irism 1 takes it ahead of the EGB fallback. Hydrogen bonds are shown only when all three
    // switches are 0.
    if (mdi.igb == 0 && mdi.ipb == 0 && irism == 0)
        eelec_line(unit, pot, "EHBOND  = ", pot.hbond);
    else if (pb_solvent())
        eelec_line(unit, pot, "EPB     = ", pot.pb);
    else if (irism == 1)
        eelec_line(unit, pot, "ERISM   = ", pot.rism);
    else
        eelec_line(unit, pot, "EGB     = ", pot.gb);

    if (log && crg_reloc::ifcr != 0)
        one_term(unit, "ECRG   = ", pot.ct);
    if (amd_mod::iamd > 0)
        one_term(unit, "EAMD_BOOST  = ", pot.amd_boost);
    // The run-information copy prints EMAP here; the log copy prints it near its end, so each copy
    // carries it once.
    if (!log && emap::temap)
        one_term(unit, "EMAP   = ", pot.emap);
    method_lines(unit, pot, true);
    if (mdi.icfe > 0 || pimd_vars::itimass > 0)
        one_term(unit, "DV/DL  = ", pot.dvdl);
    if (log && neb_vars::ineb > 0)
        pimd_neb_energy_report(6);
    // The LES build keeps the LES region's kinetic energy where the PBS sum stood.
    if (!build::les && rms && mdi.ntt == 0)
        units::write_fitted(unit, "(a,f14.4)", {"|E(PBS) = ", at(ener, 3)});
    if (has_volume(ener))
        three_terms(unit, "EKCMT  = ", at(ener, 23), "VIRIAL  = ", at(ener, 19),
                    "VOLUME     = ", at(ener, 11));
    // A separate LES bath: the two regions' temperatures, from the caller's three factors, in
    // the energies' width: the blown-up stop lets a region pass 1e5 K.
    if (build::les && les::lesr.temp0les >= 0.0 && onefac.size() >= 3)
        units::write_fitted(unit, "(1x,'T_non-LES =',f14.4,2x,'T_LES     = ',f14.4)",
                            {at(ener, 2) * onefac[1], at(ener, 3) * onefac[2]});
    if (mdi.csurften > 0)
        units::write_fitted(unit, "(52x,'SURFTEN    = ',f14.4)", {at(ener, 62)});

    const bool cmap = ff11_mod::cmap_active != 0;
    // When both terms are present they share one line; otherwise whichever applies gets its own,
    // and neither leaves no line.
    if (cmap && pot.polar != 0)
        units::write_fitted(unit, "(1x,'EPOLZ  = ',f14.4,2x,'CMAP    = ',f14.4)",
                            {pot.polar, pot.cmap});
    else if (cmap)
        one_term(unit, "CMAP   = ", pot.cmap);
    else if (pot.polar != 0)
        one_term(unit, "EPOLZ  = ", pot.polar);

    const bool induced = ewald::ewcntrl.induced > 0;
    if (induced) {
        // Position 60 holds the iteration count and position 61 the temperature, so the method
        // decides which one goes beside the rms. An indmeth above 3 prints neither.
        if (ewald::inddipi.indmeth < 3)
            units::write_fitted(unit, "(1x,'Dipole convergence: rms = ',e10.3,' iters = ',f6.2)",
                                {at(ener, 59), at(ener, 60)});
        else if (ewald::inddipi.indmeth == 3)
            units::write_fitted(unit,
                                "(1x,'Dipole convergence: rms = ',e10.3,' temperature = ',f6.2)",
                                {at(ener, 59), at(ener, 61)});
    }
    if (has_volume(ener))
        units::write_fitted(unit, "(52x,'Density    = ',f14.4)", {at(ener, 57)});
    // The two copies can differ here: with ips nonzero the log still shows the estimate, but the
    // run-information copy leaves it out.
    if (mdi.igb == 0 && mdi.ipb == 0 && mdi.iyammp == 0 && !induced &&
        ewald::ewcntrl.use_pme == 1 && (log || nbips::ips == 0))
        units::write_fitted(unit, "(1x,'Ewald error estimate: ',e12.4)", {at(ener, 58)});

    if (log && restraints::tmd_int.itgtmd == 1) {
        units::write_fitted(unit, "(a,f8.3)",
                            {"Current RMSD from reference: ", restraints::tmd_real2.current_rmsd});
        units::write_fitted(unit, "(a,f8.3)",
                            {"Current target RMSD:         ", restraints::tmd_real.tgtrmsd});
    }
    // At most the first six characters of the label are printed, followed by positions 63 to 69 in
    // order.
    if (sgld::isgld > 0)
        units::write_fitted(unit, "(1x,a,f9.4,2f8.2,1x,3f12.2,f10.4)",
                            {sgld::sglabel.view().substr(0, 6), at(ener, 63), at(ener, 64),
                             at(ener, 65), at(ener, 66), at(ener, 67), at(ener, 68), at(ener, 69)});
    // The run-information copy ends here, so the cross-reference energies, the closing rule and
    // the blank line belong to the log alone.
    if (!log)
        return;
    cns_xref::write_cns_xref_md_energies(ener);
    if (emap::temap)
        one_term(unit, "EMAP   = ", pot.emap);
    units::write_fitted(unit, "(1x,a)", {hyphens});
    units::write_line(unit, "");
}

} // namespace

// `onefac` must hold at least one factor, since the first is read unchecked; the separate LES
// temperatures need three and are skipped with fewer.
void prntmd(std::int32_t nstep, double time, const state::State_rec& ener,
            std::span<const double> onefac, std::int32_t iout7, bool rms) {
    const double temp = at(ener, 1) * onefac[0];
    run_options::mdr.report_value = temp;

    md_block(6, true, nstep, time, temp, ener, onefac, rms);
    // Flushed before the early return, so the log gets this step's block out whether or not unit 7
    // is written.
    vxflsh(6);
    if (iout7 == 0)
        return;

    md_block(7, false, nstep, time, temp, ener, onefac, rms);
    nmrptx(7);
    const auto& rism = velmo_rism_interface::rismprm;
    if (rism.irism == 1 && rism.write_thermo == 1 &&
        kestro_rism_interface::rism_calc_type(nstep) == 1) {
        // The potential terms start at position 24, right after the EKCMT value at 23, so the span
        // skips 24 values and covers the potential record only. It views `v`, which therefore has
        // to stay alive through the call.
        const state::State_values v = state::values(ener);
        kestro_rism_interface::rism_thermo_print(
            false, std::span<const double>(v).subspan(24, Potential_energy_rec::count));
    }
}

void pimd_report(std::int32_t nstep, double time, std::int32_t unit, const state::State_rec& ener,
                 std::span<const double> onefac) {
    double temp = at(ener, 1) * onefac[0];
    // Except in the `cmd` mode, the scaled value is divided by the number of beads: 9600 K over 32
    // beads is reported as 300 K.
    if (pimd_vars::ipimd != pimd_vars::cmd)
        temp /= pimd_vars::nbead;
    run_options::mdr.report_value = temp;

    const Potential_energy_rec& pot = ener.pot;
    units::write_fitted(unit, "(1x,a)", {hyphens});
    units::write_line(unit, "");
    units::write_line(unit, "");
    nstep_line(unit, nstep, time, temp, at(ener, 15), true);
    // The temperature above uses position 1, but EKtot is taken from position 3, as md_block()
    // does for path integrals in an LES build.
    head_lines(unit, ener, at(ener, 3));
    // Unlike md_block(), this choice has no RISM case, and any nonzero igb that is not
    // Poisson-Boltzmann shows EGB.
    if (pb_solvent())
        eelec_line(unit, pot, "EPB     = ", pot.pb);
    else if (mdi.igb != 0)
        eelec_line(unit, pot, "EGB     = ", pot.gb);
    else
        eelec_line(unit, pot, "EHBOND  = ", pot.hbond);
    if (has_volume(ener)) {
        three_terms(unit, "EKCMT  = ", at(ener, 23), "VIRIAL  = ", at(ener, 19),
                    "VOLUME     = ", at(ener, 11));
        units::write_fitted(unit, "(52x,'Density    = ',f14.4)", {at(ener, 57)});
    }
    if (pimd_vars::itimass > 0)
        one_term(unit, "DV/DL  = ", pot.dvdl);
    // Passing false keeps the plain PM3 label whatever qmmm_int is.
    method_lines(unit, pot, false);
    if (neb_vars::ineb > 0)
        pimd_neb_energy_report(unit);
}

} // namespace kestro
