// The HDLC state in checkpoint records: sizes, the residue list, then per residue slot its
// counts, state, arrays and the three matrices, closed by "END". The same records are binary
// records of a checkpoint file or, in the text form, lines of a formatted unit.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"

namespace zarku::vnthdlc_hdlclib {

namespace {

namespace units = kestro::units;
namespace ck = vnt_checkpoint;
using vnthdlc_matrixlib::Matrix;

// Leading n entries of a residue array (n within the array).
template <class T> std::span<T> lead(const Shared_array<T>& a, std::int64_t n) {
    // Views the array's own storage, so writing through the span changes the array. A negative n
    // counts as 0 and an n beyond the array is cut to its size, so the span can be shorter than
    // asked for; the reader compares sizes to notice this.
    const auto f = a.flat();
    return f.first(std::min(f.size(), static_cast<std::size_t>(n > 0 ? n : 0)));
}

// Printed above print level 3, so at lower levels a refused checkpoint can fail without these
// explanations. The ck::warn messages in the reader do not pass through this test.
void debug_line(const std::string& text) {
    if (vnt_global::printl > 3)
        units::write_line(vnt_global::stdout_unit, text);
}

void debug(std::string_view format, std::vector<kestro::ffmt::Arg> args) {
    if (vnt_global::printl > 3)
        units::write(vnt_global::stdout_unit, format, args);
}

// Text form: real arrays five to a line, fixed width.
constexpr std::string_view real_format = "(5F16.10)";

// One record of mixed items (free format in the text form).
using Item_out = std::variant<std::int32_t, bool, std::span<const std::int32_t>>;
using Item_in = std::variant<std::int32_t*, bool*, std::span<std::int32_t>>;

// The records of one file form on an open unit.
class Records_out {
public:
    Records_out(int unit, bool text) : unit_(unit), text_(text) {}
    // Labels mark where a group of records starts. The reader asks for the same texts in the same
    // order, so a label changed here must change there too.
    void label(std::string_view text) const {
        text_ ? ck::write_text_separator(unit_, text) : ck::write_separator(unit_, text);
    }
    void items(std::initializer_list<Item_out> items) const {
        // Both forms are gathered in one pass, the binary record in rec and the free-format values
        // in args, and the last line writes one of them. The order of the items is the file
        // layout, so the matching Records_in::items call must list the same types in the same
        // order.
        ck::Record_out rec;
        std::vector<kestro::ffmt::Arg> args;
        for (const Item_out& item : items) {
            if (const auto* i = std::get_if<std::int32_t>(&item)) {
                rec.put(*i);
                args.emplace_back(*i);
            } else if (const auto* b = std::get_if<bool>(&item)) {
                rec.put_logical(*b);
                args.emplace_back(*b);
            } else {
                const auto v = std::get<std::span<const std::int32_t>>(item);
                rec.put(v);
                args.insert(args.end(), v.begin(), v.end());
            }
        }
        text_ ? units::write_line(unit_, kestro::ffmt::list_directed(args)) : rec.write(unit_);
    }
    template <class T> void array(std::string_view format, std::span<const T> v) const {
        // The format matters for the text form alone; a binary array is one record of raw values.
        // In text, 12 reals under (5F16.10) take lines of 5, 5 and 2 values, rounded to ten
        // decimals, so text does not bring back the exact bits.
        if (!text_)
            return ck::Record_out().put(v).write(unit_);
        const std::vector<kestro::ffmt::Arg> args(v.begin(), v.end());
        units::write(unit_, format, args);
    }
    void reals(std::span<const double> v) const { array(real_format, v); }
    void matrix(const Matrix& m, bool& failed) const {
        vnthdlc_matrixlib::hdlc_wr_matrix(unit_, m, text_, failed);
    }

private:
    int unit_;
    bool text_;
};

// Mirror of Records_out: each call consumes what the call of the same name wrote. Failures come
// back as false, and the caller has to stop there, because later reads would start at the wrong
// place.
class Records_in {
public:
    Records_in(int unit, bool text) : unit_(unit), text_(text) {}
    bool label(std::string_view text) const {
        bool ok = false;
        text_ ? ck::read_text_separator(unit_, text, ok) : ck::read_separator(unit_, text, ok);
        return ok;
    }
    // False when the record is missing, damaged, short, or (binary) longer than its items.
    bool items(std::initializer_list<Item_in> items) const {
        if (text_) {
            // The targets point at the caller's variables, so a read that fails part way may
            // already have changed some of them.
            std::vector<kestro::ffmt::Target> targets;
            for (const Item_in& item : items) {
                if (auto* const* i = std::get_if<std::int32_t*>(&item))
                    targets.emplace_back(*i);
                else if (auto* const* b = std::get_if<bool*>(&item))
                    targets.emplace_back(*b);
                else
                    for (std::int32_t& v : std::get<std::span<std::int32_t>>(item))
                        targets.emplace_back(&v);
            }
            return text_read(
                [&](kestro::ffmt::Line_source& src) { kestro::ffmt::read_list(src, targets); });
        }
        return record([&](ck::Record_in& in) {
            for (const Item_in& item : items) {
                bool took = false;
                if (auto* const* i = std::get_if<std::int32_t*>(&item))
                    took = in.take(**i);
                else if (auto* const* b = std::get_if<bool*>(&item))
                    took = in.take_logical(**b);
                else
                    took = in.take(std::get<std::span<std::int32_t>>(item));
                // Stops at the first item the record cannot supply; items taken before it keep
                // their new values.
                if (!took)
                    return false;
            }
            return true;
        });
    }
    template <class T> bool array(std::string_view format, std::span<T> v) const {
        if (!text_)
            return record([&](ck::Record_in& in) { return in.take(v); });
        return text_read([&](kestro::ffmt::Line_source& src) {
            // The element type picks the reader: double goes to read_reals, anything else to
            // read_ints. The format passed in must suit that type.
            if constexpr (std::is_same_v<T, double>)
                kestro::ffmt::read_reals(format, src, v);
            else
                kestro::ffmt::read_ints(format, src, v);
        });
    }
    bool reals(std::span<double> v) const { return array(real_format, v); }
    bool matrix(Matrix& m) const {
        bool failed = false;
        vnthdlc_matrixlib::hdlc_rd_matrix(unit_, m, text_, failed);
        return !failed;
    }

private:
    // Reads the next record whole through `take`.
    template <class Take> bool record(Take&& take) const {
        std::vector<std::byte> bytes;
        if (ck::next_record(unit_, bytes) != ck::Read::ok)
            return false;
        ck::Record_in in(bytes);
        // Exact length is required: the items must all be there and nothing may be left over. If
        // three reals are taken from a record holding four, one remains unread and the result is
        // false, which catches a count that disagrees with the data.
        return take(in) && in.left() == 0;
    }
    template <class Read> bool text_read(Read&& read) const {
        // Turns a formatted read error into a warning and false. Other exception types are not
        // caught here and pass on to the caller.
        kestro::Unit_line_source src(unit_);
        try {
            read(src);
            return true;
        } catch (const kestro::ffmt::Read_error& e) {
            // The unit counts its lines from the top of the file, so the message names the line.
            ck::warn(e.what());
            return false;
        }
    }
    int unit_;
    bool text_;
};

// Counts as the file gives them, kept apart from the residue until consistent() has accepted them.
// The number of primitives is not among them; read_residue checks it against the size of the
// reference values.
struct Counts {
    std::int32_t natom = 0, nconn = 0, nbend = 0, nrots = 0, ncons = 0;
};

// Whether the residue can take the file's counts; on recovery R takes the counts it can.
bool consistent(Residue_type& r, const Counts& file, std::int32_t i) {
    // The word is pasted inside a quoted literal of the format string, so it must not contain an
    // apostrophe.
    const auto three = [&](const char* what, std::int32_t created, std::int32_t read) {
        debug("('Number of " + std::string(what) + " in residue',i4,' inconsistent in " +
                  "checkpoint file')",
              {i});
        debug("('Number of " + std::string(what) + " created',i4)", {created});
        debug("('Number of " + std::string(what) + " read   ',i4)", {read});
    };
    // Two levels of mismatch: bends, rotations and connections may be recoverable, while atoms and
    // constraints set fatal. All five counts are compared before any decision, so the log shows
    // each difference at once.
    bool differs = false, fatal = false;
    if (file.nbend != r.nbend) {
        three("bends", r.nbend, file.nbend);
        debug_line("This will allow recovery");
        differs = true;
    }
    if (file.nrots != r.nrots) {
        three("rotations", r.nrots, file.nrots);
        debug_line("This will allow recovery");
        differs = true;
    }
    if (file.natom != r.natom) {
        debug("('Number of atoms in residue',i4,' inconsistent in checkpoint file')", {i});
        debug_line("This will NOT allow recovery");
        differs = fatal = true;
    }
    if (file.nconn != r.nconn) {
        three("connections", r.nconn, file.nconn);
        debug_line("This will allow recovery");
        differs = true;
    }
    if (file.ncons != r.ncons) {
        debug("('Number of constraints in residue',i4,' inconsistent in checkpoint file')", {i});
        debug_line("This will NOT allow recovery");
        differs = fatal = true;
    }
    if (!differs)
        return true;
    debug_line("Problem in reading checkpoint");
    if (fatal) {
        debug_line("Not trying to recover");
        return false;
    }
    debug_line("Trying to recover");
    // A negative count from a damaged file fits nothing.
    if (file.nbend < 0 || r.ibend.cols() < file.nbend) {
        debug_line("Failed to recover due to number of bends");
        return false;
    }
    if (file.nrots < 0 || r.irots.cols() < file.nrots) {
        debug_line("Failed to recover due to number of rotations");
        return false;
    }
    if (file.nconn < 0 || r.iconn.cols() < file.nconn) {
        debug_line("Failed to recover due to number of connections");
        return false;
    }
    // Reached after all three capacity checks, so a refusal leaves the residue's counts untouched.
    // From here on the array reads use the file's counts for their lengths.
    r.nbend = file.nbend;
    r.nrots = file.nrots;
    r.nconn = file.nconn;
    debug_line("Aiming at recovery");
    return true;
}

// Atom numbers and matrix shapes that the conversions index by: a file may hold anything.
bool fits(const Residue_type& r, std::int32_t nat, std::int32_t ndrop) {
    // The residue's atom count is a sound bound here, because consistent() has already refused a
    // file with a different one.
    const auto local = [&](std::int32_t a) { return a >= 1 && a <= r.natom; };
    // Entries of at are global atom numbers, hence the range 1..nat; the lists below hold
    // residue-local numbers in 1..natom.
    for (std::int32_t j = 1; j <= r.natom; ++j)
        if (r.at(j) < 1 || r.at(j) > nat)
            return false;
    for (std::int32_t k = 1; k <= r.nconn; ++k)
        if (!local(r.iconn(1, k)) || !local(r.iconn(2, k)))
            return false;
    for (std::int32_t k = 1; k <= r.nbend; ++k) {
        // A first entry of zero or less marks a bend as switched off, so its other rows are not
        // checked.
        if (r.ibend(1, k) <= 0)
            continue; // inactive
        // Row 4 holds one of the codes 0, -1 and -2, or a local atom number. With 5 atoms, 4 is
        // accepted while 6 and -3 are refused.
        const std::int32_t kind = r.ibend(4, k);
        if (!local(r.ibend(1, k)) || !local(r.ibend(2, k)) || !local(r.ibend(3, k)) ||
            !(kind == 0 || kind == -1 || kind == -2 || local(kind)))
            return false;
    }
    for (std::int32_t k = 1; k <= r.nrots; ++k)
        for (std::int32_t m = 1; m <= 4; ++m)
            if (!local(r.irots(m, k)))
                return false;
    // Coordinates of the residue: three per atom less the dropped ones. For 3 atoms with 6 dropped
    // nh is 3, with none dropped it is 9. With one constraint the weights then need 2 or 8 rows,
    // while the stored geometry has 9 rows in both cases.
    const std::int32_t nh = 3 * r.natom - ndrop;
    return r.ut.nrow == nh && r.ut.ncol == r.np && r.iweight.nrow == nh - r.ncons &&
           r.iweight.ncol == 1 && r.oldxyz.nrow == 3 * r.natom && r.oldxyz.ncol == 1;
}

void problem_reading(std::int32_t i) {
    // Residue 0 stands for the size records ahead of the first residue. The text goes through
    // debug, so it depends on the print level.
    debug("(/,a,i5,a,/)", {"*** Problem reading residue ", i, " ***"});
}

// The name of the first real array or matrix holding a NaN or an infinity, or "".
std::string non_finite(const Residue_type& r) {
    const auto finite = [](std::span<const double> v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    // Lists are checked over the part in use, as entries beyond the counts do not come from the
    // file; matrices are checked whole. The table order decides which name is reported when
    // several are bad.
    const std::pair<std::span<const double>, const char*> arrays[] = {
        {lead(r.x, r.natom), "x"},
        {lead(r.y, r.natom), "y"},
        {lead(r.z, r.natom), "z"},
        {lead(r.vcons, r.ncons), "constraint values"},
        {lead(r.bias, r.np), "reference values"},
        {r.ut.data.flat(), "UT"},
        {r.iweight.data.flat(), "iweight"},
        {r.oldxyz.data.flat(), "OldXYZ"}};
    for (const auto& [v, name] : arrays)
        if (!finite(v))
            return name;
    return "";
}

// One residue slot into R; false stops the reading (the reason already written).
bool read_residue(const Records_in& in, const Hdlc_ctrl& h, Residue_type& r, std::int32_t i) {
    if (!in.label("HDLC residue"))
        return false;
    Counts file;
    // Order in the file: id, natom, np, nconn, nbend, nrots, ncons, start. hdlc_wr_hdlc fills its
    // array in the same order, and the indices below depend on it.
    std::array<std::int32_t, 8> counts{};
    if (!in.array("(8I8)", std::span<std::int32_t>(counts)) ||
        !in.items({&r.gauge, &r.valid, &r.next, &r.prev, &r.lbias})) {
        problem_reading(i);
        return false;
    }
    const std::int32_t np = counts[2];
    file.natom = counts[1];
    file.nconn = counts[3];
    file.nbend = counts[4];
    file.nrots = counts[5];
    file.ncons = counts[6];
    r.id = counts[0];
    r.start = counts[7];
    // Must come before the array reads, whose lengths are the counts of r that this call may
    // replace.
    if (!consistent(r, file, i))
        return false;
    // The reference values were sized by the residue as created.
    if (np < 0 || np > r.bias.size()) {
        ck::warn("Residue " + std::to_string(i) + " has " + std::to_string(np) +
                 " primitives in the file, room for " + std::to_string(r.bias.size()));
        return false;
    }
    r.np = np;
    // These entries are cleared before the arrays are read, so old reference values do not remain
    // if reading stops earlier. The size check above keeps the fill within the array.
    std::fill_n(r.bias.flat().begin(), np, 0.0);
    if (!in.label("HDLC res arrays"))
        return false;
    const auto array = [&](std::string_view format, auto&& a, std::int64_t n) {
        // lead() shortens a length that does not fit, so comparing sizes refuses it before a
        // record is consumed. For example, 4 connections need 8 entries; if the array has 6, the
        // span has 6 and the result is false. The 2LL, 4LL and 6LL factors form the products in 64
        // bits, so a large count cannot overflow.
        const auto v = lead(a, n);
        return v.size() == static_cast<std::size_t>(n) && in.array(format, v);
    };
    // The order and formats repeat those of the writer. A zero count still makes its call, as it
    // does when writing, so both sides stay in step.
    if (!array(real_format, r.x, r.natom) || !array(real_format, r.y, r.natom) ||
        !array(real_format, r.z, r.natom) || !array("(2I8)", r.iconn, 2LL * r.nconn) ||
        !array("(4I8)", r.ibend, 4LL * r.nbend) || !array("(4I8)", r.irots, 4LL * r.nrots) ||
        !array("(6I8)", r.icons, 6LL * r.ncons) || !array(real_format, r.vcons, r.ncons) ||
        !array("(6I8)", r.at, r.natom) || !array(real_format, r.bias, r.np)) {
        problem_reading(i);
        return false;
    }
    const std::pair<Matrix*, const char*> matrices[] = {
        {&r.ut, "Error reading UT matrix from checkpoint"},
        {&r.iweight, "Error reading iweight matrix from checkpoint"},
        {&r.oldxyz, "Error reading OldXYZ matrix from checkpoint"}};
    for (const auto& [m, message] : matrices) {
        if (!in.matrix(*m)) {
            units::write_line(units::run_log, kestro::ffmt::list_directed({message}));
            return false;
        }
    }
    // Done once everything is read, since both this test and fits() look at the finished arrays
    // and matrices.
    if (const std::string bad = non_finite(r); !bad.empty()) {
        ck::warn("Residue " + std::to_string(i) + ": a non-finite number in " + bad);
        return false;
    }
    // The size of atomres serves as the highest global atom number allowed in at.
    if (!fits(r, static_cast<std::int32_t>(h.atomres.size()), h.ndrop)) {
        ck::warn("Residue " + std::to_string(i) +
                 ": atom numbers or matrix sizes in the file do not fit it");
        return false;
    }
    return true;
}

} // namespace

void hdlc_wr_hdlc(int unit, Hdlc_ctrl& h, bool lform, bool& fail) {
    // Reports failed matrix writes; the other records give no status here.
    fail = false;
    const Records_out out(unit, lform);
    out.label("HDLC sizes");
    // The connection type goes out as 1 or 0, and the reader compares it as an integer. When
    // nothing has been created this is the last record, with no END after it, and the reader stops
    // at the same point.
    out.items({h.created, h.internal, h.ngroups, std::int32_t{h.tc ? 1 : 0}});
    if (!h.created)
        return;
    out.items({h.first, h.last, h.ndrop, h.nremoved, h.nfrozen,
               std::span<const std::int32_t>(h.gaugesave)});
    // Leaving here also means the cast to an unsigned size below never sees a negative count.
    if (h.ngroups <= 0) {
        out.label("END");
        return;
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(h.ngroups), h.res.size());
    for (std::size_t s = 0; s < n; ++s) {
        const Residue_type& r = h.res[s];
        out.label("HDLC residue");
        const std::array<std::int32_t, 8> counts = {r.id,    r.natom, r.np,    r.nconn,
                                                    r.nbend, r.nrots, r.ncons, r.start};
        out.array("(8I8)", std::span<const std::int32_t>(counts));
        out.items({r.gauge, r.valid, r.next, r.prev, r.lbias});
        out.label("HDLC res arrays");
        for (const Real_list* a : {&r.x, &r.y, &r.z})
            out.reals(lead(*a, r.natom));
        // Lengths are rows times columns in use: 3 connections give 6 integers, written in text as
        // three lines of two. Spare columns are not stored.
        const std::tuple<const Int_list*, std::int64_t, std::string_view> ints[] = {
            {&r.iconn, 2LL * r.nconn, "(2I8)"},
            {&r.ibend, 4LL * r.nbend, "(4I8)"},
            {&r.irots, 4LL * r.nrots, "(4I8)"},
            {&r.icons, 6LL * r.ncons, "(6I8)"}};
        for (const auto& [a, k, format] : ints)
            out.array(format, std::span<const std::int32_t>(lead(*a, k)));
        out.reals(lead(r.vcons, r.ncons));
        out.array("(6I8)", std::span<const std::int32_t>(lead(r.at, r.natom)));
        out.reals(lead(r.bias, r.np));
        for (const Matrix* m : {&r.ut, &r.iweight, &r.oldxyz}) {
            bool failed = false;
            out.matrix(*m, failed);
            // A failed matrix is remembered but does not stop the loop, so the remaining records
            // are still written and a later success cannot clear the flag.
            fail = fail || failed;
        }
    }
    out.label("END");
}

void hdlc_rd_hdlc(int unit, Hdlc_ctrl& h, bool lform, bool& tok) {
    // Stays false on each early return, so the caller sees success just for a state without
    // coordinates or after the closing END.
    tok = false;
    const Records_in in(unit, lform);
    if (!in.label("HDLC sizes"))
        return;
    // The group count and connection type are read into locals because they must match what h
    // already has. The created and internal flags go straight into h and are replaced even if a
    // later test fails.
    std::int32_t ngroups = 0, tc = 0;
    if (!in.items({&h.created, &h.internal, &ngroups, &tc})) {
        problem_reading(0);
        return;
    }
    if (!h.created) {
        tok = true;
        return;
    }
    if (ngroups != h.ngroups) {
        debug_line("Number of residues in checkpoint file inconsistent");
        return;
    }
    if ((tc != 0) != h.tc) {
        debug_line("Connection type in checkpoint file inconsistent");
        return;
    }
    if (!in.items({&h.first, &h.last, &h.ndrop, &h.nremoved, &h.nfrozen,
                   std::span<std::int32_t>(h.gaugesave)})) {
        problem_reading(0);
        return;
    }
    // fits() subtracts ndrop from three times the atom count, so the value has to agree with the
    // coordinate type before any residue is read.
    if (h.ndrop != (h.internal ? 6 : 0)) {
        ck::warn("HDLC checkpoint: dropped coordinates do not fit the coordinate type");
        return;
    }
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(h.ngroups, 0)), h.res.size());
    for (std::size_t s = 0; s < n; ++s) {
        // Matrices are read into a copy; the arrays are the slot's own.
        Residue_type r = h.res[s];
        if (!read_residue(in, h, r, static_cast<std::int32_t>(s + 1)))
            return;
        // The slot takes the new scalars once the whole residue has passed. If a later residue
        // fails, the slots already replaced keep the file's values, and array data read for the
        // failing one stay in its slot.
        h.res[s] = std::move(r);
    }
    tok = in.label("END");
}

} // namespace zarku::vnthdlc_hdlclib
