// The PIF and MAIS parameter sets: each maps elements to types, flags the defined type pairs and
// holds one symmetric parameter table.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "lib/units.h"
#include "sebomd/se_corrections.h"

namespace kestro::sebomd::se_corrections_params {
namespace {

// The highest element number a set can map. The type array has nz + 1 entries so that an element
// indexes it directly, with entry 0 unused.
constexpr int nz = 83;
// PIF set 2 uses all five types; a set with a sixth needs this raised, because put does not check
// its indices.
constexpr int maxtype = 5;

// One parameter set for any record type P. types has to name the elements and put has to enter the
// pairs before check can accept anything. Type 0 means not covered, and row and column 0 of the
// tables are never written.
template <class P> struct Set {
    std::array<std::int32_t, nz + 1> type{}; // element -> type, 0 not covered
    std::array<std::array<bool, maxtype + 1>, maxtype + 1> defined{};
    std::array<std::array<P, maxtype + 1>, maxtype + 1> par{};

    // Replaces the element map but leaves the pair flags alone, so the init functions assign an
    // empty set first.
    void types(std::initializer_list<std::pair<int, int>> z_to_type) {
        type.fill(0);
        for (const auto& [z, t] : z_to_type)
            type[static_cast<std::size_t>(z)] = t;
    }
    // Writes both orders of the pair, so lookups need not sort their elements.
    void put(int t1, int t2, const P& p) {
        const auto a = static_cast<std::size_t>(t1), b = static_cast<std::size_t>(t2);
        defined[a][b] = defined[b][a] = true;
        par[a][b] = par[b][a] = p;
    }
    // Elements outside 1 to nz count as not covered instead of indexing past the array.
    std::int32_t of(std::int32_t z) const {
        return z >= 1 && z <= nz ? type[static_cast<std::size_t>(z)] : 0;
    }
    bool check(std::int32_t z1, std::int32_t z2) const {
        const std::int32_t t1 = of(z1), t2 = of(z2);
        return t1 != 0 && t2 != 0 &&
               defined[static_cast<std::size_t>(t1)][static_cast<std::size_t>(t2)];
    }
    // Does not test the pair itself: an uncovered element reads row or column 0, a default record.
    // The getters below call it only after a successful check.
    const P& get(std::int32_t z1, std::int32_t z2) const {
        return par[static_cast<std::size_t>(of(z1))][static_cast<std::size_t>(of(z2))];
    }
};

struct Sets {
    Set<Pif> pif[3];
    Set<Mais> mais[2];
};
// Built on first use and shared by the init functions and the lookups. Until an init function has
// run, its sets cover no element and every check fails.
Sets& sets() {
    static Sets s;
    return s;
}

constexpr int H = 1, C = 6, N = 7, O = 8, Cl = 17;

} // namespace

// Fills the three PIF sets. initpif uses set 1 for water with water, set 2 for solute with water
// and set 3 for pairs with a hydrophobic hydrogen. Set 2 has no entry for C-C, C-Cl, N-Cl or
// Cl-Cl, and set 3 none for O-O. Each set is emptied first, so a repeated call gives the same
// tables.
void initpifparams() {
    Set<Pif>* p = sets().pif;
    p[0] = {};
    p[0].types({{H, 1}, {O, 2}});
    p[0].put(1, 1, {0.519788, 2.48998, 50.10107, -676.3223, 2711.768});
    p[0].put(1, 2, {49.36554, 2.276467, -38.2875, -145.0515, 651.8225});
    p[0].put(2, 2, {12.45958, 2.502734, -266.2244, 12587.53, -89486.91});

    p[1] = {};
    p[1].types({{H, 1}, {C, 2}, {N, 3}, {O, 4}, {Cl, 5}});
    p[1].put(1, 1, {2.47949, 2.89612, 47.262, -505.73, 1549.81});
    p[1].put(1, 2, {0.53126, 0.830561, -353.47, 4643.4, -7083.63});
    p[1].put(1, 3, {33.11381, 1.782993, -172.487, 158.43, 2423.97});
    p[1].put(1, 4, {29.32517, 2.092648, -55.779, 44.53, 313.44});
    p[1].put(1, 5, {27.4253, 2.521105, -19.93522, 29.06138, 280.3394});
    p[1].put(2, 3, {0.94697, 0.981346, 2.085, 6.12, 102.3});
    p[1].put(2, 4, {0.87884, 0.886032, 1.879, 33.95, 843.67});
    p[1].put(3, 3, {1.43533, 0.841558, 1.941, 35.45, 887.74});
    p[1].put(3, 4, {1.94702, 1.016194, 1.941, 35.45, 887.74});
    p[1].put(4, 4, {75.15466, 1.512063, 338.656, -32185.68, 274634.1});
    p[1].put(4, 5, {35.27732, 1.292906, -680.9553, 19.13535, 57189.97});

    p[2] = {};
    p[2].types({{H, 1}, {O, 2}});
    p[2].put(1, 1, {370.076131, 3.585786, 29.896004, -315.747736, 513.539477});
    p[2].put(1, 2, {18.55763, 1.825201, -78.109876, 277.107398, -305.524003});
}

// The two sets share the H-H and O-O records but differ in H-O, and only the second covers
// chlorine, with H and O but not with itself.
void initmaisparams() {
    Set<Mais>* m = sets().mais;
    const Mais hh{
        {0.000362, 0.009138, 0.007175}, {0.38549, 0.22753, 3.01302}, {6.2309, 2.21168, 2.22572}};
    const Mais oo{
        {-6.797745, 6.912401, 0.0746}, {0.326159, 0.320157, 1.26815}, {1.21137, 1.20945, 2.57953}};
    m[0] = {};
    m[0].types({{H, 1}, {O, 2}});
    m[0].put(1, 1, hh);
    m[0].put(1, 2,
             {{-0.071576, 0.015255, 0.029575},
              {0.192055, 1.28446, 0.345024},
              {1.44174, 2.19381, 2.58602}});
    m[0].put(2, 2, oo);

    m[1] = {};
    m[1].types({{H, 1}, {O, 2}, {Cl, 3}});
    m[1].put(1, 1, hh);
    m[1].put(1, 2,
             {{0.038146, -0.042715, -0.039872},
              {0.564949, 0.518414, 0.342029},
              {4.12803, 4.05819, 0.529303}});
    m[1].put(2, 2, oo);
    m[1].put(1, 3,
             {{-0.247371, 0.24542, -0.009203},
              {1.52044, 1.64996, 0.121566},
              {2.17685, 2.22359, 0.841882}});
    m[1].put(2, 3,
             {{0.017759, -0.001574, -0.065971},
              {1.02295, 0.369802, 0.591341},
              {4.54316, 7.53883, 1.98983}});
}

// Set numbers start at 1 here. One outside 1 to 3 is reported and answered like an undefined pair,
// so callers see 0 in both cases.
std::int32_t checkpif(std::int32_t z1, std::int32_t z2, std::int32_t set) {
    if (set < 1 || set > 3) {
        units::write_line(6, "Problem checkPIF");
        return 0;
    }
    return sets().pif[set - 1].check(z1, z2) ? 1 : 0;
}

std::int32_t checkmais(std::int32_t z1, std::int32_t z2, std::int32_t set) {
    if (set < 1 || set > 2) {
        units::write_line(6, "Problem checkMAIS");
        return 0;
    }
    return sets().mais[set - 1].check(z1, z2) ? 1 : 0;
}

// An undefined pair yields a default record rather than an error, so callers that must tell the
// difference call checkpif first.
Pif getpifparams(std::int32_t z1, std::int32_t z2, std::int32_t set) {
    return checkpif(z1, z2, set) != 0 ? sets().pif[set - 1].get(z1, z2) : Pif{};
}

Mais getmaisparams(std::int32_t z1, std::int32_t z2, std::int32_t set) {
    return checkmais(z1, z2, set) != 0 ? sets().mais[set - 1].get(z1, z2) : Mais{};
}

} // namespace kestro::sebomd::se_corrections_params
