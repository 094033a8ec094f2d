/*
 * Computes harmonic transition state rates over a range of temperatures, with several tunnelling
 * corrections. vnt_htst_rate reads class.in, gathers energy, geometry and Hessian eigenvalues of
 * the reactant and the transition state into Species records, derives the barrier quantities and
 * then writes one row per temperature. Reactant data come from a reactant file, else from a
 * Hessian file, or from two fragment files for bimolecular reactions. If a rate_H table exists,
 * its rows are read in step with the temperatures to give isotope effects. Rates are kept as
 * logarithms until they are written.
 */
#include "zarku/src/vantor/vnt_htst_rate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_frames.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_reactant.h"
#include "zarku/src/vantor/vnt_qts_tunnel.h"

namespace zarku {

namespace {

using kestro::ffmt::list_directed;
using kestro::units::write;
using kestro::units::write_line;
using vnt_allocate::Real_work;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;
constexpr double pi = 3.141592653589793238462643;

// Turns a signed number into a size, with negative values as 0.
std::size_t count(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

// Items of a line separated by blanks, tabs or commas.
std::vector<std::string_view> items(std::string_view line) {
    std::vector<std::string_view> v;
    std::size_t i = 0;
    const auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
    // Runs of separators yield no empty items: "1,, 2" gives two. The views point into line, so
    // the text must outlive the result.
    while (i < line.size()) {
        while (i < line.size() && sep(line[i]))
            ++i;
        const std::size_t b = i;
        while (i < line.size() && !sep(line[i]))
            ++i;
        if (i > b)
            v.push_back(line.substr(b, i - b));
    }
    return v;
}

// The whole item must be an integer that fits 32 bits: "3.0", "3x" and an overflowing number all
// give no value. A leading plus is removed first because from_chars does not accept one.
std::optional<std::int32_t> integer(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// A finite real in any of the usual forms, a Fortran D exponent included.
std::optional<double> real(std::string_view s) {
    std::string t(s);
    // strtod knows only the e form, so 1.5D2 is read as 1.5e2 = 150.
    for (char& c : t)
        if (c == 'd' || c == 'D')
            c = 'e';
    // strtod would also take hexadecimal numbers, which contain an x; these are refused
    // beforehand.
    if (t.empty() || t.find_first_of("xXpP") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Refuses trailing characters as well as inf, nan and numbers too large for a double.
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

[[noreturn]] void bad_line(const kestro::ffmt::Line_source& src, long line, std::string_view what) {
    vnt_fail("Error reading " + src.name() + " line " + std::to_string(line) + ": " +
             std::string(what));
}

// Output files written from step to step and closed at the end; a file that cannot be
// written ends the run.
class Out_file {
public:
    explicit Out_file(const std::string& name)
        : name_(name), unit_(kestro::units::first_free_unit(555)) {
        std::string error;
        if (!kestro::units::open(unit_, name, kestro::units::Status::replace,
                                 kestro::units::Form::formatted, kestro::units::Position::rewind,
                                 &error))
            vnt_fail("Cannot write file " + name + ": " + error);
    }
    // Covers paths that leave without close(); a failure to close goes unreported here.
    ~Out_file() {
        if (kestro::units::is_open(unit_))
            kestro::units::close(unit_);
    }
    Out_file(const Out_file&) = delete;
    Out_file& operator=(const Out_file&) = delete;
    int unit() const { return unit_; }
    // Errors that show up only when buffered data reach the disk are caught here, so a full disk
    // does not pass unnoticed. A second call finds the unit closed and does nothing, which the
    // handling of the kie file relies on.
    void close() {
        if (kestro::units::is_open(unit_) && !kestro::units::close_checked(unit_))
            vnt_fail("Cannot write file " + name_);
    }

private:
    std::string name_;
    int unit_;
};

// One species: counts, energy, geometry (3 nat) and ascending eigenvalues (n).
struct Species {
    std::int32_t nat = 0, n = 0;
    double energy = 0.0;
    std::vector<double> coords, eig;
};

// Counts from a file header, checked before they size anything: the species' atoms must be
// atoms of the system, as the rotational factor and the mass check take the system's masses.
void check_counts(const std::string& file, std::int32_t nat, std::int32_t n) {
    if (nat < 1 || nat > glob.nat || glob.mass.size() < nat)
        vnt_fail(file + ": " + std::to_string(nat) + " atoms, the system has " +
                 std::to_string(glob.nat));
    if (n < 1 || n > 3 * nat)
        vnt_fail(file + ": " + std::to_string(n) + " variables for " + std::to_string(nat) +
                 " atoms");
}

std::vector<double> eigenvalues(std::int32_t n, std::span<const double> matrix) {
    // The diagonalisation also yields eigenvectors, which need n * n of workspace and are dropped
    // here.
    Real_work values(n), vectors(static_cast<std::int64_t>(n) * n);
    vnt_matrix_diagonalise(n, matrix, values.flat(), vectors.flat());
    return {values.flat().begin(), values.flat().end()};
}

double rotation(std::int32_t nat, std::int32_t selector, std::span<const double> coords) {
    double r = 1.0;
    rotational_partition_function(nat, selector, coords, r);
    return r;
}

// The rotational factor with masses of a fragment's own (amu) in place of the system's.
double rotation_with(std::int32_t nat, std::int32_t selector, std::span<const double> coords,
                     std::span<const double> masses_amu) {
    auto m = glob.mass.flat().first(count(nat));
    // The partition function takes its masses from glob.mass, so the first nat entries are swapped
    // for the call. They must be put back, as the transition state is evaluated with the system's
    // masses later.
    const std::vector<double> kept(m.begin(), m.end());
    std::copy(masses_amu.begin(), masses_amu.begin() + static_cast<std::ptrdiff_t>(nat), m.begin());
    double r = 1.0;
    rotational_partition_function(nat, selector, coords, r);
    std::copy(kept.begin(), kept.end(), m.begin());
    return r;
}

bool all_positive(std::span<const double> v) {
    // An empty list counts as not positive, so a file without masses is not mistaken for one that
    // has them.
    return !v.empty() && std::all_of(v.begin(), v.end(), [](double m) { return m > 0.0; });
}

// The texts that differ between the reactant and the transition state when either is read by
// from_hessian: file labels, the progress line and the two error messages.
struct Hessian_route {
    std::string_view label, copy_label, progress, not_read, images;
};

// Energy, geometry and eigenvalues of a species from its one-image Hessian file, re-weighted
// to the system's masses when the file's differ, with a copy written under copy_label.
void from_hessian(Species& s, const Hessian_route& h) {
    if (printl > 5)
        write_line(out, list_directed({std::string(h.progress)}));
    const std::size_t nat = count(s.nat), n = count(s.n);
    Real_work hess(static_cast<std::int64_t>(n * n)), mass(s.nat);
    s.coords.assign(3 * nat, 0.0);
    std::int32_t nimage = 1;
    double etunnel = -1.0, dtau[2] = {-1.0, -1.0};
    bool tok = false;
    // s.nat and s.n must already hold the counts from the header of the reactant file, because the
    // arrays here are sized by them.
    read_qts_hessian(s.nat, nimage, s.n, -1.0, std::span<double>(&s.energy, 1), s.coords,
                     hess.flat(), etunnel, dtau, mass.flat(), h.label, tok);
    if (!tok)
        vnt_fail(h.not_read);
    if (nimage != 1)
        vnt_fail(h.images);
    if (all_positive(mass.flat())) {
        const double amu = vnt_constants::constant("AMU");
        std::vector<double> file(nat), current(count(glob.nat));
        bool differ = false;
        for (std::size_t i = 0; i < nat; ++i) {
            // The file holds electron masses and glob.mass holds amu, so the comparison is made in
            // amu. Differences up to 1e-7 are taken as rounding in the file.
            file[i] = mass.flat()[i] / amu;
            const double input = glob.mass.flat()[i];
            if (std::abs(file[i] - input) > 1e-7) {
                differ = true;
                if (printl > 5)
                    write_line(out,
                               list_directed({"Mass of atom ", static_cast<std::int32_t>(i + 1),
                                              " differs from Hessian file. File:", file[i],
                                              " input", input}));
            }
        }
        if (differ) {
            std::copy(glob.mass.flat().begin(), glob.mass.flat().end(), current.begin());
            // The matrix is weighted by the masses in the file. Changing it to the current masses
            // must come before the diagonalisation, as the frequencies follow from these
            // eigenvalues.
            vnt_re_mass_weight_hessian(glob.nat, s.n, file, current, hess.flat());
        }
    }
    s.eig = eigenvalues(s.n, hess.flat());
    // The copy is written even if no mass differed, and it holds the matrix after any
    // re-weighting.
    write_qts_hessian(s.nat, 1, s.n, -1.0, std::span<const double>(&s.energy, 1), s.coords,
                      hess.flat(), etunnel, dtau, h.copy_label);
}

// A species from its reactant file (label "" or "ts"); false when the reader rejects it.
bool from_reactant(Species& s, std::string_view label, double& reduced_mass) {
    s.coords.assign(3 * count(s.nat), 0.0);
    s.eig.assign(count(s.n), 0.0);
    std::vector<double> masses(count(s.nat), 0.0);
    std::int32_t nvib = 0;
    bool tok = false;
    // -1 stands for "no reduced mass"; vnt_htst_rate tests for a value of at least 0 to choose the
    // bimolecular route.
    reduced_mass = -1.0;
    read_qts_reactant(s.nat, s.n, s.energy, nvib, s.coords, s.eig, reduced_mass, label, masses,
                      tok);
    // On refusal s.nat and s.n keep the header's counts, which the Hessian route then uses to size
    // its arrays.
    if (!tok) {
        reduced_mass = -1.0;
        return false;
    }
    // The header's count served to size the arrays; the number of eigenvalues the reader reports
    // replaces it, and the list is cut to match.
    s.n = nvib;
    s.eig.resize(count(nvib));
    return true;
}

// One fragment of a bimolecular reactant from its Hessian file: geometry, eigenvalues, total
// mass (electron masses) and its masses in amu (the system's when the file holds none).
struct Fragment {
    Species s;
    double total_mass = 0.0;
    std::vector<double> masses_amu;
};

Fragment fragment(std::string_view label, std::string_view file, std::string_view not_read,
                  std::string_view images) {
    Fragment f;
    std::int32_t nimage = 0;
    bool tok = false;
    // The counts are read first on their own, since the arrays for the full read depend on them.
    head_qts_hessian(f.s.nat, nimage, f.s.n, label, tok);
    if (!tok) {
        if (printl > 0)
            write_line(out, list_directed({"File " + std::string(file) +
                                           " required for bimolecular rates with each molecule "
                                           "larger than one atom"}));
        vnt_fail("Error reading " + std::string(file));
    }
    // Each fragment must have all its 3 nat coordinates free, because its own translations and
    // rotations have to appear among the eigenvalues as zero modes. The product is formed in 64
    // bits, ahead of the range check on nat.
    if (3 * static_cast<std::int64_t>(f.s.nat) != f.s.n)
        vnt_fail("Frozen atoms are not possible with bimolecular rates");
    check_counts(std::string(file), f.s.nat, f.s.n);
    const std::size_t nat = count(f.s.nat), n = count(f.s.n);
    Real_work hess(static_cast<std::int64_t>(n * n)), mass(f.s.nat);
    f.s.coords.assign(3 * nat, 0.0);
    double etunnel = -1.0, dtau[2] = {-1.0, -1.0};
    nimage = 1;
    read_qts_hessian(f.s.nat, nimage, f.s.n, -1.0, std::span<double>(&f.s.energy, 1), f.s.coords,
                     hess.flat(), etunnel, dtau, mass.flat(), label, tok);
    if (!tok)
        vnt_fail(not_read);
    if (nimage != 1)
        vnt_fail(images);
    const double amu = vnt_constants::constant("AMU");
    // Starts from the system's first masses and replaces them only if the file gives a positive
    // mass for every atom.
    f.masses_amu.assign(glob.mass.flat().begin(), glob.mass.flat().begin() + f.s.nat);
    if (all_positive(mass.flat()))
        for (std::size_t i = 0; i < nat; ++i)
            f.masses_amu[i] = mass.flat()[i] / amu;
    f.total_mass = amu * std::accumulate(f.masses_amu.begin(), f.masses_amu.end(), 0.0);
    f.s.eig = eigenvalues(f.s.n, hess.flat());
    return f;
}

} // namespace

// Checks class.in line by line, so that a bad value is reported with its line number before any
// other file is read. The first three lines are required and the fourth may be missing.
Htst_input read_htst_input(kestro::ffmt::Line_source& src) {
    Htst_input in;
    // items() returns views into the text, so the current line is kept here. Each new call of the
    // lambda overwrites it, which is why values are converted before the next line is fetched.
    std::string held;
    const auto line = [&](long number) -> std::vector<std::string_view> {
        const std::string* l = src.next();
        if (!l)
            bad_line(src, number, "the file ends here");
        held = *l;
        return items(held);
    };
    // The first line is free text, but it must exist.
    line(1);
    {
        const auto v = line(2);
        const auto a = v.size() >= 1 ? integer(v[0]) : std::nullopt;
        const auto b = v.size() >= 2 ? integer(v[1]) : std::nullopt;
        if (!a || !b)
            bad_line(src, 2, "expected N_zero(RS) N_zero(TS), two integers");
        in.nzero_rs = a.value();
        in.nzero_ts = b.value();
        if (in.nzero_rs < 0 || in.nzero_ts < 0)
            bad_line(src, 2, "a number of zero modes below 0");
    }
    {
        const auto v = line(3);
        const auto a = v.size() >= 1 ? real(v[0]) : std::nullopt;
        const auto b = v.size() >= 2 ? real(v[1]) : std::nullopt;
        const auto c = v.size() >= 3 ? integer(v[2]) : std::nullopt;
        if (!a || !b || !c)
            bad_line(src, 3, "expected T_start T_end Number_of_steps, two reals and an integer");
        in.t_start = a.value();
        in.t_end = b.value();
        in.nsteps = c.value();
        // Both temperatures end up in a denominator when the steps are worked out. No order is
        // required between them, so the range can run up or down.
        if (!(in.t_start > 0.0) || !(in.t_end > 0.0))
            bad_line(src, 3, "temperatures must be above 0 K");
    }
    const std::string* fourth = src.next();
    // Only a capital T in the very first column switches this on; a missing or empty line means
    // unimolecular.
    in.bimolecular = fourth && !fourth->empty() && fourth->front() == 'T';
    return in;
}

// Skips lines that have a # anywhere and stops at the first other one, without checking its
// numbers; values() does that when the row is needed.
bool Htst_reference::start() {
    while (const std::string* l = src_.next()) {
        if (l->find('#') == std::string::npos) {
            line_ = *l;
            number_ = src_.line_number();
            return true;
        }
    }
    return false;
}

// Expects the column order of the arrhenius file written below: 1000/T, then the classical,
// quantised, simple Wigner and Eckart rates as log10. Four or six items end the run, as does an
// unreadable number.
std::array<double, 5> Htst_reference::values() const {
    const auto v = items(line_);
    std::array<double, 5> r{};
    bool ok = v.size() == 5;
    for (std::size_t k = 0; ok && k < 5; ++k) {
        const auto x = real(v[k]);
        ok = x.has_value();
        if (ok)
            r[k] = *x;
    }
    if (!ok)
        bad_line(src_, number_, "expected five numbers: 1000/T and four log10 rates");
    return r;
}

// A blank line ends the table just as the end of the file does. On failure the previous row stays
// the current one.
bool Htst_reference::advance() {
    const std::string* l = src_.next();
    if (!l || items(*l).empty())
        return false;
    line_ = *l;
    number_ = src_.line_number();
    return true;
}

void vnt_htst_rate() {
    // One process does the reading and writing; the others leave at once.
    if (glob.rank > 0)
        return;
    if (printl > 1)
        write_line(out, list_directed({"Calculating the reaction rate based on harmonic "
                                       "transition state theory"}));
    const auto constant = [](std::string_view tag) { return vnt_constants::constant(tag); };
    const double kb = constant("KBOLTZ_AU"), amu = constant("AMU");
    // With several task farms, class.in and rate_H are looked for one directory up, while the
    // results go to the current directory.
    const std::string parent = glob.ntasks > 1 ? "../" : "";

    // Rate input.
    Htst_input in;
    {
        const std::string name = parent + "class.in";
        std::error_code ec;
        if (!std::filesystem::is_regular_file(name, ec)) {
            if (printl >= 0)
                for (const char* text :
                     {" Read Error: file class.in not found",
                      " The file provides input for rate calculations and should contain the "
                      "lines:",
                      " Line 1: ignored",
                      " Line 2: N_zero(RS) N_zero(TS) ! Number of zero modes in RS and TS",
                      " Line 3: T_start T_end Number_of_steps ! Temperature",
                      " Line 4: T ! if a bimolecular reaction should be considered"})
                    write_line(out, list_directed({text}));
            vnt_fail("File class.in missing");
        }
        std::ifstream file(name);
        kestro::ffmt::Stream_line_source src(file, name);
        in = read_htst_input(src);
    }
    const std::int32_t nsteps = in.nsteps;
    // A step count of zero or below is accepted: the table is then empty and the temperature loops
    // do not run.
    Real_work full_wigner(std::max(nsteps, 0));
    if (printl > 3)
        write(out, "(a,2i5)", {" Number of zero modes in RS and TS:", in.nzero_rs, in.nzero_ts});
    if (printl > 5)
        write_line(out, list_directed({"reading qts_reactant.txt"}));

    // Reactant.
    Species rs;
    bool found = false;
    // The header is needed on every route, even if the data later come from Hessian files, because
    // it supplies the counts of atoms and variables.
    head_qts_reactant(rs.nat, rs.n, "", found);
    if (!found)
        vnt_fail("Error reading reactant");
    check_counts("qts_reactant.txt", rs.nat, rs.n);
    double reduced_mass = -1.0;
    const bool accepted = from_reactant(rs, "", reduced_mass);
    double r_rs = 1.0;
    bool fragments = false;
    std::int32_t nat_rs2 = 0;
    std::int32_t nzero_rs = in.nzero_rs;
    // Three routes for the reactant. Unimolecular: the reactant file, or else its Hessian file.
    // Bimolecular with a reduced mass in the reactant file: that file alone. Bimolecular without
    // one, or with the file refused: two fragment Hessian files.
    if (!in.bimolecular) {
        if (!accepted) {
            rs.eig.assign(count(rs.n), 0.0);
            from_hessian(rs, {"rs", "rs_mass", "Attempting to read from file qts_hessian_rs.txt",
                              "Error reading reactant from Hessian file.",
                              "Wrong number of images for RS."});
        }
        r_rs = rotation(rs.nat, glob.nzero, rs.coords);
    } else if (reduced_mass >= 0.0) {
        r_rs = rotation(rs.nat, glob.nzero, rs.coords);
        if (printl > 1)
            write(out, "(a,f20.10,a)",
                  {" Read a reduced mass of ", reduced_mass,
                   " amu for calculating bimolecular rates"});
    } else {
        write_line(kestro::units::run_log, list_directed({"Bimolecular case"}));
        if (printl > 2) {
            write_line(out,
                       list_directed({"Bimolecular rate with each molecule larger than one atom"}));
            write_line(out, list_directed({"Attempting to read qts_hessian_rs2.txt"}));
        }
        fragments = true;
        const Fragment f1 =
            fragment("rs", "qts_hessian_rs.txt", "Error reading reactant from Hessian rs file.",
                     "Wrong number of images for RS.");
        const double r1 = rotation_with(f1.s.nat, in.nzero_rs, f1.s.coords, f1.masses_amu);
        const Fragment f2 =
            fragment("rs2", "qts_hessian_rs2.txt", "Error reading reactant from Hessian rs2 file.",
                     "Wrong number of images for RS2.");
        // M1 M2 / (M1 + M2) in electron masses, brought back to amu: fragments of 2 and 16 amu
        // give 32 / 18 = 1.778.
        reduced_mass = f1.total_mass * f2.total_mass / (f1.total_mass + f2.total_mass) / amu;
        // A single atom has three zero modes and no rotation.
        const std::int32_t z2 = f2.s.nat == 1 ? 3 : f2.s.nat == 2 ? 5 : 6;
        rs.nat = f1.s.nat;
        nat_rs2 = f2.s.nat;
        rs.energy = f1.s.energy + f2.s.energy;
        rs.coords = f1.s.coords;
        rs.eig = f1.s.eig;
        // The first fragment goes in with its zero modes, which the sums below skip through
        // nzero_rs, while the second loses its own here. The joined list is therefore not in
        // ascending order as a whole.
        rs.eig.insert(rs.eig.end(), f2.s.eig.begin() + z2, f2.s.eig.end());
        rs.n = static_cast<std::int32_t>(rs.eig.size());
        // Separated fragments rotate independently, so their partition functions multiply.
        r_rs = r1 * rotation_with(f2.s.nat, z2, f2.s.coords, f2.masses_amu);
        if (printl > 1)
            write(out, "(a,f20.10,a)",
                  {" Using a reduced mass of ", reduced_mass,
                   " amu calculated from the two fragments"});
    }

    // Transition state.
    if (printl > 5)
        write_line(out, list_directed({"# reading qts_ts.txt"}));
    Species ts;
    head_qts_reactant(ts.nat, ts.n, "ts", found);
    if (!found)
        vnt_fail("Error: need at least first two lines of qts_ts.txt");
    check_counts("qts_ts.txt", ts.nat, ts.n);
    double unused = -1.0;
    // The transition state has no use for a reduced mass, so the value returned is ignored.
    if (!from_reactant(ts, "ts", unused)) {
        ts.eig.assign(count(ts.n), 0.0);
        from_hessian(ts, {"ts", "ts_mass", "Attempting to read from file qts_hessian_ts.txt",
                          "Error reading TS from Hessian file.", "Wrong number of images for TS."});
    }
    const double r_ts = rotation(ts.nat, glob.nzero, ts.coords);
    // The rotational contribution enters each rate as this temperature-independent logarithm.
    const double ln_rho = std::log(r_ts / r_rs);

    // The modes class.in names must exist.
    if (nzero_rs > rs.n)
        vnt_fail("class.in: " + std::to_string(nzero_rs) +
                 " zero modes of the reactant, which has " + std::to_string(rs.n) + " eigenvalues");
    // The +1 stands for the reaction mode. Eigenvalues ascend, so the negative one comes first,
    // the zero modes follow and the vibrations start after them.
    if (in.nzero_ts + 1 > ts.n)
        vnt_fail("class.in: " + std::to_string(in.nzero_ts) +
                 " zero modes of the TS leave no reaction mode among its " + std::to_string(ts.n) +
                 " eigenvalues");

    if (printl > 2) {
        if (!fragments) {
            write_line(out, list_directed({"                    Reactant        TS"}));
            write(out, "(a,2i10)", {" Number of atoms   ", rs.nat, ts.nat});
            write(out, "(a,2i10)", {" Degrees of freedom", rs.n, ts.n});
        } else {
            write_line(out, list_directed({"                   Reactant1 Reactant2        TS"}));
            write(out, "(a,3i10)", {" Number of atoms   ", rs.nat, nat_rs2, ts.nat});
            write(out, "(a,i10,10x,i10)", {" Degrees of freedom", rs.n, ts.n});
        }
    }
    if (printl > 5) {
        const double cm = constant("CM_INV_FOR_AMU");
        const auto wavenumber = [&](double l) {
            // The factor amu changes the eigenvalue from electron masses to amu, which the
            // conversion constant expects. Imaginary frequencies are printed as negative numbers.
            const double nu = std::sqrt(std::abs(l) * amu) * cm;
            return l < 0.0 ? -nu : nu;
        };
        write(out, "(a)",
              {"Vibrational Frequencies (wave numbers in cm^-1) of the reactant and the TS"});
        write_line(out, " Mode     Eigenvalue Frequency     Eigenvalue Frequency ");
        for (std::int32_t i = 1; i <= std::max(rs.n, ts.n); ++i) {
            const bool r = i <= rs.n, t = i <= ts.n;
            const double lr = r ? rs.eig[count(i - 1)] : 0.0, lt = t ? ts.eig[count(i - 1)] : 0.0;
            if (r && t)
                write(out, "(i5,f15.10,f10.3,f15.10,f10.3)",
                      {i, lr, wavenumber(lr), lt, wavenumber(lt)});
            else if (r)
                write(out, "(i5,f15.10,f10.3)", {i, lr, wavenumber(lr)});
            else
                write(out, "(i5,25x,f15.10,f10.3)", {i, lt, wavenumber(lt)});
        }
    }

    // Barrier quantities.
    const double lambda_b = std::abs(ts.eig[0]);
    const double delta_e = ts.energy - rs.energy;
    double zpe_rs = 0.0, zpe_ts = 0.0;
    for (std::int32_t i = nzero_rs; i < rs.n; ++i)
        zpe_rs += 0.5 * std::sqrt(std::abs(rs.eig[count(i)]));
    // Zero-based indices: with 6 zero modes, 0 is the reaction mode, 1 to 6 are the zero modes and
    // the sum starts at 7. The reactant has no reaction mode, so its sum starts at 6 for 6 zero
    // modes. Each mode adds half its frequency, in units where hbar is 1.
    for (std::int32_t i = in.nzero_ts + 1; i < ts.n; ++i)
        zpe_ts += 0.5 * std::sqrt(std::abs(ts.eig[count(i)]));
    const double delta_zpe = zpe_ts - zpe_rs;
    const double v_a = delta_e + delta_zpe;
    // The crossover temperature is the barrier frequency over 2 pi kB. Below it the full Wigner
    // factor has no meaning.
    const double t_c = 0.5 * std::sqrt(lambda_b) / pi / kb;
    if (printl > 2) {
        const double kjmol = constant("AVOGADRO") * constant("HARTREE") * 0.001;
        const double ev = constant("HARTREE") / constant("ECHARGE");
        write(out, "(a)",
              {"                                      Hartree           kJ/mol            eV"
               "                K"});
        const auto row = [&](const char* label, double e) {
            write(out, "(a,4f18.8)", {label, e, e * kjmol, e * ev, e / kb});
        };
        row("Potential energy Barrier     ", delta_e);
        row("ZPE Correction               ", delta_zpe);
        row("Vibrational adiabatic barrier", v_a);
        row("Rotational contr. at start T ", kb * in.t_start * ln_rho);
        write(out, "(a,f18.8,1x,a)", {"Crossover Temperature        ", t_c, "K"});
        write_line(out, list_directed({in.bimolecular ? "log_10 of rates in cm^3 sec^-1"
                                                      : "log_10 of rates in second^-1"}));
        write(
            out, "(a,f18.8)",
            {"Change of log(rate) by the rotational partition function", ln_rho / std::log(10.0)});
    }
    // Width parameter a of a symmetric Eckart barrier B / (4 cosh^2(a x / 2)). Its height is B /
    // 4, hence B = 4 v_a, and its curvature at the top is -B a^2 / 8; setting this equal to
    // -lambda_b gives a = sqrt(8 lambda_b / B).
    const double width = std::sqrt(8.0 * lambda_b / (4.0 * v_a));

    // Reference rates of another isotopologue.
    std::optional<std::ifstream> ref_file;
    std::optional<kestro::ffmt::Stream_line_source> ref_src;
    std::optional<Htst_reference> reference;
    std::optional<Out_file> kie;
    {
        const std::string name = parent + "rate_H";
        std::error_code ec;
        if (std::filesystem::is_regular_file(name, ec)) {
            ref_file.emplace(name);
            ref_src.emplace(*ref_file, name);
            reference.emplace(*ref_src);
            if (!reference->start()) {
                if (printl > 0)
                    write_line(out, list_directed({"File rate_H found, but not readable, no KIE "
                                                   "calculated."}));
                // An empty reference turns off all isotope work in the loop, and the kie file is
                // not created.
                reference.reset();
            } else {
                if (printl > 3)
                    write_line(out, list_directed({"File rate_H found, calculating KIE and writing "
                                                   "to file kie."}));
                kie.emplace("kie");
                write(kie->unit(), "(a)",
                      {"#       T[K]              KIE  classical   KIE w. quant. vib   KIE simpl. "
                       "Wigner   KIE Eckart"});
            }
        }
    }

    Out_file arrhenius("arrhenius"), polywigner("arrhenius_polywigner"),
        barrier("free_energy_barrier");
    if (printl > 1)
        write(out, "(a)",
              {"       1000/T           rate classical       quantised vib.      simpl. Wigner"
               "       Eckart"});
    write(arrhenius.unit(), "(a)",
          {"#      1000/T           rate classical       quantised vib.      simpl. Wigner"
           "       Eckart"});
    write(barrier.unit(), "(a)",
          {"#     T           free-energy barrier from rate with quantised vib."});
    write(polywigner.unit(), "(a)",
          {"#      1000/T              s-Wig 2             s-Wig 4             s-Wig 6       "
           "      s-Wig 8"});

    // The classical mode sum does not depend on temperature.
    double s_cl = 0.0;
    for (std::int32_t j = 1; j <= ts.n; ++j) {
        if (j > nzero_rs && j <= rs.n)
            s_cl += std::log(std::abs(rs.eig[count(j - 1)]));
        // Reactant modes add and transition state modes subtract, so s_cl is the log of a ratio of
        // eigenvalue products. Half of it is the log of the frequency ratio.
        if (j > in.nzero_ts + 1)
            s_cl -= std::log(std::abs(ts.eig[count(j - 1)]));
    }
    const double ln_second = std::log(constant("SECOND_AU")), ln10 = std::log(10.0);
    // Temperatures are evenly spaced in 1/T, which suits an Arrhenius plot: next_t adds d to 1/t.
    // From 300 K to 100 K in 3 steps, d is 200 / (2 * 300 * 100) = 1/300 and the temperatures are
    // 300, 150 and 100. A single step uses t_start alone.
    const double d =
        nsteps > 1 ? (in.t_start - in.t_end) / ((nsteps - 1.0) * in.t_start * in.t_end) : 0.0;
    const auto next_t = [&](double t) { return t / (d * t + 1.0); };
    double t = in.t_start;
    for (std::int32_t i = 1; i <= nsteps; ++i, t = next_t(t)) {
        const double beta = 1.0 / (kb * t);
        double s_q = 0.0;
        for (std::int32_t j = 1; j <= ts.n; ++j) {
            if (j > nzero_rs && j <= rs.n)
                s_q += std::log(2.0 *
                                std::sinh(0.5 * beta * std::sqrt(std::abs(rs.eig[count(j - 1)]))));
            if (j > in.nzero_ts + 1)
                s_q -= std::log(2.0 *
                                std::sinh(0.5 * beta * std::sqrt(std::abs(ts.eig[count(j - 1)]))));
        }
        double ln_kcl = ln_rho + 0.5 * s_cl - std::log(2.0 * pi) - beta * delta_e;
        // For small beta omega the sinh factor becomes beta omega. With one more vibration in the
        // reactant than in the transition state, one beta is left over, and the beta in this
        // prefactor cancels it to give the classical expression above.
        double ln_kq = ln_rho + s_q - std::log(2.0 * pi * beta) - beta * delta_e;
        if (in.bimolecular) {
            const double planck = constant("PLANCK");
            // Divides by the relative translational partition function per volume, (2 pi mu kB T /
            // h^2)^(3/2) in SI units. The factor 1e-6 changes it from per m^3 to per cm^3, which
            // leaves the rate in cm^3 per second.
            const double ln_qtr =
                std::log(1e-6) + 1.5 * std::log(2.0 * pi * reduced_mass * constant("AMC") *
                                                constant("KBOLTZ") * t / (planck * planck));
            ln_kcl -= ln_qtr;
            ln_kq -= ln_qtr;
        }
        // The simple Wigner correction 1 + (beta omega)^2 / 24; it equals s2 below, as x is beta
        // omega / 2.
        const double kappa_w = 1.0 + beta * beta * lambda_b / 24.0;
        double kappa_e = 0.0;
        kappa_eckart(beta, 4.0 * v_a, width, kappa_e);
        const double x = 0.5 * beta * std::sqrt(lambda_b), x2 = x * x;
        // Partial sums of the series of x / sin(x) up to x^8. For x = 1 they are 1.16667, 1.18611,
        // 1.18816 and 1.18837, against 1.18840 for the full function. Unlike that function, they
        // stay finite below the crossover temperature.
        const double s2 = 1.0 + x2 / 6.0, s4 = s2 + 7.0 * x2 * x2 / 360.0,
                     s6 = s4 + 31.0 * x2 * x2 * x2 / 15120.0,
                     s8 = s6 + 127.0 * x2 * x2 * x2 * x2 / 604800.0;
        const double l_cl = (ln_kcl + ln_second) / ln10;
        // log10 of the quantised rate times a correction f, in inverse seconds; L(1.0) is the rate
        // without tunnelling.
        const auto L = [&](double f) { return (std::log(f) + ln_kq + ln_second) / ln10; };
        // x reaches pi exactly at the crossover temperature, where sin(x) is 0. Entries at or
        // below it are left unset, and the closing loop skips them by the same test.
        if (t > t_c)
            full_wigner.flat()[count(i - 1)] = L(x / std::sin(x));
        const double inv = 1000.0 / t;
        if (printl > 1)
            write(out, "(5f20.12)", {inv, l_cl, L(1.0), L(kappa_w), L(kappa_e)});
        write(arrhenius.unit(), "(5f20.12)", {inv, l_cl, L(1.0), L(kappa_w), L(kappa_e)});
        // Inverts k = exp(-beta G) / (2 pi beta), so this is the barrier that would give the
        // quantised rate without tunnelling. It needs ln_kq in atomic units, before the change to
        // seconds.
        write(barrier.unit(), "(2f20.12)", {t, -(std::log(2.0 * pi * beta) + ln_kq) / beta});
        write(polywigner.unit(), "(5f20.12)", {inv, L(s2), L(s4), L(s6), L(s8)});
        if (reference) {
            const std::array<double, 5> c = reference->values();
            // Each ratio is the rate_H rate over the present one at the same level of theory:
            // logarithms of -3.0 and -3.5 give 10^0.5 = 3.16.
            write(kie->unit(), "(5f20.12)",
                  {t, std::pow(10.0, c[1] - l_cl), std::pow(10.0, c[2] - L(1.0)),
                   std::pow(10.0, c[3] - L(kappa_w)), std::pow(10.0, c[4] - L(kappa_e))});
            // The tables must share their temperature grid. The ratios of this step have already
            // been written, so the message follows them as a marker, and no further ratios are
            // computed.
            if (std::abs(c[0] - inv) > 1e-6) {
                write_line(kie->unit(), list_directed({"#Error: temperatures don't match. Here: ",
                                                       t, ", rate_H:", 1000.0 / c[0]}));
                kie->close();
                // The next row is not asked for after the last temperature, so a table with
                // exactly nsteps rows ends without a message.
                reference.reset();
            } else if (i < nsteps && !reference->advance()) {
                if (printl > 0)
                    write_line(out, list_directed({"File rate_H found, but not readable, no KIE "
                                                   "calculated."}));
                kie->close();
                reference.reset();
            }
        }
    }
    if (kie)
        kie->close();
    // If both ends lie at or below the crossover temperature, so do all the steps between them,
    // and the extra table is left out.
    if (in.t_end > t_c || in.t_start > t_c) {
        if (printl > 1) {
            write_line(out, "");
            write_line(out, list_directed({"#       1000/T           full wigner"}));
        }
        write_line(arrhenius.unit(), "");
        write_line(arrhenius.unit(), list_directed({"#       1000/T           full wigner"}));
        t = in.t_start;
        // Repeats the same recurrence from t_start, so t takes exactly the values of the main loop
        // and the test picks the entries that were filled there. The table comes separately
        // because it can have fewer rows.
        for (std::int32_t i = 1; i <= nsteps; ++i, t = next_t(t))
            if (t > t_c) {
                const double entry = full_wigner.flat()[count(i - 1)];
                if (printl > 1)
                    write(out, "(2f20.12)", {1000.0 / t, entry});
                write(arrhenius.unit(), "(2f20.12)", {1000.0 / t, entry});
            }
    }
    // Closed explicitly and not left to the destructors, so that a write failure ends the run with
    // an error.
    arrhenius.close();
    barrier.close();
    polywigner.close();
}

} // namespace zarku
