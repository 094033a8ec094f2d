// The basis-set file, SAD directory and ECP file of a job, found from its keyword line through
// the index file "basis_link" of the basis directory.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "lib/fixed_text.h"
#include "lib/units.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_input_parser.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/output.h"
#include "zarku/src/subs/text_read.h"

namespace zarku::zarku_files_module {

namespace {

// Width of an index line and the columns of its file-name field.
constexpr std::size_t index_width = 80;
constexpr std::size_t stem_first = 39;
constexpr std::size_t stem_last = 74;

// The job output once it is open; standard error before.
int message_unit() {
    return kestro::units::is_open(ioutfile) ? ioutfile : 0;
}

[[noreturn]] void stop(std::string_view error, std::string_view advice = {}) {
    const int unit = message_unit();
    prterr(unit, error);
    if (!advice.empty())
        prtmsg(unit, advice);
    zarku_exit(unit, 1);
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    fexist = std::filesystem::exists(path, ec);
    return fexist;
}

// Basis and ECP names become parts of paths inside the basis and ECP directories; a name that
// could lead out of them, or an empty one, is refused.
void check_name(std::string_view name, std::string_view what) {
    if (name.empty()) {
        std::string m(what);
        m += " name is empty.";
        stop(m);
    }
    if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
        std::string m(what);
        m += " name must not hold '/' or '..': ";
        m += name;
        stop(m);
    }
}

// The index line names `key` ("#" + basis name) as a whole key: "#6-31G" does not name the
// entry of "#6-31G*".
bool names_key(std::string_view line, std::string_view key) {
    for (auto p = line.find(key); p != std::string_view::npos; p = line.find(key, p + 1)) {
        const std::size_t after = p + key.size();
        if (after == line.size() || line[after] == ' ' || line[after] == '\t')
            return true;
    }
    return false;
}

// The file stem in an index line's file-name field; its last four characters are the extension.
std::string line_stem(const std::string& line) {
    const std::string field(
        kestro::trim_right(line.substr(stem_first - 1, stem_last - stem_first + 1)));
    return field.size() > 4 ? field.substr(0, field.size() - 4) : std::string();
}

// The file stem the index gives for `key`; empty when no line names it. `found` takes the names
// ("#" words of the key columns) of the entries whose basis file is in `dir`.
std::string index_stem(const std::string& index_path, std::string_view key, const std::string& dir,
                       std::string& found) {
    int ierr = 0;
    zarku_open(ibasisfile, index_path, "O", "F", "", true, ierr);
    zarku_exception_module::raise_exception(ierr);
    std::string stem;
    std::string line;
    while (kestro::units::read_line(ibasisfile, line)) {
        line.resize(index_width, ' ');
        upcase(line, static_cast<int>(index_width));
        if (stem.empty() && names_key(line, key))
            stem = line_stem(line);
        const std::string entry = line_stem(line);
        if (entry.empty() || !std::filesystem::exists(dir + "/" + entry + ".BAS"))
            continue;
        const std::string keys = line.substr(0, stem_first - 1);
        for (auto p = keys.find('#'); p != std::string::npos; p = keys.find('#', p + 1)) {
            const auto end = std::min(keys.find(' ', p), keys.size());
            found += (found.empty() ? "" : ", ") + keys.substr(p + 1, end - p - 1);
        }
    }
    kestro::units::close(ibasisfile);
    return stem;
}

void find_basis_set(const std::string& name, const std::string& dir) {
    check_name(name, "Basis set");
    assign_name(basissetname, name, "Basis set name");

    const std::string index_path = dir + "/basis_link";
    if (!file_exists(index_path))
        stop("basis_link file is not accessible.",
             "Check if ZARKU_BASIS environment variable is set.");
    std::string found;
    const std::string stem = index_stem(index_path, "#" + name, dir, found);
    assign_name(basisfilename, dir + "/" + stem + ".BAS", "Basis set file name");
    assign_name(sadguessdir, dir + "/" + stem + ".SAD", "SAD directory name");
    const std::string sets = "Basis sets found in " + index_path + ": " +
                             (found.empty() ? std::string("none") : found) + ".";
    if (stem.empty())
        stop("Requested basis set " + name + " is not in " + index_path + ".", sets);
    if (!file_exists(std::string(basisfilename.trimmed())))
        stop("Requested basis set " + name + " names the file " +
                 std::string(basisfilename.trimmed()) + ", which does not exist.",
             sets);
}

void find_ecp(const std::string& name, const std::string& dir) {
    check_name(name, "ECP");
    if (ecpdir.blank())
        stop("ECPs environment variable is not set.");
    assign_name(ecpfilename, std::string(ecpdir.trimmed()) + "/" + name, "ECP file name");
    assign_name(basisfilename, dir + "/" + name, "Basis set file name");
    if (name == "CUSTOM")
        assign_name(basiscustname, dir + "/CUSTOM", "Custom basis file name");
}

} // namespace

void read_basis_file(std::string_view line, int& /*ierr*/) {
    // Without the directory every path below would point at the file-system root.
    if (basisdir.blank())
        stop("ZARKU_BASIS environment variable is not set.",
             "Set ZARKU_BASIS to the directory that holds basis_link and the basis set files.");
    const std::string dir(basisdir.trimmed());
    // The values as written, up to the next blank.
    const auto value_of = [line](std::string_view key) -> std::optional<std::string> {
        for (const auto& w : zarku_input_parser_module::keyword_words(line))
            if (w.key == key && w.has_value)
                return std::string(w.value);
        return std::nullopt;
    };
    if (const auto name = value_of("BASIS")) {
        find_basis_set(*name, dir);
    } else {
        assign_name(basisfilename, dir + "/STO-3G.BAS", "Basis set file name");
        assign_name(sadguessdir, dir + "/STO-3G.SAD", "SAD directory name");
    }
    if (const auto name = value_of("ECP"))
        find_ecp(*name, dir);
}

void print_basis_file(int unit) {
    std::string s = " BASIS SET = ";
    s += basissetname.trimmed();
    s += ",  TYPE = CARTESIAN";
    kestro::units::write_line(unit, s);
    s = "| BASIS FILE = ";
    s += basisfilename.trimmed();
    kestro::units::write_line(unit, s);
}

void print_ecp_file(int unit) {
    std::string s = "| ECP FILE = ";
    s += ecpfilename.trimmed();
    kestro::units::write_line(unit, s);
}

} // namespace zarku::zarku_files_module
