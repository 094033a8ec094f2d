/*
 * Writes the human-readable reports of a QM/MM run: method and citations, QM coordinates, an
 * optional PDB file and a memory estimate. The routines read the shared namelist, region and
 * work-array structures and change none of them. Parameter tables and region data must be filled
 * before the reports are asked for, since the citation of an element is looked up in those tables
 * and the memory rows are taken from the arrays as they stand. Nearly all text goes to unit 6; the
 * PDB file has a unit of its own.
 */
#include "xjq/qm2_print_info.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qm_gb.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/fixed_text.h"
#include "lib/units.h"
#include "xjq/dh_correction_module.h"
#include "xjq/element_orbital_index.h"
#include "xjq/qm2_parameters.h"

namespace kestro {

namespace {

void line(std::string_view text) {
    units::write_line(6, text);
}

// A switch value of exactly 1 mutes the reports that test it. qm_print_ref and the PDB output do
// not ask, so they are not muted by it.
bool adaptive_silent() {
    return qmmm_module::qmmm_struct.qm_report_switch == 1;
}

// Yields two blanks outside 1..86 instead of indexing past the symbol table, which keeps the
// columns of the caller's line in place.
std::string_view symbol(std::int32_t z) {
    if (z < 1 || z > 86)
        return "  ";
    return elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
}

// The parameter set each reference index stands for.
constexpr std::array<std::pair<int, std::string_view>, 40> citations = {{
    {1, "MNDO, original parameterisation of H, C, N and O"},
    {2, "MNDO parameterisation of lithium"},
    {3, "MNDO parameterisation of beryllium and fluorine"},
    {4, "MNDO parameterisation of boron"},
    {5, "MNDO parameterisation of aluminium"},
    {6, "MNDO parameterisation of silicon"},
    {7, "MNDO parameterisation of phosphorus"},
    {8, "MNDO parameterisation of sulfur"},
    {9, "MNDO parameterisation of chlorine"},
    {10, "MNDO parameterisation of zinc"},
    {11, "MNDO parameterisation of germanium"},
    {12, "MNDO parameterisation of bromine"},
    {13, "MNDO parameterisation of tin"},
    {14, "MNDO parameterisation of iodine"},
    {15, "MNDO parameterisation of mercury"},
    {16, "MNDO parameterisation of lead"},
    {17, "AM1, original parameterisation of H, C, N and O"},
    {18, "AM1 parameterisation of the halogens"},
    {19, "AM1 parameterisation of aluminium"},
    {20, "AM1 parameterisation of silicon"},
    {21, "AM1 parameterisation of phosphorus"},
    {22, "AM1 parameterisation of sulfur"},
    {23, "AM1 parameterisation of zinc"},
    {24, "AM1 parameterisation of germanium"},
    {25, "AM1 parameterisation of mercury"},
    {26, "PM3, original parameterisation"},
    {27, "PM3 parameterisation of the main-group metals"},
    {28, "PM3/CARB1 reparameterisation of H and O for carbohydrates"},
    {29, "PDDG parameterisation of H, C, N and O"},
    {30, "PDDG parameterisation of the halogens"},
    {31, "PDDG/PM3 parameterisation of phosphorus and sulfur"},
    {32, "PM3 parameterisation of iron"},
    {33, "RM1 parameterisation"},
    {34, "PDDG/PM3(08) reparameterisation of H, C, N and O"},
    {35, "PM6 parameterisation"},
    {36, "PM3/ZnB parameterisation of zinc for biological systems"},
    {101, "MNDO/d parameterisation with d orbitals"},
    {102, "AM1/d-PhoT parameterisation of H, O and P for phosphoryl transfer"},
    {103, "AM1 parameterisation of magnesium"},
    {104, "AM1/d parameterisation of magnesium"},
}};

// The reference index the method flags choose for element z.
std::int32_t reference_index(const qmmm_qmtheorymodule::Qmtheorytype& m, std::int32_t z) {
    const auto& t = qm2_parameters::tables;
    if (z < 1 || z > qm2_parameters::nelements)
        return 0;
    // The flags are tried in a fixed order and the first one set decides, so if several were set
    // the earlier test would win.
    if (m.MNDO)
        return t.mndo.ref_index(z);
    if (m.MNDO_D)
        return t.mndod.ref_index(z);
    if (m.AM1)
        return t.am1.ref_index(z);
    if (m.AM1_D)
        return t.am1d.ref_index(z);
    // The PM3 variants replace the parameters of a few elements and share the rest. With
    // PM3_CARB1, hydrogen and oxygen take their index from the variant's table while carbon falls
    // through to plain PM3; with PM3_ZNB only zinc differs. PM3_MAIS uses the plain PM3 index
    // throughout.
    if (m.PM3 || m.PM3_CARB1 || m.PM3_ZNB || m.PM3_MAIS) {
        if (m.PM3_CARB1 && (z == 1 || z == 8))
            return t.pm3carb1.ref_index(z);
        if (m.PM3_ZNB && z == 30)
            return t.pm3znb.ref_index(30);
        return t.pm3.ref_index(z);
    }
    if (m.PM6)
        return t.pm6.ref_index(z);
    if (m.PDDG_PM3)
        return t.pddgpm3.ref_index(z);
    if (m.PDDG_PM3_08)
        return t.pddgpm3_08.ref_index(z);
    if (m.PDDG_MNDO)
        return t.pddgmndo.ref_index(z);
    if (m.RM1)
        return t.rm1.ref_index(z);
    // No citation carries index 0, so an element or method without one ends up on the REFERENCE
    // UNKNOWN line.
    return 0;
}

// Entries of the arrays of a record that are allocated (8 or 4 bytes each).
template <class T> std::int64_t entries(const Allocatable<T>& a) {
    // An unallocated array counts as 0, so a report can ask about arrays that the chosen options
    // never needed.
    return a.allocated() ? a.size() : 0;
}

} // namespace

// Mode 0 prints one line for one element, looked up by ref_index. Any other mode prints the
// general citations picked by the method flags and ignores ref_index and atomic_number, which is
// why qm2_print_info passes zeros for them.
void qm_print_ref(int mode, std::int32_t ref_index, std::int32_t atomic_number,
                  const qmmm_qmtheorymodule::Qmtheorytype& m) {
    if (mode == 0) {
        // A linear search, because the indices are not contiguous: they run from 1 to 36 and go on
        // at 101.
        for (const auto& [index, text] : citations)
            if (index == ref_index) {
                units::write(6, "(a,a2,a,a)", {"| QMMM: ", symbol(atomic_number), ": ", text});
                return;
            }
        units::write(6, "(a,a2,a)", {"| QMMM: ", symbol(atomic_number), ": REFERENCE UNKNOWN."});
        return;
    }
    line("");
    line("| QMMM: Citation for VELMO QMMM Run:");
    line("| QMMM:   the paper describing the semi-empirical QM/MM implementation of this suite");
    if (m.DFTB) {
        line("");
        line("| QMMM: DFTB Calculation - Additional citation for VELMO DFTB QMMM Run:");
        line("| QMMM:   the paper describing the SCC-DFTB QM/MM implementation of this suite");
        line("");
    }
    if (m.DFTB3) {
        line("| QMMM: DFTB3 - Additional citation to follow. Implementation by:");
        line("| QMMM:   the developers of the DFTB3 extension of this suite");
        line("| QMMM:");
        line("| QMMM: DFTB3 method citation: ");
        line("| QMMM:   the paper introducing the third-order DFTB method");
        line("| QMMM:");
        line("| QMMM: DFTB3 dispersion correction [D3(BJ)] and halogen correction not available.");
        line("");
    }
    if (m.DFTB) {
        line("| QMMM: Please cite also the appropriate references for the DFTB parameters");
        line("| QMMM: listed in the manual and on the public web site of the DFTB parameter sets.");
        line("");
    }
    if (m.XTB) {
        line("| QMMM:");
        line("| QMMM: xTB methods and program citation: ");
        line("| QMMM:   the papers introducing the xTB methods and their program");
        line("| QMMM:");
        line("");
    }
}

// Prints the set-up summary in a fixed order: citations, spin state and occupation, Hamiltonian
// with the parameter source of each element, then the optional interface and peptide notes. It
// reads the level counts and the peptide link list from qm2_struct, so those must be settled
// before the call.
void qm2_print_info() {
    if (adaptive_silent())
        return;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& m = nml.qmtheory;
    const auto& q = qmmm_module::qm2_struct;
    const auto& st = qmmm_module::qmmm_struct;
    qm_print_ref(1, 0, 0, m);
    line("");
    constexpr std::array<std::string_view, 6> states = {
        "QMMM: SINGLET STATE CALCULATION", "QMMM: DOUBLET STATE CALCULATION",
        "QMMM: TRIPLET STATE CALCULATION", "QMMM: QUARTET STATE CALCULATION",
        "QMMM: QUINTET STATE CALCULATION", "QMMM: SEXTET STATE CALCULATION"};
    // A multiplicity outside 1..6 has no name in the list, so that line is left out and the
    // occupation lines below still appear.
    if (nml.spin >= 1 && nml.spin <= 6)
        line(states[static_cast<std::size_t>(nml.spin - 1)]);
    if (nml.spin == 1) {
        units::write(6, "(a,i3)",
                     {"QMMM: RHF CALCULATION, NO. OF DOUBLY OCCUPIED LEVELS =", q.closed_count});
    } else {
        line("QMMM: ROHF CALCULATION");
        units::write(6, "(a,i3,a)", {"QMMM: THERE ARE", q.closed_count, " DOUBLY FILLED LEVELS"});
        line("QMMM: AND");
        // The singly occupied levels are the occupied ones that are not doubly filled: 10 occupied
        // and 8 closed levels print as 2.
        units::write(
            6, "(a,i3,a)",
            {"QMMM:          ", q.occupied_count - q.closed_count, " SINGLY OCCUPIED LEVELS"});
    }
    // Citations by element concern the NDDO methods only; DFTB and xTB do not use these tables,
    // and their references come from the mode 1 call above.
    if (!m.DFTB && !m.XTB) {
        line("");
        line("| QMMM: *** Selected Hamiltonian *** ");
        line("| QMMM: " + std::string(qmmm_qmtheorymodule::qmtheorystring(m).view()));
        if (m.PM6) {
            line("| QMMM: PM6 method reference: the paper introducing the PM6 parameterisation");
            line("| QMMM: and unpublished corrections");
        }
        dh_correction_module::dh_correction_info(m);
        line("");
        line("| QMMM: *** Parameter sets in use ***");
        // Bounds the loop at 86, the number of elements in the parameter tables, should the type
        // count be larger.
        const int types = std::min<int>(st.qm_type_count, 86);
        for (int j = 0; j < types; ++j) {
            const std::int32_t z = st.qm_type_atomic_numbers[static_cast<std::size_t>(j)];
            qm_print_ref(0, reference_index(m, z), z, m);
        }
        if (m.PM3_MAIS) {
            line("| QMMM: PM3-MAIS: the paper introducing the MAIS core-core parameter set");
            line("| QMMM: PM3-MAIS: the paper giving its O-H parameters");
        }
    }
    if (st.pair_types_in_use) {
        line("");
        line("| QMMM: *** PM3/MM* (WITH MODIFIED QM-MM INTERFACE) APPLIED ***");
        line("| QMMM: the paper introducing the PM3/MM* QM-MM interface");
    }
    if (nml.peptide_corr) {
        line("QMMM: MOLECULAR MECHANICS CORRECTION APPLIED TO PEPTIDE LINKAGES");
        units::write(6, "(a,i5,a)",
                     {"QMMM: ", q.peptide_link_count, " PEPTIDE LINKAGES HAVE BEEN FOUND:"});
        // Each linkage takes four consecutive atom numbers. The count is held to the complete
        // groups of four actually stored, so an unallocated or short list prints fewer lines
        // instead of being read past its end. With 3 linkages reported and 8 entries stored, 2 are
        // listed.
        const std::int64_t count =
            std::min<std::int64_t>(q.peptide_link_count, entries(q.peptide_link_atoms) / 4);
        for (std::int64_t k = 0; k < count; ++k)
            units::write(6, "(a,i4,a,i4,a,i4,a,i4)",
                         {"QMMM:    ", q.peptide_link_atoms(4 * k + 1), " - ",
                          q.peptide_link_atoms(4 * k + 2), " - ", q.peptide_link_atoms(4 * k + 3),
                          " - ", q.peptide_link_atoms(4 * k + 4)});
    }
}

// Handles the table on unit 6 and the PDB file independently. The table needs print_coords or a
// verbosity above 1 and obeys the adaptive switch; the file depends on writepdb alone.
void qm_print_coords(std::int32_t nstep, bool print_coords) {
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& st = qmmm_module::qmmm_struct;
    // Never goes beyond the atoms whose three coordinates are stored, so an unallocated position
    // array gives an empty table.
    const int nlinked = std::min<std::int64_t>(st.nquant_plus_nlink, entries(st.qm_positions) / 3);
    if ((print_coords || nml.verbosity > 1) && !adaptive_silent()) {
        line("");
        line("  QMMM: QM Region Cartesian Coordinates (*=link atom) ");
        units::write(6, "('  QMMM: QM_NO.   MM_NO.',2X,'ATOM',9X,'X',9X,'Y',9X,'Z')", {});
        for (int i = 1; i <= nlinked; ++i) {
            const double x = st.qm_positions(3 * (i - 1) + 1), y = st.qm_positions(3 * (i - 1) + 2),
                         z = st.qm_positions(3 * (i - 1) + 3);
            const std::string_view el = symbol(st.qm_atomic_number_list(i));
            // Atoms after nquant are link atoms and have no MM atom number to look up. Their
            // format leaves that column blank and puts the star in the last of the six spaces
            // before the symbol, so symbols and coordinates stay aligned with the rows above.
            if (i <= st.nquant)
                units::write(6, "(a,i6,2x,i7,6x,a2,3x,3f10.4)",
                             {"  QMMM:", i, st.qm_atom_number_list(i), el, x, y, z});
            else
                units::write(6, "(a,i6,2x,7x,5x,a,a2,3x,3f10.4)", {"  QMMM:", i, "*", el, x, y, z});
        }
    }
    if (nml.writepdb) {
        // With vsolv below 1 the same file name is used at every call and nothing is announced.
        // Otherwise the step number is appended, so step 250 writes qmmm_region.pdb.250 and each
        // step keeps its own file.
        if (nml.vsolv < 1) {
            qm_write_pdb("qmmm_region.pdb");
            return;
        }
        const std::string name = "qmmm_region.pdb." + std::to_string(nstep);
        // The name is written as the 256-character field it is held in.
        std::string field = name;
        // Pads with blanks to 256 characters and never shortens a longer name. Only the printed
        // line uses the padded text; the file is opened under the plain name.
        field.resize(std::max<std::size_t>(field.size(), 256), ' ');
        units::write(6, "(a,a)", {"QMMM: Writing QM coordinates to PDB file: ", field});
        qm_write_pdb(name);
    }
}

// Writes a minimal PDB file, one ATOM record for each QM or link atom between REMARK and END. The
// unit number is fixed, so unit 23 must not be in use elsewhere during the call; it is closed
// again before returning.
void qm_write_pdb(std::string_view name) {
    const auto& st = qmmm_module::qmmm_struct;
    constexpr int unit = 23;
    vxopen(unit, trim_right(name), "R", "F", "W");
    units::write_line(unit, "REMARK");
    const int nlinked = std::min<std::int64_t>(st.nquant_plus_nlink, entries(st.qm_positions) / 3);
    for (int k = 1; k <= nlinked; ++k) {
        const std::string atom_name = "  " + std::string(symbol(st.qm_atomic_number_list(k)));
        // The widths follow the fixed PDB columns: the serial number ends in column 11, the name
        // fills 13 to 16 and the coordinates start at 31. All atoms go into a single residue QMR
        // with number 1.
        units::write(unit, "('ATOM',2X,I5,1X,A4,1X,'QMR ',1X,I4,4X,3F8.3)",
                     {k, atom_name, 1, st.qm_positions(3 * (k - 1) + 1),
                      st.qm_positions(3 * (k - 1) + 2), st.qm_positions(3 * (k - 1) + 3)});
    }
    units::write_line(unit, "END");
    units::close(unit);
}

// Adds up the bytes of the QM work arrays. Most rows use the present array sizes, so a call made
// before allocation would report too little; others are computed from natom, npair and the QM atom
// count. Some rows appear only when their option is on, while others stay in the table and show 0
// bytes.
void qm_print_dyn_mem(std::int32_t natom, std::int32_t npair) {
    if (adaptive_silent())
        return;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& st = qmmm_module::qmmm_struct;
    const auto& q = qmmm_module::qm2_struct;
    const auto& e = qmmm_module::qmewald;
    const auto& gb = qmmm_module::qm_gb;
    const auto& s = qmmm_module::qmmm_scratch;
    // Widened to 64 bits here so that the byte products further down cannot overflow a 32-bit
    // integer in a large system.
    const std::int64_t na = natom, nq = st.nquant_plus_nlink;
    std::int64_t total = 0;
    // Printing and summing happen together, so the total at the end is exactly the sum of the rows
    // shown, and a new row needs no second change.
    auto row = [&](std::string_view label, std::int64_t bytes) {
        units::write(6, "(a,a30,a,i12,a)", {"| QMMM: ", label, " : ", bytes, " bytes"});
        total += bytes;
    };
    const std::string dashes = "| QMMM: " + std::string(51, '-');
    line("");
    line("| QMMM: Estimated QM Dynamic Memory Usage (per thread)");
    line(dashes);
    row("QM Atom Type Info", 8 * entries(st.qm_atom_type_index) + 688);
    row("QM RESP Charge Storage", 8 * entries(st.qm_topology_charges));
    row("QM Atom Number List", 4 * entries(st.qm_atom_number_list));
    row("Link Atom Pairs", st.nlink > 0 ? 8 * entries(st.link_partner_saved_coords) +
                                              4 * entries(st.link_atom_pairs) +
                                              8 * entries(st.link_partner_charges)
                                        : 0);
    if (nml.peptide_corr && q.peptide_link_count > 0)
        row("Peptide Linkage Identity", 4 * entries(q.peptide_link_atoms));
    row("QM Atomic Number List", 4 * entries(st.qm_atomic_number_list));
    row("QM-MM Pair List", 4 * entries(st.qm_mm_pair_list));
    // The mask entries are counted as one byte each, unlike the 4- and 8-byte arrays around them.
    row("QM Atom Mask", entries(st.qm_atom_mask) + entries(st.link_partner_mask));
    row("QM Coordinate Arrays", 8 * entries(st.qm_positions) + 32 * na);
    row("Scaled MM Charge Array", 8 * entries(st.mm_charges_scaled));
    row("SCF Mulliken Charge Storage", 8 * entries(q.scf_mchg));
    if (nml.qm_ewald > 0) {
        std::int64_t n = entries(e.k_prefac) + entries(e.k_grad_prefac) + entries(e.k_vec) +
                         entries(e.qm_ktable);
        // These two arrays are counted only when the reciprocal part is not handled by PME.
        if (!nml.qm_pme)
            n += entries(e.ktable) + entries(e.mm_recip_grad);
        row("QM Ewald Arrays", 8 * n);
    }
    if (nml.qmgb == 2)
        row("QM GB Arrays",
            8 * static_cast<std::int64_t>(gb.qmqm_onefij.size() + gb.gb_mm_pot.size() +
                                          gb.gb_qm_pot.size() + gb.qmqm_kappafij.size()) +
                4 * static_cast<std::int64_t>(gb.qmqm_gb_list.size()));
    // Three 8-byte components make 24 bytes per atom, for the whole system and, when qmmm_int is
    // not 0, once more for the QM atoms: 1000 atoms with 20 in the QM region give 24480 bytes.
    row("QM Force Arrays", 24 * na + (nml.qmmm_int != 0 ? 24 * nq : 0));
    row("Density Matrix", 8 * entries(q.density_matrix));
    row("Density Matrix Copies",
        8 * (entries(q.density_copy_1) + entries(q.density_copy_2) +
             (nml.density_predict == 1 ? entries(q.density_history_1) + entries(q.density_history_2)
                                       : 0)));
    row("Fock2 Density Matrix Workspace", 128 * nq);
    row("Fock Matrix", 8 * entries(q.fock_matrix));
    if (nml.fock_predict == 1)
        row("Fock Matrix Copies", 8 * (entries(q.fock_history_1) + entries(q.fock_history_2) +
                                       entries(q.fock_history_3) + entries(q.fock_history_4)));
    row("Eigen Vector Storage", nml.qmtheory.DFTB ? 0 : 8 * entries(q.mo_coefficients));
    row("QM-QM Elec Repulsion Integrals",
        nml.qmqm_erep_incore ? 8 * entries(q.qmqm_erep_store) : 0);
    row("QM 2-Elec Repulsion Integrals", 8 * entries(q.two_electron_integrals));
    row("1-Electron Matrix", 8 * entries(q.one_electron_matrix));
    std::int64_t reals = 0, ints = 0;
    // Visits the arrays of the parameter structure through a generic callback, so the count
    // follows whatever list for_each_array walks. The type is tested at compile time: arrays of
    // double are summed as reals and all others as 4-byte integers.
    qm2_params_module::for_each_array(qmmm_module::qm2_params, [&](auto& a) {
        using T = typename std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Allocatable<double>>)
            reals += entries(a);
        else
            ints += entries(a);
    });
    row("_REAL_ parameter storage", 8 * reals);
    row("integer parameter storage", 4 * ints);
    const std::int64_t p = npair;
    // Takes 88 bytes for each stored pair and the smaller of two bounds on their number: one from
    // the pair list, one from every MM atom paired with every QM atom. With npair = 1000, 20 QM
    // atoms and 5000 atoms in all, the bounds are 21000 and 99600, so the row shows 1848000 bytes.
    row("QM-MM RIJ Eqns storage",
        nml.qmmmrij_incore ? 88 * std::min(p + p * nq, (na - nq) * nq) : 0);
    row("_REAL_ Scratch arrays",
        8 * (entries(s.diag_workspace) + entries(s.lapack_real_work) + entries(s.pseudo_matrix_1) +
             entries(s.pseudo_matrix_2) + entries(s.pseudo_vector_1) + entries(s.pseudo_vector_2) +
             entries(s.pseudo_vector_3) + entries(s.pme_gradient) + entries(s.real_per_atom)));
    row("Integer Scratch arrays",
        4 * (entries(s.lapack_int_work) + entries(s.pseudo_pair_list) + entries(s.int_per_atom)));
    line(dashes);
    // Divides by 1024 * 1024, so a total of 3145728 bytes prints as 3.000.
    units::write(6, "(a,f10.3,a)",
                 {"| QMMM:        Total Dynamic Memory Usage: ",
                  static_cast<double>(total) / 1048576.0, " Mb"});
}

} // namespace kestro
