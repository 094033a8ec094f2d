/*
 * Brings the QM/MM arrays into being, releases them and counts them, and holds the atom-list and
 * element helpers used around set-up. Creation sizes the arrays from counts already stored in the
 * option and region records, so those must be filled first. Release and counting share one walk
 * over the global records, which keeps the two in agreement. The list helpers work on a span from
 * the caller, and the element guess looks up a constant table. Bad input ends the run with a
 * message in the run log.
 */
#include "kestro/qmmm/qmmm_module.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qm_gb.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_module {
namespace {

constexpr int out = units::run_log;

// Calls f on the arrays of the global records, whatever record the caller was handed. The element
// types differ, so f has to be generic. An array added to one of these records must be listed here
// or in that record's for_each_array; otherwise it is neither released nor counted.
template <class F> void visit_arrays(F f) {
    qmmm_struct_module::for_each_array(qmmm_struct, f);
    auto& q = qm2_struct;
    for (auto* a : {&q.density_matrix,
                    &q.density_copy_1,
                    &q.density_copy_2,
                    &q.density_history_1,
                    &q.density_history_2,
                    &q.fock_history_4,
                    &q.fock_history_3,
                    &q.fock_history_2,
                    &q.fock_history_1,
                    &q.fock_matrix,
                    &q.two_electron_integrals,
                    &q.one_electron_matrix,
                    &q.qmqm_erep_store,
                    &q.fock2_density_work,
                    &q.mo_coefficients,
                    &q.mo_energies,
                    &q.scf_mchg,
                    &q.diis_fock_store,
                    &q.diis_error_store,
                    &q.diis_matrix})
        f(*a);
    f(q.peptide_link_atoms);
    auto& e = qmewald;
    for (auto* a : {&e.k_prefac, &e.k_grad_prefac, &e.k_vec, &e.ktable, &e.qm_ktable,
                    &e.mm_potential, &e.qm_potential, &e.mm_coulomb_potential, &e.mm_recip_grad})
        f(*a);
    auto& s = qmmm_scratch;
    for (auto* a : {&s.diag_workspace, &s.lapack_real_work, &s.pseudo_matrix_1, &s.pseudo_matrix_2,
                    &s.pseudo_vector_1, &s.pseudo_vector_2, &s.pseudo_vector_3, &s.pme_gradient,
                    &s.real_per_atom, &s.lyd_forces})
        f(*a);
    f(s.lapack_int_work);
    f(s.pseudo_pair_list);
    f(s.int_per_atom);
    f(qm2_rij_eqns.qmmmrijdata);
    f(qmmm_div.all_atom_numbers);
    auto& o = qmmm_opnq;
    for (auto* a : {&o.atom_type, &o.type_flag, &o.type_atomic_number})
        f(*a);
    f(o.type_radius);
    f(o.type_depth);
    qm2_params_module::for_each_array(qm2_params, f);
}

// One mass window of a first letter: the element when lo < mass <= hi.
struct Window {
    char letter;
    std::int32_t z;
    double lo, hi;
};

// Windows of one letter do not overlap, so at most one fits and their order does not matter. A
// shared edge belongs to the lower window: B with mass 10 gives 4, with 10.81 gives 5. An element
// may stand under two letters, as 11 does under N and S.
constexpr Window windows[] = {
    {'A', 13, 24, 28},   {'A', 18, 35, 40},   {'A', 33, 73, 77},     {'A', 47, 106, 109},
    {'A', 79, 195, 199}, {'A', 85, 208, 212}, {'B', 4, 8, 10},       {'B', 5, 10, 12},
    {'B', 35, 77, 81},   {'B', 56, 135, 139}, {'B', 83, 207, 211},   {'C', 6, 10, 14},
    {'C', 17, 33, 37},   {'C', 20, 38, 42},   {'C', 24, 50, 54},     {'C', 27, 57, 61},
    {'C', 29, 61, 65},   {'C', 48, 110, 114}, {'C', 55, 131, 135},   {'F', 9, 17, 21},
    {'F', 26, 54, 58},   {'F', 87, 218, 228}, {'G', 31, 67, 71},     {'G', 32, 71, 75},
    {'H', 1, 0, 2},      {'H', 2, 3, 5},      {'H', 72, 176, 180},   {'H', 80, 198, 202},
    {'I', 49, 112, 116}, {'I', 53, 125, 129}, {'I', 77, 190, 194},   {'K', 19, 37, 41},
    {'K', 36, 77, 86},   {'L', 3, 6, 8},      {'M', 12, 22, 26},     {'M', 25, 53, 57},
    {'M', 42, 94, 98},   {'N', 7, 13, 15},    {'N', 10, 19, 22},     {'N', 11, 22.1, 23},
    {'N', 28, 57, 61},   {'N', 41, 95, 99},   {'O', 8, 14, 18},      {'O', 76, 188, 192},
    {'P', 15, 29, 33},   {'P', 19, 37, 41},   {'P', 46, 104, 108},   {'P', 78, 193, 197},
    {'P', 82, 205, 208}, {'P', 84, 208, 212}, {'R', 37, 84, 88},     {'R', 44, 99, 102},
    {'R', 45, 102, 105}, {'R', 75, 184, 188}, {'R', 86, 210, 222.5}, {'R', 88, 223, 229},
    {'S', 11, 22.1, 23}, {'S', 14, 26, 30},   {'S', 16, 30, 34},     {'S', 21, 43, 47},
    {'S', 34, 77, 81},   {'S', 38, 86, 89},   {'S', 50, 116, 120},   {'S', 51, 120, 124},
    {'T', 22, 46, 50},   {'T', 43, 96, 100},  {'T', 52, 125, 130},   {'T', 73, 179, 183},
    {'T', 81, 201, 206}, {'V', 23, 49, 53},   {'W', 74, 179, 183},   {'X', 54, 123, 136},
    {'Z', 30, 61, 69},   {'Z', 40, 89, 93},
};

} // namespace

// The option list is sized from nml.nquant, the region arrays from the counts inside record, and
// the scratch arrays from the natom argument. All three sources must describe the same system.
void allocate_qmmm(qmmm_nml_module::Qmmm_nml_type& nml, Qmmm_struct_type& record,
                   std::int32_t natom) {
    qmmm_nml_module::new_qmmm_nml_type(nml);
    qmmm_struct_module::new_qmmm_struct_type(record, nml.qmmm_int, nml.qmmm_switch);
    // Widening natom first keeps the product in 64 bits; 4 * natom would overflow 32 bits above
    // 536870911 atoms.
    if (!qmmm_scratch.real_per_atom.allocate(4 * std::int64_t{natom}) ||
        !qmmm_scratch.int_per_atom.allocate(3 * std::int64_t{natom}))
        aass("ier == 0", "qmmm_module", __LINE__);
}

// The delete calls free arrays but leave the scalar members alone, which is why qmmm_int, qmtheory
// and pair_types_in_use can still be read after them.
void deallocate_qmmm(qmmm_nml_module::Qmmm_nml_type& nml, Qmmm_struct_type& record,
                     Qmmm_vsolv_type& vsolv, qm2_params_module::Qm2_params_type& params) {
    qmmm_vsolv_module::delete_qmmm_vsolv_type(vsolv);
    qmmm_struct_module::delete_qmmm_struct_type(record, nml.qmmm_int, nml.idc, nml.qmmm_switch);
    qmmm_nml_module::delete_qmmm_nml_type(nml);
    // The Ewald, GB, semi-empirical and scratch records go whole: what a later step of a failed
    // set-up made is released as well as what a finished run holds.
    visit_arrays([](auto& a) { a.release(); });
    auto& gb = qm_gb;
    // These are plain vectors, outside visit_arrays. Swapping with an empty vector gives the
    // memory back, whereas clear() would keep the capacity.
    for (auto* v : {&gb.qmqm_onefij, &gb.qmqm_kappafij, &gb.gb_mm_pot, &gb.gb_qm_pot})
        std::vector<double>().swap(*v);
    std::vector<std::int32_t>().swap(gb.qmqm_gb_list);
    qm2_params_module::deallocate_qm2_params_type(params, nml.qmtheory, record.pair_types_in_use);
    if (qm2_dftb_module::qm2_dftb_allocated())
        qm2_dftb_module::qm2_dftb_cleanup();
}

// Reads the global records only, so arrays of a record passed separately to allocate_qmmm are not
// seen.
std::int64_t allocated_qmmm_arrays() {
    std::int64_t n = 0;
    visit_arrays([&](auto& a) { n += a.allocated() ? 1 : 0; });
    // An engaged list counts even with no entries, unlike the GB vectors below, which count only
    // when non-empty.
    if (qmmm_nml.iqmatoms)
        ++n;
    const auto& gb = qm_gb;
    for (const auto* v : {&gb.qmqm_onefij, &gb.qmqm_kappafij, &gb.gb_mm_pot, &gb.gb_qm_pot})
        n += v->empty() ? 0 : 1;
    n += gb.qmqm_gb_list.empty() ? 0 : 1;
    return n;
}

void validate_qm_atoms(std::span<const std::int32_t> iqmatoms, std::int32_t nquant,
                       std::int32_t natom) {
    // Passing this test also proves natom >= 1, which the size of the table below relies on.
    if (nquant < 1 || nquant > natom) {
        units::write(out, "(' QM ATOM VALIDATION: nquant has a value of ',i8)", {nquant});
        if (nquant > natom)
            units::write(out, "(' which is bigger than natom of ',i8)", {natom});
        kestro_bomb("validate_qm_atoms", "nquant illegal", "Need 0 < nquant <= natom");
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(nquant), iqmatoms.size());
    // Last position of each atom in the list, so the entry that has a later copy is found in
    // one pass.
    std::vector<std::int32_t> last(static_cast<std::size_t>(natom) + 1, -1);
    // Invalid numbers are skipped here so they cannot index the table; the second loop reports
    // them in list order.
    for (std::size_t i = 0; i < n; ++i)
        if (iqmatoms[i] >= 1 && iqmatoms[i] <= natom)
            last[iqmatoms[i]] = static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t a = iqmatoms[i];
        // Must come before last[a] is read, since a is used as the index.
        if (a < 1 || a > natom) {
            units::write(out, "(' QM ATOM VALIDATION: iqmatom ID number of ',i8,' is not valid.')",
                         {a});
            kestro_bomb("validate_qm_atoms", "invalid QM atom ID", "Need 0 < QM atom ID <= natom");
        }
        // For the list 5, 9, 5 the table holds last[5] = 2, so entry 0 is already reported as a
        // duplicate.
        if (last[a] > static_cast<std::int32_t>(i)) {
            units::write(out, "(' QM ATOM VALIDATION: qm atom ',i8,' is not unique.')", {a});
            kestro_bomb("validate_qm_atoms",
                        "QM atoms specified with iqmatoms do not form a unique set.",
                        "Require a unique list of qm atom numbers");
        }
    }
    // A short list is reported last, after the entries it does have were checked.
    if (n < static_cast<std::size_t>(nquant))
        kestro_bomb("validate_qm_atoms", "invalid QM atom ID",
                    "The QM atom list is shorter than nquant");
}

// A negative n sorts nothing and an n beyond the list sorts all of it. Entries after the first n
// keep their places, as link partners stored behind the QM atoms must.
void qmsort(std::span<std::int32_t> iqmatoms, std::int32_t n) {
    const std::size_t m =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), iqmatoms.size());
    std::sort(iqmatoms.begin(), iqmatoms.begin() + static_cast<std::ptrdiff_t>(m));
}

void qmsort(std::span<std::int32_t> iqmatoms) {
    qmsort(iqmatoms, qmmm_struct.nquant);
}

// Name CA with mass 12.01 gives 6, and with 40.08 gives 20. On success *error is not written, so a
// caller that tests it must clear it beforehand.
void get_atomic_number(std::string_view name, double mass, std::int32_t& atomic_number,
                       std::int32_t* error) {
    const char letter =
        name.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // A mass of 0 fits no window, because the lower bound is exclusive. Hydrogen made heavier by
    // mass repartitioning can miss its window too: 2.5 lies between the two light H windows, hence
    // the note printed below.
    for (const Window& w : windows)
        if (w.letter == letter && mass > w.lo && mass <= w.hi) {
            atomic_number = w.z;
            return;
        }
    const bool stops_at_once = letter == 'B' || letter == 'U';
    if (!stops_at_once && error != nullptr) {
        *error = 1;
        return;
    }
    const Fixed_text<4> word(name);
    units::write(out, "(2a)", {"Unable to correctly identify element ", word.view()});
    if (!stops_at_once) {
        units::write(out, "(a)", {"Note: element guessing does not work with Hydrogen"});
        units::write(out, "(a)", {"      Mass Repartitioning if ATOMIC_NUMBER is not"});
        units::write(out, "(a)", {"      present in the topology file"});
    }
    mexit(out, 1);
}

} // namespace kestro::qmmm_module
