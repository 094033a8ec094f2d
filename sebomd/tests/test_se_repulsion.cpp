// Repulsion blocks of atom pairs: against the NDDO engine's molecular-frame integrals and core
// rows under five Hamiltonians, against central differences in every frame, the exchange of
// the atoms, the closed forms of two s atoms, and an independent program's water integrals.
#include "sebomd/se_repulsion.h"
#include "sebomd/tests/pair_directions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/qmmm/tests/method_flags.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "xjq/qm2_atom_params.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm2_parameters.h"
#include "xjq/qm2_repp.h"
#include "xjq/tests/mopac_water_fixture.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using Record = qm2_params_module::Qm2_params_type;
using Block = std::array<double, 100>;

// Angstrom per bohr. Coordinates here are in Angstrom, so the closed forms divide the distance by
// it, and divide once more by it to get a derivative per Angstrom.
constexpr double bohr = 0.529177249;

// Both indices count from 1 and the first atom's pair p runs fastest: W(w, 2, 1) reads w[1], while
// W(w, 1, 2) reads w[10].
double W(const Block& w, int p, int q) {
    return w[static_cast<std::size_t>(10 * (q - 1) + p - 1)];
}

// The NDDO engine's parameters of two atoms under a Hamiltonian.
Record record(const char* method, int za, int zb) {
    const auto q = qmmm_test::method(method);
    // Comes first because the shared tables are read below, both for the per-atom parameters and
    // for the core charges.
    qm2_parameters::initializeparameter(q);
    Record p;
    qm2_params_module::allocate_qm2_params_type(p, 2, 2, q, 0, 0);
    const std::vector<std::int32_t> atoms = {za, zb};
    qm2_load_params::per_atom_parameters(p, qm2_load_params::method_set(qm2_parameters::tables, q),
                                         qm2_parameters::tables, atoms, 1);
    for (int i = 1; i <= 2; ++i) {
        // Hydrogen gets a lone s orbital and every other element an s and three p, which fits the
        // elements in element_pairs.
        p.atom_norbs(i) = atoms[static_cast<std::size_t>(i - 1)] == 1 ? 1 : 4;
        p.atom_core_chg(i) =
            qm2_parameters::tables.core_chg(atoms[static_cast<std::size_t>(i - 1)]);
    }
    return p;
}

// Atom k of the record as a multipole atom at x.
Multipole_atom from_record(const Record& p, int k, int z, const std::array<double, 3>& x) {
    Multipole_atom a;
    a.z = z;
    a.norbs = p.atom_norbs(k);
    // Six values per atom lie in one flat array indexed from 1, so for the second atom r = 1 reads
    // entry 7.
    const auto mp = [&](int r) { return p.atom_multipole(6 * std::int64_t{k - 1} + r); };
    a.dd[0] = mp(1);
    a.dd[1] = mp(2);
    // The engine's values 3 to 5 enter as half their inverse. The closed form of two s atoms
    // undoes this with 0.5 / addterm to get its rho.
    for (int r = 0; r < 3; ++r)
        a.addterm[r] = 0.5 / mp(3 + r);
    for (int c = 0; c < 3; ++c)
        a.xyz[c] = x[static_cast<std::size_t>(c)];
    return a;
}

// The block routines take the distance as a separate argument, so it must be computed again
// whenever an atom is moved.
double distance(const Multipole_atom& a, const Multipole_atom& b) {
    return std::hypot(a.xyz[0] - b.xyz[0], a.xyz[1] - b.xyz[1], a.xyz[2] - b.xyz[2]);
}

// Our pair order in the engine's (ss, xs, xx, ys, yx, yy, zs, zx, zy, zz).
constexpr int engine_pair[10] = {0, 1, 3, 6, 2, 4, 7, 5, 8, 9};

// Covers each shape of block: s with s, sp with s in both orders, and sp with sp. Only {1, 6} has
// the lone s atom first, and only the last two pairs fill all 100 elements.
const std::pair<int, int> element_pairs[] = {{1, 1}, {6, 1}, {1, 6},  {7, 1},
                                             {8, 1}, {6, 8}, {16, 17}};
const char* const methods[] = {"MNDO", "AM1", "PM3", "RM1", "PDDG-PM3"};

TEST(SeRepulsion, EqualsTheNddoEngineBlocksAndCoreRows) {
    // The fixed seed gives the same geometries on each run, so a failing trial can be repeated.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const char* method : methods)
        for (const auto& [za, zb] : element_pairs) {
            const Record p = record(method, za, zb);
            for (int trial = 0; trial < 4; ++trial) {
                std::array<double, 3> xa{}, xb{};
                double v[3], n = 0;
                for (double& c : v) {
                    c = u(gen);
                    n += c * c;
                }
                // The four trials give 1.275, 1.65, 2.025 and 2.4 Angstrom. Dividing v by its
                // length below makes the separation equal R whatever direction was drawn.
                const double R = 0.9 + 1.5 * (trial + 1) / 4.0;
                for (int c = 0; c < 3; ++c) {
                    xb[static_cast<std::size_t>(c)] = 0.3 * u(gen);
                    xa[static_cast<std::size_t>(c)] =
                        xb[static_cast<std::size_t>(c)] + R * v[c] / std::sqrt(n);
                }
                const Multipole_atom a = from_record(p, 1, za, xa), b = from_record(p, 2, zb, xb);
                Block w{};
                se_repul(a, b, distance(a, b), w);
                std::array<double, 100> we{};
                std::array<double, 22> ri{};
                std::array<double, 20> core{};
                int kr = 0;
                qm2_rotate_qmqm(p, false, {1, 2, 1, 2}, xa.data(), xb.data(), we, kr, ri, core,
                                nullptr);
                // An atom with only an s orbital has one orbital pair, ss; an s and p atom has
                // ten.
                const int np = a.norbs > 1 ? 10 : 1, nq = b.norbs > 1 ? 10 : 1;
                const std::string name = std::string(method) + " " + std::to_string(za) + "-" +
                                         std::to_string(zb) + " trial " + std::to_string(trial);
                for (int P = 1; P <= 10; ++P)
                    for (int Q = 1; Q <= 10; ++Q) {
                        // Stays zero for pairs that an s-only atom lacks, so the unused part of
                        // the block must be zero too.
                        double want = 0;
                        if (P <= np && Q <= nq) {
                            // Our order is ss, xs, ys, zs, xx, yx, zx, yy, zy, zz. For example P =
                            // 5 is xx, which the engine keeps at index 2.
                            const int ma = engine_pair[P - 1], mb = engine_pair[Q - 1];
                            // With two sp atoms the engine's first-atom pair is the slow index,
                            // the reverse of our layout. With one sp atom its ten values are
                            // packed at the front and indexed by that atom's pair alone.
                            want = np == 10 && nq == 10 ? we[static_cast<std::size_t>(ma * 10 + mb)]
                                   : np == 10           ? we[static_cast<std::size_t>(ma)]
                                   : nq == 10           ? we[static_cast<std::size_t>(mb)]
                                                        : we[0];
                        }
                        EXPECT_NEAR(W(w, P, Q), want, 1e-10)
                            << name << " (" << P << "," << Q << ")";
                    }
                // Electron-core attractions from the engine's local core rows: along the axis
                // X = (r_a - r_b)/R, -Z (s p_k|ss) = -X_k core(2) and the p p rows split into
                // sigma and pi parts.
                double X[3];
                for (int c = 0; c < 3; ++c)
                    X[c] = (a.xyz[c] - b.xyz[c]) / distance(a, b);
                // The charges are crossed: electrons on the first atom feel the second atom's
                // core, and the other way round. The engine's rows for the first atom start at
                // core[0], those for the second at core[10].
                const double zb_core = p.atom_core_chg(2), za_core = p.atom_core_chg(1);
                EXPECT_NEAR(-zb_core * W(w, 1, 1), core[0], 1e-10) << name;
                EXPECT_NEAR(-za_core * W(w, 1, 1), core[10], 1e-10) << name;
                const auto check_atom = [&](bool first, double zc, int col) {
                    // Maps two p axes to our pair number, the same for either order: x with y
                    // gives 6 both ways.
                    const int pp[3][3] = {{5, 6, 7}, {6, 8, 9}, {7, 9, 10}};
                    const auto cr = [&](int r) {
                        return core[static_cast<std::size_t>(10 * col + r - 1)];
                    };
                    for (int k = 0; k < 3; ++k) {
                        const double sp = first ? W(w, 2 + k, 1) : W(w, 1, 2 + k);
                        EXPECT_NEAR(-zc * sp, -X[k] * cr(2), 1e-10) << name;
                        for (int l = 0; l < 3; ++l) {
                            const double pw = first ? W(w, pp[k][l], 1) : W(w, 1, pp[k][l]);
                            // For X = (0.6, 0.8, 0) the xx element is 0.36 cr(3) + 0.64 cr(4), and
                            // the xy element is 0.48 (cr(3) - cr(4)).
                            const double want =
                                X[k] * X[l] * cr(3) + ((k == l ? 1.0 : 0.0) - X[k] * X[l]) * cr(4);
                            EXPECT_NEAR(-zc * pw, want, 1e-10) << name;
                        }
                    }
                };
                if (a.norbs > 1)
                    check_atom(true, zb_core, 0);
                if (b.norbs > 1)
                    check_atom(false, za_core, 1);
            }
        }
}

using sebomd_test::Direction;
using sebomd_test::directions;

TEST(SeRepulsion, DerivativesMatchCentralDifferencesAndTheExchange) {
    for (const char* method : {"MNDO", "PM3"})
        for (const auto& [za, zb] : element_pairs) {
            const Record p = record(method, za, zb);
            for (const Direction& dir : directions) {
                std::array<double, 3> xb = {0.2, -0.1, 0.05}, xa{};
                for (int c = 0; c < 3; ++c)
                    xa[static_cast<std::size_t>(c)] = xb[static_cast<std::size_t>(c)] + dir.v[c];
                const Multipole_atom a = from_record(p, 1, za, xa), b = from_record(p, 2, zb, xb);
                const double R = distance(a, b);
                Block w{}, d[3] = {}, w0{};
                // Derivatives are taken with respect to the first atom's coordinates, which is why
                // only a is shifted below. The block returned with them must match the one from
                // se_repul exactly, not just within a tolerance.
                se_grepul(a, b, R, w, d[0], d[1], d[2]);
                se_repul(a, b, R, w0);
                const std::string name = std::string(method) + " " + std::to_string(za) + "-" +
                                         std::to_string(zb) + " " + dir.name;
                EXPECT_EQ(w, w0) << name;
                for (int c = 0; c < 3; ++c) {
                    // Truncation error falls as h squared but rounding grows as 1/h. Near 10
                    // doubles are about 1.8e-15 apart, which becomes about 9e-11 after dividing by
                    // 2h, still under the 1e-9 allowed.
                    const double h = 1e-5;
                    Multipole_atom up = a, dn = a;
                    up.xyz[c] += h;
                    dn.xyz[c] -= h;
                    Block wu{}, wd{};
                    // The distance is taken from the shifted atom; passing the old R would drop
                    // the part of the derivative that comes through the distance.
                    se_repul(up, b, distance(up, b), wu);
                    se_repul(dn, b, distance(dn, b), wd);
                    for (int k = 0; k < 100; ++k)
                        EXPECT_NEAR(
                            d[c][static_cast<std::size_t>(k)],
                            (wu[static_cast<std::size_t>(k)] - wd[static_cast<std::size_t>(k)]) /
                                (2 * h),
                            1e-9)
                            << name << " d/d"
                            << "xyz"[c] << " element " << k;
                }
                // Exchanged atoms: the transposed block, derivatives of the other atom.
                Block t{}, dt[3] = {};
                // The integrals depend only on the difference of the positions, so moving b by a
                // step equals moving a by the opposite step. Hence the minus sign on the
                // derivatives compared below.
                se_grepul(b, a, R, t, dt[0], dt[1], dt[2]);
                for (int P = 1; P <= 10; ++P)
                    for (int Q = 1; Q <= 10; ++Q) {
                        EXPECT_NEAR(W(t, Q, P), W(w, P, Q), 1e-12) << name;
                        for (int c = 0; c < 3; ++c)
                            EXPECT_NEAR(W(dt[c], Q, P), -W(d[c], P, Q), 1e-11) << name;
                    }
                // Mirror elements equal bit for bit.
                if (a.norbs > 1 && b.norbs > 1)
                    for (const auto& [p1, q1] :
                         {std::pair{3, 2}, {4, 2}, {4, 3}, {7, 6}, {9, 6}, {9, 7}}) {
                        // Each listed pair joins products of the same kind on different axes, such
                        // as (ys|xs) and (xs|ys). Exact equality means that computing the two
                        // mirror elements with differently ordered arithmetic can fail here.
                        EXPECT_EQ(W(w, p1, q1), W(w, q1, p1)) << name;
                        for (int c = 0; c < 3; ++c)
                            EXPECT_EQ(W(d[c], p1, q1), W(d[c], q1, p1)) << name;
                    }
            }
        }
}

TEST(SeRepulsion, TwoSAtomsClosedForms) {
    const Record p = record("PM3", 1, 1);
    const Multipole_atom a = from_record(p, 1, 1, {0.3, 0.4, 1.5});
    const Multipole_atom b = from_record(p, 2, 1, {-0.2, 0.1, 0.2});
    // The squared separation is 0.25 + 0.09 + 1.69 = 2.03, so R is about 1.425 Angstrom and Rb
    // about 2.692 bohr.
    const double R = distance(a, b), Rb = R / bohr;
    const double rho = 0.5 / a.addterm[0] + 0.5 / b.addterm[0];
    Block w{}, d[3] = {};
    se_grepul(a, b, R, w, d[0], d[1], d[2]);
    EXPECT_NEAR(W(w, 1, 1), 27.21 / std::sqrt(Rb * Rb + rho * rho), 1e-12);
    for (int c = 0; c < 3; ++c) {
        // Chain rule: the derivative of the closed form by Rb, times the unit vector from b to a,
        // times 1 / bohr to return to Angstrom.
        const double want =
            -27.21 * Rb / std::pow(Rb * Rb + rho * rho, 1.5) * (a.xyz[c] - b.xyz[c]) / R / bohr;
        EXPECT_NEAR(W(d[c], 1, 1), want, 1e-12);
        // Two s atoms have only the (ss|ss) element, so the other 99 derivatives must be exactly
        // zero.
        for (int k = 1; k < 100; ++k)
            EXPECT_EQ(d[c][static_cast<std::size_t>(k)], 0.0);
    }
}

// Takes its parameters from the built-in MNDO table instead of the engine's record. The addterm
// values are copied as they stand, without the inversion done in from_record.
Multipole_atom table_atom(int z, std::array<double, 3> x) {
    const Se_param& t = builtin_table(Hamiltonian::mndo);
    Multipole_atom a;
    a.z = z;
    a.norbs = se_elemnt().natorb[static_cast<std::size_t>(z)];
    for (int r = 0; r < 3; ++r)
        a.addterm[r] = t.addterm(r + 1, z);
    a.dd[0] = t.dd(1, z);
    a.dd[1] = t.dd(2, z);
    for (int c = 0; c < 3; ++c)
        a.xyz[c] = x[static_cast<std::size_t>(c)];
    return a;
}

TEST(SeRepulsion, WaterAgreesWithAnIndependentProgram) {
    // The independent program's "twoe" line: O pairs against each H in the engine's pair order,
    // then H3-H2.
    const std::vector<double> w = nddo_test::water_fixture_line("twoe");
    // Ten oxygen pairs for each of the two hydrogens, plus one hydrogen-hydrogen value.
    ASSERT_EQ(w.size(), 21u);
    const Multipole_atom o = table_atom(8, {0, 0, 0});
    const Multipole_atom h2 = table_atom(1, {0.9572, 0, 0}), h3 = table_atom(1, {-0.24, 0.9266, 0});
    std::vector<double> ours;
    // The order of the hydrogens matters: h2 fills values 0 to 9 and h3 values 10 to 19 of the
    // line.
    for (const Multipole_atom* h : {&h2, &h3}) {
        Block b{};
        se_repul(o, *h, distance(o, *h), b);
        std::array<double, 10> engine_order{};
        // Scatters our order into the engine's. Q stays 1 because hydrogen has only the ss pair.
        for (int P = 1; P <= 10; ++P)
            engine_order[static_cast<std::size_t>(engine_pair[P - 1])] = W(b, P, 1);
        ours.insert(ours.end(), engine_order.begin(), engine_order.end());
    }
    Block hh{};
    se_repul(h3, h2, distance(h3, h2), hh);
    // Goes in last, as value 20 of the line.
    ours.push_back(W(hh, 1, 1));
    // The other program's Bohr radius is 0.529167 A (2e-5 relative) and it prints 4 decimals.
    for (std::size_t k = 0; k < w.size(); ++k)
        EXPECT_NEAR(ours[k], w[k], 3e-5 * std::abs(w[k]) + 1e-4) << k;
}

} // namespace
