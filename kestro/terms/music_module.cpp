/*
 * Adds the energies and forces of water near a flat metal surface: one of two pair terms, plus an
 * optional part per water that depends on its height. read_music_nml has to run first, since it
 * fills the shared options and sets init, without which music_energy returns four zeros. Each
 * music_energy call marks every atom with role bits, locates or shifts the surface, hands the
 * listed pairs inside the cut to spohr89_pair or gauss_pair, and then lets angle_force loop over
 * the waters. Forces accumulate in sys.force, and the Coulomb correction is counted in egauss. The
 * surface position and the Gaussian exponents are namespace state that the first call leaves for
 * later ones, so one system is followed at a time.
 */
#include "kestro/terms/music_module.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/nmlsrc.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::music_module {

namespace {

constexpr int out = units::run_log;
constexpr int mdin_unit = 5;
constexpr std::int32_t max_power = 100; // of the hydrogen height term

// Types compared as blank-padded texts: "OW" matches "OW  ".
bool same_type(std::string_view a, std::string_view b) {
    return trim_right(a) == trim_right(b);
}

// Separate bits, so that one atom can hold several roles and a pair can be tested on the OR of
// both atoms' bits, whichever comes first. With the default types, where metal and site are both
// "Pt", a platinum atom gets 1 + 8 = 9.
enum Role : std::uint8_t { metal = 1, oxygen = 2, hydrogen = 4, site = 8, extra_point = 16 };

// The role bits of every atom.
const std::vector<std::uint8_t>& roles_of(const Music_system& sys) {
    // The buffer is kept between calls to reuse its storage, and the caller gets a reference to
    // it, so the next call overwrites what an earlier reference shows.
    static std::vector<std::uint8_t> roles;
    roles.assign(static_cast<std::size_t>(sys.natom), 0);
    const Music_options& o = options;
    for (std::int32_t a = 0; a < sys.natom; ++a) {
        const std::string_view t = sys.atom_type[a].view();
        std::uint8_t r = 0;
        // Independent tests rather than an else chain, because the same type name may be
        // configured for more than one role.
        if (same_type(t, o.pt_atom_type.view()))
            r |= metal;
        if (same_type(t, o.o_atom_type.view()))
            r |= oxygen;
        if (same_type(t, o.h_atom_type.view()))
            r |= hydrogen;
        if (same_type(t, o.vs_atom_type.view()))
            r |= site;
        if (same_type(t, "EP"))
            r |= extra_point;
        roles[static_cast<std::size_t>(a)] = r;
    }
    return roles;
}

// Component k of cell vector l, both counted from 1. The nine values are stored vector by vector:
// u(sys, 3, 2) reads element 3*1 + 2 = 5.
double u(const Music_system& sys, int k, int l) {
    return (*sys.ucell)[3 * (l - 1) + (k - 1)];
}

// The first call, while init_plane is 0, picks the axis and measures the surface from the
// coordinates. Later calls do not look at the metal atoms again; they only move the stored
// position by the boundary shift. music_energy sets init_plane after this returns.
void find_plane(const Music_system& sys, const std::vector<std::uint8_t>& roles) {
    const Music_options& o = options;
    if (init_plane == 0) {
        const std::string_view plane = o.pt_plane.view();
        if (plane == "xy")
            surface_index = 3;
        else if (plane == "xz")
            surface_index = 2;
        else if (plane == "yz")
            surface_index = 1;
        else
            kestro_bomb("music: find_plane()", "pt_plane is wrong",
                        "Please check your input and use xy, xz or yz.");
        surface_normal = {0, 0, 0};
        surface_normal[surface_index - 1] = 1;
        const int s = surface_index - 1;
        // Minus infinity doubles as the "no metal atom seen" mark; stopping on it also keeps count
        // above 0 for the mean taken below.
        double top = -HUGE_VAL;
        for (std::int32_t a = 0; a < sys.natom; ++a)
            if (roles[a] & metal)
                top = std::fmax(top, sys.coordinate[3 * a + s]);
        if (top == -HUGE_VAL)
            fatal_line(" music_force: no atom has the metal type pt_atom_type = '" +
                       std::string(trim_right(o.pt_atom_type.view())) +
                       "': there is no surface to locate");
        double sum = 0;
        int count = 0;
        for (std::int32_t a = 0; a < sys.natom; ++a) {
            const double z = sys.coordinate[3 * a + s];
            // Averages the top layer only, meaning metal atoms less than 0.5 below the highest
            // one. With heights 10.0, 9.8 and 7.5 the first two count and the surface lies at 9.9.
            if ((roles[a] & metal) && top - z < 0.5) {
                sum += z;
                ++count;
            }
        }
        surface_position = sum / count;
        if (o.debug)
            units::write(out, "(/,a,es18.11)", {"MuSiC surface_position = ", surface_position});
        // All three axes get the in-plane exponent first, then the normal axis is overwritten, so
        // gauss_pair needs no knowledge of which plane was chosen.
        b_gauss = {o.bxy_gauss, o.bxy_gauss, o.bxy_gauss};
        b_gauss[s] = o.bz_gauss;
        // minimum_image inverts the cell assuming that x is decoupled from y and z, so a cell with
        // any of these four components nonzero has to be refused. The test belongs to the first
        // call and is not repeated when the cell changes later.
        if (o.do_coulomb_correction &&
            (u(sys, 2, 1) != 0 || u(sys, 3, 1) != 0 || u(sys, 1, 2) != 0 || u(sys, 1, 3) != 0))
            fatal_line(" music_force: the Coulomb correction needs a cell whose first vector lies "
                       "along x and whose other vectors have no x component");
        return;
    }
    // The shift is added to the stored position, so shifts from successive calls accumulate. The
    // first call returns before this point because it measured the current coordinates directly.
    const double shift = sys.bcshift[surface_index - 1];
    if (shift != 0) {
        surface_position += shift;
        if (o.debug)
            units::write(out, "(/,a,es18.11)", {"MuSiC surface_position = ", surface_position});
    }
}

struct Vec {
    double x[3];
};

// The pair entries of atom i at image position xi: `first` entries from `entry`.
template <class Pair>
void walk_entries(const Music_system& sys, const double* xi, const std::uint32_t* entry,
                  std::int32_t count, Pair&& pair) {
    const double rc2 = sys.filter_cut * sys.filter_cut;
    // Image offsets with the position of atom i already subtracted, computed once per atom so that
    // each pair below costs one addition per component.
    Vec d[18];
    for (int t = 0; t < 18; ++t)
        for (int c = 0; c < 3; ++c)
            d[t].x[c] = sys.list.tranvec[3 * t + c] - xi[c];
    for (std::int32_t n = 0; n < count; ++n) {
        const std::uint32_t e = entry[n];
        // An entry packs two 1-based numbers: the image index in the low 27 bits and the
        // translation in the 5 bits above. The entry (5 << 27) | 42 gives k = 42 and t = 5. The
        // translation has to lie in 1 to 18 to index d.
        const std::uint32_t k = e & 0x7FFFFFFu;
        const std::uint32_t t = e >> 27;
        const std::int32_t j = sys.list.bckptr[k - 1];
        double r[3];
        // r points from atom i to the chosen image of atom j. The pair functions rely on this
        // direction for the sign of their forces.
        for (int c = 0; c < 3; ++c)
            r[c] = d[t - 1].x[c] + sys.list.imagcrds[3 * (k - 1) + c];
        const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        // The list can hold pairs beyond the cut, so the distance is tested here; a pair exactly
        // at the cut is left out.
        if (r2 < rc2)
            pair(j, r, r2);
    }
}

void add(double* f, std::int32_t atom, const double* v, double s) {
    for (int c = 0; c < 3; ++c)
        f[3 * (atom - 1) + c] += s * v[c];
}

// Handles metal-oxygen and metal-hydrogen pairs in either order and ignores the rest. Since rv
// runs from i to j, the force on i is plus the gradient of v with respect to rv, and j receives
// the opposite.
void spohr89_pair(const Music_system& sys, const std::vector<std::uint8_t>& roles, std::int32_t i,
                  std::int32_t j, const double* rv, double r2, double& espohr) {
    const std::uint8_t ri = roles[i - 1], rj = roles[j - 1];
    const bool has_metal = (ri | rj) & metal;
    const bool has_water = (ri | rj) & (oxygen | hydrogen);
    if (!has_metal || !has_water)
        return;
    const double r = std::sqrt(r2);
    double unit[3], force[3];
    for (int c = 0; c < 3; ++c)
        unit[c] = rv[c] / r;
    double v = 0;
    if ((ri | rj) & oxygen) {
        const int s = surface_index - 1;
        // lambda is the length of the pair vector within the surface plane, that is, the sideways
        // offset of the oxygen from the metal atom.
        double lambda2 = 0;
        for (int c = 0; c < 3; ++c)
            if (c != s)
                lambda2 += rv[c] * rv[c];
        const double lambda = std::sqrt(lambda2);
        double e[3] = {0, 0, 0};
        // With the oxygen straight above the metal atom the in-plane direction would be 0/0.
        // Leaving e at zero is exact there, because the gradient of fl vanishes with lambda.
        if (lambda >= 1e-16)
            for (int c = 0; c < 3; ++c)
                e[c] = c == s ? 0.0 : rv[c] / lambda;
        // fl blends two radial forms by sideways offset: at lambda = 0 it is 1 and v is a - b, at
        // lambda = 1 it is about 0.594, and far to the side v tends to cc.
        const double fl = std::exp(-0.5208 * lambda2);
        double g[3];
        for (int c = 0; c < 3; ++c)
            g[c] = e[c] * (-0.5208 * fl - 0.5208 * fl) * lambda;
        // The decay constants here reappear as factors in the force expression below, as does
        // 0.5208 in g; changing one without the other makes forces disagree with the energy.
        const double a = 27263.721237060003 * std::exp(-1.1004 * r);
        const double b = 27150.01444909 * std::exp(-1.0966 * r);
        const double cc = 14393264.3 * std::exp(-5.3568 * r);
        v = (1 - fl) * cc + fl * (a - b);
        // Product rule on v: the unit terms are the derivatives of a, b and cc along r, and the g
        // terms come from the change of fl with the in-plane offset.
        for (int c = 0; c < 3; ++c)
            force[c] = unit[c] * (1.0966 * b - 1.1004 * a) * fl + g[c] * (a - b) +
                       unit[c] * (1 - fl) * cc * (-5.3568) - g[c] * cc;
    } else {
        v = 24.67293366306 * std::exp(-1.2777 * r);
        for (int c = 0; c < 3; ++c)
            force[c] = unit[c] * v * (-1.2777);
    }
    add(sys.force, i, force, 1);
    add(sys.force, j, force, -1);
    espohr += v;
}

// The minimum image of `d` in a cell whose first vector lies along x and whose other vectors
// have no x component.
void minimum_image(const Music_system& sys, double* d) {
    // With x decoupled, only the y-z block of the cell matrix has to be inverted, and det is its
    // determinant.
    const double det = u(sys, 2, 2) * u(sys, 3, 3) - u(sys, 3, 2) * u(sys, 2, 3);
    double f[3];
    f[0] = d[0] / u(sys, 1, 1);
    f[1] = (u(sys, 3, 3) * d[1] - u(sys, 2, 3) * d[2]) / det;
    f[2] = (-u(sys, 3, 2) * d[1] + u(sys, 2, 2) * d[2]) / det;
    for (double& v : f) {
        // Wraps each fractional coordinate into -0.5 up to but not including 0.5: 0.7 becomes 1.2,
        // loses its whole part to give 0.2, and ends at -0.3.
        v += 0.5;
        v = v - std::floor(v) - 0.5;
    }
    for (int k = 1; k <= 3; ++k)
        d[k - 1] = u(sys, k, 1) * f[0] + u(sys, k, 2) * f[1] + u(sys, k, 3) * f[2];
}

// Takes a short-range part of the Coulomb energy between one metal site and one water out of
// egauss. It relies on the atom order oxygen, hydrogen, hydrogen and then an optional extra point.
// from_metal is the listed image vector from the metal to the oxygen.
void coulomb_correction(const Music_system& sys, const std::vector<std::uint8_t>& roles,
                        std::int32_t oxygen_atom, std::int32_t metal_atom, const double* from_metal,
                        double& egauss) {
    const Music_options& o = options;
    const double rnb2 = sys.cutoffnb * sys.cutoffnb;
    const std::int32_t ep = oxygen_atom + 3;
    const bool has_ep = ep <= sys.natom && (roles[ep - 1] & extra_point);
    // When the atom after the two hydrogens is an extra point it replaces the oxygen as a charge
    // site, so the water counts as three sites either way.
    const std::int32_t sites[3] = {has_ep ? ep : oxygen_atom, oxygen_atom + 1, oxygen_atom + 2};
    const double qm = sys.charge[metal_atom - 1];
    for (std::int32_t s : sites) {
        if (s < 1 || s > sys.natom)
            continue;
        double d[3];
        // The oxygen reuses the vector from the pair list. The other sites have no listed pair
        // vector at hand, so theirs is built from the coordinates and imaged.
        if (s == oxygen_atom) {
            for (int c = 0; c < 3; ++c)
                d[c] = from_metal[c];
        } else {
            for (int c = 0; c < 3; ++c)
                d[c] = sys.coordinate[3 * (s - 1) + c] - sys.coordinate[3 * (metal_atom - 1) + c];
            minimum_image(sys, d);
        }
        const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double e = std::exp(-o.slope * (rho / o.radius - 1));
        // Equals e / (e + 1): near 1 close to the metal, 0.5 at rho = radius, and falling to 0
        // beyond. With the default radius 3 and slope 10, rho = 3.6 gives e = exp(-2), about
        // 0.135, and sw of about 0.12.
        const double sw = 1 - 1 / (e + 1);
        const double tau = 1 - rho * rho / rnb2;
        const double qq = sys.charge[s - 1] * qm;
        egauss -= sw * tau * tau * qq / rho;
        // b * qq is minus the derivative of the energy term above with respect to rho. Its three
        // parts come from tau, from 1/rho and from sw, in that order. Dividing by rho in the call
        // below turns d into a unit vector.
        const double b = 4 * sw * (rho * rho - rnb2) / (rnb2 * rnb2) -
                         sw * tau * tau / (rho * rho) -
                         tau * tau * e * (o.slope / o.radius) / (rho * (e + 1) * (e + 1));
        add(sys.force, s, d, b * qq / rho);
    }
}

// Runs once per listed oxygen-site pair, adding a Gaussian with separate exponents per axis and,
// when enabled, the Coulomb correction for the whole water that owns the oxygen.
void gauss_pair(const Music_system& sys, const std::vector<std::uint8_t>& roles, std::int32_t i,
                std::int32_t j, const double* rv, double& egauss) {
    const Music_options& o = options;
    const std::uint8_t ri = roles[i - 1], rj = roles[j - 1];
    if (!o.do_gauss || !((ri | rj) & site) || !((ri | rj) & oxygen))
        return;
    // The oxygen and the metal site of the pair; i is the oxygen when it can be.
    const bool i_is_oxygen = (ri & oxygen) && (rj & site);
    const std::int32_t ox = i_is_oxygen ? i : j, m = i_is_oxygen ? j : i;
    const double g = std::exp(-rv[0] * rv[0] * b_gauss[0]) * std::exp(-rv[1] * rv[1] * b_gauss[1]) *
                     std::exp(-rv[2] * rv[2] * b_gauss[2]);
    egauss += o.eps_gauss * g;
    double force[3];
    // The derivative of the Gaussian along each axis is -2 b times the component times the energy;
    // as rv runs from i to j, that is directly the force on i.
    for (int c = 0; c < 3; ++c)
        force[c] = -rv[c] * (b_gauss[c] + b_gauss[c]) * g * o.eps_gauss;
    add(sys.force, i, force, 1);
    add(sys.force, j, force, -1);
    if (o.do_coulomb_correction) {
        double from_metal[3];
        for (int c = 0; c < 3; ++c)
            from_metal[c] = i_is_oxygen ? -rv[c] : rv[c];
        coulomb_correction(sys, roles, ox, m, from_metal, egauss);
    }
}

// Works on the raw coordinates, not on images, so each water must be whole, with its two hydrogens
// directly after the oxygen. The forces treat height as growing with the coordinate along the
// normal, which is the case for water above the slab.
void angle_force(const Music_system& sys, const std::vector<std::uint8_t>& roles, double& eang) {
    const Music_options& o = options;
    const int s = surface_index - 1;
    const double period =
        u(sys, surface_index, 3) + u(sys, surface_index, 1) + u(sys, surface_index, 2);
    // Distance to the nearest periodic copy of the surface. With a period of 50, an atom 45 away
    // gives fmod(70, 50) = 20, and |20 - 25| = 5, its distance to the next copy.
    auto height = [&](double z) {
        return std::abs(std::fmod(std::abs(z - surface_position) + period / 2, period) -
                        period / 2);
    };
    const double* x = sys.coordinate;
    double* f = sys.force;
    for (std::int32_t a = 1; a + 2 <= sys.natom; ++a) {
        if (!(roles[a - 1] & oxygen))
            continue;
        const double* xo = x + 3 * (a - 1);
        const double* h1 = xo + 3;
        const double* h2 = xo + 6;
        // sw switches the orientation energy off with the oxygen's height: 0.5 at r_ang, near 1
        // well below it. dsw is minus its derivative with height, so that dsw * uang can be added
        // as a force.
        const double ex = std::exp(-o.s_ang * (height(xo[s]) / o.r_ang - 1));
        const double w = 1 / (ex + 1);
        const double sw = 1 - w;
        const double dsw = o.s_ang * w * w * ex / o.r_ang;
        double uang = 0;
        if (o.do_theta) {
            double v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = 0.5 * (h1[c] + h2[c]) - xo[c];
            const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Written as a negated comparison so that a NaN length stops the run too.
            if (!(len > 0))
                fatal_line(" music_force: water " + std::to_string(a) +
                           " has its dipole undefined (hydrogens opposite the oxygen)");
            // Rounding can push the ratio slightly past 1 in size, hence the clamp.
            const double cos_t = std::fmin(1.0, std::fmax(-1.0, v[s] / len));
            const double c2 = cos_t * cos_t;
            // A cosine series in the angle between the dipole direction and the surface normal: a1
            // to a4 weight cos t, cos 2t, cos 3t and cos 4t, written as polynomials in cos t. At
            // cos t = 1 the defaults sum to 22.122.
            uang = o.a1 * cos_t + o.a2 * (2 * c2 - 1) + o.a3 * (4 * c2 - 3) * cos_t +
                   o.a4 * (8 * c2 * c2 - 8 * c2 + 1);
            // dU/dcos: the product U'(theta) d(theta)/d(cos) without its 0/0 at cos = +-1.
            const double du = o.a1 + 4 * o.a2 * cos_t + 3 * o.a3 * (4 * c2 - 1) +
                              16 * o.a4 * (2 * c2 * cos_t - cos_t);
            // p and q are the two parts of the gradient of v[s] / len: one along the normal, one
            // along v. The oxygen takes the full force and each hydrogen half of its opposite,
            // because v uses the hydrogens' midpoint, so the three add up to zero.
            const double p = sw * du / len;
            const double q = -sw * du * v[s] / (len * len * len);
            f[3 * (a - 1) + s] += p;
            f[3 * a + s] -= p / 2;
            f[3 * (a + 1) + s] -= p / 2;
            for (int c = 0; c < 3; ++c) {
                f[3 * (a - 1) + c] += q * v[c];
                f[3 * a + c] -= q * v[c] / 2;
                f[3 * (a + 1) + c] -= q * v[c] / 2;
            }
        }
        double e_prop = 0;
        if (o.do_propeller) {
            for (std::int32_t hyd : {a + 1, a + 2}) {
                // Each hydrogen gets b_h_surf / eta^n, not scaled by the switch sw. For eta = 2
                // and the defaults, power is 32, the energy about 9.50, and the force 304.081 * 5
                // / 64, about 23.76. With n_h_surf = 0 the energy is constant and the force 0.
                const double eta = height(x[3 * (hyd - 1) + s]);
                double power = 1;
                for (std::int32_t n = 0; n < o.n_h_surf; ++n)
                    power *= eta;
                f[3 * (hyd - 1) + s] += o.b_h_surf * o.n_h_surf / (power * eta);
                e_prop += o.b_h_surf / power;
            }
        }
        eang += sw * uang + e_prop;
        f[3 * (a - 1) + s] += dsw * uang;
    }
}

// Values that would divide by zero, reach the forces as NaN, or run the height power for ever.
void refuse_unusable_values(const Music_options& o) {
    const std::pair<const char*, double> reals[] = {
        {"s_ang", o.s_ang},
        {"r_ang", o.r_ang},
        {"a1", o.a1},
        {"a2", o.a2},
        {"a3", o.a3},
        {"a4", o.a4},
        {"b_h_surf", o.b_h_surf},
        {"radius", o.radius},
        {"slope", o.slope},
        {"eps_gauss", o.eps_gauss},
        {"bxy_gauss", o.bxy_gauss},
        {"bz_gauss", o.bz_gauss},
    };
    // Finiteness comes first, so the range checks that follow only see ordinary numbers.
    for (const auto& [key, v] : reals)
        if (!std::isfinite(v))
            fatal_line(std::string(" music: ") + key + " = " + std::to_string(v) +
                       " is not a finite number");
    // Both are divisors in the switching functions.
    for (const auto& [key, v] : {std::pair{"r_ang", o.r_ang}, std::pair{"radius", o.radius}})
        if (!(v > 0))
            fatal_line(std::string(" music: ") + key + " = " + std::to_string(v) +
                       " must be greater than 0");
    if (o.n_h_surf < 0 || o.n_h_surf > max_power)
        fatal_line(" music: n_h_surf = " + std::to_string(o.n_h_surf) + " is outside 0 to " +
                   std::to_string(max_power));
}

} // namespace

void music_energy(const Music_system& sys, double& e0, double& eang, double& egauss,
                  double& espohr) {
    e0 = eang = egauss = espohr = 0;
    if (init != 1)
        return;
    const Music_options& o = options;
    const auto& roles = roles_of(sys);
    find_plane(sys, roles);
    init_plane = 1;
    if (o.do_gauss || o.do_spohr89) {
        const auto& l = sys.list;
        // Position in the packed list, whose entries follow one another in the order of this cell
        // and atom loop. Changing the loop order would pair atoms with the wrong entries.
        std::int64_t offset = 0;
        for (std::int32_t c = l.myindexlo; c <= l.myindexhi; ++c) {
            if (l.numimg[c - 1] <= 0)
                continue;
            for (std::int32_t k = l.nlogrid[c - 1]; k <= l.nhigrid[c - 1]; ++k) {
                const std::int32_t i = l.bckptr[k - 1];
                const double* xi = l.imagcrds + 3 * (k - 1);
                const std::int32_t nvdw = l.numvdw[i - 1];
                const std::int32_t total = nvdw + l.numhbnd[i - 1];
                if (total <= 0)
                    continue;
                const std::uint32_t* entry = l.ipairs + offset;
                if (o.do_spohr89)
                    walk_entries(sys, xi, entry, nvdw,
                                 [&](std::int32_t j, const double* r, double r2) {
                                     spohr89_pair(sys, roles, i, j, r, r2, espohr);
                                 });
                else
                    walk_entries(sys, xi, entry, nvdw,
                                 [&](std::int32_t j, const double* r, double) {
                                     gauss_pair(sys, roles, i, j, r, egauss);
                                 });
                // Advances past both kinds of entries although only the first nvdw are walked.
                // With 30 and 4 entries, 30 are evaluated and the next atom starts 34 further on.
                offset += total;
            }
        }
    }
    if (o.debug) {
        if (o.do_gauss)
            units::write(out, "(/,a,es18.11)", {"MuSiC Vgauss = ", egauss});
        if (o.do_spohr89)
            units::write(out, "(/,a,es18.11)", {"MuSiC Vspohr89 = ", espohr});
    }
    if (o.do_angle) {
        angle_force(sys, roles, eang);
        if (o.debug)
            units::write(out, "(/,a,es18.11)", {"MuSiC Vang = ", eang});
    }
}

void read_music_nml() {
    // Starts again from the defaults, so keys absent from the group do not keep values from an
    // earlier read.
    options = Music_options{};
    Music_options& o = options;
    option_group::Group g("music");
    g.add("debug", o.debug)
        .add("do_spohr89", o.do_spohr89)
        .add("pt_atom_type", o.pt_atom_type)
        .add("o_atom_type", o.o_atom_type)
        .add("h_atom_type", o.h_atom_type)
        .add("vs_atom_type", o.vs_atom_type)
        .add("do_coulomb_correction", o.do_coulomb_correction)
        .add("do_angle", o.do_angle)
        .add("do_theta", o.do_theta)
        .add("do_propeller", o.do_propeller)
        .add("pt_plane", o.pt_plane)
        .add("s_ang", o.s_ang)
        .add("r_ang", o.r_ang)
        .add("a1", o.a1)
        .add("a2", o.a2)
        .add("a3", o.a3)
        .add("a4", o.a4)
        .add("b_h_surf", o.b_h_surf)
        .add("n_h_surf", o.n_h_surf)
        .add("radius", o.radius)
        .add("slope", o.slope)
        .add("do_gauss", o.do_gauss)
        .add("eps_gauss", o.eps_gauss)
        .add("bxy_gauss", o.bxy_gauss)
        .add("bz_gauss", o.bz_gauss);
    units::rewind(mdin_unit);
    int found = 0;
    nmlsrc("music ", mdin_unit, found, nmlsrc_whole_file);
    if (found == 1) {
        // The search has moved the unit's position, so it is rewound again before the group itself
        // is read.
        units::rewind(mdin_unit);
        const option_group::Result r = option_group::read(mdin_unit, g);
        if (!r.ok()) {
            units::write_line(out, r.message);
            aass("ier == 0", "kestro/music_module", 93);
        }
        refuse_unusable_values(o);
        init = 1;
    }
    // The 1989 potential replaces the other terms, so it switches them off whatever the input
    // said. This comes after the value checks, which therefore also apply to parameters of terms
    // that end up disabled.
    if (o.do_spohr89) {
        o.do_coulomb_correction = false;
        o.do_angle = false;
        o.do_theta = false;
        o.do_propeller = false;
        o.do_gauss = false;
    }
}

// Shows the options as they stand after read_music_nml, so with do_spohr89 on, the other terms are
// reported as F even if the input enabled them.
void print_music_settings() {
    if (init != 1)
        return;
    const Music_options& o = options;
    units::write(out, "(/,a)", {"MuSiC:"});
    units::write_line(out, "  (note: assumes water above platinum slab)");
    units::write_line(out, "     music namelist present in input file");
    auto logical = [&](const char* label, bool v) {
        units::write(out, "(5x,2a)", {label, v ? "T" : "F"});
    };
    auto text = [&](const char* label, const Fixed_text<2>& v) {
        units::write(out, "(5x,2a)", {label, std::string(v.view())});
    };
    auto real = [&](const char* label, double v) {
        units::write(out, "(5x,a,es18.11)", {label, v});
    };
    logical("debug         = ", o.debug);
    logical("do_spohr89       = ", o.do_spohr89);
    text("pt_atom_type  = ", o.pt_atom_type);
    text("vs_atom_type  = ", o.vs_atom_type);
    text("o_atom_type   = ", o.o_atom_type);
    text("h_atom_type   = ", o.h_atom_type);
    logical("do_coulomb_correction = ", o.do_coulomb_correction);
    logical("do_angle      = ", o.do_angle);
    logical("do_theta      = ", o.do_theta);
    logical("do_propeller  = ", o.do_propeller);
    text("pt_plane      = ", o.pt_plane);
    real("slope         = ", o.slope);
    real("radius        = ", o.radius);
    real("s_ang         = ", o.s_ang);
    real("r_ang         = ", o.r_ang);
    real("a1            = ", o.a1);
    real("a2            = ", o.a2);
    real("a3            = ", o.a3);
    real("a4            = ", o.a4);
    real("b_h_surf      = ", o.b_h_surf);
    units::write(out, "(5x,a,i0)", {"n_h_surf      = ", o.n_h_surf});
    logical("do_gauss      = ", o.do_gauss);
    real("eps_gauss     = ", o.eps_gauss);
    real("bxy_gauss     = ", o.bxy_gauss);
    real("bz_gauss      = ", o.bz_gauss);
}

} // namespace kestro::music_module
