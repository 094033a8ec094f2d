#include "kestro/input/mdread1.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/amoeba/amoeba_inpcrd.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/md_options.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/simd.h"
#include "kestro/ewald/coord_file.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/cntrl_group.h"
#include "kestro/input/option_pass.h"
#include "kestro/methods/lmod_options.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/dprc.h"
#include "kestro/restraints/echoin.h"
#include "kestro/restraints/restlx.h"
#include "kestro_build_config.h"
#include "lib/constants.h"
#include "lib/ffmt_read.h"
#include "lib/file_sync.h"
#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/process_env.h"
#include "lib/run_files.h"
#include "lib/units.h"
#include "rism/rism_file_names.h"
#include "rism/rism_periodic.h"
#include "rism/velmo_rism_interface.h"
#include "sebomd/sebomd_namelist.h"
#include "solvix/pb_read.h"

namespace kestro {

namespace {

namespace fio = file_io_dat;
using run_options::boxi;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

constexpr int mdin_unit = 5;
constexpr int log_unit = units::run_log;

[[noreturn]] void stop(std::string_view format, std::string_view line) {
    units::write(log_unit, format, {line});
    mexit(log_unit, 1);
}

std::string two_digits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// The first n characters of s without their trailing blanks.
std::string cut(std::string_view s, std::size_t n) {
    return std::string(trim_right(s.substr(0, n)));
}

// The program's log is held in memory until its checks pass, so that a refused run leaves an
// earlier log (or an input given as -o) as it was.
void open_files() {
    if (!(fio::mdout == "stdout")) {
        if (fio::hold_log)
            vxhold(log_unit, fio::mdout.trimmed(), fio::owrite.view());
        else
            vxopen(log_unit, fio::mdout.trimmed(), fio::owrite.view(), "F", "W");
    }
    // Started without arguments where no "mdin" is: say how the program is run.
    std::error_code ec;
    if (process_env::argument_count() == 0 && !std::filesystem::exists(fio::mdin.trimmed(), ec)) {
        std::string program = process_env::argument(0);
        program = program.substr(program.find_last_of('/') + 1);
        units::write_line(0, " " + program + ": no option file: \"" + fio::mdin.str() +
                                 "\", the default, is not in this folder. Run it as");
        units::write_line(0, "   " + program +
                                 " -O -i md.in -o md.out -p system.top -c system.crd -r md.rst");
        units::write_line(0, " (" + program +
                                 " --help lists the flags; docs/program.md "
                                 "describes the option file)");
        mexit(6, 1);
    }
    vxopen(mdin_unit, fio::mdin.trimmed(), "O", "F", "R");
}

void write_head() {
    units::write(log_unit,
                 "(/10x,55('-'),/10x,'Velmo 24 KESTRO                              2024',"
                 "/10x,55('-')/)",
                 {});
    const process_env::Local_time t = process_env::now();
    const std::string month = two_digits(t.month), day = two_digits(t.day),
                      year = std::to_string(t.year), hour = two_digits(t.hour),
                      minute = two_digits(t.minute), second = two_digits(t.second);
    units::write(log_unit, "(12(a))",
                 {"| Run on ", month, "/", day, "/", year, " at ", hour, ":", minute, ":", second});
    const std::string program = cut(process_env::argument(0), 512);
    units::write(log_unit, "(/,a,a)", {"|   Executable path: ", program});
    const std::string cwd = cut(process_env::working_directory(), 512);
    units::write(log_unit, "(a,a)", {"| Working directory: ", cwd});
    units::write(log_unit, "(a,a)", {"|     Vector target: ", simd::target_name()});
    const auto host = process_env::environment("HOSTNAME");
    if (!host || host->empty()) {
        units::write(log_unit, "(a,a,/)", {"|          Hostname: Unknown"});
    } else {
        const std::string name = cut(*host, host->size());
        units::write(log_unit, "(a,a,/)", {"|          Hostname: ", name});
    }
    if (!(fio::owrite == "N"))
        units::write(log_unit, "(2x,a)", {"[-O]verwriting output"});

    const std::array<std::pair<const char*, const fio::File_name*>, 15> files = {{
        {"MDIN", &fio::mdin},
        {"MDOUT", &fio::mdout},
        {"INPCRD", &fio::inpcrd},
        {"PARM", &fio::parm},
        {"RESTRT", &fio::restrt},
        {"REFC", &fio::refc},
        {"MDVEL", &fio::mdvel},
        {"MDFRC", &fio::mdfrc},
        {"MDEN", &fio::mden},
        {"MDCRD", &fio::mdcrd},
        {"MDINFO", &fio::mdinfo},
        {"MTMD", &fio::mtmd},
        {"INPDIP", &fio::inpdip},
        {"RSTDIP", &fio::rstdip},
        {"INPTRAJ", &fio::inptraj},
    }};
    std::vector<ffmt::Arg> args;
    for (const auto& [label, name] : files) {
        args.emplace_back(label);
        args.emplace_back(name->view().substr(0, 70));
    }
    units::write(log_unit, "(/,'File Assignments:',/,15('|',a6,': ',a,/))", args);
    for (const velmo_rism_interface::Rism_output_name& r : velmo_rism_interface::output_names)
        if (!r.name->blank())
            units::write(log_unit, "('|',a6,': ',a)", {r.label, r.name->trimmed()});
}

void read_title() {
    std::string line;
    if (!units::read_line(mdin_unit, line)) {
        units::write_list(log_unit, {"error in reading namelist cntrl"});
        units::write_line(log_unit,
                          "the option file " + fio::mdin.str() + " ends before its title line");
        mexit(log_unit, 1);
    }
    // CR LF line ends read as LF.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    fio::title = line;
}

// The word after a group sign that opens a line ("&cntr" of " &cntr imin=1"), or empty.
std::string group_opened(std::string_view line) {
    const std::size_t c = line.find_first_not_of(" \t");
    if (c == std::string_view::npos || (line[c] != '&' && line[c] != '$'))
        return {};
    const std::size_t end = line.find_first_of(" \t,/\r", c + 1);
    return std::string(line.substr(c, end == std::string_view::npos ? end : end - c));
}

// Why no cntrl group was found: the groups the file holds instead, or a group on the title
// line.
std::string missing_cntrl() {
    units::rewind(mdin_unit);
    std::string line, found;
    for (int n = 1; units::read_line(mdin_unit, line); ++n) {
        const std::string group = group_opened(line);
        if (group.empty())
            continue;
        if (n == 1 && option_group::sign_names_group(group, 0, "cntrl") && group.size() == 6)
            return "the first line of the option file is its title, so the &cntrl group on line "
                   "1 is not read; put a title line before it";
        if (n > 1)
            found += (found.empty() ? "" : ", ") + group + " (line " + std::to_string(n) + ")";
    }
    units::rewind(mdin_unit);
    if (found.empty())
        return "the option file holds no option group";
    // A group name is read from the file: bytes that are no text are shown as escapes.
    return "the option file holds no &cntrl group; it holds " + ffmt::printable(found);
}

// Groups the option file may hold more than once, each read in turn: weight-change records,
// restraints and density maps. A repeat of any other group would be ignored without a word.
constexpr std::array<std::string_view, 3> repeatable_groups = {"wt", "rst", "emap"};

bool repeatable(std::string_view name) {
    for (const std::string_view r : repeatable_groups)
        if (option_group::same_name(name, r))
            return true;
    return false;
}

// The first group after the title that the option file opens twice, refused naming both lines;
// the unit is left after the title.
void refuse_repeated_groups() {
    units::rewind(mdin_unit);
    std::vector<std::pair<std::string, int>> opened;
    std::string line;
    for (int n = 1; units::read_line(mdin_unit, line); ++n) {
        const std::string group = group_opened(line);
        if (n == 1 || group.size() < 2)
            continue;
        std::string name = group.substr(1);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "end" || repeatable(name))
            continue;
        for (const auto& [earlier, at] : opened)
            if (earlier == name)
                stop("(1x,a,/)", ffmt::printable("the option file " + units::name_of(mdin_unit) +
                                                 " gives the &" + name + " group twice, on lines " +
                                                 std::to_string(at) + " and " + std::to_string(n) +
                                                 ": give each option group once"));
        opened.emplace_back(name, n);
    }
    // Back after the title, where the group searches start.
    units::rewind(mdin_unit);
    units::read_line(mdin_unit, line);
}

struct Groups {
    bool cntrl = false, qmmm = false, lmod = false, sebomd = false, dprc = false;
};

// Whether the option file holds the group, looking through the whole file; unit 5 is rewound.
bool present(std::string_view name) {
    int found = 0;
    nmlsrc(std::string(name) + " ", mdin_unit, found, nmlsrc_whole_file);
    units::rewind(mdin_unit);
    return found == 1;
}

Groups scan_groups() {
    refuse_repeated_groups();
    Groups g;
    g.cntrl = present("cntrl");
    fio::mdin_ewald = present("ewald");
    fio::mdin_pb = present("pb");
    g.qmmm = present("qmmm");
    g.lmod = present("lmod");
    fio::mdin_amoeba = present("amoeba");
    fio::mdin_pol_gauss = present("pol_gauss");
    g.sebomd = present("sebomd");
    g.dprc = present("dprc");
    units::rewind(mdin_unit);
    return g;
}

void read_cntrl(Cntrl_locals& locals) {
    int found = 0;
    nmlsrc("cntrl ", mdin_unit, found, nmlsrc_whole_file);
    const option_group::Result r = option_group::read(mdin_unit, cntrl_group(locals));
    if (r.ok())
        return;
    units::write_list(log_unit, {"error in reading namelist cntrl"});
    units::write_line(log_unit, r.message);
    mexit(log_unit, 1);
}

// Values the range table allows alone but not with the other keys or in this build; the same
// refusal as the table's.
void combination_refusals(const Cntrl_locals& l) {
    const auto refuse = [](const std::string& why) {
        units::write_list(log_unit, {"error in reading namelist cntrl"});
        units::write_line(log_unit, "&cntrl: " + why);
        mexit(log_unit, 1);
    };
    if (build::les && mdi.ipol != constants::unset_ipol && mdi.ipol > 0)
        refuse("ipol = " + std::to_string(mdi.ipol) +
               " must be 0 (the LES build has no polarizable model)");
    // The minimiser's cycle count; dynamics never reads it.
    if (mdi.imin != 0 && mdi.maxcyc < 1)
        refuse("maxcyc = " + std::to_string(mdi.maxcyc) +
               " must be at least 1 with imin = " + std::to_string(mdi.imin));
    if (l.ifqnt == 1 && mdi.ntc == 3 && mdi.imin != 0)
        refuse("ntc = 3 must be 1 or 2 with QM/MM (ifqnt = 1)");
    // Moving atoms whose bond forces are left out and that no constraint holds fly apart; AMOEBA
    // brings its own valence terms and sets ntf itself.
    if (mdi.ntc == 1 && mdi.ntf >= 2 && mdi.ntf <= 8 && (mdi.imin == 0 || mdi.imin == 1) &&
        amoeba_mdin::iamoeba != 1)
        refuse("ntf = " + std::to_string(mdi.ntf) +
               " must be 1 with ntc = 1 (the bond forces it leaves out are held by no "
               "constraint)");
}

void scheme_checks() {
    using namespace md_scheme;
    constexpr std::string_view f = "(1x,a,/)";
    if (ischeme == 1) {
        if (ithermostat < 1 || ithermostat > 2)
            stop(f, "Middle scheme: ithermostat is only available for 1-2 for current version");
        if (therm_par < 0.0)
            stop(f, "Middle scheme: therm_par MUST be non-negative");
        if (mdi.ntt > 0)
            stop(f, "Middle scheme: can not be used with ntt > 0");
        if (mdi.ntp > 0)
            stop(f, "Middle scheme: can not be used with ntp > 0");
    } else if (ischeme == 0) {
        if (ithermostat > 0)
            stop(f, "ithermostat should be used with ischeme > 0)");
        if (therm_par > 0.0)
            stop(f, "therm_par should be used with ischeme > 0)");
    } else {
        stop(f, "ischeme is only available for 0-1 for current version");
    }
}

void rism_switch(int irism) {
    velmo_rism_interface::rismprm.irism = irism;
    if (irism == 0)
        return;
    Fixed_text<8> periodic;
    kestro_rism_interface::rism_getperiodicpotential(fio::mdin.trimmed(), periodic);
    if (periodic.blank()) {
        units::write(log_unit, "(a)", {"|non-periodic 3D-RISM Forcing igb=6"});
        mdi.igb = 6;
    } else {
        units::write(log_unit, "(a)", {"|periodic 3D-RISM Forcing igb=0"});
        mdi.igb = 0;
    }
}

void option_warnings(const Cntrl_locals& l) {
    const std::array<std::pair<const char*, double>, 4> retired = {
        {{"dtemp", l.dtemp}, {"dxm", l.dxm}, {"heat", l.heat}, {"timlim", l.timlim}}};
    for (const auto& [name, value] : retired)
        if (value != static_cast<double>(constants::unset_ipol))
            units::write(log_unit, "(/,a,/,a,/)",
                         {"Warning: " + std::string(name) + " has been retired.",
                          "  Check the Retired Namelist Variables Appendix in the manual."});
    const std::array<std::pair<const char*, const Fixed_text<256>*>, 4> other = {
        {{"scmask1", &l.scmask1},
         {"scmask2", &l.scmask2},
         {"timask1", &l.timask1},
         {"timask2", &l.timask2}}};
    for (const auto& [name, value] : other) {
        if (value->blank())
            continue;
        const bool softcore = name[0] == 's';
        units::write(log_unit, "(/,a,/,a,/,a/)",
                     {"Warning: " + std::string(name) + " is a zemtu variable.",
                      "  It is not supported in kestro.",
                      softcore ? "  Check the Softcore Potentials section in the manual."
                               : "  Check the Thermodynamic Integration section in the manual."});
    }
}

void pressure_checks() {
    constexpr std::string_view f = "(/2x,a)";
    if (mdi.csurften != 0) {
        if (mdi.csurften < -3 || mdi.csurften > 3)
            stop(f, "Invalid csurften value. csurften must be between -3 and 3");
        if (boxi.ntb != 2)
            stop(f, "ntb invalid. ntb must be 2 for constant surface tension.");
        if (mdi.ntp < 2)
            stop(f, "ntp invalid. ntp must be 2 or 3 for constant surface tension.");
        if (mdi.ninterface < 2)
            stop(f, "ninterface must be greater than 2 for constant surface tension.");
        if (amoeba_mdin::iamoeba > 0)
            stop(f, "Constant Surface Tension is not compatible with Amoeba Runs.");
        if (pimd_vars::ipimd > 0)
            stop(f, "Constant Surface Tension is not compatible with PIMD Runs.");
    }
    if (mdi.baroscalingdir > 0) {
        if (mdi.baroscalingdir > 3)
            stop(f, "Invalid baroscalingdir value. baroscalingdir must be between 0 and 3");
        if (boxi.ntb != 2)
            stop(f, "ntb invalid. ntb must be 2 for directional pressure scaling.");
        if (mdi.ntp != 2)
            stop(f, "ntp invalid. ntp must be 2 for directional pressure scaling.");
    }
    if (mdi.barostat == 2 && mdi.ntp > 0) {
        bool failed = false;
        auto report = [&](bool bad, std::string_view message) {
            if (!bad)
                return;
            units::write(log_unit, f, {message});
            failed = true;
        };
        // Every refusal of the list is the stop's message.
        units::begin_message(log_unit);
        report(amoeba_mdin::iamoeba != 0, "AMOEBA is not compatible with the MC Barostat");
        report(pimd_vars::ipimd != 0, "PIMD is not compatible with the MC Barostat");
        report(mdi.icfe != 0, "TI is not compatible with the MC Barostat");
        report(build::les, "LES is not compatible with the MC Barostat");
        if (failed)
            mexit(log_unit, 1);
        units::end_message(log_unit);
    }
}

void accelerated_md() {
    using namespace amd_mod;
    if (iamd > 0) {
        const bool windowed = w_amd >= 1;
        if (iamd == 1) {
            ethreshd = alphad = 0.0;
            if (windowed)
                ethreshd_w = alphad_w = 0.0;
        } else if (iamd == 2) {
            ethreshp = alphap = 0.0;
            if (windowed)
                ethreshp_w = alphap_w = 0.0;
        }
        if (windowed)
            units::write(log_unit, "(a,i3)",
                         {"| Using Windowed Accelerated MD (wAMD) LOWERING BARRIERS to enhance "
                          "sampling w_amd =",
                          w_amd});
        else
            units::write(
                log_unit, "(a,i3)",
                {"| Using Accelerated MD (AMD) RASING VALLEYS to enhance sampling iamd =", iamd});
        units::write(log_unit, "(a,2f22.12)",
                     {"| AMD boost to total energy: EthreshP,alphaP", ethreshp, alphap});
        units::write(log_unit, "(a,2f22.12)",
                     {"| AMD boost to dihedrals: EthreshD,alphaD", ethreshd, alphad});
        if (windowed) {
            units::write(log_unit, "(a,2f22.12)",
                         {"| AMD extra parameters boost to total energy: EthreshP_w,alphaP_w",
                          ethreshp_w, alphap_w});
            units::write(log_unit, "(a,2f22.12)",
                         {"| AMD extra parameters boost to dihedrals: EthreshD_w,alphaD_w",
                          ethreshd_w, alphad_w});
        }
    }
    if (scaledmd_mod::scaledmd > 0) {
        units::write(log_unit, "(a,i3)",
                     {"| Using Scaled MD to enhance sampling scaledMD =", scaledmd_mod::scaledmd});
        units::write(log_unit, "(a,f22.12)",
                     {"| scaledMD scaling factor lambda: ", scaledmd_mod::scaledmd_lambda});
    }
}

void method_readers(const Groups& groups) {
    sebomd_module::sebomd_namelist_default();
    if (groups.sebomd) {
        units::rewind(mdin_unit);
        sebomd_module::read_sebomd_namelist();
    }
    if (amoeba_mdin::iamoeba == 1) {
        if (!fio::mdin_amoeba) {
            units::write_list(log_unit, {" iamoeba is set but the &amoeba namelist was not found"});
            mexit(log_unit, 1);
        }
        units::rewind(mdin_unit);
        amoeba_mdin::amoeba_read_mdin(mdin_unit);
        amoeba_mdin::amoeba_check_cntrl();
    }
    if (pol_gauss_mdin::ipgm == 1) {
        if (!fio::mdin_pol_gauss) {
            units::write_list(log_unit, {" ipgm is set but the &pol_gauss namelist was not found"});
            mexit(log_unit, 1);
        }
        pol_gauss_mdin::pol_gauss_read_mdin(mdin_unit);
    }
    auto& nmr1 = restraints::nmr1;
    if (nmr1.jar == 1)
        nmr1.nmropt = 1;
    restraints::nmrstf.nmr_int_len = 0;
    restraints::nmrstf.nmr_real_len = 0;
    if (nmr1.nmropt > 0) {
        std::int32_t count = 0, ierr = 0;
        restlx(mdin_unit, mdi.imin == 1 ? 0 : 1, count, mdr.dt, log_unit, ierr);
    }
    if (zund_mod::zund_do_calc > 0 && mdi.ntc != 1) {
        units::write(log_unit, "(a,a)", {"| ERROR:   zund_do_calc == 1,"});
        for (const char* line : {"      and ntc != 1.", "      Current thinking is that SHAKE and ",
                                 "      ZUND do not mix well, consider setting ntc = 1, ntf = 1,",
                                 "      and dt = 0.001."})
            units::write(log_unit, "(a)", {line});
        mexit(log_unit, 1);
    }
}

void water_names(const Cntrl_locals& l) {
    option_pass::default_water_names();
    const std::array<const Word4*, 4> given = {&l.watnam, &l.owtnm, &l.hwtnm1, &l.hwtnm2};
    for (std::size_t k = 0; k < given.size(); ++k)
        if (!given[k]->blank())
            mds.water_names[k] = *given[k];
}

// The Ewald set-up with the box of the input coordinates; an AMOEBA run's sectioned file gives
// its unit-cell section, or without a periodic box the extents of its positions.
void load_ewald_info_of_input() {
    const std::string_view inpcrd = fio::inpcrd.trimmed();
    if (build::les || amoeba_mdin::iamoeba != 1 || !amoeba_check_newstyle_inpcrd(inpcrd)) {
        ewald::load_ewald_info(inpcrd, mdi.ntp, mdi.csurften);
        return;
    }
    if (boxi.ntb == 0) {
        ewald::given_extents = amoeba_runmd::am_runmd_coordinate_extents(inpcrd);
        ewald::load_ewald_info(inpcrd, mdi.ntp, mdi.csurften);
        return;
    }
    double a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
    amoeba_runmd::am_runmd_get_ucell_info(inpcrd, a, b, c, alpha, beta, gamma);
    ewald::fill_ucell_from_file(inpcrd, a, b, c, alpha, beta, gamma);
    ewald::load_ewald_info(mdi.ntp, mdi.csurften);
}

// A restart copied over the input in place (a file mounted by itself) and cut short starts with
// the torn mark, and the whole new one is beside it: the run reads that one and says so.
void pass_over_torn_input() {
    const std::string name = fio::inpcrd.str();
    if (name.empty() || !torn_in_place(name))
        return;
    const std::string whole = run_files::link_target(name) + ".tmp";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(whole, ec) || torn_in_place(whole)) {
        units::write_line(log_unit, " kestro: the coordinates (-c) \"" + name +
                                        "\" are torn: a restart copied over them in place was "
                                        "cut short, and no whole \"" +
                                        whole + "\" is beside them; no step was run");
        mexit(log_unit, 1);
    }
    units::write_line(log_unit, "| INPCRD \"" + name +
                                    "\" is torn (a restart copied over it in place was cut "
                                    "short): reading the whole restart \"" +
                                    whole + "\" beside it");
    fio::inpcrd = whole;
}

} // namespace

void mdread1() {
    open_files();
    write_head();
    pass_over_torn_input();
    nmr::echoin(mdin_unit, log_unit);
    read_title();

    Cntrl_locals locals;
    option_pass::run_option_defaults();
    cntrl_local_defaults(locals);
    const Groups groups = scan_groups();
    if (!groups.cntrl)
        stop("(1x,a,/)", "Could not find cntrl namelist: " + missing_cntrl());
    read_cntrl(locals);
    combination_refusals(locals);

    option_pass::restart_interval();
    option_pass::couple_gb_pb();
    if (fio::plumed == 1) {
        units::write(log_unit, "(1x,a,/)", {"PLUMED is on"});
        // The name in its 256 columns of old, or whole when it is longer.
        std::string plumed_name(fio::plumedfile.trimmed());
        plumed_name.resize(std::max<std::size_t>(plumed_name.size(), 256), ' ');
        units::write(log_unit, "(1x,a,a,/)", {"PLUMEDfile is ", plumed_name});
    }
    if (locals.ifqnt == constants::no_input_value) {
        locals.ifqnt = 0;
        if (groups.qmmm)
            units::write(log_unit, "(1x,a,/)",
                         {"| WARNING qmmm namelist found, but ifqnt was not set! QMMM NOT "
                          "active."});
    }
    scheme_checks();
    option_pass::periodicity_markers();
    rism_switch(locals.irism);
    if (!option_pass::qmmm_switches(locals.ifqnt))
        mexit(log_unit, 1);
    if (groups.lmod) {
        units::rewind(mdin_unit);
        lmod_driver::read_lmod_namelist();
    }
    if (groups.dprc) {
        units::rewind(mdin_unit);
        dprcmod::dprc_read_mdin(mdin_unit);
    }

    units::write(log_unit, "(/80('-')/'   1.  RESOURCE   USE: ',/80('-')/)", {});
    option_warnings(locals);
    pressure_checks();
    printflags();
    // The file a box was read from belongs to this set-up only.
    ewald::box_file = {};
    if (mdi.igb == 0 && mdi.ipb == 0)
        load_ewald_info_of_input();
    option_pass::ips_switches();
    emap::temap = locals.iemap > 0;
    accelerated_md();
    option_pass::gb_constants();
    if (mdi.ipb != 0 || mdi.igb == 10)
        poisson_boltzmann::pb_read();
    method_readers(groups);
    pol_gauss_mdin::pgm_list_setup();
    amoeba_mdin::amoeba_list_setup();
    water_names(locals);
}

} // namespace kestro
