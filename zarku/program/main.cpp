// The QM engine as a program: `zarku JOB.in` runs the job file, its output JOB.out (and the
// job's other files) written beside it. Status 0 after "Normal Termination"; a failure ends with
// status 1 and its message on standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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
        "installed share/zarku/basis. The exit status is 0 when the job ends with \"Normal\n"
        "Termination\", 1 otherwise, the message then on standard error.\n",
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
    zarku::run_job(job.filename().string());
    return 0;
}
