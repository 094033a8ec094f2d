// The QM engine as a program: `zarku JOB.in` runs the job file, its output JOB.out (and the
// job's other files) written beside it. Status 0 after "Normal Termination"; a failure ends with
// status 1 and its message on standard error.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct File_id {
    dev_t device;
    ino_t inode;
    bool operator==(const File_id&) const = default;
};

std::optional<File_id> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return File_id{st.st_dev, st.st_ino};
}

// An output that is the job file or another output, by name or as one file under two names
// (links): the reason, or empty.
std::string clashing_files(const std::string& input, const std::vector<std::string>& outputs) {
    const auto same = [](const std::string& a, const std::string& b) {
        if (a == b)
            return true;
        const auto ia = file_id(a);
        return ia && ia == file_id(b);
    };
    const auto clash = [](const std::string& a, std::string_view role, const std::string& b) {
        return "output \"" + a + "\" is the " + std::string(role) + " \"" + b + "\"" +
               (a == b ? "" : " (one file under two names)");
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (same(outputs[i], input))
            return clash(outputs[i], "input", input);
        for (std::size_t j = 0; j < i; ++j)
            if (same(outputs[i], outputs[j]))
                return clash(outputs[i], "output", outputs[j]);
    }
    return {};
}

// The run's hold on its outputs: an advisory lock on "<output>.lock", which holds the pid of the
// run; the file goes when the run ends.
class Output_lock {
public:
    // The reason another run holds the outputs, or empty once this run holds them.
    std::string take(const std::string& output) {
        path_ = output + ".lock";
        // A lock file that its holder removed as we opened it is no lock: take the new one.
        for (int attempt = 0; attempt < 10; ++attempt) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd_ < 0)
                return "cannot make the lock file \"" + path_ + "\": " + std::strerror(errno);
            if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                const int why = errno;
                std::string holder = held_by();
                ::close(fd_);
                fd_ = -1;
                if (why != EWOULDBLOCK)
                    return "cannot lock \"" + path_ + "\": " + std::strerror(why);
                return "output \"" + output + "\" is in use by the run of process " +
                       (holder.empty() ? std::string("(unknown)") : holder) + " (lock \"" + path_ +
                       "\")";
            }
            struct stat held {};
            if (::fstat(fd_, &held) == 0 && file_id(path_) == File_id{held.st_dev, held.st_ino})
                break;
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0)
            return "cannot lock \"" + path_ + "\": it keeps being replaced";
        // Without its pid the lock still holds; a second run then names no process.
        const std::string pid = std::to_string(::getpid()) + "\n";
        const bool named = ::ftruncate(fd_, 0) == 0 &&
                           ::write(fd_, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
        static_cast<void>(named);
        return {};
    }
    ~Output_lock() {
        if (fd_ < 0)
            return;
        ::unlink(path_.c_str());
        ::close(fd_);
    }

private:
    std::string held_by() const {
        char text[32] = {};
        const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
        std::string s(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s.find_first_not_of("0123456789") == std::string::npos ? s : std::string();
    }
    std::string path_;
    int fd_ = -1;
};

// Held to the end of the process: failures end the run through exit, which runs its destructor.
Output_lock output_lock;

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
    const std::string input = job.filename().string();
    const std::vector<std::string> outputs = zarku::job_written_files(input);
    std::string refused = clashing_files(input, outputs);
    if (refused.empty() && !outputs.empty())
        refused = output_lock.take(outputs.front());
    if (!refused.empty()) {
        std::fprintf(stderr, "zarku: %s; the job is not run.\n", refused.c_str());
        return 1;
    }
    zarku::run_job(input);
    return 0;
}
