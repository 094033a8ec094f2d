// The intermolecular pair corrections and the amide torsion term: energies against closed forms
// written here from the potentials' definitions, gradients against central differences,
// invariance under translation; the pair typing and the amide search; and through the entry the
// corrected heat and its gradient.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/sebomd_arrays.h"
#include "kestro/core/sebomd_module.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_corrections.h"
#include "sebomd/se_entry.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/sebomd_namelist.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
namespace sa = kestro::sebomd_arrays;
namespace so = kestro::sebomd_module;
namespace cm = kestro::sebomd::se_corrections_module;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
namespace st = kestro::sebomd::testing;

// The closed forms below are held to the computed energies within about 1e-12 relative, so these
// have to be the very values the corrections use. Writing 27.2114 for 27.21 would shift every term
// scaled by it by 5e-5 relative and fail the comparison.
constexpr double hartree = 27.21, bohr = 0.529177249, kcal = 23.061;

// Element numbers, type names and coordinates run in parallel: atom i (from 0) owns xyz[3i] to
// xyz[3i+2], in Å. Both add and append have to extend all three vectors together.
struct Atoms {
    std::vector<std::int32_t> z;
    std::vector<Word4> types;
    std::vector<double> xyz;
    void add(std::int32_t zz, const char* t, double x, double y, double w) {
        z.push_back(zz);
        types.emplace_back(t);
        xyz.insert(xyz.end(), {x, y, w});
    }
    // Copies the atoms of o, shifted, behind the present ones, so the first set keeps its numbers.
    // It needs an o other than this object, since the loop bound is o's own size, which would grow
    // with every pass.
    void append(const Atoms& o, double dx, double dy, double dz) {
        for (std::size_t i = 0; i < o.z.size(); ++i) {
            z.push_back(o.z[i]);
            types.push_back(o.types[i]);
            xyz.insert(xyz.end(),
                       {o.xyz[3 * i] + dx, o.xyz[3 * i + 1] + dy, o.xyz[3 * i + 2] + dz});
        }
    }
    std::int32_t n() const { return static_cast<std::int32_t>(z.size()); }
};

Atoms water() {
    Atoms w;
    w.add(8, "OW", 0, 0, 0);
    w.add(1, "HW", 0.9572, 0, 0);
    w.add(1, "HW", -0.2400, 0.9266, 0);
    return w;
}

// Two waters near a hydrogen-bonded arrangement.
Atoms water_dimer() {
    // Atoms 1-3 are one molecule and 4-6 the other, an order that pif_water_dimer relies on. The
    // oxygens are 2.94 Å apart, and the first water's H on the x axis lies 2.0 Å from the second
    // oxygen.
    Atoms d = water();
    Atoms b;
    b.add(8, "OW", 2.91, 0.35, 0.21);
    b.add(1, "HW", 3.30, -0.50, 0.40);
    b.add(1, "HW", 3.35, 0.62, -0.60);
    d.append(b, 0, 0, 0);
    return d;
}

// N-methylacetamide with the amide slightly out of plane (types C, O, N, H of an amide).
Atoms nma() {
    // The tests address these atoms by position, counted from 1: carbonyl C 5, O 6, N 7, amide H 8
    // and N-methyl carbon 9. A new order would break the expected torsion entries and pair
    // classes. The H at z = 0.30 and the carbon at z = -0.25 keep the torsion term away from zero.
    Atoms m;
    m.add(6, "CT", -1.27, -0.80, 0.00);
    m.add(1, "HC", -1.90, -0.45, 0.82);
    m.add(1, "HC", -1.85, -0.60, -0.90);
    m.add(1, "HC", -1.05, -1.86, 0.05);
    m.add(6, "C", 0.00, 0.00, 0.00);
    m.add(8, "O", 0.02, 1.23, 0.05);
    m.add(7, "N", 1.20, -0.65, 0.00);
    m.add(1, "H", 1.18, -1.62, 0.30);
    m.add(6, "CT", 2.45, 0.08, -0.25);
    m.add(1, "H1", 3.05, -0.30, 0.60);
    m.add(1, "H1", 3.00, -0.10, -1.15);
    m.add(1, "H1", 2.30, 1.15, -0.20);
    return m;
}

// Records loaded, the Hamiltonian's parameters copied, the arrays made; the set-up's log.
std::string set_up(const Atoms& a, std::int32_t ctype, std::int32_t peptcorr, double peptk,
                   std::int32_t& ierror, std::int32_t nmol = 1,
                   std::vector<std::int32_t> molsize = {}) {
    // The whole system is passed as a single residue; the second entry of res_first is one past
    // the last atom.
    st::Se_system s;
    s.atnum = a.z;
    s.xyz = a.xyz;
    s.res_first = {1, a.n() + 1};
    // A cation where the neutral system would have an odd electron count.
    st::Scf_options o;
    // Only the parity of the sum matters. N-methylacetamide has an even count and stays neutral;
    // putting a carbon in place of its amide hydrogen, as the proline-like case does, makes the
    // count odd and gives charge 1.
    std::int32_t nelec = 0;
    for (const std::int32_t z : a.z)
        nelec += static_cast<std::int32_t>(se_elemnt().zcore[static_cast<std::size_t>(z)]);
    o.charge = nelec % 2;
    EXPECT_TRUE(st::scf_setup(s, o));
    // The options start blank and receive only the three fields under test, so nothing carries
    // over from an earlier case. They have to be in place before the typing calls below.
    so::sebomd_obj = {};
    so::sebomd_obj.ctype = ctype;
    so::sebomd_obj.peptcorr = peptcorr;
    so::sebomd_obj.peptk = peptk;
    // The arrays are sized by the atom count, which differs from case to case, so the old ones are
    // released first. The torsion list gets its room here as well: 8 atoms give a third, rounded
    // down, of 2 entries.
    sa::cleanup_sebomd_arrays();
    sa::init_sebomd_arrays(a.n());
    // Without sizes from the caller all atoms count as one molecule, which fits the default nmol
    // of 1. A caller that passes another nmol has to pass that many sizes.
    if (molsize.empty())
        molsize = {a.n()};
    // The capture opens after the SCF set-up, so the returned text holds just what the typing and
    // the amide search print.
    Unit_capture log(6);
    ierror = 0;
    se_inter::se_inter_init(a.n(), nmol, molsize.data(), a.types.data(), ierror);
    // A failed molecule set-up leaves its own error code and message standing; the pair typing
    // runs only on a valid division into molecules.
    if (ierror == 0)
        setupsecorrections(a.types.data(), ierror);
    // Buffered output has to reach the capture before its text is read, or the returned log could
    // lack lines.
    units::flush_all();
    return log.text();
}

// The two energies are in eV, while total() gives kcal/mol. The gradient is in kcal/(mol Å), so it
// is total(), not the raw energies, that its entries are compared with.
struct Result {
    double epair = 0, epep = 0;
    std::vector<double> grad;
    double vir[3] = {0, 0, 0};
    double total() const { return kcal * (epair + epep); }
};

// Moves the atoms in the shared records and evaluates the corrections there. Pair classes and
// torsion entries stay those of the last set_up, which must have run for the same atoms; the
// records keep the new positions afterwards.
Result corrections_at(const std::vector<double>& xyz) {
    st::move_to(xyz);
    Result r;
    r.grad.assign(xyz.size(), 0.0);
    cm::apply_se_corrections(se_xyzcrd.xyz.data(), r.epair, r.epep, r.grad.data(), r.vir);
    return r;
}

double distance(const std::vector<double>& x, std::size_t i, std::size_t j) {
    double r2 = 0;
    for (std::size_t k = 0; k < 3; ++k)
        r2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
    return std::sqrt(r2);
}

// The replaced core-core part: the first two Gaussians of both elements of the working table.
double gaussian_part(std::int32_t zi, std::int32_t zj, double r) {
    // The parameters come from the working table that the SCF set-up filled, so set_up has to run
    // first. The result is in eV, the unit of the pair potentials it is subtracted from.
    const Se_param& p = se_param;
    double s = 0;
    // Each atom of the pair contributes its own Gaussians. For two like atoms, such as O-O, the
    // loop visits the same element twice and the sum is doubled, as it should be.
    for (const std::int32_t z : {zi, zj})
        for (int k = 1; k <= 2; ++k) {
            const double d = r - p.gauss_m(k, z);
            // A term is dropped once its exponent reaches 25, where the exponential is about
            // 1.4e-11.
            if (p.gauss_l(k, z) * d * d < 25)
                s += p.gauss_k(k, z) * std::exp(-p.gauss_l(k, z) * d * d);
        }
    return se_elemnt().zcore[static_cast<std::size_t>(zi)] *
           se_elemnt().zcore[static_cast<std::size_t>(zj)] * s / r;
}

struct Pif_row {
    double a, b, c6, c8, c10;
};
// The coefficients are in atomic units: r in Å becomes bohr, and the result goes from hartree to
// eV. For pif1_oo at r = 5.29177249 Å, q is 10: the exponential is negligible, the powers give
// -2.662e-4 + 1.259e-4 - 0.089e-4 = -1.493e-4 hartree, and the function returns -4.06e-3 eV, about
// -0.094 kcal/mol.
double pif(const Pif_row& p, double r) {
    const double q = r / bohr;
    return hartree * (p.a * std::exp(-p.b * q) + p.c6 / std::pow(q, 6) + p.c8 / std::pow(q, 8) +
                      p.c10 / std::pow(q, 10));
}
struct Mais_row {
    double a[3], b[3], c[3];
};
// A sum of three Gaussians in the distance in bohr: a is the height in hartree, c the centre, and
// b the exponent in inverse square bohr. Unlike the PIF form it stays finite at r = 0.
double mais(const Mais_row& p, double r) {
    const double q = r / bohr;
    double e = 0;
    for (int k = 0; k < 3; ++k)
        e += p.a[k] * std::exp(-p.b[k] * (p.c[k] - q) * (p.c[k] - q));
    return hartree * e;
}

// The dihedral X-N-C-O from atan2 of the usual normals.
double dihedral(const std::vector<double>& x, const std::array<std::int32_t, 4>& a) {
    // The four atom numbers count from 1, as in the torsion list, hence the -1 here.
    auto p = [&](int s, int k) { return x[3 * static_cast<std::size_t>(a[s] - 1) + k]; };
    double b1[3], b2[3], b3[3];
    for (int k = 0; k < 3; ++k) {
        b1[k] = p(1, k) - p(0, k);
        b2[k] = p(2, k) - p(1, k);
        b3[k] = p(3, k) - p(2, k);
    }
    auto cross = [](const double* u, const double* v, double* w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    double n1[3], n2[3], m[3];
    cross(b1, b2, n1);
    cross(b2, b3, n2);
    cross(n1, n2, m);
    // Dividing by the length of the middle bond makes y equal |n1||n2| sin and xx equal |n1||n2|
    // cos of the angle, so atan2 sees the two on one scale. The angle comes out between -pi and
    // pi; its sign does not matter to the sin^2 term it is used for.
    const double bl = std::sqrt(b2[0] * b2[0] + b2[1] * b2[1] + b2[2] * b2[2]);
    const double y = (m[0] * b2[0] + m[1] * b2[1] + m[2] * b2[2]) / bl;
    const double xx = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
    return std::atan2(y, xx);
}

class Se_corrections : public ::testing::Test {
protected:
    // The options are a global object, so they are cleared after every test; a correction left
    // switched on would otherwise reach the next one.
    void TearDown() override {
        so::sebomd_obj = {};
        so::sebomd_setup();
    }
};

constexpr Pif_row pif1_hh{0.519788, 2.48998, 50.10107, -676.3223, 2711.768};
constexpr Pif_row pif1_ho{49.36554, 2.276467, -38.2875, -145.0515, 651.8225};
constexpr Pif_row pif1_oo{12.45958, 2.502734, -266.2244, 12587.53, -89486.91};

// The water-water set between the two molecules of a dimer, less the replaced Gaussians.
double pif_water_dimer(const Atoms& a) {
    // Only the nine pairs between atoms 1-3 and 4-6 are summed: four H-H, four H-O and one O-O.
    // Pairs inside a water keep their Gaussians and add nothing.
    double e = 0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 3; j < 6; ++j) {
            const double r = distance(a.xyz, i, j);
            // The number of hydrogens in the pair, 0, 1 or 2, picks the O-O, H-O or H-H row.
            const int nh = (a.z[i] == 1) + (a.z[j] == 1);
            const Pif_row& p = nh == 2 ? pif1_hh : nh == 1 ? pif1_ho : pif1_oo;
            e += pif(p, r) - gaussian_part(a.z[i], a.z[j], r);
        }
    return e;
}

// Each model on its system: the pair energy against the sum written here, the gradient of the
// corrected energy against central differences, translation, the sum of the pair forces and
// the pair virial.
TEST_F(Se_corrections, EnergiesEqualClosedFormsAndGradientsEqualDifferences) {
    const Atoms dimer = water_dimer();
    // Atoms 1-12 are the solute and 13-15 the water; pif3_solvated loops over exactly these
    // ranges.
    Atoms solvated = nma();
    solvated.append(water(), 0.3, -0.6, 3.2);
    const Mais_row mais1_hh{
        {0.000362, 0.009138, 0.007175}, {0.38549, 0.22753, 3.01302}, {6.2309, 2.21168, 2.22572}};
    const Mais_row mais_oo{
        {-6.797745, 6.912401, 0.0746}, {0.326159, 0.320157, 1.26815}, {1.21137, 1.20945, 2.57953}};
    const Mais_row mais1_ho{{-0.071576, 0.015255, 0.029575},
                            {0.192055, 1.28446, 0.345024},
                            {1.44174, 2.19381, 2.58602}};
    const Mais_row mais2_ho{{0.038146, -0.042715, -0.039872},
                            {0.564949, 0.518414, 0.342029},
                            {4.12803, 4.05819, 0.529303}};

    // The closed form of a model: the sum over the pairs it types.
    using Closed = std::function<double(const Atoms&)>;
    // The two MAIS models differ only in the H-O row, which is therefore the argument. It is
    // copied into the closure because the closure runs after this call has returned; the H-H and
    // O-O rows are locals of the test and live long enough.
    const auto mais_all = [&](const Mais_row& ho) {
        return Closed([&, ho](const Atoms& a) {
            double e = 0;
            // MAIS replaces the Gaussians of every pair, those inside a molecule included: the six
            // atoms of the dimer give 15 pairs, against the nine of PIF2.
            for (std::size_t i = 0; i < a.z.size(); ++i)
                for (std::size_t j = i + 1; j < a.z.size(); ++j) {
                    const double r = distance(a.xyz, i, j);
                    const int nh = (a.z[i] == 1) + (a.z[j] == 1);
                    e += mais(nh == 2   ? mais1_hh
                              : nh == 1 ? ho
                                        : mais_oo,
                              r) -
                         gaussian_part(a.z[i], a.z[j], r);
                }
            return e;
        });
    };
    // N-methylacetamide against a water under PIF3: the hydrophobic hydrogens (HC, H1) take
    // the PIF3 set, the rest the water-solute set; no pair inside a molecule.
    const Closed pif3_solvated = [&](const Atoms& a) {
        const Pif_row pif3_hh{370.076131, 3.585786, 29.896004, -315.747736, 513.539477};
        const Pif_row pif3_ho{18.55763, 1.825201, -78.109876, 277.107398, -305.524003};
        // The row depends on the unordered pair of elements, so the two are sorted first. One
        // partner is always a water's H or O, which leaves O-O as the only combination that
        // reaches the final return.
        auto pif2_row = [](std::int32_t zi, std::int32_t zj) -> Pif_row {
            const std::int32_t lo = std::min(zi, zj), hi = std::max(zi, zj);
            if (lo == 1 && hi == 1)
                return {2.47949, 2.89612, 47.262, -505.73, 1549.81};
            if (lo == 1 && hi == 6)
                return {0.53126, 0.830561, -353.47, 4643.4, -7083.63};
            if (lo == 1 && hi == 7)
                return {33.11381, 1.782993, -172.487, 158.43, 2423.97};
            if (lo == 1 && hi == 8)
                return {29.32517, 2.092648, -55.779, 44.53, 313.44};
            if (lo == 6 && hi == 8)
                return {0.87884, 0.886032, 1.879, 33.95, 843.67};
            if (lo == 7 && hi == 8)
                return {1.94702, 1.016194, 1.941, 35.45, 887.74};
            return {75.15466, 1.512063, 338.656, -32185.68, 274634.1}; // O-O
        };
        double e = 0;
        for (std::size_t i = 0; i < 12; ++i)
            for (std::size_t j = 12; j < 15; ++j) {
                const double r = distance(a.xyz, i, j);
                // The choice goes by atom type, not by element: six methyl hydrogens are
                // hydrophobic, while the amide hydrogen of type H takes its row by element like
                // the heavy atoms. That makes 18 of the 36 pairs PIF3 ones.
                const bool hydrophobic = a.types[i] == "HC" || a.types[i] == "H1";
                const Pif_row p =
                    hydrophobic ? (a.z[j] == 1 ? pif3_hh : pif3_ho) : pif2_row(a.z[i], a.z[j]);
                e += pif(p, r) - gaussian_part(a.z[i], a.z[j], r);
            }
        return e;
    };
    // Two entries per amide N: k sin^2 of each X-N-C-O dihedral, in kcal/mol.
    const double peptk = 9.8526;
    // peptk is in kcal/mol, whereas the code under test returns this energy in eV; hence the
    // division.
    const Closed peptide = [&](const Atoms& a) {
        double e = 0;
        for (const std::array<std::int32_t, 4> t :
             {std::array<std::int32_t, 4>{8, 7, 5, 6}, std::array<std::int32_t, 4>{9, 7, 5, 6}})
            e += peptk * std::pow(std::sin(dihedral(a.xyz, t)), 2) / kcal;
        return e;
    };

    struct Case {
        const char* name;
        const Atoms& atoms;
        std::int32_t ctype, peptcorr;
        Closed pair, pep;
    };
    const Closed zero = [](const Atoms&) { return 0.0; };
    const Case cases[] = {
        {"no model", dimer, 0, 0, zero, zero},
        {"PIF2 water dimer", dimer, 1, 0, pif_water_dimer, zero},
        {"MAIS1 water dimer", dimer, 3, 0, mais_all(mais1_ho), zero},
        {"MAIS2 water dimer", dimer, 4, 0, mais_all(mais2_ho), zero},
        {"PIF3 N-methylacetamide in water", solvated, 2, 0, pif3_solvated, zero},
        {"peptide term of N-methylacetamide", solvated, 0, 1, zero, peptide},
        {"PIF3 and the peptide term", solvated, 2, 1, pif3_solvated, peptide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t ierror = 0;
        set_up(c.atoms, c.ctype, c.peptcorr, peptk, ierror);
        ASSERT_EQ(ierror, 0);
        const Result r = corrections_at(c.atoms.xyz);
        const double ep = c.pair(c.atoms), et = c.pep(c.atoms);
        // The bound is relative for large energies and absolute, 1e-12 eV, near zero, so the rows
        // whose expected energy is zero can use the same check.
        EXPECT_NEAR(r.epair, ep, 1e-12 * (1 + std::abs(ep)));
        EXPECT_NEAR(r.epep, et, 1e-12 * (1 + std::abs(et)));
        if (c.ctype != 0) {
            EXPECT_GT(std::abs(r.epair), 1e-4); // the pairs were typed
        }
        // The term is a sum of squares and cannot be negative. The floor of 1e-4 eV, 0.0023
        // kcal/mol, makes sure the amide is really out of plane, so that the gradient check below
        // has something to measure.
        if (c.peptcorr != 0) {
            EXPECT_GT(r.epep, 1e-4);
        }

        // Each coordinate is moved both ways from a fresh copy while the pair classes stay fixed,
        // so the difference is taken on one smooth energy function. r keeps the values of the
        // undisplaced geometry throughout.
        const double h = 1e-5;
        double pair_sum[3] = {0, 0, 0};
        for (std::size_t k = 0; k < c.atoms.xyz.size(); ++k) {
            std::vector<double> x = c.atoms.xyz;
            x[k] += h;
            const double up = corrections_at(x).total();
            x[k] -= 2 * h;
            const double down = corrections_at(x).total();
            EXPECT_NEAR(r.grad[k], (up - down) / (2 * h), 2e-6) << "coordinate " << k;
            // k % 3 is the axis, so each element collects the gradient over all atoms along one
            // axis. It has to vanish because the energy depends on relative positions only.
            pair_sum[k % 3] += r.grad[k];
        }
        // The dihedral term has no net force either.
        for (const double s : pair_sum)
            EXPECT_NEAR(s, 0.0, 1e-6);
        std::vector<double> moved = c.atoms.xyz;
        for (std::size_t k = 0; k < moved.size(); ++k)
            moved[k] += (k % 3 == 0 ? 7.3 : k % 3 == 1 ? -4.1 : 2.9);
        const Result t = corrections_at(moved);
        EXPECT_NEAR(t.epair, r.epair, 1e-11);
        EXPECT_NEAR(t.epep, r.epep, 1e-11);
        // The sum of coordinate times gradient can be set against the pair virial only where the
        // gradient holds pair forces alone; with the torsion term on, its share is mixed into
        // r.grad. The choice of origin does not matter, as the pair forces add up to zero.
        if (c.peptcorr == 0)
            for (int q = 0; q < 3; ++q) {
                double w = 0;
                for (std::size_t a = 0; a < c.atoms.z.size(); ++a)
                    w += c.atoms.xyz[3 * a + static_cast<std::size_t>(q)] *
                         r.grad[3 * a + static_cast<std::size_t>(q)];
                EXPECT_NEAR(r.vir[q], w, 1e-10 * (1 + std::abs(w)));
            }
    }
}

// A planar amide adds nothing; one dihedral at 90 degrees adds peptk; the displaced
// coordinates come back bit for bit.
TEST_F(Se_corrections, PlanarAndPerpendicularAmides) {
    // The N-C bond lies on the x axis and every atom has z = 0, so both dihedrals, H-N-C-O and
    // CT-N-C-O, are 0 or 180 degrees and their sines vanish.
    Atoms a;
    a.add(1, "H", 0.7, 0.7, 0.0);
    a.add(7, "N", 0.0, 0.0, 0.0);
    a.add(6, "C", 1.3, 0.0, 0.0);
    a.add(8, "O", 2.0, 1.0, 0.0);
    a.add(6, "CT", -0.7, -1.2, 0.0);
    a.add(1, "HC", -1.7, -1.0, 0.0);
    a.add(1, "HC", -0.3, -2.1, 0.0);
    std::int32_t ierror = 0;
    set_up(a, 0, 1, 6.0, ierror);
    ASSERT_EQ(ierror, 0);
    EXPECT_EQ(cm::state().npep, 2);
    const Result planar = corrections_at(a.xyz);
    EXPECT_NEAR(planar.epep, 0.0, 1e-20);
    // The N-H turned about the N-C axis to 90 degrees from the C=O; the methyl stays planar.
    std::vector<double> x = a.xyz;
    // Seen along the N-C axis the hydrogen now points along z and the oxygen along y, so H-N-C-O
    // is 90 degrees and adds 6.0 x 1 kcal/mol. The carbon on N is still in the plane and adds 0.
    // The N-H distance has no part in the term.
    x[1] = 0.0;
    x[2] = 0.99;
    // The coordinates are compared later without a tolerance. Adding a step and subtracting it
    // again need not restore a floating-point number, so a change that undoes a displacement that
    // way would fail here.
    const std::vector<double> before = x;
    st::move_to(x);
    Result r;
    r.grad.assign(x.size(), 0.0);
    cm::apply_se_corrections(se_xyzcrd.xyz.data(), r.epair, r.epep, r.grad.data(), r.vir);
    EXPECT_NEAR(r.total(), 6.0, 1e-12);
    for (std::size_t k = 0; k < x.size(); ++k)
        EXPECT_EQ(se_xyzcrd.xyz[k], before[k]) << k;
}

// The typing of pairs and the amide search, with the lines they print.
TEST_F(Se_corrections, PairTypingAndAmideSearch) {
    Atoms box; // three waters, one topology molecule
    for (int w = 0; w < 3; ++w)
        box.append(water(), 3.0 * w, 0.2 * w, -0.1 * w);
    Atoms h2s_in_water;
    h2s_in_water.add(16, "SH", 0, 0, 0);
    h2s_in_water.add(1, "HS", 1.34, 0, 0);
    h2s_in_water.add(1, "HS", -0.3, 1.3, 0);
    h2s_in_water.append(water(), 3.5, 0, 0);
    Atoms solvated = nma();
    solvated.append(water(), 0.3, -0.6, 3.2);
    Atoms methane_in_water;
    methane_in_water.add(6, "CT", 0, 0, 0);
    // Two passes place the four hydrogens on alternate corners of a cube, a tetrahedron with C-H
    // bonds of 1.09 Å. The comma joins both calls into the single statement of the loop.
    for (const double s : {1.0, -1.0})
        methane_in_water.add(1, "HC", 0.63 * s, 0.63 * s, 0.63),
            methane_in_water.add(1, "HC", -0.63 * s, 0.63 * s, -0.63);
    methane_in_water.append(water(), 3.5, 0, 0);
    Atoms proline = nma(); // the amide H replaced by a carbon
    proline.z[7] = 6;
    proline.types[7] = "CT";
    // Elements 22 and 23 are y and z of atom 8. The new position is 1.44 Å from N, a carbon's
    // bonding distance, where the hydrogen was at 1.02 Å. The atom keeps its number, so the
    // expected torsion entries match those of N-methylacetamide.
    proline.xyz[22] = -2.05;
    proline.xyz[23] = 0.35;
    Atoms urea; // two amide N on one carbonyl: four entries, room for two
    urea.add(6, "C", 0, 0, 0);
    urea.add(8, "O", 0, 1.23, 0);
    urea.add(7, "N", 1.15, -0.7, 0);
    urea.add(1, "H", 2.05, -0.25, 0);
    urea.add(1, "H", 1.15, -1.7, 0);
    urea.add(7, "N", -1.15, -0.7, 0);
    urea.add(1, "H", -2.05, -0.25, 0);
    urea.add(1, "H", -1.15, -1.7, 0);

    // Atom numbers count from 1. In the rows below class 0 is a pair without a correction, 1 a
    // water-water pair under PIF or any pair under MAIS1, 2 a water-solute pair and 3 a
    // hydrophobic hydrogen against a water's hydrogen or oxygen.
    struct Pair_class {
        std::int32_t i, j, cls;
    };
    struct Case {
        const char* name;
        const Atoms& atoms;
        std::int32_t ctype, peptcorr, nmol;
        std::vector<std::int32_t> molsize;
        std::int32_t ierror;
        std::string log; // a line the set-up prints
        std::vector<Pair_class> classes;
        std::int32_t npep = 0;
    };
    // The first two rows reach the same classes by different routes: from one topology molecule
    // that has to be split into waters, and from three given sizes. In the third row the sizes add
    // up to 6 for 9 atoms and the set-up has to refuse.
    const Case cases[] = {
        {"PIF2 water box",
         box,
         1,
         0,
         1,
         {},
         0,
         "\nSEBOMD: PIF info:     3 molecules found, including     3 solvent molecules\n",
         {{1, 2, 0}, {2, 3, 0}, {1, 4, 1}, {2, 5, 1}, {3, 9, 1}, {4, 6, 0}, {7, 9, 0}}},
        {"PIF2 water box from molecule sizes",
         box,
         1,
         0,
         3,
         {3, 3, 3},
         0,
         "SEBOMD: PIF info:     3 molecules found, including     3 solvent molecules\n",
         {{1, 3, 0}, {1, 7, 1}, {6, 8, 1}}},
        {"molecule sizes that miss atoms",
         box,
         1,
         0,
         2,
         {3, 3},
         1,
         "SEBOMD: the molecule sizes add up to        6 atoms, the system has        9\n",
         {}},
        {"sulfur under PIF2",
         h2s_in_water,
         1,
         0,
         1,
         {},
         1,
         "Interaction SH-OW is not defined with PIF\n"
         "Use let_pm3 = 1 to use PM3 for missing interactions\n",
         {}},
        {"HC against H under PIF3",
         solvated,
         2,
         0,
         1,
         {},
         0,
         " Number of H considered as hydrophobic for PIF3:           6\n",
         {{2, 13, 3}, {10, 14, 3}, {8, 13, 2}, {5, 13, 2}, {7, 15, 2}, {1, 2, 0}, {13, 14, 0}}},
        {"carbon under MAIS1",
         methane_in_water,
         3,
         0,
         1,
         {},
         1,
         "Error :: No MAIS parameters for interaction CT-HC\n"
         "         Please set let_pm3 = 1 to use PM3 parameters\n",
         {}},
        {"MAIS1 water box types every pair",
         box,
         3,
         0,
         1,
         {},
         0,
         "",
         {{1, 2, 1}, {2, 3, 1}, {1, 4, 1}, {8, 9, 1}}},
        {"N-methylacetamide",
         solvated,
         0,
         1,
         1,
         {},
         0,
         " Number of amide group(s) found for MM corection:         1\n",
         {},
         2},
        {"proline-like N", proline, 0, 1, 1, {}, 0, " Number of amide group(s)", {}, 2},
        {"water alone", box, 0, 1, 1, {}, 0, "\n NO amide group found for MM corection\n", {}},
        {"more amides than the list holds",
         urea,
         0,
         1,
         1,
         {},
         1,
         " SEBOMD ERROR: the amide search needs at least        4 torsion entries; the list "
         "holds        2 (a third of the atoms)\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t ierror = 0;
        const std::string log =
            set_up(c.atoms, c.ctype, c.peptcorr, 9.8526, ierror, c.nmol, c.molsize);
        EXPECT_EQ(ierror, c.ierror);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // A pair is looked up in both orders, as the class must not depend on which atom is named
        // first.
        for (const Pair_class& p : c.classes) {
            EXPECT_EQ(sa::get_interaction(p.i, p.j), p.cls) << p.i << "-" << p.j;
            EXPECT_EQ(sa::get_interaction(p.j, p.i), p.cls) << p.j << "-" << p.i;
        }
        // The torsion count is checked only after a successful set-up. Rows that give no count
        // expect 0, among them all those with the peptide term off.
        if (c.ierror == 0) {
            EXPECT_EQ(cm::state().npep, c.npep);
        }
        if (c.npep == 2) {
            // The amide H (or the ring carbon) first, then the methyl carbon.
            EXPECT_EQ(sa::get_pep(1), (std::array<std::int32_t, 4>{8, 7, 5, 6}));
            EXPECT_EQ(sa::get_pep(2), (std::array<std::int32_t, 4>{9, 7, 5, 6}));
        }
        so::sebomd_setup();
    }
}

// Two solute molecules under PIF end the run naming the pair.
TEST_F(Se_corrections, TwoSoluteMoleculesEndThePifRun) {
    // The solutes are atoms 1-12 and 16-27 with a water between them, so the first pair that is
    // refused is atom 1 with atom 16, the one the message names.
    Atoms a = nma();
    a.append(water(), 0.3, -0.6, 3.2);
    a.append(nma(), 0, 0, 7.0);
    std::int32_t ierror = 0;
    // This call runs with the corrections off and just builds the records and arrays. The model is
    // switched on afterwards, so that the typing that ends the process happens inside
    // exit_status_of.
    set_up(a, 0, 0, 0.0, ierror);
    so::sebomd_obj.ctype = 1;
    const std::vector<std::int32_t> molsize = {12, 3, 12};
    Unit_capture log(6);
    const int status = exit_status_of([&] {
        se_inter::se_inter_init(a.n(), 3, molsize.data(), a.types.data(), ierror);
        setupsecorrections(a.types.data(), ierror);
    });
    units::flush_all();
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.text().find("SEBOMD: PIF Error\n"
                              "SEBOMD: solute-solute intermolecular interaction between atom    1 "
                              "and atom   16\n"
                              "SEBOMD: this is not defined in the PIF scheme\n"
                              "SEBOMD: exiting...\n"),
              std::string::npos)
        << log.text();
}

// Through the entry: the heat with PIF2 exceeds the uncorrected one by the pair energy, and the
// returned gradient is that of the corrected heat.
TEST_F(Se_corrections, EntryAddsTheCorrectionToHeatAndGradient) {
    const Atoms d = water_dimer();
    double last_vir[4] = {};
    // Returns the heat at x. modif and ctype take effect only when setup is true; otherwise the
    // options and typing of the last set-up stay in force. Every call overwrites last_vir.
    const auto heat = [&](const char* modif, std::int32_t ctype, std::vector<double> x,
                          std::vector<double>* grad, bool setup) {
        if (setup) {
            so::sebomd_setup();
            so::sebomd_namelist_default();
            so::sebomd_obj.modif = Fixed_text<10>(modif);
            so::sebomd_obj.ctype = ctype;
            // The differences below divide by 2h = 2e-4, so an error in the heat is magnified 5000
            // times: to meet their bound of 1e-4 the heats must be good to about 2e-8 kcal/mol,
            // which takes a tightly converged density.
            so::sebomd_obj.dpmax = 1e-11;
            so::sebomd_obj.fullscf = 1;
        }
        std::vector<double> g(x.size()), q(6, 0.0);
        // Two residues but a single molecule of six atoms: the pair typing has to find the two
        // waters itself, or the pair energy between them would be missing.
        std::vector<std::int32_t> ipres = {1, 4}, molsize = {6};
        std::int32_t wc = 0, wb = 0, ntb = 0, natom = 6, nres = 2, nmol = 1, wd = 0;
        double vir[4] = {}, e = 0, box[3] = {};
        Unit_capture quiet(6);
        // The call with 0 comes first and prepares the run; the one with 1 gives the heat and
        // gradient returned. Without setup only the second is made.
        for (std::int32_t iflag : {0, 1}) {
            if (iflag == 0 && !setup)
                continue;
            se_sebomd_energy(iflag, wc, wb, ntb, natom, vir, e, box, x.data(), g.data(), nres,
                             ipres.data(), q.data(), d.types.data(), nmol, molsize.data(), wd);
            EXPECT_NE(iflag, -1);
        }
        units::flush_all();
        if (grad != nullptr)
            *grad = g;
        std::copy_n(vir, 4, last_vir);
        return e;
    };
    // The order matters: the PIF2 set-up comes last, so the later calls without setup use its
    // options. The virial is checked before them because they replace last_vir.
    const double plain = heat("none", 0, d.xyz, nullptr, true);
    std::vector<double> g;
    const double corrected = heat("PIF2", 1, d.xyz, &g, true);
    // Without a box each virial component is the sum of x_q times the gradient's q component,
    // the correction's share included; the total is their sum.
    for (std::size_t q = 0; q < 3; ++q) {
        double w = 0;
        for (std::size_t a = 0; a < 6; ++a)
            w += d.xyz[3 * a + q] * g[3 * a + q];
        EXPECT_NEAR(last_vir[q], w, 1e-6 * (1 + std::abs(w))) << "component " << q;
    }
    EXPECT_NEAR(last_vir[3], last_vir[0] + last_vir[1] + last_vir[2], 1e-9);
    const double epair = pif_water_dimer(d);
    // The heats can differ by exactly the pair energy only if the correction is added outside the
    // SCF and leaves the density alone.
    EXPECT_NEAR(corrected - plain, kcal * epair, 1e-7);
    const double h = 1e-4;
    for (std::size_t k = 0; k < d.xyz.size(); ++k) {
        std::vector<double> x = d.xyz;
        x[k] += h;
        const double up = heat("PIF2", 1, x, nullptr, false);
        x[k] -= 2 * h;
        const double down = heat("PIF2", 1, x, nullptr, false);
        EXPECT_NEAR(g[k], (up - down) / (2 * h), 1e-4) << "coordinate " << k;
    }
}

} // namespace
