// Test support for whole QM jobs: a scratch working folder, the current folder while the
// fixture lives, with its own copy of the basis folder (jobs may write into its SAD folders),
// and the stand-alone job run on a water job file written there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::testing {

class Job_folder : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        dir_ = scratch_dir("work");
        fs::copy(fs::path(KESTRO_TEST_DATA) / "basis", dir_ / "basis", fs::copy_options::recursive);
        env_.emplace("ZARKU_BASIS", (dir_ / "basis").string());
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // A job interface test that stopped early leaves its job open.
        if (zarku_api_module::job_is_open()) {
            int ierr = 0;
            zarku_api_module::delete_zarku_job(ierr);
        }
        std::filesystem::current_path(old_);
        kestro::units::close(2021);
        zarku_exception_module::set_fatal_handler(nullptr);
    }

    struct Result {
        int status = 0;
        std::string output;
    };
    // Writes water.in (the keyword line, a blank line, the atoms) and runs it with the fatal
    // exit caught; returns the exit status (0 after a normal end) and water.out.
    Result run(const std::string& keywords, const std::string& atoms) {
        write_file(dir_ / "water.in", keywords + "\n\n" + atoms + "\n");
        Result r;
        try {
            kestro::Mexit_guard guard;
            run_job("water.in");
        } catch (const kestro::Fatal_exit& e) {
            r.status = e.status;
        }
        EXPECT_FALSE(kestro::units::is_open(2021));
        r.output = file_text(dir_ / "water.out");
        return r;
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path old_;
    std::optional<Scoped_env> env_;
};

// The value of the last " TOTAL ENERGY" line of a job output; 0 when there is none.
inline double total_energy(const std::string& out) {
    const std::string label = " TOTAL ENERGY         = ";
    const auto at = out.rfind(label);
    return at == std::string::npos ? 0.0 : std::stod(out.substr(at + label.size(), 16));
}

} // namespace zarku::testing
