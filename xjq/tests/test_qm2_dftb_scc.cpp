// The SCC-DFTB energy step with hand-made parameter files: H2 against the 2 x 2 generalized
// eigenproblem solved here; water and hydroxide (with point charges) against an independent SCC
// written here (dense generalized eigensolver, linear mixing, the energy as tr(P H0) plus the
// charge terms); the retry schedule of a step that never converges; the repulsive spline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_dftb_gamma.h"
#include "xjq/qm2_dftb_repulsive.h"
#include "xjq/qm2_dftb_slater_koster.h"
#include "xjq/tests/dftb_scc_region.h"
#include "xjq/tests/dftb_test_outcome.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using dftb_test::Scc_setup;

// Coordinates are given in ångström, while gam12 and the repulsive tables take distances in bohr.
constexpr double bohr = 1.8897259885789233;

// Each test loads its region from files in its own temporary folder. This override replaces the
// base TearDown, so it has to call that one itself after the records are released.
class Dftb_scc : public testing::Temp_dir_test {
protected:
    void TearDown() override {
        dftb_test::release_scc_region();
        Temp_dir_test::TearDown();
    }
};

// Takes zero-based atom numbers and returns the distance in the units of x, so callers multiply by
// bohr where a table needs it.
double distance(const std::vector<double>& x, int i, int j) {
    const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                 dz = x[3 * i + 2] - x[3 * j + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// By symmetry both atoms stay neutral, the charge terms vanish, and the electronic energy is that
// of one doubly occupied bonding level. That gives a closed formula for every stored energy.
TEST_F(Dftb_scc, HydrogenMoleculeIsTheTwoByTwoProblem) {
    Scc_setup c{{1, 1}, {0.1, -0.2, 0.3, 0.5, 0.2, 0.1}};
    dftb_test::load_scc_region(c, path("slko"));
    const double escf = dftb_test::scc_energy();
    double hb[81], sb[81];
    // The block between atoms 1 and 2 comes back in 9 x 9 buffers, the size for a full s, p and d
    // set. For two hydrogens the first element is the one that counts.
    qm2_dftb_slater_koster::slkmatrices(1, 2, c.xyz, {hb, 81}, {sb, 81}, 9);
    const double h = hb[0], s = sb[0];
    const dftb_test::Atom_line a = dftb_test::atom_line(1);
    const double es = a.v[2];
    // Bonding level (es + h)/(1 + s) below the antibonding (es - h)/(1 - s), doubly occupied.
    ASSERT_LT((es + h) / (1 + s), (es - h) / (1 - s));
    const double elec = 2 * (es + h) / (1 + s);
    const double r = distance(c.xyz, 0, 1) * bohr;
    // The distance is 0.6 ångström, about 1.13 bohr, so the repulsion comes from the exponential
    // head below the first knot.
    ASSERT_LT(r, 2.5); // the spline head
    const double erep = std::exp(-(0.5 + 0.01) * r + 1.5) - 0.01;
    // Hydrogen has s electrons alone, so the free-atom energy needs just one occupation times its
    // level.
    const double espin = a.v[3] + a.v[9] * es;
    const auto& q = qmmm_module::qm2_struct.scf_mchg;
    EXPECT_NEAR(q(1), 0.0, 1e-12);
    EXPECT_NEAR(q(2), 0.0, 1e-12);
    EXPECT_NEAR(qmmm_module::qmmm_struct.elec_energy, 27.21 * elec, 1e-10);
    EXPECT_NEAR(qmmm_module::qmmm_struct.core_energy_qmqm, 27.21 * erep, 1e-10);
    // The stored parts carry the factor 27.21 on hartree. The returned energy is built from the
    // hartree values with both free atoms subtracted, and has its own factor.
    EXPECT_NEAR(escf, (elec + erep - 2 * espin) * 627.48981, 1e-8);
}

struct Reference {
    double elec; // hartree
    std::vector<double> charges;
};

// An SCC of its own over the loaded tables: dense generalized eigenproblem, aufbau occupation of
// a closed shell, charges mixed linearly until they stop changing.
Reference independent_scc(const Scc_setup& c) {
    const int n = static_cast<int>(c.zs.size());
    const auto& orb = m::ks_struct.orb_ind;
    // The entry after the last atom holds the total orbital count.
    const int no = orb(n + 1);
    std::vector<double> h0(no * no), s(no * no), gamma(n * n), vext(n, 0), q0(n);
    double hb[81], sb[81];
    // Ordered pairs are all visited, including i = j, so the on-site blocks and the zero-distance
    // gamma come from the same calls as the rest.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            qm2_dftb_slater_koster::slkmatrices(i, j, c.xyz, {hb, 81}, {sb, 81}, 9);
            for (int mu = 0; mu < orb(i + 1) - orb(i); ++mu)
                for (int nu = 0; nu < orb(j + 1) - orb(j); ++nu) {
                    h0[(orb(i) + mu) + no * (orb(j) + nu)] = hb[mu + 9 * nu];
                    s[(orb(i) + mu) + no * (orb(j) + nu)] = sb[mu + 9 * nu];
                }
            qm2_dftb_gamma::gam12(distance(c.xyz, i - 1, j - 1) * bohr,
                                  m::mcharge.uhub(m::izp_str.izp(i)),
                                  m::mcharge.uhub(m::izp_str.izp(j)), gamma[(i - 1) + n * (j - 1)]);
        }
    double nel = -c.qmcharge;
    for (int i = 0; i < n; ++i) {
        q0[i] = m::mcharge.qzero(m::izp_str.izp(i + 1));
        nel += q0[i];
        for (std::size_t p = 0; p < c.charges.size() / 4; ++p) {
            const double dx = c.xyz[3 * i] - c.charges[4 * p],
                         dy = c.xyz[3 * i + 1] - c.charges[4 * p + 1],
                         dz = c.xyz[3 * i + 2] - c.charges[4 * p + 2];
            // Potential of the point charges at each atom in atomic units. A point takes four
            // values, x, y, z and charge, and its distance has to be turned into bohr.
            vext[i] += c.charges[4 * p + 3] / (std::sqrt(dx * dx + dy * dy + dz * dz) * bohr);
        }
    }
    // Rounding before halving keeps a sum such as 7.9999999 from losing a pair. An even count is
    // assumed: water and hydroxide both have 8 electrons and 4 filled orbitals.
    const int nocc = static_cast<int>(std::lround(nel)) / 2;
    // dq counts electrons in excess of the neutral atom, so its sign is opposite to a charge.
    // Starting from zero means starting from neutral atoms.
    std::vector<double> dq(n, 0), p(no * no);
    for (int iter = 0; iter < 3000; ++iter) {
        std::vector<double> pot(n);
        for (int i = 0; i < n; ++i) {
            // Electrons are drawn to positive point charges, so the external potential enters with
            // a minus sign.
            pot[i] = -vext[i];
            for (int j = 0; j < n; ++j)
                pot[i] += gamma[i + n * j] * dq[j];
        }
        // dsygv_ overwrites both matrices, so they are set up anew in every pass while h0 and s
        // stay as they were.
        std::vector<double> a(no * no), b = s, w(no), work(64 * no);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                for (int mu = orb(i); mu < orb(i + 1); ++mu)
                    for (int nu = orb(j); nu < orb(j + 1); ++nu)
                        a[mu + no * nu] =
                            h0[mu + no * nu] + 0.5 * s[mu + no * nu] * (pot[i - 1] + pot[j - 1]);
        int itype = 1, lwork = 64 * no, info = 0;
        // Eigenvalues come back in ascending order, so the first nocc columns of a are the
        // occupied orbitals. The two closing ones are the lengths of the character arguments.
        dsygv_(&itype, "V", "U", &no, a.data(), &no, b.data(), &no, w.data(), work.data(), &lwork,
               &info, 1, 1);
        EXPECT_EQ(info, 0);
        for (int mu = 0; mu < no; ++mu)
            for (int nu = 0; nu < no; ++nu) {
                double v = 0;
                for (int k = 0; k < nocc; ++k)
                    v += 2 * a[mu + no * k] * a[nu + no * k];
                p[mu + no * nu] = v;
            }
        std::vector<double> out(n, 0);
        for (int i = 1; i <= n; ++i)
            for (int mu = orb(i); mu < orb(i + 1); ++mu)
                for (int nu = 0; nu < no; ++nu)
                    out[i - 1] += p[mu + no * nu] * s[nu + no * mu];
        double change = 0;
        for (int i = 0; i < n; ++i) {
            out[i] -= q0[i];
            // Measured between output and input before mixing, so it is the real distance from
            // self-consistency and not the damped step, which is 0.3 times as large.
            change = std::max(change, std::abs(out[i] - dq[i]));
            // From an input of 0 and an output of 0.5 the next input is 0.15. The damping keeps
            // the charges from swinging back and forth.
            dq[i] += 0.3 * (out[i] - dq[i]);
        }
        if (change < 1e-13)
            break;
    }
    Reference r{0, std::vector<double>(n)};
    // Both matrices are symmetric, so the sum of element products equals the trace.
    for (int k = 0; k < no * no; ++k)
        r.elec += p[k] * h0[k];
    for (int i = 0; i < n; ++i) {
        r.charges[i] = -dq[i];
        // The charge terms are added to tr(P H0) and the orbital energies are left out: those
        // contain the potential already and would count the interaction between the atoms twice.
        r.elec -= dq[i] * vext[i];
        for (int j = 0; j < n; ++j)
            r.elec += 0.5 * dq[i] * gamma[i + n * j] * dq[j];
    }
    return r;
}

// The three cases cover a neutral region, the same region in an external field, and an odd
// reference count made even by the charge of -1.
TEST_F(Dftb_scc, HeteronuclearRegionsMatchAnIndependentScc) {
    const std::vector<double> water = {0.0, 0.0, 0.0, 0.96, 0.05, 0.0, -0.27, 0.91, 0.1};
    const struct {
        const char* name;
        Scc_setup setup;
    } cases[] = {
        {"water", {{8, 1, 1}, water}},
        {"water among point charges",
         {{8, 1, 1}, water, {2.5, 0.3, 0.2, -0.8, -1.0, -2.2, 0.5, 0.4, 0.4, 2.6, -0.3, 0.41}}},
        {"hydroxide", {{8, 1}, {0.0, 0.1, 0.0, 0.2, 0.95, -0.1}, {}, false, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dftb_test::load_scc_region(c.setup, path(std::string("slko_") + c.name));
        dftb_test::scc_energy();
        const Reference ref = independent_scc(c.setup);
        EXPECT_NEAR(qmmm_module::qmmm_struct.elec_energy / 27.21, ref.elec, 1e-10);
        const auto& q = qmmm_module::qm2_struct.scf_mchg;
        double sum = 0;
        for (std::size_t i = 0; i < c.setup.zs.size(); ++i) {
            EXPECT_NEAR(q(static_cast<std::int64_t>(i + 1)), ref.charges[i], 1e-9) << i;
            sum += q(static_cast<std::int64_t>(i + 1));
        }
        EXPECT_NEAR(sum, c.setup.qmcharge, 1e-10);
        // With charges near zero the comparison would pass without testing the charge terms at
        // all.
        EXPECT_GT(std::abs(q(1)), 0.01); // a polar region
        // The next case has other atoms or charges, and TearDown runs just once, after the last
        // one.
        dftb_test::release_scc_region();
    }
}

// Also returns a last line that has no line break; an empty text gives an empty list.
std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
    std::vector<std::string> r;
    std::size_t a = 0;
    while (a < text.size()) {
        const std::size_t b = text.find('\n', a);
        const std::string line = text.substr(a, b == std::string::npos ? std::string::npos : b - a);
        if (line.find(what) != std::string::npos)
            r.push_back(line);
        if (b == std::string::npos)
            break;
        a = b + 1;
    }
    return r;
}

// No energy change is ever below a criterion of 0: 15 calls of 70 iterations within the default
// 1000, the second from neutral populations, the electronic temperature raised after every
// failure and restored at the end.
TEST_F(Dftb_scc, RetryScheduleOfAStepThatNeverConverges) {
    Scc_setup c{{8, 1, 1}, {0.0, 0.0, 0.0, 0.96, 0.05, 0.0, -0.27, 0.91, 0.1}};
    c.scfconv = 0;
    c.verbosity = 3;
    dftb_test::load_scc_region(c, path("slko"));
    qmmm_module::qmmm_nml.dftb_telec = 0;
    qmmm_module::qmmm_nml.dftb_telec_step = 10;
    // The step width is set in the module record as well as in the input namelist, so that both
    // hold 10 for this run.
    m::fermi_str.telec_step = 10;
    // The first call starts from the charges of a converged neighbour geometry.
    m::mol.qzero(1) += 0.3;
    m::mol.qzero(2) -= 0.3;
    qmmm_module::qmmm_struct.num_qmmm_calls = 7;
    std::string out;
    {
        testing::Unit_capture log(6);
        dftb_test::scc_energy();
        out = log.text();
    }
    const auto failed = lines_with(out, "DID NOT CONVERGE AFTER");
    // One message for each of the 15 calls, plus the closing warning. After 14 calls 980
    // iterations are used, still below 1000, so a 15th call starts.
    ASSERT_EQ(failed.size(), 16u);
    EXPECT_NE(failed[0].find("FOR STEP     7 DID NOT CONVERGE AFTER  70 cycles."),
              std::string::npos)
        << failed[0];
    EXPECT_NE(failed[1].find("AFTER 140 cycles."), std::string::npos) << failed[1];
    // The 15th message would give 15 * 70 = 1050, which does not fit a field of three digits and
    // prints as asterisks.
    EXPECT_NE(failed[14].find("AFTER *** cycles."), std::string::npos) << failed[14];
    EXPECT_NE(failed[15].find("**WARNING** SCC-DFTB FOR STEP     7 DID NOT CONVERGE AFTER  70"),
              std::string::npos)
        << failed[15];
    EXPECT_EQ(lines_with(out, "Resetting Broyden mixing.").size(), 14u);
    EXPECT_EQ(lines_with(out, "Resetting initial charges.").size(), 1u);
    EXPECT_EQ(lines_with(out, "Convergence could not be achieved in this step.").size(), 1u);
    EXPECT_EQ(lines_with(out, "Increasing the electronic temperature").size(), 15u);
    // Fifteen raises of 10 K from 0 K end at 150 K.
    EXPECT_EQ(lines_with(out, "TELEC=   150.000").size(), 1u);
    EXPECT_EQ(lines_with(out, "Electronic temperature restored to      0.000 K.").size(), 1u);
    EXPECT_EQ(m::fermi_str.telec, 0.0);
    // The first line of each call: calls 2 and 3 start from the neutral populations (call 3 at
    // a higher temperature), call 1 from the shifted ones.
    const auto first = [&](int total) {
        const auto l = lines_with(out, ffmt::format("(\" QMMM SCC-DFTB: \", 1X,i3,6X)", {total}));
        return l.empty() ? std::string() : l[0].substr(0, 50);
    };
    EXPECT_NE(first(1), first(71));
    ASSERT_FALSE(first(71).empty());
}

// The iteration report names each atom of the largest change by its topology number, a link
// atom by its MM partner's.
TEST_F(Dftb_scc, IterationReportNamesLinkAtomsByTheirPartner) {
    Scc_setup c{{8, 1, 1}, {0.0, 0.0, 0.0, 0.96, 0.05, 0.0, -0.27, 0.91, 0.1}};
    c.verbosity = 3;
    dftb_test::load_scc_region(c, path("slko"));
    auto& s = qmmm_module::qmmm_struct;
    // Two real QM atoms and one link atom, so atom 3 has no entry of its own in the number list
    // and takes its number from the pair table.
    s.nquant = 2;
    s.nlink = 1;
    s.qm_atom_number_list(1) = 11;
    s.qm_atom_number_list(2) = 12;
    // Replaced by a table for a single link atom: the first value is the MM partner, the second
    // the QM one.
    s.link_atom_pairs.release();
    s.link_atom_pairs.allocate(2);
    s.link_atom_pairs(1) = 57; // MM partner
    s.link_atom_pairs(2) = 1;
    m::mol.qzero(3) += 0.6; // the first change falls on the link atom
    std::string out;
    {
        testing::Unit_capture log(6);
        dftb_test::scc_energy();
        out = log.text();
    }
    // The test set these by hand, so it takes them back before the checks, which work on the
    // captured text.
    s.link_atom_pairs.release();
    s.nlink = 0;
    const std::vector<std::string> rows = lines_with(out, " QMMM SCC-DFTB:    2   ");
    ASSERT_EQ(rows.size(), 1u) << out;
    // The last four columns: atom, its number, symbol, charge.
    const auto columns = [](const std::string& l) {
        std::istringstream in(l.substr(16));
        std::vector<std::string> t;
        for (std::string w; in >> w;)
            t.push_back(w);
        const bool row = t.size() == 8 && t[0].find_first_not_of("0123456789") == std::string::npos;
        return row ? t[4] + " " + t[5] + " " + t[6] : std::string();
    };
    EXPECT_EQ(columns(rows[0]), "3 57 H") << rows[0];
    int seen = 0;
    for (const std::string& l : lines_with(out, " QMMM SCC-DFTB: ")) {
        const std::string t = columns(l);
        if (t.empty())
            continue;
        EXPECT_TRUE(t == "1 11 O" || t == "2 12 H" || t == "3 57 H") << l;
        ++seen;
    }
    // Without this the loop could pass with no matching row in the output.
    EXPECT_GE(seen, 2);
}

// Both hydrogens sit at the same point, so their orbitals do not span two independent functions.
// The step has to stop with a message instead of returning an energy.
TEST_F(Dftb_scc, LinearlyDependentOverlapStopsNamingTheEigenvalue) {
    Scc_setup c{{1, 1}, {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}};
    dftb_test::load_scc_region(c, path("slko"));
    const auto o = dftb_test::run([] { dftb_test::scc_energy(); });
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("The overlap matrix of the QM region has the eigenvalue"),
              std::string::npos)
        << o.out;
}

// The hand-made table of the H-H pair: head a = (0.51, 1.5, -0.01), intervals [2.5, 3], [3, 3.5],
// [3.5, 4] with coefficients 0.01 (c + 1)(1 + l) - 0.001.
TEST_F(Dftb_scc, RepulsiveSplinePieces) {
    Scc_setup c{{1, 1}, {0, 0, 0, 0.7, 0, 0}};
    dftb_test::load_scc_region(c, path("slko"));
    const auto coef = [](int l, int k) { return dftb_test::spline_value(1, 1, l, k); };
    // t is measured from the start of the interval, so at t = 0 the value is the first coefficient
    // alone.
    const auto cubic = [&](int l, double t) {
        return coef(l, 0) + coef(l, 1) * t + coef(l, 2) * t * t + coef(l, 3) * t * t * t;
    };
    // The last interval adds fourth and fifth order terms to the cubic.
    const auto fifth = [&](double t) {
        return cubic(2, t) + coef(2, 4) * std::pow(t, 4) + coef(2, 5) * std::pow(t, 5);
    };
    // The largest double below 2.5 must still use the head. The pieces do not join in this table:
    // the head gives about 1.242 there and the first interval starts at 0.009, so a wrong choice
    // is plain to see.
    const double below = std::nextafter(2.5, 0.0);
    // Every limit is tested from the side where the choice changes. At 3.0 the first interval
    // gives 0.030625 and the second would give 0.019, so the result tells which piece owns the
    // knot. The cut-off still belongs to the last interval, and the next double above it gives
    // zero.
    const struct {
        const char* name;
        double r, v;
    } cases[] = {
        {"head", 1.2, std::exp(-0.51 * 1.2 + 1.5) - 0.01},
        {"just below the first knot", below, std::exp(-0.51 * below + 1.5) - 0.01},
        {"first knot", 2.5, coef(0, 0)},
        {"shared knot takes the lower piece", 3.0, cubic(0, 0.5)},
        {"inside the second piece", 3.2, cubic(1, 0.2)},
        {"cut-off takes the last piece", 4.0, fifth(0.5)},
        {"past the cut-off", std::nextafter(4.0, 5.0), 0.0},
        {"below 0.01 bohr", 0.005, 0.0},
    };
    for (const auto& k : cases)
        EXPECT_NEAR(qm2_dftb_repulsive::dftb_repen(k.r, 1, 1), k.v, 1e-14) << k.name;
    EXPECT_EQ(qm2_dftb_repulsive::dftb_grdrep(4.0001, 1, 1), 0.0);
    // The derivative is the central difference of the energy inside every piece.
    for (double r : {1.2, 2.7, 3.3, 3.8}) {
        const double h = 1e-6;
        const double fd = (qm2_dftb_repulsive::dftb_repen(r + h, 1, 1) -
                           qm2_dftb_repulsive::dftb_repen(r - h, 1, 1)) /
                          (2 * h);
        EXPECT_NEAR(qm2_dftb_repulsive::dftb_grdrep(r, 1, 1), fd, 1e-8) << r;
    }
}

// A table built from V = a (rc - r)^3 with a matching exponential head: continuous at every
// knot, zero at the cut-off, and the region gradient equal and opposite on two atoms.
TEST_F(Dftb_scc, ContinuousRepulsiveTableAndItsGradient) {
    Scc_setup c{{1, 1}, {0, 0, 0, 1.3, 0.4, -0.2}};
    dftb_test::load_scc_region(c, path("slko"));
    const double a = 0.05, rc = 4.0;
    auto& t = m::spltab;
    double* range = t.splint.data();
    double* coef = t.splcoef.data();
    // Overwrites the loaded H-H coefficients in place with the expansion of a (l0 - t)^3, where l0
    // is the distance from the interval start to the cut-off. The first interval has l0 = 1.5 and
    // gets 0.16875, -0.3375, 0.225 and -0.05.
    for (int l = 0; l < 3; ++l) {
        const double l0 = rc - range[2 * l];
        double* cl = coef + 6 * l;
        cl[0] = a * l0 * l0 * l0, cl[1] = -3 * a * l0 * l0, cl[2] = 3 * a * l0, cl[3] = -a;
        // The last interval also uses these two terms, so they must be zero for it to remain a
        // plain cubic.
        cl[4] = cl[5] = 0;
    }
    const double r1 = range[0], v1 = a * std::pow(rc - r1, 3), d1 = -3 * a * std::pow(rc - r1, 2);
    t.splexp.data()[0] = 2.0;
    // With the decay fixed at 2, the slope at r1 sets the second head value and the energy the
    // third. The slope d1 is -0.3375, so the logarithm gets 0.16875, and the constant v1 + d1 / 2
    // comes out as zero up to rounding.
    t.splexp.data()[1] = std::log(-d1 / 2.0) + 2.0 * r1;
    t.splexp.data()[2] = v1 + d1 / 2.0;
    for (double knot : {2.5, 3.0, 3.5}) {
        const double lo = qm2_dftb_repulsive::dftb_repen(knot - 1e-9, 1, 1);
        const double hi = qm2_dftb_repulsive::dftb_repen(knot + 1e-9, 1, 1);
        // The slope is at most 0.3375 at these knots, so a continuous curve changes by less than
        // 7e-10 over the 2e-9 between the two points.
        EXPECT_NEAR(lo, hi, 1e-9) << knot;
        EXPECT_NEAR(qm2_dftb_repulsive::dftb_repen(knot, 1, 1), a * std::pow(rc - knot, 3), 1e-15);
    }
    EXPECT_NEAR(qm2_dftb_repulsive::dftb_repen(rc, 1, 1), 0.0, 1e-15);
    std::vector<double> grad(6, 0);
    // About 2.60 bohr, just past the first knot, so the gradient is tested on a spline interval
    // and not on the head.
    const double r = distance(c.xyz, 0, 1) * bohr;
    qm2_dftb_repulsive::dftb_repulsivegrd(2, {m::izp_str.izp.data(), 2}, c.xyz, grad);
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(grad[k], -grad[3 + k]);
        // dE/dx_2 = V'(r) (x_2 - x_1) / r, in hartree/bohr.
        EXPECT_NEAR(grad[3 + k],
                    qm2_dftb_repulsive::dftb_grdrep(r, 1, 1) * (c.xyz[3 + k] - c.xyz[k]) * bohr / r,
                    1e-14);
    }
    // A single atom has no partner. The start value of -1 shows that the routine itself writes the
    // zero.
    double erep = -1;
    qm2_dftb_repulsive::dftb_repulsive(1, {m::izp_str.izp.data(), 1}, c.xyz, erep);
    EXPECT_EQ(erep, 0.0);
}

} // namespace
} // namespace kestro
