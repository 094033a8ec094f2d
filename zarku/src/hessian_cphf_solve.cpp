// The coupled-perturbed equations in fixed-point form U = X + A' U, solved by their power
// series, with a direct solve where the series cannot converge in its term limit.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ffmt.h"
#include "lib/lapack.h"
#include "lib/units.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/files_timing.h"

namespace zarku {

namespace calc = zarku_calculated_module;

namespace {

constexpr double series_threshold = 1e-10;
constexpr int series_terms = 100;
// A series is judged by how fast its newest terms shrank over the last rate_window terms, from
// term first_rate_check on: when A' has an eigenvalue near or beyond 1 in magnitude they shrink
// too slowly or grow, and summing on to the limit would cost a d x d power per term for nothing.
constexpr int rate_window = 4;
constexpr int first_rate_check = 8;

// The largest components of a series' last terms, and whether the series can still reach the
// threshold within the term limit at the rate they shrank.
class Term_sizes {
public:
    void add(int s, double m) { last_[slot(s)] = m; }
    bool out_of_reach(int s) const {
        if (s < first_rate_check || s >= series_terms)
            return false;
        const double m = last_[slot(s)];
        const double back = last_[slot(s - rate_window)];
        if (!(back > 0.0))
            return false;
        const double rate = std::pow(m / back, 1.0 / rate_window);
        return !(rate < 1.0) || s + std::log(series_threshold / m) / std::log(rate) > series_terms;
    }

private:
    static std::size_t slot(int s) { return static_cast<std::size_t>(s) % (rate_window + 1); }
    std::array<double, rate_window + 1> last_{};
};

int as_int(std::int64_t d) {
    if (d > 2147483647)
        zarku_exception_module::stop_with_error("CPHF: " + std::to_string(d) +
                                                " pairs are beyond the linear-algebra routines");
    return static_cast<int>(d);
}

// The power into the CPHF file, d^2 records "(E30.20)", element (i, j) at record (i - 1) d + j.
void write_power(const double* power, std::size_t dd) {
    namespace files = zarku_files_module;
    int ierr = 0;
    zarku_open(files::icphffile, files::cphffilename.trimmed(), "UNKNOWN", "FORMATTED", "REWIND",
               true, ierr);
    if (ierr != 0)
        zarku_exception_module::stop_with_error("cphfsolve: the CPHF file " +
                                                std::string(files::cphffilename.trimmed()) +
                                                " cannot be opened");
    const kestro::ffmt::Compiled_format record("(E30.20)");
    std::string text;
    text.reserve(31 * dd);
    for (std::size_t i = 0; i < dd; ++i) {
        text.clear();
        for (std::size_t j = 0; j < dd; ++j) {
            const kestro::ffmt::Arg v[1] = {power[i + dd * j]};
            record.write(v, text);
            text += '\n';
        }
        kestro::units::write_text(files::icphffile, text);
    }
    kestro::units::close(files::icphffile);
}

// A' and the right-hand sides on the record, checked for their sizes.
std::pair<kestro::View2<double>, kestro::View2<double>> record_matrices(const Cphf_spaces& s,
                                                                        std::string_view who) {
    auto& q = calc::zarku_qm_struct;
    const int ncoord = 3 * zarku_molspec_module::natom;
    return {hessian_detail::checked_matrix(q.cphfa, s.d, s.d, who, "the CPHF A matrix"),
            hessian_detail::checked_matrix(q.cphfb, s.d, ncoord, who, "the CPHF right-hand sides")};
}

void direct_solve_line(int c, int terms) {
    kestro::units::write(zarku_files_module::ioutfile,
                         "(' CPHF SERIES CANNOT CONVERGE IN ',I3,' TERMS (STOPPED AT ',I3,"
                         "') FOR COORDINATE ',I5,': DIRECT SOLVE')",
                         {series_terms, terms, c});
}

// The fixed point itself, (I - A') U = X, for the nrhs columns of `rhs` (d x nrhs, overwritten
// by U) with one factorisation.
void direct_solve(int n, std::span<const double> aprime, std::span<double> rhs, int nrhs) {
    const auto dd = static_cast<std::size_t>(n);
    std::vector<double> m(dd * dd);
    for (std::size_t k = 0; k < dd * dd; ++k)
        m[k] = -aprime[k];
    for (std::size_t k = 0; k < dd; ++k)
        m[k + dd * k] += 1.0;
    std::vector<int> pivots(dd);
    int info = 0;
    dgesv_(&n, &nrhs, m.data(), &n, pivots.data(), rhs.data(), &n, &info);
    if (info != 0)
        zarku_exception_module::stop_with_error(
            "CPHF: the response equations are singular (I - A' has a zero pivot at " +
            std::to_string(info) + ")");
}

} // namespace

void scalecphfa() {
    const Cphf_spaces s = cphf_spaces();
    const auto A = hessian_detail::checked_matrix(calc::zarku_qm_struct.cphfa, s.d, s.d,
                                                  "scalecphfa", "the CPHF A matrix");
    if (s.d == 0)
        return;
    const auto sp = hessian_detail::spins(s, "scalecphfa");
    hessian_detail::check_orbital_gaps(s, sp, "scalecphfa");
    hessian_detail::scale_pair_rows(s, sp, A);
}

Cphf_series_result cphf_series(std::int64_t d, std::span<const double> aprime,
                               std::span<const double> x, std::span<double> u,
                               std::span<double> power) {
    Cphf_series_result r;
    const auto dd = static_cast<std::size_t>(d);
    if (d <= 0)
        return r;
    if (aprime.size() != dd * dd || x.size() != dd || u.size() != dd || power.size() != dd * dd)
        zarku_exception_module::stop_with_error("CPHF series: arrays do not fit " +
                                                std::to_string(d) + " pairs");
    const int n = as_int(d);
    std::copy(x.begin(), x.end(), u.begin());
    std::copy(aprime.begin(), aprime.end(), power.begin());
    std::vector<double> next(dd * dd);
    Term_sizes sizes;
    for (int s = 1;; ++s) {
        // the term A'^s X
        double largest = -1.0;
        for (std::size_t k = 0; k < dd; ++k) {
            double v = 0.0;
            for (std::size_t c = 0; c < dd; ++c)
                v += power[k + dd * c] * x[c];
            u[k] += v;
            largest = std::max(largest, std::abs(v));
        }
        r.terms = s;
        if (!(largest > series_threshold))
            return r;
        sizes.add(s, largest);
        if (s == series_terms || sizes.out_of_reach(s))
            break;
        const double one = 1.0, zero = 0.0;
        dgemm_("N", "N", &n, &n, &n, &one, aprime.data(), &n, power.data(), &n, &zero, next.data(),
               &n, 1, 1);
        std::copy(next.begin(), next.end(), power.begin());
    }
    r.direct_solve = true;
    std::copy(x.begin(), x.end(), u.begin());
    direct_solve(n, aprime, u, 1);
    return r;
}

void cphfsolve(int c, std::span<double> u) {
    const auto dd = static_cast<std::size_t>(std::max<std::int64_t>(cphf_spaces().d, 0));
    std::vector<double> power(dd * dd);
    cphfsolve(c, u, power);
}

void cphfsolve(int c, std::span<double> u, std::span<double> power) {
    namespace files = zarku_files_module;
    const Cphf_spaces s = cphf_spaces();
    const auto [A, B] = record_matrices(s, "cphfsolve");
    hessian_detail::check_coordinate_and_solution("cphfsolve", c, u.size(), s.d);
    if (s.d == 0)
        return;
    const auto dd = static_cast<std::size_t>(s.d);
    const Cphf_series_result r = cphf_series(s.d, {A.data(), dd * dd}, {&B(1, c), dd}, u, power);
    if (r.terms >= 2)
        write_power(power.data(), dd);
    if (r.direct_solve)
        direct_solve_line(c, r.terms);
}

void cphf_solve_all(std::span<double> U, std::span<double> power) {
    const Cphf_spaces s = cphf_spaces();
    const int ncoord = 3 * zarku_molspec_module::natom;
    const auto [A, B] = record_matrices(s, "cphf_solve_all");
    const auto dd = static_cast<std::size_t>(std::max<std::int64_t>(s.d, 0));
    const auto nc = static_cast<std::size_t>(ncoord);
    if (U.size() != dd * nc || power.size() != dd * dd)
        zarku_exception_module::stop_with_error("cphf_solve_all: arrays do not fit " +
                                                std::to_string(s.d) + " pairs and " +
                                                std::to_string(ncoord) + " coordinates");
    if (s.d == 0)
        return;
    const int n = as_int(s.d);
    // Every column's newest term A'^s X from the one before: a d x d times d x 3N product per
    // power instead of a d x d times d x d one per power and coordinate. A column stops adding
    // at its own first term with no component above the threshold, as its own series would.
    std::copy(B.data(), B.data() + dd * nc, U.begin());
    std::vector<double> term(B.data(), B.data() + dd * nc), next(dd * nc);
    std::vector<int> terms(nc, 0);
    std::vector<char> open(nc, 1), direct(nc, 0);
    std::vector<Term_sizes> sizes(nc);
    std::size_t running = nc;
    for (int p = 1; p <= series_terms && running > 0; ++p) {
        const double one = 1.0, zero = 0.0;
        dgemm_("N", "N", &n, &ncoord, &n, &one, A.data(), &n, term.data(), &n, &zero, next.data(),
               &n, 1, 1);
        for (std::size_t c = 0; c < nc; ++c) {
            if (!open[c])
                continue;
            double largest = -1.0;
            for (std::size_t k = 0; k < dd; ++k) {
                const double v = next[k + dd * c];
                U[k + dd * c] += v;
                largest = std::max(largest, std::abs(v));
            }
            terms[c] = p;
            if (largest > series_threshold) {
                sizes[c].add(p, largest);
                if (p < series_terms && !sizes[c].out_of_reach(p))
                    continue;
                direct[c] = 1;
            }
            open[c] = 0;
            --running;
        }
        term.swap(next);
    }
    // Columns whose series cannot converge: the fixed point itself, all with one factorisation.
    std::vector<std::size_t> stopped;
    for (std::size_t c = 0; c < nc; ++c)
        if (direct[c])
            stopped.push_back(c);
    if (!stopped.empty()) {
        std::vector<double> rhs(dd * stopped.size());
        for (std::size_t k = 0; k < stopped.size(); ++k)
            std::copy_n(&B(1, static_cast<std::int64_t>(stopped[k]) + 1), dd,
                        rhs.begin() + static_cast<std::ptrdiff_t>(dd * k));
        direct_solve(n, {A.data(), dd * dd}, rhs, static_cast<int>(stopped.size()));
        for (std::size_t k = 0; k < stopped.size(); ++k)
            std::copy_n(rhs.begin() + static_cast<std::ptrdiff_t>(dd * k), dd,
                        U.begin() + static_cast<std::ptrdiff_t>(dd * stopped[k]));
    }
    // The file ends as the coordinates' own solves would leave it: the last power that the last
    // coordinate with a second power formed, by the same products.
    for (std::size_t c = nc; c-- > 0;) {
        if (terms[c] < 2)
            continue;
        std::copy(A.data(), A.data() + dd * dd, power.begin());
        for (int p = 2; p <= terms[c]; ++p) {
            const double one = 1.0, zero = 0.0;
            next.resize(dd * dd);
            dgemm_("N", "N", &n, &n, &n, &one, A.data(), &n, power.data(), &n, &zero, next.data(),
                   &n, 1, 1);
            std::copy(next.begin(), next.end(), power.begin());
        }
        write_power(power.data(), dd);
        break;
    }
    for (const std::size_t c : stopped)
        direct_solve_line(static_cast<int>(c) + 1, terms[c]);
}

} // namespace zarku
