/*
 * Holds the run's one option record and manages its only separately allocated member, the QM atom
 * list. The list is created from nquant, so that count has to be set before creation, and it is
 * tracked by an optional that tells an unallocated list from an empty one. The printing part
 * writes the record to the run log as label and value lines, through small helpers that fix one
 * format per kind of value.
 */
#include "kestro/qmmm/qmmm_nml.h"

#include <algorithm>
#include <new>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_module {

// The braces start the numbers and flags at zero and the atom list unallocated. Non-zero option
// defaults therefore have to be stored by whoever fills the record.
qmmm_nml_module::Qmmm_nml_type qmmm_nml{};

} // namespace kestro::qmmm_module

namespace kestro::qmmm_nml_module {

void new_qmmm_nml_type(Qmmm_nml_type& record) {
    // A list that exists is kept even if nquant has changed since; call delete_qmmm_nml_type first
    // to get one of the new length.
    if (record.iqmatoms)
        return;
    try {
        // A negative nquant would turn into a huge size in the cast, so it is raised to 0. The
        // result is then an allocated list without entries.
        record.iqmatoms.emplace(static_cast<std::size_t>(std::max(record.nquant, 0)), 0);
    } catch (const std::bad_alloc&) {
        aass("ier == 0", "qmmm_nml_module", __LINE__);
    }
}

void delete_qmmm_nml_type(Qmmm_nml_type& record) {
    record.iqmatoms.reset();
}

namespace {

constexpr int out = units::run_log;

// The field name left-justified in 27 columns, then "= ".
std::string label(std::string_view name) {
    std::string s(name);
    // The max only lets the text grow: qmcut gets 22 blanks, while a name longer than 27
    // characters is kept whole instead of being cut.
    s.resize(std::max<std::size_t>(s.size(), 27), ' ');
    return s + "= ";
}

void real_line(std::string_view name, double v) {
    units::write(out, "(a,e10.2)", {label(name), v});
}
void int_line(std::string_view name, int v) {
    units::write(out, "(a,i5)", {label(name), v});
}
void flag_line(std::string_view name, std::int32_t v) {
    units::write(out, "(a,l)", {label(name), v != 0});
}

// Writes n / 10 + 1 lines with up to ten atoms each. 23 atoms give lines of 10, 10 and 3; an empty
// list still gives the labelled line, and 20 atoms give a third line with no numbers.
void atom_list_lines(const std::vector<std::int32_t>& atoms) {
    const std::size_t n = atoms.size();
    for (std::size_t k = 0; k <= n / 10; ++k) {
        std::vector<ffmt::Arg> args;
        // Continuation lines replace the name by blanks of the same 27 columns, so the numbers
        // line up.
        const std::string head =
            (k == 0 ? std::string("iqmatoms") + std::string(19, ' ') : std::string(27, ' ')) +
            "=  ";
        args.emplace_back(head);
        for (std::size_t i = 10 * k; i < std::min(10 * k + 10, n); ++i)
            args.emplace_back(atoms[i]);
        units::write(out, "(a,10(i5))", std::span<const ffmt::Arg>(args));
    }
}

} // namespace

// The order of the calls is the order of the output. Some members are not written, among them
// kappa, qmmm_switch and the two r_switch bounds.
void print_qmmm_nml_type(const Qmmm_nml_type& r) {
    units::write(out, "(/a)", {"*** qmmm namelist"});
    real_line("qmcut", r.qmcut);
    real_line("qmcut2", r.qmcut2);
    real_line("lnk_dis", r.lnk_dis);
    real_line("scfconv", r.scfconv);
    real_line("density_conv", r.density_conv);
    real_line("errconv", r.errconv);
    int_line("ndiis_matrices", r.ndiis_matrices);
    int_line("ndiis_attempts", r.ndiis_attempts);
    real_line("pseudo_diag_criteria", r.pseudo_diag_criteria);
    int_line("lnk_atomic_no", r.lnk_atomic_no);
    int_line("lnk_method", r.lnk_method);
    int_line("qmgb", r.qmgb);
    // Kept in a named variable so that the view passed to the write refers to a living object.
    const Fixed_text<12> method = qmmm_qmtheorymodule::qmtheorystring(r.qmtheory);
    units::write(out, "(2a)", {label("qmtheory"), method.view()});
    int_line("qmcharge", r.qmcharge);
    int_line("spin", r.spin);
    int_line("verbosity", r.verbosity);
    int_line("itrmax", r.itrmax);
    int_line("qmshake", r.qmshake);
    int_line("kmaxqx", r.kmaxqx);
    int_line("kmaxqy", r.kmaxqy);
    int_line("kmaxqz", r.kmaxqz);
    int_line("ksqmaxq", r.ksqmaxq);
    int_line("qm_ewald", r.qm_ewald);
    int_line("qmmm_int", r.qmmm_int);
    int_line("adjust_q", r.adjust_q);
    int_line("diag_routine", r.diag_routine);
    int_line("density_predict", r.density_predict);
    int_line("vsolv", r.vsolv);
    int_line("fock_predict", r.fock_predict);
    real_line("fockp_d1", r.fockp_d1);
    real_line("fockp_d2", r.fockp_d2);
    real_line("fockp_d3", r.fockp_d3);
    real_line("fockp_d4", r.fockp_d4);
    real_line("damp", r.damp);
    real_line("vshift", r.vshift);
    int_line("idc", r.idc);
    int_line("divpb", r.divpb);
    int_line("nquant (from iqmatoms)", r.nquant);
    // An unallocated list is printed like an empty one. The line count follows the list itself,
    // not the nquant printed above.
    atom_list_lines(r.iqmatoms ? *r.iqmatoms : std::vector<std::int32_t>{});
    real_line("chg_lambda", r.chg_lambda);
    int_line("dftb_maxiter", r.dftb_maxiter);
    int_line("dftb_disper", r.dftb_disper);
    int_line("dftb_chg", r.dftb_chg);
    real_line("dftb_telec", r.dftb_telec);
    real_line("dftb_telec_step", r.dftb_telec_step);
    units::write(out, "(2a)", {label("dftb_3rd_order"), r.dftb_3rd_order.trimmed()});
    units::write(out, "(2a)", {label("dftb_slko_path"), r.dftb_slko_path.trimmed()});
    flag_line("qmqm_analyt", r.qmqm_analyt);
    flag_line("tight_p_conv", r.tight_p_conv);
    flag_line("printcharges", r.printcharges);
    // Written as a number rather than T or F, so values other than 0 and 1 stay visible.
    units::write(out, "(a,i3)", {label("printdipole"), r.printdipole});
    units::write(out, "(a,i3)", {label("print_eigenvalues"), r.print_eigenvalues});
    flag_line("peptide_corr", r.peptide_corr);
    flag_line("qmqm_erep_incore", r.qmqm_erep_incore);
    flag_line("allow_pseudo_diag", r.allow_pseudo_diag);
    flag_line("qmmmrij_incore", r.qmmmrij_incore);
    flag_line("writepdb", r.writepdb);
    flag_line("qm_pme", r.qm_pme);
}

} // namespace kestro::qmmm_nml_module
