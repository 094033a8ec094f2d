// The force dump "forcedump.dat" and the comparison of a run with it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/md/force_check.h"
#include "kestro/md/force_check_internal.h"
#include "kestro/output/debug_options.h"
#include "lib/units.h"

namespace kestro::force_check {

namespace mm = memory_module;

namespace {

constexpr int dump_unit = 30;
constexpr const char* dump_name = "forcedump.dat";

// k counts from 0 while the record's call operator is given k + 1, so position 24 in the lists
// below reads r(25).
double at(const state::State_rec& r, int k) {
    return r(k + 1);
}

// The term switches among the first seven, in their order: direct, recip, adjust, self, bond,
// angle, dihedral.
enum Term { direct = 0, recip = 1, adjust = 2, bond = 4, angle = 5, dihedral = 6 };

// The direct term has one switch for both its electrostatic and its Lennard-Jones part. Zeroing
// the parameters of one part before the evaluation leaves the forces of the other.
enum class Prep { none, no_charges, no_vdw };

struct Section_def {
    const char* title;       // in the file
    const char* force_title; // in the comparison
    const char* field_title; // null: no field section
    Term term;
    Prep prep;
};

// The order of this table is part of the file format: force_dump numbers its sections while
// walking it and rms_check expects the same sequence. Reordering or inserting entries makes
// existing dumps compare against the wrong term. The direct switch appears twice, told apart by
// its preparation.
const Section_def term_sections[] = {
    {"Bond Force", "FORCES from BOND ROUTINE:     ", nullptr, bond, Prep::none},
    {"Angle Force", "FORCES from ANGLE ROUTINE:     ", nullptr, angle, Prep::none},
    {"Dihedral Force", "FORCES from DIHEDRAL ROUTINE:     ", nullptr, dihedral, Prep::none},
    {"Van der Waals Force", "FORCES from Direct VDW ROUTINE:     ", nullptr, direct,
     Prep::no_charges},
    {"Direct sum electrostatic", "FORCES from Direct EE ROUTINE:     ",
     "FIELDS from Direct EE ROUTINE:     ", direct, Prep::no_vdw},
    {"Reciprocal sum electrostatic", "FORCES from Reciprocal EE ROUTINE:     ",
     "FIELDS from Reciprocal EE ROUTINE:     ", recip, Prep::none},
    {"Adjust sum electrostatic", "FORCES from Adjust EE ROUTINE:     ",
     "FIELDS from Adjust EE ROUTINE:     ", adjust, Prep::none},
};

// Decides whether field sections exist at all, both when writing and when comparing, so it also
// shifts the number of the sections that follow them.
bool polarizable() {
    return ewald::ewcntrl.induced > 0;
}

// Returns pointers into the live switches, so assigning through them changes what the next
// evaluation computes. The order has to agree with the Term values and with the index into
// Saved_flow::switches; position 3, self, has no Term name because no section uses it alone.
std::array<int*, 7> first_seven() {
    auto& f = flocntrl;
    return {&f.term_direct, &f.term_recip, &f.term_adjust,  &f.term_self,
            &f.term_bond,   &f.term_angle, &f.term_dihedral};
}

void fill(std::span<double> a, double v) {
    std::fill(a.begin(), a.end(), v);
}

// Runs one term section's evaluation: only its switch on (at its saved value), what it needs
// zeroed, then the state of the zero options again.
void evaluate_term(const Section_def& s, const Saved_flow& saved, const Work_arrays& w, double* crd,
                   double* frc, state::State_rec& ener, const Term_arrays& a) {
    // The switch gets its saved value back instead of a fixed 1, so a term that the run had turned
    // off stays off here too and its section shows that.
    zero_flow();
    *first_seven()[s.term] = saved.switches[s.term];
    // Without charges the direct sum is left with its van der Waals part. Propagated dipoles carry
    // over from step to step and would still add electrostatics, so they are cleared as well.
    if (s.prep == Prep::no_charges) {
        fill(a.charges, 0.0);
        if (dipoles_propagated())
            fill(a.dipoles, 0.0);
    } else if (s.prep == Prep::no_vdw) {
        fill(a.cn1, 0.0);
        fill(a.cn2, 0.0);
    }
    evaluate(w, crd, frc, ener);
    // The order matters: the restore brings back the full saved values, and the zero options then
    // clear again what the user asked to have off. The other way round, the restore would undo the
    // options.
    restore_terms(a, true);
    apply_zero_options(a);
}

// Writes three values per line and ignores a remainder of one or two, so callers pass lengths that
// are multiples of 3. Seventeen significant digits are enough for a double to be read back
// exactly, so the dump adds no rounding error to the comparison.
void write_reals(std::span<const double> v) {
    for (std::size_t i = 0; i + 3 <= v.size(); i += 3)
        units::write(dump_unit, "(3(1x,es23.16))", {v[i], v[i + 1], v[i + 2]});
}

// Advances the caller's counter, which keeps the numbers consecutive whether or not fields are
// written. Without induced dipoles Total Force is 2 and Bond Force 3; with them Total Field takes
// 3 and Bond Force becomes 4.
void write_section(int& number, const char* title, std::span<const double> values) {
    units::write(dump_unit, "(1x,i2,1x,a)", {number, title});
    write_reals(values);
    ++number;
}

// The full evaluation both operations end with: switches, zero options and arrays as found.
void restore_all(const Saved_flow& saved, const Work_arrays& w, double* crd, double* frc,
                 state::State_rec& ener, const Term_arrays& a) {
    // Switches and parameters have to be back before the last evaluation, since its forces and
    // energies are what the caller finds in frc and ener. It goes through get_analfrc, not
    // evaluate, so the molecular centre-of-mass data are refreshed too.
    restore_flow(saved);
    restore_terms(a, true);
    apply_zero_options(a);
    get_analfrc(w, crd, frc, ener);
}

// A view of frc, not a copy: its content changes with the next evaluation, so results needed later
// must be copied out first.
std::span<const double> forces(const double* frc, std::int32_t natom) {
    return {frc, 3 * static_cast<std::size_t>(natom)};
}

// Reads whitespace-separated values of one line.
struct Line_reader {
    std::istringstream in;
    std::string line;
    int number = 0;
    std::string error;

    explicit Line_reader(std::string_view text) : in{std::string(text)} {}
    // The wording of this error is used as a signal: read_force_dump looks for its opening words
    // to tell the regular end of the file from a malformed line. Change both together.
    bool next() {
        if (!std::getline(in, line)) {
            error = "the file ends at line " + std::to_string(number);
            return false;
        }
        ++number;
        return true;
    }
    // Text after the number is accepted, which lets header parse section lines with the same
    // routine. The limits keep the value inside 32 bits, and they also catch strtol's saturated
    // result for a number that is too long.
    bool integer(std::int32_t& v) {
        if (!next())
            return false;
        char* end = nullptr;
        const long x = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || x < -1000000000L || x > 1000000000L) {
            error = "line " + std::to_string(number) + " holds no count";
            return false;
        }
        v = static_cast<std::int32_t>(x);
        return true;
    }
    // Each strtod call starts where the previous one stopped. A conversion that consumes nothing
    // means too few numbers; overflow yields an infinity and is refused together with nan.
    // Anything after the n-th number is ignored. The line is used up even on failure.
    bool reals(double* v, int n) {
        if (!next())
            return false;
        const char* p = line.c_str();
        for (int k = 0; k < n; ++k) {
            char* end = nullptr;
            v[k] = std::strtod(p, &end);
            if (end == p || !std::isfinite(v[k])) {
                error = "line " + std::to_string(number) + " holds fewer than " +
                        std::to_string(n) + " finite numbers";
                return false;
            }
            p = end;
        }
        return true;
    }
    // A section line: its number, and the title after it.
    bool header(std::int32_t& v, std::string& title) {
        if (!integer(v))
            return false;
        // For "  2 Total Force" the number starts at index 2 and the blank after it is at 3, so
        // the title is the text from index 4. A line with only a number gives an empty title.
        const std::size_t first = line.find_first_not_of(' ');
        const std::size_t after = line.find(' ', first);
        title = after == std::string::npos ? std::string() : std::string(line.substr(after + 1));
        return true;
    }
};

} // namespace

// Saving, restoring and zeroing all ask this one question, so dipoles are cleared only in a state
// in which they are also saved and can be put back.
bool dipoles_propagated() {
    return ewald::inddipi.indmeth == 3 && ewald::inddipi.irstdip == 1;
}

// Has to run while the live arrays still hold their true values. Neither force_dump nor rms_check
// calls it, yet both copy back from the saved arrays, so it must have been called before either of
// them.
void save_terms(const Term_arrays& a) {
    std::copy(a.charges.begin(), a.charges.end(), a.saved_charges.begin());
    std::copy(a.cn1.begin(), a.cn1.end(), a.saved_cn1.begin());
    std::copy(a.cn2.begin(), a.cn2.end(), a.saved_cn2.begin());
    if (dipoles_propagated())
        std::copy(a.dipoles.begin(), a.dipoles.end(), a.saved_dipoles.begin());
}

// The live lengths decide how much is copied, so an empty live span is left alone. With dipoles
// false the live dipoles stay as they stand; force_dump asks for that before its total-force
// evaluation.
void restore_terms(const Term_arrays& a, bool dipoles) {
    std::copy(a.saved_charges.begin(), a.saved_charges.begin() + a.charges.size(),
              a.charges.begin());
    std::copy(a.saved_cn1.begin(), a.saved_cn1.begin() + a.cn1.size(), a.cn1.begin());
    std::copy(a.saved_cn2.begin(), a.saved_cn2.begin() + a.cn2.size(), a.cn2.begin());
    if (dipoles && dipoles_propagated())
        std::copy(a.saved_dipoles.begin(), a.saved_dipoles.begin() + a.dipoles.size(),
                  a.dipoles.begin());
}

// Clears and never brings anything back, so after a change of option or a temporary zeroing it has
// to follow restore_terms.
void apply_zero_options(const Term_arrays& a) {
    if (debug.zero_charges == 1)
        fill(a.charges, 0.0);
    if (dipoles_propagated() && debug.zero_dipoles == 1)
        fill(a.dipoles, 0.0);
    if (debug.zero_vdw == 1) {
        fill(a.cn1, 0.0);
        fill(a.cn2, 0.0);
    }
}

// The deb_heap offsets are 1-based positions in the shared real work array, hence the - 1.
// saved_cn2 takes its length from cn1, so cn2 must not be longer than cn1. dipoles and field are
// left empty here; with induced dipoles the caller has to supply field, because rms_check copies 3
// natom values from it.
Term_arrays term_arrays() {
    Term_arrays a;
    const std::size_t natom = static_cast<std::size_t>(mm::memory.natom);
    const std::size_t nttyp = static_cast<std::size_t>(parms::cn1.size());
    double* xx = mm::x.data();
    a.charges = {mm::charge.data(), natom};
    a.cn1 = {parms::cn1.data(), nttyp};
    a.cn2 = {parms::cn2.data(), static_cast<std::size_t>(parms::cn2.size())};
    a.saved_charges = {xx + (deb_heap.saved_charges - 1), natom};
    a.saved_cn1 = {xx + (deb_heap.saved_cn1 - 1), nttyp};
    a.saved_cn2 = {xx + (deb_heap.saved_cn2 - 1), nttyp};
    a.saved_dipoles = {xx + (deb_heap.saved_dipoles - 1), 3 * natom};
    return a;
}

void compare(double a, double b, std::string_view label) {
    // Dividing by the larger magnitude makes the result independent of the argument order: 100
    // against 99 gives 0.01. The small addend turns two zeros into an error of 0 instead of a
    // division by zero.
    const double err = std::abs(a - b) / (std::max(std::abs(a), std::abs(b)) + 1e-11);
    units::write(6, "(1x,a23,e12.5,a,e12.5,a,e9.3)",
                 {label, a, " vs ", b, " relative error: ", err});
}

void compare_vir(const Tensor& a, const Tensor& b, std::string_view label) {
    for (int e = 0; e < 9; ++e) {
        const double err =
            std::abs(a[e] - b[e]) / (std::max(std::abs(a[e]), std::abs(b[e])) + 1e-11);
        // The label is printed on the first element only; the other lines are indented by 24, the
        // width of the leading blank plus the label, so the columns line up.
        if (e == 0)
            units::write(6, "(1x,a23,e12.5,a,e12.5,a,e9.3)",
                         {label, a[e], " vs ", b[e], " relative error: ", err});
        else
            units::write(6, "(24x,e12.5,a,e12.5,a,e9.3)",
                         {a[e], " vs ", b[e], " relative error: ", err});
    }
}

void do_percentiles(std::span<const double> errors, double max, double min, std::int32_t n) {
    units::write_list(
        6, {"The 50th,75th,90th,95th and 99th percentile", "  Atomic RMS force errors:"});
    const double range = max - min;
    // The bin width is range / 500 and the binning divides by range, so equal errors cannot be
    // sorted into bins. With no atoms the caller's starting extremes give a negative range, which
    // also ends here.
    if (range < 1e-16) {
        units::write_list(6, {"RMS error range too small to get percentiles!"});
        return;
    }
    std::array<std::int64_t, 501> bins{};
    for (std::int32_t i = 0; i < n; ++i) {
        const double v = errors[i];
        // Bins run from 1 to 500 and entry 0 stays unused. With min 0 and max 1 an error of 0.5
        // falls into bin 251; the maximum itself would compute to 501 and is clamped into the last
        // bin.
        std::int64_t b = static_cast<std::int64_t>((v - min) * 500.0 / range + 1.0);
        b = std::clamp<std::int64_t>(b, 1, 500);
        ++bins[b];
    }
    // Ranks in the sorted errors, rounded down: for 10 atoms they are 5, 7, 9, 9 and 9. The
    // products are formed in 64 bits because 99 n can exceed 32 bits for large systems.
    const std::int64_t targets[5] = {n / 2, 3 * std::int64_t{n} / 4, 9 * std::int64_t{n} / 10,
                                     95 * std::int64_t{n} / 100, 99 * std::int64_t{n} / 100};
    double result[5] = {};
    for (int t = 0; t < 5; ++t) {
        std::int64_t before = 0;
        for (int b = 1; b <= 500; ++b) {
            const std::int64_t c = bins[b];
            // Finds the first bin whose running count passes the rank and interpolates linearly
            // inside it. With min 0, range 1, 40 errors before bin 3, 20 in it and rank 50, the
            // result is 2/500 + (10/20)/500 = 0.005. An empty bin can never satisfy the test, so c
            // is not zero in the division.
            if (targets[t] < before + c) {
                result[t] = min + (b - 1) * range / 500.0 +
                            static_cast<double>(targets[t] - before) / static_cast<double>(c) *
                                range / 500.0;
                break;
            }
            before += c;
        }
    }
    units::write(6, "(5(1x,e9.3))", {result[0], result[1], result[2], result[3], result[4]});
}

void frc_compare(std::span<const double> a, std::span<const double> b,
                 std::span<const double> ref_a, std::span<const double> ref_b,
                 std::span<double> errors, std::int32_t natom) {
    auto sq = [](std::span<const double> v, std::int32_t i) {
        return v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2];
    };
    auto diff2 = [&](std::int32_t i) {
        double s = 0;
        for (int k = 0; k < 3; ++k)
            s += (a[3 * i + k] - b[3 * i + k]) * (a[3 * i + k] - b[3 * i + k]);
        return s;
    };
    // Reads errors, so it must follow the loop that fills them; it is called once after the
    // absolute pass and once after the relative one, which overwrites the same buffer. Strict
    // comparisons keep the lowest atom number among equal errors.
    auto extremes_and_report = [&](double overall) {
        double largest = -1, smallest = 10;
        std::int32_t at_largest = 0, at_smallest = 0;
        for (std::int32_t i = 0; i < natom; ++i) {
            if (errors[i] > largest) {
                largest = errors[i];
                at_largest = i + 1;
            }
            if (errors[i] < smallest) {
                smallest = errors[i];
                at_smallest = i + 1;
            }
        }
        units::write(6, "(1x,a,e9.3,a,i9)",
                     {"Maximum atomic RMS force error: ", largest, " at atom number ", at_largest});
        units::write(
            6, "(1x,a,e9.3,a,i9)",
            {"Minimum atomic RMS force error: ", smallest, " at atom number ", at_smallest});
        do_percentiles(errors, largest, smallest, natom);
        units::write(6, "(1x,a,e9.3)", {"Overall RMS FORCE ERROR:  ", overall});
        dashes(41);
    };

    units::write_list(6, {"ABSOLUTE RMS deviations: (in kcal/(mol Ang))"});
    double sum = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        // Averaged over the three components: a difference of (3, 0, 0) gives sqrt(9 / 3), about
        // 1.73.
        errors[i] = std::sqrt(diff2(i) / 3.0);
        sum += diff2(i);
    }
    extremes_and_report(std::sqrt(sum / (3.0 * natom)));

    units::write_list(6, {"RELATIVE RMS deviations: "});
    double sum_d = 0, sum_b = 0, sum_a = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        // The larger of the two reference forces on the atom is the scale, with a floor that keeps
        // atoms without force from dividing by zero. A difference of length 3 against a reference
        // of length 100 gives 0.03. On return errors holds these relative values.
        errors[i] = std::sqrt(diff2(i) / std::max({sq(ref_a, i), sq(ref_b, i), 1e-10}));
        sum_d += diff2(i);
        sum_b += sq(ref_b, i);
        sum_a += sq(ref_a, i);
    }
    // A ratio of sums over the system, not a mean of the per-atom ratios, so atoms with a tiny
    // reference force do not dominate it.
    extremes_and_report(std::sqrt(sum_d / std::max({sum_b, sum_a, 1e-10})));
}

void force_dump(std::int32_t natom, const Work_arrays& w, double* crd, double* frc,
                state::State_rec& ener, const Term_arrays& a) {
    vxopen(dump_unit, dump_name, "N", "F", "W");
    units::write(dump_unit, "(1x,i8)", {natom});
    write_reals({crd, 3 * static_cast<std::size_t>(natom)});
    units::write(dump_unit, "(1x,i2,a)", {0, " START of Energies"});
    // The sequence is fixed by the format: rms_check finds its values by their place in this list.
    // They are written before the first evaluation below, which overwrites ener.
    for (int k : {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 51, 52, 53, 36, 39})
        units::write(dump_unit, "(1x,es23.16)", {at(ener, k)});
    const auto& ew = ewald::ew_comm3;
    const auto& fx = ew_recip::frcx;
    write_reals(std::array{ew.e_recip, ew.e_direct, ew.e_adjust, ew.e_self,
                           ew.e_vdw - ew.e_vdw_corr, ew.e_vdw_corr, fx[0], fx[1], fx[2]});
    units::write(dump_unit, "(1x,i2,a)", {1, " START of VIRIALS"});
    // Rows are written one per line although the tensors are stored by columns; read_force_dump
    // turns them back. The second and the last tensor are stored for reference and rms_check does
    // not compare them.
    for (const Tensor* t :
         {&ew.vir_recip, &ew.vir_disp, &ew.vir_direct, &ew.vir_adjust, &ew.vir_atomic,
          &ew.vir_molecular, static_cast<const Tensor*>(&subtracted_virial)})
        for (int i = 0; i < 3; ++i)
            units::write(dump_unit, "(3(1x,es23.16))", {(*t)[i], (*t)[i + 3], (*t)[i + 6]});

    Saved_flow saved;
    save_flow(saved);
    restore_terms(a, false);
    apply_zero_options(a);
    // Numbers 0 and 1 belong to the energies and the virials.
    int number = 2;
    evaluate(w, crd, frc, ener);
    write_section(number, "Total Force", forces(frc, natom));
    if (polarizable())
        write_section(number, "Total Field", a.field);
    for (const Section_def& s : term_sections) {
        evaluate_term(s, saved, w, crd, frc, ener, a);
        // Only terms with a field need the added word to tell their two sections apart; the other
        // titles end in "Force" already or stand for forces alone.
        const std::string title = s.field_title ? std::string(s.title) + " Force" : s.title;
        write_section(number, title.c_str(), forces(frc, natom));
        if (s.field_title && polarizable())
            write_section(number, (std::string(s.title) + " Field").c_str(), a.field);
    }
    units::close(dump_unit);
    restore_all(saved, w, crd, frc, ener, a);
}

// A differing atom count still returns true, with nothing after the count read, so the caller must
// test atom_count_matches before using the rest. Sections are appended, so dump has to arrive
// freshly constructed.
bool read_force_dump(std::string_view text, std::int32_t natom, Force_dump& dump,
                     std::string& error) {
    Line_reader r(text);
    const auto fail = [&] {
        error = r.error;
        return false;
    };
    if (!r.integer(dump.natom))
        return fail();
    dump.atom_count_matches = dump.natom == natom;
    if (!dump.atom_count_matches)
        return true;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    dump.coordinates.assign(n3, 0.0);
    for (std::size_t i = 0; i < n3; i += 3)
        if (!r.reals(&dump.coordinates[i], 3))
            return fail();
    std::string title;
    if (!r.header(dump.energy_section, title))
        return fail();
    for (double& e : dump.energies)
        if (!r.reals(&e, 1))
            return fail();
    for (int line = 0; line < 3; ++line)
        if (!r.reals(&dump.ewald[3 * line], 3))
            return fail();
    if (!r.header(dump.virial_section, title))
        return fail();
    for (Tensor& t : dump.virials)
        for (int i = 0; i < 3; ++i) {
            double row[3];
            if (!r.reals(row, 3))
                return fail();
            for (int j = 0; j < 3; ++j)
                t[i + 3 * j] = row[j];
        }
    // Force sections until the end of the file.
    for (;;) {
        Force_dump::Section s;
        if (!r.header(s.number, s.title)) {
            // Running out of lines is a normal end only here, where a new section could start. A
            // file that stops among the values of a section fails below, and a blank line in place
            // of a header is an error as well.
            if (r.error.rfind("the file ends", 0) == 0)
                return true;
            return fail();
        }
        s.values.assign(n3, 0.0);
        for (std::size_t i = 0; i < n3; i += 3)
            if (!r.reals(&s.values[i], 3))
                return fail();
        dump.sections.push_back(std::move(s));
    }
}

void rms_check(std::int32_t natom, const Work_arrays& w, double* crd, double* frc,
               state::State_rec& ener, std::span<double> errors, std::span<double> stored,
               std::span<double> total, std::span<double> stored_total,
               std::span<double> field_total, std::span<double> stored_field_total,
               const Term_arrays& a) {
    vxopen(dump_unit, dump_name, "O", "F", "R");
    units::write_list(6, {"CHECKING energies,forces against forcedump.dat"});
    std::string text, line;
    // The whole file is taken into memory and parsed before any evaluation, so an unreadable dump
    // is reported without touching switches or parameters.
    while (units::read_line(dump_unit, line))
        text += line + "\n";
    Force_dump dump;
    std::string error;
    const bool readable = read_force_dump(text, natom, dump, error);
    if (readable && !dump.atom_count_matches) {
        units::write_list(6, {"RMS CHECK: atom numbers do not match with file"});
        units::close(dump_unit);
        // Everything in force as on a normal end.
        Saved_flow saved;
        // restore_all needs a set of saved switches; nothing has changed them yet, so the present
        // ones are taken and handed straight back.
        save_flow(saved);
        restore_all(saved, w, crd, frc, ener, a);
        return;
    }
    Saved_flow saved;
    // Must come before the first evaluate_term, which clears the live switches. Every later exit,
    // early or normal, restores from this copy.
    save_flow(saved);
    const auto stop_early = [&](std::string_view message) {
        units::write_list(6, {message});
        units::close(dump_unit);
        restore_all(saved, w, crd, frc, ener, a);
    };
    if (!readable) {
        stop_early("RMS CHECK: cannot read forcedump.dat: " + error);
        return;
    }

    // Starting below zero lets the first atom count even when nothing moved. d is a squared
    // length, so the printed figure is the distance between the two positions. It is a report
    // only: the comparison goes on however large it is.
    double worst = -1;
    std::int32_t at_worst = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        double d = 0;
        for (int k = 0; k < 3; ++k)
            d += (dump.coordinates[3 * i + k] - crd[3 * i + k]) *
                 (dump.coordinates[3 * i + k] - crd[3 * i + k]);
        if (d > worst) {
            worst = d;
            at_worst = i + 1;
        }
    }
    units::write_list(6, {"First check new, old coordinates"});
    dashes(41);
    units::write(6, "(1x,a,e9.3,a,i9)",
                 {"Maximum atomic RMS coordinate error: ", std::sqrt(std::max(worst, 0.0)),
                  " at atom number ", at_worst});
    if (dump.energy_section != 0) {
        stop_early("Misalignment of forcedump (diff versions?)");
        return;
    }
    dashes(41);
    units::write_list(6, {"ERRORS in Energies, virials and forces"});
    units::write_list(6, {"Compared to stored results in forcedump.dat"});
    dashes(41);
    units::write_list(6, {"Relative errors in energy components:"});
    dashes(41);
    const char* labels[10] = {
        "Potential energy:      ", "Nonbond energy:        ", "Electrostatic energy:  ",
        "Bond energy:           ", "Angle energy:          ", "Dihedral energy:       ",
        "1-4VDW energy:         ", "1-4EE energy:          ", "Constraint energy:     ",
        "Polarization energy:   "};
    // positions index the energy record from 0, stored_at the dump's list from 1, which also holds
    // entries not compared here. Bond energy, for instance, is position 28 in the record and fifth
    // in the list, so it is compared with dump.energies[4].
    const int positions[10] = {24, 25, 26, 28, 29, 30, 31, 32, 33, 34};
    const int stored_at[10] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11};
    for (int k = 0; k < 10; ++k)
        compare(at(ener, positions[k]), dump.energies[stored_at[k] - 1], labels[k]);
    dashes(41);
    units::write_list(6, {"Relative errors in ewald energy components:"});
    dashes(41);
    const auto& ew = ewald::ew_comm3;
    // The report order differs from the file order, which starts with the reciprocal energy; the
    // indices follow the order in which force_dump writes them. The live values belong to the
    // evaluation made before this call, so these comparisons precede the first evaluate below.
    compare(ew.e_direct, dump.ewald[1], "Direct ee:             ");
    compare(ew.e_recip, dump.ewald[0], "Reciprocal ee:         ");
    compare(ew.e_adjust, dump.ewald[2], "Adjust ee:             ");
    compare(ew.e_self, dump.ewald[3], "Self ee:               ");
    compare(ew.e_vdw - ew.e_vdw_corr, dump.ewald[4], "Direct vdw:            ");
    compare(ew.e_vdw_corr, dump.ewald[5], "Long-range vdw:        ");
    dashes(41);
    units::write_list(6, {"Relative errors in total force components:"});
    dashes(41);
    const auto& fx = ew_recip::frcx;
    compare(fx[0], dump.ewald[6], "FRCX:                  ");
    compare(fx[1], dump.ewald[7], "FRCY:                  ");
    compare(fx[2], dump.ewald[8], "FRCZ:                  ");
    if (dump.virial_section != 1) {
        stop_early("Misalignment of forcedump (diff versions?)");
        return;
    }
    dashes(41);
    units::write_list(6, {"Relative errors in Virial Tensors:"});
    dashes(41);
    compare_vir(ew.vir_recip, dump.virials[0], "Reciprocal ee virial:  ");
    compare_vir(ew.vir_direct, dump.virials[2], "Direct virial:         ");
    compare_vir(ew.vir_adjust, dump.virials[3], "Adjust ee virial:      ");
    compare_vir(ew.vir_atomic, dump.virials[4], "Nonbond atomic virial: ");
    compare_vir(ew.vir_molecular, dump.virials[5], "Nonbond Molec. virial: ");
    dashes(41);

    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    std::size_t next = 0;
    std::int32_t expected = 2;
    // The next stored section, which must carry the expected number.
    const auto stored_section = [&](std::span<double> into) {
        if (next >= dump.sections.size() || dump.sections[next].number != expected)
            return false;
        std::copy_n(dump.sections[next].values.begin(), n3, into.begin());
        ++next;
        ++expected;
        return true;
    };
    restore_terms(a, true);
    apply_zero_options(a);
    evaluate(w, crd, frc, ener);
    // Later evaluations overwrite frc, while the total forces are needed to the end as the
    // reference of each term's relative errors. The total field is copied below for the same
    // reason.
    std::copy_n(frc, n3, total.begin());
    if (!stored_section(stored_total)) {
        stop_early("Misalignment of forcedump (diff versions?)");
        return;
    }
    units::write_list(6, {"TOTAL FORCES:     "});
    dashes(41);
    frc_compare(total, stored_total, total, stored_total, errors, natom);
    if (polarizable()) {
        std::copy_n(a.field.begin(), n3, field_total.begin());
        if (!stored_section(stored_field_total)) {
            stop_early("Misalignment of forcedump (diff versions?)");
            return;
        }
        units::write_list(6, {"TOTAL FIELDS:     "});
        dashes(41);
        frc_compare(field_total, stored_field_total, field_total, stored_field_total, errors,
                    natom);
    }
    for (const Section_def& s : term_sections) {
        // Evaluated once per table entry: the force and, where there is one, the field compared
        // below come from this same call.
        evaluate_term(s, saved, w, crd, frc, ener, a);
        if (!stored_section(stored)) {
            stop_early("Misalignment of forcedump (diff versions?)");
            return;
        }
        units::write_list(6, {s.force_title});
        dashes(41);
        // The references are the total forces, not those of the term, so the relative error tells
        // how much a deviation matters to the whole force on the atom. A term that nearly vanishes
        // on some atom therefore does not report a huge error.
        frc_compare(forces(frc, natom), stored, total, stored_total, errors, natom);
        if (s.field_title && polarizable()) {
            if (!stored_section(stored)) {
                stop_early("Misalignment of forcedump (diff versions?)");
                return;
            }
            units::write_list(6, {s.field_title});
            dashes(41);
            frc_compare(a.field, stored, field_total, stored_field_total, errors, natom);
        }
    }
    restore_all(saved, w, crd, frc, ener, a);
    units::close(dump_unit);
}

} // namespace kestro::force_check
