/*
 * Finds the three-atom waters that can be held rigid, derives the one shape they share, and
 * corrects their positions and velocities to it in closed form. fastwat marks the waters and their
 * bonds, and getwds turns bond lengths, an angle and masses into a Settle_parameters. quick3 and
 * quick3v read the parameters and the water range from the run options, so both must be stored
 * there before the first constraint call. They hand the waters to setlep or setlev, whose nonzero
 * result names a failed water and ends the run.
 */
#include "kestro/md/fastwt.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/core/value_checks.h"
#include "kestro/md/shake.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::fastwt {

using run_options::mdi;
using run_options::mdr;
using value_checks::number_text;

// The struct is filled by position, so the slot order here, in store_settle_parameters and in the
// declaration of Settle_parameters has to stay the same.
Settle_parameters load_settle_parameters() {
    const auto& s = mdr.settle_params;
    return {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]};
}

void store_settle_parameters(const Settle_parameters& p) {
    mdr.settle_params = {
        p.ra, p.rb, p.rc, p.r_hh, p.r_hh_sq, p.mass_o, p.mass_h, p.inv_total_mass, p.inv_ra};
}

// These accessors return references into the run options, so callers can assign through them.
// over_waters reads a first water residue below 1 as no rigid waters, and a last one of 0 or less
// as waters that are not one run.
std::int32_t& first_water_residue() {
    return mdi.settle_int1;
}
std::int32_t& last_water_residue() {
    return mdi.settle_int2;
}
std::int32_t& water_oxygen_position() {
    return mdi.settle_int3;
}
std::int32_t& first_ion_residue() {
    return mdi.settle_int4;
}
std::int32_t& last_ion_residue() {
    return mdi.settle_int5;
}

namespace {

bool moves(std::int32_t ibelly, const std::int32_t* belly_group, std::int32_t atom) {
    return ibelly <= 0 || belly_group[atom - 1] > 0;
}

// ra, rb, rc, r_hh, r_hh_sq and inv_ra from the bond lengths and the stored masses.
void set_geometry(double r_hh, double r_oh, Settle_parameters& p) {
    // The masses in p must be set before this, and inv_total_mass is not touched. r_oh has to
    // exceed half of r_hh or the root below is not real. With r_oh 0.9572, r_hh 1.5139 and masses
    // 16.0 and 1.008, h is 0.5859, ra 0.0656 and rb 0.5203.
    p.r_hh = r_hh;
    p.rc = r_hh / 2.0;
    p.r_hh_sq = r_hh * r_hh;
    const double h = std::sqrt(r_oh * r_oh - p.rc * p.rc);
    // Length of the mass-weighted centre of O at (0, 0) and the hydrogens at (-+rc, -h).
    const double mt = p.mass_h + p.mass_h + p.mass_o;
    const double cy = (-h * p.mass_h - h * p.mass_h) / mt;
    p.ra = std::abs(cy);
    p.rb = h - p.ra;
    p.inv_ra = 1.0 / p.ra;
}

} // namespace

// Gathers bonds and closing angles by residue, tests and marks the residues labelled watnam, then
// looks for ions before the waters. residue_pointer needs nres + 1 entries, the last one past the
// final atom, because residue sizes are differences. A water with a frozen atom, a QM atom or an
// unexpected name is passed over silently; one that fits but is no closed triangle stops the run.
void fastwat(const Word4* atom_name, std::int32_t nres, const std::int32_t* residue_pointer,
             const Word4* residue_label, std::int32_t nbonh, std::int32_t nbona,
             const std::int32_t* ib, const std::int32_t* jb, std::int32_t ibelly,
             const std::int32_t* belly_group, const Word4& watnam, const Word4& owtnm,
             const std::array<Word4, 2>& hwtnm, std::int32_t jfastw, std::int32_t* rigid_water_bond,
             std::int32_t* rigid_water_residue, std::int32_t& first_water, std::int32_t& last_water,
             std::int32_t& first_ion, std::int32_t& last_ion, std::int32_t& oxygen_position,
             std::int32_t unit, std::int32_t natom, const std::int32_t* qm_atom,
             std::int32_t ntheth, std::int32_t ntheta, const std::int32_t* it,
             const std::int32_t* jt, const std::int32_t* kt) {
    const std::int32_t nbond = nbonh + nbona;
    for (std::int32_t b = 0; b < nbond; ++b)
        rigid_water_bond[b] = 0;
    for (std::int32_t r = 0; r < nres; ++r)
        rigid_water_residue[r] = 0;
    first_water = 0;
    last_water = 0;
    fastw.nwater = 0;
    if (jfastw == 4)
        return;

    const auto rp = [&](std::int32_t r) { return residue_pointer[r - 1]; };
    std::vector<std::int32_t> residue_of(static_cast<std::size_t>(natom) + 1, 0);
    for (std::int32_t r = 1; r <= nres; ++r) {
        const std::int32_t end = r < nres ? rp(r + 1) - 1 : natom;
        for (std::int32_t a = rp(r); a <= end && a <= natom; ++a)
            if (a >= 1)
                residue_of[a] = r;
    }
    // Up to three bonds inside each residue, in list order.
    std::vector<std::int32_t> internal_count(static_cast<std::size_t>(nres) + 1, 0);
    // Residue 2 owns slots 6 to 8; 0 marks an empty slot, as bonds are numbered from 1 here.
    // internal_count goes on past three, so a residue with more bonds than slots is still
    // recognised.
    std::vector<std::int32_t> internal(3 * (static_cast<std::size_t>(nres) + 1), 0);
    for (std::int32_t b = 1; b <= nbond; ++b) {
        const std::int32_t ri = residue_of[ib[b - 1] / 3 + 1];
        if (ri == 0 || ri != residue_of[jb[b - 1] / 3 + 1])
            continue;
        const std::int32_t c = ++internal_count[ri];
        if (c <= 3)
            internal[3 * ri + c - 1] = b;
    }
    // Waters whose three atoms carry an H1-O-H2 angle: with their two O-H bonds that fixes the
    // triangle as well as an H-H bond would.
    std::vector<char> water_angle(static_cast<std::size_t>(nres) + 1, 0);
    for (std::int32_t t = 0; t < ntheth + ntheta; ++t) {
        const std::int32_t i = it[t] / 3 + 1, j = jt[t] / 3 + 1, k = kt[t] / 3 + 1;
        if (i < 1 || i > natom || j < 1 || j > natom || k < 1 || k > natom)
            continue;
        const std::int32_t r = residue_of[j];
        if (r == 0 || !(residue_label[r - 1] == watnam))
            continue;
        const std::int32_t a = rp(r);
        const auto inside = [&](std::int32_t atom) { return atom >= a && atom <= a + 2; };
        if (!inside(i) || !inside(j) || !inside(k) || !(atom_name[j - 1] == owtnm))
            continue;
        const Word4& ni = atom_name[i - 1];
        const Word4& nk = atom_name[k - 1];
        if ((ni == hwtnm[0] && nk == hwtnm[1]) || (ni == hwtnm[1] && nk == hwtnm[0]))
            water_angle[r] = 1;
    }

    bool all_three = true;
    for (std::int32_t r = 1; r <= nres; ++r) {
        if (!(residue_label[r - 1] == watnam))
            continue;
        // A water-labelled residue of another size, such as a four-site water, would break the
        // stride of three in the block kernels, so it later clears last_water.
        if (rp(r + 1) - rp(r) != 3)
            all_three = false;
        const std::int32_t a = rp(r);
        // A short residue at the end of the system has no three atoms to take.
        if (a < 1 || a + 2 > natom)
            continue;
        // The names may come in any order and each role is filled once. If both hydrogen names are
        // equal, the first hydrogen takes role 1 and the second moves on to role 2.
        bool taken[3] = {false, false, false};
        const Word4* names[3] = {&owtnm, &hwtnm[0], &hwtnm[1]};
        std::int32_t oxygen = 0;
        std::int32_t role_atom[3] = {0, 0, 0};
        bool ok = true;
        for (std::int32_t k = 0; k < 3 && ok; ++k) {
            const std::int32_t atom = a + k;
            if (!moves(ibelly, belly_group, atom))
                ok = false;
            if (qm_atom != nullptr && qm_atom[atom - 1] != 0)
                ok = false;
            int role = -1;
            for (int n = 0; n < 3; ++n)
                if (!taken[n] && atom_name[atom - 1] == *names[n]) {
                    role = n;
                    break;
                }
            if (role < 0)
                ok = false;
            else {
                taken[role] = true;
                role_atom[role] = atom;
                if (role == 0)
                    oxygen = k + 1;
            }
        }
        if (!ok)
            continue;

        const bool first_one = first_water == 0;
        if (first_one) {
            first_water = r;
            // Only the first accepted water sets the position, and roles() applies it to all of
            // them, so the waters have to share one atom order.
            oxygen_position = oxygen;
        }
        // last_water follows the run while accepted residues are consecutive. For waters 5, 6 and
        // 8 it goes 5, 6, 0 and then stays 0, since no later residue can continue a run that ends
        // at 0.
        if (first_one || last_water == r - 1)
            last_water = r;
        else
            last_water = 0;
        rigid_water_residue[r - 1] = 1;

        std::int32_t matched = 0;
        bool oh[2] = {false, false};
        for (std::int32_t n = 0; n < 3; ++n) {
            const std::int32_t b = internal[3 * r + n];
            if (b == 0)
                continue;
            const std::int32_t ai = ib[b - 1] / 3 + 1;
            const std::int32_t aj = jb[b - 1] / 3 + 1;
            if (ai >= a && ai <= a + 2 && aj >= a && aj <= a + 2) {
                rigid_water_bond[b - 1] = 1;
                ++matched;
                for (int h = 0; h < 2; ++h)
                    if ((ai == role_atom[0] && aj == role_atom[h + 1]) ||
                        (aj == role_atom[0] && ai == role_atom[h + 1]))
                        oh[h] = true;
            }
        }
        // Exactly the two O-H bonds and no other bond inside the residue, closed by the angle.
        const bool bonds_and_angle =
            matched == 2 && internal_count[r] == 2 && oh[0] && oh[1] && water_angle[r] != 0;
        // With only two bonds, both must be O-H, no other bond may lie inside the residue and the
        // angle must exist; otherwise one side of the triangle would be undefined.
        if (matched != 3 && !bonds_and_angle) {
            units::write_line(unit, " Error: A residue defined as a \"fast 3-point water\"");
            units::write_line(unit, "        is not defined by a triangle of three bonds.");
            units::write(unit, "(8x,a,1x,i8,1x,a,1x,i8,1x,a)",
                         {"Residue", r, "contains", matched, "bonds."});
            mexit(6, 1);
        }
        ++fastw.nwater;
    }

    if (!all_three) {
        last_water = 0;
    } else if (first_water != 0 && last_water != 0) {
        first_ion = 0;
        last_ion = 0;
        // Walks down from the residue before the first water while residues have one atom. With
        // first_water 5 and single atoms in residues 3 and 4 only, last_ion becomes 4 and
        // first_ion 3.
        for (std::int32_t k = first_water - 1; k >= 1 && rp(k + 1) - rp(k) == 1; --k) {
            if (last_ion == 0)
                last_ion = first_water - 1;
            first_ion = k;
        }
    }
}

// Takes the first moving water with the expected atom names as the model for all, looks up its
// side lengths by bond type and checks that they form an isosceles triangle. A failed check stops
// the run with the residue and the reason. With jfastw 4, or when no such water exists, the
// geometry in par stays as it was.
void getwds(const Word4* atom_name, std::int32_t nres, const std::int32_t* residue_pointer,
            const Word4* residue_label, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
            const std::int32_t* ib, const std::int32_t* jb, const Word4& watnam, const Word4& owtnm,
            const std::array<Word4, 2>& hwtnm, std::int32_t jfastw, const std::int32_t* bond_type,
            const double* req, const double* winv, Settle_parameters& par, std::int32_t ibelly,
            const std::int32_t* belly_group, std::int32_t unit, std::int32_t imin,
            std::int32_t ntmin, std::int32_t ntheth, std::int32_t ntheta, const std::int32_t* it,
            const std::int32_t* jt, const std::int32_t* kt, const std::int32_t* angle_type,
            const double* teq) {
    if (jfastw == 4)
        return;
    const std::int32_t natom = nres > 0 ? residue_pointer[nres] - 1 : 0;
    // In this case each atom counts with mass 1 and winv is not read. The centre then lies two
    // thirds of the height from the oxygen: for a height of 0.5859, ra is 0.3906.
    const bool unit_masses = imin != 0 && ntmin == 3;
    std::int32_t o_atom = 0, h1_atom = 0, h2_atom = 0, water = 0;
    bool found = false;
    for (std::int32_t r = 1; r <= nres && !found; ++r) {
        if (!(residue_label[r - 1] == watnam))
            continue;
        const std::int32_t a = residue_pointer[r - 1];
        if (a < 1 || a + 2 > natom)
            continue;
        bool ok = true;
        for (std::int32_t k = 0; k < 3 && ok; ++k) {
            const std::int32_t atom = a + k;
            if (!moves(ibelly, belly_group, atom)) {
                ok = false;
                break;
            }
            const double m = unit_masses ? 1.0 : 1.0 / winv[atom - 1];
            const Word4& name = atom_name[atom - 1];
            if (name == owtnm) {
                o_atom = atom;
                par.mass_o = m;
            } else if (name == hwtnm[0]) {
                h1_atom = atom;
                par.mass_h = m;
            } else if (name == hwtnm[1]) {
                h2_atom = atom;
                par.mass_h = m;
            } else {
                ok = false;
            }
        }
        found = ok;
        water = r;
    }
    if (!found)
        return;

    // Each length with the parameter entry it came from, so a stop can name it.
    struct Length {
        double value = -10.0;
        std::int32_t type = 0; // 0: no bond found
    };
    Length oh1, oh2, hh;
    const std::int32_t nbond = nbonh + nbona + nbper;
    const auto joins = [](std::int32_t i, std::int32_t j, std::int32_t p, std::int32_t q) {
        return (i == p && j == q) || (i == q && j == p);
    };
    for (std::int32_t b = 0; b < nbond; ++b) {
        const std::int32_t i = ib[b] / 3 + 1;
        const std::int32_t j = jb[b] / 3 + 1;
        const Length len{req[bond_type[b] - 1], bond_type[b]};
        if (joins(i, j, o_atom, h1_atom))
            oh1 = len;
        if (joins(i, j, o_atom, h2_atom))
            oh2 = len;
        if (joins(i, j, h1_atom, h2_atom))
            hh = len;
    }

    const std::string o(owtnm.trimmed()), h1(hwtnm[0].trimmed()), h2(hwtnm[1].trimmed());
    // The run cannot hold its waters rigid: say which water and which parameter.
    const auto stop = [&](const std::string& why) {
        const std::string file(file_io_dat::parm.trimmed());
        units::write_line(unit, " Error: the rigid water " + std::string(watnam.trimmed()) +
                                    " (residue " + std::to_string(water) + ") of the topology" +
                                    (file.empty() ? "" : " file '" + file + "'") +
                                    " cannot be held rigid:");
        units::write_line(unit, "        " + why);
        units::write_line(unit, "        (jfastw = 4 leaves the waters to the bond constraints)");
        mexit(unit, 1);
    };
    const auto atoms = [](const std::string& a, std::int32_t i, const std::string& b,
                          std::int32_t j) {
        return a + " (atom " + std::to_string(i) + ") and " + b + " (atom " + std::to_string(j) +
               ")";
    };
    // A missing bond, type 0, passes: the O-H bonds are checked before, and the angle replaces a
    // missing H-H bond. The negated comparison also rejects a NaN length.
    const auto usable = [&](const Length& l, const std::string& what) {
        if (l.type != 0 && !(l.value > 0 && std::isfinite(l.value)))
            stop("its " + what + " bond has the length " + number_text(l.value) +
                 " (BOND_EQUIL_VALUE entry " + std::to_string(l.type) + "), not above 0");
    };
    if (nbond < 1)
        stop("the topology has no bonds");
    if (oh1.type == 0)
        stop("no bond joins its atoms " + atoms(o, o_atom, h1, h1_atom));
    if (oh2.type == 0)
        stop("no bond joins its atoms " + atoms(o, o_atom, h2, h2_atom));
    usable(oh1, o + "-" + h1);
    usable(oh2, o + "-" + h2);
    usable(hh, h1 + "-" + h2);
    if (hh.type == 0) {
        // No H-H bond: the H-O-H angle closes the triangle (law of cosines).
        double theta = -10.0;
        std::int32_t angle = 0;
        for (std::int32_t t = 0; t < ntheth + ntheta; ++t) {
            if (jt[t] / 3 + 1 == o_atom && joins(it[t] / 3 + 1, kt[t] / 3 + 1, h1_atom, h2_atom)) {
                theta = teq[angle_type[t] - 1];
                angle = angle_type[t];
            }
        }
        constexpr double pi = 3.141592653589793;
        if (angle == 0)
            stop("no bond joins its atoms " + atoms(h1, h1_atom, h2, h2_atom) + ", and no " + h1 +
                 "-" + o + "-" + h2 + " angle closes the triangle");
        if (!(theta > 0.0 && theta < pi))
            stop("no bond joins " + h1 + " and " + h2 + ", and its " + h1 + "-" + o + "-" + h2 +
                 " angle is " + number_text(theta * 180.0 / pi) +
                 " degrees (ANGLE_EQUIL_VALUE entry " + std::to_string(angle) +
                 "), not between 0 and 180");
        // Two O-H lengths of 0.9572 and an angle of 104.52 degrees give 1.5139. Positive lengths
        // and an angle between 0 and pi keep the root real.
        hh.value = std::sqrt(oh1.value * oh1.value + oh2.value * oh2.value -
                             2.0 * oh1.value * oh2.value * std::cos(theta));
    }
    // The shape has one height and one half base for both hydrogens, so unequal O-H lengths cannot
    // be represented; from here on oh1 stands for both.
    if (std::abs(oh1.value - oh2.value) > 1.0e-4)
        stop("its " + o + "-" + h1 + " and " + o + "-" + h2 + " lengths " + number_text(oh1.value) +
             " and " + number_text(oh2.value) +
             " differ by more than 0.0001: the rigid water has one O-H length");
    // The hydrogens and the oxygen must make a triangle.
    if (!(hh.value < 2.0 * oh1.value))
        stop("its " + h1 + "-" + h2 + " length " + number_text(hh.value) +
             " is not shorter than twice its O-H length " + number_text(oh1.value));

    par.inv_total_mass = 1.0 / (par.mass_h + par.mass_h + par.mass_o);
    set_geometry(hh.value, oh1.value, par);
}

// Replaces only the lengths: par must already carry its masses, and inv_total_mass still holds
// because the masses do not change.
void b4setl(double r_hh, double r_oh, Settle_parameters& par) {
    set_geometry(r_hh, r_oh, par);
}

namespace {

// Runs `kernel(first, last)` over the water block, or water by water when the waters are not
// one run of consecutive residues.
template <class Kernel>
void over_waters(const std::int32_t* rigid_water_residue, std::int32_t nres,
                 const std::int32_t* residue_pointer, Kernel kernel) {
    // Kernels get an inclusive range of 1-based atoms. For waters in residues 5 to 7 starting at
    // atom 20 the block call is kernel(20, 28), walked at 20, 23 and 26; without a block each
    // water gets its own call.
    const std::int32_t fw = first_water_residue();
    if (fw < 1)
        return;
    const std::int32_t lw = last_water_residue();
    if (lw > 0) {
        kernel(residue_pointer[fw - 1], residue_pointer[lw - 1] + 2);
        return;
    }
    for (std::int32_t r = 1; r <= nres; ++r)
        if (rigid_water_residue[r - 1] > 0)
            kernel(residue_pointer[r - 1], residue_pointer[r - 1] + 2);
}

// 0-based atom indices of the oxygen (A) and the two atoms that follow it cyclically (B, C).
struct Roles {
    std::int64_t a, b, c;
};
// p must be 1 to 3. With first_atom 4, p = 1 gives a, b, c = 3, 4, 5, p = 2 gives 4, 5, 3 and p =
// 3 gives 5, 3, 4.
inline Roles roles(std::int32_t first_atom, std::int32_t p) {
    const std::int64_t base = first_atom - 1;
    return {base + p - 1, base + p % 3, base + (p + 1) % 3};
}

inline void cross(const double* u, const double* v, double* w) {
    w[0] = u[1] * v[2] - u[2] * v[1];
    w[1] = u[2] * v[0] - u[0] * v[2];
    w[2] = u[0] * v[1] - u[1] * v[0];
}
inline double dot(const double* u, const double* v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}
inline void normalise(double* u) {
    const double s = 1.0 / std::sqrt(dot(u, u));
    u[0] *= s;
    u[1] *= s;
    u[2] *= s;
}

bool finite(const double* v, const Roles& at) {
    for (const std::int64_t i : {at.a, at.b, at.c})
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(v[3 * i + k]))
                return false;
    return true;
}

// A reference water further than this from the rigid shape (relative to a squared distance) is
// no water SETTLE can rotate onto: the placement would be garbage.
constexpr double max_reference_deviation = 0.75;

// The squared O-H and H-H distances of the rigid water.
struct Reference_shape {
    double oh_sq, hh_sq;
    explicit Reference_shape(const Settle_parameters& par)
        : oh_sq((par.ra + par.rb) * (par.ra + par.rb) + par.rc * par.rc), hh_sq(par.r_hh_sq) {}
    // b0, c0: the hydrogens from the oxygen.
    double deviation(const double* b0, const double* c0) const {
        // The terms compare squared distances, so the limit of 0.75 admits ratios of squares from
        // 0.25 to 1.75, which means distances from 0.5 to about 1.32 times the rigid ones.
        const double bc[3] = {c0[0] - b0[0], c0[1] - b0[1], c0[2] - b0[2]};
        return std::max({std::abs(dot(b0, b0) / oh_sq - 1.0), std::abs(dot(c0, c0) / oh_sq - 1.0),
                         std::abs(dot(bc, bc) / hh_sq - 1.0)});
    }
    double deviation(const double* x, const Roles& at) const {
        const double* a = x + 3 * at.a;
        const double b0[3] = {x[3 * at.b] - a[0], x[3 * at.b + 1] - a[1], x[3 * at.b + 2] - a[2]};
        const double c0[3] = {x[3 * at.c] - a[0], x[3 * at.c + 1] - a[1], x[3 * at.c + 2] - a[2]};
        return deviation(b0, c0);
    }
};

} // namespace

// Puts the rigid triangle at the centre of mass of the unconstrained positions in x and turns it
// by three angles found from x and xref, without iteration. Returns 0 when all waters are placed,
// otherwise the 1-based first atom of the first failing one; by then x has been overwritten for
// the whole range.
std::int32_t setlep(std::int32_t first, std::int32_t last, const double* xref, double* x,
                    std::int32_t, std::int32_t oxygen_position, const Settle_parameters& par) {
    const double ra = par.ra, rb = par.rb, rc = par.rc;
    const double mo = par.mass_o, mh = par.mass_h;
    const Reference_shape shape(par);
    // Over the block without a branch: the largest deviation of a reference from the rigid
    // shape, and a sum that turns NaN when a placement is not finite.
    double worst = 0.0, placed = 0.0;
    for (std::int32_t w = first; w + 2 <= last; w += 3) {
        const Roles at = roles(w, oxygen_position);
        const double* a0 = xref + 3 * at.a;
        const double* b0p = xref + 3 * at.b;
        const double* c0p = xref + 3 * at.c;
        double* a1p = x + 3 * at.a;
        double* b1p = x + 3 * at.b;
        double* c1p = x + 3 * at.c;
        double b0[3], c0[3], d[3], a1[3], b1[3], c1[3];
        for (int k = 0; k < 3; ++k) {
            b0[k] = b0p[k] - a0[k];
            c0[k] = c0p[k] - a0[k];
            // The centre of mass after the free move. Constraint forces inside the water cannot
            // shift it, so the work is done relative to d, which is added back at the end.
            d[k] = ((b1p[k] + c1p[k]) * mh + mo * a1p[k]) * par.inv_total_mass;
            a1[k] = a1p[k] - d[k];
            b1[k] = b1p[k] - d[k];
            c1[k] = c1p[k] - d[k];
        }
        double ez[3], ex[3], ey[3];
        // ez is the normal of the reference plane, and ex is perpendicular to a1, so the oxygen
        // has no x component to compute. The corrections act along the reference bonds, which lie
        // in the ex-ey plane, so the z components keep their values.
        cross(b0, c0, ez);
        cross(a1, ez, ex);
        cross(ez, ex, ey);
        normalise(ex);
        normalise(ey);
        normalise(ez);

        const double xb0 = dot(b0, ex), yb0 = dot(b0, ey);
        const double xc0 = dot(c0, ex), yc0 = dot(c0, ey);
        const double za1 = dot(a1, ez);
        const double xb1 = dot(b1, ex), yb1 = dot(b1, ey), zb1 = dot(b1, ez);
        const double xc1 = dot(c1, ex), yc1 = dot(c1, ey), zc1 = dot(c1, ez);

        // phi tilts the triangle out of the reference plane and psi rolls the hydrogens about its
        // symmetry axis; both follow from the unchanged z components. If the free move makes |za1|
        // larger than ra, the root is NaN and the placed sum shows it.
        const double sinphi = za1 * par.inv_ra;
        const double cosphi = std::sqrt(1.0 - sinphi * sinphi);
        const double sinpsi = (zb1 - zc1) / (par.r_hh * cosphi);
        const double cospsi = std::sqrt(1.0 - sinpsi * sinpsi);

        const double yb2 = -rb * cosphi - rc * sinpsi * sinphi;
        const double yc2 = -rb * cosphi + rc * sinpsi * sinphi;
        // In xb2 the q terms cancel, which leaves minus half the root of r_hh_sq - dz * dz - dy *
        // dy; C gets the opposite x. For an untilted water with r_hh 1.5139 that is -0.75695,
        // equal to -rc.
        const double q = -rc * cospsi;
        const double dz = zb1 - zc1;
        const double dy = yb2 - yc2;
        // Gives B and C exactly the H-H distance, not only to first order.
        const double xb2 =
            q -
            (2.0 * q + std::sqrt(par.r_hh_sq + 4.0 * q * q - (dz * dz + dy * dy + 4.0 * q * q))) /
                2.0;

        // theta is the last turn, about ez. Corrections along the reference bonds come in opposite
        // pairs and leave the z component of b0 x B + c0 x C unchanged. gamma is its value before
        // the correction, and alpha sin(theta) + beta cos(theta) its value after, so the two are
        // set equal.
        const double alpha = xb2 * (xb0 - xc0) + yb0 * yb2 + yc0 * yc2;
        const double beta = xb2 * (yc0 - yb0) + xb0 * yb2 + xc0 * yc2;
        const double gamma = xb0 * yb1 - xb1 * yb0 + xc0 * yc1 - xc1 * yc0;
        const double a2b2 = alpha * alpha + beta * beta;
        const double sintheta = (alpha * gamma - beta * std::sqrt(a2b2 - gamma * gamma)) / a2b2;
        // The non-negative root takes the turn to lie within 90 degrees either way.
        const double costheta = std::sqrt(1.0 - sintheta * sintheta);

        const double a3[3] = {-ra * cosphi * sintheta, ra * cosphi * costheta, za1};
        const double b3[3] = {xb2 * costheta - yb2 * sintheta, xb2 * sintheta + yb2 * costheta,
                              zb1};
        const double c3[3] = {-xb2 * costheta - yc2 * sintheta, -xb2 * sintheta + yc2 * costheta,
                              zc1};
        for (int k = 0; k < 3; ++k) {
            a1p[k] = d[k] + a3[0] * ex[k] + a3[1] * ey[k] + a3[2] * ez[k];
            b1p[k] = d[k] + b3[0] * ex[k] + b3[1] * ey[k] + b3[2] * ez[k];
            c1p[k] = d[k] + c3[0] * ex[k] + c3[1] * ey[k] + c3[2] * ez[k];
            // A finite number times 0.0 is 0, but NaN or infinity gives NaN, so placed stays 0
            // while all coordinates are finite. This needs IEEE arithmetic; a build that assumes
            // finite math could fold the product away.
            placed += (a1p[k] + b1p[k] + c1p[k]) * 0.0;
        }
        worst = std::max(worst, shape.deviation(b0, c0));
    }
    // One test settles the whole range in the usual case. The second pass runs only after a
    // failure, to find the first water responsible from xref and the positions already written.
    if (worst <= max_reference_deviation && placed == 0.0)
        return 0;
    for (std::int32_t w = first; w + 2 <= last; w += 3) {
        const Roles at = roles(w, oxygen_position);
        if (!(shape.deviation(xref, at) <= max_reference_deviation) || !finite(x, at))
            return w;
    }
    return 0;
}

// Removes from v the relative velocity along each side of the triangle. The three impulses along
// the sides solve a 3 by 3 linear system, written out in closed form, and each acts with opposite
// sign on its two atoms, so the momentum of the water is kept. Only masses are read from par;
// directions and angles come from x. The result is as in setlep.
std::int32_t setlev(std::int32_t first, std::int32_t last, const double* x, double* v, std::int32_t,
                    std::int32_t oxygen_position, const Settle_parameters& par) {
    const double mo = par.mass_o, mh = par.mass_h;
    const double s = mo + mh;
    double corrected = 0.0;
    for (std::int32_t w = first; w + 2 <= last; w += 3) {
        const Roles at = roles(w, oxygen_position);
        const double* pa = x + 3 * at.a;
        const double* pb = x + 3 * at.b;
        const double* pc = x + 3 * at.c;
        double* va = v + 3 * at.a;
        double* vb = v + 3 * at.b;
        double* vc = v + 3 * at.c;
        double eab[3], ebc[3], eca[3];
        for (int k = 0; k < 3; ++k) {
            eab[k] = pb[k] - pa[k];
            ebc[k] = pc[k] - pb[k];
            eca[k] = pa[k] - pc[k];
        }
        normalise(eab);
        normalise(ebc);
        normalise(eca);
        double dab[3], dbc[3], dca[3];
        for (int k = 0; k < 3; ++k) {
            dab[k] = vb[k] - va[k];
            dbc[k] = vc[k] - vb[k];
            dca[k] = va[k] - vc[k];
        }
        const double vab = dot(dab, eab), vbc = dot(dbc, ebc), vca = dot(dca, eca);
        // The sides run in a closed loop, so at each corner one points in and one out, and the
        // minus sign gives the cosine of the inner angle: 0.5 at each corner of an equilateral
        // triangle.
        const double ca = -dot(eab, eca), cb = -dot(eab, ebc), cc = -dot(ebc, eca);
        const double t1 = mh * ca * cb - s * cc;
        const double t2 = mo * cb * cc - 2.0 * mh * ca;
        const double t3 = mh * cc * ca - s * cb;
        // Divided by den these are the side impulses without their common mass factors, which the
        // updates below put back. For a water that already moves as a rigid body vab, vbc and vca
        // are 0, and so are all three.
        const double tab = vbc * t3 + (2.0 * s - mo * cc * cc) * vab + t2 * vca;
        const double tbc = (s * s - mh * mh * ca * ca) * vbc + mo * t1 * vca + mo * t3 * vab;
        const double tca = (2.0 * s - mo * cb * cb) * vca + t2 * vab + t1 * vbc;
        const double den = mo * 2.0 * mh * ca * cb * cc + 2.0 * s * s - mh * 2.0 * mh * ca * ca -
                           (cb * cb + cc * cc) * mo * s;
        for (int k = 0; k < 3; ++k) {
            va[k] += mh * (eab[k] * tab - eca[k] * tca) / den;
            vb[k] += (ebc[k] * tbc - mo * eab[k] * tab) / den;
            vc[k] += (mo * eca[k] * tca - ebc[k] * tbc) / den;
            corrected += (va[k] + vb[k] + vc[k]) * 0.0;
        }
    }
    if (corrected == 0.0)
        return 0;
    for (std::int32_t w = first; w + 2 <= last; w += 3)
        if (!finite(v, roles(w, oxygen_position)))
            return w;
    return 0;
}

namespace {

// The first atom of the first water a kernel over the waters could not place; 0 when none.
template <class Kernel>
std::int32_t first_unplaced(const std::int32_t* rigid_water_residue, std::int32_t nres,
                            const std::int32_t* residue_pointer, Kernel kernel) {
    std::int32_t failed = 0;
    over_waters(rigid_water_residue, nres, residue_pointer,
                [&](std::int32_t first, std::int32_t last) {
                    const std::int32_t w = kernel(first, last);
                    if (failed == 0)
                        failed = w;
                });
    return failed;
}

// The stop of a water SETTLE cannot place: residue, atoms, step and why, as SHAKE stops.
[[noreturn]] void settle_failure(std::int32_t first_atom, std::int32_t nres,
                                 const std::int32_t* residue_pointer, std::int64_t step,
                                 std::string_view what, std::string_view why) {
    const std::int32_t* end = residue_pointer + nres;
    // upper_bound finds the first residue starting after first_atom, and its offset is the 1-based
    // residue number: starts 1, 4, 7 and atom 4 give 2. residue_pointer must be ascending.
    const std::int32_t residue = static_cast<std::int32_t>(
        std::upper_bound(residue_pointer, end, first_atom) - residue_pointer);
    units::write_line(6, "");
    units::begin_message(6);
    units::write_line(6, "     Rigid water (SETTLE) cannot correct " + std::string(what) +
                             (step >= 0 ? " at step " + std::to_string(step) : std::string()));
    units::write_line(6, "     water residue " + std::to_string(residue) + " (atoms " +
                             std::to_string(first_atom) + " to " + std::to_string(first_atom + 2) +
                             "): " + std::string(why));
    constraint_failure_end();
}

} // namespace

// Sets the waters in x to the rigid shape, with xref as the reference for their orientation.
// Parameters, oxygen position and water range are read on each call, so newly stored values take
// effect at the next one.
void quick3(const double* xref, double* x, const std::int32_t* rigid_water_residue,
            std::int32_t natom, std::int32_t nres, const std::int32_t* residue_pointer,
            std::int64_t step) {
    const Settle_parameters par = load_settle_parameters();
    const std::int32_t p = water_oxygen_position();
    const std::int32_t failed = first_unplaced(
        rigid_water_residue, nres, residue_pointer, [&](std::int32_t first, std::int32_t last) {
            return setlep(first, last, xref, x, natom, p, par);
        });
    if (failed == 0)
        return;
    const Roles at = roles(failed, p);
    const Reference_shape shape(par);
    const auto distance = [&](const double* r, std::int64_t i, std::int64_t j) {
        const double d[3] = {r[3 * i] - r[3 * j], r[3 * i + 1] - r[3 * j + 1],
                             r[3 * i + 2] - r[3 * j + 2]};
        return std::sqrt(dot(d, d));
    };
    // Applies the limit of setlep again, so the message separates a distorted reference water,
    // whose distances are printed, from a placement that failed although the reference passed.
    const std::string why =
        shape.deviation(xref, at) <= max_reference_deviation
            ? "its placed positions are not finite"
            : "its O-H, O-H and H-H distances are " + number_text(distance(xref, at.a, at.b)) +
                  ", " + number_text(distance(xref, at.a, at.c)) + " and " +
                  number_text(distance(xref, at.b, at.c)) + " A; the rigid water has " +
                  number_text(std::sqrt(shape.oh_sq)) + " and " +
                  number_text(std::sqrt(shape.hh_sq)) + " A";
    settle_failure(failed, nres, residue_pointer, step, "its positions", why);
}

// Needs x to hold the constrained positions, because setlev takes its side directions from them.
// setlev makes no shape test, so the one failure reported is a velocity that is not finite.
void quick3v(const double* x, double* v, const std::int32_t* rigid_water_residue,
             std::int32_t natom, std::int32_t nres, const std::int32_t* residue_pointer,
             std::int64_t step) {
    const Settle_parameters par = load_settle_parameters();
    const std::int32_t p = water_oxygen_position();
    const std::int32_t failed = first_unplaced(rigid_water_residue, nres, residue_pointer,
                                               [&](std::int32_t first, std::int32_t last) {
                                                   return setlev(first, last, x, v, natom, p, par);
                                               });
    if (failed != 0)
        settle_failure(failed, nres, residue_pointer, step, "its velocities",
                       "the corrected velocities are not finite");
}

} // namespace kestro::fastwt

namespace kestro {
void dummy_parallel() {}
} // namespace kestro
