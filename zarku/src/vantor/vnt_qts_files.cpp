/*
 * Writes and reads the free-form text files that carry an instanton path, its image Hessians and
 * the reactant data from one run or program stage to the next. File names are built from a label,
 * a Writer puts out one record per line, and a Reader takes the records back in the same order, so
 * a change to a writer needs the same change in its reader. Arrays belong to the caller and are
 * checked against the counts before a file is opened. In the full readers the image count goes in
 * as capacity and comes back as the count in the file. Missing trailing sections are marked with
 * -1, and a malformed file ends the run except in the reactant reader, which only warns.
 */
#include "zarku/src/vantor/vnt_qts_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using kestro::ffmt::list_directed;
using kestro::units::write_line;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;
// Count mismatches are reported on this unit, whereas progress messages and warnings go to the
// unit named out.
constexpr int standard_output = kestro::units::run_log;
// Limits file names and also the part of a record that text_line keeps. Two reals as written here
// take 50 characters, well within it.
constexpr std::size_t name_limit = 128;
// Stands in output arguments for a value the file does not hold; callers have to test for it
// before they use time steps, masses or the tunnelling energy.
constexpr double absent = -1.0;

// A negative count becomes 0 before the cast; cast directly, -1 would turn into the largest
// std::size_t and wreck the size checks and spans built from it.
std::size_t count(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

// Cutting takes characters off the end, so a composed name of 130 characters loses the last two of
// its ".txt".
std::string cut(std::string name) {
    if (name.size() > name_limit)
        name.resize(name_limit);
    return name;
}

// Trailing blanks of the label do not count. With the stem "qts_hessian_", the label "image3"
// gives "qts_hessian_image3.txt", while an empty label and "ts" select the two fixed names.
std::string file_name(std::string_view label, std::string_view blank, std::string_view ts,
                      std::string_view stem, bool parent) {
    const std::string_view l = vnt_util::trim_trailing(label);
    std::string name;
    if (l.empty())
        name = blank;
    else if (l == "ts")
        name = ts;
    else
        name = cut(std::string(stem) + std::string(l) + ".txt");
    // The parent directory matters only when there is more than one task. The name is cut again
    // because the prefix adds three characters.
    if (parent && glob.ntasks > 1)
        name = cut("../" + name);
    return name;
}

bool blank(std::string_view label) {
    return vnt_util::trim_trailing(label).empty();
}

bool is_ts(std::string_view label) {
    return vnt_util::trim_trailing(label) == "ts";
}

// Masses in the files are in electron masses (Hessian files) or amu (reactant files); the
// optimiser holds amu except while it optimises an instanton path.
bool masses_in_electron_units() {
    // Evaluated from glob at each call, so the writers and the mass check must run while
    // glob.icoord and glob.iopt still describe the units that glob.mass is in at that moment.
    return (glob.icoord == 190 || glob.icoord == 390) && glob.iopt != 11 && glob.iopt != 13;
}

// One free-form record of reals, 17 significant digits, each value after a blank.
std::string reals(std::span<const double> v) {
    std::string line;
    // Each value fills 25 columns: sign, digit, point, 16 decimals and a five-character exponent
    // make 24, so even a negative number keeps one blank in front. Without that blank neighbouring
    // values would run together and the list-directed read could not part them.
    line.reserve(v.size() * 25);
    for (const double x : v)
        line += kestro::ffmt::format("(es25.16e3)", {x});
    return line;
}

std::string real(double x) {
    // The span points at the parameter itself, which is fine because reals has built its string
    // before x goes away.
    return reals(std::span<const double>(&x, 1));
}

// A file written in one go; a file that cannot be written ends the run, so that a later run
// never reads half a file written without notice.
class Writer {
public:
    // An existing file of this name is replaced as soon as the Writer is made, so argument checks
    // belong before the construction.
    explicit Writer(const std::string& name)
        : name_(name), unit_(kestro::units::first_free_unit(555)) {
        std::string error;
        if (!kestro::units::open(unit_, name, kestro::units::Status::replace,
                                 kestro::units::Form::formatted, kestro::units::Position::rewind,
                                 &error))
            vnt_fail("Cannot write file " + name + ": " + error);
    }
    // Covers the paths that leave before close(), such as an exception. A failure to close is not
    // reported from here, so each writing routine has to end with close().
    ~Writer() {
        if (kestro::units::is_open(unit_))
            kestro::units::close(unit_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    void line(const std::string& text) { write_line(unit_, text); }
    // line() hands back no status, so this checked close is where a failed write is noticed and
    // ends the run.
    void close() {
        if (!kestro::units::close_checked(unit_))
            vnt_fail("Cannot write file " + name_);
    }

private:
    std::string name_;
    int unit_;
};

// Free-form reading of one file. Reads throw kestro::ffmt::Read_error naming the file and the
// line; a value that is not a finite number counts as unreadable.
class Reader {
public:
    // Empty when the file does not exist or cannot be opened.
    static std::optional<int> open(const std::string& name) {
        // With the error_code overload a path that cannot be examined counts as a missing file
        // instead of throwing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(name, ec))
            return std::nullopt;
        const int unit = kestro::units::first_free_unit(555);
        if (!kestro::units::open(unit, name, kestro::units::Status::old_file,
                                 kestro::units::Form::formatted, kestro::units::Position::rewind))
            return std::nullopt;
        // The unit is returned open; the caller must hand it to a Reader, which then closes it.
        return unit;
    }

    // Takes over the open unit: from here on the Reader closes it, also on the early returns of
    // the routines below.
    explicit Reader(int unit)
        : unit_(unit), src_(std::make_unique<kestro::Unit_line_source>(unit)) {}
    ~Reader() { close(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The line source goes first because it reads from the unit. The is_open test lets the
    // destructor follow an explicit close, but skip, line, name and the reads must not be called
    // afterwards, as src_ is then null.
    void close() {
        src_.reset();
        if (kestro::units::is_open(unit_))
            kestro::units::close(unit_);
    }

    // Title and label lines: one whole line, never compared.
    void skip() {
        // The error names the line after the last one read, since that is the line that is
        // missing.
        if (!src_->next())
            throw kestro::ffmt::Read_error("end of file where a line was expected", src_->name(),
                                           src_->line_number() + 1);
    }
    // End of file is an answer here, not an error. The readers use it on the title of an optional
    // section to learn whether the section follows.
    bool try_skip() { return src_->next() != nullptr; }
    long line() const { return src_->line_number(); }
    const std::string& name() const { return src_->name(); }

    // Returns the record as text so that the caller can try it first as two numbers and then as
    // one, which a direct read from the unit would not allow.
    std::string text_line() {
        const std::string* l = src_->next();
        if (!l)
            throw kestro::ffmt::Read_error("end of file where a line was expected", src_->name(),
                                           src_->line_number() + 1);
        return l->substr(0, std::min(l->size(), name_limit));
    }

    void ints(std::span<std::int32_t> v) {
        // The numbers land in a buffer and reach v only after the whole read has succeeded, so a
        // throw leaves v as it was. A target left unset would come out as 0, which the Hessian and
        // path files reject as a count.
        std::vector<int> buffer(v.size(), 0);
        std::vector<kestro::ffmt::Target> targets;
        targets.reserve(v.size());
        for (int& x : buffer)
            targets.emplace_back(&x);
        kestro::ffmt::read_list(*src_, targets);
        std::copy(buffer.begin(), buffer.end(), v.begin());
    }

    void reals(std::span<double> v) { read_reals(*src_, v); }

    // From a source of its own (one line held as text).
    static void read_reals(kestro::ffmt::Line_source& src, std::span<double> v) {
        // Starting from NaN makes a target that the read leaves unset fail the finite test below,
        // rather than pass as a plausible number.
        std::vector<double> buffer(v.size(), std::numeric_limits<double>::quiet_NaN());
        std::vector<kestro::ffmt::Target> targets;
        targets.reserve(v.size());
        for (double& x : buffer)
            targets.emplace_back(&x);
        kestro::ffmt::read_list(src, targets);
        for (std::size_t k = 0; k < buffer.size(); ++k)
            if (!std::isfinite(buffer[k]))
                throw kestro::ffmt::Read_error("no finite number as value " +
                                                   std::to_string(k + 1) + " of a record",
                                               src.name(), src.line_number());
        // Reached only when every value is finite, so a failed read leaves v unchanged;
        // reals_from_text and the fallbacks after it build on this.
        std::copy(buffer.begin(), buffer.end(), v.begin());
    }

private:
    int unit_;
    std::unique_ptr<kestro::Unit_line_source> src_;
};

// Reads the numbers of one line of text into v; false when it does not hold as many.
bool reals_from_text(const std::string& text, const std::string& name, std::span<double> v) {
    // A source holding just this line keeps the read from going on to the next record of the file
    // when a number is missing. For two wanted values, "-1.5 2.0" gives true and "-1.5" gives
    // false with v untouched.
    kestro::ffmt::Text_line_source src({text}, name);
    try {
        Reader::read_reals(src, v);
    } catch (const kestro::ffmt::Read_error&) {
        return false;
    }
    return true;
}

// Decided by the wording of the message, so the texts thrown in skip and text_line must keep the
// words "end of file" for the caller to report the right kind of error.
bool end_of_file(const kestro::ffmt::Read_error& e) {
    return std::string_view(e.what()).find("end of file") != std::string_view::npos;
}

// Called before any file is opened, so that arrays that are too short end the run without
// replacing a file or filling part of the data.
void require(bool ok, std::string_view routine) {
    if (!ok)
        vnt_fail(std::string(routine) + ": the destination arrays are shorter than the counts");
}

// Line 2 of a Hessian or path file: three counts, the image count at least 1.
void read_counts(Reader& r, std::span<std::int32_t> counts) {
    // Counts below 1 are refused here, before they are used to size spans or to bound the loop
    // over images.
    r.ints(counts);
    for (const std::int32_t c : counts)
        if (c < 1)
            throw kestro::ffmt::Read_error("a count below 1 (" + std::to_string(c) + ")", r.name(),
                                           r.line());
}

// Closes the file, then ends the run. As it does not return, the head routines can set tok after
// their catch blocks without marking a failed read as good.
[[noreturn]] void fail_read(const std::string& message, Reader& r,
                            const kestro::ffmt::Read_error& e) {
    r.close();
    vnt_fail(message + ": " + e.what());
}

} // namespace

std::string qts_hessian_file_name(std::string_view label, bool parent) {
    return file_name(label, "qts_hessian.txt", "qts_hessian_ts.txt", "qts_hessian_", parent);
}

// The "ts" name does not follow the stem here: the transition state goes to "qts_ts.txt", whereas
// its Hessian file is "qts_hessian_ts.txt".
std::string qts_reactant_file_name(std::string_view label, bool parent) {
    return file_name(label, "qts_reactant.txt", "qts_ts.txt", "qts_reactant_", parent);
}

// Record order is title, counts, temperature, energies, titled coordinates, titled Hessians, then
// the titled tail with tunnelling energy and time steps, and last the titled masses.
// read_qts_hessian depends on this order and on each title taking one line.
void write_qts_hessian(std::int32_t nat, std::int32_t nimage, std::int32_t varperimage,
                       double temperature, std::span<const double> ene,
                       std::span<const double> xcoords, std::span<const double> hess,
                       double etunnel, std::span<const double> dtau, std::string_view label) {
    // Rank 0 writes whatever the label is. Another rank goes on only if it leads its task and the
    // label starts with "image"; otherwise several processes would write the same file.
    if (glob.rank > 0) {
        // Task-farmed image Hessians: the first process of each farm writes its own images.
        const bool farm_image = vnt_qts::taskfarm_mode != 1 && glob.rank_in_task == 0 &&
                                label.substr(0, std::min<std::size_t>(label.size(), 5)) == "image";
        if (!farm_image)
            return;
    }
    // For 3 atoms, 10 images and 9 variables per image, nx is 9 and nh is 81: 90 coordinates, 810
    // Hessian elements and 11 time steps are needed.
    const std::size_t ni = count(nimage), nx = 3 * count(nat),
                      nh = count(varperimage) * count(varperimage);
    require(ene.size() >= ni && xcoords.size() >= nx * ni && hess.size() >= nh * ni &&
                dtau.size() >= ni + 1 && glob.mass.size() >= static_cast<std::int64_t>(count(nat)),
            "write_qts_hessian");
    const std::string name = qts_hessian_file_name(label);
    if (!blank(label) && printl > 3)
        write_line(out, list_directed({"Writing Hessian file " + name}));
    // The file holds electron masses, so the factor is 1 when glob.mass is already in that unit
    // and the AMU constant otherwise.
    const double f = masses_in_electron_units() ? 1.0 : vnt_constants::constant("AMU");
    std::vector<double> mass(count(nat));
    for (std::size_t i = 0; i < mass.size(); ++i)
        mass[i] = glob.mass.flat()[i] * f;

    Writer w(name);
    w.line(list_directed({"Coordinates and Hessian of the qTS path written by vantor"}));
    w.line(list_directed({nat, nimage, varperimage}));
    w.line(real(temperature));
    w.line(reals(ene.first(ni)));
    w.line(list_directed({"Coordinates"}));
    w.line(reals(xcoords.first(nx * ni)));
    w.line(list_directed({"Hessian per image"}));
    // One record per image lets the reader pass over images it has no room for, one record at a
    // time.
    for (std::size_t i = 0; i < ni; ++i)
        w.line(reals(hess.subspan(i * nh, nh)));
    w.line(list_directed({"Etunnel"}));
    w.line(real(etunnel));
    w.line(reals(dtau.first(ni + 1)));
    w.line(list_directed({"Masses in au"}));
    w.line(reals(mass));
    w.close();
}

// On entry nimage is the capacity of the arrays. tok stays false when the file is missing or its
// atoms or variables per image do not match, and nimage is then unchanged; an unreadable file ends
// the run.
void read_qts_hessian(std::int32_t nat, std::int32_t& nimage, std::int32_t varperimage,
                      double /*temperature*/, std::span<double> ene, std::span<double> xcoords,
                      std::span<double> hess, double& etunnel, std::span<double> dtau,
                      std::span<double> mass, std::string_view label, bool& tok) {
    tok = false;
    const std::size_t cap = count(nimage), nx = 3 * count(nat),
                      nh = count(varperimage) * count(varperimage);
    require(ene.size() >= cap && xcoords.size() >= nx * cap && hess.size() >= nh * cap &&
                dtau.size() >= cap + 1 && mass.size() >= count(nat),
            "read_qts_hessian");
    const std::string name = qts_hessian_file_name(label);
    if (!blank(label) && printl > 3)
        write_line(out, list_directed({"Searching for hessian file " + name}));
    const auto unit = Reader::open(name);
    if (!unit)
        return;
    Reader r(*unit);
    try {
        r.skip();
        std::int32_t counts[3] = {0, 0, 0};
        read_counts(r, counts);
        const std::int32_t nat_f = counts[0], nimage_f = counts[1], varperimage_f = counts[2];
        // A mismatch is no fatal error: the return leaves tok false and the Reader's destructor
        // closes the file.
        if (nat_f != nat) {
            if (printl > 3) {
                write_line(standard_output,
                           list_directed({"Error reading " + name +
                                          " file: Number of atoms not consistent"}));
                write_line(standard_output, list_directed({"Number of atoms expected", nat}));
                write_line(standard_output, list_directed({"Number of atoms got     ", nat_f}));
            }
            return;
        }
        if (varperimage_f != varperimage) {
            if (printl > 3)
                write_line(standard_output,
                           list_directed({"Error reading " + name +
                                          " file: Variables per image not consistent"}));
            return;
        }
        double t = 0.0;
        r.reals(std::span<double>(&t, 1));
        if (printl > 3) {
            if (t > 0.0)
                kestro::units::write(out, "(a,f10.5,a)",
                                     {"Reading qTS hessian of temperature ", t, " K"});
            else
                write_line(out, list_directed({"Reading classical Hessian"}));
        }
        // With room for 10 images and 4 in the file, 4 are read. Energies and coordinates of
        // images 5 to 10 keep what they held, while their Hessians are zeroed below.
        const std::size_t n = std::min(cap, count(nimage_f));
        r.reals(ene.first(n));
        r.skip();
        r.reals(xcoords.first(nx * n));
        r.skip();
        std::fill_n(hess.begin(), nh * cap, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            r.reals(hess.subspan(i * nh, nh));
        // Images beyond the capacity are passed over, one record each.
        std::vector<double> skipped(nimage_f > static_cast<std::int32_t>(n) ? nh : 0);
        for (std::int32_t i = static_cast<std::int32_t>(n); i < nimage_f; ++i)
            r.reals(skipped);
        // If even this title is missing, the file ends after the Hessians; the next try_skip then
        // fails too, and the masses are marked absent as well.
        if (!r.try_skip()) {
            etunnel = absent;
            std::fill_n(dtau.begin(), cap + 1, absent);
        } else {
            r.reals(std::span<double>(&etunnel, 1));
            r.reals(dtau.first(n + 1));
        }
        if (!r.try_skip())
            std::fill_n(mass.begin(), count(nat), absent);
        else
            r.reals(mass.first(count(nat)));
        r.close();
        // Set last, from the file. It can exceed the capacity: with room for 10 and 20 in the file
        // it returns 20 though 10 Hessians were filled, so the caller has to compare.
        nimage = nimage_f;
        if (printl > 5)
            write_line(out, list_directed({name + " file successfully read"}));
        tok = true;
    } catch (const kestro::ffmt::Read_error& e) {
        if (end_of_file(e))
            fail_read("Error (EOF) reading qts_hessian.txt file", r, e);
        fail_read("Error reading " + name + " file", r, e);
    }
}

// Reads just the title and the counts, which lets a caller size its arrays before
// read_qts_hessian. The counts are not compared with anything.
void head_qts_hessian(std::int32_t& nat, std::int32_t& nimage, std::int32_t& varperimage,
                      std::string_view label, bool& tok) {
    tok = false;
    const std::string name = qts_hessian_file_name(label);
    if (!blank(label) && printl > 3)
        write_line(out, list_directed({"Searching for hessian file " + name}));
    const auto unit = Reader::open(name);
    if (!unit)
        return;
    Reader r(*unit);
    try {
        r.skip();
        std::int32_t counts[3] = {0, 0, 0};
        read_counts(r, counts);
        // Assigned after all three counts have passed the check, so the outputs are not left half
        // set.
        nat = counts[0];
        nimage = counts[1];
        varperimage = counts[2];
    } catch (const kestro::ffmt::Read_error& e) {
        if (end_of_file(e))
            fail_read("Error (EOF) reading qts_hessian.txt file", r, e);
        fail_read("Error reading " + name + " file in head_qts_hessian", r, e);
    }
    tok = true;
}

void write_qts_reactant(std::int32_t nat, std::int32_t nvib, double energy,
                        std::span<const double> coords, std::span<const double> eigvals,
                        std::string_view label) {
    if (glob.rank > 0)
        return;
    require(coords.size() >= 3 * count(nat) && eigvals.size() >= count(nvib), "write_qts_reactant");
    const std::string name = qts_reactant_file_name(label);
    if (printl > 3) {
        if (is_ts(label))
            write_line(out, list_directed({"Writing file qts_ts.txt"}));
        else if (!blank(label))
            write_line(out,
                       list_directed({"Writing file " + qts_reactant_file_name(label, false)}));
    }
    Writer w(name);
    w.line("Energy and Hessian eigenvalues of the reactant for qTS written by vantor (for "
           "bimolecular reactions: add energy of incoming atom and include mass (in amu) after "
           "the energy)");
    w.line(list_directed({nat, nvib}));
    // The energy stands alone on its line. A mass added after it by hand is picked up by
    // read_qts_reactant as the mass of the incoming atom.
    w.line(real(energy));
    w.line(list_directed({"Coordinates"}));
    w.line(reals(coords.first(3 * count(nat))));
    w.line(list_directed({"Hessian Eigenvalues"}));
    w.line(reals(eigvals.first(count(nvib))));
    w.line(list_directed({"Masses in amu (M(12C)=12)"}));
    // Works on a copy, so the division by the AMU constant below leaves glob.mass in the unit the
    // optimiser is using.
    std::vector<double> amu_masses(glob.mass.flat().begin(), glob.mass.flat().end());
    if (masses_in_electron_units())
        for (double& m : amu_masses)
            m /= vnt_constants::constant("AMU");
    w.line(reals(amu_masses));
    w.close();
}

// tok is the only sign of success. An unreadable file gives a warning and a normal return, and by
// then energy, coordinates and eigenvalues may already hold values from the file, while nvib is
// set only on success.
void read_qts_reactant(std::int32_t nat, std::int32_t varperimage, double& energy,
                       std::int32_t& nvib, std::span<double> coords, std::span<double> eigvals,
                       double& mass_incoming, std::string_view label, std::span<double> mass,
                       bool& tok) {
    tok = false;
    // A missing file thus leaves the largest double as the energy, not a leftover value.
    energy = std::numeric_limits<double>::max();
    require(coords.size() >= 3 * count(nat) && eigvals.size() >= count(varperimage) &&
                mass.size() >= count(nat),
            "read_qts_reactant");
    const std::string name = qts_reactant_file_name(label);
    if (!blank(label) && !is_ts(label) && printl > 3)
        write_line(out, list_directed({"Searching for file " + name}));
    const auto unit = Reader::open(name);
    if (!unit)
        return;
    Reader r(*unit);
    try {
        r.skip();
        std::int32_t counts[2] = {0, 0};
        r.ints(counts);
        const std::int32_t nat_f = counts[0], nvib_f = counts[1];
        if (nat_f < 1 || nvib_f < 0)
            throw kestro::ffmt::Read_error("a count out of range (" + std::to_string(nat_f) + ", " +
                                               std::to_string(nvib_f) + ")",
                                           name, r.line());
        // More atoms than nat would overrun coords and mass. Fewer are accepted, as for one
        // partner of a bimolecular reaction; coords beyond 3 * nat_f are then left as they were.
        if (nat_f > nat) {
            if (printl > 1)
                write_line(standard_output,
                           list_directed({"Error reading " + name +
                                          " file: Number of atoms not consistent"}));
            return;
        }
        if (nvib_f > varperimage) {
            if (printl > 1)
                write_line(standard_output,
                           list_directed({"Error reading qts_reactant.txt file: Variables per "
                                          "image not consistent"}));
            return;
        }
        const std::string line3 = r.text_line();
        double two[2] = {0.0, 0.0};
        // A line "-1.5 2.0" gives energy -1.5 and incoming mass 2.0. A line "-1.5" fails as a
        // pair, is read again from a fresh source below, and sets mass_incoming to -1.
        if (reals_from_text(line3, name, two)) {
            energy = two[0];
            mass_incoming = two[1];
        } else {
            kestro::ffmt::Text_line_source src({line3}, name);
            Reader::read_reals(src, std::span<double>(&energy, 1));
            mass_incoming = absent;
        }
        r.skip();
        r.reals(coords.first(3 * count(nat_f)));
        // Clears the whole range first, so entries past the file's nvib are 0 and not leftovers.
        std::fill_n(eigvals.begin(), count(varperimage), 0.0);
        r.skip();
        r.reals(eigvals.first(count(nvib_f)));
        if (!r.try_skip()) {
            if (printl > 3)
                write_line(out, list_directed({"Masses not read from " + name}));
        } else {
            r.reals(mass.first(count(nat_f)));
            if (nat_f == nat) {
                // Brings glob.mass to amu, the unit of this file, before comparing. The tolerance
                // is absolute: 12.00001 against 12.0 differs by 1e-5, more than 1e-7, and counts
                // as inconsistent.
                const double f = masses_in_electron_units() ? vnt_constants::constant("AMU") : 1.0;
                bool consistent = true;
                // glob.mass is indexed from 1 and mass from 0. The loop runs on after a mismatch
                // so that each differing atom is reported before the file is turned down.
                for (std::int32_t i = 1; i <= nat && i <= glob.mass.size(); ++i) {
                    const double input = glob.mass(i) / f;
                    const double file = mass[count(i - 1)];
                    if (std::abs(file - input) > 1e-7) {
                        consistent = false;
                        if (printl > 1)
                            write_line(out, list_directed({"Mass of atom ", i,
                                                           " inconsistent. File: ", file, " input ",
                                                           input}));
                    }
                }
                if (!consistent) {
                    if (printl > 1)
                        write_line(out, list_directed({"Masses inconsistent, this file " + name +
                                                       " can not be used"}));
                    // Energy, coordinates and eigenvalues have been overwritten by now, so the
                    // caller must go by tok and not by their values.
                    return;
                }
            } else if (printl > 3) {
                write_line(
                    out, list_directed({"Masses can not be checked for bimolecular reactions. "}));
                write_line(out, list_directed({" Make sure manually that the correct masses "
                                               "were used in " +
                                               name}));
            }
        }
        r.close();
        if (printl > 5)
            write_line(out, list_directed({name + " file successfully read"}));
        tok = true;
        nvib = nvib_f;
    } catch (const kestro::ffmt::Read_error& e) {
        const bool eof = end_of_file(e);
        r.close();
        write_line(out, list_directed({std::string("Checkpoint reading WARNING: ") +
                                       (eof ? "Error (EOF) reading file" : "Error reading file")}));
        write_line(out, list_directed({e.what()}));
    }
}

// Looks in the current directory, without the parent prefix. Unlike read_qts_reactant it ends the
// run on an unreadable file; an nvib of 0 is accepted.
void head_qts_reactant(std::int32_t& nat, std::int32_t& nvib, std::string_view label, bool& tok) {
    tok = false;
    const std::string name = qts_reactant_file_name(label, false);
    if (!blank(label) && !is_ts(label) && printl > 3)
        write_line(out, list_directed({"Searching for file " + name}));
    const auto unit = Reader::open(name);
    if (!unit)
        return;
    Reader r(*unit);
    try {
        r.skip();
        std::int32_t counts[2] = {0, 0};
        r.ints(counts);
        if (counts[0] < 1 || counts[1] < 0)
            throw kestro::ffmt::Read_error("a count out of range", name, r.line());
        nat = counts[0];
        nvib = counts[1];
    } catch (const kestro::ffmt::Read_error& e) {
        if (end_of_file(e))
            fail_read("Error (EOF) reading qts_reactant.txt file", r, e);
        fail_read("Error reading qts_reactant.txt file", r, e);
    }
    tok = true;
}

// Energies and coordinates follow the actions without titles. The title before the time steps is
// the line by which read_qts_coords tells whether the last section exists.
void write_qts_coords(std::int32_t nat, std::int32_t nimage, std::int32_t varperimage,
                      double temperature, double S_0, double S_pot, double S_ins,
                      std::span<const double> ene, std::span<const double> xcoords,
                      std::span<const double> dtau, double etunnel,
                      std::span<const double> path_length) {
    if (glob.rank > 0)
        return;
    const std::size_t ni = count(nimage), nx = 3 * count(nat);
    require(ene.size() >= ni && xcoords.size() >= nx * ni && dtau.size() >= ni + 1 &&
                path_length.size() >= ni + 1,
            "write_qts_coords");
    Writer w("qts_coords.txt");
    w.line(list_directed({"Coordinates of the qTS path written by vantor"}));
    w.line(list_directed({nat, nimage, varperimage}));
    w.line(real(temperature));
    const double s[2] = {S_0, S_pot};
    w.line(reals(s));
    w.line(real(S_ins));
    w.line(reals(ene.first(ni)));
    w.line(reals(xcoords.first(nx * ni)));
    w.line(list_directed({"Delta Tau"}));
    w.line(reals(dtau.first(ni + 1)));
    w.line(real(etunnel));
    w.line(reals(path_length.first(ni + 1)));
    w.close();
}

// There is no tok here: a missing file, a different atom count or an unreadable record ends the
// run. nimage goes in as the capacity, and energies and coordinates are zeroed up to it before the
// file is opened.
void read_qts_coords(std::int32_t nat, std::int32_t& nimage, std::int32_t /*varperimage*/,
                     double& temperature, double& S_0, double& S_pot, double& S_ins,
                     std::span<double> ene, std::span<double> xcoords, std::span<double> dtau,
                     double& etunnel, std::span<double> path_length) {
    const std::size_t cap = count(nimage), nx = 3 * count(nat);
    require(ene.size() >= cap && xcoords.size() >= nx * cap && dtau.size() >= cap + 1 &&
                path_length.size() >= cap + 1,
            "read_qts_coords");
    std::fill_n(ene.begin(), cap, 0.0);
    std::fill_n(xcoords.begin(), nx * cap, 0.0);
    const std::string name = "qts_coords.txt";
    const auto unit = Reader::open(name);
    if (!unit)
        vnt_fail("qts_coords.txt does not exist! Start structure for qts hessian is missing.");
    Reader r(*unit);
    try {
        r.skip();
        std::int32_t counts[3] = {0, 0, 0};
        read_counts(r, counts);
        if (counts[0] != nat) {
            r.close();
            vnt_fail("Error reading qts_coords.txt file: Number of atoms not consistent");
        }
        const std::int32_t nimage_f = counts[1];
        r.reals(std::span<double>(&temperature, 1));
        const std::string line4 = r.text_line();
        double s[2] = {0.0, 0.0};
        // Two numbers on this line are S_0 and S_pot. With one number S_pot is derived below from
        // S_ins = S_0 / 2 + S_pot: S_0 = 4 and S_ins = 5 give S_pot = 3.
        if (reals_from_text(line4, name, s)) {
            S_0 = s[0];
            S_pot = s[1];
            r.reals(std::span<double>(&S_ins, 1));
        } else {
            kestro::ffmt::Text_line_source src({line4}, name);
            try {
                Reader::read_reals(src, std::span<double>(&S_0, 1));
            } catch (const kestro::ffmt::Read_error&) {
                // Replaces the error of the one-line source: the new text lacks the words
                // end_of_file looks for, so a bad number is not reported as the end of the file,
                // and the line number is that of the real file.
                throw kestro::ffmt::Read_error("no number for S_0", name, r.line());
            }
            r.reals(std::span<double>(&S_ins, 1));
            S_pot = S_ins - 0.5 * S_0;
            if (printl > 1)
                write_line(out,
                           list_directed({"Warning: could not read S_pot from qts_coords.txt"}));
        }
        const std::size_t n = std::min(cap, count(nimage_f));
        r.reals(ene.first(n));
        r.reals(xcoords.first(nx * n));
        if (!r.try_skip()) {
            if (printl > 1)
                write_line(out, list_directed({"Warning, dtau not read from qts_coords.txt, "
                                               "using constant dtau"}));
            // The time steps come back as -1, not as usable steps; it is up to the caller to put
            // constant ones in their place.
            std::fill_n(dtau.begin(), cap + 1, absent);
            etunnel = absent;
            std::fill_n(path_length.begin(), cap + 1, absent);
        } else {
            r.reals(dtau.first(n + 1));
            r.reals(std::span<double>(&etunnel, 1));
            r.reals(path_length.first(n + 1));
        }
        r.close();
        // As in read_qts_hessian, this is the count in the file and may be larger than the number
        // of images stored.
        nimage = nimage_f;
        if (printl > 3)
            write_line(out, list_directed({"qts_coords.txt file successfully read"}));
    } catch (const kestro::ffmt::Read_error& e) {
        if (end_of_file(e))
            fail_read("Error (EOF) reading qts_coords.txt file", r, e);
        fail_read("Error reading qts_coords.txt file", r, e);
    }
}

} // namespace zarku
