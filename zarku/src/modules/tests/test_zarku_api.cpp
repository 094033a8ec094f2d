// The in-process job interface: set-up, steps in the field of point charges and deletion, the
// five sample frames against job files of the same frames, point-charge gradients against
// central differences, the refusals, and the sample frames' printout.
#include "zarku/src/modules/zarku_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/sample_frames.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/text_read.h"

namespace zarku {
namespace {

namespace api = zarku_api_module;
namespace frames = test_zarku_api_module;
namespace files = zarku_files_module;
namespace mol = zarku_molspec_module;
using testing::file_text;
using testing::write_file;

// The keyword line as the MD engine's bridge builds it (f0.10 reals of its single-precision
// options, then GRADIENT and, with point charges, EXTCHARGES). The density convergence (1e-9)
// and the integral cut-off (1e-10) are set tighter than the bridge's defaults: the incremental
// Fock build keeps a screening error of the order of the cut-off times the density change, so
// steps from different starting densities agree only to that.
const std::string md_line = " HF HF BASIS=6-31G* SCF=200 DENSERMS=0.0000000010 "
                            "CUTOFF=0.0000000001 GRADCUTOFF=0.0000001000 "
                            "BASISCUTOFF=0.0000010000 CHARGE=0 MULT=1 GRADIENT EXTCHARGES";
const std::vector<int> water = {8, 1, 1};

struct Step {
    double energy = 0.0;
    std::vector<double> grad, ptchg_grad;
};

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

double read_back(const std::string& text) {
    double v = 0.0;
    int first = 1, ierror = 0;
    getnum(text, first, static_cast<int>(text.size()), v, ierror);
    EXPECT_EQ(ierror, 0) << text;
    return v;
}

// A decimal text that the engine's number reader turns back into exactly v. The reader sums
// the integer part and the fraction digits times 0.1^k and scales by a power of ten, so the
// shortest exact decimal is not always read back exactly; nearby digit strings, with the point
// shifted by an exponent, are tried.
std::string round_trip(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    if (read_back(b) == v)
        return b;
    const char* sign = v < 0 ? "-" : "";
    for (int shift = 0; shift <= 6; ++shift) {
        const long double a = std::fabs(static_cast<long double>(v)) * std::pow(10.0L, shift);
        const long long whole_part = static_cast<long long>(a);
        for (int k = 12; k <= 18; ++k) {
            const long long x0 = std::llround((a - whole_part) * std::pow(10.0L, k));
            for (long long x = std::max(0LL, x0 - 8); x <= x0 + 8; ++x) {
                std::snprintf(b, sizeof b, "%s%lld.%0*lldE-%d", sign, whole_part, k, x, shift);
                if (read_back(b) == v)
                    return b;
            }
        }
    }
    ADD_FAILURE() << "no decimal text reads back as " << v;
    return b;
}

class ZarkuApi : public testing::Job_folder {
protected:
    static void set_up(const std::string& prefix, std::string keywords, const std::vector<int>& z,
                       bool reuse) {
        api::Host_keywords line(keywords);
        int ierr = -1;
        api::set_zarku_job(prefix, line, static_cast<int>(z.size()), z, reuse, ierr);
        EXPECT_EQ(ierr, 0);
    }

    static Step step(std::vector<double> coords, std::vector<double> charges) {
        Step s;
        s.grad.assign(coords.size(), 0.0);
        s.ptchg_grad.assign(charges.size() / 4 * 3, 0.0);
        int ierr = -1;
        api::get_zarku_energy_gradients(coords, static_cast<int>(charges.size() / 4), charges,
                                        s.energy, s.grad, s.ptchg_grad, ierr);
        EXPECT_EQ(ierr, 0);
        return s;
    }

    static Step frame_step(int frame) {
        std::vector<double> c(9), q(12);
        frames::load_test_data(frame, 3, 3, c, q);
        return step(c, q);
    }

    static void remove() {
        int ierr = -1;
        api::delete_zarku_job(ierr);
        EXPECT_EQ(ierr, 0);
    }

    // The frame as a job file (round-trip digits) run on the stand-alone road; the results are
    // read from the records before the shutdown frees them.
    Step job_file(int frame) {
        std::vector<double> c(9), q(12);
        frames::load_test_data(frame, 3, 3, c, q);
        std::string text = md_line + "\n\n";
        const char* sym[] = {"O", "H", "H"};
        for (int a = 0; a < 3; ++a)
            text += std::string(sym[a]) + " " + round_trip(c[3 * a]) + " " +
                    round_trip(c[3 * a + 1]) + " " + round_trip(c[3 * a + 2]) + "\n";
        text += "\n";
        for (int k = 0; k < 3; ++k)
            text += round_trip(q[4 * k]) + " " + round_trip(q[4 * k + 1]) + " " +
                    round_trip(q[4 * k + 2]) + " " + round_trip(q[4 * k + 3]) + "\n";
        const std::string name = "frame" + std::to_string(frame);
        write_file(dir() / (name + ".in"), text);
        kestro::Mexit_guard guard;
        start_job(name + ".in");
        run_job_step();
        const auto& r = zarku_calculated_module::zarku_qm_struct;
        Step s;
        s.energy = r.total_energy;
        s.grad.assign(r.gradient.data(), r.gradient.data() + 9);
        s.ptchg_grad.assign(r.extchg_gradient.data(), r.extchg_gradient.data() + 9);
        finalize(files::ioutfile, 0, 0);
        return s;
    }

    // Runs `entry` with the fatal exit caught; the exit status and what the job output (or,
    // before it is open, the captured unit) received.
    testing::Failure failure(const std::function<void()>& entry, const std::string& out) {
        testing::Failure f = testing::failure_of(entry);
        if (std::filesystem::exists(dir() / out))
            f.output += file_text(dir() / out);
        return f;
    }
};

TEST_F(ZarkuApi, DistinctElementsInOrderOfFirstAppearance) {
    set_up("mix", "HF BASIS=STO-3G", {8, 1, 1, 8, 1, 1}, true);
    EXPECT_EQ(api::zarku_api.ntypes, 2);
    EXPECT_EQ(api::zarku_api.atom_type_ids, (std::vector<int>{8, 1}));
    EXPECT_EQ(mol::natom, 6);
    EXPECT_EQ(mol::zarku_molspec.natomtype, 2);
    remove();
    EXPECT_TRUE(api::zarku_api.atomic_numbers.empty());
    EXPECT_TRUE(api::zarku_api.gradient.empty());
}

TEST_F(ZarkuApi, KeywordLineAcceptance) {
    struct Case {
        const char* name;
        const char* host;
        bool taken;
        const char* capitals;
    };
    const Case cases[] = {
        {"DFT with BASIS=", "dft b3lyp basis=6-31g gradient", true,
         "DFT B3LYP BASIS=6-31G GRADIENT"},
        {"neither HF nor DFT", "B3LYP BASIS=6-31G", false, "B3LYP BASIS=6-31G"},
        {"UHF contains HF", "uhf basis=sto-3g mult=1", true, "UHF BASIS=STO-3G MULT=1"},
        {"DFT without BASIS=", "dft blyp", false, "DFT BLYP"},
    };
    // Keywords the job reads from its input file when the host's line is not taken.
    write_file(dir() / "card.in", "HF BASIS=STO-3G CHARGE=0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api::Host_keywords line(c.host);
        int ierr = -1;
        api::set_zarku_job("card", line, 3, water, true, ierr);
        EXPECT_EQ(line.trimmed(), c.capitals);
        EXPECT_EQ(api::zarku_api.has_keywd, c.taken);
        const auto& job = zarku_method_module::zarku_method;
        if (c.taken)
            EXPECT_EQ(api::zarku_api.keywd.trimmed(), c.capitals);
        else
            EXPECT_TRUE(job.hf && !job.dft);
        const std::string out = file_text(dir() / "card.out");
        EXPECT_NE(out.find(std::string("  KEYWORD=") + (c.taken ? c.capitals : "HF BASIS=STO-3G")),
                  std::string::npos)
            << out;
        remove();
    }
}

TEST_F(ZarkuApi, PrefixWithADotNamesInputAndOutput) {
    set_up("run.a", "HF BASIS=STO-3G", water, true);
    EXPECT_EQ(files::infilename.trimmed(), "run.a.in");
    // The prefix is the job's name: only the ".in" it is given comes off.
    EXPECT_EQ(files::outfilename.trimmed(), "run.a.out");
    EXPECT_TRUE(files::istemplate);
    remove();
    const std::string out = file_text(dir() / "run.a.out");
    EXPECT_NE(out.find("| INPUT FILE :    run.a.in"), std::string::npos) << out;
    EXPECT_NE(out.find("Normal Termination. Task Finished on:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir() / "run.a.in"));
}

// With reuse only the first step sets the molecule up; without, every step does. Every step
// gets its header line, and with Molden export step 3 of a job named job writes job.molden.3.
TEST_F(ZarkuApi, MoleculeSetUpPerStepAndMoldenFilePerStep) {
    for (bool reuse : {true, false}) {
        SCOPED_TRACE(reuse ? "reuse" : "no reuse");
        set_up("job", "HF BASIS=STO-3G GRADIENT EXPORT=MOLDEN", water, reuse);
        for (int f = 1; f <= 3; ++f) {
            std::vector<double> c(9), q;
            frames::load_test_data(f, 3, 0, c, q);
            step(c, {});
        }
        remove();
        const std::string out = file_text(dir() / "job.out");
        EXPECT_EQ(count_of(out, "Begin Reading Molecular Information"), reuse ? 1 : 3);
        for (int s = 1; s <= 3; ++s) {
            char head[64];
            std::snprintf(head, sizeof head, " @ Running Step : %12d\n", s);
            EXPECT_EQ(count_of(out, head), 1) << head;
            EXPECT_TRUE(std::filesystem::exists(dir() / ("job.molden." + std::to_string(s))));
        }
        EXPECT_EQ(api::zarku_api.step, 4);
    }
}

// The point-charge arrays follow the count from step to step; with none the job ignores its
// EXTCHARGES keyword and leaves the host's point-charge gradients alone.
TEST_F(ZarkuApi, PointChargeCountFiveThreeZero) {
    set_up("pc", "HF BASIS=STO-3G GRADIENT EXTCHARGES", water, true);
    std::vector<double> c(9), q3(12);
    frames::load_test_data(1, 3, 3, c, q3);
    std::vector<double> q5 = q3;
    q5.insert(q5.end(), {2.0, 2.0, 2.0, 0.1, -2.0, 2.5, 1.0, -0.1});
    const auto& m = mol::zarku_molspec;
    const auto& r = zarku_calculated_module::zarku_qm_struct;

    const Step s5 = step(c, q5);
    EXPECT_EQ(m.nextatom, 5);
    EXPECT_EQ(m.extxyz.size(), 15u);
    EXPECT_EQ(r.extchg_gradient.size(), 15);
    EXPECT_TRUE(zarku_method_module::zarku_method.extcharges);
    EXPECT_EQ(mol::xyz[2], c[2] * 1.8897261328856432);
    EXPECT_EQ(m.extxyz[14], q5[18] * 1.8897261328856432);
    EXPECT_EQ(m.extchg[4], -0.1);
    EXPECT_TRUE(api::zarku_api.ptchg_coords.empty() && api::zarku_api.ptchg_grad.empty());

    const Step s3 = step(c, q3);
    EXPECT_EQ(m.nextatom, 3);
    EXPECT_EQ(m.extxyz.size(), 9u);
    EXPECT_EQ(m.extchg.size(), 3u);
    EXPECT_EQ(r.extchg_gradient.size(), 9);
    EXPECT_NE(s3.energy, s5.energy);

    std::vector<double> grad(9, 0.0), none = {7.0, 7.0, 7.0};
    double e0 = 0.0;
    int ierr = -1;
    api::get_zarku_energy_gradients(c, 0, {}, e0, grad, none, ierr);
    EXPECT_EQ(m.nextatom, 0);
    EXPECT_FALSE(zarku_method_module::zarku_method.extcharges);
    EXPECT_EQ(none, (std::vector<double>{7.0, 7.0, 7.0}));
    // No charges: the energy of the bare molecule, which lies above the one in the water field.
    EXPECT_GT(e0, s3.energy);
    double sum[3] = {0, 0, 0};
    for (int e = 0; e < 9; ++e)
        sum[e % 3] += grad[e];
    for (double g : sum)
        EXPECT_NEAR(g, 0.0, 1e-8);
}

// The five frames through the interface equal job files of the same frames: within the SCF
// convergence when each step starts from the last density, exactly when every step starts
// afresh.
TEST_F(ZarkuApi, FiveFramesEqualJobFiles) {
    std::vector<Step> reference;
    for (int f = 1; f <= 5; ++f)
        reference.push_back(job_file(f));
    for (bool reuse : {true, false}) {
        SCOPED_TRACE(reuse ? "reuse" : "no reuse");
        set_up("frames", md_line, water, reuse);
        for (int f = 1; f <= 5; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const Step s = frame_step(f);
            const Step& r = reference[static_cast<std::size_t>(f - 1)];
            if (reuse) {
                EXPECT_NEAR(s.energy, r.energy, 1e-9);
                for (int e = 0; e < 9; ++e) {
                    EXPECT_NEAR(s.grad[e], r.grad[e], 1e-7) << e;
                    EXPECT_NEAR(s.ptchg_grad[e], r.ptchg_grad[e], 1e-7) << e;
                }
            } else {
                EXPECT_EQ(s.energy, r.energy);
                EXPECT_EQ(s.grad, r.grad);
                EXPECT_EQ(s.ptchg_grad, r.ptchg_grad);
            }
        }
        remove();
    }
    // Energies of the frames differ, so the comparison does not pass on one geometry.
    EXPECT_NE(reference[0].energy, reference[1].energy);
}

// The gradient with respect to a point charge's position is the derivative of the energy.
TEST_F(ZarkuApi, PointChargeGradientsAreCentralDifferences) {
    set_up("fd", md_line, water, true);
    std::vector<double> c(9), q(12);
    frames::load_test_data(3, 3, 3, c, q);
    const Step s = step(c, q);
    const double h = 1e-3; // bohr
    for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d) {
            double e[2];
            for (int side = 0; side < 2; ++side) {
                std::vector<double> moved = q;
                moved[4 * k + d] += (side ? -h : h) / 1.8897261328856432;
                int ierr = -1;
                api::get_zarku_energy(c, 3, moved, e[side], ierr);
            }
            EXPECT_NEAR(s.ptchg_grad[3 * k + d], (e[0] - e[1]) / (2 * h), 1e-6)
                << "charge " << k + 1 << " direction " << d;
        }
}

// Every step returns gradients: a card that asks for none, from the host or from the job file,
// gets GRADIENT (with a warning in the report), and its gradients are those of the card that
// asks.
TEST_F(ZarkuApi, CardWithoutGradientGetsIt) {
    std::vector<double> c(9), q;
    frames::load_test_data(2, 3, 0, c, q);
    set_up("asks", "HF BASIS=STO-3G GRADIENT", water, true);
    EXPECT_FALSE(api::zarku_api.gradient_added);
    const Step asked = step(c, {});
    remove();
    EXPECT_EQ(file_text(dir() / "asks.out").find("ASKS FOR NO GRADIENT"), std::string::npos);
    struct Case {
        const char* name;
        const char* host;
        const char* job_file; // the card's first line when the host's is not taken
    };
    const Case cases[] = {
        {"host line", "HF BASIS=STO-3G", nullptr},
        {"job file", "", "HF BASIS=STO-3G\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.job_file)
            write_file(dir() / "none.in", k.job_file);
        set_up("none", k.host, water, true);
        EXPECT_TRUE(api::zarku_api.gradient_added);
        const Step s = step(c, {});
        remove();
        EXPECT_NEAR(s.energy, asked.energy, 1e-10);
        double largest = 0;
        for (std::size_t e = 0; e < 9; ++e) {
            EXPECT_NEAR(s.grad[e], asked.grad[e], 1e-10) << e;
            largest = std::max(largest, std::abs(s.grad[e]));
        }
        EXPECT_GT(largest, 1e-3);
        const std::string out = file_text(dir() / "none.out");
        EXPECT_NE(out.find("  KEYWORD=HF BASIS=STO-3G GRADIENT"), std::string::npos) << out;
        EXPECT_NE(out.find("THE KEYWORD LINE ASKS FOR NO GRADIENT; GRADIENT IS ADDED"),
                  std::string::npos)
            << out;
    }
    // A card with no room left for the word is refused, not cut.
    const std::string full = "HF BASIS=STO-3G" + std::string(174, ' ') + "SCF=50";
    const testing::Failure f = failure([&] { set_up("full", full, water, true); }, "full.out");
    EXPECT_NE(f.output.find("asks for no gradient, which the host's steps need, and has no room "
                            "for GRADIENT within 200 columns"),
              std::string::npos)
        << f.output;
}

TEST_F(ZarkuApi, SecondJobAfterDeleteRepeatsTheFirst) {
    Step first, second;
    for (Step* s : {&first, &second}) {
        set_up("again", "HF BASIS=STO-3G GRADIENT EXTCHARGES", water, true);
        frame_step(1);
        *s = frame_step(2);
        remove();
    }
    EXPECT_EQ(first.energy, second.energy);
    EXPECT_EQ(first.grad, second.grad);
    EXPECT_EQ(first.ptchg_grad, second.ptchg_grad);
    const std::string out = file_text(dir() / "again.out");
    EXPECT_EQ(count_of(out, "Begin Reading Molecular Information"), 1);
}

TEST_F(ZarkuApi, RefusalsNameTheItem) {
    const std::vector<double> c = [] {
        std::vector<double> v(9), q;
        frames::load_test_data(1, 3, 0, v, q);
        return v;
    }();
    std::vector<double> g(9), pg(9);
    double e = 0.0;
    int ierr = 0;
    auto line = [](const char* s) { return api::Host_keywords(s); };
    struct Case {
        const char* name;
        bool set_up_first;
        std::function<void()> entry;
        const char* message;
    };
    const std::string long_prefix(78, 'p');
    const Case cases[] = {
        {"step before set-up", false, [&] { api::get_zarku_energy(c, 0, {}, e, ierr); },
         "get_zarku_energy was called before set_zarku_job"},
        {"no atoms", false,
         [&] {
             auto l = line("HF");
             api::set_zarku_job("bad", l, 0, {}, true, ierr);
         },
         "the number of QM atoms must be at least 1: 0"},
        {"atomic number 93", false,
         [&] {
             auto l = line("HF");
             const int z[] = {8, 93};
             api::set_zarku_job("bad", l, 2, z, true, ierr);
         },
         "atom 2 has atomic number 93"},
        {"prefix too long", false,
         [&] {
             auto l = line("HF");
             api::set_zarku_job(long_prefix, l, 3, water, true, ierr);
         },
         "the file prefix is 78 characters long"},
        {"MP2 card", false,
         [&] {
             auto l = line("HF MP2 BASIS=STO-3G");
             api::set_zarku_job("bad", l, 3, water, true, ierr);
         },
         "MP2 is not available through the job interface"},
        {"FREQ card", false,
         [&] {
             auto l = line("HF FREQ BASIS=STO-3G");
             api::set_zarku_job("bad", l, 3, water, true, ierr);
         },
         "FREQ is not available through the job interface"},
        {"HESSIAN card", false,
         [&] {
             auto l = line("DFT B3LYP HESSIAN BASIS=STO-3G");
             api::set_zarku_job("bad", l, 3, water, true, ierr);
         },
         "HESSIAN is not available through the job interface"},
        {"point charge on a nucleus", true,
         [&] {
             std::vector<double> q = {c[3], c[4], c[5], 0.4};
             api::get_zarku_energy_gradients(c, 1, q, e, g, pg, ierr);
         },
         "point charge 1 lies on QM atom 2"},
        {"negative point-charge count", true,
         [&] { api::get_zarku_energy_gradients(c, -1, {}, e, g, pg, ierr); },
         "the number of point charges is negative: -1"},
        {"short coordinates", true,
         [&] { api::get_zarku_energy_gradients(std::span(c).first(6), 0, {}, e, g, pg, ierr); },
         "the coordinates hold 6 values; the job's 3 atoms need 9"},
        {"short point-charge array", true,
         [&] {
             const std::vector<double> q(7, 1.0);
             api::get_zarku_energy_gradients(c, 2, q, e, g, pg, ierr);
         },
         "the point-charge array holds 7 values; 2 point charges need 8"},
        {"non-finite coordinate", true,
         [&] {
             std::vector<double> bad = c;
             bad[4] = std::nan("");
             api::get_zarku_energy(bad, 0, {}, e, ierr);
         },
         "QM atom 2 has a value that is not a finite number (entry 2)"},
        {"second set-up", true,
         [&] {
             auto l = line("HF BASIS=STO-3G");
             api::set_zarku_job("bad", l, 3, water, true, ierr);
         },
         "set_zarku_job was called while a job is open"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(dir() / "bad.out");
        if (k.set_up_first)
            set_up("bad", "HF BASIS=STO-3G", water, true);
        const testing::Failure f = failure(k.entry, "bad.out");
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find(k.message), std::string::npos) << f.output;
        EXPECT_FALSE(api::job_is_open());
    }
    // 73 characters fit every name made from the prefix (the longest adds ".molden").
    set_up(std::string(73, 'p'), "HF BASIS=STO-3G", water, true);
    EXPECT_EQ(files::infilename.trimmed(), std::string(73, 'p') + ".in");
    remove();
}

// A one-character prefix forms no input-file name: the job finds no input file.
TEST_F(ZarkuApi, ShortPrefixFindsNoInputFile) {
    const testing::Failure f = failure(
        [] {
            api::Host_keywords l("HF BASIS=STO-3G");
            int ierr = 0;
            api::set_zarku_job("x", l, 3, water, true, ierr);
        },
        ".out");
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: Failed to open input file: the job names no input file.\n"),
              std::string::npos)
        << f.output;
    EXPECT_FALSE(api::zarku_api.api_mode);
}

TEST(SampleFrames, LoadCopiesOneFrame) {
    std::vector<double> c(9), q(12, 5.0);
    frames::load_test_data(2, 3, 3, c, q);
    EXPECT_EQ(c[0], static_cast<double>(-0.678803f));
    EXPECT_EQ(c[8], static_cast<double>(1.60629f));
    EXPECT_EQ(q[3], static_cast<double>(-0.836f));
    EXPECT_EQ(q[7], static_cast<double>(0.416f));
    EXPECT_EQ(q[11], static_cast<double>(0.416f));
    EXPECT_EQ(q[8], static_cast<double>(0.5448f));
    std::vector<double> untouched(12, 5.0);
    frames::load_test_data(5, 3, 0, c, untouched);
    EXPECT_EQ(untouched, std::vector<double>(12, 5.0));
    EXPECT_EQ(c[7], static_cast<double>(-0.767538f));
    for (int frame : {0, 6}) {
        const testing::Failure f =
            testing::failure_of([&] { frames::load_test_data(frame, 3, 3, c, q); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find("frame " + std::to_string(frame) + " is outside 1 to 5"),
                  std::string::npos)
            << f.output;
    }
}

TEST(SampleFrames, PrintoutLayout) {
    const std::vector<int> z = {8, 1};
    const std::vector<double> g = {0.1, -0.25, 1e-3, -0.1, 0.25, -1e-3};
    const std::vector<double> pg = {0.5, 0.0, -0.5};
    const std::string head = "\n"
                             " *** TESTING ZARKU API ***\n"
                             "\n"
                             " PRINTING ENERGY\n"
                             " ---------------\n"
                             "\n"
                             "TOTAL ENERGY =   -76.0123456789 A.U.\n"
                             "\n"
                             " PRINTING GRADIENTS\n"
                             " ------------------\n"
                             "\n"
                             " ATOMIC NUMBER   GRAD-X          GRAD-Y          GRAD-Z\n"
                             "          8    0.1000000000   -0.2500000000    0.0010000000\n"
                             "          1   -0.1000000000    0.2500000000   -0.0010000000\n";
    const std::string charges = "\n"
                                " PRINTING POINT CHARGE GRADIENTS\n"
                                " -------------------------------\n"
                                "\n"
                                " CHARGE NUMBER   GRAD-X          GRAD-Y          GRAD-Z\n"
                                "          1    0.5000000000    0.0000000000   -0.5000000000\n";
    for (int n : {0, 1}) {
        testing::Captured_unit out(kestro::units::run_log, "printout");
        frames::printzarkuoutput(2, n, z, -76.0123456789, g, pg);
        EXPECT_EQ(out.text(), head + (n ? charges : "") + "\n");
    }
}

} // namespace
} // namespace zarku
