// The principal-component variable with its four files written here: the value unchanged by a
// rigid motion, zero on the reference itself, the exact response to a move of a PCA atom outside
// the fit, its force (the projection at fixed fit), the record tags and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/tests/fit_reference.h"
#include "kestro/sampling/tests/gradient_check.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace cv = nfe_colvar;
namespace t = nfe_colvar_type;
constexpr std::int32_t PCA = 14;

// values in `fmt` (one field), `per_line` a line, after two heading lines.
std::string table(const std::vector<double>& v, const char* fmt, std::size_t per_line) {
    std::string s = "heading\nsecond heading line\n";
    char field[32];
    for (std::size_t k = 0; k < v.size(); ++k) {
        std::snprintf(field, sizeof field, fmt, v[k]);
        s += field;
        if (k % per_line == per_line - 1 || k + 1 == v.size())
            s += "\n";
    }
    return s;
}

// Atoms 1..6 are the solute; 1..4 the fit; 3, 5 and 6 the PCA atoms (3 also fitted).
const std::vector<std::int32_t> fit = {1, 1, 1, 1, 0, 0}, in_pca = {0, 0, 1, 0, 1, 1};
const std::vector<std::size_t> pca_atoms = {3, 5, 6};

struct Pca_files {
    std::vector<double> ref, avg, evec;
    explicit Pca_files(std::mt19937& rng) {
        // Multiples of 1/8, exact in both fixed layouts.
        std::uniform_int_distribution<int> eighths(-16, 16);
        for (int k = 0; k < 18; ++k)
            ref.push_back(eighths(rng) / 8.0);
        for (const std::size_t a : pca_atoms)
            for (std::size_t d = 0; d < 3; ++d)
                avg.push_back(ref[3 * (a - 1) + d] + eighths(rng) / 32.0);
        for (int k = 0; k < 9; ++k)
            evec.push_back(eighths(rng) / 16.0);
        std::string index;
        for (std::size_t k = 0; k < 6; ++k)
            index += std::to_string(k + 1) + " " + std::to_string(fit[k]) + " " +
                     std::to_string(in_pca[k]) + "\n";
        spit("pca.index", index);
        spit("pca.ref", table(ref, "%12.7f", 6));
        spit("pca.avg", table(avg, "%11.5f", 7));
        spit("pca.evec", table(evec, "%11.5f", 7));
        // The reference's own PCA positions as the average.
        std::vector<double> own;
        for (const std::size_t a : pca_atoms)
            for (std::size_t d = 0; d < 3; ++d)
                own.push_back(ref[3 * (a - 1) + d]);
        spit("pca.own", table(own, "%11.5f", 7));
    }
};

t::Colvar_t pca_record(std::vector<std::int32_t> counts, const char* average = "pca.avg") {
    t::Colvar_t c = colvar_record(PCA, std::move(counts));
    c.index_file = Fixed_text<256>("pca.index");
    c.refcrd_file = Fixed_text<256>("pca.ref");
    c.average_file = Fixed_text<256>(average);
    c.evec_file = Fixed_text<256>("pca.evec");
    return c;
}

std::vector<double> masses() {
    return {12.01, 1.008, 14.01, 16.0, 1.008, 32.06, 12.01, 1.008};
}

TEST(NfeCvPca, ValueForceAndTagsWithFilesWrittenHere) {
    Scratch_folder dir("nfe_pca");
    Nfe_atoms atoms(8);
    std::mt19937 rng(14);
    const Pca_files files(rng);
    const auto m = masses();

    t::Colvar_t c = pca_record({6, 4, 3});
    cv::colvar_bootstrap(c, 1, m);
    EXPECT_EQ(c.tag, 0);
    EXPECT_EQ(*c.pca_atoms, (std::vector<std::int32_t>{3, 5, 6}));

    // The fit atoms exactly a turn R and a shift of their reference; the others moved off it.
    const auto q = random_quaternion(rng);
    const Rot3 R = rotation_of(q);
    std::vector<double> x8 = files.ref;
    x8.resize(24, 0.0);
    for (std::size_t k = 18; k < 24; ++k)
        x8[k] = 0.1 * static_cast<double>(k);
    auto x = moved(x8, R, {2, -3, 1});
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    for (std::size_t k = 12; k < 18; ++k) // atoms 5 and 6
        x[k] += u(rng);
    const double v = cv::colvar_value(c, x);
    // By hand: U = R^T superposes the current structure on the reference.
    double expected = 0;
    for (std::size_t j = 0; j < 3; ++j) {
        const std::size_t a = pca_atoms[j] - 1;
        double back[3] = {};
        // R^T (x - shift) is the current atom turned back onto the reference frame.
        for (std::size_t d = 0; d < 3; ++d)
            for (std::size_t e = 0; e < 3; ++e)
                back[d] += R[e][d] * (x[3 * a + e] - std::array<double, 3>{2, -3, 1}[e]);
        for (std::size_t d = 0; d < 3; ++d)
            expected += std::sqrt(m[a]) * (back[d] - files.avg[3 * j + d]) * files.evec[3 * j + d];
    }
    EXPECT_NEAR(v, expected, 1e-10);
    // A rigid motion of everything changes nothing.
    const auto y = moved(x, rotation_of(random_quaternion(rng)), {-5, 0.25, 3});
    EXPECT_NEAR(cv::colvar_value(c, y), v, 1e-10);

    // Moving PCA atom 5 (outside the fit) by d changes the value by sqrt(m) (R^T d) . e_2.
    const std::array<double, 3> d = {0.3, -0.2, 0.45};
    auto z = x;
    for (std::size_t k = 0; k < 3; ++k)
        z[12 + k] += d[k];
    double change = 0;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b)
            change += std::sqrt(m[4]) * R[b][a] * d[b] * files.evec[3 + a];
    EXPECT_NEAR(cv::colvar_value(c, z) - v, change, 1e-10);

    // The force: fcv sqrt(m) U^T e_j on the PCA atoms and nothing else.
    cv::colvar_value(c, x);
    std::vector<double> f(24, 0.5);
    cv::colvar_force(c, x, -2.0, f);
    for (std::size_t a = 0; a < 8; ++a) {
        const auto j = std::find(pca_atoms.begin(), pca_atoms.end(), a + 1);
        for (std::size_t k = 0; k < 3; ++k) {
            double want = 0.5;
            if (j != pca_atoms.end()) {
                const std::size_t jj = static_cast<std::size_t>(j - pca_atoms.begin());
                for (std::size_t e = 0; e < 3; ++e)
                    want += -2.0 * std::sqrt(m[a]) * R[k][e] * files.evec[3 * jj + e];
            }
            EXPECT_NEAR(f[3 * a + k], want, 1e-12) << a << " " << k;
        }
    }
    // On the PCA atoms outside the fit it is the exact gradient.
    std::vector<double> g(24, 0.0);
    cv::colvar_force(c, x, 1.0, g);
    EXPECT_LE(fd_error(x, g, [&](const std::vector<double>& p) { return -cv::colvar_value(c, p); },
                       {12, 13, 14, 15, 16, 17}),
              1e-8);

    // The reference itself, its own positions as the average: 0.
    t::Colvar_t own = pca_record({6, 4, 3}, "pca.own");
    cv::colvar_bootstrap(own, 1, m);
    EXPECT_EQ(own.tag, 1);
    EXPECT_NEAR(cv::colvar_value(own, x8), 0, 1e-12);
    EXPECT_NEAR(cv::colvar_value(own, moved(x8, R, {1, 1, 1})), 0, 1e-12);

    // Cleaning up the first leaves the second; the next takes the last tag plus one.
    cv::colvar_cleanup(c);
    EXPECT_NEAR(cv::colvar_value(own, x8), 0, 1e-12);
    t::Colvar_t third = pca_record({6, 4, 3});
    cv::colvar_bootstrap(third, 1, m);
    EXPECT_EQ(third.tag, 2);
    EXPECT_NEAR(cv::colvar_value(third, x), v, 1e-12);
    {
        Unit_capture log(6);
        cv::colvar_print(third, 6);
        EXPECT_EQ(log.text(), " NFE :   type = 'PRINCIPAL COMPONENT'\n"
                              " NFE :      solute part total atom number =     6\n"
                              " NFE :         ref part total atom number =     4\n"
                              " NFE :         pca part total atom number =     3\n");
    }
    cv::colvar_cleanup(third);
    cv::colvar_cleanup(own);
}

TEST(NfeCvPca, Refusals) {
    Scratch_folder dir("nfe_pca");
    Nfe_atoms atoms(8);
    std::mt19937 rng(3);
    const Pca_files files(rng);
    const auto m = masses();
    spit("short.evec", table(std::vector<double>(8, 0.5), "%11.5f", 7));
    spit("cut.evec", table(std::vector<double>(7, 0.5), "%11.5f", 7));
    spit("bad.index", "1 1 0\n2 1 0\n3 1 x\n");
    spit("two.index", "1 1 0\n2 1 0\n3 1 1\n4 1 0\n5 0 1\n6 1 1\n");
    const auto framed = [](const std::string& s) { return "\n ** NFE-Error ** : " + s + "\n\n"; };
    struct Case {
        std::vector<std::int32_t> counts;
        const char* key; // a file to change
        const char* value;
        std::string log;
    };
    const std::vector<Case> cases = {
        {{6, 4, 1}, "", "", " ** NFE-Error ** : CV #2 (PCA) : too few integers\n"},
        {{6, 4}, "", "", framed("CV #2 (PCA) : unexpected number of integers (2 instead of 3)")},
        {{6, 6, 3}, "", "", framed("CV #2 (PCA) : integers #1 and #2 are equal (6)")},
        {{6, 4, 3}, "evec_file", "", framed("CV #2 (PCA) : no evec_file given")},
        {{6, 4, 3}, "index_file", "  ", framed("CV #2 (PCA) : no index_file given")},
        {{6, 4, 3},
         "average_file",
         "none",
         framed("Failed to open PCA average coordinates file :'none'")},
        {{6, 4, 3},
         "evec_file",
         "short.evec",
         framed("PCA eigenvector file 'short.evec' : line 4 holds fewer than 2 values")},
        {{6, 4, 3},
         "evec_file",
         "cut.evec",
         framed("PCA eigenvector file 'cut.evec' : it ends after 7 of its 9 values")},
        {{6, 4, 3},
         "index_file",
         "bad.index",
         framed("PCA index file 'bad.index' : line 3 : 'x' is not an integer")},
        {{6, 4, 3},
         "index_file",
         "two.index",
         framed("PCA index file 'two.index' : it flags 5 fit atoms, not 4")},
        {{6, 5, 2},
         "index_file",
         "two.index",
         framed("PCA index file 'two.index' : it flags 3 PCA atoms, not 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        t::Colvar_t r = pca_record(c.counts);
        const std::string key = c.key;
        if (key == "evec_file")
            r.evec_file = Fixed_text<256>(c.value);
        if (key == "index_file")
            r.index_file = Fixed_text<256>(c.value);
        if (key == "average_file")
            r.average_file = Fixed_text<256>(c.value);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(r, 2, m); }), 1);
        EXPECT_EQ(log.text(), c.log);
    }
    // Two PCA atoms are enough.
    spit("two_pca.index", "1 1 0\n2 1 0\n3 1 1\n4 1 0\n5 0 1\n6 0 0\n");
    spit("two.avg", table(std::vector<double>(6, 0.5), "%11.5f", 7));
    t::Colvar_t two = pca_record({6, 4, 2}, "two.avg");
    two.index_file = Fixed_text<256>("two_pca.index");
    two.evec_file = Fixed_text<256>("two.avg");
    EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(two, 2, m); }), -1);
    cv::colvar_cleanup(two);
}

} // namespace
