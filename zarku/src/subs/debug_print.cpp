/*
 * Writes the basis, matrices and SCF quantities of the QM engine as labelled text to the unit
 * ioutfile, without changing any of them. The basis dump reads the basis module directly, while
 * the other printouts read zarku_qm_struct as it stands at the moment of the call. Matrices go
 * through print_matrix, which checks the stored size against the current basis size, so a printout
 * requested before its matrix exists yields the heading alone. Two routines also derive an
 * electron count from the density and the overlap, one with recomputed overlap elements and one
 * with the stored matrix.
 */
#include "zarku/src/subs/debug_print.h"

#include <span>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/subs/output.h"

namespace zarku {

namespace {

namespace units = kestro::units;
namespace bas = zarku_basis_module;
using zarku_calculated_module::Qm_array;
using zarku_calculated_module::zarku_qm_struct;
using zarku_files_module::ioutfile;

// Yields 0 while the record has no basis size set, which turns the loops below into no-ops instead
// of dereferencing an empty value.
int nbasis() {
    return zarku_qm_struct.nbasis ? *zarku_qm_struct.nbasis : 0;
}

// prisym of an nbasis x nbasis matrix of the record.
void print_matrix(const Qm_array<double>& a, const char* number_format) {
    const int n = nbasis();
    // The product is formed in 64 bits because n * n overflows int from n = 46341 on.
    const std::int64_t need = std::int64_t{n} * n;
    if (a.size() < need) // a missing matrix prints as nothing rather than past its end
        return;
    // The span covers exactly n * n values even when the array is larger, so prisym sees a square
    // matrix of the current basis size.
    prisym(ioutfile, n, std::span<const double>(a.data(), static_cast<std::size_t>(need)),
           number_format);
}

} // namespace

void debugbasis() {
    const auto& b = bas::zarku_basis;
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    const int u = ioutfile;
    // Functions, atoms and shells are numbered from 1, as in the printed text. The views take
    // these numbers directly, whereas the plain arrays need the explicit - 1.
    for (int i = 1; i <= bas::nbasis; ++i) {
        units::write(u, "(\"FOR BASIS SET  \",I4)", {i});
        units::write(u, "(\"BASIS FUNCTON \",I4,\" ON ATOM \",I4)", {i, b.basis_atom[i - 1]});
        units::write(u, "(\"THIS IS AN \",I1,I1,I1,\" FUNCTION\")",
                     {itype(1, i), itype(2, i), itype(3, i)});
        units::write(u, "(\"THERE ARE \",I4,\" CONTRACTED GAUSSIANS\")", {bas::ncontract[i - 1]});
        for (int j = 1; j <= bas::ncontract[i - 1]; ++j)
            units::write(u, "(F10.6,6x,F10.6)", {aexp(j, i), dcoeff(j, i)});
        units::write(u, "(\"CONS = \",F10.6)", {b.cons[i - 1]});
        // KLMN is read flat with three values per function: function 1 takes elements 0 to 2,
        // function 2 takes elements 3 to 5.
        units::write(u, "(\"KLMN = \",I4, 2x, I4, 2x, I4)",
                     {b.KLMN[3 * (i - 1)], b.KLMN[3 * (i - 1) + 1], b.KLMN[3 * (i - 1) + 2]});
    }
    for (int a = 1; a <= zarku_molspec_module::natom; ++a) {
        units::write(u, "(\" FOR ATOM \",I4)", {a});
        units::write(u, "(\" FIRST BASIS \",I4, \" LAST BASIS\",I4)",
                     {b.first_basis[a - 1], b.last_basis[a - 1]});
        units::write(u, "(\" FIRST SHELL BASIS \",I4, \" LAST SHELL BASIS\",I4)",
                     {b.first_shell_basis[a - 1], b.last_shell_basis[a - 1]});
        units::write_line(u, "");
    }
    // Pairs a format with the shell array it prints. The array is held by reference, so building
    // the table copies no data, and an entry must not outlive the basis record.
    struct Field {
        const char* format;
        const std::vector<int>& values;
    };
    const Field fields[] = {
        {"(\" KSTART =  \",I4)", b.kstart},   {"(\" KATOM =  \",I4)", b.katom},
        {"(\" KTYPE =  \",I4)", b.ktype},     {"(\" KPRIM =  \",I4)", b.kprim},
        {"(\" QNUMBER =  \",I4)", b.qnumber}, {"(\" QSTART =  \",I4)", b.qstart},
        {"(\" QFINAL =  \",I4)", b.qfinal},   {"(\" KSUMTYPE =  \",I4)", b.ksumtype},
    };
    for (int s = 1; s <= bas::nshell; ++s) {
        units::write(u, "(\" FOR SHELL \",I4)", {s});
        // One line per table entry, in table order; a further per-shell integer array needs only a
        // new entry in fields.
        for (const Field& f : fields)
            units::write(u, f.format, {f.values[s - 1]});
        // The second index of qsbasis and qfbasis runs from 0 to 3, unlike the shell index, which
        // starts at 1.
        units::write(u, "(\" Qsbasis =  \",I4,2x,I4,2x,I4,2x,I4)",
                     {b.qsbasis(s, 0), b.qsbasis(s, 1), b.qsbasis(s, 2), b.qsbasis(s, 3)});
        units::write(u, "(\" Qfbasis =  \",I4,2x,I4,2x,I4,2x,I4)",
                     {b.qfbasis(s, 0), b.qfbasis(s, 1), b.qfbasis(s, 2), b.qfbasis(s, 3)});
        units::write_line(u, "");
    }
}

void debugfullx() {
    units::write_line(ioutfile, "THE OVERLAP MATRIX");
    print_matrix(zarku_qm_struct.s, "F18.10");
    // Flushed between the two matrices so that the overlap is already written out if the run stops
    // while X is being printed.
    units::flush(ioutfile);
    units::write_line(ioutfile, "THE X MATRIX");
    print_matrix(zarku_qm_struct.x, "F18.10");
}

void debuginitialguess() {
    units::write_list(ioutfile, {"DENSITY MATRIX AFTER INITIAL GUESS"});
    print_matrix(zarku_qm_struct.dense, "f14.8");
}

void debug_scf(int cycle) {
    auto& q = zarku_qm_struct;
    const int n = nbasis();
    const int u = ioutfile;
    units::write(u, "(\"DENSITY MATRIX AT START OF CYCLE\",I4)", {cycle});
    print_matrix(q.dense, "f14.8");
    units::write(u, "(\"OPERATOR MATRIX FOR CYCLE\",I4)", {cycle});
    print_matrix(q.o, "f14.8");
    units::write(u, "(\"MOLECULAR ORBITAL ENERGIES FOR CYCLE\",I4)", {cycle});
    // Bounded by the stored energies as well as by n, so a missing or shorter energy array ends
    // the list early instead of being read past its end.
    for (int k = 1; k <= n && k <= q.E.size(); ++k)
        units::write(u, "(I4,F18.10)", {k, q.E(k)});
    units::write(u, "(\"C MATRIX FOR CYCLE\",I4)", {cycle});
    print_matrix(q.co, "f14.8");
    // Stays 0 when the density is smaller than n x n, so a printed count of zero can mean a
    // missing density.
    double electrons = 0.0;
    // Sums over both triangles, so each off-diagonal pair contributes twice. The overlap elements
    // are evaluated one by one, n * n calls in all, which makes this the costly part of the
    // printout for a large basis.
    if (q.dense.size() >= std::int64_t{n} * n) {
        const auto dense = q.dense.view();
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                electrons += dense(i, j) * zarku_overlap_module::contracted_overlap(i, j);
    }
    units::write(u, "(\"TOTAL NUMBER OF ELECTRONS=\",F18.10)", {electrons});
}

void debugelecdii(int cycle) {
    units::write_list(ioutfile, {"O OPERATOR for cycle ", cycle});
    print_matrix(zarku_qm_struct.o, "f14.8");
    units::write_list(ioutfile, {"DENSITY MATRIX for cycle ", cycle});
    print_matrix(zarku_qm_struct.dense, "f14.8");
}

void debugdivconnorm() {
    const auto& q = zarku_qm_struct;
    const std::string dashes(31, '-');
    double full = 0.0;
    const int n = nbasis();
    // Both matrices must be complete before the flat loop runs; otherwise full is printed as 0.
    // Multiplying elements at equal positions gives the same sum as the double loop in debug_scf,
    // but with the stored overlap in place of a recomputed one.
    if (q.s.size() >= std::int64_t{n} * n && q.dense.size() >= std::int64_t{n} * n)
        for (std::int64_t k = 0; k < std::int64_t{n} * n; ++k)
            full += q.s.data()[k] * q.dense.data()[k];
    units::write_list(ioutfile, {"ELECTION NORMALIZATION"});
    units::write_list(ioutfile, {dashes});
    units::write_list(ioutfile, {"FULL=", full});
    units::write_list(ioutfile, {"SUBSYSTEM     NORMALIZATION"});
    units::write_list(ioutfile, {dashes});
}

} // namespace zarku
