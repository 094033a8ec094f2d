// Adaptive QM/MM force combination: the force that moves the atoms from the extended and core
// evaluations, the correction of the net force it leaves, the velocity-Verlet pair over it and
// the solvent diffusion statistics and restraint across the quantum boundary.
#include <cmath>
#include <string>

#include "kestro/core/run_options.h"
#include "kestro/qmmm/abfqmmm_internal.h"
#include "kestro/qmmm/abfqmmm_module.h"

namespace kestro::abfqmmm_module {

namespace {

// Mixes the extended and core forces into frc_combined according to the region ids, spreads the
// correction of the net force over a chosen region and moves the atoms with the result.
// frc_combined is the shared state: abfqmmm_vel_verlet2 refills it by an id rule of its own, and
// abfqmmm_vel_verlet1 starts with a half kick from what it then holds. The diffusion restraint
// adds to the same array, so its share lasts until the array is next refilled. abfqmmm_next_step
// advances system and qmstep; on qmstep 1 the velocity-Verlet pair moves nothing and the diffusion
// statistics are set up.
constexpr double time_unit = 20.455; // ps to the internal time unit

// The force arrays are 1-based, 3 natom long, x, y, z per atom.
bool forces_cover(const Reals& f, std::int32_t natom) {
    return f.size() >= 3 * std::int64_t{natom};
}

void check_forces(std::string_view where) {
    const auto& p = abfqmmm_param;
    // The loops that follow run over raw pointers without bounds checks, so the sizes are settled
    // here.
    if (p.natom < 1 || !forces_cover(p.frc_ext, p.natom) || !forces_cover(p.frc_core, p.natom) ||
        !forces_cover(p.frc_combined, p.natom) || p.id.size() < p.natom)
        detail::stop("ERROR: " + std::string(where) +
                     ": the force arrays do not cover the atoms");
}

// The highest id that takes part in the net-force correction. Region 1, for example, takes ids 1
// to 4; a value outside 0 to 2 gives 7, which lies above the buffer's ids 5 and 6.
std::int32_t region_bound(std::int32_t region) {
    switch (region) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 6;
    default: return 7;
    }
}

double hot_spot_weight(double d, double r_in, double r_out) {
    if (d <= r_in)
        return 1.0;
    if (d > r_out)
        return 0.0;
    const double ri2 = r_in * r_in, ro2 = r_out * r_out, d2 = d * d;
    const double span = ro2 - ri2;
    // Falls smoothly from 1 at r_in to 0 at r_out. With squared radii 1 and 9 and d2 = 5 it gives
    // (10 + 9 - 3) * 4 * 4 / 512 = 0.5. Equal radii do not reach the division, as one of the tests
    // above has already returned.
    return (2 * d2 + ro2 - 3 * ri2) * (ro2 - d2) * (ro2 - d2) / (span * span * span);
}

} // namespace

// Works in two passes: the first mixes the forces and gathers the sums, the second takes the net
// force out of the region's atoms. The second needs the finished sums, so the passes cannot be
// merged.
void abfqmmm_combine_forces() {
    auto& p = abfqmmm_param;
    check_forces("abfqmmm_combine_forces");
    const std::int64_t n3 = 3 * std::int64_t{p.natom};
    double* out = p.frc_combined.data();
    const double* ext = p.frc_ext.data();
    const double* core = p.frc_core.data();
    // With no quantum or buffer radius the extended forces are taken as they are, without a
    // correction of the net force.
    if (p.r_qm_out == 0 && p.r_buffer_out == 0) {
        for (std::int64_t k = 0; k < n3; ++k)
            out[k] = ext[k];
        return;
    }
    const int type = p.mom_cons_type;
    const bool corrected = type == 1 || type == 2 || type == -1 || type == -2;
    const std::int32_t bound = corrected ? region_bound(p.mom_cons_region) : 0;
    // When the residue arrays are too short the hot spot is dropped without a message, and ids 5
    // and 6 get plain core forces.
    const bool hot = p.hot_spot == 1 && p.residue_distance.size() >= p.nres &&
                     p.residue_number.size() >= p.natom;

    double g[3] = {0, 0, 0}, a_sum[3] = {0, 0, 0}, b_sum[3] = {0, 0, 0};
    double m_sum = 0;
    std::int64_t n_sum = 0;
    for (std::int32_t i = 1; i <= p.natom; ++i) {
        const std::int32_t id = p.id(i);
        const std::int64_t k = 3 * std::int64_t{i - 1};
        // Ids 1 to 4, the core and quantum regions, take the extended force; the buffer and
        // everything beyond take the core force.
        double f = id < 5 ? 1.0 : 0.0;
        if (hot && (id == 5 || id == 6)) {
            const std::int32_t r = p.residue_number(i);
            // An atom without a valid residue number is treated as lying at the centre, which
            // gives it the full extended force.
            const double d = r >= 1 && r <= p.nres ? p.residue_distance(r) : 0.0;
            f = hot_spot_weight(d, p.hot_spot_r_in, p.hot_spot_r_out);
        }
        const bool in_region = corrected && id <= bound;
        const double mass = p.mass.size() >= p.natom ? p.mass(i) : 0.0;
        for (int c = 0; c < 3; ++c) {
            // Weights of exactly 1 and 0 pick one array outright. Multiplying by 0 instead would
            // let an infinite or undefined value of the other array through.
            const double v = f == 1.0 ? ext[k + c]
                             : f == 0.0 ? core[k + c]
                                        : f * ext[k + c] + (1 - f) * core[k + c];
            out[k + c] = v;
            // The net force is summed over all atoms, while the sums below cover just the region.
            // The region's atoms thus carry the correction for the whole system.
            g[c] += v;
            if (in_region) {
                a_sum[c] += std::abs(v);
                if (mass != 0)
                    b_sum[c] += std::abs(v) / mass;
            }
        }
        if (in_region) {
            m_sum += mass;
            ++n_sum;
        }
    }
    if (!corrected)
        return;
    for (std::int32_t i = 1; i <= p.natom; ++i) {
        if (p.id(i) > bound)
            continue;
        const std::int64_t k = 3 * std::int64_t{i - 1};
        const double mass = p.mass.size() >= p.natom ? p.mass(i) : 0.0;
        for (int c = 0; c < 3; ++c) {
            double& v = out[k + c];
            switch (type) {
            // Shares by mass, which changes the acceleration of all corrected atoms equally. For g
            // = 8 and masses 12 and 4 the atoms lose 6 and 2. A region without mass is left as it
            // is.
            case 1:
                if (m_sum != 0)
                    v -= mass * g[c] / m_sum;
                break;
            // Equal shares, whatever the mass: g = 8 over four atoms takes 2 from each.
            case 2:
                if (n_sum != 0)
                    v -= g[c] / static_cast<double>(n_sum);
                break;
            // Shares by the size of the force, so an atom without force stays without. Forces 3
            // and -1 have g = 2 and a_sum = 4; they lose 1.5 and 0.5 and become 1.5 and -1.5,
            // which cancel.
            case -2:
                if (a_sum[c] != 0)
                    v -= std::abs(v) * g[c] / a_sum[c];
                break;
            case -1:
                if (b_sum[c] != 0 && m_sum != 0)
                    v -= std::abs(v) * g[c] / b_sum[c] / m_sum;
                break;
            default: break;
            }
        }
    }
}

// Steps through (system, qmstep) as (1, n), (2, n), (1, n + 1): one step is complete after both
// evaluations.
void abfqmmm_next_step() {
    auto& p = abfqmmm_param;
    if (p.system == 1) {
        p.system = 2;
    } else {
        p.system = 1;
        ++p.qmstep;
    }
}

namespace {

void check_atoms(std::span<const double> a, std::size_t per_atom, std::string_view what) {
    const auto& p = abfqmmm_param;
    if (p.natom < 1 || a.size() < per_atom * static_cast<std::size_t>(p.natom))
        detail::stop("ERROR: adaptive QM/MM: the " + std::string(what) +
                     " do not cover the " + std::to_string(p.natom) + " atoms");
}

// Adds half a time step of acceleration to the velocities. The weights w are inverse masses, so a
// weight of 0 leaves an atom's velocity unchanged.
void half_kick(std::span<double> v, std::span<const double> w) {
    const auto& p = abfqmmm_param;
    const double h = time_unit * run_options::mdr.dt;
    const double* f = p.frc_combined.data();
    for (std::int32_t i = 0; i < p.natom; ++i)
        for (int c = 0; c < 3; ++c)
            v[3 * i + c] += 0.5 * h * w[i] * f[3 * i + c];
}

} // namespace

// First half of the step: a half kick from the forces left in frc_combined, then a full drift. The
// drift has to use the kicked velocities, so the order is fixed. The sizes are checked before a
// value changes.
void abfqmmm_vel_verlet1(std::span<double> x, std::span<double> v,
                         std::span<const double> inverse_mass) {
    const auto& p = abfqmmm_param;
    if (p.qmstep == 1)
        return;
    check_forces("abfqmmm_vel_verlet1");
    check_atoms(x, 3, "coordinates");
    check_atoms(v, 3, "velocities");
    check_atoms(inverse_mass, 1, "inverse masses");
    half_kick(v, inverse_mass);
    const double h = time_unit * run_options::mdr.dt;
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(p.natom); ++k)
        x[k] += h * v[k];
}

// Second half of the step. The forces are refilled even on qmstep 1, ahead of the early return,
// because the next abfqmmm_vel_verlet1 starts from them.
void abfqmmm_vel_verlet2(std::span<double> v, std::span<const double> inverse_mass) {
    auto& p = abfqmmm_param;
    check_forces("abfqmmm_vel_verlet2");
    for (std::int32_t i = 1; i <= p.natom; ++i) {
        const Reals& from = p.id(i) <= 2 ? p.frc_ext : p.frc_core;
        for (std::int64_t k = 3 * std::int64_t{i - 1}; k < 3 * std::int64_t{i}; ++k)
            p.frc_combined.data()[k] = from.data()[k];
    }
    if (p.qmstep == 1)
        return;
    check_atoms(v, 3, "velocities");
    check_atoms(inverse_mass, 1, "inverse masses");
    half_kick(v, inverse_mass);
}

namespace {

// Drops the old contents and returns with n zeroed entries; a negative n is taken as 0.
template <class T> void sized(Allocatable<T>& a, std::int64_t n) {
    a.release();
    if (!a.allocate(n > 0 ? n : 0))
        aass("ier==0", __FILE__, __LINE__);
    for (T& e : a)
        e = T{};
}

// Nearest image of a displacement: the integer nearest to delta / length, halves away from zero.
double folded(double delta, double length) {
    if (run_options::boxi.ntb <= 0 || length <= 0)
        return delta;
    // With length 30 a step from 1 to 29 gives delta = 28, which rounds to one box and becomes -2.
    return delta - length * std::round(delta / length);
}

} // namespace

// Step 1 picks the tracked solvent atoms and stores their positions; later steps add one sample
// for each atom that stayed on its side of the quantum boundary. The histograms are indexed by the
// number of steps since the atom last changed sides.
void abfqmmm_calc_diff_coeff(std::span<const double> x) {
    auto& p = abfqmmm_param;
    check_atoms(x, 3, "coordinates");
    const auto n3 = 3 * static_cast<std::size_t>(p.natom);
    if (p.qmstep == 1) {
        std::int32_t n = 0;
        const auto tracked = [&](std::int32_t a) { return p.mass(a) >= 4.0; };
        // The first pass counts so that the arrays can be sized, the second fills them. Both must
        // apply the same conditions, or j would run past the arrays.
        for (int pass = 0; pass < 2; ++pass) {
            std::int32_t j = 0;
            for (std::int32_t r = 1; r <= p.nres; ++r) {
                if (p.residue_natom(r) > p.solvent_atom_number)
                    continue;
                for (std::int32_t a = p.residue_pointer(r); a < p.residue_pointer(r + 1); ++a)
                    if (tracked(a)) {
                        ++j;
                        if (pass == 1) {
                            p.diff_atom(j) = a;
                            p.diff_inside(j) = p.id(a) < 5 ? 1 : 0;
                        }
                    }
            }
            if (pass == 0) {
                n = j;
                sized(p.diff_atom, n);
                sized(p.diff_inside, n);
                sized(p.diff_count, n);
            }
        }
        p.ndiff = n;
        sized(p.diff_coord, static_cast<std::int64_t>(n3));
        sized(p.diff_disp, static_cast<std::int64_t>(n3));
        // One entry per possible run length, at most nstlim.
        for (auto* a : {&p.diff_n_qm, &p.diff_n_mm})
            sized(*a, p.nstlim);
        for (auto* a : {&p.diff_msd_qm, &p.diff_msd_mm})
            sized(*a, p.nstlim);
        std::copy_n(x.data(), n3, p.diff_coord.data());
        return;
    }
    if (p.diff_coord.size() < static_cast<std::int64_t>(n3) || p.diff_atom.size() < p.ndiff)
        detail::stop("ERROR: abfqmmm_calc_diff_coeff: the statistics were not started on step 1");
    const auto& box = run_options::boxr.box;
    for (std::int32_t j = 1; j <= p.ndiff; ++j) {
        const std::int32_t a = p.diff_atom(j);
        const int inside = p.id(a) < 5 ? 1 : 0;
        const std::size_t k = 3 * static_cast<std::size_t>(a - 1);
        double* coord = p.diff_coord.data() + k;
        double* disp = p.diff_disp.data() + k;
        // The run goes on while the atom keeps its side. An atom inside for three samples has
        // added one to each of the entries 1, 2 and 3.
        if (inside == p.diff_inside(j)) {
            const std::int32_t n = p.diff_count(j) + 1;
            if (n > p.nstlim)
                detail::stop("ERROR: abfqmmm_calc_diff_coeff: more samples than nstlim = " +
                             std::to_string(p.nstlim));
            p.diff_count(j) = n;
            (inside ? p.diff_n_qm : p.diff_n_mm)(n) += 1;
            double sum = 0;
            for (int c = 0; c < 3; ++c) {
                // The displacement is summed from folded single steps, so a jump by a whole box
                // length does not count as motion. This holds while an atom moves less than half a
                // box between calls.
                disp[c] += folded(x[k + c] - coord[c], box[c]);
                // The msd arrays collect sums of squared displacements; a mean needs the division
                // by the matching entry of diff_n_qm or diff_n_mm.
                sum += disp[c] * disp[c];
            }
            (inside ? p.diff_msd_qm : p.diff_msd_mm)(n) += sum;
        } else {
            // Crossing the boundary starts a new run: this step gives no sample, and the
            // displacement is measured from the present position.
            p.diff_inside(j) = inside;
            p.diff_count(j) = 0;
            for (int c = 0; c < 3; ++c)
                disp[c] = 0;
        }
        // The position is stored on both branches, since the next step's displacement is taken
        // against it.
        for (int c = 0; c < 3; ++c)
            coord[c] = x[k + c];
    }
}

// Constant in size and independent of how far a exceeds nothing but b: zero while a is at least b,
// -diff_force otherwise.
double abfqmmm_diffusion_force(double a, double b) {
    return b > a ? -abfqmmm_param.diff_force : 0.0;
}

void abfqmmm_diffusion_restraint(std::span<const double> x) {
    auto& p = abfqmmm_param;
    check_atoms(x, 3, "coordinates");
    if (!forces_cover(p.frc_combined, p.natom))
        detail::stop("ERROR: abfqmmm_diffusion_restraint: the force arrays do not cover the atoms");
    Vec centre{};
    double radius = 0;
    if (p.diff_r_qm == 0)
        abfqmmm_center_and_radius_of_atom_list(p.center_type, detail::first(p.center_list, p.ncenter),
                                               detail::first(p.qm_ext_list, p.nqm_ext), x, centre,
                                               radius, "center_list");
    double r_restraint = p.diff_r_buffer;
    // A diff_r_buffer of 0 asks for a radius measured from the present buffer list: the distance
    // to its farthest heavy atom.
    if (r_restraint == 0)
        abfqmmm_center_and_radius_of_atom_list(
            p.center_type, detail::first(p.center_list, p.ncenter),
            detail::first(p.buffer_ext_list, p.nbuffer_ext), x, centre, r_restraint,
            "center_list");
    for (std::int32_t r = 1; r <= p.nres; ++r) {
        const std::int32_t first = p.residue_pointer(r), last = p.residue_pointer(r + 1) - 1;
        // Acts on solvent residues outside the quantum region; the first atom's id stands for the
        // residue.
        if (p.residue_natom(r) > p.solvent_atom_number || p.id(first) <= 4)
            continue;
        double m = 0;
        Vec s{};
        for (std::int32_t a = first; a <= last; ++a) {
            m += p.mass(a);
            for (int c = 0; c < 3; ++c)
                s[c] += p.mass(a) * x[3 * (a - 1) + c];
        }
        if (m == 0)
            continue;
        for (int c = 0; c < 3; ++c)
            s[c] /= m;
        const double d = abfqmmm_point_point_dist(s, centre);
        if (d == 0)
            continue; // no direction to push along
        const double f = abfqmmm_diffusion_force(d, r_restraint);
        // The residue receives f in total, split by mass so that its atoms accelerate alike and
        // its shape is not strained. In a water of masses 16, 1 and 1 the oxygen gets 16/18 of it.
        // The last factor is the unit vector from the centre to the residue, so a negative f pulls
        // inwards.
        for (std::int32_t a = first; a <= last; ++a)
            for (int c = 0; c < 3; ++c)
                p.frc_combined.data()[3 * (a - 1) + c] += p.mass(a) / m * f * (s[c] - centre[c]) / d;
    }
    p.diff_flag = 0;
}

} // namespace kestro::abfqmmm_module
