// The QM engine as a program: `zarku JOB.in` runs the job file, its output JOB.out (and the
// job's other files) written beside it. Status 0 after "Normal Termination", with one line on
// standard output: the method, the final energy, the wall time and the report's name, and a line
// for each of the report's warnings on the result; a failure ends with status 1 and its message
// on standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/run_files.h"
#include "zarku/job.h"

namespace {

constexpr const char* usage = "usage: zarku JOB.in   runs the QM job file JOB.in; its report is "
                              "JOB.out in the same folder\n"
                              "       zarku --help | --version\n";

void print_help() {
    std::fputs(usage, stdout);
    std::fputs(
        "\nThe job file holds the keyword line (method, BASIS=, CHARGE=, MULT=, and GRADIENT,\n"
        "OPT or FREQ), a blank line, and one atom per line: element, x, y, z in Angstrom.\n"
        "Basis sets are read from the folder ZARKU_BASIS names, else from the suite's\n"
        "installed share/zarku/basis. A job file without an extension (water) writes its\n"
        "report as water.out. The exit status is 0 when the job ends with \"Normal\n"
        "Termination\", with one line on standard output (method, final energy, wall time,\n"
        "report) and a \"zarku: warning:\" line for each warning of the report on the result\n"
        "(frequencies at a geometry not optimised, imaginary vibrations); 1 otherwise, the\n"
        "message then on standard error.\n",
        stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        print_help();
        return 0;
    }
    if (arg == "--version") {
        std::printf("zarku %s\n", KESTRO_VERSION);
        return 0;
    }
    if (argc != 2 || arg.empty() || arg.front() == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    // The job runs in its own folder, so its output lands beside it whatever the path looks like.
    const std::filesystem::path job(arg);
    if (job.has_parent_path()) {
        std::error_code ec;
        if (const char* basis = std::getenv("ZARKU_BASIS"); basis && *basis) {
            const auto absolute = std::filesystem::absolute(basis, ec);
            if (!ec)
                ::setenv("ZARKU_BASIS", absolute.c_str(), 1);
        }
        std::filesystem::current_path(job.parent_path(), ec);
        if (ec) {
            std::fprintf(stderr, "zarku: cannot enter the folder of %s: %s\n", argv[1],
                         ec.message().c_str());
            return 1;
        }
    }
    // Before anything is opened for writing: an existing output stays as it was when the run
    // is refused.
    namespace rf = kestro::run_files;
    const std::string input = job.filename().string();
    const rf::Run_file job_file{input, "job file"};
    std::vector<rf::Run_file> outputs;
    const char* roles[] = {"report", "report moved aside", "response file", "restart file"};
    for (const std::string& name : zarku::job_written_files(input)) {
        const std::size_t k = outputs.size();
        outputs.push_back({name, k < std::size(roles) ? roles[k] : "output"});
    }
    // Every file the job writes is locked; the report's lock comes first, so a second run on
    // the same job stops at it.
    std::string refused;
    for (const rf::Run_file& f : outputs)
        if (const std::string kind = rf::unwritable_kind(f.path); refused.empty() && !kind.empty())
            refused = "the " + f.role + " \"" + f.path + "\" " + kind;
    if (refused.empty())
        refused = rf::clash({&job_file, 1}, outputs, outputs);
    std::string unlocked;
    if (refused.empty())
        refused = rf::lock_outputs(outputs, &unlocked);
    if (!refused.empty()) {
        std::fprintf(stderr, "zarku: %s; the job is not run.\n", refused.c_str());
        return 1;
    }
    if (!unlocked.empty())
        std::fprintf(stderr,
                     "zarku: the outputs are not locked (%s): another run could write the same "
                     "files.\n",
                     unlocked.c_str());
    const auto start = std::chrono::steady_clock::now();
    zarku::run_job(input);
    rf::release_locks();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const zarku::Job_summary done = zarku::last_job_summary();
    std::printf("zarku: %s %s of %s: final energy %.9f hartree, %.1f s wall time; report %s\n",
                done.method.c_str(), done.task.c_str(), input.c_str(), done.energy, wall,
                done.report.c_str());
    for (const std::string& w : done.warnings)
        std::printf("zarku: warning: %s; see %s\n", w.c_str(), done.report.c_str());
    return 0;
}
