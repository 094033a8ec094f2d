// Estimators that fit the whole solute at once: the affine least-squares fit (0), the per-atom
// linear fit over neighbours (4), and the fits in the orientation of the newest sample (1, and
// 2 and 3 with their kept factorisation), with the working basis they share; and the dispatch
// with its running error.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rism/rism_fce.h"
#include "rism/rism_fce_linalg.h"
#include "rism/rism_report.h"

namespace kestro::fce_c {

namespace rr = rism_report_c;
using detail::Mat3;
using detail::Mat4;

namespace detail {

// Refuses an estimate the basis cannot give.
void require_estimate(const Fce& o, const char* routine) {
    // This check is needed on its own: with nbase 0 and nsample 0 the range test below would pass,
    // and the fits read the first of nbase chosen slots.
    if (o.nbase < 1)
        rr::error_i("(a,i8)", std::string(routine) + ": an estimate needs fcenbase >= 1. Got",
                    o.nbase);
    // The nbase slots are picked from the nsample filled ones, so 3 samples cannot serve an nbase
    // of 5. The upper bound keeps the slot numbers within nbasis.
    if (o.nsample < o.nbase || o.nsample > o.nbasis)
        rr::error(std::string(routine) + ": the basis holds " + std::to_string(o.nsample) +
                  " samples; an estimate needs " + std::to_string(o.nbase));
}

// The refresh tests take a step counter modulo ifreq, so a zero would be an integer division by
// zero. Call this before any of that arithmetic.
void require_period(const Fce& o, const char* routine) {
    if (o.ifreq < 1)
        rr::error_i("(a,i8)", std::string(routine) + ": fceifreq must be >= 1. Got", o.ifreq);
}

} // namespace detail

namespace {

// The cast comes before the multiplication, so the product is formed in size_t and not in 32-bit
// integers.
std::size_t n3_of(const Fce& o) {
    return 3 * static_cast<std::size_t>(o.natom);
}
// Slots count from 1 and lie one after another, 3 * natom values each: with natom 10, slot 3
// starts at element 60. Slot 1 is the newest sample.
const double* slot(const safemem::Tracked3<double>& a, const Fce& o, std::int32_t s) {
    return a.data() + n3_of(o) * static_cast<std::size_t>(s - 1);
}
double* slot(safemem::Tracked3<double>& a, const Fce& o, std::int32_t s) {
    return a.data() + n3_of(o) * static_cast<std::size_t>(s - 1);
}
// Flat index range of the atoms of this process.
std::size_t lo_of(const Fce& o) {
    // atom_first and atom_last count from 1 and are both inclusive; lo_of and hi_of turn them into
    // a half-open range. Atoms 4 to 6 give 9 and 18, which is nine values.
    return 3 * static_cast<std::size_t>(o.atom_first - 1);
}
std::size_t hi_of(const Fce& o) {
    return 3 * static_cast<std::size_t>(o.atom_last);
}

// The current coordinates turned onto the newest sample, and the rotation that did it.
struct Aligned {
    // rotate() with this matrix goes from the frame of crd to that of the newest sample;
    // rotate_back() with the same matrix returns the estimated forces to the frame of crd.
    Mat3 r;
    std::vector<double> x;
};

// The rotation comes from the atoms of this process, all with weight 1. No centroid is subtracted,
// so the turn is about the origin of the coordinates as given.
Aligned align_to_newest(const Fce& o, std::span<const double> crd) {
    Mat4 q{};
    const double* ref = slot(o.crdbasis, o, 1);
    for (std::size_t j = lo_of(o); j < hi_of(o); j += 3)
        detail::add_quaternion_pair(q, ref + j, crd.data() + j, 1.0);
    Aligned a{detail::best_rotation(q), std::vector<double>(n3_of(o))};
    // Every atom is turned, not just the local range, because the weighted pair fit in fce_forceb
    // also reads partners beyond that range.
    for (std::size_t j = 0; j < n3_of(o); j += 3)
        detail::rotate(a.r, crd.data() + j, a.x.data() + j);
    return a;
}

// Root-mean-square distance of x from every stored set of `basis` (over the atoms of this
// process, divided by natom).
std::vector<double> distances(const Fce& o, const safemem::Tracked3<double>& basis,
                              const double* x) {
    // Starts as zeros, one entry per filled slot. It is returned in that state when the selection
    // needs no distances, so choose_samples still gets a vector of the expected length.
    std::vector<double> dist(static_cast<std::size_t>(o.nsample));
    if (!needs_distances(o))
        return dist;
    for (std::int32_t s = 1; s <= o.nsample; ++s) {
        const double* b = slot(basis, o, s);
        double sum = 0.0;
        for (std::size_t j = lo_of(o); j < hi_of(o); ++j)
            sum += (x[j] - b[j]) * (x[j] - b[j]);
        dist[static_cast<std::size_t>(s - 1)] = std::sqrt(sum / o.natom);
    }
    return dist;
}

// Returns nbase slot numbers, counted from 1 and ready for slot(). The affine fits take the first
// one as their reference sample.
std::vector<std::int32_t> chosen(const Fce& o, std::vector<double>& dist) {
    std::vector<std::int32_t> idx(static_cast<std::size_t>(o.nbase));
    choose_samples(o, dist, idx);
    return idx;
}

} // namespace

// Fits the current displacement from a reference sample by the displacements of the other chosen
// samples, then applies the same coefficients to the force differences. The weights sum to one by
// construction: coefficients 0.3 and 0.5 leave 0.2 for the reference. Nothing is rotated here; the
// stored coordinates and forces are used as they are.
void fce_forcea(Fce& o, std::span<double> frc, std::span<const double> crd) {
    detail::require_estimate(o, "fce_forcea");
    std::vector<double> dist = distances(o, o.crdbasis, crd.data());
    const std::vector<std::int32_t> idx = chosen(o, dist);
    const double* cr = slot(o.crdbasis, o, idx[0]);
    const double* fr = slot(o.frcbasis, o, idx[0]);
    const std::size_t lo = lo_of(o), hi = hi_of(o);
    std::copy(fr + lo, fr + hi, frc.begin() + static_cast<std::ptrdiff_t>(lo));
    const int k = o.nbase;
    // With a single sample there are no differences to fit, and the copied reference force is the
    // whole estimate.
    if (k == 1)
        return;
    // The fit runs over the coordinates of all atoms, while forces are combined just for the local
    // range.
    const int m = static_cast<int>(n3_of(o));
    const int nc = k - 1;
    // The solver reads m values from b and writes nc unknowns back into it, so b must hold the
    // larger number. With 2 atoms and nbase 10, m is 6 and nc is 9, so b needs 9.
    const int ldb = std::max(m, nc);
    std::vector<double> a(static_cast<std::size_t>(m) * static_cast<std::size_t>(nc));
    std::vector<double> b(static_cast<std::size_t>(ldb), 0.0);
    for (int q = 0; q < nc; ++q) {
        const double* cq = slot(o.crdbasis, o, idx[static_cast<std::size_t>(q + 1)]);
        double* col = a.data() + static_cast<std::size_t>(q) * static_cast<std::size_t>(m);
        for (int row = 0; row < m; ++row)
            col[row] = cq[row] - cr[row];
    }
    for (int row = 0; row < m; ++row)
        b[static_cast<std::size_t>(row)] = crd[static_cast<std::size_t>(row)] - cr[row];
    // Zero entries leave every column free for the solver's pivoting.
    std::vector<int> jpvt(static_cast<std::size_t>(nc), 0);
    detail::Work w;
    detail::gelsy(m, nc, a.data(), m, b.data(), ldb, jpvt.data(), w);
    // After the solve the first nc entries of b are the coefficients, in the original column
    // order.
    for (int q = 0; q < nc; ++q) {
        const double g = b[static_cast<std::size_t>(q)];
        const double* fq = slot(o.frcbasis, o, idx[static_cast<std::size_t>(q + 1)]);
        for (std::size_t j = lo; j < hi; ++j)
            frc[j] += g * (fq[j] - fr[j]);
    }
}

// For each local atom, writes its coordinates and those of its neighbours as a plain linear
// combination of the stored samples, then combines the atom's stored forces with the same
// coefficients. It uses all filled slots rather than nbase chosen ones, and nothing forces the
// coefficients to sum to one.
void fce_force(Fce& o, std::span<double> frc, std::span<const double> crd) {
    const std::int32_t natom = o.natom;
    // Cleared for all atoms first, so entries outside the local range, or all of them when the
    // cut-off is not positive, come back as zero.
    std::fill(frc.begin(), frc.begin() + static_cast<std::ptrdiff_t>(n3_of(o)), 0.0);
    if (!(o.cutoff2 > 0.0))
        return;
    // Only the filled slots take part.
    const int kslots = o.nsample;
    if (kslots < 1)
        rr::error("fce_force: the basis holds no sample");
    std::vector<int> jpvt(static_cast<std::size_t>(kslots), 0);
    // Neighbours are judged by the geometry of the newest sample, not by crd.
    const double* newest = slot(o.crdbasis, o, 1);
    // Entry 1 of an atom's column is its neighbour count and the neighbours follow from entry 2,
    // so the counts must be reset before the pair loop appends.
    for (std::int32_t a = 1; a <= natom; ++a)
        o.nblist(1, a) = 0;
    for (std::int32_t a = 1; a <= natom; ++a)
        for (std::int32_t b = a + 1; b <= natom; ++b) {
            const double* pa = newest + 3 * (a - 1);
            const double* pb = newest + 3 * (b - 1);
            const double d2 = (pa[0] - pb[0]) * (pa[0] - pb[0]) +
                              (pa[1] - pb[1]) * (pa[1] - pb[1]) + (pa[2] - pb[2]) * (pa[2] - pb[2]);
            if (d2 < o.cutoff2) {
                // The count is raised first and then used as the position: a count of 2 becomes 3
                // and the new neighbour lands in entry 4. Both atoms are recorded because the loop
                // visits a pair once.
                o.nblist(1 + ++o.nblist(1, a), a) = b;
                o.nblist(1 + ++o.nblist(1, b), b) = a;
            }
        }
    std::vector<double> amat, bvec;
    detail::Work w;
    for (std::int32_t i = o.atom_first; i <= o.atom_last; ++i) {
        const std::int32_t p = o.nblist(1, i);
        // Three rows for the atom itself and three for each neighbour: 4 neighbours give 15 rows.
        const int m = 3 * (p + 1);
        const int ldb = std::max(kslots, m);
        amat.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(kslots), 0.0);
        bvec.assign(static_cast<std::size_t>(ldb), 0.0);
        for (int q = 0; q <= p; ++q) {
            // Block 0 is the atom being estimated; block q is its neighbour from list entry 1 + q.
            const std::int32_t atom = q == 0 ? i : o.nblist(1 + q, i);
            for (int c = 0; c < 3; ++c) {
                const int row = 3 * q + c;
                bvec[static_cast<std::size_t>(row)] =
                    crd[3 * static_cast<std::size_t>(atom - 1) + static_cast<std::size_t>(c)];
                // Column k holds the same coordinate in slot k, so unknown k is the weight of that
                // sample.
                for (int k = 1; k <= kslots; ++k)
                    amat[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(m) +
                         static_cast<std::size_t>(row)] = o.crdbasis(c + 1, atom, k);
            }
        }
        detail::gelsy(m, kslots, amat.data(), m, bvec.data(), ldb, jpvt.data(), w);
        for (int c = 1; c <= 3; ++c) {
            double sum = 0.0;
            for (int k = 1; k <= kslots; ++k)
                sum += o.frcbasis(c, i, k) * bvec[static_cast<std::size_t>(k - 1)];
            frc[3 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(c - 1)] = sum;
        }
    }
}

// Fills crdwork and frcwork with every sample turned onto slot 1. fce_forceb and fce_forcebm read
// these arrays, so this has to run before them. A new sample in slot 1 changes the reference,
// which makes all the turned copies out of date, not just one.
void fce_transformi(Fce& o) {
    const std::size_t n3 = n3_of(o);
    const std::size_t lo = lo_of(o), hi = hi_of(o);
    // Slot 1 is the reference itself and is copied without a turn.
    std::copy_n(slot(o.crdbasis, o, 1), n3, slot(o.crdwork, o, 1));
    std::copy(slot(o.frcbasis, o, 1) + lo, slot(o.frcbasis, o, 1) + hi, slot(o.frcwork, o, 1) + lo);
    const double* ref = slot(o.crdbasis, o, 1);
    for (std::int32_t s = 2; s <= o.nsample; ++s) {
        const double* cs = slot(o.crdbasis, o, s);
        const double* fs = slot(o.frcbasis, o, s);
        Mat4 q{};
        for (std::size_t j = 0; j < n3; j += 3)
            detail::add_quaternion_pair(q, ref + j, cs + j, 1.0);
        const Mat3 r = detail::best_rotation(q);
        double* cw = slot(o.crdwork, o, s);
        double* fw = slot(o.frcwork, o, s);
        for (std::size_t j = 0; j < n3; j += 3)
            detail::rotate(r, cs + j, cw + j);
        // Forces turn with the same matrix as the coordinates, so both stay in one frame. Only the
        // local atoms' forces are handled.
        for (std::size_t j = lo; j < hi; j += 3)
            detail::rotate(r, fs + j, fw + j);
    }
}

// Turns the current coordinates onto the newest sample, makes the same kind of affine fit as
// fce_forcea against the turned samples, and rotates the result back. With weigh 0 it fits the
// local atoms' displacements; otherwise it fits differences between atom pairs within the cut-off.
void fce_forceb(Fce& o, std::span<double> frc, std::span<const double> crd) {
    detail::require_estimate(o, "fce_forceb");
    const Aligned al = align_to_newest(o, crd);
    const double* x = al.x.data();
    std::vector<double> dist = distances(o, o.crdwork, x);
    const std::vector<std::int32_t> sigma = chosen(o, dist);
    const double* cr = slot(o.crdwork, o, sigma[0]);
    const double* fr = slot(o.frcwork, o, sigma[0]);
    const std::size_t lo = lo_of(o), hi = hi_of(o);
    // The estimate is built up in the frame of the newest sample and starts from the reference
    // sample's force.
    std::vector<double> f(fr, fr + n3_of(o));
    const int k = o.nbase;
    if (k >= 2) {
        const int nc = k - 1;
        const int natom = o.natom;
        int m = 0;
        int lda = 0;
        std::vector<double> a, y;
        if (o.weigh == 0) {
            m = static_cast<int>(hi - lo);
            // LAPACK requires a leading dimension of at least 1, even when the local range is
            // empty.
            lda = std::max(m, 1);
            a.assign(static_cast<std::size_t>(lda) * static_cast<std::size_t>(nc), 0.0);
            y.assign(static_cast<std::size_t>(std::max(lda, nc)), 0.0);
            for (int q = 0; q < nc; ++q) {
                const double* cq = slot(o.crdwork, o, sigma[static_cast<std::size_t>(q + 1)]);
                for (std::size_t j = lo; j < hi; ++j)
                    a[static_cast<std::size_t>(q) * static_cast<std::size_t>(lda) + (j - lo)] =
                        cq[j] - cr[j];
            }
            for (std::size_t j = lo; j < hi; ++j)
                y[j - lo] = x[j] - cr[j];
        } else {
            // Room for the worst case of three rows per atom pair, 18 rows for 4 atoms. m counts
            // the rows really filled, so columns stay lda apart while m may be smaller.
            lda = std::max(3 * natom * (natom - 1) / 2, 1);
            a.assign(static_cast<std::size_t>(lda) * static_cast<std::size_t>(nc), 0.0);
            y.assign(static_cast<std::size_t>(std::max(lda, nc)), 0.0);
            for (std::int32_t i = o.atom_first; i <= o.atom_last; ++i)
                for (std::int32_t j = i + 1; j <= natom; ++j) {
                    const std::size_t pi = 3 * static_cast<std::size_t>(i - 1);
                    const std::size_t pj = 3 * static_cast<std::size_t>(j - 1);
                    double d2 = 0.0;
                    for (int c = 0; c < 3; ++c)
                        d2 += (x[pi + c] - x[pj + c]) * (x[pi + c] - x[pj + c]);
                    // Written as a negated comparison, so a distance that is not a number is
                    // skipped as well.
                    if (!(d2 < o.cutoff2))
                        continue;
                    // The row is scaled by 1/r, so its squared residual counts with 1/r²: a pair
                    // at distance 2 gets the factor 0.5 and counts 0.25.
                    const double wgt = 1.0 / std::sqrt(d2);
                    for (int c = 0; c < 3; ++c, ++m) {
                        // The difference between the two atoms' displacements cancels any common
                        // shift of the solute. The matrix rows below must use the same form and
                        // the same weight.
                        y[static_cast<std::size_t>(m)] =
                            wgt * ((x[pi + c] - cr[pi + c]) - (x[pj + c] - cr[pj + c]));
                        for (int q = 0; q < nc; ++q) {
                            const double* cq =
                                slot(o.crdwork, o, sigma[static_cast<std::size_t>(q + 1)]);
                            a[static_cast<std::size_t>(q) * static_cast<std::size_t>(lda) +
                              static_cast<std::size_t>(m)] =
                                wgt * ((cq[pi + c] - cr[pi + c]) - (cq[pj + c] - cr[pj + c]));
                        }
                    }
                }
        }
        std::vector<int> jpvt(static_cast<std::size_t>(nc), 0);
        detail::Work w;
        detail::gelsy(m, nc, a.data(), lda, y.data(), static_cast<int>(y.size()), jpvt.data(), w);
        for (int q = 0; q < nc; ++q) {
            const double g = y[static_cast<std::size_t>(q)];
            const double* fq = slot(o.frcwork, o, sigma[static_cast<std::size_t>(q + 1)]);
            for (std::size_t j = lo; j < hi; ++j)
                f[j] += g * (fq[j] - fr[j]);
        }
    }
    // Back to the frame of crd; frc is written for the local atoms only.
    for (std::size_t j = lo; j < hi; j += 3)
        detail::rotate_back(al.r, f.data() + j, frc.data() + j);
}

// Finds sum-to-one weights of the turned samples from a bordered normal matrix, and reuses the
// selection and the factorised matrix between refreshes. The alignment and the right-hand side are
// computed anew on each call. The kept factor matches the samples only while the chosen slots of
// crdwork still hold what they held at the refresh.
void fce_forcebm(Fce& o, std::span<double> frc, std::span<const double> crd, std::int32_t& iupdate,
                 std::int32_t& idirom) {
    detail::require_estimate(o, "fce_forcebm");
    detail::require_period(o, "fce_forcebm");
    std::int32_t& ifreqs = o.state.ifreqs_bm;
    // An iupdate of 0 restarts the period. With ifreq 3, idirom then runs 0, 1, 2, 0 over four
    // calls, with the matrix rebuilt at each 0.
    if (iupdate == 0) {
        ifreqs = 0;
        idirom = 0;
    } else if (ifreqs % o.ifreq == 0) {
        idirom = 0;
    } else {
        ++idirom;
    }
    const Aligned al = align_to_newest(o, crd);
    const double* x = al.x.data();
    const int k = o.nbase;
    // k weights plus one multiplier for the sum-to-one condition.
    const int d = k + 1;
    const auto dd = static_cast<std::size_t>(d);
    std::vector<std::int32_t> sigma(static_cast<std::size_t>(k));
    std::vector<int> piv(dd);
    std::vector<double> bmat(dd * dd, 0.0);
    const std::size_t lo = lo_of(o), hi = hi_of(o);
    // bm_kept guards the first use: until a factorisation has been stored, a call between
    // refreshes also builds its own.
    if (ifreqs % o.ifreq != 0 && o.state.bm_kept) {
        for (int a = 0; a < k; ++a)
            sigma[static_cast<std::size_t>(a)] = o.selidx(1, a + 1);
        for (int a = 0; a < d; ++a)
            piv[static_cast<std::size_t>(a)] = o.kktpiv(a + 1);
        for (int c = 0; c < d; ++c)
            for (int r = 0; r < d; ++r)
                bmat[static_cast<std::size_t>(c) * dd + static_cast<std::size_t>(r)] =
                    o.kktmat(r + 1, c + 1);
    } else {
        std::vector<double> dist = distances(o, o.crdwork, x);
        choose_samples(o, dist, sigma);
        // Upper triangle of the mean products between chosen samples, the part that sytrf reads.
        for (int c = 0; c < k; ++c) {
            const double* wc = slot(o.crdwork, o, sigma[static_cast<std::size_t>(c)]);
            for (int r = 0; r <= c; ++r) {
                const double* wr = slot(o.crdwork, o, sigma[static_cast<std::size_t>(r)]);
                double sum = 0.0;
                for (std::size_t j = lo; j < hi; ++j)
                    sum += wr[j] * wc[j];
                bmat[static_cast<std::size_t>(c) * dd + static_cast<std::size_t>(r)] =
                    sum / o.natom;
            }
            // A term on the diagonal penalises large weights and steadies the solve when samples
            // are nearly alike.
            bmat[static_cast<std::size_t>(c) * dd + static_cast<std::size_t>(c)] += o.enormsw;
            // The border of -1 together with the right-hand side entry of -1 states -(g1 + ... +
            // gk) = -1, so the weights sum to one.
            bmat[static_cast<std::size_t>(k) * dd + static_cast<std::size_t>(c)] = -1.0;
        }
        bmat[static_cast<std::size_t>(k) * dd + static_cast<std::size_t>(k)] = 0.0;
        detail::Work w;
        detail::sytrf(d, bmat.data(), piv.data(), w);
        // With ifreq 1 each call rebuilds the matrix, so nothing has to be stored. Otherwise
        // selection, pivots and factor are saved together, as they are valid only as a set.
        if (o.ifreq != 1) {
            for (int a = 0; a < k; ++a)
                o.selidx(1, a + 1) = sigma[static_cast<std::size_t>(a)];
            for (int a = 0; a < d; ++a)
                o.kktpiv(a + 1) = piv[static_cast<std::size_t>(a)];
            for (int c = 0; c < d; ++c)
                for (int r = 0; r < d; ++r)
                    o.kktmat(r + 1, c + 1) =
                        bmat[static_cast<std::size_t>(c) * dd + static_cast<std::size_t>(r)];
            o.state.bm_kept = true;
        }
    }
    std::vector<double> h(dd);
    for (int a = 0; a < k; ++a) {
        const double* wa = slot(o.crdwork, o, sigma[static_cast<std::size_t>(a)]);
        double sum = 0.0;
        for (std::size_t j = lo; j < hi; ++j)
            sum += x[j] * wa[j];
        h[static_cast<std::size_t>(a)] = sum / o.natom;
    }
    h[static_cast<std::size_t>(k)] = -1.0;
    // Overwrites h: the first k entries become the weights. The last is the multiplier and is not
    // used further.
    detail::sytrs(d, bmat.data(), piv.data(), h.data());
    std::vector<double> f(n3_of(o), 0.0);
    for (int a = 0; a < k; ++a) {
        const double g = h[static_cast<std::size_t>(a)];
        const double* fa = slot(o.frcwork, o, sigma[static_cast<std::size_t>(a)]);
        for (std::size_t j = lo; j < hi; ++j)
            f[j] += g * fa[j];
    }
    for (std::size_t j = lo; j < hi; j += 3)
        detail::rotate_back(al.r, f.data() + j, frc.data() + j);
    // These two steps come last, because the refresh decision above needs the values from before
    // this call.
    if (iupdate == 0)
        iupdate = 1;
    ++ifreqs;
}

// Runs the estimator chosen by trans. Only estimators 5 and 6 receive netacc, and 2 and 3 share
// one routine here. An unknown selector leaves frc as it was.
void fce_dispatch(Fce& o, std::span<double> frc, std::span<const double> crd, double& netacc,
                  std::int32_t& iupdate, std::int32_t& idirom) {
    switch (o.trans) {
    case 0:
        fce_forcea(o, frc, crd);
        break;
    case 1:
        fce_forceb(o, frc, crd);
        break;
    case 2:
    case 3:
        fce_forcebm(o, frc, crd, iupdate, idirom);
        break;
    case 4:
        fce_force(o, frc, crd);
        break;
    case 5:
        fce_forcesa(o, frc, crd, netacc, iupdate, idirom);
        break;
    case 6:
        fce_forcesan(o, frc, crd, netacc, iupdate, idirom);
        break;
    default:
        break;
    }
}

// Runs the estimator and compares its result with the full forces. The error is relative and
// accumulates over calls: a summed squared deviation of 4 against summed squared forces of 100
// gives 0.2.
void fce_estimate(Fce& o, std::span<const double> frcfull, std::span<const double> crd,
                  std::span<double> frcest, double& err, double& netacc, std::int32_t& iupdate,
                  std::int32_t& idirom) {
    Estimator_state& st = o.state;
    // An empty basis marks a new start, so the running sums begin again.
    if (o.nsample == 0)
        st.sas = st.sasa = 0.0;
    // Too few samples yet: the function returns with frcest, err and the counters untouched.
    if (o.nsample < o.nbase)
        return;
    fce_dispatch(o, frcest, crd, netacc, iupdate, idirom);
    for (std::size_t j = lo_of(o); j < hi_of(o); ++j) {
        st.sasa += frcfull[j] * frcfull[j];
        st.sas += (frcest[j] - frcfull[j]) * (frcest[j] - frcfull[j]);
    }
    // Zero full forces so far: nothing to be wrong about.
    err = st.sasa > 0.0 ? std::sqrt(st.sas / st.sasa) : 0.0;
}

} // namespace kestro::fce_c
