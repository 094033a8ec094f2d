#include "kestro/output/dump_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/output/commandline.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/output/restart_writers.h"
#include "lib/file_sync.h"
#include "lib/mexit.h"
#include "lib/run_files.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace fio = file_io_dat;
using run_options::mdi;

constexpr int crd_unit = 12, vel_unit = 13, frc_unit = 14, energy_unit = 15, cp_unit = 19,
              ce_unit = 22, inptraj_unit = 24, mdinfo_unit = 7;

bool appending() {
    return fio::facc.view()[0] == 'A';
}

void open_output(int unit, const fio::File_name& name) {
    vxopen(unit, name.view(), fio::owrite.view(), "F", "W");
}

void write_title(int unit) {
    units::write_line(unit, fio::title.view());
}

bool constant_ph_file() {
    return mdi.icnstph != 0 && commandline_module::cpein_specified == 0;
}
bool constant_e_file() {
    return mdi.icnste != 0 && commandline_module::cpein_specified == 0;
}
bool combined_file() {
    return (mdi.icnstph != 0 || mdi.icnste != 0) && commandline_module::cpein_specified != 0;
}

// How an output is written, for the checks of output_file_possible.
struct Written_as {
    bool must_be_new = false;
    bool netcdf = false;   // read back as it is written: a regular file only
    bool replaced = false; // through a temporary file renamed over it (the restart)
    bool locked = true;    // a lock file "<name>.lock" is made beside it
};

// Whether `name` can be written where it is: a device or pipe that may be written (in place),
// or a file whose folder exists and may be written, that (when replaced through a rename) may be
// written itself, that (when `must_be_new`) does not exist, and whose name and lock file's name
// fit the system's limits. The reason in `why` when not.
bool output_file_possible(const std::string& name, const Written_as& as, std::string& why) {
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    const mode_t mode = exists ? st.st_mode : 0;
    if (exists && S_ISDIR(st.st_mode)) {
        why = "is a folder";
        return false;
    }
    if (exists && as.must_be_new) {
        why = "exists (use -O to overwrite)";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        if (const std::string kind = run_files::unwritable_kind(name); !kind.empty()) {
            why = kind;
            return false;
        }
        if (as.netcdf) {
            why = "is not a regular file: a NetCDF file is read back as it is written, which a "
                  "device or pipe cannot do";
            return false;
        }
        // Written in place: no temporary file, no lock file beside it.
        if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
            why = "cannot be written: " + std::string(std::strerror(errno));
            return false;
        }
        return true;
    }
    // A restart named by a link is written in the folder of the file it leads to.
    const std::string file = as.replaced ? restart_target(name) : name;
    const std::string folder = folder_of(file);
    const bool found = ::stat(folder.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        why = "cannot be written: folder \"" + folder +
              "\": " + std::strerror(found ? ENOTDIR : errno);
        return false;
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        why = "cannot be written: folder \"" + folder + "\": " + std::strerror(errno);
        return false;
    }
    // A file written where it is (not replaced, or a restart that is a mount point of its own)
    // must let itself be written: found now, the log of an earlier run is still whole.
    if (exists && (!as.replaced || restart_in_place(name)) &&
        ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
        why = "cannot be written: " + std::string(std::strerror(errno));
        return false;
    }
    // A file without a write permission for anyone was protected on purpose: root, whom the
    // permission does not stop, leaves it as it is too.
    if (exists && !as.replaced && (mode & 0222) == 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
        why = "cannot be written: it is write-protected (mode " + std::string(octal) +
              "); make it writable (chmod u+w) or name another file";
        return false;
    }
    // The longest name among the file, its lock file and its temporary file (made anew:
    // "<name>.tmp.XXXXXX").
    const std::size_t extra = as.replaced ? 11 : as.locked ? 5 : 0;
    const std::string_view suffix = as.replaced ? ".tmp.XXXXXX" : as.locked ? ".lock" : "";
    const std::size_t base = file.size() - std::min(file.size(), file.rfind('/') + 1);
    const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max > 0 && base + extra > static_cast<std::size_t>(name_max)) {
        why = "cannot be written: its name" +
              (extra > 0 ? " with \"" + std::string(suffix) + "\" (" + std::to_string(base) +
                               " + " + std::to_string(extra) + " characters)"
                         : " (" + std::to_string(base) + " characters)") +
              " is longer than the " + std::to_string(name_max) +
              " characters a file name may have in folder \"" + folder + "\"";
        return false;
    }
    if (file.size() + extra >= PATH_MAX) {
        why = "cannot be written: its path" +
              (extra > 0 ? " with \"" + std::string(suffix) + "\"" : std::string()) + " is " +
              std::to_string(file.size() + extra) + " characters long, longer than the " +
              std::to_string(PATH_MAX - 1) + " the system takes";
        return false;
    }
    return true;
}

// An input that cannot be read is found before any output is opened.
bool input_file_readable(const std::string& name, std::string& why) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 ||
        ::faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) != 0) {
        why = "cannot be read: " + std::string(std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "is a folder";
        return false;
    }
    return true;
}

std::string absolute_name(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p = fs::absolute(name, ec);
    const fs::path resolved = fs::weakly_canonical(ec ? fs::path(name) : p, ec);
    return (ec ? p.lexically_normal() : resolved).string();
}

// The step numbers a numbered restart copy (ntwr < 0) can be named after: "" (a minimisation
// restart before its first cycle) or digits, at most `last` by value, and for dynamics (`every`
// above 0) a multiple of `every` or `last` itself.
bool copy_step(std::string_view digits, std::int64_t every, std::int64_t last) {
    if (digits.empty())
        return every == 0;
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const std::int64_t n = std::stoll(std::string(digits));
    if (n < 1 || n > last)
        return false;
    return every == 0 || n % every == 0 || n == last;
}

} // namespace

void corpac(std::span<const double> values, std::int32_t first, std::int32_t last,
            std::int32_t unit, bool formatted) {
    if (last < first)
        return;
    if (first < 1 || static_cast<std::size_t>(last) > values.size())
        fatal_line(" corpac: values " + std::to_string(first) + " to " + std::to_string(last) +
                   " asked of an array of " + std::to_string(values.size()));
    if (!formatted) {
        bintraj::write_binary_traj(values, first, last, unit);
        return;
    }
    const auto block = values.subspan(first - 1, last - first + 1);
    bool wide = false;
    for (double v : block) {
        if (v > 9999.99 || v < -999.99) {
            wide = true;
            break;
        }
    }
    const char* fmt = wide ? "(10f8.2)" : "(10f8.3)";
    std::vector<ffmt::Arg> line;
    for (std::size_t i = 0; i < block.size(); i += 10) {
        line.clear();
        for (std::size_t k = i; k < block.size() && k < i + 10; ++k)
            line.emplace_back(block[k]);
        units::write(unit, fmt, line);
    }
}

void open_dump_files() {
    if (extra_logical.master == 0)
        return;
    if (fio::ioutfm > 0) {
        bintraj::open_binary_files();
    } else {
        if (fio::ntwx > 0) {
            // An appended trajectory may be new or old; a fresh one follows the overwrite rule.
            if (appending())
                vxopen(crd_unit, fio::mdcrd.view(), "U", "F", "A");
            else
                open_output(crd_unit, fio::mdcrd);
            if (!appending())
                write_title(crd_unit);
        }
        if (fio::ntwv > 0) {
            open_output(vel_unit, fio::mdvel);
            write_title(vel_unit);
        }
        if (fio::ntwf > 0) {
            open_output(frc_unit, fio::mdfrc);
            if (!appending())
                write_title(frc_unit);
        }
    }
    if (constant_ph_file())
        open_output(cp_unit, fio::cpout);
    if (constant_e_file())
        open_output(ce_unit, fio::ceout);
    if (combined_file())
        open_output(cp_unit, fio::cpeout);
    if (fio::ntwe > 0)
        open_output(energy_unit, fio::mden);
    // The outputs made just now are locked as files too, so that no other name of them is
    // written by another run.
    hold_output_files();
}

namespace {

[[noreturn]] void refuse_outputs(const std::string& why) {
    units::write_line(units::run_log, "");
    units::write_line(units::run_log, " kestro: " + why + "; no step was run");
    mexit(units::run_log, 1);
}

} // namespace

namespace {

// The checks and locks of check_output_files(); the reason of the first refusal, else empty.
// The library road (`library`) has no log or input files of the run to judge: its caller set
// up the log and gave the system.
std::string output_refusal(std::span<const run_files::Run_file> more_read,
                           std::span<const run_files::Run_file> more_written, bool library) {
    struct Output {
        const fio::File_name& name;
        const char* what;
        const char* flag;
        bool written;
        bool overwrite_rule; // false: always reopened (the run-information file)
    };
    const bool binary = fio::ioutfm > 0;
    const bool runs = mdi.imin == 0 || mdi.imin == 1;
    const Output outputs[] = {
        {fio::mdout, "run log", "-o", !library && !(fio::mdout == "stdout"), true},
        {fio::restrt, "restart", "-r", runs, true},
        {fio::mdcrd, "trajectory", "-x", fio::ntwx > 0, !appending()},
        {fio::mdvel, "velocity trajectory", "-v", fio::ntwv > 0, !(appending() && binary)},
        {fio::mdfrc, "force trajectory", "-frc", fio::ntwf > 0, !appending()},
        {fio::mden, "energy file", "-e", fio::ntwe > 0, true},
        {fio::mdinfo, "run-information file", "-inf", mdi.imin != 5, false},
        {fio::cpout, "constant-pH output", "-cpout", constant_ph_file(), true},
        {fio::ceout, "constant-redox output", "-ceout", constant_e_file(), true},
        {fio::cpeout, "constant-pH and redox output", "-cpeout", combined_file(), true},
    };
    const bool new_only = fio::owrite.view()[0] == 'N';
    std::vector<run_files::Run_file> written, locked;
    for (const Output& o : outputs) {
        if (!o.written || o.name.blank())
            continue;
        const std::string name = o.name.str();
        const bool restart = &o.name == &fio::restrt;
        const bool trajectory =
            &o.name == &fio::mdcrd || &o.name == &fio::mdvel || &o.name == &fio::mdfrc;
        const Written_as as{new_only && o.overwrite_rule,
                            (restart && mdi.ntxo == 2) || (trajectory && binary), restart};
        std::string why;
        if (!output_file_possible(name, as, why))
            return "the " + std::string(o.what) + " \"" + name + "\" " + why;
        written.push_back({name, std::string(o.what) + " (" + o.flag + ")"});
        locked.push_back(written.back());
        // The restart's temporary file is written too: no input or other output may be it.
        if (restart && !run_files::written_in_place(name))
            written.push_back(
                {restart_target(name) + ".tmp", "temporary file of the restart (-r)"});
    }
    // The numbered restart copies (ntwr < 0) are outputs as well: those of their names that
    // exist now are checked as the other outputs, and no other output may be one of them.
    const bool numbered = runs && fio::ntwr < 0 && !fio::restrt.blank();
    std::vector<std::pair<std::string, std::string>> copies; // absolute name, as named
    if (numbered) {
        namespace fs = std::filesystem;
        const std::string restart = fio::restrt.str();
        const std::int64_t every = mdi.imin == 0 ? -static_cast<std::int64_t>(fio::ntwr) : 0;
        const std::int64_t last = mdi.imin == 0 ? mdi.nstlim : mdi.maxcyc;
        const std::string prefix = fs::path(restart).filename().string() + "_";
        const std::string folder = folder_of(restart);
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            if (entry.rfind(prefix, 0) != 0 ||
                !copy_step(std::string_view(entry).substr(prefix.size()), every, last))
                continue;
            const std::string name = restart + "_" + entry.substr(prefix.size());
            std::string why;
            if (!output_file_possible(name, {new_only, mdi.ntxo == 2, true, false}, why))
                return "the numbered restart copy \"" + name + "\" " + why;
            written.push_back({name, "numbered restart copy (ntwr < 0)"});
        }
        // The longest copy name, with its lock and temporary files, fits the system's limits
        // now rather than at the step that would first write it.
        if (last > 0) {
            const std::string longest = restart + "_" + std::to_string(last);
            std::string why;
            if (!output_file_possible(longest, {false, mdi.ntxo == 2, true, true}, why))
                return "the numbered restart copy \"" + longest + "\" " + why;
        }
        // A copy that does not exist yet may still be named as another output.
        const std::string whole = absolute_name(restart) + "_";
        for (const run_files::Run_file& f : written) {
            const std::string a = absolute_name(f.path);
            if (a.rfind(whole, 0) != 0 || f.role == "numbered restart copy (ntwr < 0)")
                continue;
            std::string_view rest = std::string_view(a).substr(whole.size());
            if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".tmp")
                rest.remove_suffix(4);
            if (copy_step(rest, every, last))
                copies.push_back({a, f.role + " \"" + f.path + "\""});
        }
    }
    if (!copies.empty())
        return "the " + copies.front().second +
               " is one of the numbered restart copies (ntwr < 0) of \"" + fio::restrt.str() +
               "\": it would be written over";
    // The restraint files' redirections: the listings and averages are written, the rest read.
    std::vector<run_files::Run_file> read;
    for (std::size_t k = 0; !library && k < fio::redir.size(); ++k) {
        if (fio::iredir[k] <= 0)
            continue;
        const std::string name(
            fio::redir[k].view().substr(0, static_cast<std::size_t>(fio::iredir[k])));
        const std::string role = std::string(fio::redir_keywords[k]) + "= of the option file";
        const bool listing = k == 0 || k == 1;
        if (listing && name == "POUT")
            continue;
        // The final listing goes on after the initial one when both name one file.
        if (k == 1 && fio::iredir[0] > 0 &&
            name == std::string(
                        fio::redir[0].view().substr(0, static_cast<std::size_t>(fio::iredir[0]))))
            continue;
        if (listing || k == 5) {
            std::string why;
            if (!output_file_possible(name, {new_only && k != 5}, why))
                return "the " + role + " \"" + name + "\" " + why;
            written.push_back({name, role});
            locked.push_back(written.back());
        } else {
            read.push_back({name, role});
        }
    }
    // The groups' own files (the methods read their groups later).
    for (const run_files::Run_file& f : more_written) {
        std::string why;
        if (!output_file_possible(f.path, {}, why))
            return "the " + f.role + " \"" + f.path + "\" " + why;
        written.push_back(f);
        locked.push_back(f);
    }
    read.insert(read.end(), more_read.begin(), more_read.end());

    // The files the run reads: none of them may be written over.
    struct Input {
        const fio::File_name& name;
        const char* what;
        bool read;
    };
    const Input inputs[] = {
        {fio::mdin, "option file (-i)", true},
        {fio::parm, "topology (-p)", true},
        {fio::inpcrd, "coordinates (-c)", true},
        {fio::refc, "reference coordinates (-ref)",
         mdi.ntr == 1 || restraints::tmd_int.itgtmd == 1},
        {fio::mtmd, "targets file (-mtmd)", restraints::tmd_int.itgtmd == 2},
        {fio::inptraj, "input trajectory (-y)", mdi.imin == 5},
        {fio::cpin, "constant-pH input (-cpin)", constant_ph_file()},
        {fio::cein, "constant-redox input (-cein)", constant_e_file()},
        {fio::cpein, "constant-pH and redox input (-cpein)", combined_file()},
    };
    for (const Input& i : inputs)
        if (!library && i.read && !i.name.blank())
            read.push_back({i.name.str(), i.what});
    for (const run_files::Run_file& f : read) {
        std::string why;
        if (!input_file_readable(f.path, why))
            return "the " + f.role + " \"" + f.path + "\" " + why;
    }
    if (const std::string why = run_files::clash(read, written, locked); !why.empty())
        return why + ": it would be written over";
    std::string unlocked;
    if (const std::string why = run_files::lock_outputs(locked, &unlocked); !why.empty())
        return why;
    if (!unlocked.empty()) {
        // Some file systems take no locks: the run goes on, and says what it lacks.
        const std::string note = " kestro: the outputs are not locked (" + unlocked +
                                 "): another run could write the same files";
        units::write_line(units::run_log, note);
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    return {};
}

} // namespace

namespace {

// The run-information file is no data: where the default one is another live run's, this run
// writes one of its own, named after its log (md2.out: md2.mdinfo). A name the user gave stays
// locked as any output.
void own_mdinfo_if_taken() {
    if (commandline_module::mdinfo_given() || mdi.imin == 5 || fio::mdinfo.blank())
        return;
    const std::string name = fio::mdinfo.str();
    const run_files::Run_file probe[] = {{name, "run-information file (-inf)"}};
    const std::string why = run_files::lock_outputs(probe);
    if (why.empty()) {
        run_files::release_lock(name);
        return;
    }
    if (why.find(" is being written by another run") == std::string::npos)
        return; // refused below, with the other outputs
    const std::string log = fio::mdout == "stdout" ? std::string("stdout") : fio::mdout.str();
    std::filesystem::path own =
        log == "stdout" ? std::filesystem::path("mdinfo") : std::filesystem::path(log);
    if (log == "stdout")
        own += "." + std::to_string(::getpid());
    else
        own.replace_extension(".mdinfo");
    if (own.string() == log)
        own += ".mdinfo";
    fio::mdinfo = own.string();
    units::write_line(units::run_log, "| The run-information file \"" + name +
                                          "\" is being written by another run: this run "
                                          "writes its own, \"" +
                                          own.string() + "\"");
}

} // namespace

void check_output_files(std::span<const run_files::Run_file> more_read,
                        std::span<const run_files::Run_file> more_written) {
    if (extra_logical.master == 0)
        return;
    own_mdinfo_if_taken();
    if (const std::string why = output_refusal(more_read, more_written, false); !why.empty())
        refuse_outputs(why);
}

std::string library_output_refusal() {
    if (extra_logical.master == 0)
        return {};
    return output_refusal({}, {}, true);
}

void hold_output_files() {
    if (extra_logical.master == 0)
        return;
    if (const std::string why = run_files::hold_outputs(); !why.empty())
        refuse_outputs(why);
}

void sync_dump_files() {
    if (extra_logical.master == 0)
        return;
    if (fio::ioutfm > 0)
        bintraj::sync_binary_files();
    for (const int unit : {crd_unit, vel_unit, frc_unit, energy_unit, units::run_log})
        if (units::is_open(unit) && !(fio::ioutfm > 0 && unit >= crd_unit && unit <= frc_unit))
            units::sync(unit);
}

void close_dump_files() {
    if (extra_logical.master == 0)
        return;
    if (fio::ioutfm > 0) {
        bintraj::close_binary_files();
    } else {
        if (fio::ntwx > 0)
            units::close(crd_unit);
        if (fio::ntwv > 0)
            units::close(vel_unit);
        if (fio::ntwf > 0)
            units::close(frc_unit);
    }
    if (fio::ntwe > 0)
        units::close(energy_unit);
    if (mdi.imin == 5)
        units::close(inptraj_unit);
    if (fio::ntpr > 0)
        units::close(mdinfo_unit);
    if (constant_ph_file() || combined_file())
        units::close(cp_unit);
    if (constant_e_file())
        units::close(ce_unit);
}

} // namespace kestro
