/*
 * Loads the multipole, chiral frame and frame definition lists from a file unit, checks them and
 * sets up the arrays the evaluation works on. am_mpole_readparm drives this: it reads the
 * multipoles first, rescales them, then reads the two frame lists and derives the index ranges.
 * Bit 0 of do_flag is the shared switch, set only when both multipoles and frame definitions are
 * present. am_mpole_deallocate releases the arrays and clears the counts, ranges and switch.
 */
#include "kestro/amoeba/amoeba_multipoles.h"

#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "lib/mexit.h"

namespace kestro::amoeba_multipoles {

namespace {

constexpr const char* mpole_prefix = "AMOEBA_LOCAL_FRAME_MULTIPOLES_";
constexpr const char* chiral_prefix = "AMOEBA_CHIRAL_FRAME_";
constexpr const char* frame_def_prefix = "AMOEBA_FRAME_DEF_";

template <class T> void allocate(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocate(n))
        aass("ier==0", "amoeba_multipoles.cpp", __LINE__);
}

// entry is 0-based in the loops and printed from 1, so that the message gives the position in the
// list.
[[noreturn]] void bad_entry(const char* prefix, std::size_t entry, const std::string& what,
                            std::int64_t value, const std::string& allowed) {
    fatal_line(" " + std::string(prefix) + "LIST: entry " + std::to_string(entry + 1) + ": " +
               what + " " + std::to_string(value) + " is " + allowed);
}

void check_atom(const char* prefix, std::size_t entry, const char* what, std::int32_t atom,
                std::int32_t natom) {
    if (atom < 1 || atom > natom)
        bad_entry(prefix, entry, what, atom, "outside 1.." + std::to_string(natom));
}

// A list of `dim` integers per entry read into a temporary buffer.
std::vector<std::int32_t> read_entries(const char* prefix, int unit, int dim, std::int32_t count) {
    // The count is checked before it sizes the buffer.
    amoeba_check_count(amoeba_section_name(prefix, "NUM_LIST"), count, dim, unit);
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(dim) * count);
    amoeba_read_list_data(prefix, unit, dim, count, buffer);
    return buffer;
}

void read_chiral_frames(int unit, std::int32_t natom) {
    num_chiral_frame_list = amoeba_get_numlist(chiral_prefix, unit);
    // Chiral entries are optional: without them the remaining setup goes on and the list stays
    // unallocated.
    if (num_chiral_frame_list < 1)
        return;
    const auto buffer = read_entries(chiral_prefix, unit, 3, num_chiral_frame_list);
    allocate(chiral_frame_list, num_chiral_frame_list);
    for (std::size_t e = 0; e < static_cast<std::size_t>(num_chiral_frame_list); ++e) {
        Chiral_frame& c = chiral_frame_list.data()[e];
        c = {buffer[3 * e], buffer[3 * e + 1], buffer[3 * e + 2]};
        check_atom(chiral_prefix, e, "frame atom", c.frame_atom, natom);
        check_atom(chiral_prefix, e, "reference atom", c.ref_atom, natom);
    }
}

void read_frame_defs(int unit, std::int32_t natom) {
    const auto buffer = read_entries(frame_def_prefix, unit, 5, num_frame_def_list);
    allocate(frame_def_list, num_frame_def_list);
    for (std::size_t e = 0; e < static_cast<std::size_t>(num_frame_def_list); ++e) {
        const std::int32_t* v = &buffer[5 * e];
        Frame_def_list_entry& f = frame_def_list.data()[e];
        f = {v[0], v[1], v[2], v[3], v[4]};
        check_atom(frame_def_prefix, e, "frame atom", f.frame_atom, natom);
        // A non-positive atom marks the frame unusable; only a usable entry is evaluated.
        const std::string range = "outside 1.." + std::to_string(natom);
        if (f.from_atom > natom)
            bad_entry(frame_def_prefix, e, "from atom", f.from_atom, range);
        if (f.to_atom > natom)
            bad_entry(frame_def_prefix, e, "to atom", f.to_atom, range);
        // The point number and divisor matter only when both atoms are usable, so other entries
        // may hold anything there. A divisor of 0 would make the scaled bond length zero during
        // evaluation.
        if (f.from_atom > 0 && f.to_atom > 0) {
            if (f.def_pt_num != 1 && f.def_pt_num != 2)
                bad_entry(frame_def_prefix, e, "definition point", f.def_pt_num, "not 1 or 2");
            if (f.divisor < 1)
                bad_entry(frame_def_prefix, e, "divisor", f.divisor, "not positive");
        }
    }
}

// Entries before the first with frame_atom >= lo, and entries with frame_atom <= hi.
template <class T>
void range_of(const Allocatable<T>& list, std::int32_t count, std::int32_t lo, std::int32_t hi,
              std::int32_t& start, std::int32_t& end) {
    // Both results come from counting, so they bound the right entries only if the list is ordered
    // by frame_atom. For frame atoms 1, 1, 2, 4, 5 with lo = 2 and hi = 4, below is 2 and upto is
    // 4, giving entries 3 to 4. When nothing matches, end is start - 1 and loops over the range do
    // not run.
    std::int32_t below = 0, upto = 0;
    for (std::int32_t e = 1; e <= count; ++e) {
        below += list(e).frame_atom < lo ? 1 : 0;
        upto += list(e).frame_atom <= hi ? 1 : 0;
    }
    start = below + 1;
    end = upto;
}

} // namespace

// Returns 1 when multipoles are active and 0 when either the multipole or the frame definition
// list is empty. Inconsistent input stops the run instead of returning.
int am_mpole_readparm(int unit, std::int32_t natom) {
    num_multipoles = amoeba_get_numlist(mpole_prefix, unit);
    if (num_multipoles < 1) {
        do_flag &= ~1;
        return 0;
    }
    if (num_multipoles != natom) {
        std::string section = amoeba_section_name(mpole_prefix, "NUM_LIST");
        // Trailing blanks are cut from the section name so that it reads properly within the
        // message.
        section.erase(section.find_last_not_of(' ') + 1);
        fatal_line(" mismatch between num_multipoles and num_atoms (" + section + " holds " +
                   std::to_string(num_multipoles) + ", the topology " + std::to_string(natom) +
                   " atoms)");
    }
    const std::int64_t n = num_multipoles;
    allocate(local_multipole, 10 * n);
    amoeba_read_real_list_data(mpole_prefix, unit, 10, num_multipoles, all(local_multipole));
    amoeba_check_multipoles(amoeba_section_name(mpole_prefix, "LIST"), all(local_multipole));
    am_mpole_rescale_multipoles();
    allocate(frame_list, n);
    allocate(global_multipole, 10 * n);
    allocate(torque_field, 10 * n);
    read_chiral_frames(unit, natom);
    num_frame_def_list = amoeba_get_numlist(frame_def_prefix, unit);
    // Without frame definitions the switch goes off even though the multipoles have been read, and
    // the index ranges are not computed.
    if (num_frame_def_list < 1) {
        do_flag &= ~1;
        return 0;
    }
    read_frame_defs(unit, natom);
    am_mpole_get_start_end_lists();
    do_flag |= 1;
    return 1;
}

// Scales local_multipole in place: dipoles by one factor of bohr_radius, quadrupoles by two and a
// further 2/3, while the charge in slot 0 is untouched. It must run once per read, as a second
// call would scale the values again.
void am_mpole_rescale_multipoles() {
    constexpr double quadrupole = ((2.0 / 3.0) * bohr_radius) * bohr_radius;
    for (std::int32_t i = 1; i <= num_multipoles; ++i) {
        double* m = local_multipole.data() + 10 * static_cast<std::size_t>(i - 1);
        for (int k = 1; k <= 3; ++k)
            m[k] *= bohr_radius;
        for (int k = 4; k < 10; ++k)
            m[k] *= quadrupole;
    }
}

// Needs both lists and their counts in place, since the entry ranges are derived from the atom
// range by range_of.
void am_mpole_get_start_end_lists() {
    const List_range atoms = amoeba_get_startlist_endlist(num_multipoles);
    start_multipoles = atoms.start;
    end_multipoles = atoms.end;
    range_of(chiral_frame_list, num_chiral_frame_list, start_multipoles, end_multipoles,
             start_chiral_frame_list, end_chiral_frame_list);
    range_of(frame_def_list, num_frame_def_list, start_multipoles, end_multipoles,
             start_frame_def_list, end_frame_def_list);
}

void am_mpole_deallocate() {
    chiral_frame_list.release();
    frame_def_list.release();
    local_multipole.release();
    frame_list.release();
    global_multipole.release();
    torque_field.release();
    num_multipoles = num_chiral_frame_list = num_frame_def_list = 0;
    start_multipoles = end_multipoles = 0;
    start_frame_def_list = end_frame_def_list = 0;
    start_chiral_frame_list = end_chiral_frame_list = 0;
    // Clearing the switch matters because the ranges are now 0 to 0, which an inclusive loop would
    // enter once with index 0. am_mpole_local_to_global tests the bit and returns before its
    // loops.
    do_flag &= ~1;
}

void am_mpole_bcast() {}

} // namespace kestro::amoeba_multipoles
