/*
 * Holds the steps the biasing methods have in common, from reading their variables to writing
 * their output. At set-up the variable groups are counted, each takes its extra settings, and the
 * quaternion components are checked as sets. During a run the values are normalised, then the
 * forces applied and the data line written. The quaternion code relies on the earlier steps:
 * q_index is used as a table index without a further check.
 */
#include "kestro/sampling/nfe_method_setup.h"

#include <cmath>
#include <vector>

#include "kestro/core/nmlsrc.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_method_setup {
namespace {

namespace t = nfe_colvar_type;
using nfe_utils::i0;
// Type code of the first quaternion component; the other three follow it.
constexpr std::int32_t quaternion0_code = 23;
constexpr int log_unit = 6;

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

} // namespace

// cvs and output are references looked at only after the group has been read, so they show what
// that read stored. If the read fails, neither list is changed. For a group named abmd the label
// becomes "CV file (cv_file of &abmd)".
void named_files(int unit, const option_group::Group& group, const Fixed_text<256>& cvs,
                 const Fixed_text<256>& output, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written) {
    units::rewind(unit);
    const bool ok = option_group::read(unit, group).ok();
    // Rewound on success and failure alike, so the next reader of the unit starts at its top.
    units::rewind(unit);
    if (!ok)
        return;
    const std::string of = " of &" + group.name() + ")";
    read.push_back({std::string(cvs.trimmed()), "CV file (cv_file" + of});
    written.push_back({std::string(output.trimmed()), "output file (output_file" + of});
}

std::int32_t count_colvar_groups(int unit) {
    std::int32_t groups = 0;
    for (;;) {
        int found = 0;
        nmlsrc("colvar", unit, found, nmlsrc_whole_file);
        if (found == 0)
            break;
        std::string line;
        // Steps past the heading just found; otherwise the next search could meet the same group
        // again and the loop would not end.
        units::read_line(unit, line);
        ++groups;
    }
    if (groups == 0)
        nfe_utils::fatal("no variable(s) in the CV file " + units::name_of(unit));
    return groups;
}

// Copies from variables shared by all groups, so it must run after a group is read and before the
// next read overwrites them. refcrd_len is itself shared and not stored in the variable.
void take_group_extras(t::Colvar_t& c, std::int32_t cvno) {
    if (nfe_colvar::colvar_has_refcrd(c))
        t::refcrd_len = static_cast<std::int32_t>(t::refcrd_file.trimmed().size());
    if (nfe_colvar::colvar_is_quaternion(c)) {
        // q_index - 1 later indexes arrays of max_quaternions entries, so the range is enforced
        // here.
        if (t::q_index < 1 || t::q_index > max_quaternions)
            nfe_utils::fatal("CV #" + i0(cvno) + " : q_index (" + i0(t::q_index) +
                             ") must lie between 1 and " + i0(max_quaternions));
        c.q_index = t::q_index;
    }
    if (nfe_colvar::colvar_has_axis(c))
        c.axis = t::axis;
}

// Normalising needs all four components, so an incomplete set ends the run. Types 23, 24 and 25
// with q_index 1 mark the first three slots; the fourth stays false and the message names the
// first of those variables.
void check_quaternions(std::span<const t::Colvar_t> cv) {
    std::array<std::array<bool, 4>, max_quaternions> seen{};
    // Variable numbers from 1, so 0 means that no variable uses this quaternion and it is skipped
    // below.
    std::array<std::int32_t, max_quaternions> first{};
    for (std::size_t i = 0; i < cv.size(); ++i) {
        const t::Colvar_t& c = cv[i];
        if (!nfe_colvar::colvar_is_quaternion(c))
            continue;
        const std::size_t q = at(*c.q_index - 1);
        if (first[q] == 0)
            first[q] = static_cast<std::int32_t>(i) + 1;
        seen[q][at(c.type - quaternion0_code)] = true;
    }
    for (std::size_t q = 0; q < seen.size(); ++q)
        if (first[q] != 0 && !(seen[q][0] && seen[q][1] && seen[q][2] && seen[q][3]))
            nfe_utils::fatal("CV #" + i0(first[q]) + " : quaternion " +
                             i0(static_cast<std::int32_t>(q) + 1) +
                             " needs all four of its components among the variables");
}

// The slot is the type code less that of component 0, so code 25 goes to slot 2. A component given
// twice keeps the later value.
void Quaternion_norms::add(const t::Colvar_t& c, double value) {
    q[at(*c.q_index - 1)][at(c.type - quaternion0_code)] = value;
    any = true;
}

double Quaternion_norms::norm_of(const t::Colvar_t& c) const {
    const auto& v = q[at(*c.q_index - 1)];
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
}

// values must run parallel to cv. Raw components 1, 1, 1, 1 have norm 2 and each becomes 0.5;
// other variables are left as they are.
void normalise_quaternions(std::span<const t::Colvar_t> cv, std::span<double> values) {
    Quaternion_norms norms;
    for (std::size_t i = 0; i < cv.size(); ++i)
        if (nfe_colvar::colvar_is_quaternion(cv[i]))
            norms.add(cv[i], values[i]);
    if (!norms.any)
        return;
    // The table holds the components as they were, so every norm is of the raw values.
    for (std::size_t i = 0; i < cv.size(); ++i)
        if (nfe_colvar::colvar_is_quaternion(cv[i]))
            values[i] /= norms.norm_of(cv[i]);
}

void write_report_head(std::string_view banner, std::string_view output_file,
                       std::int32_t output_freq) {
    units::write_line(log_unit, pfx(banner));
    units::write_line(log_unit, pfx());
    units::write_line(log_unit, pfx("output_file = ") + std::string(output_file));
    // The interval in steps times the time step gives picoseconds: 500 steps of 0.002 ps are 1 ps.
    units::write_line(
        log_unit, pfx("output_freq = ") + i0(output_freq) + " (" +
                      nfe_utils::f0(output_freq * nfe_kestro_proxy::kestro_timestep(), 4) + " ps)");
}

void write_data_header_end(int unit, std::int32_t n) {
    units::write_line(unit, "# " + std::string(77, '-'));
    units::write_line(unit, "# MD time (ps), CV(1:" + i0(n) + ")");
    units::write_line(unit, "# " + std::string(77, '='));
}

void write_data_line(int unit, double time, std::span<const double> values) {
    std::vector<ffmt::Arg> args;
    args.reserve(values.size() + 1);
    args.emplace_back(time);
    for (const double v : values)
        args.emplace_back(v);
    // The repeat count is built into the format: three values give (f12.4,3(1x,f16.8)), a line of
    // 12 + 3 * 17 = 63 columns.
    units::write(unit, "(f12.4," + i0(static_cast<std::int32_t>(values.size())) + "(1x,f16.8))",
                 args);
    // Flushed after every line, so the file can be followed while the run goes on.
    nfe_kestro_proxy::flush_unit(unit);
}

void write_extras(const t::Colvar_t& c) {
    if (nfe_colvar::colvar_is_quaternion(c))
        units::write(log_unit, "(a,a,I3)", {nfe_utils::info_prefix, " <> q_index = ", *c.q_index});
    if (nfe_colvar::colvar_has_axis(c))
        units::write(log_unit, "(a,a,f8.4,a,f8.4,a,f8.4,a)",
                     {nfe_utils::info_prefix, " <> axis = [", (*c.axis)[0], ", ", (*c.axis)[1],
                      ", ", (*c.axis)[2], "]"});
}

// Forces are added on every call, but output and step count belong to real MD steps only. The test
// precedes the increment: starting from 0 with output_freq 50, lines come at steps 0, 50 and 100.
// output_freq must not be zero.
void apply_and_record(std::span<t::Colvar_t> cv, std::span<const double> x,
                      std::span<const double> f_cv, std::span<double> f,
                      std::span<const double> values, std::int32_t output_freq, int unit,
                      std::int32_t& mdstep) {
    for (std::size_t i = 0; i < cv.size(); ++i)
        nfe_colvar::colvar_force(cv[i], x, f_cv[i], f);
    if (!nfe_kestro_proxy::nfe_real_mdstep)
        return;
    if (mdstep % output_freq == 0)
        write_data_line(unit, nfe_kestro_proxy::kestro_mdtime(), values);
    ++mdstep;
}

// Each variable is cleaned up before the list is cleared, because its tag is the only way to its
// private record. The array pointers must not be null.
void release(std::vector<t::Colvar_t>& cv, std::initializer_list<std::vector<double>*> arrays) {
    for (t::Colvar_t& c : cv)
        nfe_colvar::colvar_cleanup(c);
    cv.clear();
    for (std::vector<double>* a : arrays)
        a->clear();
}

std::string pfx(std::string_view s) {
    return std::string(nfe_utils::info_prefix) + std::string(s);
}

std::string tilde_rule() {
    // One pair and 23 more with a leading blank: 24 pairs, 2 + 23 * 3 = 71 characters.
    std::string tildes = "~~";
    for (int k = 1; k < 24; ++k)
        tildes += " ~~";
    return tildes;
}

} // namespace kestro::nfe_method_setup
