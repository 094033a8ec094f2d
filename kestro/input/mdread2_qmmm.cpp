// The QM/MM block of the run-option report.
#include <string>

#include "kestro/input/mdread2.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro::mdread2_steps {

namespace {

constexpr int out = 6;

// For rows that are complete in one format; rows put together from several pieces go through
// piece() and write_line instead.
void line(std::string_view format, std::initializer_list<ffmt::Arg> args) {
    units::write_fitted(out, format, args);
}

// Rows written without a line end continue on the next row's line: the pieces are formatted
// alone and written as one record.
std::string piece(std::string_view format, std::initializer_list<ffmt::Arg> args = {}) {
    return ffmt::format(format, args);
}

// The table is searched in order and the first flag that is not zero gives the name, so a second
// flag set by mistake would not show. With no flag set the row reads UNKNOWN! and the run goes on.
std::string theory_piece(const qmmm_qmtheorymodule::Qmtheorytype& t) {
    const std::pair<std::int32_t, const char*> theories[] = {
        {t.PM3, "     PM3"},
        {t.AM1, "     AM1"},
        {t.AM1_D, "   AM1/d"},
        {t.MNDO, "    MNDO"},
        {t.MNDO_D, "  MNDO/d"},
        {t.PDDG_PM3, " PDDGPM3"},
        {t.PDDG_MNDO, "PDDGMNDO"},
        {t.PM3_CARB1, "PM3CARB1"},
        {t.DFTB, "    DFTB"},
        {t.RM1, "     RM1"},
        {t.PDDG_PM3_08, " PDDGPM3_08"},
        {t.PM6, "     PM6"},
        {t.PM3_ZNB, " PM3/ZnB"},
        {t.PM3_MAIS, " PM3-MAIS"},
        {t.EXTERN, "     EXTERN"},
        {t.ZARKU, " ZARKU   "},
        {t.TCPB, " TCPB   "},
        {t.XTB, " XTB"},
        {t.DFTBPLUS, " DFTBPLUS"},
    };
    // The name is joined into a quoted literal of the format, so its leading blanks and the slash
    // of names such as AM1/d are printed as text instead of being taken as format codes. A name
    // with an apostrophe would end the literal early.
    for (const auto& [on, name] : theories)
        if (on != 0)
            return piece("(5x,'     qm_theory =" + std::string(name) + "')");
    return piece("(5x,'     qm_theory = UNKNOWN!')");
}

// The theories served by other engines or programs have no SCF of ours to report.
bool own_scf(const qmmm_qmtheorymodule::Qmtheorytype& t) {
    // All five flags must be zero. The result only decides whether scf_block() is printed; the
    // rows before and after it appear for every theory.
    return t.EXTERN == 0 && t.ZARKU == 0 && t.TCPB == 0 && t.XTB == 0 && t.DFTBPLUS == 0;
}

void scf_block(const qmmm_nml_module::Qmmm_nml_type& q) {
    // The looser limit follows from the printed formula: with scfconv at 1.0e-8 the density is
    // converged to 0.05 x 1.0e-4, which is 5.0e-6.
    line(q.tight_p_conv != 0
             ? "(5x,' tight_p_conv = True (converge density to SCFCRT)')"
             : "(5x,' tight_p_conv = False (converge density to 0.05xSqrt[SCFCRT])')",
         {});
    line("(5x,'      scfconv = ',e9.3,'  itrmax = ',i8)", {q.scfconv, q.itrmax});
    // Values other than 1 and 2 are reported as False.
    const char* dipole = q.printdipole == 1   ? "(5x,' printdipole = QM   ')"
                         : q.printdipole == 2 ? "(5x,' printdipole = QM+MM')"
                                              : "(5x,' printdipole = False')";
    // Three settings share one record, so their pieces are joined before the single write;
    // separate writes would put each on its own line.
    units::write_line(out, piece(q.printcharges != 0 ? "(5x,' printcharges = True ')"
                                                     : "(5x,' printcharges = False')") +
                               piece(dipole) +
                               piece(q.peptide_corr != 0 ? "(5x,' peptide_corr = True')"
                                                         : "(5x,' peptide_corr = False')"));
    line(q.qmmmrij_incore != 0 ? "(4x,'qmmmrij_incore = True ')" : "(4x,'qmmmrij_incore = False')",
         {});
    line(q.qmqm_erep_incore != 0 ? "(2x,'qmqm_erep_incore = True ')"
                                 : "(2x,'qmqm_erep_incore = False')",
         {});
    // The criteria value is shown only when pseudo-diagonalisation is allowed, and on the same
    // line as the switch.
    if (q.allow_pseudo_diag != 0)
        units::write_line(out,
                          piece("(7x,'pseudo_diag = True ')") +
                              piece("('pseudo_diag_criteria = ',f8.4)", {q.pseudo_diag_criteria}));
    else
        line("(7x,'pseudo_diag = False')", {});
    line("(6x,'diag_routine = ',i8)", {q.diag_routine});
}

} // namespace

void qmmm_option_report() {
    const auto& q = qmmm_module::qmmm_nml;
    // Without QM/MM the report leaves no trace in the log, not even its heading.
    if (q.ifqnt == 0)
        return;
    line("(/a)", {"QMMM options:"});
    line("(5x,'        ifqnt = True       nquant = ',i8)", {qmmm_module::qmmm_struct.nquant});
    line("(5x,'         qmgb = ',i8,'  qmcharge = ',i8,'   adjust_q = ',i8)",
         {q.qmgb, q.qmcharge, q.adjust_q});
    line("(5x,'         spin = ',i8,'     qmcut = ',f8.4, '    qmshake = ',i8)",
         {q.spin, q.qmcut, q.qmshake});
    line("(5x,'     qmmm_int = ',i8)", {q.qmmm_int});
    line("(5x,'lnk_atomic_no = ',i8,'   lnk_dis = ',f8.4,' lnk_method = ',i8)",
         {q.lnk_atomic_no, q.lnk_dis, q.lnk_method});
    // The theory piece has no line end of its own, so the verbosity is appended to complete the
    // row.
    units::write_line(out, theory_piece(q.qmtheory) + piece("(' verbosity = ',i8)", {q.verbosity}));
    line(q.qmqm_analyt != 0 ? "(5x,'       qmqmdx = Analytical')"
                            : "(5x,'       qmqmdx = Numerical')",
         {});
    if (own_scf(q.qmtheory))
        scf_block(q);
    // True needs both settings: qm_pme at 1 with qm_ewald at 0 is reported as False, since PME has
    // no part without the Ewald sum.
    if (q.qm_ewald > 0 && q.qm_pme != 0)
        line("(10x,'qm_ewald = ',i8, ' qm_pme = True ')", {q.qm_ewald});
    else
        line("(10x,'qm_ewald = ',i8, ' qm_pme = False ')", {q.qm_ewald});
    // The reciprocal-space limits are listed only with the Ewald sum on.
    if (q.qm_ewald > 0)
        line("(10x,'  kmaxqx = ',i4,' kmaxqy = ',i4,' kmaxqz = ',i4,' ksqmaxq = ',i4)",
             {q.kmaxqx, q.kmaxqy, q.kmaxqz, q.ksqmaxq});
    // The four prediction factors follow only when Fock prediction is on.
    if (q.fock_predict > 0) {
        line("(6x,'fock_predict = ',i4)", {q.fock_predict});
        line("(6x,'    fockp_d1 = ',f8.4,' fockp_d2 = ',f8.4)", {q.fockp_d1, q.fockp_d2});
        line("(6x,'    fockp_d3 = ',f8.4,' fockp_d4 = ',f8.4)", {q.fockp_d3, q.fockp_d4});
    }
    if (q.qmmm_switch != 0)
        line("(7x,'qmmm_switch = True',3x,'r_switch_lo =',f8.4,3x,'r_switch_hi =',f8.4)",
             {q.r_switch_lo, q.r_switch_hi});
    // This note stands outside scf_block(), so it also appears for theories whose SCF settings are
    // not listed.
    if (q.printdipole == 2)
        line("('|',2x,'INFO: To compute MM dipole WAT residues will be stripped')", {});
}

} // namespace kestro::mdread2_steps
