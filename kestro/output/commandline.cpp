#include "kestro/output/commandline.h"

#include <array>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/qmmm/ipimod.h"
#include "kestro/restraints/cns_xref.h"
#include "kestro/restraints/restraint_switches.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "rism/rism_file_names.h"

namespace kestro::commandline_module {

namespace {

namespace fio = file_io_dat;
namespace rism = velmo_rism_interface;
using fio::File_name;

// Given-marks: the 17 suffixable names in the order the suffix is applied, then -cpin, -cein,
// -cphe-data and -evbout. They, and the suffix switches, last for the whole process.
enum Mark : int {
    m_mdout,
    m_restrt,
    m_mdinfo,
    m_mdcrd,
    m_mdvel,
    m_mdfrc,
    m_mden,
    m_cpout,
    m_cprestrt,
    m_ceout,
    m_cerestrt,
    m_cpeout,
    m_cperestrt,
    m_amdlog,
    m_scaledmdlog,
    m_cph_dump,
    m_ce_dump,
    suffixable_count,
    m_cpin = suffixable_count,
    m_cein,
    m_cphe_dump,
    m_evbout,
    mark_count,
    no_mark = -1
};

std::array<bool, mark_count> given{};
std::int32_t suffix_specified = 0;
std::int32_t always_add_suffix = 0;
File_name suffix;

enum class Effect { none, copy_to_rism_crdfile, dump_ph, dump_e, combined_ph_redox };

// A flag that names a file: its field, the default the reader starts from (nullptr: blank) and
// what else it does.
struct Name_flag {
    std::string_view flag;
    std::string_view alias;
    File_name* field;
    const char* default_name;
    int mark = no_mark;
    Effect effect = Effect::none;
};

const std::array<Name_flag, 63> name_flags = {{
    {"-i", "", &fio::mdin, "mdin"},
    {"-o", "", &fio::mdout, "mdout", m_mdout},
    {"-p", "", &fio::parm, "prmtop"},
    {"-c", "", &fio::inpcrd, "inpcrd", no_mark, Effect::copy_to_rism_crdfile},
    {"-vecs", "", &fio::vecs, "vecs"},
    {"-radii", "", &fio::radii, "radii"},
    {"-f", "", &fio::freqe, "dummy"},
    {"-r", "", &fio::restrt, "restrt", m_restrt},
    {"-ref", "-z", &fio::refc, "refc"},
    {"-e", "", &fio::mden, "mden", m_mden},
    {"-v", "", &fio::mdvel, "mdvel", m_mdvel},
    {"-x", "-t", &fio::mdcrd, "mdcrd", m_mdcrd},
    {"-frc", "", &fio::mdfrc, "mdfrc", m_mdfrc},
    {"-y", "", &fio::inptraj, "inptraj"},
    {"-inf", "", &fio::mdinfo, "mdinfo", m_mdinfo},
    {"-mtmd", "", &fio::mtmd, "mtmd"},
    {"-idip", "", &fio::inpdip, "inpdip"},
    {"-rdip", "", &fio::rstdip, "rstdip"},
    {"-mdip", "", &fio::mddip, "mddip"},
    {"-cpin", "", &fio::cpin, "cpin", m_cpin},
    {"-cpout", "", &fio::cpout, "cpout", m_cpout},
    {"-cprestrt", "", &fio::cprestrt, "cprestrt", m_cprestrt},
    {"-cph-data", "", &fio::cph_dump, "explicit_titration.dat", m_cph_dump, Effect::dump_ph},
    {"-cein", "", &fio::cein, "cein", m_cein},
    {"-ceout", "", &fio::ceout, "ceout", m_ceout},
    {"-cerestrt", "", &fio::cerestrt, "cerestrt", m_cerestrt},
    {"-ce-data", "", &fio::ce_dump, "explicit_redox_titration.dat", m_ce_dump, Effect::dump_e},
    {"-cpein", "", &fio::cpein, "cpein", no_mark, Effect::combined_ph_redox},
    {"-cpeout", "", &fio::cpeout, "cpeout", m_cpeout},
    {"-cperestrt", "", &fio::cperestrt, "cperestrt", m_cperestrt},
    {"-cphe-data", "", &fio::cphe_dump, "explicit_phredox_titration.dat", m_cphe_dump,
     Effect::dump_ph},
    {"-evbin", "", &fio::evbin, "evbin"},
    {"-evbout", "", &fio::evbout, "evbout", m_evbout},
    {"-amd", "", &fio::amdlog, "amd.log", m_amdlog},
    {"-scaledMD", "", &fio::scaledmdlog, "scaledMD.log", m_scaledmdlog},
    {"-xvv", "", &rism::xvvfile, nullptr},
    {"-guv", "", &rism::guvfile, nullptr},
    {"-huv", "", &rism::huvfile, nullptr},
    {"-cuv", "", &rism::cuvfile, nullptr},
    {"-uuv", "", &rism::uuvfile, nullptr},
    {"-asymp", "", &rism::asympfile, nullptr},
    {"-quv", "", &rism::quvfile, nullptr},
    {"-chgdist", "", &rism::chgdistfile, nullptr},
    {"-exchem", "", &rism::excesschemicalpotentialfile, nullptr},
    {"-solvene", "", &rism::solvationenergyfile, nullptr},
    {"-entropy", "", &rism::entropyfile, nullptr},
    {"-exchemGF", "", &rism::excesschemicalpotentialgffile, nullptr},
    {"-solveneGF", "", &rism::solvationenergygffile, nullptr},
    {"-entropyGF", "", &rism::entropygffile, nullptr},
    {"-exchemPCPLUS", "", &rism::excesschemicalpotentialpcplusfile, nullptr},
    {"-solvenePCPLUS", "", &rism::solvationenergypcplusfile, nullptr},
    {"-entropyPCPLUS", "", &rism::entropypcplusfile, nullptr},
    {"-exchemUC", "", &rism::excesschemicalpotentialucfile, nullptr},
    {"-solveneUC", "", &rism::solvationenergyucfile, nullptr},
    {"-entropyUC", "", &rism::entropyucfile, nullptr},
    {"-potUV", "", &rism::solventpotentialenergyfile, nullptr},
    {"-electronMap", "", &rism::electronmapfile, nullptr},
    {"-rismcrd", "", &fio::rismcrdfil, nullptr},
    {"-rismfrc", "", &fio::rismfrcfil, nullptr},
    {"-rismcrdrst", "", &fio::rismcrdrstfil, nullptr},
    {"-rismfrcrst", "", &fio::rismfrcrstfil, nullptr},
    {"-pimdout", "", &fio::pimdout, "pimdout"},
    // Not reachable as a flag: reset with the others.
    {"", "", &rism::crdfile, nullptr},
}};

// The suffixable names by mark.
const std::array<File_name*, suffixable_count> suffixable = {
    &fio::mdout,     &fio::restrt, &fio::mdinfo,      &fio::mdcrd,    &fio::mdvel,    &fio::mdfrc,
    &fio::mden,      &fio::cpout,  &fio::cprestrt,    &fio::ceout,    &fio::cerestrt, &fio::cpeout,
    &fio::cperestrt, &fio::amdlog, &fio::scaledmdlog, &fio::cph_dump, &fio::ce_dump};

bool is(const File_name& arg, std::string_view flag) {
    return !flag.empty() && arg.trimmed() == flag;
}

void set_defaults() {
    for (const Name_flag& f : name_flags)
        *f.field = f.default_name ? f.default_name : "";
    fio::owrite = "N";
    fio::facc = "W";
    cns_xref::is_xref_on = false;
    if (fio::numgroup == 1)
        fio::groups = "";
}

// Every flag the program takes, for --help: the table above and the flags read apart from it.
void usage() {
    const auto line = [](const std::string& text) { units::write_line(6, text); };
    line("usage: kestro [-O | -A] -i mdin -o mdout -p prmtop -c inpcrd -r restrt [flags below]");
    line("The flags and the files they name are described in docs/program.md.");
    line("  -O                overwrite output files that exist");
    line("  -A                append to the trajectories and the energy file");
    line("  -V, --version     print the version");
    line("  -h, --help        print this list");
    line("  -suffix TEXT      append .TEXT to the output names not given (twice: to all)");
    line("  -host NAME        i-PI server host");
    line("  -port NUMBER      i-PI server port");
    line("  -cns              X-ray term on");
    for (const Name_flag& f : name_flags) {
        if (f.flag.empty())
            continue;
        std::string flags = std::string(f.flag);
        if (!f.alias.empty())
            flags += ", " + std::string(f.alias);
        flags += " FILE";
        flags.resize(std::max<std::size_t>(flags.size() + 1, 18), ' ');
        line("  " + flags +
             (f.default_name ? "(default " + std::string(f.default_name) + ")" : "(none)"));
    }
}

// Every command-line error goes to standard error: the run log is not open yet.
[[noreturn]] void refuse(const std::string& message) {
    units::write_line(0, " kestro: " + message);
    mexit(6, 1);
}

[[noreturn]] void unknown_flag(const File_name& arg) {
    refuse("unknown flag " + arg.str() + " (kestro --help lists the flags)");
}

// The value of the flag at argument i, which must not stand last (a missing value would only
// show as a blank file name once that file is opened, after the run's work).
// A value longer than its field is refused: a cut file name would write another file.
template <std::size_t N>
void take_value(std::int32_t& i, std::int32_t n, const File_name& flag, Fixed_text<N>& value) {
    if (i >= n) {
        refuse("flag " + flag.str() + " needs a value: it is the last argument");
    }
    ++i;
    const std::size_t longest = N == PATH_MAX ? longest_name : N;
    const std::string given = process_env::argument(i);
    if (given.size() > longest)
        refuse("the value of flag " + flag.str() + " is " + std::to_string(given.size()) +
               " characters long; it may have at most " + std::to_string(longest) +
               (N == PATH_MAX ? " (the longest path the system takes)" : "") + ": \"" +
               given.substr(0, 60) + "...\"");
    getarg_wrap(i, value);
}

// A 7-column integer field as the port: blanks count for nothing, so a blank field is 0.
bool port_number(std::string_view field, std::int32_t& port) {
    std::string digits;
    for (const char c : field.substr(0, 7))
        if (c != ' ')
            digits += c;
    std::size_t at = 0;
    bool negative = false;
    if (at < digits.size() && (digits[at] == '+' || digits[at] == '-'))
        negative = digits[at++] == '-';
    std::int32_t v = 0;
    for (; at < digits.size(); ++at) {
        if (digits[at] < '0' || digits[at] > '9')
            return false;
        v = v * 10 + (digits[at] - '0');
    }
    port = negative ? -v : v;
    return true;
}

} // namespace

void forget_given_names() {
    given.fill(false);
    suffix_specified = 0;
    always_add_suffix = 0;
    suffix = "";
    cpein_specified = 0;
}

bool mdinfo_given() {
    return given[m_mdinfo];
}

std::int32_t iargc_wrap() {
    return process_env::argument_count();
}

void add_suffix(Fixed_text<PATH_MAX>& name, const Fixed_text<PATH_MAX>& sfx) {
    const std::string_view a = name.trimmed();
    const std::string_view b = sfx.trimmed();
    if (a.size() + 1 + b.size() > longest_name) {
        refuse("file name " + std::string(a) + " with suffix " + std::string(b) +
               " is longer than " + std::to_string(longest_name) + " characters");
    }
    name = std::string(a) + "." + std::string(b);
}

void mdfil(std::optional<std::string_view> version, std::int32_t& done) {
    set_defaults();
    const std::int32_t n = iargc_wrap();
    std::int32_t i = 0;
    File_name arg;
    while (i < n) {
        ++i;
        getarg_wrap(i, arg);
        if (version && (is(arg, "-h") || is(arg, "--help"))) {
            usage();
            done = 1;
            return;
        }
        if (is(arg, "-V") || is(arg, "--version")) {
            if (version) {
                File_name program;
                getarg_wrap(0, program);
                basename(program);
                units::write_line(6, program.str() + ": Version " + Fixed_text<4>(*version).str());
                done = 1;
                return;
            }
            units::write_line(0,
                              arg.str() + " is a command-line flag! Not for use in the groupfile");
            continue;
        }
        if (is(arg, "-O")) {
            fio::owrite = "R";
            continue;
        }
        if (is(arg, "-A")) {
            fio::owrite = "U";
            fio::facc = "A";
            continue;
        }
        if (is(arg, "-cns")) {
            cns_xref::is_xref_on = true;
            continue;
        }
        if (is(arg, "-suffix")) {
            if (suffix_specified == 1)
                always_add_suffix = 1;
            else
                suffix_specified = 1;
            take_value(i, n, arg, suffix);
            continue;
        }
        if (is(arg, "-port")) {
            File_name value;
            take_value(i, n, arg, value);
            if (!port_number(value.view(), ipimod::ipi_port)) {
                refuse("flag -port needs an integer, not \"" + value.str() + "\"");
            }
            continue;
        }
        if (is(arg, "-host")) {
            take_value(i, n, arg, ipimod::ipi_hostname);
            continue;
        }
        const Name_flag* match = nullptr;
        for (const Name_flag& f : name_flags)
            if (is(arg, f.flag) || is(arg, f.alias)) {
                match = &f;
                break;
            }
        if (match != nullptr) {
            if (match->mark != no_mark)
                given[static_cast<std::size_t>(match->mark)] = true;
            take_value(i, n, arg, *match->field);
            switch (match->effect) {
            case Effect::none:
                break;
            case Effect::copy_to_rism_crdfile:
                rism::crdfile = *match->field;
                break;
            case Effect::dump_ph:
                fio::write_dump_ph = true;
                break;
            case Effect::dump_e:
                fio::write_dump_e = true;
                break;
            case Effect::combined_ph_redox:
                cpein_specified = 1;
                break;
            }
            continue;
        }
        if (arg.blank())
            continue;
        unknown_flag(arg);
    }

    if (cpein_specified == 1) {
        if (given[m_cpin]) {
            refuse("the cpein file cannot be given together with the cpin file (-cpein and -cpin)");
        }
        if (given[m_cein]) {
            refuse("the cpein file cannot be given together with the cein file (-cpein and -cein)");
        }
    }

    if (suffix_specified == 1)
        for (int k = 0; k < suffixable_count; ++k)
            if (!given[static_cast<std::size_t>(k)] || always_add_suffix == 1)
                add_suffix(*suffixable[static_cast<std::size_t>(k)], suffix);
}

} // namespace kestro::commandline_module
