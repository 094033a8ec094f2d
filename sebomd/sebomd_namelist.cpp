/*
 * Manages the SEBOMD options in sebomd_obj: defaults, the &sebomd input group, derived values, the
 * printed summary and the checks. The defaults go in before the group is read, since reading lays
 * the input over them. sebomd_write_info is more than a report: it derives ctype and may fill in
 * peptk, so it has to run before those values are used. An option that is refused is reported on
 * unit 6 and ends the run through mexit. sebomd_setup and sebomd_options_unset deal with the state
 * before a run is configured.
 */
#include "sebomd/sebomd_namelist.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_arrays.h"
#include "kestro/core/sebomd_module.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/se_records.h"

namespace kestro::sebomd_module {

namespace {
constexpr int log_unit = 6;
constexpr int mdin_unit = 5;
} // namespace

// Sets the input options only; do_sebomd and iflag belong to sebomd_setup.
void sebomd_namelist_default() {
    Sebomd_structure& s = sebomd_obj;
    s.hamiltonian = "PM3";
    s.modif = "none";
    s.method = 0;
    s.ncore = 1;
    s.dbuff1 = 6.0;
    s.dbuff2 = 0.0;
    s.charge = 0;
    s.longrange = 0;
    s.fullscf = 0;
    s.ntwc = 0;
    s.ntwb = 0;
    s.ntwh = 0;
    s.chtype = 0;
    s.chewald = 0;
    s.screen = 0;
    s.guess = 0;
    s.pdump = 0;
    s.ipolyn = 1;
    s.nresidue = 0;
    s.iprec = 4;
    s.dpmax = static_cast<double>(1.0e-7f); // a single-precision constant, widened
    s.diag_routine = 3; // dsyevd: the heats of dsyev, in a fraction of its time on large systems
    s.charge_out = "sebomd.chg";
    s.bond_order_out = "sebomd.bnd";
    s.bocut = 0.01;
    s.lambda = 1.0;
    s.peptcorr = 0;
    s.peptk = 0.0;
    s.debugmsg = 0;
    s.debugforces = 0;
}

void read_sebomd_namelist() {
    Sebomd_structure& s = sebomd_obj;
    option_group::Group g("sebomd");
    // Ties each input name to its field. A new option needs an entry here, a default in
    // sebomd_namelist_default and a term in sebomd_options_unset; a real one also belongs in the
    // finite-number check below.
    g.add("hamiltonian", s.hamiltonian)
        .add("modif", s.modif)
        .add("ncore", s.ncore)
        .add("dbuff1", s.dbuff1)
        .add("dbuff2", s.dbuff2)
        .add("charge_out", s.charge_out)
        .add("bond_order_out", s.bond_order_out)
        .add("lambda", s.lambda)
        .add("peptk", s.peptk)
        .add("method", s.method)
        .add("charge", s.charge)
        .add("longrange", s.longrange)
        .add("fullscf", s.fullscf)
        .add("ntwc", s.ntwc)
        .add("ntwb", s.ntwb)
        .add("chtype", s.chtype)
        .add("chewald", s.chewald)
        .add("screen", s.screen)
        .add("guess", s.guess)
        .add("pdump", s.pdump)
        .add("ipolyn", s.ipolyn)
        .add("nresidue", s.nresidue)
        .add("ntwh", s.ntwh)
        .add("iprec", s.iprec)
        .add("peptcorr", s.peptcorr)
        .add("debugmsg", s.debugmsg)
        .add("debugforces", s.debugforces)
        .add("diag_routine", s.diag_routine)
        .add("dpmax", s.dpmax)
        .add("bocut", s.bocut);
    const option_group::Result r = option_group::read(mdin_unit, g);
    // Only a read error stops the run here; with any other status the values are used as they
    // stand.
    if (r.status == option_group::Status::read_error) {
        units::write_list(log_unit, {"Error reading &sebomd namelist"});
        units::write_line(log_unit, r.message);
        mexit(log_unit, 1);
    }
    // The group reader takes nan and inf as numbers; none of these options means anything then.
    const std::pair<std::string_view, double> reals[] = {{"dbuff1", s.dbuff1}, {"dbuff2", s.dbuff2},
                                                         {"lambda", s.lambda}, {"peptk", s.peptk},
                                                         {"dpmax", s.dpmax},   {"bocut", s.bocut}};
    for (const auto& [name, value] : reals)
        if (!std::isfinite(value)) {
            units::write_line(log_unit, std::string(name) + " in &sebomd must be a finite number");
            mexit(log_unit, 1);
        }
}

namespace {

// Does not return, so code after a call may rely on the condition having passed. Messages of
// several lines print the earlier ones first.
[[noreturn]] void option_error(std::string_view line) {
    units::write_line(log_unit, line);
    mexit(log_unit, 1);
}

} // namespace

void sebomd_write_info() {
    Sebomd_structure& s = sebomd_obj;
    // The position in this list is the value of ctype: none is 0, PIF2 is 1 and MAIS2 is 4.
    // Reordering the names would change which correction a keyword selects; a new one goes at the
    // end.
    static constexpr std::array<std::string_view, 5> models{"none", "PIF2", "PIF3", "MAIS1",
                                                            "MAIS2"};
    const std::string_view modif = s.modif.trimmed();
    const auto model = std::find(models.begin(), models.end(), modif);
    if (model == models.end()) {
        units::write_line(log_unit, "");
        option_error("ERROR: modif keyword '" + std::string(modif) + "' IS NOT RECOGNIZED");
    }
    s.ctype = static_cast<std::int32_t>(model - models.begin());

    const std::string_view ham = s.hamiltonian.trimmed();
    // A peptk of 0 counts as not given, so an explicit 0 in the input is replaced too. PM3 with
    // peptcorr = 1 gets 9.8526, whereas RM1 has no default and ends the run unless peptk is set.
    // This comes before the printing, so the summary shows the value in use.
    if (s.peptcorr != 0 && s.peptk == 0.0) {
        if (ham == "AM1")
            s.peptk = 5.9864;
        else if (ham == "PM3")
            s.peptk = 9.8526;
        else if (ham == "MNDO")
            s.peptk = 6.1737;
        else {
            units::write_line(log_unit, "ERROR: no default peptidic correction value for " +
                                            std::string(ham) + " hamiltonian");
            option_error("Please provide one with the peptk keyword");
        }
    }

    // Fits a keyword into ten columns: PM3 gets seven blanks in front, AM1/d-PhoT fills the field
    // exactly, and anything longer is cut to its first ten characters.
    const auto right10 = [](std::string_view t) {
        return t.size() >= 10 ? std::string(t.substr(0, 10))
                              : std::string(10 - t.size(), ' ') + std::string(t);
    };
    const std::string dashes(80, '-');
    units::write_line(log_unit, "");
    units::write_line(log_unit, dashes);
    units::write_line(log_unit, "   SEBOMD  DATA  FOR  THE  RUN");
    units::write_line(log_unit, dashes);
    units::write_line(log_unit, "");
    units::write(log_unit,
                 "(5x,'hamiltonian =',a,', modif = ',a,',  longrange   =',i10,"
                 "',  method      =',i10)",
                 {right10(ham), right10(modif), s.longrange, s.method});
    // The core size and buffers describe the subsystems, so they are left out for method 0, the
    // whole system.
    if (s.method > 0)
        units::write(log_unit,
                     "(5x,'ncore       =',i10,',  dbuff1      =',f10.4,',  dbuff2      =',f10.4)",
                     {s.ncore, s.dbuff1, s.dbuff2});
    units::write(log_unit,
                 "(5x,'charge      =',i10,',  dpmax       =',e10.3,',  fullscf     =',i10)",
                 {s.charge, s.dpmax, s.fullscf});
    units::write(log_unit, "(5x,'ipolyn      =',i10,',  pdump       =',i10,',  guess       =',i10)",
                 {s.ipolyn, s.pdump, s.guess});
    // The charge option shown depends on longrange: chtype for 1, chewald for 4, neither for other
    // values.
    if (s.longrange == 1)
        units::write(log_unit,
                     "(5x,'ntwc        =',i10,',  chtype      =',i10,',  screen      =',i10,"
                     "',  ntwh        =',i10)",
                     {s.ntwc, s.chtype, s.screen, s.ntwh});
    else if (s.longrange == 4)
        units::write(log_unit,
                     "(5x,'ntwc        =',i10,',  chewald     =',i10,',  screen      =',i10,"
                     "',  ntwh        =',i10)",
                     {s.ntwc, s.chewald, s.screen, s.ntwh});
    else
        units::write(log_unit,
                     "(5x,'ntwc        =',i10,',  screen      =',i10,',  ntwh        =',i10)",
                     {s.ntwc, s.screen, s.ntwh});
    units::write(log_unit,
                 "(5x,'ntwb        =',i10,',  bocut        =',f8.4,',  bond_order_out =',a)",
                 {s.ntwb, s.bocut, s.bond_order_out.str()});
    units::write(log_unit, "(5x,'peptcorr    =',i10,', peptk =',f10.4)", {s.peptcorr, s.peptk});
    units::write_line(log_unit, "");
}

// Changes nothing in the record. The first option that fails ends the run, so a user with several
// wrong options sees one message at a time.
void sebomd_check_options() {
    const Sebomd_structure& s = sebomd_obj;
    if (s.method > 3)
        option_error("method keyword in &sebomd can only be equal to 0, 1, 2 or 3");
    if (s.longrange > 4)
        option_error("longrange keyword in &sebomd can't be greater than 4");
    if (s.fullscf > 1)
        option_error("fullscf keyword in &sebomd can't be greater than 1");
    if (s.screen > 2)
        option_error("screen keyword in &sebomd can't be greater than 2");
    // A misspelt Hamiltonian would otherwise run silently as PM3.
    static constexpr std::array<std::string_view, 7> hamiltonians{
        "MNDO", "AM1", "PM3", "RM1", "AM1/d-PhoT", "AM1/d-CB1", "PM3PDDG"};
    const std::string_view ham = s.hamiltonian.trimmed();
    // The match is exact, letter case included. The message spells the names out again, so it must
    // change together with the list.
    if (std::find(hamiltonians.begin(), hamiltonians.end(), ham) == hamiltonians.end())
        option_error("hamiltonian keyword in &sebomd '" + std::string(ham) +
                     "' is not one of MNDO, AM1, PM3, RM1, AM1/d-PhoT, AM1/d-CB1, PM3PDDG");
    sebomd_check_option_ntp();
}

// Looks at the engine's pressure settings, not at sebomd_obj, so these must be set beforehand.
// With ntp = 0 any barostat passes; with ntp = 1 only barostat = 2 does, and barostat = 1 ends the
// run.
void sebomd_check_option_ntp() {
    const auto& mdi = run_options::mdi;
    if (mdi.ntp > 0 && mdi.barostat != 2) {
        units::write_list(log_unit,
                          {"SEBOMD Error: ntp = ", mdi.ntp, " and barostat = ", mdi.barostat});
        option_error("only MC Barostat is allowed for NPT simulations");
    }
}

// With do_sebomd at 0, sebomd_step_requests does nothing until SEBOMD is switched on, and iflag 0
// makes the next sebomd_force_energy begin with a set-up call instead of reusing an earlier one.
void sebomd_setup() {
    sebomd::reset_records();
    sebomd_arrays::cleanup_sebomd_arrays();
    sebomd_obj.do_sebomd = 0;
    sebomd_obj.iflag = 0;
}

// True only while every input option is still zero or blank. One value is enough to make it false,
// so it is false after sebomd_namelist_default, which sets ncore to 1. The reals are compared
// exactly because the test is for untouched fields, not small values.
bool sebomd_options_unset() {
    const Sebomd_structure& s = sebomd_obj;
    // A text field counts as blank when it holds only padding or starts with a null character, as
    // zero-filled storage does. The emptiness test comes first, so t[0] is not read from an empty
    // view.
    const auto blank = [](std::string_view t) { return trim_right(t).empty() || t[0] == '\0'; };
    return blank(s.hamiltonian.view()) && blank(s.modif.view()) && s.ncore == 0 &&
           s.dbuff1 == 0.0 && s.dbuff2 == 0.0 && blank(s.charge_out.view()) &&
           blank(s.bond_order_out.view()) && s.lambda == 0.0 && s.peptk == 0.0 && s.dpmax == 0.0 &&
           s.bocut == 0.0 && s.method == 0 && s.charge == 0 && s.longrange == 0 && s.fullscf == 0 &&
           s.ntwc == 0 && s.ntwb == 0 && s.chtype == 0 && s.chewald == 0 && s.screen == 0 &&
           s.guess == 0 && s.pdump == 0 && s.ipolyn == 0 && s.nresidue == 0 && s.ntwh == 0 &&
           s.iprec == 0 && s.peptcorr == 0 && s.debugmsg == 0 && s.debugforces == 0 &&
           s.diag_routine == 0;
}

} // namespace kestro::sebomd_module
