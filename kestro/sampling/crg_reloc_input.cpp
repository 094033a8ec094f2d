// Reading the crset groups of the charge-relocation file and the tables built from them.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/option_group.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/terms/term_links.h"
#include "lib/units.h"

namespace kestro::crg_reloc {

namespace {

// Turns the crset groups into spline curves and definition rows, then builds the lookup tables
// that the per-step code walks. cr_read_input drives this: each group passes its checks before it
// is stored, and after the last one the four prepare steps index the finished rows. The tables
// refer to one another by 1-based row numbers with inclusive ends, while the vectors are indexed
// from 0, so lookups subtract one. cr_allocate sizes the per-step arrays from these tables and
// must follow the reading; cr_cleanup empties everything for another run.
constexpr int out = 6;
constexpr int input_unit = 21;

std::string i8(std::int32_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "%8d", n);
    return b;
}

[[noreturn]] void stop(const std::string& what) {
    fatal_line(" CRGRELOC: " + what);
}

// A row with at4 is an angle over at1, at2 and at3 that sets the charge of at4; with at4 zero it
// is a distance between at1 and at2 that sets the charge of at3.
std::int32_t target_of(const Info_row& d) {
    return d[3] != 0 ? d[3] : d[2];
}

} // namespace

// Runs before the curve is stored. The upper limit on npts is also the length of the buffers in
// cr_read_input, so it keeps cr_reallocate_cub from reading past their ends.
void cr_check_crset_cubspl(std::int32_t type, std::int32_t npts, std::int32_t pi1,
                           std::int32_t pi2) {
    if (type < 1 || type > 9)
        stop("type should be (1 <= type <= 9)");
    if (npts < 5)
        stop("npts should be greater than 4");
    if (npts > cr_max_npts)
        stop("npts exceeds CR_MAX_NPTS " + i8(cr_max_npts));
    if (pi1 != 1 && pi1 != 2)
        stop("pi1 should be 1 or 2 " + i8(pi1));
    if (pi2 != 1 && pi2 != 2)
        stop("pi2 should be 1 or 2 " + i8(pi2));
}

// The range checks protect later array access, since these numbers become indices. at4 may be 0,
// which marks a distance row.
void cr_check_crset_atom(std::int32_t curve_type, std::int32_t at1, std::int32_t at2,
                         std::int32_t at3, std::int32_t at4, std::int32_t natom) {
    // Type 0 means that no curve has been stored yet, since a valid curve has type 1 to 9.
    if (curve_type == 0)
        stop("charge function should be set first");
    if (at1 < 1 || at1 > natom)
        stop("at1 is out of range " + i8(at1));
    if (at2 < 1 || at2 > natom)
        stop("at2 is out of range " + i8(at2));
    if (at3 < 1 || at3 > natom)
        stop("at3 is out of range " + i8(at3));
    if (at4 < 0 || at4 > natom)
        stop("at4 is out of range " + i8(at4));
    if (at1 == at2)
        stop("at1 and at2 cannot be equal " + i8(at1));
    // The three atoms of an angle must differ. A distance row may name one of its own two atoms as
    // the target, so at3 is compared only when at4 is given.
    if (at4 != 0 && at2 == at3)
        stop("at2 and at3 cannot be equal with at4 " + i8(at2) + i8(at3) + i8(at4));
    if (at4 != 0 && at1 == at3)
        stop("at1 and at3 cannot be equal with at4 " + i8(at1) + i8(at3) + i8(at4));
}

// Appends one curve to the shared table and returns its row range through first and last. With 10
// rows present, a curve of 6 points gets rows 11 to 16.
void cr_reallocate_cub(std::int32_t npts, const double* r, const double* c, std::int32_t& first,
                       std::int32_t& last, std::int32_t pi1, std::int32_t pi2, double pr1,
                       double pr2) {
    first = static_cast<std::int32_t>(cr_cub.size()) + 1;
    last = first + npts - 1;
    bool ordered = true;
    for (std::int32_t i = 0; i < npts; ++i) {
        if (i > 0 && r[i] <= r[i - 1]) {
            // Each falling step is printed and the loop goes on, so a user sees all of them before
            // the stop below. Equal neighbours also end the run, but print no pair.
            if (r[i] < r[i - 1]) {
                units::write_line(out, " CRGRELOC: r should be in increasing order");
                char b[64];
                std::snprintf(b, sizeof b, " CRGRELOC: %10.3f > %10.3f", r[i - 1], r[i]);
                units::write_line(out, b);
            }
            ordered = false;
        }
        cr_cub.push_back({r[i], c[i], 0, 0, 0});
    }
    // The spline needs strictly increasing abscissae; equal neighbours would divide by zero.
    if (!ordered)
        stop("the abscissae of a charge curve must be strictly increasing");
    // Fills in the derivative columns, which were pushed as zeros; it needs the rows to be in the
    // table already.
    cr_calc_cub(first, last, pi1, pi2, pr1, pr2);
}

// Computes the spline of the curve in rows first to last and stores its derivatives beside the
// values.
void cr_calc_cub(std::int32_t first, std::int32_t last, std::int32_t pi1, std::int32_t pi2,
                 double pr1, double pr2) {
    const std::int32_t n = last - first + 1;
    std::vector<double> tau(static_cast<std::size_t>(n));
    // Four numbers per point, kept point after point: c[4 * i] is the value at point i and the
    // next three are its derivatives.
    std::vector<double> c(4 * static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const auto& row = cr_cub[static_cast<std::size_t>(first - 1 + i)];
        tau[static_cast<std::size_t>(i)] = row[0];
        c[4 * static_cast<std::size_t>(i)] = row[1];
    }
    // The end conditions travel in the slope places of the first and last points, where cubspl
    // expects them. With 5 points pr2 goes to c[17].
    c[1] = pr1;
    c[4 * static_cast<std::size_t>(n - 1) + 1] = pr2;
    ewald::cubspl(tau, c, n, pi1, pi2);
    for (std::int32_t i = 0; i < n; ++i) {
        auto& row = cr_cub[static_cast<std::size_t>(first - 1 + i)];
        // Column 0 keeps the abscissa, so the four coefficients go one place to the right.
        for (int k = 0; k < 4; ++k)
            row[static_cast<std::size_t>(k + 1)] = c[4 * static_cast<std::size_t>(i) + k];
    }
}

// Stores one definition together with the curve that is current at this moment. cr_info and
// cr_cect grow in step, so a row number is valid for both.
void cr_reallocate_info(std::int32_t at1, std::int32_t at2, std::int32_t at3, std::int32_t at4,
                        std::int32_t type, std::int32_t first, std::int32_t last,
                        const std::array<double, 2>& cect) {
    Info_row d{at1, at2, at3, at4, type, first, last, 0, 0};
    if (at4 == 0) {
        // Distance pairs are stored with the lower atom first, so 7-3 and 3-7 land in the same
        // pair of the index. Angle rows keep the order given.
        if (at2 < at1)
            std::swap(d[0], d[1]);
        // Distances and angles are numbered separately, each from 1, because they have separate
        // geometry records. Two definitions of the same pair still get two slots.
        d[7] = ++cr_max_geom;
    } else {
        d[7] = ++cr_max_geom3;
    }
    cr_info.push_back(d);
    cr_cect.push_back(cect);
}

// Builds a three-level index over the distance rows: first atom, partner, definitions. For rows 1
// to 3 with pairs 3-7, 3-9 and 3-7, cr_info_i gets {3, 1, 2}, cr_info_j gets {7, 1, 2} and {9, 3,
// 3}, and cr_info_ptr gets 1, 3, 2. A pair thus appears once however many definitions use it.
void cr_prepare_info(std::int32_t natom) {
    (void)natom;
    cr_info_i.clear();
    cr_info_j.clear();
    cr_info_ptr.clear();
    std::vector<std::int32_t> firsts;
    for (const auto& d : cr_info)
        if (d[3] == 0)
            firsts.push_back(d[0]);
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    for (std::int32_t a : firsts) {
        std::vector<std::int32_t> partners;
        for (const auto& d : cr_info)
            if (d[3] == 0 && d[0] == a)
                partners.push_back(d[1]);
        std::sort(partners.begin(), partners.end());
        partners.erase(std::unique(partners.begin(), partners.end()), partners.end());
        // The first row is noted before the partners are added and the last is the size
        // afterwards, which gives an inclusive 1-based range.
        const auto j_first = static_cast<std::int32_t>(cr_info_j.size()) + 1;
        for (std::int32_t b : partners) {
            const auto p_first = static_cast<std::int32_t>(cr_info_ptr.size()) + 1;
            for (std::size_t k = 0; k < cr_info.size(); ++k)
                if (cr_info[k][3] == 0 && cr_info[k][0] == a && cr_info[k][1] == b)
                    cr_info_ptr.push_back(static_cast<std::int32_t>(k) + 1);
            cr_info_j.push_back({b, p_first, static_cast<std::int32_t>(cr_info_ptr.size())});
        }
        cr_info_i.push_back({a, j_first, static_cast<std::int32_t>(cr_info_j.size())});
    }
}

// Does the same for the angle rows with one more level: first atom, middle atom, third atom,
// definitions. cr_info3_k has one row per distinct triple, and cr_allocate takes its length as the
// number of triples.
void cr_prepare_info3(std::int32_t natom) {
    (void)natom;
    cr_info3_i.clear();
    cr_info3_j.clear();
    cr_info3_k.clear();
    cr_info3_ptr.clear();
    // A picker returns 0 for a row that does not belong to the current branch. Atom numbers start
    // at 1, so 0 cannot be mistaken for an atom.
    const auto distinct = [](auto pick) {
        std::vector<std::int32_t> v;
        for (const auto& d : cr_info)
            if (d[3] != 0 && pick(d) != 0)
                v.push_back(pick(d));
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    for (std::int32_t a : distinct([](const Info_row& d) { return d[0]; })) {
        const auto j_first = static_cast<std::int32_t>(cr_info3_j.size()) + 1;
        for (std::int32_t b : distinct([a](const Info_row& d) { return d[0] == a ? d[1] : 0; })) {
            const auto k_first = static_cast<std::int32_t>(cr_info3_k.size()) + 1;
            for (std::int32_t c : distinct(
                     [a, b](const Info_row& d) { return d[0] == a && d[1] == b ? d[2] : 0; })) {
                const auto p_first = static_cast<std::int32_t>(cr_info3_ptr.size()) + 1;
                for (std::size_t k = 0; k < cr_info.size(); ++k) {
                    const auto& d = cr_info[k];
                    if (d[3] != 0 && d[0] == a && d[1] == b && d[2] == c)
                        cr_info3_ptr.push_back(static_cast<std::int32_t>(k) + 1);
                }
                cr_info3_k.push_back({c, p_first, static_cast<std::int32_t>(cr_info3_ptr.size())});
            }
            cr_info3_j.push_back({b, k_first, static_cast<std::int32_t>(cr_info3_k.size())});
        }
        cr_info3_i.push_back({a, j_first, static_cast<std::int32_t>(cr_info3_j.size())});
    }
}

// Links all definitions of one target into a chain. If rows 2, 4 and 5 set atom 12, cr_order gets
// {12, 2}, column 8 of row 2 becomes 4 and that of row 4 becomes 5. Row 5 keeps the 0 from
// cr_reallocate_info, which ends the chain, so this runs once on freshly read rows.
void cr_prepare_order(std::int32_t natom) {
    (void)natom;
    cr_order.clear();
    std::vector<std::int32_t> targets;
    for (const auto& d : cr_info)
        targets.push_back(target_of(d));
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (std::int32_t t : targets) {
        std::int32_t prev = 0;
        for (std::size_t k = 0; k < cr_info.size(); ++k) {
            if (target_of(cr_info[k]) != t)
                continue;
            const auto def = static_cast<std::int32_t>(k) + 1;
            if (prev == 0)
                cr_order.push_back({t, def});
            else
                cr_info[static_cast<std::size_t>(prev - 1)][8] = def;
            prev = def;
        }
    }
}

// Gives each marked target a slot and lists the atoms whose positions its charge depends on. A
// target with distance 2-8 and angle 2-4-9 gets the atoms 2, 4, 8, 9, each once. marks needs one
// entry per atom.
void cr_prepare_dcdr(std::int32_t natom, const std::vector<std::int32_t>& marks) {
    cr_dcdr_tbl.assign(static_cast<std::size_t>(natom), 0);
    cr_dcdr_i.clear();
    cr_dcdr_j.clear();
    std::int32_t slot = 0;
    for (std::int32_t a = 1; a <= natom; ++a) {
        if (marks[static_cast<std::size_t>(a - 1)] == 0)
            continue;
        // Slots count from 1 in rising atom order, which leaves 0 to mean that the atom is not a
        // target. cr_order is sorted by the same targets, so both tables number them alike.
        cr_dcdr_tbl[static_cast<std::size_t>(a - 1)] = ++slot;
        std::vector<std::int32_t> atoms;
        for (const auto& d : cr_info) {
            if (target_of(d) != a)
                continue;
            atoms.insert(atoms.end(), {d[0], d[1]});
            // The third atom shapes the geometry in an angle row; in a distance row it is the
            // target, so it is not added there.
            if (d[3] != 0)
                atoms.push_back(d[2]);
        }
        std::sort(atoms.begin(), atoms.end());
        atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
        const auto first = static_cast<std::int32_t>(cr_dcdr_j.size()) + 1;
        cr_dcdr_j.insert(cr_dcdr_j.end(), atoms.begin(), atoms.end());
        cr_dcdr_i.push_back({first, static_cast<std::int32_t>(cr_dcdr_j.size())});
    }
    // One derivative vector for each row of cr_dcdr_j, under the same index.
    cr_dcdr.assign(cr_dcdr_j.size(), {0, 0, 0});
}

// Reads groups until no more are found. A group with mode 1 stores a curve and makes it current;
// one with mode 0 ties atoms to the current curve. One curve can therefore serve many following
// atom groups, and the order of groups in the file matters.
void cr_read_input(std::int32_t natom) {
    cr_max_geom = 0;
    cr_max_geom3 = 0;
    cr_cub.clear();
    cr_info.clear();
    cr_cect.clear();
    std::vector<std::int32_t> marks(static_cast<std::size_t>(std::max(natom, 0)), 0);
    std::int32_t cur_type = 0, cur_first = 0, cur_last = 0;
    const std::string name(crin.trimmed());
    // Tries the file first so that a missing one stops with this module's own message.
    if (std::FILE* probe = std::fopen(name.c_str(), "r"); probe != nullptr)
        std::fclose(probe);
    else
        stop("failed to open " + std::string(crin.view()));
    vxopen(input_unit, name, "O", "F", "R");

    std::int32_t mode = 0, type = 0, at1 = 0, at2 = 0, at3 = 0, at4 = 0, npts = 0, pi1 = 2, pi2 = 2;
    std::vector<double> r(cr_max_npts, 0.0), c(cr_max_npts, 0.0);
    double pr1 = 0, pr2 = 0;
    std::array<double, 2> cect{0, 0};
    option_group::Group g("crset");
    // The group is bound to these locals once, so each read in the loop below writes straight into
    // them.
    g.add("mode", mode)
        .add("type", type)
        .add("at1", at1)
        .add("at2", at2)
        .add("at3", at3)
        .add("at4", at4)
        .add("npts", npts)
        .add_array("r", std::span<double>(r))
        .add_array("c", std::span<double>(c))
        .add("pi1", pi1)
        .add("pi2", pi2)
        .add("pr1", pr1)
        .add("pr2", pr2)
        .add_array("cect", std::span<double>(cect));
    std::int32_t groups = 0;
    for (;;) {
        const option_group::Result res = option_group::read(input_unit, g);
        if (res.status == option_group::Status::not_found)
            break;
        if (!res.ok())
            stop("group " + std::to_string(groups + 1) + " of " + name +
                 " cannot be read: " + res.message);
        // Counted whatever the mode is, so the test after the loop catches just a file with no
        // group at all.
        ++groups;
        if (mode == 1) {
            cr_check_crset_cubspl(type, npts, pi1, pi2);
            cr_reallocate_cub(npts, r.data(), c.data(), cur_first, cur_last, pi1, pi2, pr1, pr2);
            // Set after the curve is stored, since a nonzero type tells cr_check_crset_atom that
            // the current row range is usable.
            cur_type = type;
        } else if (mode == 0) {
            cr_check_crset_atom(cur_type, at1, at2, at3, at4, natom);
            // The check above has already put the target within 1 to natom, so the index is in
            // range.
            marks[static_cast<std::size_t>((at4 != 0 ? at4 : at3) - 1)] = 1;
            cr_reallocate_info(at1, at2, at3, at4, cur_type, cur_first, cur_last, cect);
        }
        // The variables live on between groups, so the defaults are restored by hand; otherwise a
        // group that leaves out pi1 or pr1 would inherit those of the group before.
        pi1 = pi2 = 2;
        pr1 = pr2 = 0;
        cect = {0, 0};
        type = 0;
        if (mode == 0)
            at1 = at2 = at3 = at4 = 0;
        else if (mode == 1)
            mode = npts = 0;
    }
    units::close(input_unit);
    if (groups == 0)
        stop("failed to read namelist crset");
    // The index steps need the complete list of definitions, so they run after the loop and not
    // per group.
    cr_prepare_info(natom);
    cr_prepare_info3(natom);
    cr_prepare_order(natom);
    cr_prepare_dcdr(natom, marks);
}

void cr_check_input(std::int32_t ips) {
    if (ips > 0)
        fatal_line(" ifcr > 0 and ips > 0: This combination is not supported");
}

// Keeps a copy of the charges as they are at the call, so it must run before relocation changes
// them. A second call stops the run unless cr_cleanup came between.
void cr_backup_charge(const double* charge, std::int32_t natom) {
    if (cr_charge_allocated)
        stop("failed to allocate cr_charge");
    cr_charge.assign(charge, charge + natom);
    cr_charge_allocated = true;
}

void cr_allocate(bool master, std::int32_t natom) {
    (void)master; // one process holds every table
    // There is one distance per distinct pair and one set of three per distinct triple, not per
    // definition.
    const std::size_t npair = cr_info_j.size(), ntrip = cr_info3_k.size();
    cr_pair_distance.assign(npair, 0.0);
    cr_pair_eval.assign(npair, 0);
    cr_tranunit.assign(npair, {0, 0, 0});
    cr_tb_distance.assign(ntrip, {0, 0, 0});
    cr_tb_eval.assign(ntrip, 0);
    cr_tb_tranunit.assign(ntrip, {});
    cr_dcdr_fac.assign(cr_dcdr_i.size(), 0.0);
    cr_upcharge.assign(cr_order.size(), 0);
    cr_x_pair.assign(3 * static_cast<std::size_t>(natom), 0.0);
    cr_x_tb.assign(3 * static_cast<std::size_t>(natom), 0.0);
    // Squares are kept so that distances can be compared without a root. A cut-off of 10 and a
    // skin of 2 give 100, 12, 144 and a half skin of 1.
    crcut2 = crcut * crcut;
    crcut_skin = crcut + crskin;
    crcut_skin2 = crcut_skin * crcut_skin;
    half_crskin = crskin / 2;
    // The stored positions are zeros at this point, not real coordinates, so both lists are marked
    // for building.
    cr_update_pair = 1;
    cr_update_tb = 1;
}

void cr_print_info(int unit) {
    units::write_line(unit, "");
    units::write_line(unit, "Charge relocation setup:");
    // Shows the rows as stored: a distance entered as 9-4 appears as 4-9. A curve in rows 11 to 16
    // prints 16 - 11 + 1 = 6 points.
    for (const auto& d : cr_info) {
        units::write_line(unit, "     at1     =" + i8(d[0]) + ", at2     =" + i8(d[1]) +
                                    ", at3     = " + i8(d[2]));
        units::write_line(unit, "     type    =" + i8(d[4]) + ", npts    =" + i8(d[6] - d[5] + 1));
    }
}

void cr_cleanup() {
    for (auto* v : {&cr_info_ptr, &cr_info3_ptr, &cr_dcdr_tbl, &cr_dcdr_j})
        v->clear();
    for (auto* v : {&cr_info_i, &cr_info_j, &cr_info3_i, &cr_info3_j, &cr_info3_k})
        v->clear();
    cr_cub.clear();
    cr_info.clear();
    cr_cect.clear();
    cr_order.clear();
    cr_dcdr_i.clear();
    cr_dcdr.clear();
    cr_charge.clear();
    // Allows cr_backup_charge to run again.
    cr_charge_allocated = false;
    cr_pair_distance.clear();
    cr_pair_eval.clear();
    cr_tranunit.clear();
    cr_tb_distance.clear();
    cr_tb_eval.clear();
    cr_tb_tranunit.clear();
    cr_dcdr_fac.clear();
    cr_ct_force.clear();
    cr_upcharge.clear();
    cr_x_pair.clear();
    cr_x_tb.clear();
    cr_max_geom = cr_max_geom3 = 0;
    cr_update_pair = cr_update_tb = 1;
    // Other parts reach this module through these links. They are switched off and set to null
    // here because the arrays behind them are now empty.
    auto& ln = terms::links;
    ln.ifcr = 0;
    ln.cropt = 0;
    ln.cr_charge = nullptr;
    ln.cr_add_dcdr_factor = nullptr;
    ln.cr_dcdr_tbl = nullptr;
}

} // namespace kestro::crg_reloc
