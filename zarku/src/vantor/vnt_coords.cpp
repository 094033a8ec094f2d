#include "zarku/src/vantor/vnt_coords.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_dimer.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_interface.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"
#include "zarku/src/vantor/vnt_hessian.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts_hessian.h"
#include "zarku/src/vantor/vnt_scalestep.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using vnt_global::glob;

enum class System { cartesian, internal, unknown };

System coordinate_system() {
    const std::int32_t digit = glob.icoord % 10;
    if (digit == 0)
        return System::cartesian;
    if (digit >= 1 && digit <= 4)
        return System::internal;
    return System::unknown;
}

[[noreturn]] void unknown_system(std::string_view message) {
    kestro::units::write_line(
        vnt_global::stderr_unit,
        kestro::ffmt::list_directed({"Coordinate type", glob.icoord, "not implemented"}));
    vnt_fail(message);
}

// Input without atoms: the variables are the values themselves.
void copy(std::string_view routine, std::int32_t n, std::span<const double> from,
          std::span<double> to) {
    if (n < 0 || from.size() < static_cast<std::size_t>(n) ||
        to.size() < static_cast<std::size_t>(n))
        vnt_fail(std::string(routine) + ": arrays shorter than the values to copy");
    std::copy_n(from.begin(), n, to.begin());
}

} // namespace

void vnt_direct_xtoi(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> xcoords, std::span<const double> xgradient,
                     std::span<double> icoords, std::span<double> igradient) {
    switch (coordinate_system()) {
    case System::cartesian:
        if (glob.atom_input) {
            vnt_cartesian_xtoi(nvar / 3, nivar, nicore, glob.mass_weight, xcoords, xgradient,
                               icoords, igradient);
        } else {
            copy("vnt_direct_xtoi", nvar, xcoords, icoords);
            copy("vnt_direct_xtoi", nvar, xgradient, igradient);
        }
        return;
    case System::internal:
        vnt_hdlc_xtoi(nvar / 3, nivar, nicore, glob.micspec.flat(), xcoords, xgradient, icoords,
                      igradient);
        return;
    case System::unknown:
        unknown_system("Coordinate type error (direct)");
    }
}

void vnt_direct_itox(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> icoords, std::span<double> xcoords, bool& ok) {
    switch (coordinate_system()) {
    case System::cartesian:
        if (glob.atom_input)
            vnt_cartesian_itox(nvar / 3, nivar, nicore, glob.mass_weight, icoords, xcoords);
        else
            copy("vnt_direct_itox", nivar, icoords, xcoords);
        ok = true;
        return;
    case System::internal:
        vnt_hdlc_itox(nvar / 3, nivar, nicore, glob.micspec.flat(), icoords, xcoords, ok);
        return;
    case System::unknown:
        unknown_system("Coordinate type error (direct)");
    }
}

void vnt_direct_get_nivar(std::int32_t region, std::int32_t& n) {
    switch (coordinate_system()) {
    case System::cartesian:
        vnt_cartesian_get_nivar(region, n);
        return;
    case System::internal:
        vnt_hdlc_get_nivar(region, n);
        return;
    case System::unknown:
        unknown_system("Coordinate type error (direct_get_nivar)");
    }
}

namespace {

// Search types of glob.icoord.
enum class Search { direct, ln, path, dimer, unknown };

Search search_type(std::int32_t icoord) {
    if (icoord >= 0 && icoord <= 4)
        return Search::direct;
    if (icoord >= 10 && icoord <= 14)
        return Search::ln;
    if (icoord >= 100 && icoord <= 199)
        return Search::path;
    if (icoord >= 200 && icoord <= 299)
        return Search::dimer;
    return Search::unknown;
}

// What vnt_coords_init has set up, so that a clean-up after an early failure frees nothing.
bool set_up = false;

bool lagrange_newton() {
    return glob.icoord >= 10 && glob.icoord <= 14;
}

// The two multipliers after the geometric variables: weight 1, start value 0.
void add_multipliers() {
    using namespace vnt_allocate;
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight}) {
        std::vector<double> keep(a->flat().begin(), a->flat().end());
        deallocate_r1(*a);
        allocate_r1(*a, glob.nivar);
        std::copy(keep.begin(), keep.end(), a->flat().begin());
    }
    glob.iweight(glob.nivar - 1) = 1.0;
    glob.iweight(glob.nivar) = 1.0;
    vnt_ln_allocate();
}

std::size_t count_atoms() {
    return static_cast<std::size_t>(std::max(glob.nat, 0));
}

// Second-order steps leave the rigid motions of a Cartesian Hessian out as its zero modes.
void count_rigid_zero_modes() {
    if ((glob.iopt == 10 || glob.iopt == 20) && glob.nzero == 0)
        glob.nzero = static_cast<std::int32_t>(
            rigid_motions(glob.xcoords.flat(), std::vector<double>(count_atoms(), 1.0)).size());
}

// Fewer than three atoms leave no internal coordinates to speak of (a diatomic has none in
// DLC): such a molecule is optimised in Cartesians.
void cartesian_for_few_atoms() {
    if (glob.icoord < 1 || glob.icoord > 4 || !glob.atom_input || glob.nat >= 3)
        return;
    if (vnt_global::printl >= 0)
        kestro::units::write_line(vnt_global::stdout_unit,
                                  "Fewer than three atoms: optimising in Cartesian coordinates "
                                  "(ICOORD=0) instead of ICOORD=" +
                                      std::to_string(glob.icoord));
    glob.icoord = 0;
    count_rigid_zero_modes();
}

// The first bivalent centre (neighbours by covalent radii) whose angle exceeds `limit` degrees,
// 1-based; 0 when there is none.
std::int32_t straight_bivalent_centre(double limit) {
    if (!glob.atom_input || glob.nat < 3 || !glob.xcoords.allocated() || !glob.znuc.allocated())
        return 0;
    const auto x = glob.xcoords.flat();
    const auto z = glob.znuc.flat();
    const std::int32_t nat = glob.nat;
    if (x.size() < 3 * static_cast<std::size_t>(nat) || z.size() < static_cast<std::size_t>(nat))
        return 0;
    const auto at = [&](std::int32_t a, int c) { return x[3 * static_cast<std::size_t>(a) + c]; };
    for (std::int32_t c = 0; c < nat; ++c) {
        std::int32_t neighbour[2] = {-1, -1}, valence = 0;
        for (std::int32_t a = 0; a < nat; ++a) {
            if (a == c)
                continue;
            const double r = vnthdlc_primitive::covrad(z[static_cast<std::size_t>(a)]) +
                             vnthdlc_primitive::covrad(z[static_cast<std::size_t>(c)]);
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k)
                d2 += (at(a, k) - at(c, k)) * (at(a, k) - at(c, k));
            if (r * r > 0.8 * d2 && valence++ < 2)
                neighbour[valence - 1] = a;
        }
        if (valence != 2)
            continue;
        const std::int32_t p = neighbour[0], q = neighbour[1];
        const double angle =
            vnthdlc_primitive::vangled(at(p, 0), at(c, 0), at(q, 0), at(p, 1), at(c, 1), at(q, 1),
                                       at(p, 2), at(c, 2), at(q, 2));
        if (angle > limit)
            return c + 1;
    }
    return 0;
}

// Delocalised internals (DLC, DLC-TC) keep 3N - 6 combinations; a straight bivalent centre (a
// linear bend, as in CO2) needs 3N - 5, and the missing one is a stretch or a bend the
// optimiser then cannot move; stretches alone (DLC-TC) cannot bend a straight centre at all.
// A molecule with a straight or nearly straight centre is optimised in Cartesians.
void cartesian_for_linear_centres() {
    if (glob.icoord != 3 && glob.icoord != 4)
        return;
    // Within 15 degrees of straight, the first steps can straighten it.
    const std::int32_t c = straight_bivalent_centre(165.0);
    if (c == 0)
        return;
    if (vnt_global::printl >= 0)
        kestro::units::write_line(vnt_global::stdout_unit,
                                  "Linear or near-linear centre at atom " + std::to_string(c) +
                                      ": delocalised internals cannot span the molecule; "
                                      "optimising in Cartesian coordinates (ICOORD=0) instead of "
                                      "ICOORD=" +
                                      std::to_string(glob.icoord));
    glob.icoord = 0;
    count_rigid_zero_modes();
}

void pure_internal_checks() {
    const std::int32_t digit = glob.icoord % 10;
    if (digit != 3 && digit != 4)
        return;
    const auto spec = glob.spec.flat();
    if (!spec.empty() && *std::min_element(spec.begin(), spec.end()) < 0)
        vnt_fail("Frozen atoms are not permitted when using pure internals, use HDLC instead");
    if (spec.empty() ||
        *std::min_element(spec.begin(), spec.end()) != *std::max_element(spec.begin(), spec.end()))
        vnt_fail("All atoms must belong to the same residue for pure internals");
    if (*std::max_element(spec.begin(), spec.end()) == 0)
        std::fill(spec.begin(), spec.end(), 1);
}

std::string_view spec_text(std::int32_t code) {
    switch (code) {
    case 0:
        return "free";
    case -1:
        return "frozen";
    case -2:
        return "x frozen";
    case -3:
        return "y frozen";
    case -4:
        return "z frozen";
    case -23:
        return "x and y frozen";
    case -24:
        return "x and z frozen";
    case -34:
        return "y and z frozen";
    default:
        return {};
    }
}

void cartesian_setup() {
    using namespace vnt_allocate;
    vnt_cartesian_get_nivar(0, glob.nivar);
    if (vnt_global::printl > 3) {
        for (std::int32_t i = 1; i <= glob.nat; ++i) {
            const std::int32_t code = glob.spec(i);
            const std::string_view text = spec_text(code);
            if (!text.empty())
                kestro::units::write(vnt_global::stdout_unit, "(a,i6,2x,a)", {"Atom ", i, text});
            else
                kestro::units::write(vnt_global::stdout_unit, "(a,i6,2x,a,2x,i6)",
                                     {"Atom ", i, "free. Spec. residue:", code});
        }
    }
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight}) {
        deallocate_r1(*a);
        allocate_r1(*a, glob.nivar);
    }
    set_up = true;
    std::int64_t at = 1;
    if (glob.atom_input) {
        for (std::int32_t i = 1; i <= glob.nat; ++i) {
            const std::int32_t code = glob.spec(i);
            const int count = code >= 0 ? 3 : code == -1 ? 0 : code >= -4 ? 2 : 1;
            for (int k = 0; k < count && at <= glob.nivar; ++k)
                glob.iweight(at++) = glob.weight(i);
        }
    } else {
        // Plain variables (no atoms) weigh alike: the per-atom weights do not exist.
        for (; at <= glob.nivar; ++at)
            glob.iweight(at) = 1.0;
    }
    if (at - 1 != glob.nivar)
        vnt_fail("Error in cartesian iweight calculation");
    vnt_cartesian_get_nivar(1, glob.nicore);
}

// The cycle of the last rebuild and how many cycles in a row have rebuilt.
std::int32_t rebuilt_in_cycle = -1;
int rebuild_cycles_in_a_row = 0;
constexpr int rebuild_cycles_allowed = 5;

void hdlc_setup() {
    using namespace vnt_allocate;
    set_up = true;
    rebuilt_in_cycle = -1;
    rebuild_cycles_in_a_row = 0;
    vnt_hdlc_init(glob.nat, glob.spec.flat(), glob.icoord % 10, glob.ncons, glob.icons.flat(),
                  glob.nconn, glob.iconn.flat());
    vnt_hdlc_get_nivar(0, glob.nivar);
    vnt_hdlc_get_nivar(1, glob.nicore);
    vnt_hdlc_create(glob.nat, glob.nicore, glob.spec.flat(), glob.micspec.flat(), glob.znuc.flat(),
                    1, glob.xcoords.flat(), glob.weight.flat(), glob.mass.flat());
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight}) {
        deallocate_r1(*a);
        allocate_r1(*a, glob.nivar);
    }
    vnt_hdlc_getweight(glob.nat, glob.nivar, glob.nicore, glob.micspec.flat(), glob.weight.flat(),
                       glob.iweight.flat());
}

// New HDLCs from the current geometry, a fresh step former and no Hessian.
void rebuild_internals() {
    vnt_hdlc_reset();
    vnt_hdlc_create(glob.nvar / 3, glob.nicore, glob.spec.flat(), glob.micspec.flat(),
                    glob.znuc.flat(), 1, glob.xcoords.flat(), glob.weight.flat(), glob.mass.flat());
    vnt_hdlc_getweight(glob.nat, lagrange_newton() ? glob.nivar - 2 : glob.nivar, glob.nicore,
                       glob.micspec.flat(), glob.weight.flat(), glob.iweight.flat());
    vnt_formstep_restart();
    glob.hessian_valid = false;
}

// After a failed back transformation: new HDLCs from the geometry the failure left. The gauges
// survive, so a residue that keeps failing ends the run. Rebuilds in every one of several
// cycles in a row only repeat the same failing step (the geometry does not move): that ends
// the run.
void rebuild_after_breakdown() {
    if (vnt_global::printl > 3)
        kestro::units::write_line(
            vnt_global::stdout_unit,
            "HDLC coordinate breakdown. Recalculating HDLCs and restarting optimiser.");
    const std::int32_t cycle = vnt_stat::stat.steps;
    if (cycle != rebuilt_in_cycle)
        rebuild_cycles_in_a_row = cycle == rebuilt_in_cycle + 1 ? rebuild_cycles_in_a_row + 1 : 1;
    rebuilt_in_cycle = cycle;
    if (rebuild_cycles_in_a_row >= rebuild_cycles_allowed)
        vnt_fail("HDLC coordinate breakdown in " + std::to_string(rebuild_cycles_allowed) +
                 " cycles in a row: the internal coordinates cannot take the steps from this "
                 "geometry. ICOORD=0 optimises in Cartesian coordinates.");
    rebuild_internals();
}

// The centre (system atom, 1-based) of the first plain bend of an HDLC residue, at a bivalent
// centre of the residue, that has straightened to 175 degrees or more since the coordinates
// were built; 0 when there is none. Built now, such a bend would be a linear bend.
std::int32_t straightened_bend() {
    const auto& hdlc = vnthdlc_hdlclib::hdlc;
    const auto x = glob.xcoords.flat();
    if (!hdlc.initialised || !hdlc.created || x.size() < 3 * static_cast<std::size_t>(glob.nat))
        return 0;
    for (const vnthdlc_hdlclib::Residue_type& r : hdlc.res) {
        if (r.id == -1 || !r.ibend.present() || !r.iconn.present() || !r.at.present() ||
            r.at.size() < r.natom || r.ibend.cols() < r.nbend || r.iconn.cols() < r.nconn)
            continue;
        const auto global = [&](std::int32_t local) -> std::int32_t {
            return local >= 1 && local <= r.natom ? r.at(local) : 0;
        };
        for (std::int32_t i = 1; i <= r.nbend; ++i) {
            const std::int32_t a = global(r.ibend(1, i)), c = global(r.ibend(2, i)),
                               e = global(r.ibend(3, i));
            if (r.ibend(4, i) != 0 || a < 1 || c < 1 || e < 1 || a > glob.nat || c > glob.nat ||
                e > glob.nat)
                continue;
            std::int32_t valence = 0;
            for (std::int32_t k = 1; k <= r.nconn; ++k)
                valence += (r.iconn(1, k) == r.ibend(2, i)) + (r.iconn(2, k) == r.ibend(2, i));
            if (valence != 2)
                continue;
            const auto p = [&](std::int32_t atom, int k) {
                return x[3 * static_cast<std::size_t>(atom - 1) + static_cast<std::size_t>(k)];
            };
            const double angle = vnthdlc_primitive::vangled(
                p(a, 0), p(c, 0), p(e, 0), p(a, 1), p(c, 1), p(e, 1), p(a, 2), p(c, 2), p(e, 2));
            if (angle >= 175.0)
                return c;
        }
    }
    return 0;
}

// A single geometry of free atoms in internals, without constraints or microiterations: its
// coordinates can be built anew, or left for Cartesians, in the middle of a run.
bool may_change_coordinates() {
    return glob.icoord >= 1 && glob.icoord <= 4 && glob.atom_input && glob.microiter_mode == 0 &&
           glob.ncons == 0;
}

// Delocalised internals (3N - 6 of them) cannot span a straight centre: the run goes on in
// Cartesians from the current geometry, with a fresh step former.
void continue_in_cartesians(const std::string& why) {
    if (vnt_global::printl >= 0)
        kestro::units::write_line(vnt_global::stdout_unit,
                                  why +
                                      ": delocalised internals cannot span the molecule; "
                                      "optimising on in Cartesian coordinates (ICOORD=0) "
                                      "instead of ICOORD=" +
                                      std::to_string(glob.icoord));
    vnt_formstep_destroy();
    linesearch_destroy();
    vnt_hdlc_destroy();
    glob.icoord = 0;
    cartesian_setup();
    count_rigid_zero_modes();
    bool need_hessian = false;
    vnt_formstep_init(need_hessian);
    linesearch_init();
}

// A centre that has straightened during the run: hybrid internals are rebuilt with a linear
// bend there; delocalised ones (3N - 6 of them) cannot span a straight centre, and the run goes
// on in Cartesians with a fresh step former. Not while a finite-difference Hessian is being
// built, whose points must share one set of coordinates.
void follow_straightened_centres() {
    if (!may_change_coordinates() || vnt_hessian::fd_hess_running || glob.iopt == 9)
        return;
    using kestro::units::write_line;
    if (glob.icoord <= 2) {
        const std::int32_t c = straightened_bend();
        if (c == 0)
            return;
        if (vnt_global::printl >= 0)
            write_line(vnt_global::stdout_unit,
                       "Bend at atom " + std::to_string(c) +
                           " straightened past 175 degrees: rebuilding the internal "
                           "coordinates with a linear bend");
        rebuild_internals();
        return;
    }
    const std::int32_t c = straight_bivalent_centre(175.0);
    if (c != 0)
        continue_in_cartesians("Centre at atom " + std::to_string(c) +
                               " straightened past 175 degrees");
}

double norm(std::span<const double> v) {
    double s = 0.0;
    for (double x : v)
        s += x * x;
    return std::sqrt(s);
}

void zero_length_distortion() {
    if (vnt_global::printl > 0)
        kestro::units::write_line(vnt_global::stdout_unit,
                                  "Distortion direction has zero length: start geometry not moved");
}

// Moves the start geometry by |glob.distort| towards frame 1 of coords2, measured in the
// optimiser variables; frame 1 ends up holding the distorted geometry.
void distort_start() {
    const std::int32_t n = lagrange_newton() ? glob.nivar - 2 : glob.nivar;
    const std::size_t nvar = static_cast<std::size_t>(glob.nvar);
    const auto x = glob.xcoords.flat();
    const auto frame = glob.xcoords2.flat().first(nvar);
    if (!glob.coords2_relative)
        for (std::size_t i = 0; i < nvar; ++i)
            frame[i] -= x[i];
    const double length = norm(frame);
    if (length == 0.0)
        return zero_length_distortion();
    for (std::size_t i = 0; i < nvar; ++i)
        frame[i] = x[i] + frame[i] / length * glob.distort;

    std::fill(glob.xgradient.flat().begin(), glob.xgradient.flat().end(), 0.0);
    const auto icoords = glob.icoords.flat().first(static_cast<std::size_t>(n));
    vnt_direct_xtoi(glob.nvar, n, glob.nicore, x, glob.xgradient.flat(), icoords,
                    glob.igradient.flat());
    std::vector<double> towards(static_cast<std::size_t>(n)), unused(static_cast<std::size_t>(n));
    vnt_direct_xtoi(glob.nvar, n, glob.nicore, frame, glob.xgradient.flat(), towards, unused);
    for (std::size_t i = 0; i < towards.size(); ++i)
        towards[i] -= icoords[i];
    const double ilength = norm(towards);
    if (ilength == 0.0)
        return zero_length_distortion();
    for (std::size_t i = 0; i < towards.size(); ++i)
        icoords[i] += std::abs(glob.distort) * towards[i] / ilength;
    bool ok = true;
    vnt_direct_itox(glob.nvar, n, glob.nicore, icoords, x, ok);
    if (!ok)
        vnt_fail("Back transformation after distort failed. Use a smaller value for distort.");
}

// One image evaluated: the next one is asked for until the path has its gradient.
void path_xtoi(bool& recompute_energy, std::int32_t& image) {
    std::int32_t more = 0, next = 1;
    vnt_neb_xtoi(more, next);
    recompute_energy = more == 1;
    image = next;
}

void transform_line(std::string_view text) {
    if (vnt_global::printl >= 6)
        kestro::units::write_line(kestro::units::run_log, kestro::ffmt::list_directed({text}));
}

} // namespace

void vnt_coords_init() {
    cartesian_for_few_atoms();
    pure_internal_checks();
    cartesian_for_linear_centres();
    switch (search_type(glob.icoord)) {
    case Search::direct:
    case Search::ln:
        if (glob.icoord % 10 == 0)
            cartesian_setup();
        else
            hdlc_setup();
        if (lagrange_newton()) {
            glob.nivar += 2;
            add_multipliers();
        }
        break;
    case Search::dimer:
        set_up = true;
        vnt_dimer_init(glob.icoord);
        break;
    case Search::path:
        set_up = true;
        vnt_neb_init(glob.nimage, glob.icoord);
        break;
    case Search::unknown:
        unknown_system("Coordinate type error");
    }
    if (glob.icoord < 100 && glob.frames_given && glob.distort != 0.0)
        distort_start();
}

void vnt_coords_destroy() {
    // Residue slots left by a set-up that failed part-way go too, so that the next run of the
    // process starts from none.
    if (vnthdlc_hdlclib::hdlc.initialised && !vnthdlc_hdlclib::hdlc.res.empty())
        vnt_hdlc_destroy();
    if (!set_up)
        return;
    set_up = false;
    if (search_type(glob.icoord) == Search::unknown)
        unknown_system("Coordinate type error");
    if (search_type(glob.icoord) == Search::dimer)
        return vnt_dimer_destroy();
    if (search_type(glob.icoord) == Search::path)
        return vnt_neb_destroy();
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight})
        vnt_allocate::deallocate_r1(*a);
}

void vnt_coords_xtoi(bool& recompute_energy, bool& skip_convtest, std::int32_t& image) {
    skip_convtest = false;
    image = 1;
    transform_line("Transforming X to I");
    recompute_energy = false;
    follow_straightened_centres();
    const std::int32_t ic = glob.icoord;
    if (ic >= 0 && ic <= 9)
        vnt_direct_xtoi(glob.nvar, glob.nivar, glob.nicore, glob.xcoords.flat(),
                        glob.xgradient.flat(), glob.icoords.flat(), glob.igradient.flat());
    else if (ic >= 200 && ic <= 299)
        vnt_dimer_xtoi(recompute_energy, skip_convtest);
    else if (ic >= 10 && ic <= 19)
        vnt_ln_xtoi();
    else if (ic >= 100 && ic <= 199 && glob.iopt != 12)
        path_xtoi(recompute_energy, image);
    else if (ic >= 100 && ic <= 199) {
        std::int32_t need_energy = 0;
        vnt_qts_get_hessian(need_energy);
        recompute_energy = need_energy != 0;
    } else
        unknown_system("Coordinate type error");
    if (glob.iopt == 9)
        vnt_test_delta(recompute_energy);
}

void vnt_coords_itox(std::int32_t& image) {
    image = 1;
    transform_line("Transforming I to X");
    const std::int32_t ic = glob.icoord;
    bool ok = true;
    if (ic >= 0 && ic <= 9)
        vnt_direct_itox(glob.nvar, glob.nivar, glob.nicore, glob.icoords.flat(),
                        glob.xcoords.flat(), ok);
    else if (ic >= 10 && ic <= 19)
        vnt_direct_itox(glob.nvar, glob.nivar - 2, glob.nicore, glob.icoords.flat(),
                        glob.xcoords.flat(), ok);
    else if (ic >= 200 && ic <= 299)
        vnt_dimer_itox();
    else if (ic >= 100 && ic <= 199) {
        std::int32_t loaded = 1;
        vnt_neb_itox(loaded);
    } else
        unknown_system("Coordinate type error");
    // Cartesian back transformations never break down; the dimer repairs its own.
    if (!ok && glob.icoord < 100 && glob.icoord % 10 >= 1 && glob.icoord % 10 <= 4) {
        // Near straight, delocalised internals ask for lengths no geometry has.
        const std::int32_t c =
            may_change_coordinates() && glob.icoord >= 3 ? straight_bivalent_centre(165.0) : 0;
        if (c != 0)
            continue_in_cartesians("HDLC coordinate breakdown near the straight centre at atom " +
                                   std::to_string(c));
        else
            rebuild_after_breakdown();
    }
}

void vnt_coords_hessian_xtoi(std::int32_t nvar, std::span<const double> hessian) {
    const std::int32_t ic = glob.icoord;
    if (ic == 0) {
        vnt_cartesian_hessian_xtoi(glob.nat, nvar, glob.nivar, glob.mass_weight, hessian,
                                   glob.spec.flat(), glob.mass.flat(), glob.ihessian.flat());
        return;
    }
    if (ic >= 1 && ic <= 4) {
        vnt_hdlc_hessian_xtoi(nvar / 3, glob.nivar, glob.xcoords.flat(), hessian,
                              glob.ihessian.flat());
        return;
    }
    if (ic == 190) {
        qts_hessian_etos_halfpath();
        return;
    }
    kestro::units::write_line(
        vnt_global::stderr_unit,
        kestro::ffmt::list_directed(
            {"Hessian transformation for coordinate type", ic, "not implemented"}));
    vnt_fail("Hessian transformation error");
}

void vnt_checkpoint_coords_write() {
    const std::int32_t digit = glob.icoord % 10;
    if (digit >= 1 && digit <= 4)
        vnt_checkpoint_hdlc_write();
    if (glob.icoord >= 100 && glob.icoord <= 199)
        vnt_checkpoint_neb_write();
    if (glob.icoord >= 200 && glob.icoord <= 299) {
        vnt_checkpoint_dimer_write();
        // The rotation history lives in the L-BFGS file, which the step former writes only
        // for L-BFGS steps.
        if (glob.iopt != 3)
            vnt_checkpoint_lbfgs_write();
    }
}

void vnt_checkpoint_coords_read(bool& ok) {
    ok = true;
    const std::int32_t digit = glob.icoord % 10;
    if (digit >= 1 && digit <= 4) {
        vnt_checkpoint_hdlc_read(ok);
        if (!ok)
            return;
    }
    if (glob.icoord >= 100 && glob.icoord <= 199) {
        vnt_checkpoint_neb_read(ok);
        return;
    }
    if (glob.icoord >= 200 && glob.icoord <= 299) {
        vnt_checkpoint_dimer_read(ok);
        if (ok && glob.iopt != 3)
            vnt_checkpoint_lbfgs_read(ok);
    }
}

} // namespace zarku
