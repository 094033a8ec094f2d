// SAD initial guess: element density files written into the SAD folder and read back (bit for
// bit, and as a whole job that then runs no atomic SCF), refused files, the placement of the
// blocks on the molecule, the halved unrestricted guess, the spin splits of the element table,
// and the job state the guess leaves as it found it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/sad_guess.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
namespace sad = zarku_sad_guess_module;

const char* water = "O 0.0 -0.0757919 0.0\nH 0.8668127 0.6014357 0.0\nH -0.8668127 0.6014357 0.0\n";

class Sad_folder : public testing::Job_folder {
protected:
    void TearDown() override {
        Job_folder::TearDown();
        std::vector<double>().swap(bas::atomdens);
        std::vector<int>().swap(bas::atombasis);
    }
    std::string run(const std::string& keywords) {
        const Result r = Job_folder::run(keywords, water);
        EXPECT_EQ(r.status, 0);
        return r.output;
    }
    fs::path sad_dir() const { return dir() / "basis" / "STO-3G.SAD"; }
};

double first_cycle_energy(const std::string& out) {
    const auto at = out.find("\n|  1 ", out.find(" SCF ENERGY"));
    return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 6, 16));
}

using testing::total_energy;

TEST_F(Sad_folder, WrittenDensitiesAreReadBackByTheNextJob) {
    const std::string written = run("HF BASIS=STO-3G WRSAD");
    ASSERT_TRUE(fs::exists(sad_dir() / "O"));
    ASSERT_TRUE(fs::exists(sad_dir() / "H"));
    EXPECT_FALSE(fs::exists(dir() / "O"));
    EXPECT_FALSE(fs::exists(dir() / "H"));
    // Five oxygen functions: 25 lines "row column value" in row order.
    const std::string o = testing::file_text(sad_dir() / "O");
    EXPECT_EQ(std::count(o.begin(), o.end(), '\n'), 25);
    EXPECT_EQ(o.substr(0, 10), "   1    1 ");

    const std::string read = run("HF BASIS=STO-3G RDSAD");
    EXPECT_NE(written.find(" @ Begin SAD USCF"), std::string::npos);
    EXPECT_EQ(read.find(" @ Begin SAD USCF"), std::string::npos);
    EXPECT_NE(read.find(" For Atom Kind =    2\n ELEMENT = H \n BASIS FUNCTIONS =    1\n"),
              std::string::npos);
    // The same starting density, so the same first energy, and the same result.
    EXPECT_EQ(first_cycle_energy(read), first_cycle_energy(written));
    EXPECT_NE(first_cycle_energy(read), 0.0);
    EXPECT_NEAR(total_energy(read), total_energy(written), 1e-9);
}

TEST_F(Sad_folder, DensityFileJobLeavesNoBlocks) {
    testing::write_file(dir() / "water.dmx", "");
    const std::string tight = " CUTOFF=1.0E-12 DENSERMS=1.0E-9";
    const std::string out = run("HF BASIS=STO-3G READ" + tight);
    EXPECT_EQ(out.find(" @ Begin SAD USCF"), std::string::npos);
    EXPECT_EQ(out.find(" @ Finish SAD initial guess"), std::string::npos);
    EXPECT_TRUE(bas::atombasis.empty());
    // From the empty guess the SCF still reaches the water energy of the SAD guess. At the
    // default integral cutoff the screening of the first cycles' incremental Fock builds stays
    // in the result, which then depends on the road (2e-9 to 1.5e-8 Eh apart); with both the
    // cutoff and the density tight the two differ by the rounding of their nine printed
    // decimals: at most 1e-9 Eh.
    EXPECT_NEAR(total_energy(out), total_energy(run("HF BASIS=STO-3G" + tight)), 1.5e-9);
}

// A store of one kind holding an n x n block.
void make_store(int n) {
    bas::atombasis.assign(1, n);
    bas::atomdens.assign(static_cast<std::size_t>(bas::sad_block_size) * bas::sad_block_size, 0.0);
}

TEST_F(Sad_folder, FileRoundTripIsExact) {
    const int n = 4;
    make_store(n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            sad::atomdens_at(1, i, j) = std::sin(1.0 + i * 7 + j) * std::pow(10.0, i - 3 * j);
    const std::vector<double> want = bas::atomdens;
    const std::string path = (dir() / "SAD" / "C").string();
    sad::write_sad_file(path, 1, n);
    std::fill(bas::atomdens.begin(), bas::atomdens.end(), 0.0);
    sad::read_sad_file(path, 1, n);
    EXPECT_EQ(bas::atomdens, want);
}

TEST_F(Sad_folder, FaultyFilesAreRefusedNamingTheLine) {
    struct Bad {
        const char* name;
        const char* text;
        const char* message;
    };
    for (const Bad& c :
         {Bad{"short", "1 1 0.5\n1 2 0.1\n", "line 3: the file ends before the 4 lines"},
          Bad{"index", "1 1 0.5\n1 3 0.1\n", "line 2: index outside 1 to 2"},
          Bad{"no value", "1 1 0.5\n1 2\n",
              "line 2: expected a row index, a column index and a value"}}) {
        SCOPED_TRACE(c.name);
        make_store(2);
        const fs::path path = dir() / c.name;
        testing::write_file(path, c.text);
        const testing::Failure f =
            testing::failure_of([&] { sad::read_sad_file(path.string(), 1, 2); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(
            f.output.find("| Error: Element density file " + path.string() + ", " + c.message),
            std::string::npos)
            << f.output;
    }
}

// The molecule record of water (O, H, H; kinds O and H) with an SCF record of nbasis 7.
void water_record(bool unrestricted) {
    auto& m = mol::zarku_molspec;
    mol::natom = 3;
    int ierr = 0;
    m.natomtype = 2;
    m.atomtypesym[0] = "O ";
    m.atomtypesym[1] = "H ";
    mol::allocate_zarku_molspec(m, ierr);
    m.atomicno = {8, 1, 1};
    zarku_method_module::zarku_method = {};
    zarku_method_module::zarku_method.unrst = unrestricted;
    bas::nbasis = 7;
    auto& q = calc::zarku_qm_struct;
    calc::deallocate_zarku_qm_struct(q);
    q.nbasis = &bas::nbasis;
    calc::allocate_zarku_qm_struct(q);
    calc::init_zarku_qm_struct(q);
    // Kind 1 (O) has 5 functions, kind 2 (H) one; element (k, i, j) = 100 k + 10 i + j.
    bas::atombasis = {5, 1};
    bas::atomdens.assign(2 * static_cast<std::size_t>(bas::sad_block_size) * bas::sad_block_size,
                         0.0);
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 5; ++j)
            for (int i = 1; i <= 5; ++i)
                sad::atomdens_at(k, i, j) = 100 * k + 10 * i + j;
}

TEST(SadAssembly, BlocksGoOnEachAtomsFunctions) {
    water_record(false);
    int ierr = 0;
    initialguess(ierr);
    auto& q = calc::zarku_qm_struct;
    for (int j = 1; j <= 7; ++j)
        for (int i = 1; i <= 7; ++i) {
            double want = 0.0;
            if (i <= 5 && j <= 5)
                want = 100 + 10 * i + j;
            else if (i == j)
                want = 211;
            EXPECT_EQ(q.dense(i, j), want) << i << "," << j;
        }
    EXPECT_TRUE(bas::atomdens.empty());
    EXPECT_TRUE(bas::atombasis.empty());
}

TEST(SadAssembly, UnrestrictedGuessHalvesTheBlocksIntoBothSpins) {
    water_record(true);
    int ierr = 0;
    initialguess(ierr);
    auto& q = calc::zarku_qm_struct;
    EXPECT_EQ(q.dense(2, 3), 0.5 * 123);
    EXPECT_EQ(q.dense(7, 7), 0.5 * 211);
    for (int j = 1; j <= 7; ++j)
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(q.denseb(i, j), q.dense(i, j)) << i << "," << j;
}

TEST(SadAssembly, BlocksPastTheBasisAreRefused) {
    water_record(false);
    bas::atombasis = {5, 2}; // 5 + 2 + 2 functions for a molecule of 7
    const testing::Failure f = testing::failure_of([] { sad::get_sad_density_matrix(); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("hold more than the molecule's 7 basis functions"), std::string::npos);
    std::vector<double>().swap(bas::atomdens);
    std::vector<int>().swap(bas::atombasis);
}

TEST(SadElementTable, NeutralAtomSpinSplits) {
    struct Split {
        const char* name;
        int z, alpha, beta;
    };
    for (const Split& c :
         {Split{"H", 1, 1, 0}, Split{"C", 6, 4, 2}, Split{"N", 7, 5, 2}, Split{"O", 8, 5, 3},
          Split{"Mn", 25, 15, 10}, Split{"Fe", 26, 15, 11}, Split{"Th", 90, 46, 44}}) {
        SCOPED_TRACE(c.name);
        mol::Zarku_molspec_type m;
        int natom = 1;
        m.natom = &natom;
        m.atomicno = {c.z};
        m.nuccharge = {double(c.z)};
        m.nelec = c.z;
        m.mult = zarku_constants_module::spinmult[static_cast<std::size_t>(c.z)];
        zarku_method_module::Zarku_method_type job;
        job.unrst = true;
        int ierr = 0;
        check_zarku_method_and_molspec(0, m, job, ierr);
        EXPECT_EQ(ierr, 0);
        EXPECT_EQ(m.nelec, c.alpha);
        EXPECT_EQ(m.nelecb, c.beta);
    }
}

TEST_F(Sad_folder, GuessLeavesTheJobAsItFoundIt) {
    testing::write_file(dir() / "water.in", std::string("HF OPT BASIS=STO-3G\n\n") + water + "\n");
    testing::Captured_unit out(2021, "guess");
    zarku_files_module::infilename = "water.in";
    zarku_files_module::istemplate = false;
    int ierr = 0;
    zarku_files_module::set_zarku_files(true, ierr);
    read_job_and_atom(ierr);
    mol::allocate_zarku_molspec(mol::zarku_molspec, ierr);
    mol::xyz = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto job = zarku_method_module::zarku_method;
    const double cutoff = job.integralcutoff;
    sad::getmolsad(ierr);
    const auto& now = zarku_method_module::zarku_method;
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(now.opt && now.hf && !now.unrst);
    EXPECT_EQ(now.integralcutoff, cutoff);
    EXPECT_EQ(mol::natom, 3);
    EXPECT_EQ(mol::xyz, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(mol::zarku_molspec.mult, 1);
    EXPECT_EQ(mol::zarku_molspec.xyz, &mol::xyz);
    EXPECT_EQ(bas::atombasis, (std::vector<int>{5, 1}));
    // Hydrogen's block: one function, the converged one-electron density.
    EXPECT_NEAR(sad::atomdens_at(2, 1, 1), 1.0, 1e-12);
    const std::string text = out.text();
    EXPECT_NE(text.find("| REACH CONVERGENCE AFTER   4 CYLCES"), std::string::npos);
    EXPECT_NE(text.find("|  1     -0.466581847      ------"), std::string::npos);
}

} // namespace
} // namespace zarku
