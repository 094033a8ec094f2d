// The HDLC state in checkpoint records: sizes, the residue list, then per residue slot its
// counts, state, arrays and the three matrices, closed by "END".
#include <string>
#include <vector>

#include "lib/ffmt.h"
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
    const auto f = a.flat();
    return f.first(std::min(f.size(), static_cast<std::size_t>(n > 0 ? n : 0)));
}

void debug_line(const std::string& text) {
    if (vnt_global::printl > 3)
        units::write_line(vnt_global::stdout_unit, text);
}

void debug(std::string_view format, std::vector<kestro::ffmt::Arg> args) {
    if (vnt_global::printl > 3)
        units::write(vnt_global::stdout_unit, format, args);
}

// Reads the next record whole through `take`; false when it is missing, damaged, short or
// longer than what was taken.
template <class Take> bool record(int unit, Take&& take) {
    std::vector<std::byte> bytes;
    if (ck::next_record(unit, bytes) != ck::Read::ok)
        return false;
    ck::Record_in in(bytes);
    return take(in) && in.left() == 0;
}

bool label(int unit, std::string_view text) {
    bool ok = false;
    ck::read_separator(unit, text, ok);
    return ok;
}

struct Counts {
    std::int32_t natom = 0, nconn = 0, nbend = 0, nrots = 0, ncons = 0;
};

// Whether the residue can take the file's counts; on recovery R takes the counts it can.
bool consistent(Residue_type& r, const Counts& file, std::int32_t i) {
    const auto three = [&](const char* what, std::int32_t created, std::int32_t read) {
        debug("('Number of " + std::string(what) + " in residue',i4,' inconsistent in " +
                  "checkpoint file')",
              {i});
        debug("('Number of " + std::string(what) + " created',i4)", {created});
        debug("('Number of " + std::string(what) + " read   ',i4)", {read});
    };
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
    r.nbend = file.nbend;
    r.nrots = file.nrots;
    r.nconn = file.nconn;
    debug_line("Aiming at recovery");
    return true;
}

// Atom numbers and matrix shapes that the conversions index by: a file may hold anything.
bool fits(const Residue_type& r, std::int32_t nat, std::int32_t ndrop) {
    const auto local = [&](std::int32_t a) { return a >= 1 && a <= r.natom; };
    for (std::int32_t j = 1; j <= r.natom; ++j)
        if (r.at(j) < 1 || r.at(j) > nat)
            return false;
    for (std::int32_t k = 1; k <= r.nconn; ++k)
        if (!local(r.iconn(1, k)) || !local(r.iconn(2, k)))
            return false;
    for (std::int32_t k = 1; k <= r.nbend; ++k) {
        if (r.ibend(1, k) <= 0)
            continue; // inactive
        const std::int32_t kind = r.ibend(4, k);
        if (!local(r.ibend(1, k)) || !local(r.ibend(2, k)) || !local(r.ibend(3, k)) ||
            !(kind == 0 || kind == -1 || kind == -2 || local(kind)))
            return false;
    }
    for (std::int32_t k = 1; k <= r.nrots; ++k)
        for (std::int32_t m = 1; m <= 4; ++m)
            if (!local(r.irots(m, k)))
                return false;
    const std::int32_t nh = 3 * r.natom - ndrop;
    return r.ut.nrow == nh && r.ut.ncol == r.np && r.iweight.nrow == nh - r.ncons &&
           r.iweight.ncol == 1 && r.oldxyz.nrow == 3 * r.natom && r.oldxyz.ncol == 1;
}

void problem_reading(std::int32_t i) {
    debug("(/,a,i5,a,/)", {"*** Problem reading residue ", i, " ***"});
}

// One residue slot into R; false stops the reading (the reason already written).
bool read_residue(int unit, const Hdlc_ctrl& h, Residue_type& r, std::int32_t i) {
    if (!label(unit, "HDLC residue"))
        return false;
    Counts file;
    std::int32_t id = 0, np = 0, start = 0;
    if (!record(unit,
                [&](ck::Record_in& in) {
                    return in.take(id) && in.take(file.natom) && in.take(np) &&
                           in.take(file.nconn) && in.take(file.nbend) && in.take(file.nrots) &&
                           in.take(file.ncons) && in.take(start);
                }) ||
        !record(unit, [&](ck::Record_in& in) {
            return in.take(r.gauge) && in.take_logical(r.valid) && in.take(r.next) &&
                   in.take(r.prev) && in.take_logical(r.lbias);
        })) {
        problem_reading(i);
        return false;
    }
    r.id = id;
    r.start = start;
    if (!consistent(r, file, i))
        return false;
    // The reference values were sized by the residue as created.
    if (np < 0 || np > r.bias.size()) {
        ck::warn("Residue " + std::to_string(i) + " has " + std::to_string(np) +
                 " primitives in the file, room for " + std::to_string(r.bias.size()));
        return false;
    }
    r.np = np;
    std::fill_n(r.bias.flat().begin(), np, 0.0);
    if (!label(unit, "HDLC res arrays"))
        return false;
    const auto array = [&](auto&& a, std::int64_t n) {
        return record(unit, [&](ck::Record_in& in) { return in.take(lead(a, n)); }) &&
               lead(a, n).size() == static_cast<std::size_t>(n);
    };
    if (!array(r.x, r.natom) || !array(r.y, r.natom) || !array(r.z, r.natom) ||
        !array(r.iconn, 2LL * r.nconn) || !array(r.ibend, 4LL * r.nbend) ||
        !array(r.irots, 4LL * r.nrots) || !array(r.icons, 6LL * r.ncons) ||
        !array(r.vcons, r.ncons) || !array(r.at, r.natom) || !array(r.bias, r.np)) {
        problem_reading(i);
        return false;
    }
    const std::pair<Matrix*, const char*> matrices[] = {
        {&r.ut, "Error reading UT matrix from checkpoint"},
        {&r.iweight, "Error reading iweight matrix from checkpoint"},
        {&r.oldxyz, "Error reading OldXYZ matrix from checkpoint"}};
    for (const auto& [m, message] : matrices) {
        bool failed = false;
        vnthdlc_matrixlib::hdlc_rd_matrix(unit, *m, false, failed);
        if (failed) {
            units::write_line(units::run_log, kestro::ffmt::list_directed({message}));
            return false;
        }
    }
    if (!fits(r, static_cast<std::int32_t>(h.atomres.size()), h.ndrop)) {
        ck::warn("Residue " + std::to_string(i) +
                 ": atom numbers or matrix sizes in the file do not fit it");
        return false;
    }
    return true;
}

} // namespace

void hdlc_wr_hdlc(int unit, Hdlc_ctrl& h, bool lform, bool& fail) {
    fail = false;
    if (lform) {
        units::write_line(vnt_global::stdout_unit,
                          "HDLC checkpoint: the text form is not available, nothing written");
        fail = true;
        return;
    }
    ck::write_separator(unit, "HDLC sizes");
    ck::Record_out()
        .put_logical(h.created)
        .put_logical(h.internal)
        .put(h.ngroups)
        .put(std::int32_t{h.tc ? 1 : 0})
        .write(unit);
    if (!h.created)
        return;
    ck::Record_out()
        .put(h.first)
        .put(h.last)
        .put(h.ndrop)
        .put(h.nremoved)
        .put(h.nfrozen)
        .put(std::span<const std::int32_t>(h.gaugesave))
        .write(unit);
    if (h.ngroups <= 0) {
        ck::write_separator(unit, "END");
        return;
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(h.ngroups), h.res.size());
    for (std::size_t s = 0; s < n; ++s) {
        const Residue_type& r = h.res[s];
        ck::write_separator(unit, "HDLC residue");
        ck::Record_out()
            .put(r.id)
            .put(r.natom)
            .put(r.np)
            .put(r.nconn)
            .put(r.nbend)
            .put(r.nrots)
            .put(r.ncons)
            .put(r.start)
            .write(unit);
        ck::Record_out()
            .put(r.gauge)
            .put_logical(r.valid)
            .put(r.next)
            .put(r.prev)
            .put_logical(r.lbias)
            .write(unit);
        ck::write_separator(unit, "HDLC res arrays");
        for (const Real_list* a : {&r.x, &r.y, &r.z})
            ck::Record_out().put(std::span<const double>(lead(*a, r.natom))).write(unit);
        const std::pair<const Int_list*, std::int64_t> ints[] = {{&r.iconn, 2LL * r.nconn},
                                                                 {&r.ibend, 4LL * r.nbend},
                                                                 {&r.irots, 4LL * r.nrots},
                                                                 {&r.icons, 6LL * r.ncons}};
        for (const auto& [a, k] : ints)
            ck::Record_out().put(std::span<const std::int32_t>(lead(*a, k))).write(unit);
        ck::Record_out().put(std::span<const double>(lead(r.vcons, r.ncons))).write(unit);
        ck::Record_out().put(std::span<const std::int32_t>(lead(r.at, r.natom))).write(unit);
        ck::Record_out().put(std::span<const double>(lead(r.bias, r.np))).write(unit);
        for (const Matrix* m : {&r.ut, &r.iweight, &r.oldxyz}) {
            bool failed = false;
            vnthdlc_matrixlib::hdlc_wr_matrix(unit, *m, false, failed);
            fail = fail || failed;
        }
    }
    ck::write_separator(unit, "END");
}

void hdlc_rd_hdlc(int unit, Hdlc_ctrl& h, bool lform, bool& tok) {
    tok = false;
    if (lform) {
        ck::warn("HDLC checkpoint: the text form is not available");
        return;
    }
    if (!label(unit, "HDLC sizes"))
        return;
    std::int32_t ngroups = 0, tc = 0;
    if (!record(unit, [&](ck::Record_in& in) {
            return in.take_logical(h.created) && in.take_logical(h.internal) && in.take(ngroups) &&
                   in.take(tc);
        })) {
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
    if (!record(unit, [&](ck::Record_in& in) {
            return in.take(h.first) && in.take(h.last) && in.take(h.ndrop) && in.take(h.nremoved) &&
                   in.take(h.nfrozen) && in.take(std::span<std::int32_t>(h.gaugesave));
        })) {
        problem_reading(0);
        return;
    }
    if (h.ndrop != (h.internal ? 6 : 0)) {
        ck::warn("HDLC checkpoint: dropped coordinates do not fit the coordinate type");
        return;
    }
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(h.ngroups, 0)), h.res.size());
    for (std::size_t s = 0; s < n; ++s) {
        // Matrices are read into a copy; the arrays are the slot's own.
        Residue_type r = h.res[s];
        if (!read_residue(unit, h, r, static_cast<std::int32_t>(s + 1)))
            return;
        h.res[s] = std::move(r);
    }
    tok = label(unit, "END");
}

} // namespace zarku::vnthdlc_hdlclib
