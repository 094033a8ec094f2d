// Set-up steps that the restraint methods share: counting the `&colvar` groups of a CV file,
// taking a variable's quaternion number, axis and reference-file length from its group, the
// check that every quaternion is whole, and the normalisation of quaternion components.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "kestro/core/option_group.h"
#include "kestro/sampling/nfe_colvar_type.h"
#include "lib/fixed_text.h"
#include "lib/run_files.h"

namespace kestro::nfe_method_setup {

// Quaternion numbers run from 1 to this.
inline constexpr std::int32_t max_quaternions = 100;

// The `&colvar` groups of the open CV file on `unit` (each group's first line read past);
// none ends the run with "no variable(s) in the CV file" and the file's name.
std::int32_t count_colvar_groups(int unit);

// The CV file and the output file a method's group (bound to `cvs` and `output`) names, read
// from the option file on `unit` before the method is set up, with their roles ("CV file
// (cv_file of &pmd)"); nothing when the group is missing or does not read.
void named_files(int unit, const option_group::Group& group, const Fixed_text<256>& cvs,
                 const Fixed_text<256>& output, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written);

// After variable cvno's group was read into c: the reference-file length, the quaternion number
// (refused outside 1..max_quaternions) and the axis, for the types that use them.
void take_group_extras(nfe_colvar_type::Colvar_t& c, std::int32_t cvno);

// Every quaternion number among the variables must have its four components among them: the
// norm of a quaternion with a component missing would be undefined.
void check_quaternions(std::span<const nfe_colvar_type::Colvar_t> cv);

// Norms of the quaternions whose components are values[i] of the quaternion variables cv[i].
struct Quaternion_norms {
    std::array<std::array<double, 4>, max_quaternions> q{};
    bool any = false;
    // Component value of c, a quaternion component.
    void add(const nfe_colvar_type::Colvar_t& c, double value);
    // The norm of variable c's quaternion (c a quaternion component).
    double norm_of(const nfe_colvar_type::Colvar_t& c) const;
};

// Every quaternion component of values divided by the norm of its quaternion.
void normalise_quaternions(std::span<const nfe_colvar_type::Colvar_t> cv, std::span<double> values);

// The first lines of a method's set-up report: its banner, an empty line, the output file and
// the output period.
void write_report_head(std::string_view banner, std::string_view output_file,
                       std::int32_t output_freq);
// The quaternion number and axis lines of a variable that has them.
void write_extras(const nfe_colvar_type::Colvar_t& c);

// The last three lines of a data file's header, naming the n values of a line.
void write_data_header_end(int unit, std::int32_t n);
// One data line: the time (ps) and the values; the unit is flushed.
void write_data_line(int unit, double time, std::span<const double> values);

// The restraint forces f_cv applied through the variables' gradients; on a real MD step, a data
// line of `values` every output_freq steps and one more step counted.
void apply_and_record(std::span<nfe_colvar_type::Colvar_t> cv, std::span<const double> x,
                      std::span<const double> f_cv, std::span<double> f,
                      std::span<const double> values, std::int32_t output_freq, int unit,
                      std::int32_t& mdstep);
// Every variable cleaned up and the method's arrays released.
void release(std::vector<nfe_colvar_type::Colvar_t>& cv,
             std::initializer_list<std::vector<double>*> arrays);

// Leaves a method off when its set-up stops part way (a host that catches the stop may call the
// method again): `undo` runs unless finish() was called.
class Setup_guard {
public:
    explicit Setup_guard(void (*undo)()) : undo_(undo) {}
    ~Setup_guard() {
        if (undo_ != nullptr)
            undo_();
    }
    void finish() { undo_ = nullptr; }
    Setup_guard(const Setup_guard&) = delete;
    Setup_guard& operator=(const Setup_guard&) = delete;

private:
    void (*undo_)();
};

// " NFE : " followed by s.
std::string pfx(std::string_view s = {});
// 24 pairs of tildes separated by blanks.
std::string tilde_rule();

} // namespace kestro::nfe_method_setup
