/*
 * Computes the energy, forces and virial of terms in which two overlapping dihedrals look up a
 * tabulated surface. readparm loads the entry list and the tables, checks them and sizes the
 * scratch arrays. eval then runs three stages in a fixed order: angles with their gradients,
 * interpolation inside one table cell, and the chain rule back to the atoms. The stages take their
 * entry count from the size of func, so they cover the same slice of the list. The free functions
 * at the end share one term object.
 */
#include "kestro/amoeba/amoeba_torsion_torsion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kestro/amoeba/am_val_math.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/am_val_geom_torsion.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int out = units::run_log;
constexpr double rad_to_deg = 57.29577951308232;
constexpr const char* prefix = "AMOEBA_TORSION_TORSION_";
// Table numbers are written with two digits in the section names.
constexpr std::int32_t most_tables = 99;

std::string named(std::string_view table_prefix, std::string_view suffix) {
    return std::string(table_prefix) + std::string(suffix);
}

void check_grid(std::string_view table_prefix, std::string_view suffix,
                std::span<const double> grid) {
    amoeba_check_finite(amoeba_section_name(table_prefix, suffix), grid);
    // The negated comparison refuses equal neighbours as well as falling ones, so each cell has a
    // positive width. The reported number is 1-based: with 0, 15, 15 the test fails at k = 2 and
    // names entry 3.
    for (std::size_t k = 1; k < grid.size(); ++k)
        if (!(grid[k] > grid[k - 1]))
            fatal_line(" " + named(table_prefix, suffix) + ": entry " + std::to_string(k + 1) +
                       ": the grid does not increase");
}

// The signed angle of four atoms in degrees, (-180, 180], and its gradient in degrees per A.
bool angle_of(const double* crd, const std::int32_t* atoms, double& angle, double* d) {
    double x[12];
    for (int k = 0; k < 4; ++k) {
        const double* r = crd + 3 * (atoms[k] - 1);
        x[3 * k] = r[0];
        x[3 * k + 1] = r[1];
        x[3 * k + 2] = r[2];
    }
    double c = 0, s = 0;
    if (!am_val_geom_torsion(x, d, c, s))
        return false;
    // A planar dihedral can round its cosine past +-1.
    angle = std::acos(std::clamp(c, -1.0, 1.0)) * rad_to_deg;
    // The arc cosine yields only 0 to 180, so the sign comes from the sine: c = 0 with s = -1
    // gives 90 and then -90.
    if (s < 0)
        angle = -angle;
    // The table slopes are per degree, so the gradient must be in degrees too; otherwise the
    // products in get_ene_frc would be off by a factor of about 57.3.
    for (int k = 0; k < 12; ++k)
        d[k] *= rad_to_deg;
    return true;
}

} // namespace

// The dimensions come first because the array lengths follow from them: 25 by 13 gives grids of 25
// and 13 points and 325 values in each of the four value sections.
void Torsion_torsion_term::read_tortor_ftable(std::string_view table_prefix, int unit, Table& t) {
    amoeba_read_ints(table_prefix, "DIMS", unit, t.dims);
    const std::string dims_name = amoeba_section_name(table_prefix, "DIMS");
    for (int k = 0; k < 2; ++k)
        if (t.dims[static_cast<std::size_t>(k)] < 2)
            fatal_line(" " + named(table_prefix, "DIMS") + ": " +
                       std::to_string(t.dims[static_cast<std::size_t>(k)]) +
                       " grid points along angle " + std::to_string(k + 1) +
                       "; a table needs at least 2");
    const std::int64_t n1 = t.dims[0], n2 = t.dims[1];
    amoeba_check_count(dims_name, n1 * n2, 4, unit);
    bool ok = t.angle1.allocate(n1) && t.angle2.allocate(n2);
    for (auto* a : {&t.func, &t.dfunc_dangle1, &t.dfunc_dangle2, &t.d2func_dangle1_dangle2})
        ok = ok && a->allocate(n1 * n2);
    if (!ok) {
        units::write_line(out, "AM_TOR_TOR_read_tortor_ftable:problems allocating table ");
        mexit(out, 1);
    }
    amoeba_read_reals(table_prefix, "ANGLE1", unit, all(t.angle1));
    check_grid(table_prefix, "ANGLE1", all(t.angle1));
    amoeba_read_reals(table_prefix, "ANGLE2", unit, all(t.angle2));
    check_grid(table_prefix, "ANGLE2", all(t.angle2));
    const std::pair<const char*, Allocatable<double>*> values[] = {
        {"FUNC", &t.func},
        {"DFUNC_DANGLE1", &t.dfunc_dangle1},
        {"DFUNC_DANGLE2", &t.dfunc_dangle2},
        {"D2FUNC_DANGLE1_DANGLE2", &t.d2func_dangle1_dangle2}};
    for (const auto& [suffix, a] : values) {
        amoeba_read_reals(table_prefix, suffix, unit, all(*a));
        amoeba_check_finite(amoeba_section_name(table_prefix, suffix), all(*a));
    }
}

// Returns 0 when the list reader declines, before any table is read, and 1 once the tables and
// scratch arrays are in place. The low bit of do_flag is set as the last step.
int Torsion_torsion_term::readparm(int unit, std::int32_t natom) {
    if (!amoeba_read_term_list(prefix, unit, 6, 1, natom, {do_flag, num_list, list, num_params}))
        return 0;
    if (num_params > most_tables)
        fatal_line(" AMOEBA_TORSION_TORSION_NUM_PARAMS: " + std::to_string(num_params) +
                   " tables; at most 99 can be named");
    if (!torsion_torsion_table.allocate(num_params))
        amoeba_allocation_failed("failed to allocate torsion_torsion_table; num_params = ",
                                 num_params);
    for (std::int32_t i = 1; i <= num_params; ++i) {
        // Table 7 becomes AMOEBA_TORSION_TORSION_TORTOR_TABLE_07_. With at most two digits the
        // name takes 39 characters plus the terminator, which fits.
        char name[48];
        std::snprintf(name, sizeof name, "AMOEBA_TORSION_TORSION_TORTOR_TABLE_%02d_", i);
        read_tortor_ftable(name, unit, torsion_torsion_table(i));
    }
    const List_range range = amoeba_get_startlist_endlist(num_list);
    startlist = range.start;
    endlist = range.end;
    const std::int64_t count = range.count;
    const bool ok = arg1.allocate(count) && arg2.allocate(count) &&
                    darg1_dcrd.allocate(12 * count) && darg2_dcrd.allocate(12 * count) &&
                    func.allocate(count) && dfunc_darg1.allocate(count) &&
                    dfunc_darg2.allocate(count);
    if (!ok) {
        units::write_line(out, "problems allocating torsion-torsion scratch space ");
        mexit(out, 1);
    }
    do_flag |= 1;
    return 1;
}

std::int64_t Torsion_torsion_term::get_args(std::span<const std::int32_t> entries,
                                            const double* crd) {
    const std::size_t n = static_cast<std::size_t>(func.size());
    for (std::size_t s = 0; s < n; ++s) {
        const std::int32_t* a = entries.data() + 6 * s;
        // The second angle starts one atom further along, so the two share B, C and D. After a
        // failure the remaining scratch values are not filled, so eval must test the result before
        // going on.
        if (!angle_of(crd, a, arg1.data()[s], darg1_dcrd.data() + 12 * s) ||
            !angle_of(crd, a + 1, arg2.data()[s], darg2_dcrd.data() + 12 * s))
            return static_cast<std::int64_t>(s);
    }
    return -1;
}

void Torsion_torsion_term::interpolate(std::span<const std::int32_t> entries) {
    const std::size_t n = static_cast<std::size_t>(func.size());
    for (std::size_t s = 0; s < n; ++s) {
        const Table& t = torsion_torsion_table(entries[6 * s + 5]);
        const double x1 = arg1.data()[s], x2 = arg2.data()[s];
        // i and j are 1-based: the cell lies between grid points i and i + 1, and both must exist,
        // hence the minimum of two points per grid.
        const int i = am_val_real_array_index(x1, all(t.angle1));
        const int j = am_val_real_array_index(x2, all(t.angle2));
        // Corners (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1), 0-based into the tables.
        const std::int64_t d1 = t.dims[0];
        // The angle-1 index runs fastest. With 25 points along angle 1 and cell i = 3, j = 2, c0
        // is 2 + 25 = 27 and the corners are 27, 28, 53 and 52. The four value arrays share this
        // corner order.
        const std::int64_t c0 = (i - 1) + d1 * (j - 1);
        const std::int64_t at[4] = {c0, c0 + 1, c0 + 1 + d1, c0 + d1};
        Corner_values y, y1, y2, y12;
        for (int k = 0; k < 4; ++k) {
            y[static_cast<std::size_t>(k)] = t.func.data()[at[k]];
            y1[static_cast<std::size_t>(k)] = t.dfunc_dangle1.data()[at[k]];
            y2[static_cast<std::size_t>(k)] = t.dfunc_dangle2.data()[at[k]];
            y12[static_cast<std::size_t>(k)] = t.d2func_dangle1_dangle2.data()[at[k]];
        }
        const Bicubic_value v = am_val_bcuint1(y, y1, y2, y12, t.angle1(i), t.angle1(i + 1),
                                               t.angle2(j), t.angle2(j + 1), x1, x2);
        func.data()[s] = v.value;
        dfunc_darg1.data()[s] = v.d1value;
        dfunc_darg2.data()[s] = v.d2value;
    }
}

void Torsion_torsion_term::get_ene_frc(std::span<const std::int32_t> entries, const double* crd,
                                       double* frc) {
    const std::size_t n = static_cast<std::size_t>(func.size());
    double e = 0;
    double w[9] = {};
    for (std::size_t s = 0; s < n; ++s) {
        const std::int32_t* a = entries.data() + 6 * s;
        e += func.data()[s];
        // Chain rule: each dihedral's gradient is scaled by the table's slope along that angle.
        // Atoms B, C and D get a share from both calls.
        am_val_add_gradient(a, 4, darg1_dcrd.data() + 12 * s, dfunc_darg1.data()[s], crd, frc, w);
        am_val_add_gradient(a + 1, 4, darg2_dcrd.data() + 12 * s, dfunc_darg2.data()[s], crd, frc,
                            w);
    }
    energy += e;
    for (int t = 0; t < 9; ++t)
        virial[static_cast<std::size_t>(t)] += w[t];
}

void Torsion_torsion_term::set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
}

void Torsion_torsion_term::eval(const double* crd, double* frc, double& e, double* vir) {
    energy = 0;
    virial.fill(0);
    // The value 3 needs both low bits, one of which readparm sets and deallocate clears. On this
    // return the members are already zero, while the caller's e, frc and vir stay untouched.
    if (do_flag != 3)
        return;
    const auto entries = amoeba_entries(list, 6, startlist, endlist);
    // The geometry is tested before any force is added, so frc is still unchanged when a bad entry
    // is reported.
    const std::int64_t bad = get_args(entries, crd);
    if (bad >= 0)
        amoeba_geometry_stop("am_tor_tor_eval", entries, 6, startlist, bad,
                             "a central bond has zero length or an outer atom lies on its line "
                             "(no dihedral)");
    interpolate(entries);
    get_ene_frc(entries, crd, frc);
    amoeba_hand_over(energy, virial, e, vir);
}

void Torsion_torsion_term::deallocate() {
    list.release();
    for (auto* a : {&arg1, &arg2, &darg1_dcrd, &darg2_dcrd, &func, &dfunc_darg1, &dfunc_darg2})
        a->release();
    // The inner arrays are released while the table array that holds them still exists; dims is
    // cleared to match.
    for (Table& t : torsion_torsion_table) {
        for (auto* a : {&t.angle1, &t.angle2, &t.func, &t.dfunc_dangle1, &t.dfunc_dangle2,
                        &t.d2func_dangle1_dangle2})
            a->release();
        t.dims = {};
    }
    torsion_torsion_table.release();
    // A do_flag of 3 becomes 2, so eval returns before it reaches the released arrays.
    do_flag &= ~1;
}

namespace amoeba_torsion_torsion {
int am_tor_tor_readparm(int unit) {
    return term.readparm(unit, memory_module::memory.natom);
}
void am_tor_tor_read_tortor_ftable(std::string_view prefix, int unit, Angle_angle_functable& t) {
    term.read_tortor_ftable(prefix, unit, t);
}
void am_tor_tor_set_user_bit(int value) {
    term.set_user_bit(value);
}
void am_tor_tor_eval(const double* crd, double* frc, double& energy, double* vir) {
    term.eval(crd, frc, energy, vir);
}
void am_tor_tor_deallocate() {
    term.deallocate();
}
} // namespace amoeba_torsion_torsion

} // namespace kestro
