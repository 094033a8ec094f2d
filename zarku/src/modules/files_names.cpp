/*
 * Works out where a QM job finds its basis sets and what its files are called, and keeps the
 * answers in process-wide name fields. set_zarku_files fills the directories first, then the input
 * name, then each output name as base_name of the input plus a suffix. set_command_line therefore
 * has to come before it on the command-line road, and infilename has to be set before it on the
 * API road. The fallback basis folder is located from the path of the loaded binary and remembered
 * after the first search.
 */
#include "zarku/src/modules/files_names.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "lib/process_env.h"
#include "lib/units.h"
#include "zarku/job.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_files_module {

kestro::Fixed_text<80> infilename;
kestro::Fixed_text<80> baseinfilename;
kestro::Fixed_text<80> outfilename;
kestro::Fixed_text<80> dmxfilename;
kestro::Fixed_text<80> rstfilename;
kestro::Fixed_text<80> cphffilename;
kestro::Fixed_text<80> pdbfilename;
kestro::Fixed_text<80> datafilename;
kestro::Fixed_text<80> intfilename;
kestro::Fixed_text<80> moldenfilename;
kestro::Fixed_text<240> basisdir;
kestro::Fixed_text<80> ecpdir;
kestro::Fixed_text<80> basissetname;
kestro::Fixed_text<320> basisfilename;
kestro::Fixed_text<240> sadguessdir;
kestro::Fixed_text<80> ecpfilename;
kestro::Fixed_text<80> basiscustname;
bool fexist = false;
bool istemplate = false;
bool write_molden = false;
int wrtstep = 0;

namespace {

// Kept apart from first_argument because an empty argument is a valid record: once main has
// reported its command line, set_zarku_files no longer asks process_env, even if there was no
// argument.
bool command_line_given = false;
std::string first_argument;

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// No value means not searched yet; an empty string is the result of a search that found nothing,
// and is not searched again.
std::optional<std::string> default_basis_override;

// The file this code was loaded from: the shared library, or the program it is linked into.
std::filesystem::path own_binary() {
    Dl_info info{};
    // dladdr maps the address of this function to the loaded object that contains it and returns 0
    // if none does. The empty path given back then makes canonical fail in the caller, which
    // answers with an empty folder.
    if (::dladdr(reinterpret_cast<void*>(&own_binary), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // For the program itself the loader gives the name it was started by, which may be relative
    // to a folder the process has left since.
    if (*info.dli_fname == '\0' || std::string_view(info.dli_fname) == program_invocation_name)
        return "/proc/self/exe";
    return info.dli_fname;
}

std::string find_default_basis_dir() {
    std::error_code ec;
    // Symbolic links, /proc/self/exe among them, are resolved first, so that the folder is taken
    // relative to the real binary and not to a link pointing at it.
    const std::filesystem::path binary = std::filesystem::canonical(own_binary(), ec);
    if (ec)
        return {};
    const std::filesystem::path dir =
        (binary.parent_path() / ZARKU_BASIS_FROM_BINARY).lexically_normal();
    return std::filesystem::is_regular_file(dir / "basis_link", ec) ? dir.string() : std::string();
}

} // namespace

std::string default_basis_dir() {
    if (!default_basis_override)
        default_basis_override = find_default_basis_dir();
    return *default_basis_override;
}

void set_default_basis_dir(std::optional<std::string> dir) {
    default_basis_override = std::move(dir);
}

// For an 81-character input name the message reads "Input file name is longer than 80 characters:
// " followed by the name.
void refuse_long_name(std::string_view what, std::size_t length, std::string_view value) {
    std::string m(what);
    m += " is longer than ";
    m += std::to_string(length);
    m += " characters: ";
    m += value;
    zarku_exception_module::stop_with_error(m);
}

void set_command_line(int argc, const char* const* argv) {
    command_line_given = true;
    first_argument = argc > 1 && argv[1] ? argv[1] : "";
}

std::string base_name(std::string_view input) {
    // Less the last extension only: run.v1.in and run.v2.in write run.v1.out and run.v2.out, not
    // both run.out. A name without one is its own base (water writes water.out), and so is a
    // name whose only dot leads it (.job writes .job.out, never .out).
    const auto slash = input.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = input.rfind('.');
    // A dot before the last slash belongs to a folder: in dir.d/water the dot is at 3 and start is
    // 6, so the whole name is kept. For runs/.job both are 5, which the equality catches.
    if (dot == std::string_view::npos || dot <= start)
        return std::string(input);
    return std::string(input.substr(0, dot));
}

void set_zarku_files(bool api, int& /*ierr*/) {
    const std::string from_environment = environment("ZARKU_BASIS");
    if (!from_environment.empty())
        assign_name(basisdir, from_environment, "Basis directory (ZARKU_BASIS)");
    else
        assign_name(basisdir, default_basis_dir(), "Basis directory");
    assign_name(ecpdir, environment("ECPs"), "ECP directory (ECPs)");
    if (!api) {
        const std::string arg =
            command_line_given ? first_argument : kestro::process_env::argument(1);
        if (arg.find('.') == std::string::npos) {
            kestro::units::write_line(0, "| Error: Invalid input file name.");
            zarku_exit(0, 1);
        }
        assign_name(infilename, arg, "Input file name");
    }
    // The field is blank-padded, so it is trimmed before a suffix is added; otherwise the padding
    // would end up inside the names.
    const std::string base = base_name(infilename.trimmed());
    baseinfilename = base;
    // The suffix can overflow a name that fitted as input: 80 characters ending in .in leave a
    // base of 77, and .out makes 81, which is refused. The longest suffix, .molden, limits the
    // base to 73 characters, whether or not a Molden file is wanted.
    assign_name(outfilename, base + ".out", "Output file name");
    assign_name(dmxfilename, base + ".dmx", "Density file name");
    assign_name(rstfilename, base + ".rst", "Restart file name");
    assign_name(cphffilename, base + ".cphf", "CPHF file name");
    assign_name(pdbfilename, base + ".pdb", "PDB file name");
    assign_name(datafilename, base + ".dat", "Data file name");
    assign_name(intfilename, base + ".int", "Integral file name");
    assign_name(moldenfilename, base + ".molden", "Molden file name");
}

void print_zarku_io_file(int unit, int& /*ierr*/) {
    const auto line = [unit](std::string_view label, std::string_view name) {
        std::string s(label);
        s += name;
        kestro::units::write_line(unit, s);
    };
    line("| INPUT FILE :    ", infilename.trimmed());
    line("| OUTPUT FILE:    ", outfilename.trimmed());
    line("| DATA FILE  :    ", datafilename.trimmed());
    line("| BASIS SET PATH: ", basisdir.trimmed());
}

} // namespace zarku::zarku_files_module

namespace zarku {

// Uses only its argument and none of the name fields, so it can be asked before set_zarku_files
// has run. water.in gives water.out, water.out~, water.cphf and water.rst.
std::vector<std::string> job_written_files(std::string_view input_file) {
    const std::string base = zarku_files_module::base_name(input_file);
    return {base + ".out", base + ".out~", base + ".cphf", base + ".rst"};
}

} // namespace zarku
