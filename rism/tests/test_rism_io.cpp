/*
 * Writes small RDF and coordinate texts to temporary files, runs the two readers on them, and
 * compares either the values they hand back or the error they stop with. Calls expected to stop
 * run inside fatal_report, whose result carries the exit status and the error text. The tests own
 * the files they create and remove them by path once the reads are done.
 */
#include "rism/rism_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "lib/tests/unit_capture.h"
#include "rism/tests/error_capture.h"

namespace io = kestro::rism_io;
using kestro::testing::fatal_report;
using kestro::testing::temp_path;
using kestro::testing::Unit_capture;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// reader opens the path. The caller must remove the file.
std::string file_with(const std::string& text) {
    const std::string path = temp_path("rdf");
    std::ofstream(path) << text;
    return path;
}

std::string rdf_text(int points, double dr, bool comments) {
    std::string t = "# electron RDF\n8\n";
    for (int i = 1; i <= points; ++i) {
        // With 3 points this gives one comment, just before the last point; with 1000 points it
        // gives 333.
        if (comments && i % 3 == 0)
            t += "# a comment between points\n";
        t += std::to_string(i * dr) + " " + std::to_string(std::exp(-0.01 * i)) + "\n";
    }
    return t;
}

TEST(Rism_io, RdfFilesReadTheSameWithCommentsAndGrowToTheirLength) {
    for (const int points : {3, 400, 401, 803, 1000}) {
        std::array<kestro::safemem::Tracked1<double>, 2> rdf;
        std::array<double, 2> dr{};
        std::array<std::int32_t, 2> count{};
        for (int c = 0; c < 2; ++c) {
            const std::string path = file_with(rdf_text(points, 0.025, c == 1));
            io::readrdf1d(path, count[c], rdf[c], dr[c]);
            std::remove(path.c_str());
        }
        ASSERT_EQ(rdf[0].size(), points);
        ASSERT_EQ(rdf[1].size(), points);
        EXPECT_EQ(count[0], 8);
        EXPECT_NEAR(dr[0], 0.025, 1e-9);
        // Exact equality is right here because both files carry the same digits and differ only in
        // comment lines.
        for (int i = 1; i <= points; ++i)
            EXPECT_EQ(rdf[0](i), rdf[1](i));
        // std::to_string keeps six decimals, so the stored value may be off by up to 5e-7, which
        // the 1e-6 tolerance covers.
        EXPECT_NEAR(rdf[0](points), std::exp(-0.01 * points), 1e-6);
    }
}

TEST(Rism_io, AGrowingSpacingIsFatalAndAShrinkingOneIsNot) {
    // The last step is 0.51 - 0.4 = 0.11 against 0.1 before it, the two spacings quoted in the
    // message.
    std::string grows = "1\n0.1 1\n0.2 1\n0.3 1\n0.4 1\n0.51 1\n";
    const std::string path = file_with(grows);
    kestro::safemem::Tracked1<double> rdf;
    std::int32_t count = 0;
    double dr = 0;
    // Unit 6 is captured separately, so the id line, naming the fifth point, is checked apart from
    // the error text.
    Unit_capture out(6);
    const auto r = fatal_report([&] { io::readrdf1d(path, count, rdf, dr); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, "ERROR> Inconsistent 1D electron RDF grid spacing: 0.1000000000 then "
                      "0.1100000000 at grid position       0.51\n");
    EXPECT_EQ(out.text(), " id:            5\n");
    // The step 0.39 - 0.3 = 0.09 is accepted. The point after the blank line would be a growing
    // step of 0.11, so reading on would not give four points.
    const std::string shrinks = file_with("1\n0.1 1\n0.2 1\n0.3 1\n0.39 1\n\n0.5 9\n");
    io::readrdf1d(shrinks, count, rdf, dr);
    EXPECT_EQ(rdf.size(), 4) << "the data end at the first blank line";
    std::remove(path.c_str());
    std::remove(shrinks.c_str());
}

TEST(Rism_io, UnreadableRdfAndCellFilesAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool rdf;
        const char* start; // of the error line
    };
    const Case cases[] = {
        {"no count", "# only comments\n", true, "ERROR> Electron RDF file "},
        {"a word for a point", "2\n0.1 1\nx y\n", true, "ERROR> Electron RDF file "},
        {"a non-finite value", "2\n0.1 1\n0.2 nan\n", true, "ERROR> Electron RDF file "},
        {"empty coordinate file", "", false,
         "ERROR> readUnitCellDimensionsFromCrd: could seek last line of crd/rst file."},
        {"no cell on the last line", "title\n 1 2 3\n", false,
         "ERROR> readUnitCellDimensionsFromCrd: last line of crd/rst file does not appear to be "
         "unit cell dimensions."},
    };
    for (const Case& c : cases) {
        const std::string path = file_with(c.text);
        const auto r = fatal_report([&] {
            if (c.rdf) {
                kestro::safemem::Tracked1<double> rdf;
                std::int32_t count = 0;
                double dr = 0;
                io::readrdf1d(path, count, rdf, dr);
            } else {
                std::array<double, 6> cell{};
                io::readunitcelldimensionsfromcrd(path, cell);
            }
        });
        EXPECT_EQ(r.status, 1) << c.name;
        // Searching backward from position 0 can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(r.text.rfind(c.start, 0), 0u) << c.name << ": " << r.text;
        std::remove(path.c_str());
    }
    const auto missing = fatal_report([] {
        kestro::safemem::Tracked1<double> rdf;
        std::int32_t count = 0;
        double dr = 0;
        io::readrdf1d("/nonexistent/o.rdf", count, rdf, dr);
    });
    EXPECT_EQ(missing.text, "ERROR> Could not open /nonexistent/o.rdf:   2\n");
}

TEST(Rism_io, TheCellComesFromTheLastLine) {
    const std::string path = file_with("title\n     2\n   1.0   2.0   3.0\n  30.0  31.0  32.0  "
                                       "90.0  91.0 120.0\n");
    std::array<double, 6> cell{};
    io::readunitcelldimensionsfromcrd(path, cell);
    // The three coordinates on the line before must not leak into the result.
    EXPECT_EQ(cell, (std::array<double, 6>{30.0, 31.0, 32.0, 90.0, 91.0, 120.0}));
    std::remove(path.c_str());
}

} // namespace
