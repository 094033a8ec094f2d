/*
 * Checks the debug switches and options that live in the globals flocntrl and debug, and the block
 * offsets in deb_heap. load_debug sets the defaults the flow tests start from, and tests that
 * change the globals call it again at the end, because the values outlive a test. Output and
 * refusals are observed through a capture of unit 6 and the exit status.
 */
#include "kestro/output/debug_options.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::exit_status_of;
using testing::Unit_capture;

// Gives each setting a value other than its default, so that one load_debug forgets to set shows
// up. The switches get 7 to 20, none of which is the expected 1.
void scramble() {
    int v = 7;
    for (int* s :
         {&flocntrl.term_direct, &flocntrl.term_recip, &flocntrl.term_adjust, &flocntrl.term_self,
          &flocntrl.term_bond, &flocntrl.term_angle, &flocntrl.term_dihedral, &flocntrl.term_posres,
          &flocntrl.term_cap, &flocntrl.term_14, &flocntrl.term_tmd, &flocntrl.term_pb_direct,
          &flocntrl.term_np, &flocntrl.term_pb_fd})
        *s = v++;
    debug.check_on = 1;
    debug.step_exponent = 3;
    debug.zero_charges = 1;
    debug.zero_vdw = 1;
    debug.check_atoms.fill(4);
    debug.zero_dipoles = 1;
    debug.n_random_atoms = 9;
    debug.random_seed = 1;
    debug.check_virial_on = 1;
    debug.dump_forces = 1;
    debug.compare_forces = 1;
}

TEST(Load_debug, SetsEverySwitchOnAndChecksToDefaults) {
    scramble();
    load_debug();
    const std::pair<const char*, int> switches[] = {
        {"term_direct", flocntrl.term_direct},
        {"term_recip", flocntrl.term_recip},
        {"term_adjust", flocntrl.term_adjust},
        {"term_self", flocntrl.term_self},
        {"term_bond", flocntrl.term_bond},
        {"term_angle", flocntrl.term_angle},
        {"term_dihedral", flocntrl.term_dihedral},
        {"term_posres", flocntrl.term_posres},
        {"term_cap", flocntrl.term_cap},
        {"term_14", flocntrl.term_14},
        {"term_tmd", flocntrl.term_tmd},
        {"term_pb_direct", flocntrl.term_pb_direct},
        {"term_np", flocntrl.term_np},
        {"term_pb_fd", flocntrl.term_pb_fd},
    };
    // The name goes into the failure message, since the value alone would not tell which switch is
    // wrong.
    for (const auto& [name, value] : switches)
        EXPECT_EQ(value, 1) << name;
    const std::tuple<const char*, int, int> options[] = {
        {"check_on", debug.check_on, 0},           {"step_exponent", debug.step_exponent, 5},
        {"zero_charges", debug.zero_charges, 0},   {"zero_vdw", debug.zero_vdw, 0},
        {"zero_dipoles", debug.zero_dipoles, 0},   {"n_random_atoms", debug.n_random_atoms, 0},
        {"random_seed", debug.random_seed, 71277}, {"check_virial_on", debug.check_virial_on, 0},
        {"dump_forces", debug.dump_forces, 0},     {"compare_forces", debug.compare_forces, 0},
    };
    for (const auto& [name, value, expected] : options)
        EXPECT_EQ(value, expected) << name;
    for (int a : debug.check_atoms)
        EXPECT_EQ(a, 0);
}

TEST(Dump_flow, WritesNineFiveWideFields) {
    load_debug();
    {
        // The inner block ends this capture before the second one is opened on the same unit.
        Unit_capture log(6);
        dump_flow();
        EXPECT_EQ(log.text(), "     1    1    1    1    1    1    1    0    0\n");
    }
    // Field order: bond, angle, dihedral, direct, recip, adjust, self, zero_vdw, zero_charges.
    flocntrl.term_bond = 11;
    // Nine different values, 11 to 19, make two swapped fields visible; the defaults above could
    // not.
    flocntrl.term_angle = 12;
    flocntrl.term_dihedral = 13;
    flocntrl.term_direct = 14;
    flocntrl.term_recip = 15;
    flocntrl.term_adjust = 16;
    flocntrl.term_self = 17;
    debug.zero_vdw = 18;
    debug.zero_charges = 19;
    Unit_capture log(6);
    dump_flow();
    EXPECT_EQ(log.text(), "    11   12   13   14   15   16   17   18   19\n");
    load_debug();
}

TEST(Flow, SaveZeroRestoreRoundTrip) {
    load_debug();
    // Settings away from their defaults, so that a restore which merely loaded defaults would
    // fail.
    flocntrl.term_recip = 0;
    debug.zero_charges = 1;
    debug.zero_dipoles = 1;
    Saved_flow saved;
    save_flow(saved);
    // The zero at index 1 is term_recip, switched off above.
    EXPECT_EQ(saved.switches, (std::array<int, 7>{1, 0, 1, 1, 1, 1, 1}));
    zero_flow();
    for (int s :
         {flocntrl.term_direct, flocntrl.term_recip, flocntrl.term_adjust, flocntrl.term_self,
          flocntrl.term_bond, flocntrl.term_angle, flocntrl.term_dihedral})
        EXPECT_EQ(s, 0);
    EXPECT_EQ(flocntrl.term_posres, 1); // beyond the first seven
    // Each option is turned to the opposite of its saved value, so restore_flow has to write all
    // three back.
    debug.zero_charges = 0;
    debug.zero_dipoles = 0;
    debug.zero_vdw = 1;
    restore_flow(saved);
    EXPECT_EQ(flocntrl.term_direct, 1);
    EXPECT_EQ(flocntrl.term_recip, 0);
    EXPECT_EQ(flocntrl.term_dihedral, 1);
    EXPECT_EQ(debug.zero_charges, 1);
    EXPECT_EQ(debug.zero_dipoles, 1);
    EXPECT_EQ(debug.zero_vdw, 0);
    load_debug();
}

TEST(Debug_mem, LaysOutBlocksBackToBack) {
    const int natom = 10, nttyp = 6, start = 100;
    int end = 0;
    debug_mem(natom, nttyp, start, end);
    // The blocks add up to 2 * natom + 8 * 3 * natom + 2 * nttyp; here 100 + 260 + 12 = 372.
    EXPECT_EQ(end, start + 26 * natom + 2 * nttyp);
    // Each block starts where the one before it ends.
    const std::pair<int, int> blocks[] = {
        {deb_heap.saved_charges, natom},
        {deb_heap.compare_scratch, natom},
        {deb_heap.reserved_1, 3 * natom},
        {deb_heap.saved_dipoles, 3 * natom},
        {deb_heap.saved_cn1, nttyp},
        {deb_heap.saved_cn2, nttyp},
        {deb_heap.reserved_2, 3 * natom},
        {deb_heap.compare_buffers[0], 3 * natom},
        {deb_heap.compare_buffers[1], 3 * natom},
        {deb_heap.compare_buffers[2], 3 * natom},
        {deb_heap.compare_buffers[3], 3 * natom},
        {deb_heap.compare_buffers[4], 3 * natom},
    };
    // Running offset: each block must start where the sizes before it add up to, which rules out
    // both gaps and overlaps.
    int next = start;
    for (const auto& [offset, size] : blocks) {
        EXPECT_EQ(offset, next);
        next += size;
    }
    EXPECT_EQ(next, end);

    // Empty blocks are allowed: all of them collapse onto the start offset, and the end equals it.
    debug_mem(0, 0, 7, end);
    EXPECT_EQ(end, 7);
    EXPECT_EQ(deb_heap.compare_buffers[4], 7);
}

TEST(Debug_mem, RefusesBadSizes) {
    const struct {
        const char* name;
        // Each row breaks one rule. In the last, the arguments fit an int but the end, 1 + 26 *
        // 100000000 = 2600000001, does not, and the message must still show it unwrapped.
        int natom, nttyp, start;
        const char* message;
    } cases[] = {
        {"negative natom", -1, 0, 1, " debug_mem: bad natom -1\n"},
        {"negative nttyp", 5, -3, 1, " debug_mem: bad nttyp -3\n"},
        {"start below 1", 5, 3, 0, " debug_mem: bad start offset 0\n"},
        {"layout beyond 32 bits", 100000000, 0, 1, " debug_mem: bad layout end 2600000001\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        // A marker value: a refused layout must leave the caller's end untouched.
        int end = -5;
        EXPECT_EQ(exit_status_of([&] { debug_mem(c.natom, c.nttyp, c.start, end); }), 1);
        EXPECT_EQ(end, -5);
        EXPECT_EQ(log.text(), c.message);
    }
}

} // namespace
} // namespace kestro
