// The variables on the mass-weighted centres of atom groups: COM_DISTANCE, COM_ANGLE,
// COM_TORSION and DF_COM_DISTANCE. Their lists are groups separated by 0; at set-up the real list
// becomes each atom's share of its group's mass (0 at the separators).
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_math.h"
#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace m = nfe_colvar_math;
namespace u = nfe_colvar_utils;
using m::Vec3;
using nfe_colvar_type::Colvar_t;
using nfe_utils::i0;

// One row per variable: the type code its record must carry, the key used in messages, the
// required number of groups and that number as a word for the error text.
struct Com_type {
    std::int32_t code;
    const char* key;
    std::int32_t groups;
    const char* groups_word;
};

constexpr Com_type com_distance{13, "COM_DISTANCE", 2, "two"};
constexpr Com_type com_angle{11, "COM_ANGLE", 3, "three"};
constexpr Com_type com_torsion{12, "COM_TORSION", 4, "four"};
// Four groups form two pairs: the value is the distance between groups 1 and 2 minus the distance
// between groups 3 and 4.
constexpr Com_type df_com_distance{18, "DF_COM_DISTANCE", 4, "four"};

// The raw or normalised weights, as one free-format record on the run log.
void write_weights(const std::vector<double>& w) {
    std::vector<ffmt::Arg> args(w.begin(), w.end());
    units::write_line(6, ffmt::list_directed(args));
}

// Checks the list, then builds the weights. For the list 3 4 0 7 with masses 12, 4 and 16, the
// real list is first 12 4 0 16 and after normalising 0.75 0.25 0 1.
void bootstrap(const Com_type& t, Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    NFE_ASSERT(cv.type == t.code);
    std::int32_t n = 0;
    // This ends the run when the list is absent, so cv.i can be dereferenced further down.
    u::com_check_i(cv.i, cvno, t.key, n);
    const std::string named = "CV #" + i0(cvno) + " (" + t.key + ") : ";
    if (n != t.groups)
        nfe_utils::fatal(named + "number of atom groups is not " + t.groups_word);
    const std::vector<std::int32_t>& list = *cv.i;
    // Starting from zeros leaves a 0 at each separator position, which com_init_weights needs to
    // find the group ends.
    std::vector<double> w(list.size(), 0.0);
    std::int32_t group = 1;
    for (std::size_t p = 0; p < list.size(); ++p) {
        const std::int32_t a = list[p];
        if (a == 0) {
            ++group;
            continue;
        }
        NFE_ASSERT(static_cast<std::size_t>(a) <= amass.size());
        const double mass = amass[static_cast<std::size_t>(a - 1)];
        // A massless atom would read as a separator when the weights are normalised, merging
        // its group with the next one.
        if (!(mass > 0) || !std::isfinite(mass))
            nfe_utils::fatal(named + "group #" + i0(group) + " holds atom " + i0(a) +
                             ", which has no positive mass");
        w[p] = mass;
    }
    // Replaces any real list the record held. The new one has the length of the atom list, as
    // centres asserts on each call.
    cv.r.emplace(std::move(w));
    // COM_ANGLE alone logs its weights, once as masses and once more below as normalised shares.
    if (t.code == com_angle.code)
        write_weights(*cv.r);
    u::com_init_weights(cv.r);
    if (t.code == com_angle.code)
        write_weights(*cv.r);
}

// The centres of the record's groups, in list order.
template <std::size_t N>
std::array<Vec3, N> centres(const Com_type& t, const Colvar_t& cv, std::span<const double> x) {
    NFE_ASSERT(cv.type == t.code);
    // N groups of at least one atom each, with N - 1 separators between them, need 2N - 1 entries.
    NFE_ASSERT(cv.i.has_value() && cv.i->size() >= 2 * N - 1);
    NFE_ASSERT(cv.r.has_value() && cv.r->size() == cv.i->size());
    const auto len = static_cast<std::int32_t>(cv.i->size());
    // Separators pass this test trivially, since 0 is within any array size.
    for (const std::int32_t a : *cv.i)
        NFE_ASSERT(3 * static_cast<std::size_t>(a) <= x.size());
    std::array<Vec3, N> c{};
    std::int32_t pos = 1;
    for (std::size_t g = 0; g < N; ++g) {
        // pos has to point at an entry before each walk; a list with fewer than N groups would run
        // past the end here.
        NFE_ASSERT(pos <= len);
        u::group_com(cv, x, pos, c[g]);
    }
    return c;
}

// f += fcv * d[g] spread over group g's atoms by their weights.
template <std::size_t N>
void spread(const Colvar_t& cv, double fcv, const std::array<Vec3, N>& d, std::span<double> f) {
    // The walk restarts at 1 and takes the groups in the same order as centres, so d[g] reaches
    // the atoms that formed centre g.
    std::int32_t pos = 1;
    for (std::size_t g = 0; g < N; ++g) {
        // A group's shares sum to 1, so its atoms together receive exactly this vector. An atom
        // with share 0.75 gets three quarters of it.
        const Vec3 s{fcv * d[g][0], fcv * d[g][1], fcv * d[g][2]};
        u::group_com_d(cv, f, s, pos);
    }
}

// Ends the run when two neighbouring centres coincide, as the direction between them is then
// undefined. Only neighbours are compared: in an angle, centres 1 and 3 may meet, which is simply
// an angle of 0.
template <std::size_t N> void close_check(const std::array<Vec3, N>& c, const char* message) {
    for (std::size_t g = 0; g + 1 < N; ++g)
        if (m::distance(c[g], c[g + 1]) < 1.0e-8)
            nfe_utils::fatal(message);
}

void print(const Com_type& t, const Colvar_t& cv, int lun) {
    NFE_ASSERT(nfe_kestro_proxy::is_master());
    NFE_ASSERT(cv.type == t.code);
    NFE_ASSERT(cv.i.has_value());
    u::com_print_i(cv.i, lun);
}

} // namespace

namespace nfe_cv_com_distance {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    bootstrap(com_distance, cv, cvno, amass);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    const auto c = centres<2>(com_distance, cv, x);
    return m::distance(c[0], c[1]);
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    const auto c = centres<2>(com_distance, cv, x);
    // The gradient is the unit vector between the centres, so the check has to come before
    // distance_d.
    close_check(c, "COM_DISTANCE : the distance got too small");
    std::array<Vec3, 2> d{};
    m::distance_d(c[0], c[1], d[0], d[1]);
    spread(cv, fcv, d, f);
}
void print_details(const Colvar_t& cv, int lun) {
    print(com_distance, cv, lun);
}
} // namespace nfe_cv_com_distance

namespace nfe_cv_com_angle {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    bootstrap(com_angle, cv, cvno, amass);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    const auto c = centres<3>(com_angle, cv, x);
    return m::angle(c[0], c[1], c[2]);
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    const auto c = centres<3>(com_angle, cv, x);
    close_check(c, "COM_ANGLE : centers of mass got too close to each other");
    std::array<Vec3, 3> d{};
    // The middle group is the vertex, so its atoms receive the negative sum of the outer two
    // gradients.
    m::angle_d(c[0], c[1], c[2], d[0], d[1], d[2]);
    spread(cv, fcv, d, f);
}
void print_details(const Colvar_t& cv, int lun) {
    print(com_angle, cv, lun);
}
} // namespace nfe_cv_com_angle

namespace nfe_cv_com_torsion {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    bootstrap(com_torsion, cv, cvno, amass);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    const auto c = centres<4>(com_torsion, cv, x);
    return m::torsion(c[0], c[1], c[2], c[3]);
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    const auto c = centres<4>(com_torsion, cv, x);
    close_check(c, "COM_TORSION : centers of mass got too close to each other");
    std::array<Vec3, 4> d{};
    // The gradients are taken at the four centres as if they were atoms; spread then passes them
    // on to the members of each group.
    m::torsion_d(c[0], c[1], c[2], c[3], d[0], d[1], d[2], d[3]);
    spread(cv, fcv, d, f);
}
void print_details(const Colvar_t& cv, int lun) {
    print(com_torsion, cv, lun);
}
} // namespace nfe_cv_com_torsion

namespace nfe_cv_df_com_distance {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    bootstrap(df_com_distance, cv, cvno, amass);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    const auto c = centres<4>(df_com_distance, cv, x);
    // The result is signed: distances of 3 and 5 give -2.
    return m::distance(c[0], c[1]) - m::distance(c[2], c[3]);
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    const auto c = centres<4>(df_com_distance, cv, x);
    // The pairs are tested by hand because close_check would also compare centres 2 and 3, which
    // belong to different distances and may coincide.
    if (m::distance(c[0], c[1]) < 1.0e-8 || m::distance(c[2], c[3]) < 1.0e-8)
        nfe_utils::fatal("DF_COM_DISTANCE : the distance got too small");
    std::array<Vec3, 4> d{};
    m::distance_d(c[0], c[1], d[0], d[1]);
    m::distance_d(c[2], c[3], d[2], d[3]);
    // The second distance enters the value with a minus sign, so its gradients are negated before
    // they are spread.
    for (std::size_t k = 0; k < 3; ++k) {
        d[2][k] = -d[2][k];
        d[3][k] = -d[3][k];
    }
    spread(cv, fcv, d, f);
}
void print_details(const Colvar_t& cv, int lun) {
    print(df_com_distance, cv, lun);
}
} // namespace nfe_cv_df_com_distance

} // namespace kestro
