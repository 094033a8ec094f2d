/*
 * Prepares a semi-empirical QM calculation: it validates the region, counts orbitals and
 * electrons, sizes and allocates the stores, loads the method's parameters and sets up the
 * diagonalizer. The main routine works in a fixed order, because each stage reads what the one
 * before left in the shared parameter and working records. Orbital counts fix the integral store,
 * electrons and spin fix the level occupation, and only then are the matrices made and the first
 * density guessed. Methods computed by another engine leave before the diagonalizer setup. Input
 * that cannot be run stops the program with a message.
 */
#include "xjq/qm2_load_params_and_allocate.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/element_orbital_index.h"
#include "xjq/qm2_atom_params.h"
#include "xjq/qm2_dftb_load_params.h"
#include "xjq/qm2_diagonalizer_setup.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_identify_peptide_links.h"
#include "xjq/qm2_orbital_expansion.h"
#include "xjq/qm2_parameters.h"
#include "xjq/qm2_print_info.h"

namespace kestro {
namespace {

constexpr int out = units::run_log;
constexpr const char* source = "xjq/qm2_load_params_and_allocate";
constexpr const char* routine = "qm2_load_params_and_allocate";

// Ends the run if n is negative, if n elements of 8 bytes would overflow a 64-bit size, or if the
// allocation fails.
template <class T> void make(Allocatable<T>& a, std::int64_t n, const char* expression, int line) {
    if (n < 0 || n > std::numeric_limits<std::int64_t>::max() / 8 || !a.allocate(n))
        aass(expression, source, line);
}

// The methods whose energies another engine computes (no NDDO parameters here).
bool outside_engine(const qmmm_qmtheorymodule::Qmtheorytype& q) {
    return (q.DFTB | q.EXTERN | q.ZARKU | q.TCPB | q.XTB | q.DFTBPLUS) != 0;
}

// Stops the run with its reason, written by the master at any call (a later call's stop without
// it would repeat an older message on standard error).
[[noreturn]] void refuse(bool master, std::initializer_list<std::string> lines) {
    if (master)
        for (const std::string& l : lines)
            units::write_line(out, l);
    mexit(6, 1);
}

std::string i5(std::int64_t v) {
    return ffmt::format_fitted("(i5)", {v});
}
std::string i3(std::int64_t v) {
    return ffmt::format_fitted("(i3)", {v});
}

} // namespace

// An atom with n orbitals has n(n+1)/2 orbital products: 1, 10 or 45 for 1, 4 or 9 orbitals. A
// pair of atoms needs the product of its two numbers, such as 10 * 10 = 100 for two four-orbital
// atoms, hence 50 * n4 * (n4 - 1). One four-orbital atom with two one-orbital atoms needs 1 + 20 =
// 21.
std::int64_t two_electron_count(const Orbital_counts& c) {
    const std::int64_t n1 = c.n1, n4 = c.n4, n9 = c.n9;
    return std::max<std::int64_t>(0, n1 * (n1 - 1) / 2) + 10 * n1 * n4 + 45 * n1 * n9 +
           std::max<std::int64_t>(0, 50 * n4 * (n4 - 1)) + 450 * n4 * n9 +
           std::max<std::int64_t>(0, 2025 * n9 * (n9 - 1) / 2);
}

// Needs q.norbs and the per-atom core charges, orbital counts and orbital ranges to be set
// already. It leaves the packed size, index tables and starting density ready for use.
void allocate_working_matrices(qm2_params_module::Qm2_params_type& p, qmmm_module::Qm2_structure& q,
                               std::int32_t natoms, const Working_matrix_options& o) {
    const std::int64_t norbs = q.norbs;
    const std::int64_t packed = norbs * (norbs + 1) / 2;
    if (o.ndiis_matrices < 0)
        fatal_line("QMMM: ndiis_matrices " + std::to_string(o.ndiis_matrices) + " is negative.");
    // The largest size that passes is 65535 orbitals, with 2147450880 packed elements; one more
    // orbital exceeds the 32-bit limit.
    if (packed > std::numeric_limits<std::int32_t>::max())
        fatal_line("QMMM: " + std::to_string(norbs) +
                   " orbitals give a packed matrix beyond 32-bit counts.");
    q.packed_size = static_cast<std::int32_t>(packed);
    const std::int64_t ndiis = o.ndiis_matrices;
    make(p.tri_offset, norbs, "ier == 0", __LINE__);
    make(p.tri_diag, norbs, "ier == 0", __LINE__);
    make(q.density_matrix, packed, " ier == 0 ", __LINE__);
    make(q.density_copy_1, packed, " ier == 0 ", __LINE__);
    make(q.density_copy_2, packed, " ier == 0 ", __LINE__);
    // The history matrices exist only when the matching prediction option is 1, so code using them
    // has to test the same option.
    if (o.density_predict == 1) {
        make(q.density_history_1, packed, " ier == 0 ", __LINE__);
        make(q.density_history_2, packed, " ier == 0 ", __LINE__);
    }
    if (o.fock_predict == 1) {
        make(q.fock_history_1, packed, " ier == 0 ", __LINE__);
        make(q.fock_history_2, packed, " ier == 0 ", __LINE__);
        make(q.fock_history_3, packed, " ier == 0 ", __LINE__);
        make(q.fock_history_4, packed, " ier == 0 ", __LINE__);
    }
    make(q.fock_matrix, packed, " ier == 0 ", __LINE__);
    make(q.one_electron_matrix, packed, " ier == 0 ", __LINE__);
    // Dividing the limit by ndiis tests the products before they are formed, since the
    // multiplication could itself overflow. ndiis > 0 keeps the division valid.
    if (ndiis > 0 && (packed > std::numeric_limits<std::int64_t>::max() / 8 / ndiis ||
                      norbs * norbs > std::numeric_limits<std::int64_t>::max() / 8 / ndiis))
        aass(" ier == 0 ", source, __LINE__);
    // Each Fock slot is a packed triangle, whereas each error slot is a full square. The DIIS
    // matrix has one row and column more than there are slots: 6 slots give 49 elements.
    make(q.diis_fock_store, packed * ndiis, " ier == 0 ", __LINE__);
    make(q.diis_error_store, norbs * norbs * ndiis, " ier == 0 ", __LINE__);
    make(q.diis_matrix, (ndiis + 1) * (ndiis + 1), " ier == 0 ", __LINE__);
    make(q.fock2_density_work, 81 * std::int64_t{natoms}, "ier==0", __LINE__);

    // Element (i, j) with j <= i sits at tri_offset(i) + j. For i = 3 the offset is 3 and the
    // diagonal is element 6. The density guess below already depends on these tables.
    for (std::int64_t i = 1; i <= norbs; ++i) {
        p.tri_offset(i) = static_cast<std::int32_t>(i * (i - 1) / 2);
        p.tri_diag(i) = static_cast<std::int32_t>(i * (i - 1) / 2 + i);
    }
    // First guess: the region's net charge spread over every orbital, each core charge over the
    // atom's s (hydrogen-like), s and p (up to 8) or all orbitals.
    auto& d = q.density_matrix;
    for (std::int64_t k = 1; k <= norbs; ++k)
        d(p.tri_diag(k)) = -static_cast<double>(o.qmcharge) / (static_cast<double>(norbs) + 1e-10);
    // The diagonal then sums to the electron count, up to rounding. In neutral water, oxygen puts
    // 6 / 4 = 1.5 on each of its orbitals and each hydrogen puts 1 on its own, 8 in all.
    for (std::int32_t i = 1; i <= natoms; ++i) {
        const double charge = p.atom_core_chg(i);
        const int n = p.atom_norbs(i), k0 = p.atom_orb_range(2 * (i - 1) + 1);
        // An atom with 9 orbitals and a core charge of 6 fills only its first four; with a charge
        // of 11 it spreads over all nine. With no orbitals m ends as 0 and the loop below does not
        // divide.
        int m = 4;
        if (charge <= 2 && n == 1)
            m = 1;
        else if (charge > 8)
            m = std::max(n, 4);
        m = std::min(m, n); // the share stays on the atom's own orbitals
        for (int k = k0; k < k0 + m; ++k)
            d(p.tri_diag(k)) += charge / m;
    }
    // The copy has to be taken before the halving: with density prediction on, density_copy_1
    // keeps the full guess while density_matrix holds half of it.
    std::copy(d.begin(), d.end(), q.density_copy_1.begin());
    if (o.density_predict == 1 && packed >= 1)
        for (double& v : d)
            v *= 0.5;
}

void qm2_load_params_and_allocate(std::int32_t silence) {
    using qmmm_module::qm2_params;
    using qmmm_module::qm2_struct;
    using qmmm_module::qmmm_nml;
    using qmmm_module::qmmm_struct;
    auto& nml = qmmm_nml;
    auto& rs = qmmm_struct;
    const auto& q = nml.qmtheory;
    auto& tables = qm2_parameters::tables;

    const std::int32_t natoms = rs.nquant_plus_nlink;
    const std::int32_t ntypes = rs.qm_type_count;
    if (natoms < 0 || ntypes < 0 || ntypes > 86)
        fatal_line("QMMM: the QM region has " + std::to_string(natoms) + " atoms and " +
                   std::to_string(ntypes) + " atom types (0 to 86 types allowed).");
    // Lists longer than the region are accepted, as only the first natoms atoms are used.
    if (!rs.qm_atomic_number_list.allocated() || rs.qm_atomic_number_list.size() < natoms ||
        !rs.qm_atom_type_index.allocated() || rs.qm_atom_type_index.size() < natoms ||
        !rs.qm_positions.allocated() || rs.qm_positions.size() < 3 * std::int64_t{natoms})
        fatal_line("QMMM: the QM region's atom lists are shorter than its " +
                   std::to_string(natoms) + " atoms.");
    // Types are checked here so that later code can use them as indices from 1 to ntypes.
    for (std::int32_t i = 1; i <= natoms; ++i)
        if (rs.qm_atom_type_index(i) < 1 || rs.qm_atom_type_index(i) > ntypes)
            fatal_line("QMMM: QM atom " + std::to_string(i) + " has type " +
                       std::to_string(rs.qm_atom_type_index(i)) + " outside 1 to " +
                       std::to_string(ntypes) + ".");
    const bool master = qmmm_module::qmmm_mpi.is_master != 0;

    // The tables are set for the chosen method before the atom loop below reads orbital counts and
    // core charges from them.
    qm2_parameters::initializeparameter(q);
    const bool pm3_family = (q.PM3 | q.PM3_CARB1 | q.PM3_ZNB | q.PM3_MAIS) != 0;
    const std::int32_t modified = pm3_family && (nml.qmmm_int == 3 || nml.qmmm_int == 4) ? 1 : 0;
    qm2_params_module::allocate_qm2_params_type(qm2_params, ntypes, natoms, q, modified,
                                                qmmm_module::qmmm_opnq.useopnq);
    auto& p = qm2_params;
    p.heat_of_form_const = 0;
    std::int64_t norbs = 0;
    // Starts at minus the net charge, and each atom then adds its core charge: water with charge
    // +1 ends at -1 + 6 + 1 + 1 = 7.
    std::int64_t nelec = -std::int64_t{nml.qmcharge};

    std::vector<std::int32_t> types(rs.qm_type_atomic_numbers.begin(),
                                    rs.qm_type_atomic_numbers.begin() + ntypes);
    std::vector<std::int32_t> atoms(rs.qm_atomic_number_list.begin(),
                                    rs.qm_atomic_number_list.begin() + natoms);
    // This pass precedes every table lookup by atomic number, so a bad element is reported with
    // its atom instead of being used as an index.
    for (std::int32_t i = 1; i <= natoms; ++i) {
        const int z = atoms[i - 1];
        if (z < 1 || z > qm2_parameters::nelements) {
            units::write(out, "(a,i6,a,i4,a)",
                         {"QMMM: Atom number: ", i, " has atomic number ", z, "."});
            kestro_bomb(routine, "UNSUPPORTED ELEMENT", "ATOMIC NUMBER OUT OF RANGE");
        }
    }
    for (std::int32_t t = 1; t <= ntypes; ++t) {
        // The quantum number tables are read at z - 1, which is why z is bounded first.
        const int z = types[t - 1];
        if (z < 1 || z > 86)
            fatal_line("QMMM: QM atom type " + std::to_string(t) + " has atomic number " +
                       std::to_string(z) + " outside 1 to 86.");
        p.sp_pqn(t) = elementorbitalindex::spprincipalquantumnumber[z - 1];
        p.d_pqn(t) = elementorbitalindex::dprincipalquantumnumber[z - 1];
    }

    Orbital_counts counts;
    for (std::int32_t i = 1; i <= natoms; ++i) {
        const int z = atoms[i - 1];
        // Orbitals are numbered without gaps in atom order. Atoms with 4, 1 and 1 orbitals get the
        // ranges 1-4, 5-5 and 6-6, and norbs ends at 6. The packed matrices and the pair loops
        // rely on this order.
        const int n = tables.natomic_orbs(z);
        nelec += tables.core_chg(z);
        p.atom_core_chg(i) = tables.core_chg(z);
        if (n == 1)
            ++counts.n1;
        else if (n == 4)
            ++counts.n4;
        else if (n == 9)
            ++counts.n9;
        else if (q.DFTB == 0 && n > 9) {
            units::write_list(
                out, {"n_atomic_orb of ", n, " exceeds MaxValenceOrbitals of MaxValenceOrbitals"});
            kestro_bomb(routine, "exceeded max", "Check qmmm_module and parameters");
        }
        p.atom_norbs(i) = n;
        p.atom_orb_range(2 * (i - 1) + 1) = static_cast<std::int32_t>(norbs + 1);
        p.atom_orb_range(2 * (i - 1) + 2) = static_cast<std::int32_t>(norbs + n);
        norbs += n;
        p.heat_of_form_const += tables.heat_of_form(z);
    }
    qm2_struct.norbs = static_cast<std::int32_t>(norbs);

    const std::int64_t twoe = two_electron_count(counts);
    // Tested while still 64-bit, because the cast below would silently change a larger value.
    if (twoe > std::numeric_limits<std::int32_t>::max())
        fatal_line("QMMM: " + std::to_string(twoe) +
                   " two-electron integrals exceed the 32-bit count of the store.");
    qm2_struct.two_electron_count = static_cast<std::int32_t>(twoe);
    qm2_allocate_qmqm_e_repul(qm2_struct.two_electron_count);

    // Each orbital holds at most two electrons: 6 orbitals can take 12.
    if (2 * norbs < nelec)
        refuse(master,
               {"QMMM: ERROR-number of electrons: " + i5(nelec) + " is more",
                "QMMM: than 2xnorbs of: " + i5(norbs),
                "QMMM: Check qmcharge in qmmm namelist and rerun", "QMMM: the calculation."});
    const std::int32_t s = nml.spin;
    if (s < 1 || s > 6)
        fatal_line("QMMM: spin multiplicity " + std::to_string(s) + " is outside 1 to 6.");
    const bool odd = nelec % 2 != 0;
    // The multiplicity is one more than the number of unpaired electrons, so an odd electron count
    // needs an even multiplicity and the reverse. The test fires when both have the same parity,
    // which is why one word describes both in the message.
    if (odd == (s % 2 == 1)) {
        const std::string kind = odd ? "odd" : "even";
        refuse(master,
               {"QMMM: System specified with " + kind + " number of electrons (" + i5(nelec) + ")",
                "QMMM: but " + kind + " spin (" + i3(s) + "). You most likely have the charge of",
                "QMMM: QM region (qmcharge) set incorrectly. Correct error and re-run "
                "calculation."});
    }
    const std::int64_t h = nelec / 2;
    if (s == 1) {
        qm2_struct.closed_count = static_cast<std::int32_t>(h);
        qm2_struct.occupied_count = static_cast<std::int32_t>(h);
    } else {
        // Integer halves make both parities work. 8 electrons with spin 3 give 2 open levels, 4 -
        // 1 = 3 closed and 5 occupied; 7 electrons with spin 2 give 1 open, 3 closed and 4
        // occupied.
        const std::int64_t nopen = s - 1;
        qm2_struct.closed_count = static_cast<std::int32_t>(h - nopen / 2);
        qm2_struct.occupied_count = static_cast<std::int32_t>(h - nopen / 2 + nopen);
        // Open levels hold one electron each, so the electron limit checked above does not ensure
        // enough orbitals here. For a singlet it does.
        if (norbs < qm2_struct.occupied_count)
            refuse(master,
                   {"QMMM: Number of doubly filled (" + i3(qm2_struct.closed_count) + ") plus",
                    "QMMM: number of partly filled (" + i3(nopen) + ") levels",
                    "QMMM: is greater than the total number of orbitals (" + i5(norbs) + ").",
                    "QMMM: Fix problem and re-run calculation."});
    }

    // Comes after the atom loop, since the starting density uses the charges and orbital ranges
    // set there.
    allocate_working_matrices(
        p, qm2_struct, natoms,
        {nml.qmcharge, nml.density_predict, nml.fock_predict, nml.ndiis_matrices});
    if (qmmm_module::qmmm_opnq.useopnq != 0)
        qm2_load_params::opnq_parameters(p, tables, types);

    const qm2_load_params::Method_set method = qm2_load_params::method_set(tables, q);
    // A null set means the method has no parameter set here. That is accepted for the outside
    // engines and SEBOMD; otherwise the run stops.
    if (method.set != nullptr) {
        qm2_load_params::per_atom_parameters(p, method, tables, atoms, nml.qmmm_int);
        if (method.d_orbitals)
            qm2_load_params::d_type_parameters(p, method, tables, types);
        else
            qm2_load_params::sp_type_parameters(p, method, tables, q, types, nml.qmmm_int);
    } else if (!outside_engine(q) && q.SEBOMD == 0) {
        units::write_line(out, "QMMM ERROR: Semiempirical method is not supported.");
        kestro_bomb(routine, "UNSUPPORTED METHOD (qm_theory)",
                    "SELECTED LEVEL OF THEORY IS NOT AVAILABLE - PLEASE CHECK YOUR INPUT FILE");
    }

    if (!outside_engine(q)) {
        // Reset even when the correction is off, so that a count from an earlier call cannot
        // survive.
        qm2_struct.peptide_link_count = 0;
        if (nml.peptide_corr != 0)
            qm2_identify_peptide_links(qm2_struct.peptide_link_count, rs.qm_positions);
        qm2_setup_orb_exp_module::qm2_setup_orb_exp(p, types);
    }
    if (master && silence == 0 && q.EXTERN == 0 && q.SEBOMD == 0)
        qm2_print_info();
    if (q.DFTB != 0)
        qm2_dftb_load::qm2_dftb_load_params(silence);
    // These methods skip the diagonalizer setup and the derivative check below, and
    // pseudo-diagonalisation is switched off for them. SEBOMD is tested separately because
    // outside_engine does not include it, so it has passed through the orbital expansion setup
    // above.
    if (outside_engine(q) || q.SEBOMD != 0) {
        nml.allow_pseudo_diag = 0;
        return;
    }
    qm2_diagonalizer_module::qm2_diagonalizer_setup(nml.diag_routine, nml.allow_pseudo_diag,
                                                    nml.verbosity, master, qm2_struct,
                                                    qmmm_module::qmmm_scratch, silence != 0);
    // One element type with more than 4 orbitals is enough to turn analytical derivatives off for
    // the whole region. The change is made in the shared options, so it holds for later readers
    // too.
    const bool d_orbitals = std::any_of(types.begin(), types.end(),
                                        [&](std::int32_t z) { return tables.natomic_orbs(z) > 4; });
    if (d_orbitals && nml.qmqm_analyt != 0) {
        for (const char* l : {"", "| QMMM: *** Integral code information ***",
                              "| QMMM: One or more elements are using d orbitals.",
                              "| QMMM: Analytical derivatives for d orbitals are not supported.",
                              "| QMMM: Forcing numerical integral derivatives."})
            units::write_line(out, l);
        nml.qmqm_analyt = 0;
    }
}

} // namespace kestro
