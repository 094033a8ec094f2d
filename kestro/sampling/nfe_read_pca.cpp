/*
 * Reads the atom flags, reference coordinates, average coordinates and eigenvector of a
 * principal-component variable from text files. Each reader first takes the expected sizes from
 * counts_of, then opens its file through Input, which owns the unit and reports refusals.
 * Fixed-column tables go through Input::values, while the index file is split into free-form
 * integers. Results are built in local vectors and moved into the variable after their checks, so
 * a refused file leaves the variable's tables as they were. The variable's three integers must be
 * set before any reader is called.
 */
#include "kestro/sampling/nfe_read_pca.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/input/crd_text.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/ffmt_read.h"
#include "lib/units.h"

namespace kestro::nfe_read_pca {
namespace {

using nfe_colvar_type::Colvar_t;
using nfe_utils::i0;

constexpr int index_unit = 91, refcrd_unit = 90, average_unit = 89, evec_unit = 88;

struct Counts {
    std::size_t solute, ref, pca;
};

Counts counts_of(const Colvar_t& cv) {
    // The counts become unsigned sizes below, where a negative one would turn into a huge length.
    NFE_ASSERT(cv.i.has_value() && cv.i->size() == 3);
    for (const std::int32_t v : *cv.i)
        NFE_ASSERT(v >= 0);
    return {static_cast<std::size_t>((*cv.i)[0]), static_cast<std::size_t>((*cv.i)[1]),
            static_cast<std::size_t>((*cv.i)[2])};
}

// The file opened on its unit; closed again before any refusal.
class Input {
public:
    Input(int unit, std::string_view what, std::string_view file)
        : unit_(unit), what_(what), name_(file) {
        if (!units::open(unit, name_, units::Status::old_file, units::Form::formatted,
                         units::Position::rewind))
            nfe_utils::fatal("Failed to open PCA " + what_ + " file :'" + name_ + "'");
    }
    ~Input() { nfe_utils::close_unit(unit_); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    [[noreturn]] void refuse(const std::string& text) {
        // Closed here because the destructor runs only if fatal unwinds the stack.
        nfe_utils::close_unit(unit_);
        nfe_utils::fatal("PCA " + what_ + " file '" + name_ + "' : " + text);
    }
    // The two heading lines.
    void skip_head() {
        if (!reader.next() || !reader.next())
            refuse("it ends before its values");
    }
    // n reals of `width` columns, `per_line` a line.
    void values(std::span<double> out, std::size_t per_line, std::size_t width) {
        // Seven values of width 11 give (7f11.5) and six of width 12 give (6f12.7). In
        // Fortran-style input the decimals matter only for a field written without a decimal
        // point.
        const std::string fmt = "(" + std::to_string(per_line) + "f" + std::to_string(width) +
                                (width == 12 ? ".7)" : ".5)");
        for (std::size_t done = 0; done < out.size();) {
            if (!reader.next())
                refuse("it ends after " + std::to_string(done) + " of its " +
                       std::to_string(out.size()) + " values");
            // The last line may be short: 15 values at seven a line are taken as 7, 7 and 1.
            const std::size_t n = std::min(per_line, out.size() - done);
            // Fields are found by column, so a full line of seven 11-column values needs 77
            // characters, and a last line with one value needs 11. Extra text after them is not
            // looked at.
            if (reader.text.size() < n * width)
                refuse("line " + std::to_string(reader.line) + " holds fewer than " +
                       std::to_string(n) + " values");
            ffmt::Text_line_source src({reader.text}, name_);
            try {
                ffmt::read_reals(fmt, src, out.subspan(done, n));
            } catch (const ffmt::Read_error&) {
                refuse("line " + std::to_string(reader.line) + " does not read");
            }
            // Checked separately from the read, since an infinity or NaN can be a readable real.
            // Numbering in the message starts at 1 over the whole table, not over the line.
            for (std::size_t k = done; k < done + n; ++k)
                if (!std::isfinite(out[k]))
                    refuse("value #" + std::to_string(k + 1) + " is not a finite number");
            done += n;
        }
    }

private:
    int unit_;
    std::string what_, name_;

public:
    // Its initialiser uses unit_, and members are initialised in the order they are declared, so
    // it must stay below unit_.
    crd_text::Line_reader reader{unit_, 0, {}};
};

// 3 n_pca reals seven to a line after two heading lines.
std::vector<double> pca_table(const Colvar_t& cv, int unit, std::string_view what,
                              std::string_view file) {
    const Counts c = counts_of(cv);
    Input in(unit, what, file);
    in.skip_head();
    std::vector<double> v(3 * c.pca);
    in.values(v, 7, 11);
    return v;
}

} // namespace

void read_index(Colvar_t& cv, std::string_view file) {
    const Counts c = counts_of(cv);
    Input in(index_unit, "index", file);
    std::vector<std::int32_t> v;
    v.reserve(3 * c.solute);
    // The size is tested before the next line is fetched, so reading stops as soon as the last
    // triple is complete. A triple may run across lines, and anything after the last one is
    // ignored.
    while (v.size() < 3 * c.solute && in.reader.next()) {
        const std::string& s = in.reader.text;
        for (std::size_t p = 0; p < s.size() && v.size() < 3 * c.solute;) {
            if (s[p] == ' ' || s[p] == ',' || s[p] == '\t') {
                ++p;
                continue;
            }
            std::size_t e = p;
            while (e < s.size() && s[e] != ' ' && s[e] != ',' && s[e] != '\t')
                ++e;
            std::int32_t x = 0;
            // from_chars does not accept a leading plus sign, so it is stepped over.
            const auto r = std::from_chars(s.data() + p + (s[p] == '+' ? 1 : 0), s.data() + e, x);
            // The whole word must be used up: 1.5 stops at the point and is refused, as is a
            // number too large for 32 bits.
            if (r.ec != std::errc() || r.ptr != s.data() + e)
                in.refuse("line " + std::to_string(in.reader.line) + " : '" + s.substr(p, e - p) +
                          "' is not an integer");
            v.push_back(x);
            p = e;
        }
    }
    if (v.size() < 3 * c.solute)
        in.refuse("it holds " + std::to_string(v.size()) + " integers, not the " +
                  std::to_string(3 * c.solute) + " of " + std::to_string(c.solute) +
                  " solute atoms");
    // For three atoms, the integers 1 1 0 2 0 1 3 1 1 give ref = {1, 0, 1}, pca = {0, 1, 1} and
    // atoms = {2, 3}; they are accepted only if the counts are 3, 2 and 2.
    std::vector<std::int32_t> ref(c.solute), pca(c.solute), atoms;
    std::size_t nref = 0;
    for (std::size_t k = 0; k < c.solute; ++k) {
        ref[k] = v[3 * k + 1];
        pca[k] = v[3 * k + 2];
        for (const std::int32_t f : {ref[k], pca[k]})
            if (f != 0 && f != 1)
                in.refuse("the flags of atom " + std::to_string(k + 1) + " must be 0 or 1");
        nref += static_cast<std::size_t>(ref[k]);
        // Atom numbers are stored from 1 and in ascending order, by position in the file; the
        // number written in the triple plays no part.
        if (pca[k] == 1)
            atoms.push_back(static_cast<std::int32_t>(k + 1));
    }
    if (nref != c.ref)
        in.refuse("it flags " + std::to_string(nref) + " fit atoms, not " + std::to_string(c.ref));
    if (atoms.size() != c.pca)
        in.refuse("it flags " + std::to_string(atoms.size()) + " PCA atoms, not " +
                  std::to_string(c.pca));
    // Moved in together after both totals agree, so the flags and the atom list always describe
    // the same file.
    cv.ref_flags = std::move(ref);
    cv.pca_flags = std::move(pca);
    cv.pca_atoms = std::move(atoms);
}

void read_refcrd(Colvar_t& cv, std::string_view file) {
    const Counts c = counts_of(cv);
    Input in(refcrd_unit, "reference coordinates", file);
    in.skip_head();
    std::vector<double> r(3 * c.solute);
    in.values(r, 6, 12);
    cv.r = std::move(r);
}

void read_avgcrd(Colvar_t& cv, std::string_view file) {
    cv.avgcrd = pca_table(cv, average_unit, "average coordinates", file);
}

void read_evec(Colvar_t& cv, std::string_view file) {
    cv.evec = pca_table(cv, evec_unit, "eigenvector", file);
}

} // namespace kestro::nfe_read_pca
