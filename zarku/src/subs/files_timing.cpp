/*
 * Opens job files by number through kestro::units after moving an existing file aside, measures
 * elapsed wall time, and cuts a task range into blocks. zarku_open leaves the text of a failed
 * rename in failed_backup and backup_failure returns a view of that string, so the view must be
 * used before the next zarku_open. init_ref_time stores the reference that walltime subtracts.
 * naive_distribute uses no shared state.
 */
#include "zarku/src/subs/files_timing.h"

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/units.h"
#include "zarku/src/subs/text_read.h"

namespace zarku {

namespace {

// Fixed units of the job's input, output, basis and data files.
constexpr int input_unit = 2020;
constexpr int output_unit = 2021;
constexpr int basis_unit = 2025;
constexpr int data_unit = 2029;

int open_failure_code(int unit) {
    switch (unit) {
    case input_unit:
        return 13;
    case output_unit:
        return 14;
    case basis_unit:
        return 15;
    case data_unit:
        return 16;
    default:
        return 17;
    }
}

char first_letter(std::string_view s) {
    return s.empty() ? ' ' : s.front();
}

std::string failed_backup;

std::atomic<std::int64_t> ref_seconds{0};
std::atomic<std::int64_t> ref_microseconds{0};

} // namespace

void zarku_open(int unit, std::string_view name, std::string_view status, std::string_view form,
                std::string_view position, bool keep, int& ierr) {
    using kestro::units::Form;
    using kestro::units::Position;
    using kestro::units::Status;
    // Bounds are 1-based and inclusive: first = 3, last = 9 takes substr(2, 7). last < first
    // stands for a blank name and gives an empty path.
    int first = 1;
    int last = 0;
    effchar(name, 1, static_cast<int>(name.size()), first, last);
    const std::string path(last >= first ? name.substr(first - 1, last - first + 1) : "");

    const char s = first_letter(status);
    const Status st = s == 'O'   ? Status::old_file
                      : s == 'R' ? Status::replace
                      : s == 'N' ? Status::new_file
                                 : Status::unknown;
    const Form fo = first_letter(form) == 'U' ? Form::unformatted : Form::formatted;
    const bool append = first_letter(position) == 'A';

    // An old file is read, not overwritten: moving it aside would make its own open fail.
    failed_backup.clear();
    std::error_code ec;
    // With an error code, exists returns false when the lookup itself fails, so that case skips
    // the backup and goes on to the open.
    if (!keep && st != Status::old_file && !path.empty() && std::filesystem::exists(path, ec)) {
        // On POSIX, rename replaces an earlier name~, so one backup generation is kept.
        std::filesystem::rename(path, path + "~", ec);
        if (ec) {
            failed_backup =
                "\"" + path + "\" cannot be moved aside to \"" + path + "~\": " + ec.message();
            ierr = 12;
            return;
        }
    }
    if (path.empty() ||
        !kestro::units::open(unit, path, st, fo, append ? Position::append : Position::rewind)) {
        ierr = open_failure_code(unit);
        return;
    }
    if (!append)
        kestro::units::rewind(unit);
}

std::string_view backup_failure() {
    return failed_backup;
}

void init_ref_time() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    ref_seconds = tv.tv_sec;
    ref_microseconds = tv.tv_usec;
}

double walltime() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // The microsecond difference may be negative and still sums correctly: 10 s 200000 us against
    // 8 s 900000 us gives 2 - 0.7 = 1.3.
    return static_cast<double>(tv.tv_sec - ref_seconds.load()) +
           static_cast<double>(tv.tv_usec - ref_microseconds.load()) * 1e-6;
}

void naive_distribute(int ntasks, int nprocs, std::span<int> istart, std::span<int> iend) {
    if (nprocs < 1 || istart.size() < static_cast<std::size_t>(nprocs) ||
        iend.size() < static_cast<std::size_t>(nprocs))
        return;
    const int base = ntasks > 0 ? ntasks / nprocs : 0;
    const int extra = ntasks > 0 ? ntasks % nprocs : 0;
    int end = 0;
    for (int p = 0; p < nprocs; ++p) {
        // 10 tasks on 4 processes give base 2 and extra 2, hence 1..3, 4..6, 7..8, 9..10. A
        // process without tasks gets iend = istart - 1, an empty range.
        istart[p] = end + 1;
        end += base + (p < extra ? 1 : 0);
        iend[p] = end;
    }
}

} // namespace zarku
