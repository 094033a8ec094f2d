/*
 * Fills the shared record lmod from the option group on unit 5, turns its three method names into
 * number codes, refuses settings that clash, and prints the result on unit 6.
 * run_options::mdi.ntmin must be set before read_lmod_namelist and write_lmod_namelist, since the
 * clash checks and the printed block both depend on it. The list splitters stand apart from the
 * record: they work on the text they are given and share one template for reals and integers. A
 * read error, an unknown method, a clash or too short a list is reported on unit 6 and ends the
 * run through mexit.
 */
#include "kestro/methods/lmod_options.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kestro/core/option_group.h"
#include "kestro/core/option_ranges.h"
#include "kestro/core/run_options.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::lmod_driver {

Lmod_settings lmod;

namespace {

constexpr int log_unit = 6;
constexpr int mdin_unit = 5;
// The longest history the limited-memory minimisers keep.
constexpr std::int32_t max_lbfgs_depth = 1000;

// Ties each option name to its field of s by reference, so reading the group writes straight into
// the record and s has to outlive the returned group. The three derived codes are not bound here,
// which is why read_lmod_namelist sets them afterwards.
option_group::Group lmod_group(Lmod_settings& s) {
    option_group::Group g("lmod");
    g.add("arnoldi_dimension", s.arnoldi_dimension)
        .add("conflib_size", s.conflib_size)
        .add("conf_separation_rms", s.conf_separation_rms)
        .add("energy_window", s.energy_window)
        .add("explored_low_modes", s.explored_low_modes)
        .add("frequency_eigenvector_recalc", s.frequency_eigenvector_recalc)
        .add("frequency_ligand_rotrans", s.frequency_ligand_rotrans)
        .add("lbfgs_memory_depth", s.lbfgs_memory_depth)
        .add("lmod_minimize_grms", s.lmod_minimize_grms)
        .add("lmod_relax_grms", s.lmod_relax_grms)
        .add("lmod_restart_frequency", s.lmod_restart_frequency)
        .add("lmod_step_size_max", s.lmod_step_size_max)
        .add("lmod_step_size_min", s.lmod_step_size_min)
        .add("lmod_verbosity", s.lmod_verbosity)
        .add("matrix_vector_product_method", s.matrix_vector_product_method)
        .add("monte_carlo_method", s.monte_carlo_method)
        .add("number_free_rotrans_modes", s.number_free_rotrans_modes)
        .add("number_ligand_rotrans", s.number_ligand_rotrans)
        .add("number_ligands", s.number_ligands)
        .add("number_lmod_iterations", s.number_lmod_iterations)
        .add("number_lmod_moves", s.number_lmod_moves)
        .add("random_seed", s.random_seed)
        .add("restart_pool_size", s.restart_pool_size)
        .add("rtemperature", s.rtemperature)
        .add("total_low_modes", s.total_low_modes)
        .add("xmin_method", s.xmin_method)
        .add("xmin_verbosity", s.xmin_verbosity)
        .add("conflib_filename", s.conflib_filename)
        .add("lmod_trajectory_filename", s.lmod_trajectory_filename)
        .add("lmod_job_title", s.lmod_job_title)
        .add("ligcent_list", s.ligcent_list)
        .add("ligend_list", s.ligend_list)
        .add("ligstart_list", s.ligstart_list)
        .add("rotmax_list", s.rotmax_list)
        .add("rotmin_list", s.rotmin_list)
        .add("trmax_list", s.trmax_list)
        .add("trmin_list", s.trmin_list);
    return g;
}

// The code of `text` among `names` (1-based), or 0.
template <std::size_t N>
std::int32_t code_of(std::string_view text, const std::array<std::string_view, N>& names) {
    // The comparison allows for padding, so TNCG held in the five-character xmin_method field
    // still matches the four-letter name; found at i = 2, it gives code 3.
    for (std::size_t i = 0; i < N; ++i)
        if (padded_equal(text, names[i]))
            return static_cast<std::int32_t>(i + 1);
    return 0;
}

// Real codes start at 1, so a 0 from code_of can only mean an unknown text. The run then ends with
// the option and the text in the message, and code is assigned only once the name is known.
template <std::size_t N, std::size_t M>
void set_code(std::int32_t& code, const Fixed_text<N>& text, std::string_view option,
              const std::array<std::string_view, M>& names) {
    const std::int32_t c = code_of(text.view(), names);
    if (c == 0) {
        units::write_line(log_unit, "");
        units::write_line(log_unit,
                          "  Error: Invalid " + std::string(option) + " (" +
                              std::string(text.view()) + ").");
        mexit(log_unit, 1);
    }
    code = c;
}

// A name's position in these arrays is its code less one, so the order must stay in step with the
// codes listed in Lmod_settings. check_pairs also relies on PRCG standing first, as it compares
// xmin_method_code with 1.
constexpr std::array<std::string_view, 2> mvpm_names{"forward", "central"};
constexpr std::array<std::string_view, 3> mc_names{"Metropolis", "Total_Quench", "Quick_Quench"};
constexpr std::array<std::string_view, 3> xmin_names{"PRCG", "LBFGS", "TNCG"};

// Pads to 29 columns so that the equals signs line up. The longest names printed here, such as
// matrix_vector_product_method, have 28 characters; resize would cut the end off a name longer
// than 29.
std::string label(std::string_view name) {
    std::string s(name);
    s.resize(29, ' ');
    return s + "= ";
}

void int_line(std::string_view name, std::int32_t v) {
    units::write(log_unit, "(5x,a,i7)", {label(name), v});
}
void real_line(std::string_view name, double v) {
    units::write(log_unit, "(5x,a,g12.5)", {label(name), v});
}
// Puts the five leading blanks in by hand, to line up with the 5x of the number formats.
void text_line(std::string_view name, std::string_view v) {
    units::write_line(log_unit, "     " + label(name) + std::string(v));
}

// One free-form number, or nothing when the item does not read as one.
template <class T> bool read_item(const std::string& item, T& v) {
    if (item.empty())
        return false;
    if constexpr (std::is_same_v<T, double>) {
        // strtod sets errno on a range error but never clears it, so a value left by an earlier
        // call would make a good number look out of range.
        errno = 0;
        char* end = nullptr;
        const double d = std::strtod(item.c_str(), &end);
        // The whole item has to be consumed: for 1.2.3 strtod stops at the second point, so the
        // item is turned down, as is one that overflows.
        if (end != item.c_str() + item.size() || errno == ERANGE || !std::isfinite(d))
            return false;
        v = d;
        return true;
    } else {
        const auto r = std::from_chars(item.data(), item.data() + item.size(), v);
        return r.ec == std::errc() && r.ptr == item.data() + item.size();
    }
}

// Cuts the text at its commas and fills out in order, skipping characters that are not part of a
// number, such as the opening bracket and blanks. Items beyond out.size() are ignored, and an
// empty out asks for nothing, so any text passes then.
template <class T> void split_list(std::string_view text, std::span<T> out, bool real) {
    // Without a closing bracket the list counts as empty, so a blank option ends the run as soon
    // as one value is asked for.
    const std::size_t close = text.find(']');
    const std::string_view list =
        close == std::string_view::npos ? std::string_view() : text.substr(0, close);
    std::size_t stored = 0;
    std::string item;
    for (std::size_t i = 0; i < list.size() && stored < out.size(); ++i) {
        const char c = list[i];
        const bool digit = c >= '0' && c <= '9';
        if (digit || (real && (c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-')))
            item.push_back(c);
        // The last character closes an item just as a comma does, because the bracket has been cut
        // off. For "[1,2,]" the final comma is also the last character, so two values are stored,
        // not three.
        if (c == ',' || i + 1 == list.size()) {
            T v{};
            // An empty or unreadable item repeats the value stored before it, or becomes 1 when it
            // is the first: "[4,,9]" gives 4, 4 and 9, and "[]" gives a single 1.
            if (!read_item(item, v))
                v = stored == 0 ? T(1) : out[stored - 1];
            out[stored++] = v;
            item.clear();
        }
    }
    if (stored < out.size()) {
        units::write_list(log_unit,
                          {"Too few parameter at one of LMOD parameter array:",
                           static_cast<std::int32_t>(out.size() - stored - 1)});
        mexit(log_unit, 1);
    }
}

[[noreturn]] void refuse_pair(const std::string& why) {
    units::write_line(log_unit, "");
    units::write_line(log_unit, "  Error: &lmod: " + why);
    mexit(log_unit, 1);
}

// Keys whose allowed values hang on another key, judged only where a search uses them.
void check_pairs() {
    const std::int32_t ntmin = run_options::mdi.ntmin;
    const Lmod_settings& s = lmod;
    // Code 1 is PRCG, whose depth is not judged: a depth of 0 passes with it but is refused with
    // LBFGS or TNCG. The code must already match the text, so this runs after set_code.
    if ((ntmin == 3 || ntmin == 4) && s.xmin_method_code != 1 &&
        (s.lbfgs_memory_depth < 1 || s.lbfgs_memory_depth > max_lbfgs_depth))
        refuse_pair("lbfgs_memory_depth = " + std::to_string(s.lbfgs_memory_depth) +
                    " must be between 1 and " + std::to_string(max_lbfgs_depth) +
                    " with xmin_method = " + std::string(s.xmin_method.trimmed()));
    // Equal limits pass, so 2 and 2 is a valid range while 3 and 2 is refused; with ntmin 3
    // neither value is looked at.
    if (ntmin == 4 && s.lmod_step_size_min > s.lmod_step_size_max)
        refuse_pair("lmod_step_size_min = " + option_ranges::number_text(s.lmod_step_size_min) +
                    " is above lmod_step_size_max = " +
                    option_ranges::number_text(s.lmod_step_size_max));
}

} // namespace

void read_lmod_namelist() {
    const option_group::Result r = option_group::read(mdin_unit, lmod_group(lmod));
    if (r.status == option_group::Status::read_error) {
        // The reader tells no status number; every read fault is reported as 1, with the
        // reader's own line naming the key and the line.
        units::write(log_unit, "(1x,a,i5,/)", {"Error reading lmod namelist, iostat= ", 1});
        units::write_line(log_unit, " " + r.message);
        mexit(log_unit, 1);
    }
    // Verbosities out of range are moved to the nearest limit instead of ending the run: 9 becomes
    // 5 here, and an xmin_verbosity of -3 becomes 0.
    lmod.lmod_verbosity = std::clamp(lmod.lmod_verbosity, 0, 5);
    // These steps also run when the input has no lmod group, so the codes then follow from the
    // texts lmod already holds.
    set_code(lmod.mvpm_code, lmod.matrix_vector_product_method, "MATRIX_VECTOR_PRODUCT_METHOD",
             mvpm_names);
    set_code(lmod.monte_carlo_method_code, lmod.monte_carlo_method, "MONTE_CARLO_METHOD",
             mc_names);
    set_code(lmod.xmin_method_code, lmod.xmin_method, "XMIN_METHOD", xmin_names);
    lmod.xmin_verbosity = std::clamp(lmod.xmin_verbosity, 0, 2);
    check_pairs();
}

void write_lmod_namelist() {
    const Lmod_settings& s = lmod;
    const std::int32_t ntmin = run_options::mdi.ntmin;
    units::write_line(log_unit, "");
    units::write_line(log_unit, "LMOD:");
    // The warning does not end the block: the minimiser settings below are still printed for such
    // a run.
    if (ntmin != 3 && ntmin != 4)
        units::write_line(log_unit,
                          "     Warning: lmod namelist is present but its methods are not "
                          "requested.");
    text_line("xmin_method", s.xmin_method.view());
    // PRCG has no depth line, as the depth is not used with it. After read_lmod_namelist the
    // assertion is not reached, since set_code ends the run on any other name; it guards a text
    // set in some other way.
    if (s.xmin_method == "LBFGS" || s.xmin_method == "TNCG")
        int_line("lbfgs_memory_depth", s.lbfgs_memory_depth);
    else if (!(s.xmin_method == "PRCG"))
        aass(" .false. ", __FILE__, __LINE__);
    text_line("matrix_vector_product_method",
              std::string(s.matrix_vector_product_method.view()) + " finite difference");
    int_line("xmin_verbosity", s.xmin_verbosity);
    // What follows belongs to the low-mode search alone, so a plain minimiser run ends its block
    // here.
    if (ntmin != 4)
        return;
    int_line("arnoldi_dimension", s.arnoldi_dimension);
    int_line("conflib_size", s.conflib_size);
    real_line("conf_separation_rms", s.conf_separation_rms);
    real_line("energy_window", s.energy_window);
    int_line("explored_low_modes", s.explored_low_modes);
    int_line("frequency_eigenvector_recalc", s.frequency_eigenvector_recalc);
    int_line("frequency_ligand_rotrans", s.frequency_ligand_rotrans);
    real_line("lmod_minimize_grms", s.lmod_minimize_grms);
    real_line("lmod_relax_grms", s.lmod_relax_grms);
    int_line("lmod_restart_frequency", s.lmod_restart_frequency);
    real_line("lmod_step_size_max", s.lmod_step_size_max);
    real_line("lmod_step_size_min", s.lmod_step_size_min);
    int_line("lmod_verbosity", s.lmod_verbosity);
    text_line("Monte_Carlo_method", s.monte_carlo_method.view());
    int_line("number_free_rotrans_modes", s.number_free_rotrans_modes);
    int_line("number_ligand_rotrans", s.number_ligand_rotrans);
    int_line("number_ligands", s.number_ligands);
    int_line("number_lmod_iterations", s.number_lmod_iterations);
    int_line("number_lmod_moves", s.number_lmod_moves);
    int_line("random_seed", s.random_seed);
    int_line("restart_pool_size", s.restart_pool_size);
    real_line("rtemperature", s.rtemperature);
    int_line("total_low_modes", s.total_low_modes);
    text_line("conflib_filename", s.conflib_filename.view());
    text_line("lmod_trajectory_filename", s.lmod_trajectory_filename.view());
    text_line("lmod_job_title", s.lmod_job_title.view());
    text_line("ligstart_list", s.ligstart_list.view());
    text_line("ligend_list", s.ligend_list.view());
    text_line("ligcent_list", s.ligcent_list.view());
    text_line("rotmin_list", s.rotmin_list.view());
    text_line("rotmax_list", s.rotmax_list.view());
    text_line("trmin_list", s.trmin_list.view());
    text_line("trmax_list", s.trmax_list.view());
}

// The true flag lets points, exponents and signs into an item, so "[1.5e1, -2]" gives 15 and -2.
void split_list_real(std::string_view text, std::span<double> out) { split_list(text, out, true); }

// An item above 2147483647 does not fit the 32-bit type and counts as unreadable, so "[7,
// 3000000000]" gives 7 and 7.
void split_list_int(std::string_view text, std::span<std::int32_t> out) {
    split_list(text, out, false);
}

} // namespace kestro::lmod_driver
