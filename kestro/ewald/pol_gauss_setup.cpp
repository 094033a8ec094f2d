// The Gaussian-dipole set-up: its option group, the exponents, charges and pair lists of the
// topology file, the constants and radii, and the list file that echoes them.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/option_group.h"
#include "kestro/core/pointer_words.h"
#include "kestro/ewald/erfc.h"
#include "kestro/ewald/pol_gauss.h"
#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/section_data.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro::pol_gauss {

using ewald::erfcfun;
using ewald::inv_sqrt_pi;

namespace {

constexpr int log_unit = 6;
constexpr int option_unit = 5;
constexpr int top_unit = 19;
constexpr int list_unit = 20;

// Set as the last step of setup_steps, so a set-up that stopped midway does not count as done.
bool set_up_done = false;

// The open test lets this run at whatever stage a failure comes, before either unit is open or
// after both are closed.
void close_units() {
    for (int u : {top_unit, list_unit})
        if (units::is_open(u))
            units::close(u);
}

// Units are closed before the message is written, because mexit does not return here.
[[noreturn]] void fail(const std::string& line, const std::string& second = {}) {
    close_units();
    units::write_line(log_unit, line);
    if (!second.empty())
        units::write_line(log_unit, second);
    mexit(log_unit, 1);
}

[[noreturn]] void fail_section(std::string_view section, const std::string& what) {
    fail(" pol_gauss: section " + std::string(section) + ": " + what);
}

// Gives exactly n characters, cutting long text and filling short text with blanks: "abc" with n =
// 5 becomes "abc" and two blanks.
std::string padded(std::string_view text, std::size_t n) {
    std::string s(text.substr(0, std::min(n, text.size())));
    s.resize(n, ' ');
    return s;
}

// Leaves the topology unit on the first data line of the section named exactly `name`; gives its
// layout.
std::string go_to_line(Section_locator& loc, std::string_view name) {
    // The unit's position is the real result: the reads that follow carry on from it, so nothing
    // else may move the topology unit in between. A section that is not found is logged with the
    // file's name and ends the run.
    Section_format fmt;
    if (loc.search(top_unit, log_unit, 1, "", name, fmt) == Section_locator::found)
        return std::string(fmt.trimmed());
    close_units();
    units::write_list(log_unit, {"Missing: ", padded("%FLAG " + std::string(name), 24), " in ",
                                 padded(file_io_dat::parm.view(), 30)});
    mexit(log_unit, 1);
}

// Runs a read of the section on the topology unit; a read error ends the run naming it.
template <class F> void read_section(std::string_view section, F&& read) {
    // Only read errors are turned into a message naming the section. Other exceptions pass through
    // to setup_pol_gauss, which closes the units if they are a Fatal_exit.
    try {
        Unit_line_source src(top_unit);
        read(src);
    } catch (const ffmt::Read_error& e) {
        fail_section(section, e.what());
    }
}

// Values in free format, `per_read` to a read and then the remainder.
template <class T> void read_free(std::string_view section, int per_read, std::span<T> values) {
    // Twelve values with per_read 5 are read as 5, 5 and 2; an empty span reads nothing. The
    // targets are pointers into `values`, so its storage must stay put during the read.
    read_section(section, [&](ffmt::Line_source& src) {
        std::vector<ffmt::Target> targets;
        for (std::size_t k = 0; k < values.size(); k += per_read) {
            targets.clear();
            for (std::size_t m = k; m < values.size() && m < k + per_read; ++m)
                targets.emplace_back(&values[m]);
            ffmt::read_list(src, targets);
        }
    });
}

// A section of `count` values needs at least two characters each: a larger count is refused
// before it sizes anything.
void check_fits(std::string_view section, std::int64_t count, std::string_view what) {
    // The bound is taken from the whole file, not the section: a file of 1000 bytes admits at most
    // 500 values. It only stops absurd counts; a short section is left to the read itself. If the
    // size cannot be had, the check is skipped.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(units::name_of(top_unit), ec);
    if (!ec && count > static_cast<std::int64_t>(bytes / 2))
        fail_section(section, "the file is too short for " + std::to_string(count) + " " +
                                  std::string(what));
}

template <class T> void allocate(std::vector<T>& v, std::size_t n, std::string_view name) {
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        fail(" Error in pol_gauss allocating " + std::string(name));
    }
}

// The section is located before the size check and allocation, so a missing section is reported
// ahead of a count that does not fit.
std::vector<double> read_reals(Section_locator& loc, std::string_view section, std::int32_t natom,
                               std::string_view name) {
    go_to_line(loc, section);
    std::vector<double> v;
    check_fits(section, natom, "values");
    allocate(v, natom, name);
    // NaN marks a slot that the read did not fill, and the callers' finiteness tests then refuse
    // it by its number.
    std::fill(v.begin(), v.end(), std::nan(""));
    read_free(section, 5, std::span<double>(v));
    return v;
}

// With 12 values, full is 10: two rows of five are written, then the last two one at a time. The
// first blank-line record is written only after such a remainder.
void write_real_data(const std::vector<double>& v) {
    const std::size_t full = v.size() / 5 * 5;
    for (std::size_t k = 0; k < full; k += 5)
        units::write(list_unit, "(5F10.4)", {v[k], v[k + 1], v[k + 2], v[k + 3], v[k + 4]});
    for (std::size_t k = full; k < v.size(); ++k)
        units::write_text(list_unit, ffmt::format("(F10.4)", {v[k]}));
    if (full < v.size())
        units::write(list_unit, "(//)", {});
    units::write(list_unit, "(///)", {});
}

// A line ends after each third pair, so 7 pairs break after the third and the sixth.
void write_interact_list(const std::vector<std::int32_t>& list) {
    const std::size_t pairs = list.size() / 2;
    for (std::size_t k = 0; k < pairs; ++k) {
        units::write_text(list_unit, ffmt::format("(2I8,4X)", {list[2 * k], list[2 * k + 1]}));
        if (k % 3 == 2)
            units::write_line(list_unit, "");
    }
    units::write(list_unit, "(//)", {});
    units::write(list_unit, "(///)", {});
}

} // namespace

// The defaults are put back first, so a name absent from the group gets its default and not a
// value left by an earlier call. This has to run before setup_pol_gauss, which turns erfc_tol into
// the radii.
void read_pol_gauss() {
    chg_chg_14 = chg_pol_14 = 0.8;
    pol_pol_12 = pol_pol_13 = pol_pol_14 = 1.0;
    erfc_tol = 9.999999974752427e-7;
    if (file_io_dat::mdin_pol_gauss) {
        option_group::Group g("pol_gauss");
        g.add("chg_chg_14", chg_chg_14)
            .add("chg_pol_14", chg_pol_14)
            .add("pol_pol_12", pol_pol_12)
            .add("pol_pol_13", pol_pol_13)
            .add("pol_pol_14", pol_pol_14)
            .add("erfc_tol", erfc_tol);
        // The search must start at the top of the option file, wherever earlier reading left the
        // unit.
        units::rewind(option_unit);
        const option_group::Result r = option_group::read(option_unit, g);
        if (r.status == option_group::Status::read_error) {
            units::write_line(log_unit, r.message);
            mexit(log_unit, 1);
        }
    }
    const std::pair<const char*, double> reals[] = {
        {"chg_chg_14", chg_chg_14}, {"chg_pol_14", chg_pol_14}, {"pol_pol_12", pol_pol_12},
        {"pol_pol_13", pol_pol_13}, {"pol_pol_14", pol_pol_14}, {"erfc_tol", erfc_tol}};
    // Testing each value by name lets the message say which one is wrong; the defaults pass
    // through the same test.
    for (const auto& [name, value] : reals)
        if (!std::isfinite(value))
            fail(std::string(" read_pol_gauss: ") + name + " is not a finite number");
    // The radii come from sqrt(y - ln sqrt(y)), y = -ln(erfc_tol) - ln sqrt(pi): y must be
    // positive.
    if (!(erfc_tol > 0.0 && erfc_tol < inv_sqrt_pi))
        fail(" read_pol_gauss: erfc_tol = " + ffmt::format("(1pe12.5)", {erfc_tol}) +
             " is not between 0 and 1/sqrt(pi)");
}

// Everything of the set-up after the check for an earlier one.
static void setup_steps() {
    // 1. The list file and the topology.
    vxopen(list_unit, "Debug_Gauss.txt", "R", "F", "W");
    vxopen(top_unit, file_io_dat::parm.trimmed(), "O", "F", "R");
    Section_locator topology("PARM", "PARM", nullptr, Section_locator::Error_style::file_kind,
                             Section_locator::Names::whole_title);
    topology.silence();

    // 2-3. The counts.
    const std::string pointers_layout = go_to_line(topology, "POINTERS");
    // Word w of the section sits at p[w - 1]: p[0] is the atom count and p[31] to p[33] the three
    // pair counts, so 34 words are enough.
    std::vector<int> p(34, 0);
    read_section("POINTERS", [&](ffmt::Line_source& src) {
        // The topology reader has judged the counts already; blank words here read as 0.
        read_held_ints(pointers_layout, src, "POINTERS", std::span<std::int32_t>(p), 0);
    });
    const std::int32_t natom = p[0];
    const std::pair<const char*, std::int32_t> counts[] = {
        {"natom_loc", natom}, {"n_list_12", p[31]}, {"n_list_13", p[32]}, {"n_list_14", p[33]}};
    // Negative counts must stop here, since the counts are converted to unsigned sizes further
    // down.
    for (const auto& [label, value] : counts) {
        if (value < 0)
            fail_section("POINTERS", "count " + std::string(label) + " = " + std::to_string(value) +
                                         " is negative");
        units::write(list_unit, "(1(A20, I4))", {std::string(label) + " = ", value});
    }
    units::write(list_unit, "(///)", {});
    // Words 32 to 34 are pair counts only in a topology that gives them no other meaning.
    for (const bool les : {true, false}) {
        // Finding either section means the words have another meaning, so the run ends before they
        // size a list.
        Section_format fmt;
        const char* other = les ? pointer_words::les_section : pointer_words::c4_section;
        if (topology.search(top_unit, log_unit, 1, "", other, fmt) == Section_locator::found)
            fail_section("POINTERS", pointer_words::read_two_ways(les));
    }
    // An engine count of 0 skips the comparison.
    const std::int32_t engine_atoms = memory_module::memory.natom;
    if (engine_atoms != 0 && engine_atoms != natom)
        fail(" pol_gauss: the topology holds " + std::to_string(natom) +
             " atoms, the engine's system " + std::to_string(engine_atoms));

    // 4-5. Exponents and charges.
    std::vector<double> b;
    // With any other ipolg, `b` stays empty and the section need not exist. The test is written as
    // a negation so that NaN fails too, and a zero exponent has to be refused because the radii
    // divide by it.
    if (ipolg == 1) {
        const char* section = "POLARIZABILITY EXPONENT";
        b = read_reals(topology, section, natom, "b_polar");
        for (std::int32_t i = 0; i < natom; ++i)
            if (!(std::isfinite(b[i]) && b[i] > 0.0))
                fail_section(section,
                             "value " + std::to_string(i + 1) + " is not a positive exponent");
        units::write_list(list_unit, {"Finding b_polar"});
        write_real_data(b);
    }
    std::vector<double> q = read_reals(topology, "CHARGE", natom, "Q_tot");
    for (std::int32_t i = 0; i < natom; ++i)
        if (!std::isfinite(q[i]))
            fail_section("CHARGE", "value " + std::to_string(i + 1) + " is not a finite number");
    units::write_list(list_unit, {"Finding Q_tot"});
    write_real_data(q);

    // 6. The pair lists, decoded from coordinate offsets 3 (atom - 1) of either sign.
    std::vector<std::int32_t> lists[3];
    const char* sections[3] = {pointer_words::pair_list_section, "1-3 LIST", "1-4 LIST"};
    const char* names[3] = {"list_12", "list_13", "list_14"};
    // The list index is offset by one from `counts`, whose first entry is the atom count.
    for (int l = 0; l < 3; ++l) {
        const std::int32_t n = counts[l + 1].second;
        go_to_line(topology, sections[l]);
        check_fits(sections[l], 2 * std::int64_t{n}, "pointers");
        allocate(lists[l], 2 * std::size_t(n), names[l]);
        std::vector<int> coded;
        try {
            // The smallest int marks entries the read did not fill. It decodes to atom 715827883,
            // which the range test refuses for a system of fewer atoms.
            coded.assign(2 * std::size_t(n), std::numeric_limits<int>::min());
        } catch (const std::bad_alloc&) {
            fail(" Error in read_interact_list in pol_gauss", " allocating i_temp");
        }
        read_free(sections[l], 10, std::span<int>(coded));
        for (std::size_t k = 0; k < coded.size(); ++k) {
            // An offset of 0 gives atom 1, and both 12 and -12 give 12 / 3 + 1 = 5. The absolute
            // value is taken in 64 bits because that of the smallest int does not fit in 32.
            const std::int64_t atom = std::abs(std::int64_t{coded[k]}) / 3 + 1;
            if (atom > natom)
                fail_section(sections[l], "pointer " + std::to_string(k + 1) + " = " +
                                              std::to_string(coded[k]) + " is outside atoms 1 to " +
                                              std::to_string(natom));
            lists[l][k] = static_cast<std::int32_t>(atom);
        }
        units::write_list(list_unit, {std::string("Finding ") + names[l]});
        write_interact_list(lists[l]);
    }

    // 7-8. The constants.
    pi = 3.141592653589793;
    sqrt_pi = 1.7724538509055159;
    // Copied from the Ewald table settings at this moment, so those must be in place before the
    // set-up, with a nonzero value for the inverse below.
    eedt = ewald::tabpars.eedtbdns;
    eedt_inv = 1.0 / eedt;
    third = 1.0 / 3.0;
    half = 0.5;
    // The constant is -ln sqrt(pi). With the default erfc_tol, y is about 13.243, ln sqrt(y) about
    // 1.292, and the result sqrt(11.951), about 3.457. The range enforced on erfc_tol keeps y
    // positive, so both the logarithm and the roots are defined.
    const double y = -0.5723649429247001 - std::log(erfc_tol);
    erfc_inv_tol = std::sqrt(y - std::log(std::sqrt(y)));
    // The error function at the approximate inverse, written to the list file beside the constants
    // so that it can be compared with erfc_tol; it is not kept.
    double tol;
    erfcfun(erfc_inv_tol, tol);
    const std::pair<const char*, double> constants[] = {
        {"PI           = ", pi},           {"SQRT_PI      = ", sqrt_pi}, {"EEDT         = ", eedt},
        {"EEDT_INV     = ", eedt_inv},     {"third        = ", third},   {"half         = ", half},
        {"erfc_inv_tol = ", erfc_inv_tol}, {"tol          = ", tol}};
    for (const auto& [label, value] : constants)
        units::write_list(list_unit, {label, value});

    // 9. The correction radii.
    std::vector<double> r;
    if (ipolg == 1) {
        allocate(r, natom, "r_polar");
        // This is the distance at which exponent times distance equals erfc_inv_tol. With 3.457,
        // an exponent of 1 gives a radius of 3.457 and an exponent of 2 gives 1.729.
        for (std::int32_t i = 0; i < natom; ++i)
            r[i] = erfc_inv_tol / b[i];
        units::write_list(list_unit, {"r_polar"});
        write_real_data(r);
    }
    close_units();

    // The arrays and counts are published together, after the last step that can end the run, so a
    // failed set-up leaves the earlier ones in place. The constants of step 7 are written directly
    // and do not have this property.
    b_polar = std::move(b);
    r_polar = std::move(r);
    q_tot = std::move(q);
    n_list_12 = counts[1].second;
    n_list_13 = counts[2].second;
    n_list_14 = counts[3].second;
    list_12 = std::move(lists[0]);
    list_13 = std::move(lists[1]);
    list_14 = std::move(lists[2]);
    set_up_done = true;
}

void setup_pol_gauss() {
    // The message names the array that a set-up fills first: the exponents with ipolg 1, otherwise
    // the charges.
    if (set_up_done)
        fail(std::string(" Error in pol_gauss allocating ") + (ipolg == 1 ? "b_polar" : "Q_tot"));
    // Stops of the readers below (the locator's, vxopen's) leave no unit of the set-up open
    // where a guard catches them.
    try {
        setup_steps();
    } catch (const Fatal_exit&) {
        // Closing again after fail() has done so is harmless, and the rethrow leaves the exit to
        // the outer guard.
        close_units();
        throw;
    }
}

// These values repeat the initial ones in the header, and the scales and tolerance also those in
// read_pol_gauss, so a changed default has to be changed in all three places. Clearing set_up_done
// is what permits another set-up.
void reset() {
    ipolg = 0;
    b_polar.clear();
    r_polar.clear();
    q_tot.clear();
    n_list_12 = n_list_13 = n_list_14 = 0;
    list_12.clear();
    list_13.clear();
    list_14.clear();
    chg_chg_14 = chg_pol_14 = 0.8;
    pol_pol_12 = pol_pol_13 = pol_pol_14 = 1.0;
    erfc_tol = 9.999999974752427e-7;
    erfc_inv_tol = pi = sqrt_pi = eedt = eedt_inv = third = half = 0;
    set_up_done = false;
}

} // namespace kestro::pol_gauss
