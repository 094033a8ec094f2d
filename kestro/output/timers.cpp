/*
 * Builds the table of numbered timers and links them into trees that are walked children first.
 * init_timers runs the steps in the order they depend on: clear the global tables, add the timers,
 * work out the levels, build the walk links. add_timer records parents and child chains, get_level
 * reads the parents, and build_lists turns the chains into a post-order. Links are timer numbers
 * from 1 to MAXTIME, with 0 for no link, and a parent of -1 marks a root. A bad add or too many
 * trees prints to unit 6 and ends the run with status 1.
 */
#include "kestro/output/timers.h"

#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "lib/view.h"

namespace kestro {

// Indexed by number - 1, whereas the link tables are read below through views that take the timer
// number itself.
std::array<Timer_label, MAXTIME> time_lab{};
Time_ptr_rec time_ptr{};
Time_val_rec time_val{};
Timeglob_rec timeglob{};

namespace {

// The number identifies a timer; names may repeat, and what does not fit the label is cut, so
// "Start synchronization" is kept as "Start synchronizatio". A parent of -1 makes a root.
struct Timer_def {
    int number;
    int parent;
    std::string_view name;
};

// Order matters: a parent precedes its children, and children are chained in this order.
constexpr Timer_def timer_table[] = {
    {1, -1, "Total time"},
    {32, 1, "Read topology time"},
    {33, 1, "Read coords time"},
    {44, 1, "Fast Water setup"},
    {30, 1, "Runmd Time"},
    {2, 30, "Force time"},
    {3, 2, "Nonbond force"},
    {4, 3, "List time"},
    {11, 4, "Build the list"},
    {5, 3, "Ewald time"},
    {12, 5, "Direct Ewald time"},
    {80, 12, "Short_ene time"},
    {128, 12, "VDW time"},
    {14, 5, "Adjust Ewald time"},
    {15, 5, "Self Ewald time"},
    {13, 5, "Recip Ewald time"},
    {6, 5, "Force Adjust"},
    {7, 5, "Virial junk"},
    {8, 5, "Start synchronization"},
    {17, 13, "Fill Bspline coeffs"},
    {18, 13, "Fill charge grid"},
    {19, 13, "Scalar sum"},
    {20, 13, "Grad sum"},
    {21, 13, "FFT time"},
    {36, 21, "FFT back comm time"},
    {133, 36, "FFT back trnsp time"},
    {137, 36, "FFT back waitall time"},
    {138, 36, "FFT call transp"},
    {130, 21, "FFT fwd comm"},
    {135, 130, "FFT fwd trnsp"},
    {139, 130, "FFT fwd waitall"},
    {140, 130, "FFT fwd waitany"},
    {141, 130, "FFT fwd postrcv"},
    {142, 130, "FFT fwd send"},
    {131, 130, "FFT packsend"},
    {26, 13, "Calc trig tables"},
    {27, 13, "Regular Ewald sum"},
    {38, 5, "dipole distribute time"},
    {39, 5, "Field Collect time"},
    {40, 5, "LES adjust time"},
    {153, 3, "3D-RISM time"},
    {154, 153, "LJ Grid time"},
    {155, 153, "Ewald Grid time"},
    {156, 153, "Asymptotics time"},
    {157, 153, "RXRISM time"},
    {160, 157, "R1RISM time"},
    {161, 160, "FFT time"},
    {162, 160, "MDIIS time"},
    {191, 162, "LAPACK time"},
    {192, 162, "DATA time"},
    {158, 153, "EXCESSCHEMICALPOTENTIAL time"},
    {159, 153, "FF time"},
    {163, 153, "Save Interpolation Data time"},
    {164, 153, "CRD Interpolation time"},
    {165, 164, "Interpolation Neighbour List"},
    {166, 153, "Reorient Solute time"},
    {167, 153, "Resize Solvent Box time"},
    {168, 153, "Partial Molar Volume time"},
    {169, 153, "Solution Propagation time"},
    {45, 3, "Gen Born time"},
    {46, 45, "Calc gb radii"},
    {48, 45, "Communicate gb radii"},
    {47, 45, "Calc gb diag"},
    {49, 45, "Calc gb off-diag"},
    {63, 45, "Surface area energy"},
    {86, 3, "PB Nonbond"},
    {87, 86, "PB NB list"},
    {88, 86, "PB FD Setup"},
    {89, 86, "PB FD Force"},
    {91, 89, "PB Solver"},
    {90, 89, "PB Sas/Eps"},
    {92, 86, "PB Direct"},
    {93, 86, "PB Multiple"},
    {94, 3, "NP Nonbond"},
    {95, 94, "NP Sas"},
    {96, 94, "NP Cavity"},
    {97, 94, "NP Dispersion"},
    {41, 3, "Triple dipole time"},
    {127, 3, "IPS excludes"},
    {42, 3, "Yammp nonbond time"},
    {23, 2, "QMMM"},
    {102, 23, "QMMM setup"},
    {120, 102, "QMMM ewald setup"},
    {152, 23, "QMMM Var Solv Calc"},
    {124, 23, "QMMM Ewald KTable"},
    {116, 23, "QMMM list build"},
    {117, 23, "QMMM prep coords"},
    {119, 23, "QMMM RIJ Eqns Calc"},
    {103, 23, "QMMM energy"},
    {113, 103, "QMMM hcore calc"},
    {114, 113, "QMMM hcore QM-QM"},
    {115, 113, "QMMM hcore QM-MM"},
    {118, 103, "QMMM scf"},
    {150, 118, "QMMM Density Predict"},
    {151, 118, "QMMM Fock Predict"},
    {110, 118, "QMMM fock build"},
    {149, 118, "QMMM fock dist"},
    {122, 110, "QMMM Ewald Contrib"},
    {126, 110, "QMMM GB Fock Terms"},
    {112, 118, "QMMM elec-energy calc"},
    {108, 118, "QMMM full matrix diag"},
    {109, 118, "QMMM pseudo matrix diag"},
    {111, 118, "QMMM density build"},
    {148, 118, "QMMM density dist"},
    {121, 103, "QMMM ewald energy"},
    {125, 103, "QMMM GB energy"},
    {147, 103, "QMMM DFTB Disp E"},
    {104, 23, "QMMM QM-QM force"},
    {146, 104, "QMMM DFTB Disp Grad"},
    {145, 104, "QMMM DFTB Repul Grad"},
    {144, 104, "QMMM DFTB Hzero Grad"},
    {143, 104, "QMMM DFTB Gamma Grad"},
    {105, 23, "QMMM QM-MM force"},
    {123, 23, "QMMM Ewald force"},
    {106, 23, "QMMM Mulliken Chgs"},
    {107, 23, "QMMM Collate Forces"},
    {22, 2, "Bond/Angle/Dihedral"},
    {35, 2, "FRC Collect time"},
    {25, 30, "Shake time"},
    {28, 30, "Verlet update time"},
    {29, 30, "Dipole update time"},
    {64, 30, "Ekcmr time"},
    {34, 30, "CRD distribute time"},
    {53, 2, "Noe calc time "},
    {50, 53, "Calrate time"},
    {62, 53, "Dspev time"},
    {51, 53, "shift der time"},
    {52, 53, "Kmat time"},
    {54, 53, "Noecalc1 time"},
    {55, 53, "Noecalc2 time"},
    {56, 53, "Calc dis time"},
    {57, 53, "Remarc time"},
    {58, 53, "Dinten time"},
    {59, 53, "Ringcurr time"},
    {60, 53, "Electro. noe time"},
    {61, 53, "Anisotr. noe time"},
    {65, 53, "Anisotr. noe time"},
    {170, 3, "AIPS time"},
    {172, 170, "AIPS function"},
    {171, 170, "AIPS grid"},
    {173, 170, "AIPS FFT"},
    {174, 170, "AIPS sum"},
    {175, 170, "AIPS force"},
};

// Lets a link table be indexed by timer number from 1. The view refers to the array, so writing
// through it changes the global table.
View1<int> v(std::array<int, MAXTIME>& a) {
    return View1<int>(a.data(), MAXTIME);
}

// Guards lookups by a parent number, since -1, 0 and numbers above MAXTIME have no slot.
bool is_timer(int number) {
    return number >= 1 && number <= MAXTIME;
}

// Prints the number, the reason and the name, then ends the run. add_timer calls it before storing
// anything, so the tables stay as they were.
[[noreturn]] void refuse_timer(std::string_view why, int number, std::string_view name) {
    units::write_line(6, ffmt::list_directed({"index ", number, why}));
    units::write_line(6, ffmt::list_directed({"attempt to add timer ", name}));
    mexit(6, 1);
}

} // namespace

// Can be called again: clearing in_use first keeps the refill from being refused as duplicates.
// Times gathered so far are lost.
void init_timers() {
    time_ptr = Time_ptr_rec{};
    time_val = Time_val_rec{};
    time_lab.fill(Timer_label{});
    fill_timer_array();
    int done = 0;
    // The shipped table settles in three passes. The cap ends the loop if some timer can never get
    // a level, as with a parent of 0.
    for (int pass = 0; pass < 10000 && done != 1; ++pass)
        get_level(done);
    build_lists();
}

void fill_timer_array() {
    for (const Timer_def& t : timer_table)
        add_timer(t.number, t.parent, t.name);
}

// Stores one timer and appends it to its parent's chain. All checks come before the first write,
// so a refused timer leaves no trace. The parent has to be added earlier; a parent below 1 means
// there is no chain to join.
void add_timer(int number, int parent, std::string_view name) {
    if (number > MAXTIME) {
        units::write_line(
            6, ffmt::list_directed({"index ", number, " bigger than MAXTIME ", MAXTIME}));
        units::write_line(6, ffmt::list_directed({"attempt to add timer ", name}));
        mexit(6, 1);
    }
    // Below 1 there is no slot; a second add would splice the timer into a sibling chain twice.
    if (number < 1)
        refuse_timer("is not a timer number", number, name);
    auto in_use = v(time_ptr.in_use);
    if (in_use(number) != 0)
        refuse_timer("is already in use", number, name);
    // is_timer has to be tested first, because a parent such as 250 lies outside in_use.
    if (parent >= 1 && (!is_timer(parent) || in_use(parent) == 0)) {
        units::write_line(6, "add_timer: parent timer not yet added! ");
        // Each number gets two columns, so 5 and 99 fit while 250 prints as two stars.
        units::write(6, "(1x,a,i2,1x,i2,1x,a)",
                     {"index,par_index,string = ", number, parent, name});
        mexit(6, 1);
    }
    in_use(number) = 1;
    time_lab[number - 1] = name;
    v(time_ptr.parent)(number) = parent;
    if (parent < 1)
        return;
    auto first_child = v(time_ptr.first_child);
    auto next_sibling = v(time_ptr.next_sibling);
    if (first_child(parent) == 0) {
        first_child(parent) = number;
        return;
    }
    // Going to the end of the chain keeps children in the order of adding, which also decides the
    // walk order. Under 30, timer 2 is the first child, so adding 25 sets next_sibling(2) to 25.
    int last = first_child(parent);
    while (next_sibling(last) > 0)
        last = next_sibling(last);
    next_sibling(last) = number;
}

// Makes one pass and sets done to 1 if every timer in use has a level, else to 0. Levels already
// set are kept, so repeated calls make progress. A child numbered above its parent can be settled
// in the same pass, while 2 under 30 has to wait for the next.
void get_level(int& done) {
    auto in_use = v(time_ptr.in_use);
    auto parent = v(time_ptr.parent);
    auto level = v(time_ptr.level);
    for (int i = 1; i <= MAXTIME; ++i) {
        if (in_use(i) == 0 || level(i) != 0)
            continue;
        // Only -1 counts as a root here. A parent of 0 fails is_timer and is not looked up, and
        // that timer stays at level 0.
        if (parent(i) == -1)
            level(i) = 1;
        else if (is_timer(parent(i)) && level(parent(i)) != 0)
            level(i) = level(parent(i)) + 1;
    }
    done = 1;
    for (int i = 1; i <= MAXTIME; ++i)
        if (in_use(i) != 0 && level(i) == 0)
            done = 0;
}

// Links each timer to the one after it in post-order, then records the root and starting point of
// every tree. Only nonzero links are written and a zero post_next is taken as a root, so the
// tables must be cleared before the timers are added.
void build_lists() {
    auto in_use = v(time_ptr.in_use);
    auto parent = v(time_ptr.parent);
    auto first_child = v(time_ptr.first_child);
    auto next_sibling = v(time_ptr.next_sibling);
    auto post_next = v(time_ptr.post_next);
    auto post_prev = v(time_ptr.post_prev);
    for (int i = 1; i <= MAXTIME; ++i) {
        if (in_use(i) == 0)
            continue;
        // The walk enters a sibling's subtree at its first leaf: after 5 comes sibling 153, whose
        // first child 154 is a leaf, so post_next(5) is 154. A last sibling leads to its parent,
        // as 34 does to 30.
        if (const int s = next_sibling(i); s != 0) {
            int leaf = s;
            while (first_child(leaf) != 0)
                leaf = first_child(leaf);
            post_next(i) = leaf;
        } else if (parent(i) >= 1) {
            post_next(i) = parent(i);
        }
        // A root has no successor, and 0 is not a valid index for the view.
        if (post_next(i) != 0)
            post_prev(post_next(i)) = i;
    }
    timeglob.ntree = 0;
    for (int i = 1; i <= MAXTIME; ++i) {
        if (in_use(i) == 0 || post_next(i) != 0)
            continue;
        // Checked before the store, so a root beyond the limit is never written to tree_root.
        if (++timeglob.ntree > T_MAXTREE) {
            units::write_line(6, "Too many timer trees. Check T_MAXTREE");
            mexit(6, 1);
        }
        timeglob.tree_root[timeglob.ntree - 1] = i;
    }
    // Follows post_prev back from the root until it reaches 0, which is where the walk begins: 32
    // for root 1. A root without children is its own starting point.
    for (int t = 0; t < timeglob.ntree; ++t) {
        int first = timeglob.tree_root[t];
        while (post_prev(first) != 0)
            first = post_prev(first);
        timeglob.tree_first[t] = first;
    }
}

} // namespace kestro
