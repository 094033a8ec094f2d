// The extrapolation object: construction, the rolling basis, the two basis files and the
// ordering routines every estimator picks its samples with.
#include "rism/rism_fce.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/run_files.h"
#include "lib/units.h"
#include "rism/rism_report.h"

namespace kestro::fce_c {

namespace rr = rism_report_c;
namespace sm = safemem;

namespace {

// Fills the array's whole flat storage, so it works for integer and real arrays of any rank.
template <class A> void zero(A& a) {
    const auto f = a.flat();
    std::fill(f.begin(), f.end(), 0);
}

// An empty directory yields the bare name, which resolves in the working directory, and not
// "/name", which would point at the root.
std::string path_in(const std::string& directory, const char* name) {
    return directory.empty() ? std::string(name) : directory + "/" + name;
}

// One line of a basis file split into its free-format items.
std::vector<std::string> items_of(const std::string& line) {
    // Starts afresh for each line, so a comma that ends one line has no effect on how the next is
    // split.
    bool after_comma = false;
    std::vector<std::string> out;
    for (const ffmt::List_item& item : ffmt::split_list(line, after_comma)) {
        // A null, quoted or repeated item keeps its place as "?", which neither number parser
        // accepts and which is not "#". "3*1.0" is therefore refused where a number is needed
        // instead of standing for three values.
        if (item.null || item.quoted || item.repeat != 1)
            out.emplace_back("?");
        else
            out.push_back(item.text);
    }
    return out;
}

// True only if the whole text is one integer that fits 32 bits. std::from_chars takes no leading
// plus sign, so that is stepped over first. For text such as "12x" v already holds 12 when false
// comes back, so callers must not use v after a failure.
bool to_int(const std::string& s, std::int32_t& v) {
    if (s.empty())
        return false;
    const char* end = s.data() + s.size();
    const auto [p, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), end, v);
    return ec == std::errc() && p == end;
}

// Takes Fortran D exponents by turning them into e, so "1.5D+02" gives 150. The string is passed
// by value because it is edited here.
bool to_real(std::string s, double& v) {
    for (char& c : s)
        if (c == 'd' || c == 'D')
            c = 'e';
    // strtod by itself would also accept "nan", "inf" and hexadecimal forms; limiting the
    // characters first keeps them out.
    if (s.empty() || s.find_first_not_of("+-.0123456789eE") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // The text must be used up to its end, and a range error reported through errno refuses the
    // number, so an overflowing value such as 1e999 does not get through.
    return end == s.c_str() + s.size() && errno == 0 && std::isfinite(v);
}

// A basis file read line by line; every refusal names the file and the line.
class Basis_reader {
public:
    // Holds the unit open for the object's lifetime. Two readers can be open together only on
    // different units.
    Basis_reader(int unit, std::string path) : unit_(unit), path_(std::move(path)) {
        std::string why;
        if (!units::open(unit_, path_, units::Status::old_file, units::Form::formatted,
                         units::Position::rewind, &why))
            rr::error("cannot open the extrapolation basis file " + path_ + ": " + why);
    }
    ~Basis_reader() { units::close(unit_); }
    Basis_reader(const Basis_reader&) = delete;
    Basis_reader& operator=(const Basis_reader&) = delete;

    // Closes the unit before reporting, because control does not come back from the error call.
    [[noreturn]] void refuse(const std::string& what) const {
        units::close(unit_);
        rr::error(path_ + ", line " + std::to_string(line_) + ": " + what);
    }

    // The line number goes up before the read, so messages count from 1 and a file that ends early
    // is reported at the line that should have followed.
    std::vector<std::string> next(const std::string& expected) {
        std::string line;
        ++line_;
        if (!units::read_line(unit_, line))
            refuse("the file ends where " + expected + " is expected");
        return items_of(line);
    }

    // The header: the sample count (0..nbasis) and the step.
    std::int32_t header(std::int32_t nbasis, std::int32_t& step) {
        const std::vector<std::string> v = next("the header (sample count and step)");
        std::int32_t count = 0;
        // Items after the first two are ignored. A count of 0 is valid and describes an empty
        // basis.
        if (v.size() < 2 || !to_int(v[0], count) || !to_int(v[1], step))
            refuse("the header must hold the sample count and the step");
        if (count < 0 || count > nbasis)
            refuse("sample count " + std::to_string(count) + " is outside 0.." +
                   std::to_string(nbasis));
        return count;
    }

    // Requires exactly "#" and the expected slot number, which also exposes a different atom
    // count: if the file has four atoms per slot and the solute three, the fourth atom line of
    // slot 1 turns up where "# 2" is expected.
    void slot(std::int32_t i) {
        const std::vector<std::string> v = next("the line of slot " + std::to_string(i));
        std::int32_t n = 0;
        if (v.size() != 2 || v[0] != "#" || !to_int(v[1], n) || n != i)
            refuse("expected the line \"# " + std::to_string(i) + "\" of slot " +
                   std::to_string(i) + " (the atom count differs from the solute's?)");
    }

    // Writes straight into three consecutive doubles, in the (component, atom, slot) order of the
    // basis arrays; items after the third are ignored.
    void atom(std::int32_t a, double* xyz) {
        const std::vector<std::string> v = next("a line of three numbers");
        if (v.size() < 3 || !to_real(v[0], xyz[0]) || !to_real(v[1], xyz[1]) ||
            !to_real(v[2], xyz[2]))
            refuse("atom " + std::to_string(a) + " needs three finite numbers");
    }

private:
    int unit_;
    std::string path_;
    long line_ = 0;
};

// The records of one basis file onto `unit`.
void write_file(int unit, const Fce& o, const sm::Tracked3<double>& basis, std::int32_t step) {
    // The header carries the number of filled slots, while the body below has a block for every
    // slot, filled or not. The reader depends on this, as it walks all nbasis blocks whatever the
    // count says.
    units::write(unit, "(I5,A1,I10)", {o.nsample, " ", step});
    for (std::int32_t i = 1; i <= o.nbasis; ++i) {
        units::write(unit, "(A2,I5)", {"# ", i});
        // Five decimals are kept, so a basis read back is rounded: 1.2345678 returns as 1.23457.
        for (std::int32_t a = 1; a <= o.natom; ++a)
            units::write(unit, "(F12.5,A1,F12.5,A1,F12.5)",
                         {basis(1, a, i), " ", basis(2, a, i), " ", basis(3, a, i)});
    }
}

} // namespace

// mpirank and mpisize must be set in the object before this call, since they decide what is stored
// here and which atoms this rank gets.
void fce_new_std(Fce& o, std::int32_t natom, std::int32_t nbasis, std::int32_t nbase,
                 std::int32_t crdopt, std::int32_t weigh, std::int32_t trans, std::int32_t sort,
                 std::int32_t ifreq, std::int32_t ntfrcor, double enormsw, double cut) {
    if (natom < 1)
        rr::error_i("(a,i8)", "force-coordinate extrapolation needs solute atoms. Got", natom);
    // Only rank 0 stores the settings and sizes the basis and work arrays. The atom range and the
    // arrays of estimator 6 further down are set up on every rank.
    if (o.mpirank == 0) {
        o.natom = natom;
        o.nbasis = nbasis;
        o.crdopt = crdopt;
        o.nbase = nbase;
        o.weigh = weigh;
        o.trans = trans;
        o.sort = sort;
        o.ifreq = ifreq;
        o.ntfrcor = ntfrcor;
        o.enormsw = enormsw;
        o.cutoff2 = cut * cut;
        // Settings no estimate can use size empty arrays; the estimators refuse them.
        const std::int64_t slots = std::max(nbasis, 0);
        const std::int64_t base = std::max(nbase, 0);
        o.nblist = sm::safemem_realloc_2d_integer(o.nblist, natom, natom, false);
        o.frcbasis = sm::safemem_realloc_3d_real(o.frcbasis, 3, natom, slots, false);
        o.crdbasis = sm::safemem_realloc_3d_real(o.crdbasis, 3, natom, slots, false);
        o.frcwork = sm::safemem_realloc_3d_real(o.frcwork, 3, natom, slots, false);
        o.crdwork = sm::safemem_realloc_3d_real(o.crdwork, 3, natom, slots, false);
        o.kktmat = sm::safemem_realloc_2d_real(o.kktmat, base + 1, base + 1, false);
        o.selidx = sm::safemem_realloc_2d_integer(o.selidx, natom, base, false);
        o.kktpiv = sm::safemem_realloc_1d_integer(o.kktpiv, base + 1, false);
        zero(o.nblist);
        zero(o.frcbasis);
        zero(o.crdbasis);
        zero(o.frcwork);
        zero(o.crdwork);
        zero(o.kktmat);
        zero(o.selidx);
        zero(o.kktpiv);
    }
    // Each rank but the last gets the rounded share and the last takes what is left. For 10 atoms
    // on 3 ranks the share is 3, giving atoms 1-3, 4-6 and 7-10; on 4 ranks it is 3 again, giving
    // 1-3, 4-6, 7-9 and 10.
    const auto chunk = static_cast<std::int32_t>(
        std::lround(static_cast<double>(natom) / static_cast<double>(o.mpisize)));
    o.atom_first = o.mpirank * chunk + 1;
    o.atom_last = o.mpirank + 1 < o.mpisize ? (o.mpirank + 1) * chunk : natom;
    if (trans == 6) {
        // Both ends of the range are inclusive, hence the + 1. These arrays cover this rank's
        // atoms only, so their atom index is local and starts at 1 for atom_first.
        const std::int64_t nlocal = o.atom_last - o.atom_first + 1;
        const std::int64_t base = std::max(nbase, 0);
        o.atkktmat = sm::safemem_realloc_3d_real(o.atkktmat, nlocal, base + 1, base + 1, false);
        o.atkktpiv = sm::safemem_realloc_2d_integer(o.atkktpiv, nlocal, base + 1, false);
        o.atnblist = sm::safemem_realloc_2d_integer(o.atnblist, nlocal, natom, false);
        o.atcrd = sm::safemem_realloc_3d_real(o.atcrd, nlocal, 3, natom, false);
        o.atwt = sm::safemem_realloc_2d_real(o.atwt, nlocal, natom, false);
        o.atrot = sm::safemem_realloc_4d_real(o.atrot, 3, 3, nlocal, base, false);
        zero(o.atkktmat);
        zero(o.atkktpiv);
        zero(o.atnblist);
        zero(o.atcrd);
        zero(o.atwt);
        zero(o.atrot);
    }
}

void fce_destroy(Fce& o) {
    o.natom = -1;
    o.ntfrcor = -1;
    o.nbase = -1;
    o.weigh = -1;
    o.sort = -1;
    o.ifreq = -1;
    o.nbasis = -1;
    o.crdopt = -1;
    o.enormsw = -1.0;
    sm::safemem_dealloc(o.nblist);
    sm::safemem_dealloc(o.frcbasis);
    sm::safemem_dealloc(o.crdbasis);
    sm::safemem_dealloc(o.frcwork);
    sm::safemem_dealloc(o.crdwork);
    sm::safemem_dealloc(o.kktmat);
    sm::safemem_dealloc(o.selidx);
    sm::safemem_dealloc(o.kktpiv);
    sm::safemem_dealloc(o.atkktmat);
    sm::safemem_dealloc(o.atkktpiv);
    sm::safemem_dealloc(o.atnblist);
    sm::safemem_dealloc(o.atcrd);
    sm::safemem_dealloc(o.atwt);
    sm::safemem_dealloc(o.atrot);
    o.trans = -1;
    // A fresh state puts the error sums and counters back to 0 and the three kept flags to false,
    // so a factorisation from before cannot pass for a current one.
    o.state = {};
}

void fce_update(Fce& o, std::span<const double> frc, std::span<const double> crd) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(o.natom);
    // Longer arrays are accepted and only their first 3 * natom values are used. Note the argument
    // order: forces come before coordinates.
    if (o.nbasis < 1 || frc.size() < n3 || crd.size() < n3)
        rr::error("fce_update: the basis has no slot, or the arrays are shorter than 3 * natom");
    // The number of samples that survive the shift. With nbasis 5 and all slots full, m is 4:
    // slots 1-4 move to 2-5 and the oldest is overwritten. With 2 samples stored, m is 2 and
    // nothing is lost.
    const std::int32_t m = std::min(o.nsample, o.nbasis - 1);
    double* c = o.crdbasis.data();
    double* f = o.frcbasis.data();
    if (o.nsample > 0 && m > 0) {
        // The slot is the slowest index, so each slot is one block of n3 doubles and the whole
        // shift is a single move. Source and destination overlap when m is above 1, which is why
        // this is memmove and not memcpy. Coordinates and forces must shift alike to stay paired.
        std::memmove(c + n3, c, n3 * static_cast<std::size_t>(m) * sizeof(double));
        std::memmove(f + n3, f, n3 * static_cast<std::size_t>(m) * sizeof(double));
    }
    std::copy_n(crd.begin(), n3, c);
    std::copy_n(frc.begin(), n3, f);
    o.nsample = std::min(o.nsample + 1, o.nbasis);
    // Every stored sample has changed its slot number, so sample choices and factorisations kept
    // by the estimators no longer match the basis.
    o.state.bm_kept = o.state.sa_kept = o.state.san_kept = false;
}

// Works in three passes: write and close both temporaries, check that both are still the files
// written, then rename them. An error in the first two passes leaves the old pair untouched.
void fce_wrtbasis(const Fce& o, std::int32_t step, const std::string& directory) {
    if (o.mpirank != 0)
        return;
    const std::string names[2] = {path_in(directory, coord_file), path_in(directory, force_file)};
    // Same order as the names: index 0 is coordinates on o.unit, index 1 is forces on o.unit + 1.
    const sm::Tracked3<double>* bases[2] = {&o.crdbasis, &o.frcbasis};
    // Made anew beside each file: nothing left or planted at a name beside it is written through.
    run_files::Temporary tmp[2];
    const auto discard = [&] {
        for (run_files::Temporary& t : tmp)
            run_files::close_temporary(t, true);
    };
    for (int k = 0; k < 2; ++k) {
        const int unit = o.unit + k;
        std::string why = run_files::make_temporary(names[k], tmp[k]);
        // A non-empty reason means no temporary was made, and the short circuit then skips the
        // open.
        if (!why.empty() || !units::open(unit, tmp[k].reach, units::Status::old_file,
                                         units::Form::formatted, units::Position::rewind, &why)) {
            discard();
            rr::error("cannot write the extrapolation basis file " + names[k] +
                      ": no temporary file can be made beside it: " + why);
        }
        write_file(unit, o, *bases[k], step);
        // Buffered output may fail only when it is flushed, so the result of the close decides
        // whether the file counts as written.
        if (!units::close_checked(unit)) {
            discard();
            rr::error("could not write the extrapolation basis file " + names[k] +
                      "; the previous pair is kept");
        }
    }
    const auto replaced = [&](int k, const std::string& left) {
        discard();
        rr::error("could not replace the extrapolation basis file " + names[k] +
                  ": its temporary file " + left +
                  " was replaced by another file, which is left as it is");
    };
    // Both still the files written before either replaces its file: the pair is changed whole.
    for (int k = 0; k < 2; ++k)
        if (!run_files::still_named(tmp[k])) {
            // The path is copied before the temporary is closed so that the message can still name
            // it.
            const std::string left = tmp[k].path;
            // Closed with false, unlike in discard, because the file now under that name is not
            // the one written here and has to stay.
            run_files::close_temporary(tmp[k], false);
            replaced(k, left);
        }
    for (int k = 0; k < 2; ++k) {
        const run_files::Renamed r = run_files::rename_over(tmp[k], names[k], false);
        // A temporary found swapped at the moment of renaming gets its own message, separate from
        // an ordinary rename failure.
        if (r.replaced)
            replaced(k, r.path);
        if (!r.ok()) {
            discard();
            rr::error("could not replace the extrapolation basis file " + names[k] + ": " + r.why);
        }
    }
}

void fce_readbasis(Fce& o, const std::string& directory) {
    if (o.mpirank != 0)
        return;
    // Negative counts, as in an object not yet set up, are clamped to 0 before the cast; -1 would
    // otherwise become a huge unsigned size.
    const std::size_t n3 = 3 * static_cast<std::size_t>(std::max(o.natom, 0));
    const std::size_t slots = static_cast<std::size_t>(std::max(o.nbasis, 0));
    // Both files are parsed into these local arrays, and the object is touched only after the last
    // line has passed its checks.
    std::vector<double> crd(n3 * slots), frc(n3 * slots);
    std::int32_t nsample = 0;
    std::int32_t step = 0;
    {
        // The readers live in an inner block, so both units are closed before the basis is
        // replaced.
        Basis_reader c(o.unit, path_in(directory, coord_file));
        Basis_reader f(o.unit + 1, path_in(directory, force_file));
        nsample = c.header(o.nbasis, step);
        std::int32_t fstep = 0;
        if (f.header(o.nbasis, fstep) != nsample)
            f.refuse("its sample count differs from that of " + std::string(coord_file));
        // The files are read in step, slot by slot, including slots beyond the sample count: with
        // 2 samples and nbasis 5, five blocks are still expected in each.
        for (std::int32_t i = 1; i <= o.nbasis; ++i) {
            c.slot(i);
            f.slot(i);
            for (std::int32_t a = 1; a <= o.natom; ++a) {
                // Zero-based offset of the atom's x component. With 10 atoms, slot 2 and atom 3
                // give 30 * 1 + 3 * 2 = 36.
                const std::size_t at =
                    n3 * static_cast<std::size_t>(i - 1) + 3 * static_cast<std::size_t>(a - 1);
                c.atom(a, crd.data() + at);
                f.atom(a, frc.data() + at);
            }
        }
    }
    // Relies on the basis arrays already having the size that fce_new_std gives them for the same
    // natom and nbasis.
    std::copy(crd.begin(), crd.end(), o.crdbasis.data());
    std::copy(frc.begin(), frc.end(), o.frcbasis.data());
    o.nsample = nsample;
    o.step = step;
    o.state.bm_kept = o.state.sa_kept = o.state.san_kept = false;
}

// Narrows the range l..r around position k by repeated partitioning and leaves the parts without k
// unsorted, which costs less than a full sort. An empty array or a k outside 1..n leaves both
// spans unchanged.
void selects(std::int32_t k, std::span<double> arr_s, std::span<std::int32_t> idx_s) {
    const auto n = static_cast<std::int32_t>(arr_s.size());
    if (n < 1 || k < 1 || k > n)
        return;
    double* arr = arr_s.data() - 1; // 1-based
    std::int32_t* idx = idx_s.data() - 1;
    const auto swap = [&](std::int32_t a, std::int32_t b) {
        std::swap(arr[a], arr[b]);
        std::swap(idx[a], idx[b]);
    };
    std::int32_t l = 1;
    std::int32_t r = n;
    for (;;) {
        // With two entries left one comparison settles them. The range can also be empty here,
        // once the pivot has landed on k.
        if (r - l <= 1) {
            if (r - l == 1 && arr[l] > arr[r])
                swap(l, r);
            return;
        }
        // The middle entry is moved next to the left end, and the three swaps below then give
        // arr[l+1] <= arr[l] <= arr[r]. The median of the three becomes the pivot at l, and the
        // outer two act as stops that keep the scans inside the range without bounds tests.
        const std::int32_t mid = (l + r) / 2;
        swap(mid, l + 1);
        if (arr[l + 1] > arr[r])
            swap(l + 1, r);
        if (arr[l] > arr[r])
            swap(l, r);
        if (arr[l + 1] > arr[l])
            swap(l, l + 1);
        std::int32_t i = l + 1;
        std::int32_t j = r;
        const double a = arr[l];
        const std::int32_t ia = idx[l];
        for (;;) {
            do
                ++i;
            while (arr[i] < a);
            do
                --j;
            while (arr[j] > a);
            if (j < i)
                break;
            swap(i, j);
        }
        // The pivot goes to j, its final place: nothing before it is larger and nothing after it
        // is smaller. For {3, 1, 2} and k = 2 the pivot is 2, j ends at 2 and the array is {1, 2,
        // 3}.
        arr[l] = arr[j];
        idx[l] = idx[j];
        arr[j] = a;
        idx[j] = ia;
        // Both tests apply when j equals k, which leaves r below l and ends the loop on the next
        // pass.
        if (j >= k)
            r = j - 1;
        if (j <= k)
            l = i;
    }
}

// Sorts the indices only, by quicksort down to short ranges and one insertion pass over the whole.
// The length comes from idx, so arr must hold at least that many values.
void hsort(std::span<const double> arr, std::span<std::int32_t> idx_s) {
    const auto n = static_cast<std::int32_t>(idx_s.size());
    if (n == 0)
        return;
    std::int32_t* idx = idx_s.data() - 1; // 1-based
    for (std::int32_t i = 1; i <= n; ++i)
        idx[i] = i;
    if (n < 2)
        return;
    const auto key = [&](std::int32_t p) { return arr[static_cast<std::size_t>(idx[p] - 1)]; };
    constexpr std::int32_t leaf = 11; // ranges of up to 12 entries are left to the final pass
    std::vector<std::pair<std::int32_t, std::int32_t>> pending;
    std::int32_t l = 1;
    std::int32_t r = n;
    for (;;) {
        if (r - l > leaf) {
            const std::int32_t mid = (l + r) / 2;
            // The pivot is held by value, because the swaps below may move another index into
            // position mid.
            const double p = key(mid);
            std::int32_t i = l;
            std::int32_t j = r;
            for (;;) {
                while (key(i) < p)
                    ++i;
                while (key(j) > p)
                    --j;
                if (i < j) {
                    std::swap(idx[i], idx[j]);
                    ++i;
                    --j;
                    continue;
                }
                // Both scans stopped on one entry, which then equals the pivot and is already in
                // place. Stepping past it leaves it out of both parts.
                if (i == j) {
                    ++i;
                    --j;
                }
                break;
            }
            // If mid lies in the left part, that part is the larger one. The larger part is put
            // aside and the smaller handled first, so the list of pending ranges grows only with
            // the logarithm of n. For 1..20 with j = 14, 1..14 waits and 15..20 is next.
            if (mid <= j) {
                pending.emplace_back(l, j);
                l = i;
            } else {
                pending.emplace_back(i, r);
                r = j;
            }
            continue;
        }
        if (pending.empty())
            break;
        l = pending.back().first;
        r = pending.back().second;
        pending.pop_back();
    }
    // No range left over has more than 12 entries, so the smallest key is among the first 12. Once
    // it is in front, the insertion scans stop there at the latest.
    std::int32_t lowest = 1;
    for (std::int32_t i = 2; i <= std::min(n, leaf + 1); ++i)
        if (key(i) < key(lowest))
            lowest = i;
    std::swap(idx[1], idx[lowest]);
    // Entries of different ranges are already in order, so each one moves only within its own
    // range, at most 11 places.
    for (std::int32_t j = 2; j <= n; ++j) {
        const std::int32_t moving = idx[j];
        const double v = arr[static_cast<std::size_t>(moving - 1)];
        std::int32_t i = j - 1;
        while (i >= 1 && key(i) > v) {
            idx[i + 1] = idx[i];
            --i;
        }
        idx[i + 1] = moving;
    }
}

bool needs_distances(const Fce& o) {
    return o.nbase < o.nbasis || o.sort != 0;
}

// Relies on 1 <= nbase <= nsample. idx receives nbase slot numbers, counted from 1, where 1 is the
// newest sample.
void choose_samples(const Fce& o, std::span<double> dist, std::span<std::int32_t> idx) {
    const std::int32_t k = o.nbase;
    const std::int32_t n = o.nsample;
    if (k == o.nbasis) {
        if (o.sort == 0) {
            for (std::int32_t m = 0; m < k; ++m)
                idx[static_cast<std::size_t>(m)] = m + 1;
        } else {
            // Position and slot number agree in dist here, so the sorted indices are the slots
            // themselves.
            hsort(dist.first(static_cast<std::size_t>(k)), idx.first(static_cast<std::size_t>(k)));
        }
        return;
    }
    std::vector<std::int32_t> ind(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j)
        ind[static_cast<std::size_t>(j)] = j + 1;
    const auto kk = static_cast<std::size_t>(k);
    // Brings the k nearest samples to the front and carries their slot numbers along in ind. With
    // k equal to n every sample is used and there is nothing to select.
    if (k < n)
        selects(k, dist.first(static_cast<std::size_t>(n)), ind);
    if (o.sort == 0) {
        std::copy_n(ind.begin(), kk, idx.begin());
    } else if (k < n) {
        // After the selection entry k is the farthest of those chosen, so only the k - 1 before it
        // need sorting. perm holds positions, which ind turns into slots: slots {4, 2, 3} at
        // distances {2, 1, 3} give perm {2, 1, 3} and idx {2, 4, 3}.
        std::vector<double> dsel(dist.begin(), dist.begin() + (k - 1));
        std::vector<std::int32_t> perm(kk);
        hsort(dsel, std::span(perm).first(kk - 1));
        perm[kk - 1] = k;
        for (std::size_t m = 0; m < kk; ++m)
            idx[m] = ind[static_cast<std::size_t>(perm[m] - 1)];
    } else {
        // Reached when k equals n, so all stored samples are ranked; dist has not been reordered
        // and its positions are still slot numbers.
        hsort(dist.first(static_cast<std::size_t>(n)), idx.first(static_cast<std::size_t>(n)));
    }
}

} // namespace kestro::fce_c
