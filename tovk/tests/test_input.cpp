// Reference structure, dihedral resolution, training database, outlier removal and the model
// set-up, on files the tests write.
#include "tovk/context.h"
#include "tovk/control.h"
#include "tovk/database.h"
#include "tovk/kernel.h"
#include "tovk/structure.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace {

using namespace tovk_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Builds expected output with the same printf formats as the library. It takes doubles only, so
// integers need a format like %.0f; arguments beyond the format's fields are ignored, and text
// past 255 characters is cut.
std::string fmt(const char* f, double a, double b = 0, double c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

TEST(TovkInput, DihedralsKeepFileOrderAndReachNeighbouringResidues) {
    Scratch dir;
    const Peptide p;
    write_file("ref.pdb", pdb_text(p));
    Control_text ct;
    // An order that follows neither residue number nor angle type, so a resolver that sorted or
    // grouped its keys would be caught.
    const std::vector<std::string> order = {"phi 3", "psi 1", "psi 2", "phi 2"};
    std::vector<int> hashes;
    ct.byres.clear();
    for (const std::string& k : order) {
        ct.byres += "  \"" + k + "\": \"\"" + (k == order.back() ? " ],\n" : ",\n");
        hashes.push_back(hash_function(k.c_str()));
    }
    // Guards the test itself: if the hashes of the chosen keys happened to rise or fall steadily,
    // output in hash-slot order could pass for file order.
    ASSERT_FALSE(std::is_sorted(hashes.begin(), hashes.end()));
    ASSERT_FALSE(std::is_sorted(hashes.rbegin(), hashes.rend()));

    // The control text is scanned from memory, so this test drives the scanner, the structure
    // reader and the atom lookup one after another without building a model.
    std::istringstream in(ct.text());
    tovk::Control c;
    CaptureStdout();
    CaptureStderr();
    tovk::scan_json_tags(in, c);
    tovk::Reference ref;
    EXPECT_EQ(tovk::get_pdb("ref.pdb", ref), 10);
    // Atoms 0-2, 3-5 and 6-9 belong to residues 1, 2 and 3. "phi 3" therefore takes atom 5 (C of
    // residue 2) and then 6, 7, 8, while "psi 1" takes 0, 1, 2 and atom 3 (N of residue 2).
    const std::vector<int> atoms =
        tovk::assign_dh_atoms(c.dh_byres, c.dh_resdel, c.dh_atnames, ref);
    std::fflush(stdout);
    const std::string out = GetCapturedStdout(), err = GetCapturedStderr();
    EXPECT_EQ(ref.names, p.names);
    EXPECT_EQ(ref.resids, p.resids);
    for (std::size_t i = 0; i < p.crd.size(); ++i)
        EXPECT_DOUBLE_EQ(ref.crd[i], p.crd[i]);
    // phi takes C of the previous residue, psi N of the next.
    EXPECT_EQ(atoms, (std::vector<int>{5, 6, 7, 8, 0, 1, 2, 3, 3, 4, 5, 6, 2, 3, 4, 5}));
    // The line gives the dihedral's position in the file, then residue, name and the four atom
    // indices.
    EXPECT_NE(out.find("  0 3:phi ats: 5 6 7 8\n"), std::string::npos) << out;
    EXPECT_NE(err.find("reading pdb: ref.pdb\n   : 10 atoms\n"), std::string::npos) << err;
    EXPECT_NE(err.find("getting n_dh...\n    ... 4\n"), std::string::npos);
}

TEST(TovkInput, OutliersFromTheInterquartileRange) {
    Scratch dir;
    // Runs once with the clean values 1 to 8 and once with 100 added. Both must print the same
    // quartiles and keep the same eight entries.
    for (bool ninth : {false, true}) {
        tovk::Training t;
        const int n = ninth ? 9 : 8;
        for (int i = 0; i < n; ++i) {
            t.deltaene.push_back(i < 8 ? i + 1.0 : 100.0);
            t.weights.push_back(1.0 + i);
            // Two values per entry, matching the single dihedral passed below; the sign pattern
            // lets the check tell which entry a value came from.
            t.dof.insert(t.dof.end(), {double(i), -double(i)});
        }
        CaptureStdout();
        const int kept = tovk::DB_clean_highEneSnaps(t, 1);
        std::fflush(stdout);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(kept, 8);
        // The estimate rests on the quartiles 3, 5 and 7, so the outlier can't shift it; a plain
        // mean of the nine values would be 136 / 9, about 15.1. The value 100 lies more than 30 of
        // these deviations away, while 8 lies one away.
        EXPECT_NE(out.find("estimated mean, stddev of delta_e (via interquartile range): "
                           "5.000000e+00 3.000001e+00\n"),
                  std::string::npos)
            << out;
        // Quartile k is the sorted value at index k * n / 4 in integer arithmetic: 0, 2, 4, 6 for
        // both n = 8 and n = 9.
        EXPECT_NE(out.find("Q0,Q1,Q2,Q3: 1.000000e+00  3.000000e+00  5.000000e+00  "
                           "7.000000e+00\n"),
                  std::string::npos);
        EXPECT_NE(out.find("first three enes, unsorted: 1.000000000000e+00 2.000000000000e+00 "
                           "3.000000000000e+00\n"),
                  std::string::npos);
        EXPECT_NE(out.find(fmt("discarding outliers, to 8 points from %.0f\n", n)),
                  std::string::npos);
        ASSERT_EQ(t.deltaene.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(t.deltaene[i], i + 1.0);
            // Features must be compacted in step with the energies, or an entry would be paired
            // with another snapshot's geometry.
            EXPECT_EQ(t.dof[2 * i], i);
        }
        // One line per kept entry: energy, then weight, and a third column when weight gradients
        // are present, as in the two-entry case below.
        const std::vector<std::string> tidy = lines_of(read_file("tidied_DB_check.txt"));
        ASSERT_EQ(tidy.size(), 8u);
        EXPECT_EQ(tidy[0], "1.000000e+00    1.000000");
    }
    // Fewer than three values: the diagnostic prints those there are.
    tovk::Training two;
    two.deltaene = {1.0, 2.0};
    two.weights = {1, 1};
    two.wgrads = std::vector<double>{1, -1};
    two.dof = {0, 0, 0, 0};
    CaptureStdout();
    tovk::DB_clean_highEneSnaps(two, 1);
    std::fflush(stdout);
    EXPECT_NE(GetCapturedStdout().find("unsorted: 1.000000000000e+00 2.000000000000e+00\n"),
              std::string::npos);
    // Index 1 is the second entry, whose gradient of -1 appears after its weight.
    EXPECT_EQ(lines_of(read_file("tidied_DB_check.txt"))[1], "2.000000e+00    1.000000 -1.000000");
}

// The full set-up on a good set of files; returns stdout and stderr.
struct Init_output {
    // The streams are kept apart because the tests also check which of them a message goes to.
    std::string out, err;
};

// The context is local and gone on return, so callers can check just the captured text and the
// files left in the directory. Stdout is flushed before its capture ends.
Init_output init(const char* path = "control.json") {
    Init_output r;
    CaptureStdout();
    CaptureStderr();
    tovk::tovkHostContext ctx(path);
    std::fflush(stdout);
    r.out = GetCapturedStdout();
    r.err = GetCapturedStderr();
    return r;
}

TEST(TovkInput, SetUpWritesItsFiles) {
    Scratch dir;
    Peptide p;
    // 45 atoms: 41 lines of the reference are printed, then "...etc".
    for (int i = 0; i < 35; ++i) {
        // Names cycle through H0 to H9. Atom 40 is the one with i = 30, hence the name H0 and x =
        // 42.00 expected further down.
        p.names.push_back("H" + std::to_string(i % 10));
        p.resids.push_back(4);
        p.crd.insert(p.crd.end(), {12.0 + i, 1.0, 0.5});
    }
    write_file("ref.pdb", pdb_text(p));
    write_file("control.json", Control_text{}.text());
    // Neither extra line has the form of an entry, the second for want of a field, so the model
    // must still count 12 training points.
    const Training_files t =
        write_training(p, 12, false, 5, "not an entry 1 2 3\nsnap_0.xyz 1.0 2.0\n");

    CaptureStdout();
    CaptureStderr();
    tovk::tovkHostContext ctx("control.json");
    std::fflush(stdout);
    const std::string out = GetCapturedStdout(), err = GetCapturedStderr();

    EXPECT_EQ(ctx.n_dh, 2);
    EXPECT_EQ(ctx.n_train, 12);
    // Two dihedrals with two values each make four dimensions, and sigma2 is scaled by the square
    // root of that number.
    EXPECT_DOUBLE_EQ(ctx.sigma2, 0.1 * std::sqrt(4.0));
    EXPECT_FALSE(ctx.train_wgrads);
    // Without weight gradients there is nothing to log, so no file is opened at set-up.
    EXPECT_EQ(ctx.dvdl_file, nullptr);
    EXPECT_FALSE(exists("TOVK_ti_gradients.txt"));
    EXPECT_EQ(ctx.dh_atoms, (std::vector<int>{2, 3, 4, 5, 3, 4, 5, 6}));
    // A tolerance, not equality, because the energies went through decimal text on their way into
    // the model.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(ctx.train_deltaene[i], t.delta[i], 1e-9);

    EXPECT_NE(out.find("40 atname: H0 x,y,z: 42.00, 1.00, 0.50 resids: 4\n    ...etc\n"),
              std::string::npos);
    // Index 40 is the 41st and last printed line, so atom 41 must not appear although the
    // structure has 45.
    EXPECT_EQ(out.find("41 atname"), std::string::npos);
    EXPECT_NE(out.find("0 atname: N x,y,z: 0.00, 1.40, 0.20 resids: 1\n"), std::string::npos);
    EXPECT_NE(out.find("sigma2: 0.1000 scaled to: 2.0000e-01 gives max force component: "),
              std::string::npos);
    EXPECT_NE(err.find("Opened TOVK control file, path: control.json\n"), std::string::npos);
    // This line is for the entry with index 10 and so needs at least 11 entries; here there are
    // 12.
    EXPECT_NE(err.find("example line data 10: xx_fname qene:"), std::string::npos);
    EXPECT_NE(err.find("first three quantum enes, assumed in kcal/mol: "), std::string::npos);
    EXPECT_NE(err.find("reduced number of training points from 12 to 12\n"), std::string::npos);

    // The mean and minimum are recomputed from the stored values, and the formatted text has to
    // agree digit for digit.
    double sum = 0, lo = 9e99;
    for (double d : ctx.train_deltaene) {
        sum += d;
        lo = std::min(lo, d);
    }
    EXPECT_NE(out.find(fmt("mean energy correction: %e   minimum: %e\n \n", sum / 12, lo)),
              std::string::npos);

    // Index and energy of each kept entry, in entry order.
    const std::vector<std::string> trimmed = lines_of(read_file("trimmed_ene_deltas.dat"));
    ASSERT_EQ(trimmed.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(trimmed[i], std::to_string(i) + fmt(" %.12f", ctx.train_deltaene[i]));
    EXPECT_EQ(lines_of(read_file("tidied_DB_check.txt")).size(), 12u);

    // The self-check: each snapshot's smoothed energy by the weighted average, written out.
    const std::vector<std::string> smooth = lines_of(read_file("trainpt_smooth_enes.dat"));
    ASSERT_EQ(smooth.size(), 12u);
    for (int j = 0; j < 12; ++j) {
        // W sums the kernel weights and S the weighted energies. Entry j itself has distance 0 and
        // contributes exp(0) = 1, so W is at least 1 and the division is defined. Entry weights
        // don't appear, so this holds for a set with equal weights, which cancel in S / W.
        double W = 0, S = 0;
        for (int i = 0; i < 12; ++i) {
            double d2 = 0;
            for (int m = 0; m < 4; ++m)
                d2 += std::pow(ctx.train_dof[4 * i + m] - ctx.train_dof[4 * j + m], 2);
            // The squared distance is divided by the scaled sigma2 itself, with no factor of two.
            const double k = std::exp(-d2 / ctx.sigma2);
            W += k;
            S += k * ctx.train_deltaene[i];
        }
        const std::string head =
            std::to_string(j) + " true_deltaene: " +
            fmt("%e  smooth_deltaene: %e |frc|: ", ctx.train_deltaene[j], S / W);
        // The comparison ends at the force label, since the force magnitude is not recomputed
        // here.
        EXPECT_EQ(smooth[j].substr(0, head.size()), head);
    }
}

TEST(TovkInputDeathTest, InputErrorsStopWithTheirMessageAndStatus) {
    // One way to spoil a good set of files, with the exit status and message it must produce. The
    // message is a regular expression searched for in stderr, which is why a literal plus sign is
    // escaped.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        int status;
        const char* message;
    };
    const Peptide p;
    // Builds a spoiler that rewrites control.json from the defaults after one edit. The edit is
    // captured by value because the returned lambda outlives this call's parameter.
    auto control = [](std::function<void(Control_text&)> f) {
        return [f] {
            Control_text c;
            f(c);
            write_file("control.json", c.text());
        };
    };
    auto replace_line = [](const std::string& file, int number, const std::string& with) {
        std::vector<std::string> l = lines_of(read_file(file));
        l[number] = with;
        std::string out;
        for (const std::string& s : l)
            out += s + "\n";
        write_file(file, out);
    };
    const Case cases[] = {
        {"no control file", [] { std::filesystem::remove("control.json"); }, 1,
         "Couldn't open TOVK control file, path: control.json\n"},
        {"no reference", [] { std::filesystem::remove("ref.pdb"); }, 255, "no file ref.pdb\n"},
        {"short ATOM line", [&] { replace_line("ref.pdb", 3, "ATOM      3  C   ALA A   1"); }, 255,
         "ATOM line of atom 2 is shorter than 54 columns"},
        {"no residue and number",
         control([](Control_text& c) { c.byres = "  \"phi\": \"\" ],\n"; }), 8,
         "Error! could not scan str\\+int from json entry: _phi_\n"},
        {"no resdel entry",
         control([](Control_text& c) { c.resdel = "  \"psi\": \"0 0 0 1\" ],\n"; }), 8,
         "Error, could not load matching resdel key to _phi_\nCheck the TOVK input json file.\n"},
        {"resdel not four ints", control([](Control_text& c) {
             // Three offsets where each of the four atoms needs one.
             c.resdel = "  \"phi\": \"-1 0 0\",\n  \"psi\": \"0 0 0 1\" ],\n";
         }),
         8, "could not scan four ints from json entry: _-1 0 0_"},
        {"no atnames entry",
         control([](Control_text& c) { c.atnames = "  \"psi\": \"N CA C N\" ],\n"; }), 8,
         "Error, could not load matching dh_atnames key to _phi_\n"},
        {"three atom names", control([](Control_text& c) {
             // Likewise one atom name short; the phi entry is found, so the failure comes from
             // parsing its value.
             c.atnames = "  \"phi\": \"C N CA\",\n  \"psi\": \"N CA C N\" ],\n";
         }),
         8, "could not scan four names from json entry: _C N CA_"},
        {"long type name", control([](Control_text& c) {
             // Forty characters exceed the 31 allowed for a type name.
             c.byres = "  \"" + std::string(40, 'q') + " 2\": \"\" ],\n";
         }),
         8, "longer than 31 characters"},
        {"atom not in the structure", control([](Control_text& c) {
             // The key parses and the offsets match, but no residue has a CB, so the search
             // through the structure fails and the message shows what was compared.
             c.atnames = "  \"phi\": \"C N CB C\",\n  \"psi\": \"N CA C N\" ],\n";
         }),
         1,
         "Error, could not find atom CB in resid 2 dhname phi\n  compared: 1:N to 2:CB and got "},
        {"no database", [] { std::filesystem::remove("db.txt"); }, 1,
         "Couldn't open TOVK database of reference structures, qenes, classenes, weights\ninput "
         "path was: _ db.txt _\n"},
        {"database without an entry", [] { write_file("db.txt", "nothing here\n"); }, 1,
         "ERROR could not parse DB file db.txt\nline format should be:\n"},
        {"a missing snapshot", [] { std::filesystem::remove("snap_2.xyz"); }, 1,
         "Couldn't open TOVK reference file!\ninput path was: _ snap_2.xyz _\n"},
        {"an empty snapshot", [] { write_file("snap_1.xyz", ""); }, 1,
         "couldn't read snap snap_1.xyz\n"},
        {"a snapshot short of a dihedral atom", [&] { replace_line("snap_0.xyz", 8, "CA 1 2"); }, 1,
         "stopping read at line: 8 : CA 1 2\nsnapshot snap_0.xyz ends after 6 atoms, before "
         "atom 6 that a dihedral uses\n"},
        {"a weight gradient on some entries only",
         [&] { replace_line("db.txt", 2, "snap_1.xyz -100 -101 1.0 1"); }, 1,
         "entry 0 has no weight gradient while others have one"},
        {"a non-finite energy", [&] { replace_line("db.txt", 3, "snap_2.xyz nan -101 1.0"); }, 1,
         "line 3: field 2 is not a finite number"},
        {"a non-finite coordinate", [&] { replace_line("snap_0.xyz", 4, "C inf 1 2"); }, 1,
         "snapshot snap_0.xyz line 4: coordinate inf is not a finite number"},
        {"a long snapshot label", [&] { replace_line("snap_0.xyz", 4, "ABCDEFGHIJKL 1 1 2"); }, 8,
         "atom label _ABCDEFGHIJKL_ is longer than 11 characters"},
    };
    // Each case starts from a complete good set in its own directory, and the damage comes last,
    // so the expected error is the first one met and nothing carries over to the next case.
    for (const Case& k : cases) {
        Scratch dir;
        write_file("ref.pdb", pdb_text(p));
        write_file("control.json", Control_text{}.text());
        write_training(p, 6, false, 3);
        k.spoil();
        // The context is built in a child process, which has to end by exiting with the given
        // status; the test process goes on to the next case.
        EXPECT_EXIT(tovk::tovkHostContext("control.json"), testing::ExitedWithCode(k.status),
                    k.message)
            << k.name;
    }
}

TEST(TovkInput, ShortSnapshotLineAfterTheDihedralAtomsOnlyEndsThatSnapshot) {
    Scratch dir;
    const Peptide p;
    write_file("ref.pdb", pdb_text(p));
    write_file("control.json", Control_text{}.text());
    write_training(p, 5, false, 8);
    std::vector<std::string> l = lines_of(read_file("snap_3.xyz"));
    l[11] = "O 1.0 2.0";
    std::string text;
    for (const std::string& s : l)
        text += s + "\n";
    write_file("snap_3.xyz", text);
    const Init_output r = init();
    EXPECT_NE(r.err.find("stopping read at line: 11 : O 1.0 2.0\n"), std::string::npos);
    EXPECT_EQ(r.err.find("example line data 10"), std::string::npos) << "fewer than 11 entries";
    // Printed from ref.pdb, which is untouched, so the O still shows all its coordinates.
    EXPECT_NE(r.out.find("9 atname: O x,y,z: 10.50, 0.90, 0.60 resids: 3\n"), std::string::npos);
    EXPECT_EQ(r.out.find("...etc"), std::string::npos) << "ten atoms: all printed, no etc";
}

TEST(TovkInput, WritersOfStructuresAndValues) {
    Scratch dir;
    const Peptide p;
    write_file("ref.pdb", pdb_text(p));
    std::vector<double> moved = p.crd;
    for (double& x : moved)
        x += 1.0;
    std::FILE* f = std::fopen("out.pdb", "w");
    // Names and residues come from ref.pdb and positions from the array; the count of 3 stops the
    // copy after the first residue.
    tovk::write_pdb("ref.pdb", f, moved.data(), 3);
    // Closing flushes the text to disk before it is read back.
    std::fclose(f);
    const std::vector<std::string> out = lines_of(read_file("out.pdb"));
    ASSERT_EQ(out.size(), 3u) << "the REMARK line is skipped";
    EXPECT_EQ(out[0], "ATOM      1 N    ALA A   1       1.000   2.400   1.200");
    tovk::Reference back;
    CaptureStderr();
    // Reading the result back shows that the written columns are ones the structure reader
    // accepts.
    EXPECT_EQ(tovk::get_pdb("out.pdb", back), 3);
    GetCapturedStderr();
    EXPECT_EQ(back.names, (std::vector<std::string>{"N", "CA", "C"}));
    // Index 4 is y of atom 1, which was 0.7 before the shift by 1.
    EXPECT_DOUBLE_EQ(back.crd[4], 1.7);

    const float v[3] = {1.5f, -2.25f, 0.1f};
    tovk::saveVec_host(v, 3, "values.dat");
    // Index and value with six decimals, which also hides the rounding of 0.1 as a float.
    EXPECT_EQ(read_file("values.dat"), "0 1.500000\n1 -2.250000\n2 0.100000\n");
    // The directory doesn't exist, so the file can't be created and the writer exits with its
    // message.
    EXPECT_EXIT(tovk::saveVec_host(v, 3, "no/such/dir/values.dat"), testing::ExitedWithCode(1),
                "couldn't create output file no/such/dir/values.dat");
    // The braces let a declaration and a call run as one statement in the child process. The
    // output file opens without trouble, so the failure is that of the missing input.
    EXPECT_EXIT(
        {
            std::FILE* g = std::fopen("x.pdb", "w");
            tovk::write_pdb("missing.pdb", g, moved.data(), 3);
        },
        testing::ExitedWithCode(255), "problem opening missing.pdb\n");
}

} // namespace
