// The `rism` option group: defaults, reading, checks, the merge of a caller's record, the
// early read of the periodic potential and the run-log echo.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>

#include "kestro/core/option_group.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "rism/rism_file_names.h"
#include "rism/rism_periodic.h"
#include "rism/rism_report.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::kestro_rism_interface {

namespace vri = velmo_rism_interface;
namespace rr = rism_report_c;
namespace sm = safemem;

namespace {

constexpr int log_unit = 6;
constexpr double kb = 0.0019872158728366637; // kcal/(mol K)

// What the group reads: the record, both lists as ten entries and the variables outside it.
struct Group_values {
    vri::Rismprm_rec* prm;
    std::array<vri::Closure_name, vri::list_entries> closure{};
    std::array<double, vri::list_entries> tolerance{};
    Fixed_text<8> periodic;
    Fixed_text<256>* volfmt;
    std::int32_t pa_orient = 0;
    std::int32_t rmsd_orient = 0;
};

option_group::Group rism_group(Group_values& v) {
    vri::Rismprm_rec& p = *v.prm;
    option_group::Group g("rism");
    g.add_array("closure", std::span(v.closure))
        .add("closureorder", p.closureorder)
        .add_array("uccoeff", std::span(p.uccoeff))
        .add("entropicdecomp", p.entropicdecomp)
        .add("polardecomp", p.polardecomp)
        .add("gfcorrection", p.gfcorrection)
        .add("pcpluscorrection", p.pcpluscorrection)
        .add("biaspotential", p.biaspotential)
        .add("asympcorr", p.asympcorr)
        .add("periodic", v.periodic)
        .add("buffer", p.buffer)
        .add_array("grdspc", std::span(p.grdspc))
        .add("solvcut", p.solvcut)
        .add_array("ng3", std::span(p.ng3))
        .add_array("solvbox", std::span(p.solvbox))
        .add_array("tolerance", std::span(v.tolerance))
        .add("mdiis_del", p.mdiis_del)
        .add("mdiis_nvec", p.mdiis_nvec)
        .add("mdiis_method", p.mdiis_method)
        .add("mdiis_restart", p.mdiis_restart)
        .add("maxstep", p.maxstep)
        .add("npropagate", p.npropagate)
        .add("stoponfail", p.stoponfail)
        .add("centering", p.centering)
        .add("zerofrc", p.zerofrc)
        .add("apply_rism_force", p.apply_rism_force)
        .add("pa_orient", v.pa_orient)
        .add("rmsd_orient", v.rmsd_orient)
        .add("rismnrespa", p.rismnrespa)
        .add("treedcf", p.treedcf)
        .add("treetcf", p.treetcf)
        .add("treecoulomb", p.treecoulomb)
        .add("treedcfmac", p.treedcfmac)
        .add("treetcfmac", p.treetcfmac)
        .add("treecoulombmac", p.treecoulombmac)
        .add("treedcforder", p.treedcforder)
        .add("treetcforder", p.treetcforder)
        .add("treecoulomborder", p.treecoulomborder)
        .add("treedcfn0", p.treedcfn0)
        .add("treetcfn0", p.treetcfn0)
        .add("treecoulombn0", p.treecoulombn0)
        .add("asympkspacetolerance", p.asympkspacetolerance)
        .add("chargesmear", p.chargesmear)
        .add("ljtolerance", p.ljtolerance)
        .add("molreconstruct", p.molreconstruct)
        .add("fcestride", p.fcestride)
        .add("fcecut", p.fcecut)
        .add("fcenbasis", p.fcenbasis)
        .add("fcenbase", p.fcenbase)
        .add("fcecrd", p.fcecrd)
        .add("fceweigh", p.fceweigh)
        .add("fcetrans", p.fcetrans)
        .add("fcesort", p.fcesort)
        .add("fceifreq", p.fceifreq)
        .add("fcentfrcor", p.fcentfrcor)
        .add("fceenormsw", p.fceenormsw)
        .add("fcewrite", p.fcewrite)
        .add("fceread", p.fceread)
        .add("write_thermo", p.write_thermo)
        .add("saveprogress", p.saveprogress)
        .add("ntwrism", p.ntwrism)
        .add("verbose", p.verbose)
        .add("progress", p.progress)
        .add("volfmt", *v.volfmt)
        .add("selftest", p.selftest);
    return g;
}

// Reads the group from the start of `unit`; a missing or malformed group ends the run as the
// other groups of the option file do.
void read_group(int unit, Group_values& v) {
    units::rewind(unit);
    const option_group::Result r = option_group::read(unit, rism_group(v));
    if (r.ok())
        return;
    units::write_list(log_unit, {"error in reading namelist rism"});
    units::write_line(log_unit, r.status == option_group::Status::not_found
                                    ? "&rism: the option file has no &rism group"
                                    : r.message);
    mexit(log_unit, 1);
}

std::string trimmed(std::span<const char> s) {
    std::string t(s.begin(), s.end());
    const std::size_t end = t.find_last_not_of(' ');
    t.resize(end == std::string::npos ? 0 : end + 1);
    return t;
}

std::int32_t nclosures() {
    return static_cast<std::int32_t>(vri::closurelist.size());
}

std::int32_t ntolerances() {
    return static_cast<std::int32_t>(vri::tolerancelist.size());
}

void set_closure(std::int32_t i, std::string_view name) {
    std::span<char> c = vri::closurelist(i);
    std::fill(c.begin(), c.end(), ' ');
    std::copy_n(name.begin(), std::min(name.size(), c.size()), c.begin());
}

// The label of an echo item: its text and 16 blanks, cut by the field.
std::string label(std::string_view text) {
    return std::string(text) + std::string(16, ' ');
}

// A NaN of its own payload marks an entry the group did not give: the reader's "nan" is another.
const double not_given = std::bit_cast<double>(std::uint64_t{0x7ff8'0000'0000'4b52});
bool is_not_given(double v) {
    return std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(not_given);
}

} // namespace

int open_option_file(std::string_view file, int unit, bool& opened) {
    const std::string name(file);
    const int open_unit = units::unit_by_name(name);
    opened = open_unit < 0;
    if (!opened)
        return open_unit;
    errno = 0;
    if (!units::open(unit, name, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        rr::error_i("(a, i4)", "opening " + name + "failed. IOSTAT=", errno != 0 ? errno : 2);
    return unit;
}

void close_option_file(int unit, bool opened) {
    if (opened)
        units::close(unit);
    else
        units::rewind(unit);
}

void defaults() {
    vri::Rismprm_rec& p = vri::rismprm;
    p.closureorder = 1;
    p.uccoeff = {0.0, 0.0, 0.0, 0.0};
    p.entropicdecomp = 0;
    p.polardecomp = 0;
    p.gfcorrection = 0;
    p.pcpluscorrection = 0;
    p.biaspotential = 0.0;
    p.asympcorr = true;
    p.buffer = 14.0;
    p.grdspc = {0.5, 0.5, 0.5};
    p.solvcut = -1.0;
    p.ng3 = {-1, -1, -1};
    p.solvbox = {-1.0, -1.0, -1.0};
    p.mdiis_del = 0.7;
    p.mdiis_nvec = 5;
    p.mdiis_method = 2;
    p.mdiis_restart = 10.0;
    p.maxstep = 10000;
    p.npropagate = 5;
    p.stoponfail = true;
    p.centering = vri::unset_int;
    p.zerofrc = 1;
    p.apply_rism_force = 1;
    p.rismnrespa = 1;
    p.treedcf = true;
    p.treetcf = true;
    p.treecoulomb = false;
    p.treedcfmac = p.treetcfmac = p.treecoulombmac = 0.1;
    p.treedcforder = p.treetcforder = p.treecoulomborder = 2;
    p.treedcfn0 = p.treetcfn0 = p.treecoulombn0 = 500;
    p.asympkspacetolerance = -1.0;
    p.chargesmear = 1.0;
    p.ljtolerance = -1.0;
    p.molreconstruct = false;
    p.fcestride = 0;
    p.fcecut = 9999.0;
    p.fcenbasis = 20;
    p.fcenbase = 20;
    p.fcecrd = 0;
    p.fceweigh = 0;
    p.fcetrans = 0;
    p.fcesort = 0;
    p.fceifreq = 1;
    p.fcentfrcor = 0;
    p.fceenormsw = 0.0;
    p.fcewrite = 0;
    p.fceread = 0;
    p.write_thermo = 1;
    p.saveprogress = 0;
    p.ntwrism = -1;
    p.verbose = 0;
    p.progress = 1;
    p.selftest = false;
    vri::periodicpotential = Fixed_text<8>();
    vri::volfmt = Fixed_text<256>("mrc");
    vri::pa_orient = 0;
    vri::rmsd_orient = 0;
    vri::closurelist =
        sm::safemem_realloc_1d_character(vri::closurelist, 8, vri::list_entries, false);
    for (std::int32_t i = 1; i <= vri::list_entries; ++i)
        set_closure(i, i == 1 ? "KH" : "");
    vri::tolerancelist = sm::safemem_realloc_1d_real(vri::tolerancelist, vri::list_entries, false);
    for (std::int32_t i = 1; i <= vri::list_entries; ++i)
        vri::tolerancelist(i) = i == 1 ? 1.0e-5 : vri::unset_tolerance;
}

void read_namelist(int unit) {
    Group_values v{&vri::rismprm, {}, {}, {}, &vri::volfmt};
    v.periodic = vri::periodicpotential;
    v.pa_orient = vri::pa_orient;
    v.rmsd_orient = vri::rmsd_orient;
    const std::int32_t nc = std::min(nclosures(), vri::list_entries);
    const std::int32_t nt = std::min(ntolerances(), vri::list_entries);
    for (std::int32_t i = 1; i <= vri::list_entries; ++i) {
        v.closure[static_cast<std::size_t>(i - 1)] =
            i <= nc ? vri::Closure_name(trimmed(vri::closurelist(i))) : vri::Closure_name();
        v.tolerance[static_cast<std::size_t>(i - 1)] =
            i <= nt ? vri::tolerancelist(i) : vri::unset_tolerance;
    }
    // grdspc = 0.8 means 0.8 along every axis: the entries after the last one given take its
    // value; given none, the spacing keeps its value.
    vri::Rismprm_rec& p = vri::rismprm;
    const std::array<double, 3> spacing = p.grdspc;
    p.grdspc.fill(not_given);
    read_group(unit, v);
    const bool first_given = !is_not_given(p.grdspc[0]);
    for (std::size_t i = 0; i < p.grdspc.size(); ++i)
        if (is_not_given(p.grdspc[i]))
            p.grdspc[i] = first_given ? p.grdspc[i - 1] : spacing[i];
    vri::closurelist =
        sm::safemem_realloc_1d_character(vri::closurelist, 8, vri::list_entries, false);
    vri::tolerancelist = sm::safemem_realloc_1d_real(vri::tolerancelist, vri::list_entries, false);
    for (std::int32_t i = 1; i <= vri::list_entries; ++i) {
        set_closure(i, v.closure[static_cast<std::size_t>(i - 1)].trimmed());
        vri::tolerancelist(i) = v.tolerance[static_cast<std::size_t>(i - 1)];
    }
    vri::periodicpotential = v.periodic;
    vri::pa_orient = v.pa_orient;
    vri::rmsd_orient = v.rmsd_orient;
    if (p.centering == vri::unset_int)
        p.centering = vri::periodicpotential.blank() ? 1 : 0;
    if (p.solvcut < 0.0)
        p.solvcut = p.buffer;
}

void rism_getperiodicpotential(std::string_view mdin, Fixed_text<8>& periodic) {
    constexpr int option_unit = 55;
    bool opened = false;
    const int unit = open_option_file(mdin, option_unit, opened);
    vri::Rismprm_rec scratch;
    Group_values v{&scratch, {}, {}, {}, &vri::volfmt};
    read_group(unit, v);
    close_option_file(unit, opened);
    periodic = v.periodic;
}

void sanity_check() {
    vri::Rismprm_rec& p = vri::rismprm;
    // The reader takes "nan" and "inf": no real option may reach the box, the grid or the solver
    // without being a number.
    const std::pair<const char*, std::span<const double>> reals[] = {
        {"buffer", {&p.buffer, 1}}, // first: a negative solvcut was given its value
        {"solvcut", {&p.solvcut, 1}},
        {"grdspc", p.grdspc},
        {"solvbox", p.solvbox},
        {"mdiis_del", {&p.mdiis_del, 1}},
        {"mdiis_restart", {&p.mdiis_restart, 1}},
        {"fcecut", {&p.fcecut, 1}},
        {"fceenormsw", {&p.fceenormsw, 1}},
        {"uccoeff", p.uccoeff},
        {"biaspotential", {&p.biaspotential, 1}},
        {"treedcfmac", {&p.treedcfmac, 1}},
        {"treetcfmac", {&p.treetcfmac, 1}},
        {"treecoulombmac", {&p.treecoulombmac, 1}},
        {"asympkspacetolerance", {&p.asympkspacetolerance, 1}},
        {"ljtolerance", {&p.ljtolerance, 1}},
        {"chargesmear", {&p.chargesmear, 1}},
        {"tolerance", vri::tolerancelist.flat()}};
    for (const auto& [key, values] : reals)
        for (const double v : values)
            if (!std::isfinite(v))
                rr::error(std::string("'") + key + "' is not a finite number");
    const bool periodic = !vri::periodicpotential.blank();
    if (periodic) {
        const std::string_view pp = vri::periodicpotential.trimmed();
        if (pp != "ewald" && pp != "ewaldn" && pp != "pme" && pp != "pmen")
            rr::error(
                "Only 'ewald', 'ewaldn', 'pme' and 'pmen' periodic potentials are supported.");
        p.asympcorr = false;
    }
    if (p.buffer < 0.0) {
        if (*std::min_element(p.ng3.begin(), p.ng3.end()) < 0)
            rr::error("if buffer < 0 ng3 (grid size) must be set.");
        if (*std::min_element(p.solvbox.begin(), p.solvbox.end()) < 0.0)
            rr::error("if buffer < 0 solvbox must be set.");
        if (p.solvcut < 0.0 && periodic)
            rr::error("solvcut must be >= 0.");
        if (p.ng3[0] % 2 != 0)
            rr::error_i("(a,i8)", "'ng3' must have an even x count in a fixed box. Got", p.ng3[0]);
    } else {
        if (p.buffer == 0.0 && p.ljtolerance == 0.0)
            rr::error("buffer and ljTolerance cannot both be 0.");
        for (const double s : p.grdspc)
            if (!(s > 0.0))
                rr::error_r("(a,1p,e12.4)", "'grdspc' must be > 0 in a variable box. Got", s);
    }
    const std::string_view fmt = vri::volfmt.trimmed();
    if (fmt != "ccp4" && fmt != "mrc" && fmt != "dx" && fmt != "xyzv")
        rr::error("Only 'mrc', 'ccp4', 'dx', and 'xyzv' volumetric data formats are supported");
    if (p.centering < -4 || p.centering > 4)
        rr::error("Centering must be between -4 and 4");
    // A box sized from the solute (buffer > 0) is laid around the centred solute; uncentred, the
    // solute stays where its coordinates put it, partly or wholly off the box. A fixed box
    // (solvbox) is the caller's, and a solute outside it is refused when the box is built.
    if (p.centering == 0 && vri::periodicpotential.blank() && p.buffer > 0.0)
        rr::error("centering = 0 leaves the solute off the solvent box sized by buffer: use "
                  "centering = 1 or 2 (or -1 or -2 to centre once), or a fixed box (buffer < 0 "
                  "with solvbox) that holds the solute");
    if ((p.centering < -2 || p.centering > 2) && p.fcestride > 0)
        rr::error("CENTERING must be between -2 and 2 when FCESTRIDE > 0");
    if (p.entropicdecomp == 1 && !rism3d_solvent_c::rism3d_solvent_cancalc_dt(vri::solvent))
        rr::warn("cannot perform temperature derivative. No 1D-RISM temperature derivative data "
                 "found");
    if (p.entropicdecomp != 1 && (!vri::solvationenergyfile.blank() || !vri::entropyfile.blank()))
        rr::error("Solvation energy and entropy maps require energy/entropy decomposition");
    if (p.mdiis_method < 0 || p.mdiis_method > 2)
        rr::error_i("(a,i8)", "'mdiis_method' must be 0, 1 or 2. Got", p.mdiis_method);
    if (p.mdiis_nvec < (p.mdiis_method == 1 ? 2 : 1))
        rr::error_i("(a,i8)",
                    p.mdiis_method == 1 ? "'mdiis_nvec' must be >= 2 with mdiis_method 1. Got"
                                        : "'mdiis_nvec' must be >= 1. Got",
                    p.mdiis_nvec);
    if (p.fcestride > 0 && p.fcenbase < 1)
        rr::error_i("(a,i8)", "'fcenbase' must be >= 1 when fcestride > 0. Got", p.fcenbase);

    // Lists: closures up to the first blank name when the last is blank, tolerances up to the
    // first unset entry.
    std::int32_t n = nclosures();
    if (n > 0 && trimmed(vri::closurelist(n)).empty()) {
        std::int32_t first_blank = 1;
        while (first_blank <= n && !trimmed(vri::closurelist(first_blank)).empty())
            ++first_blank;
        n = first_blank - 1;
        vri::closurelist = sm::safemem_realloc_1d_character(vri::closurelist, 8, n);
    }
    std::int32_t m = ntolerances();
    for (std::int32_t i = 1; i <= m; ++i)
        if (vri::tolerancelist(i) == vri::unset_tolerance) {
            m = i - 1;
            vri::tolerancelist = sm::safemem_realloc_1d_real(vri::tolerancelist, m);
            break;
        }
    constexpr const char* count_message =
        "number of tolerances must be 1, 2 or the number of closures.";
    if (n == 0 || m == 0)
        rr::error(count_message);
    if (n == 1) {
        const double last = vri::tolerancelist(m);
        vri::tolerancelist = sm::safemem_realloc_1d_real(vri::tolerancelist, 1);
        vri::tolerancelist(1) = last;
    } else if (m == 1 || m == 2) {
        const double first = vri::tolerancelist(1);
        const double last = vri::tolerancelist(m);
        vri::tolerancelist = sm::safemem_realloc_1d_real(vri::tolerancelist, n);
        // One tolerance holds for every closure: an earlier closure left unconverged hands the
        // last a start from which it may settle on another solution. Two give the earlier
        // closures the first.
        for (std::int32_t i = 1; i < n; ++i)
            vri::tolerancelist(i) = first;
        vri::tolerancelist(n) = last;
    } else if (m != n) {
        rr::error(count_message);
    }
    for (std::int32_t i = 1; i <= n; ++i) {
        std::string name = trimmed(vri::closurelist(i));
        if (name == "0")
            name = "HNC";
        else if (name == "1")
            name = "KH";
        else if (name == "2")
            name = "PSEN";
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == "PSEN" || name == "PSE") {
            if (i != 1)
                rr::error("'closureOrder' is deprecated and not compatible with closure lists");
            name = "PSE" + std::to_string(p.closureorder);
        }
        set_closure(i, name);
    }

    const std::pair<const char*, double> macs[] = {
        {"'treeDCFMAC' must >= 0. Got ", p.treedcfmac},
        {"'treeTCFMAC' must >= 0. Got ", p.treetcfmac},
        {"'treeCoulombMAC' must >= 0. Got", p.treecoulombmac}};
    for (const auto& [text, value] : macs)
        if (value < 0.0)
            rr::error_r("(a,e16.8e3)", text, value);
    const std::pair<const char*, std::int32_t> orders[] = {
        {"'treeDCFOrder' must >= 0. Got ", p.treedcforder},
        {"'treeTCFOrder' must >= 0. Got ", p.treetcforder},
        {"'treeCoulombOrder' must >= 0. Got", p.treecoulomborder}};
    for (const auto& [text, value] : orders)
        if (value < 0)
            rr::error_i("(a,i8)", text, value);
    const std::pair<const char*, std::int32_t> leaves[] = {
        {"'treeDCFN0' must >= 1. Got ", p.treedcfn0},
        {"'treeTCFN0' must >= 1. Got ", p.treetcfn0},
        {"'treeCoulombN0' must >= 1. Got", p.treecoulombn0}};
    for (const auto& [text, value] : leaves)
        if (value < 1)
            rr::error_i("(a,i8)", text, value);
    if (p.asympkspacetolerance != -1.0 && !(p.asympkspacetolerance >= 0.0))
        rr::error_r("(a,e10.2)", "'asympKSpaceTolerance' must be >= 0 or -1. Got",
                    p.asympkspacetolerance);
    if (p.ljtolerance != -1.0 && !(p.ljtolerance >= 0.0))
        rr::error_r("(a,e10.2)", "'ljTolerance' must be >= 0 or -1. Got", p.ljtolerance);
    if (!(p.chargesmear >= 0.0))
        rr::error_r("(a,g0)", "'chargeSmear' must be >= 0. Got", p.chargesmear);
}

void fce_checks() {
    const vri::Rismprm_rec& p = vri::rismprm;
    const auto stop = [](const std::string& text) {
        units::write(log_unit, "(/,a)", {text});
        mexit(log_unit, 1);
    };
    const bool needs_frequency =
        p.fcetrans == 2 || p.fcetrans == 3 || p.fcetrans == 5 || p.fcetrans == 6;
    if (p.fcetrans < 0 || p.fcetrans > 6)
        stop("trans must be equal to 0, 1, 2, 3, 4, 5, or 6");
    if (p.fcenbasis < p.fcenbase)
        stop("nbasis must be equal or larger than nbase");
    if (p.fceenormsw < 0.0) {
        if (needs_frequency)
            stop("enormsw must be positive if fcetrans = " + std::to_string(p.fcetrans));
    } else if (p.fceifreq <= 0 && needs_frequency) {
        stop("ifreq must be larger than 0 if fcetrans = " + std::to_string(p.fcetrans));
    }
    if (p.fcetrans == 4 && p.fcenbasis > p.fcenbase)
        stop("nbasis must be equal to nbase if fcetrans = 4");
}

void temperaturederivativecheck() {
    vri::Rismprm_rec& p = vri::rismprm;
    const double kt = kb * vri::rism_3d.solvent.temperature;
    vri::cancalculateuc =
        std::any_of(p.uccoeff.begin(), p.uccoeff.end(), [](double c) { return c != 0.0; });
    if (vri::cancalculateuc)
        for (double& c : p.uccoeff)
            c /= kt;
    vri::cancalculatepartialmolarvolume_dt =
        vri::rism_3d.solvent.compressibility_dT != vri::unset_tolerance;
    if (p.entropicdecomp == 1 && rism3d_c::rism3d_cancalc_dt(vri::rism_3d) &&
        !vri::cancalculatepartialmolarvolume_dt)
        rr::warn("Input Xvv file version < 1.001. Cannot calculate partialMolarVolume_dT, or "
                 "solvation energy or entropy of UC and PCPLUS.");
}

void update_param(const vri::Rismprm_rec& in) {
    vri::Rismprm_rec& p = vri::rismprm;
    const auto take_int = [](std::int32_t& to, std::int32_t from) {
        if (from > vri::unset_int)
            to = from;
    };
    const auto take_real = [](double& to, double from) {
        if (from > vri::unset_real)
            to = from;
    };
    p.irism = in.irism;
    p.asympcorr = in.asympcorr;
    p.selftest = in.selftest;
    p.treedcf = in.treedcf;
    p.treetcf = in.treetcf;
    p.treecoulomb = in.treecoulomb;
    p.molreconstruct = in.molreconstruct;
    p.stoponfail = in.stoponfail;
    take_int(p.closureorder, in.closureorder);
    if (in.uccoeff[0] > vri::unset_real)
        p.uccoeff = in.uccoeff;
    if (in.biaspotential != 0.0)
        p.biaspotential = in.biaspotential;
    take_int(p.entropicdecomp, in.entropicdecomp);
    take_int(p.polardecomp, in.polardecomp);
    take_int(p.gfcorrection, in.gfcorrection);
    take_int(p.pcpluscorrection, in.pcpluscorrection);
    p.centering = in.centering;
    if (p.centering == vri::unset_int)
        p.centering = vri::periodicpotential.blank() ? 1 : 0;
    take_real(p.buffer, in.buffer);
    p.solvcut = in.solvcut > 0.0 ? in.solvcut : p.buffer;
    if (in.grdspc[0] > vri::unset_real)
        p.grdspc = in.grdspc;
    if (in.solvbox[0] > vri::unset_real)
        p.solvbox = in.solvbox;
    if (in.ng3[0] > vri::unset_int)
        p.ng3 = in.ng3;
    for (auto [to, from] : {std::pair{&p.mdiis_del, in.mdiis_del},
                            {&p.mdiis_restart, in.mdiis_restart},
                            {&p.fcecut, in.fcecut},
                            {&p.fceenormsw, in.fceenormsw},
                            {&p.treedcfmac, in.treedcfmac},
                            {&p.treetcfmac, in.treetcfmac},
                            {&p.treecoulombmac, in.treecoulombmac},
                            {&p.asympkspacetolerance, in.asympkspacetolerance},
                            {&p.ljtolerance, in.ljtolerance},
                            {&p.chargesmear, in.chargesmear}})
        take_real(*to, from);
    for (auto [to, from] : {std::pair{&p.mdiis_nvec, in.mdiis_nvec},
                            {&p.mdiis_method, in.mdiis_method},
                            {&p.maxstep, in.maxstep},
                            {&p.npropagate, in.npropagate},
                            {&p.zerofrc, in.zerofrc},
                            {&p.apply_rism_force, in.apply_rism_force},
                            {&p.rismnrespa, in.rismnrespa},
                            {&p.fcestride, in.fcestride},
                            {&p.fcenbasis, in.fcenbasis},
                            {&p.fcenbase, in.fcenbase},
                            {&p.fcecrd, in.fcecrd},
                            {&p.fceweigh, in.fceweigh},
                            {&p.fcetrans, in.fcetrans},
                            {&p.fcesort, in.fcesort},
                            {&p.fceifreq, in.fceifreq},
                            {&p.fcentfrcor, in.fcentfrcor},
                            {&p.fcewrite, in.fcewrite},
                            {&p.fceread, in.fceread},
                            {&p.saveprogress, in.saveprogress},
                            {&p.ntwrism, in.ntwrism},
                            {&p.verbose, in.verbose},
                            {&p.progress, in.progress},
                            {&p.treedcforder, in.treedcforder},
                            {&p.treetcforder, in.treetcforder},
                            {&p.treecoulomborder, in.treecoulomborder},
                            {&p.treedcfn0, in.treedcfn0},
                            {&p.treetcfn0, in.treetcfn0},
                            {&p.treecoulombn0, in.treecoulombn0}})
        take_int(*to, from);
}

void write_echo(int unit) {
    const vri::Rismprm_rec& p = vri::rismprm;
    units::write(unit, "(a)", {"3D-RISM:"});
    if (p.irism != 1)
        return;
    const auto w = [unit](std::string_view fmt, std::initializer_list<ffmt::Arg> args) {
        units::write_fitted(unit, fmt, args);
    };
    std::vector<std::string> names;
    for (std::int32_t i = 1; i <= nclosures(); ++i)
        names.emplace_back(vri::closurelist(i).begin(), vri::closurelist(i).end());
    std::vector<ffmt::Arg> closure_items;
    const std::string closure_label = label("closure");
    closure_items.emplace_back(closure_label);
    for (const std::string& s : names)
        closure_items.emplace_back(s);
    units::write(unit, "(5x, 3(a10, \"=\", 100a10))", closure_items);
    w("(5x, a10, \"= \",1p, 4(e12.5, 1x))",
      {label("uccoeff"), p.uccoeff[0], p.uccoeff[1], p.uccoeff[2], p.uccoeff[3]});
    w("(5x, 3(a10, \"=\", f10.5))", {label("solvcut"), p.solvcut, label(", buffer"), p.buffer});
    w("(5x, a10, \"=\", 3(f10.5, 1x))", {label("grd_spc"), p.grdspc[0], p.grdspc[1], p.grdspc[2]});
    w("(5x, a10, \"=\", 3(i10, 1x))", {label("ng3"), p.ng3[0], p.ng3[1], p.ng3[2]});
    w("(5x, a10, \"=\", 3(f10.5, 1x))",
      {label("solvbox"), p.solvbox[0], p.solvbox[1], p.solvbox[2]});
    std::vector<ffmt::Arg> tolerance_items;
    const std::string tolerance_label = label("tolerance");
    tolerance_items.emplace_back(tolerance_label);
    for (std::int32_t i = 1; i <= ntolerances(); ++i)
        tolerance_items.emplace_back(vri::tolerancelist(i));
    units::write_fitted(unit, "(5x, a10, \"=\", 1p, 100e10.2)", tolerance_items);
    w("(5x, a10, \"=\", f10.5, a10, \"=\", i10)",
      {label("mdiis_del"), p.mdiis_del, label(", mdiis_nvec"), p.mdiis_nvec});
    w("(5x, a10, \"=\", i10, a10, \"=\", 1p, e10.2)",
      {label("mdiis_method"), p.mdiis_method, label(", mdiis_restart"), p.mdiis_restart});
    w("(5x, 3(a10, \"=\", i10))",
      {label("maxstep"), p.maxstep, label(", npropagate"), p.npropagate});
    w("(5x, 3(a10, \"=\", i10))", {label("centering"), p.centering, label(", zerofrc"), p.zerofrc});
    w("(5x, a10, \"=\", i10, a11, \"=\", l10)",
      {label("apply_rism_force"), p.apply_rism_force, label(", asympcorr"), p.asympcorr});
    w("(5x, 2(a10, \"=\", i10), a10, \"=\", f10.5)",
      {label("rismnrespa"), p.rismnrespa, label(", fcestride"), p.fcestride, label(", fcecut"),
       p.fcecut});
    w("(5x, 3(a10, \"=\", i10))", {label("fcenbasis"), p.fcenbasis, label(", fcenbase"), p.fcenbase,
                                   label(", fcecrd"), p.fcecrd});
    w("(3(a15,\"=\",i10))",
      {"|     fceweigh ", p.fceweigh, ", fcetrans      ", p.fcetrans, ", fcesort    ", p.fcesort});
    w("(a15,\"=\",i10,a12,\"=\",d10.2,a12,\"=\",i10)",
      {"|     fceifreq ", p.fceifreq, ", fceenormsw", p.fceenormsw, ", fcentfrcor", p.fcentfrcor});
    w("(a15,\"=\",i5, a20,\"=\",i5)", {"|     fcewrite ", p.fcewrite, ", fceread  ", p.fceread});
    w("(5x, 2(a20, \"=\", i10))",
      {label("polarDecomp"), p.polardecomp, label(", entropicDecomp"), p.entropicdecomp});
    w("(5x, 2(a20, \"=\", i10))",
      {label("gfCorrection"), p.gfcorrection, label(", pcplusCorrection"), p.pcpluscorrection});
    w("(5x, 2(a20, \"= \", a8))", {label("periodic"), vri::periodicpotential.view()});
    w("(5x, 1(a10, \"=\", i10), a10, \"=  \", a8)",
      {label("write_thermo"), p.write_thermo, label(", volfmt"), vri::volfmt.view().substr(0, 8)});
    w("(5x, 3(a10, \"=\", i10))", {label("saveprogress"), p.saveprogress, label(", ntwrism"),
                                   p.ntwrism, label(", verbose"), p.verbose});
    w("(5x, a15, \"=\", l5)", {label("stoponfail"), p.stoponfail});
    w("(5x, a15, \"=\", l5)", {label("molReconstruct"), p.molreconstruct});
    w("(5x, 3(a10, \"=\", i10))", {label("progress"), p.progress});
    w("(5x, 2(a15, \"=\", l5), 1(a19, \"=\", l5))",
      {label("treeDCF"), p.treedcf, label(", treeTCF"), p.treetcf, label(", treeCoulomb"),
       p.treecoulomb});
    w("(5x, 2(a15, \"=\", f6.3), 1(a19, \"=\", f6.3))",
      {label("treeDCFMAC"), p.treedcfmac, label(", treeTCFMAC"), p.treetcfmac,
       label(", treeCoulombMAC"), p.treecoulombmac});
    w("(5x, 2(a15, \"=\", i5), 1(a19, \"=\", i5))",
      {label("treeDCFOrder"), p.treedcforder, label(", treeTCFOrder"), p.treetcforder,
       label(", treeCoulombOrder"), p.treecoulomborder});
    w("(5x, 2(a15, \"=\", i5), 1(a19, \"=\", i5))",
      {label("treeDCFN0"), p.treedcfn0, label(", treeTCFN0"), p.treetcfn0, label(", treeCoulombN0"),
       p.treecoulombn0});
    w("(5x, a21, \"=\", es10.2, a14, \"=\", f6.3)",
      {label("asympKSpaceTolerance"), p.asympkspacetolerance, label(", chargeSmear"),
       p.chargesmear});
    w("(5x, a10, \"=\", es10.2)", {label("ljTolerance"), p.ljtolerance});
    w("(5x, a10, \"=\", f10.5)", {label("biasPotential"), p.biaspotential});
}

} // namespace kestro::kestro_rism_interface
