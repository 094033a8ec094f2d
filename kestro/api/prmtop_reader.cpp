/*
 * Reads a topology file section by section into a Prmtop_struct, sizing arrays from counts that
 * were read earlier. Control runs from read_prmtop_file through read_record to read_head, then the
 * standard sections, then the CHARMM and CMAP ones when the title section asks for them. The
 * readers share one Sections object, which holds the layout of the section looked up last, so each
 * read must directly follow its own look-up. Problems with the content travel as Unreadable up to
 * read_prmtop_file, which empties the record and turns them into a return code.
 */
#include "kestro/api/prmtop_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "kestro/api/setup.h"
#include "kestro/core/pointer_words.h"
#include "kestro/input/topology_checks.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/section_data.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro::prmtop_type {
namespace {

constexpr int out = units::run_log;
// The set-up in setup.cpp uses the same unit number and closes it when it ends, so the two share
// one open topology file at most.
constexpr int topology_unit = 8;
// Must equal the number of entries in pointer_slots. A larger value would compile but leave null
// member pointers at the end, which read_head would then write through.
constexpr std::int32_t pointers_count = 33;
constexpr std::int32_t max_cmap_types = 99; // the grid sections carry two-digit numbers

// The topology cannot be read into the record; the record is emptied and the flag is -1.
struct Unreadable {};

using Count = std::int32_t Prmtop_struct::*;
// Entry k names the field that takes the k-th integer of the POINTERS section, counted from 0, so
// the order here is the file's order. For example p[0] goes to natom, p[27] to ifbox and p[32] to
// c4pairwise. Swapping two entries would silently swap two counts.
constexpr std::array<Count, pointers_count> pointer_slots = {
    &Prmtop_struct::natom,       &Prmtop_struct::ntypes,      &Prmtop_struct::nbonh,
    &Prmtop_struct::mbona,       &Prmtop_struct::ntheth,      &Prmtop_struct::mtheta,
    &Prmtop_struct::nphih,       &Prmtop_struct::mphia,       &Prmtop_struct::pointers_9,
    &Prmtop_struct::nparm,       &Prmtop_struct::nnb,         &Prmtop_struct::nres,
    &Prmtop_struct::nbona,       &Prmtop_struct::ntheta,      &Prmtop_struct::nphia,
    &Prmtop_struct::numbnd,      &Prmtop_struct::numang,      &Prmtop_struct::nptra,
    &Prmtop_struct::natyp,       &Prmtop_struct::nphb,        &Prmtop_struct::pointers_21,
    &Prmtop_struct::pointers_22, &Prmtop_struct::pointers_23, &Prmtop_struct::pointers_24,
    &Prmtop_struct::pointers_25, &Prmtop_struct::pointers_26, &Prmtop_struct::pointers_27,
    &Prmtop_struct::ifbox,       &Prmtop_struct::nmxrs,       &Prmtop_struct::ifcap,
    &Prmtop_struct::numextra,    &Prmtop_struct::ncopy,       &Prmtop_struct::c4pairwise,
};

// Section look-ups and reads on the topology unit, each read taking exactly its count with the
// section's own layout.
class Sections {
public:
    // Keeps a reference only, so the record must outlive this object.
    explicit Sections(Prmtop_struct& record) : r_(record) {}

    // A successful look-up leaves the section's layout in fmt_ for the read that follows. Looking
    // up another section in between would make that read use the wrong layout.
    bool find(std::string_view flag) {
        int status = 0;
        nxtsec(topology_unit, out, 1, "(12I6)", flag, fmt_, status);
        return status == Section_locator::found;
    }
    // For sections the record cannot do without: absence unwinds to read_prmtop_file, which
    // reports -1.
    void require(std::string_view flag) {
        if (!find(flag))
            throw Unreadable{};
    }

    // Entries of an array of `count` items of `width` values: a count of 0 or less gives none, a
    // length beyond 32-bit lengths refuses the topology.
    static std::int64_t length(std::string_view flag, std::int64_t count, std::int64_t width = 1) {
        // Both factors are tested because CMAP grids pass the resolution twice: -24 times -24
        // would otherwise look like a valid 576 entries.
        if (count <= 0 || width <= 0)
            return 0;
        // The product is formed in 64 bits so that the limit test sees its true value: 800000000
        // bonds of width 3 give 2400000000, above the limit of 2147483647, and are refused instead
        // of wrapping.
        const std::int64_t n = count * width;
        if (n > std::numeric_limits<std::int32_t>::max()) {
            units::write_line(out, "ERROR: topology section \"" + std::string(flag) +
                                       "\" would hold " + std::to_string(n) +
                                       " entries, more than 32-bit lengths allow");
            throw Unreadable{};
        }
        return n;
    }

    template <class T> static void create(Allocatable<T>& a, std::int64_t n) {
        // Running out of memory goes through mexit and not through Unreadable, so it is not
        // reported as the -1 of a bad topology.
        if (!a.allocate(n)) {
            const long long bytes = static_cast<long long>(n) * static_cast<long long>(sizeof(T));
            units::write_line(out, "Error: cannot allocate " + std::to_string(bytes) +
                                       " bytes for a topology record array");
            mexit(out, 1);
        }
    }

    // Takes exactly v.size() integers from the section found last; the caller must have looked it
    // up and checked that it is there.
    void read(std::span<std::int32_t> v) {
        guarded([&](ffmt::Line_source& s) { ffmt::read_ints(fmt_.trimmed(), s, v); });
    }
    // The POINTERS counts, of which the section may hold fewer: the rest are 0.
    void read_pointers(std::span<std::int32_t> v) {
        guarded([&](ffmt::Line_source& s) {
            read_held_ints(fmt_.trimmed(), s, "POINTERS", v, pointer_words::least_pointers);
        });
    }
    void read(std::span<double> v) {
        guarded([&](ffmt::Line_source& s) { ffmt::read_reals(fmt_.trimmed(), s, v); });
    }
    // The whole section found last, which must hold exactly v's count.
    template <class T> void read_whole(std::string_view flag, std::span<T> v) {
        counted(flag, std::ssize(v), [&](ffmt::Line_source& s) {
            // Every element type other than double goes to the integer reader, so character arrays
            // must come in through names instead.
            if constexpr (std::is_same_v<T, double>)
                ffmt::read_reals(fmt_.trimmed(), s, v);
            else
                ffmt::read_ints(fmt_.trimmed(), s, v);
        });
    }
    // Names of 4 characters, stored one character after another.
    void read_names(std::string_view flag, Allocatable<char>& a) {
        // The array counts characters while the section counts names: 10 atoms make an array of 40
        // characters, read as 10 names.
        counted(flag, a.size() / 4, [&](ffmt::Line_source& s) {
            kestro::read_names(fmt_.trimmed(), s, flag, a.data(), a.size() / 4, 4);
        });
    }
    // Uses the fixed layout (A80) and not the one held in fmt_, but still depends on the title
    // section having just been found.
    void read_title(Fixed_text<80>& title) {
        guarded([&](ffmt::Line_source& s) { ffmt::read("(A80)", s, {&title}); });
    }

    // An array section: `required` sections refuse the topology when absent, the others leave
    // the array absent. The array is created once the section is found.
    template <class T>
    void array(std::string_view flag, Allocatable<T> Prmtop_struct::*field, std::int64_t count,
               bool required) {
        // The length is worked out before the look-up, so a count beyond the limit refuses the
        // topology even when an optional section is absent.
        const std::int64_t n = length(flag, count);
        if (!find(flag)) {
            if (required)
                throw Unreadable{};
            return;
        }
        // A section that is present with a count of 0 still gets an array created with no entries,
        // which differs from the untouched array of an absent section.
        Allocatable<T>& a = r_.*field;
        create(a, n);
        read_whole(flag, std::span<T>(a.data(), static_cast<std::size_t>(a.size())));
    }
    // Name sections have no optional form: a missing one refuses the topology. The width of 4
    // turns the number of names into characters.
    void names(std::string_view flag, Allocatable<char> Prmtop_struct::*field, std::int32_t count) {
        const std::int64_t n = length(flag, count, 4);
        require(flag);
        Allocatable<char>& a = r_.*field;
        create(a, n);
        read_names(flag, a);
    }
    // Integers of a section into scalar fields, in order.
    template <std::size_t N> void integers(const std::array<std::int32_t*, N>& to) {
        // Values go through a local buffer, so no target field changes unless the whole read
        // succeeds.
        std::array<std::int32_t, N> v{};
        read(std::span<std::int32_t>(v));
        for (std::size_t k = 0; k < N; ++k)
            *to[k] = v[k];
    }

private:
    // A section that does not hold its count refuses the topology.
    template <class F> void counted(std::string_view flag, std::int64_t count, F&& body) {
        // Unlike guarded, this hands the flag and the expected count to the source, which lets a
        // section of the wrong size be noticed. Both helpers turn the same two exception types
        // into Unreadable and let others pass, so that a Fatal_exit reaches its own handler in
        // read_prmtop_file.
        try {
            Section_source src(topology_unit, fmt_.trimmed(), flag, count);
            src.run(body);
        } catch (const ffmt::Read_error&) {
            throw Unreadable{};
        } catch (const std::invalid_argument&) {
            throw Unreadable{};
        }
    }
    // For reads whose amount is set by the destination alone, such as the title, POINTERS and
    // small groups of scalars.
    template <class F> void guarded(F&& body) {
        try {
            Unit_line_source src(topology_unit);
            body(src);
        } catch (const ffmt::Read_error&) {
            throw Unreadable{};
        } catch (const std::invalid_argument&) {
            throw Unreadable{};
        }
    }

    Prmtop_struct& r_;
    // Overwritten by look-ups and read by nearly every read method, this is the hidden link
    // between find and the read after it.
    Section_format fmt_;
};

// A dihedral scale factor table: the section's values, or `fallback` for every type.
void scale_factors(Sections& s, Prmtop_struct& r, std::string_view flag,
                   Allocatable<double> Prmtop_struct::*field, double fallback) {
    const std::int64_t n = Sections::length(flag, r.nptra);
    Allocatable<double>& a = r.*field;
    // The array is created whether or not the section exists, so later code finds one factor per
    // dihedral type in either case. With nptra = 5 and no section, it holds five copies of the
    // fallback.
    const bool present = s.find(flag);
    Sections::create(a, n);
    if (present)
        s.read_whole(flag, std::span<double>(a.data(), static_cast<std::size_t>(a.size())));
    else
        std::fill(a.begin(), a.end(), fallback);
}

// Fills the title, the counts and ipol, on which the sizes and choices of the later readers
// depend, so it must run first.
void read_head(Sections& s, Prmtop_struct& r) {
    // CTITLE is tried first, so a file holding both titles counts as CHARMM. The flag set here
    // decides in read_record whether the CHARMM and CMAP sections are read.
    if (s.find("CTITLE"))
        r.charmm_active = 1;
    else if (s.find("TITLE"))
        r.charmm_active = 0;
    else
        throw Unreadable{};
    s.read_title(r.title);

    s.require("POINTERS");
    // Starts at zero, and read_pointers may fill fewer than 33 entries; trailing fields such as
    // c4pairwise are then 0.
    std::array<std::int32_t, pointers_count> p{};
    s.read_pointers(std::span<std::int32_t>(p));
    for (std::size_t k = 0; k < p.size(); ++k)
        r.*pointer_slots[k] = p[k];
    std::int32_t ierr = 0;
    // Only the presence of these sections matters here. The look-ups replace the held layout, so
    // they must come after the POINTERS values have been read.
    const topology_checks::Word_32_sections held{s.find("1-2 LIST"), s.find("LES_NTYP"),
                                                 s.find("LENNARD_JONES_DCOEF")};
    // This check must pass before c4pairwise is used, since that count sizes the
    // LENNARD_JONES_DCOEF and LENNARD_JONES_DVALUE arrays later.
    if (!topology_checks::pair_list_words(held, r.ncopy, r.c4pairwise, ierr))
        throw Unreadable{};
    // The counts size the record's arrays before their sections are found.
    std::error_code no_size;
    // The error-code form does not throw when the size cannot be had. A filesystem exception would
    // match neither handler in read_prmtop_file and would leave the unit open; instead the size
    // check below is skipped.
    const auto bytes = std::filesystem::file_size(units::name_of(topology_unit), no_size);
    // Lists the POINTERS counts that size arrays in the readers below. Counts such as mbona and
    // mtheta size nothing here and are left out. A new array sized by another pointer needs its
    // count added.
    const topology_checks::Named_count counts[] = {
        {"natom", r.natom},   {"ntypes", r.ntypes},
        {"nbonh", r.nbonh},   {"ntheth", r.ntheth},
        {"nphih", r.nphih},   {"nnb", r.nnb},
        {"nres", r.nres},     {"nbona", r.nbona},
        {"ntheta", r.ntheta}, {"nphia", r.nphia},
        {"numbnd", r.numbnd}, {"numang", r.numang},
        {"nptra", r.nptra},   {"natyp", r.natyp},
        {"nphb", r.nphb},     {"c4pairwise", r.c4pairwise}};
    if (!no_size &&
        !topology_checks::counts_fit_file(ierr, static_cast<std::int64_t>(bytes), counts))
        throw Unreadable{};

    // Optional, and read early because ipol selects sections later: 1 looks for POLARIZABILITY
    // only, 2 or more also for DIPOLE_DAMP_FACTOR.
    if (s.find("IPOL"))
        s.integers<1>({&r.ipol});
}

// Scalars that size or select an array are read before it, so sections cannot be reordered freely.
// Sections marked skip leave their array absent when missing; those marked fail refuse the
// topology.
void read_standard_sections(Sections& s, Prmtop_struct& r) {
    using P = Prmtop_struct;
    // 32-bit arithmetic as the counts are given; a negative count sizes nothing.
    const std::int64_t ntypes = std::max(r.ntypes, 0);
    // One entry per unordered pair of types, a type with itself included: 4 types give 4 * 5 / 2 =
    // 10 coefficients, while the full square index table below has 16 entries.
    const std::int64_t nttyp = Sections::length("LENNARD_JONES_ACOEF", ntypes * (ntypes + 1) / 2);
    const std::int64_t ntypes2 = Sections::length("NONBONDED_PARM_INDEX", ntypes, ntypes);
    constexpr bool fail = true, skip = false;

    s.names("ATOM_NAME", &P::atom_name, r.natom);
    s.array("CHARGE", &P::charge, r.natom, fail);
    s.array("ATOMIC_NUMBER", &P::atomic_number, r.natom, skip);
    s.array("MASS", &P::mass, r.natom, fail);
    s.array("ATOM_TYPE_INDEX", &P::atom_type_index, r.natom, fail);
    s.array("NUMBER_EXCLUDED_ATOMS", &P::number_excluded_atoms, r.natom, fail);
    s.array("NONBONDED_PARM_INDEX", &P::nonbonded_parm_index, ntypes2, fail);
    s.names("RESIDUE_LABEL", &P::residue_label, r.nres);
    s.array("RESIDUE_POINTER", &P::residue_pointer, r.nres, fail);
    s.array("BOND_FORCE_CONSTANT", &P::bond_force_constant, r.numbnd, fail);
    s.array("BOND_EQUIL_VALUE", &P::bond_equil_value, r.numbnd, fail);
    s.array("ANGLE_FORCE_CONSTANT", &P::angle_force_constant, r.numang, fail);
    s.array("ANGLE_EQUIL_VALUE", &P::angle_equil_value, r.numang, fail);
    s.array("DIHEDRAL_FORCE_CONSTANT", &P::dihedral_force_constant, r.nptra, fail);
    s.array("DIHEDRAL_PERIODICITY", &P::dihedral_periodicity, r.nptra, fail);
    s.array("DIHEDRAL_PHASE", &P::dihedral_phase, r.nptra, fail);
    scale_factors(s, r, "SCEE_SCALE_FACTOR", &P::scee_scale_factor, 1.2);
    scale_factors(s, r, "SCNB_SCALE_FACTOR", &P::scnb_scale_factor, 2.0);
    s.array("SOLTY", &P::solty, r.natyp, fail);
    s.array("LENNARD_JONES_ACOEF", &P::lennard_jones_acoef, nttyp, fail);
    s.array("LENNARD_JONES_BCOEF", &P::lennard_jones_bcoef, nttyp, fail);
    s.array("LENNARD_JONES_CCOEF", &P::lennard_jones_ccoef, nttyp, skip);
    // Three integers or reals per c4pairwise entry, whereas LENNARD_JONES_DVALUE has one: 2
    // entries give 6 and 2 values.
    s.array("LENNARD_JONES_DCOEF", &P::lennard_jones_dcoef,
            Sections::length("LENNARD_JONES_DCOEF", r.c4pairwise, 3), skip);
    s.array("LENNARD_JONES_DVALUE", &P::lennard_jones_dvalue, r.c4pairwise, skip);
    s.array("EXPVDWMODEL_BETA", &P::expvdwmodel_beta, nttyp, skip);
    s.array("EXPVDWMODEL_A", &P::expvdwmodel_a, nttyp, skip);
    s.array("EXPVDWMODEL_B", &P::expvdwmodel_b, nttyp, skip);
    // Term tables are flat, with width values per term: 100 bonds of width 3 are 300 integers. The
    // product is checked here, and array then takes it as a plain count.
    const auto terms = [&](std::string_view flag, Allocatable<std::int32_t> P::*field,
                           std::int32_t count, std::int64_t width) {
        s.array(flag, field, Sections::length(flag, count, width), fail);
    };
    terms("BONDS_INC_HYDROGEN", &P::bonds_inc_hydrogen, r.nbonh, 3);
    terms("BONDS_WITHOUT_HYDROGEN", &P::bonds_without_hydrogen, r.nbona, 3);
    terms("ANGLES_INC_HYDROGEN", &P::angles_inc_hydrogen, r.ntheth, 4);
    terms("ANGLES_WITHOUT_HYDROGEN", &P::angles_without_hydrogen, r.ntheta, 4);
    terms("DIHEDRALS_INC_HYDROGEN", &P::dihedrals_inc_hydrogen, r.nphih, 5);
    terms("DIHEDRALS_WITHOUT_HYDROGEN", &P::dihedrals_without_hydrogen, r.nphia, 5);
    s.array("EXCLUDED_ATOMS_LIST", &P::excluded_atoms_list, r.nnb, fail);
    s.array("HBOND_ACOEF", &P::hbond_acoef, r.nphb, fail);
    s.array("HBOND_BCOEF", &P::hbond_bcoef, r.nphb, fail);
    s.array("HBCUT", &P::hbcut, r.nphb, fail);
    s.names("VELMO_ATOM_TYPE", &P::velmo_atom_type, r.natom);
    s.names("TREE_CHAIN_CLASSIFICATION", &P::tree_chain_classification, r.natom);
    s.array("JOIN_ARRAY", &P::join_array, r.natom, fail);
    s.array("IROTAT", &P::irotat, r.natom, fail);

    if (r.ifbox > 0) {
        s.require("SOLVENT_POINTERS");
        // The second of these three values sizes ATOMS_PER_MOLECULE on the next step, so this read
        // has to come first.
        s.integers<3>({&r.solvent_pointers[0], &r.solvent_pointers[1], &r.solvent_pointers[2]});
        s.array("ATOMS_PER_MOLECULE", &P::atoms_per_molecule, r.solvent_pointers[1], fail);
    }
    if (r.ifcap == 1) {
        s.require("CAP_INFO");
        s.integers<1>({&r.natcap});
        s.require("CAP_INFO2");
        // The four reals are read in one go and then handed out by position: cutcap first, then
        // the x, y and z fields.
        std::array<double, 4> cap{};
        s.read(std::span<double>(cap));
        r.cutcap = cap[0];
        r.xcap = cap[1];
        r.ycap = cap[2];
        r.zcap = cap[3];
    }
    s.array("RADII", &P::radii, r.natom, skip);
    s.array("SCREEN", &P::screen, r.natom, skip);
    if (r.ipol > 0)
        s.array("POLARIZABILITY", &P::polarizability, r.natom, skip);
    if (r.ipol > 1)
        s.array("DIPOLE_DAMP_FACTOR", &P::dipole_damp_factor, r.natom, skip);
    s.array("TI_MASS", &P::ti_mass, r.natom, skip);
    // The result is kept because the LES_TYPE look-up comes before it is needed. LES_FAC is a
    // square table, so les_ntyp = 3 gives 9 factors. If the factor section exists without a
    // positive type count, the array is created empty and not left absent.
    const bool les = s.find("LES_NTYP");
    if (les)
        s.integers<1>({&r.les_ntyp});
    s.array("LES_TYPE", &P::les_type, r.natom, skip);
    // Without a type count (or with one the set-up refuses by name) there are no factors,
    // whatever a factor section holds.
    if (les && r.les_ntyp > 0)
        s.array("LES_FAC", &P::les_fac,
                Sections::length("LES_FAC", std::max(r.les_ntyp, 0), std::max(r.les_ntyp, 0)),
                skip);
    else if (s.find("LES_FAC"))
        Sections::create(r.les_fac, 0);
    s.array("LES_CNUM", &P::les_cnum, r.natom, skip);
    s.array("LES_ID", &P::les_id, r.natom, skip);
}

// Runs only for topologies with a CTITLE section, and every section here is required. The counts
// come from their own small sections and not from POINTERS, so each must be read before the arrays
// it sizes.
void read_charmm_sections(Sections& s, Prmtop_struct& r) {
    using P = Prmtop_struct;
    constexpr bool fail = true;
    // Clamped before the pair formula, because a negative count would give a positive result: -3 *
    // -2 / 2 is 3.
    const std::int64_t ntypes = std::max(r.ntypes, 0);
    const std::int64_t nttyp =
        Sections::length("LENNARD_JONES_14_ACOEF", ntypes * (ntypes + 1) / 2);

    s.require("CHARMM_UREY_BRADLEY_COUNT");
    s.integers<2>({&r.charmm_nub, &r.charmm_nubtypes});
    s.require("CHARMM_NUM_IMPROPERS");
    s.integers<1>({&r.charmm_nimphi});
    s.require("CHARMM_NUM_IMPR_TYPES");
    s.integers<1>({&r.charmm_nimprtypes});
    s.array("CHARMM_IMPROPER_FORCE_CONSTANT", &P::charmm_improper_force_constant,
            r.charmm_nimprtypes, fail);
    s.array("CHARMM_IMPROPER_PHASE", &P::charmm_improper_phase, r.charmm_nimprtypes, fail);
    // Five integers per improper, so 40 impropers need 200 entries.
    s.array("CHARMM_IMPROPERS", &P::charmm_impropers,
            Sections::length("CHARMM_IMPROPERS", r.charmm_nimphi, 5), fail);
    s.array("LENNARD_JONES_14_ACOEF", &P::lennard_jones_14_acoef, nttyp, fail);
    s.array("LENNARD_JONES_14_BCOEF", &P::lennard_jones_14_bcoef, nttyp, fail);
    s.array("CHARMM_UREY_BRADLEY", &P::charmm_urey_bradley,
            Sections::length("CHARMM_UREY_BRADLEY", r.charmm_nub, 3), fail);
    s.array("CHARMM_UREY_BRADLEY_EQUIL_VALUE", &P::charmm_urey_bradley_equil_value,
            r.charmm_nubtypes, fail);
    s.array("CHARMM_UREY_BRADLEY_FORCE_CONSTANT", &P::charmm_urey_bradley_force_constant,
            r.charmm_nubtypes, fail);
}

// The grids of the CMAP types one after another, type t right after type t - 1.
void read_cmap_sections(Sections& s, Prmtop_struct& r) {
    using P = Prmtop_struct;
    // A CHARMM topology may lack CMAP terms, in which case the arrays stay absent. Once the count
    // section is found, the sections that go with it are required.
    if (!s.find("CHARMM_CMAP_COUNT"))
        return;
    s.integers<2>({&r.cmap_term_count, &r.cmap_type_count});
    s.array("CHARMM_CMAP_RESOLUTION", &P::cmap_resolution, r.cmap_type_count, true);

    std::int64_t total = 0;
    // A first pass adds up the grid sizes so that one array can hold them all: two types of
    // resolution 24 give 576 + 576 = 1152 values.
    for (std::int32_t n : r.cmap_resolution)
        total += Sections::length("CHARMM_CMAP_PARAMETER_", n, n);
    Sections::create(r.cmap_grid, Sections::length("CHARMM_CMAP_PARAMETER_", total));
    std::int64_t start = 0;
    // Types are numbered from 1, both in the section names and in the index into cmap_resolution.
    for (std::int32_t t = 1; t <= r.cmap_type_count; ++t) {
        // Type 100 would need three digits, so a topology with more than 99 types is refused when
        // the loop gets there.
        if (t > max_cmap_types)
            throw Unreadable{};
        char flag[32];
        // Type 1 gives the suffix 01. The name takes 24 characters and a terminator, which fits
        // the buffer of 32.
        std::snprintf(flag, sizeof flag, "CHARMM_CMAP_PARAMETER_%02d", t);
        s.require(flag);
        // The same computation as in the summing pass, so start ends exactly at total and no grid
        // reaches past the array.
        const std::int64_t n = Sections::length(flag, r.cmap_resolution(t), r.cmap_resolution(t));
        s.read(std::span<double>(r.cmap_grid.data() + start, static_cast<std::size_t>(n)));
        start += n;
    }
    s.array("CHARMM_CMAP_INDEX", &P::cmap_index,
            Sections::length("CHARMM_CMAP_INDEX", r.cmap_term_count, 6), true);
}

// The order matters: read_head supplies the counts for everything after it. The unsupported kinds
// are tested last, after the arrays are filled, and refusing them relies on the caller to empty
// the record.
void read_record(Prmtop_struct& r) {
    Sections s(r);
    read_head(s, r);
    read_standard_sections(s, r);
    if (r.charmm_active == 1) {
        read_charmm_sections(s, r);
        read_cmap_sections(s, r);
    }
    // Topologies of the AMOEBA force field, and CMAP corrections outside the CHARMM sections,
    // hold terms the record has no place for.
    if (s.find("AMOEBA_FORCEFIELD"))
        throw Unreadable{};
    if (s.find("CMAP_COUNT")) {
        units::write_line(out, "ERROR: topology section \"CMAP_COUNT\": the topology record has "
                               "no place for CMAP terms outside the CHARMM sections");
        throw Unreadable{};
    }
}

} // namespace

void read_prmtop_file(const char* filename, Prmtop_struct& record, std::int32_t& ierr) {
    ierr = 0;
    // Cuts the field at the first NUL, if there is one, and then drops trailing blanks.
    const std::string name = kestro_api::file_name_from_field(filename);
    // Opening comes before the old arrays are released, which is what keeps the caller's record
    // intact when the file cannot be opened.
    if (!units::open(topology_unit, name, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind)) {
        ierr = 1;
        return;
    }
    nxtsec_silence();
    nxtsec_crd_silence();
    reml2.rescan_request = 1;
    // Arrays of an earlier read are released, not kept beside the new ones.
    destroy_prmtop_struct(record);
    // Both failure paths share this, so neither can leave a half-filled record or an open unit
    // behind.
    const auto give_up = [&] {
        units::close(topology_unit);
        destroy_prmtop_struct(record);
    };
    try {
        read_record(record);
    } catch (const Unreadable&) {
        give_up();
        ierr = -1;
    } catch (const Fatal_exit&) {
        // A fault in the file's section structure ends the run; a host that catches the exit
        // still gets an empty record and a closed unit.
        give_up();
        // ierr is still 0 on this path, so a host that catches the exit must go by the exception
        // and not by the code.
        throw;
    }
}

} // namespace kestro::prmtop_type
