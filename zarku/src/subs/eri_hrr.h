// Horizontal recurrence of the two-electron integrals: from the contracted integrals
// (e 0|f 0) with all bra momentum on A and all ket momentum on C it forms (ij|kl) over basis
// functions on A, B, C, D by moving momentum from A to B and from C to D; no exponents are
// involved, so it runs on contracted values. Also the derivatives of (ij|kl) with respect to A,
// B and C, and a longest-first work partition.
//
// Components are numbered by zarku_params_module::trans. The store and the quartet description
// are arguments; nothing here keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace zarku {

// Contracted store: S(e, f) = s[(e - 1) + ld (f - 1)] (ld 120 for the full-size store).
struct Hrr_store {
    const double* s = nullptr;
    int ld = 120;
    double operator()(int e, int f) const {
        return s[static_cast<std::size_t>((e - 1) + ld * (f - 1))];
    }
};

// One basis-function quartet (ij|kl): Cartesian exponents and component factors of i, j, k, l,
// the pair codes 10 Li + Lj and 10 Lk + Ll, the quartet code (ijkl_type_code) and the centres
// A, B, C, D.
struct Hrr_quartet {
    std::array<std::array<int, 3>, 4> klmn{};
    std::array<double, 4> cons{1.0, 1.0, 1.0, 1.0};
    int ijtype = 0;
    int kltype = 0;
    int ijkltype = 0;
    std::array<double, 12> com1{};
};

// Quartet code of momenta li, lj, lk, ll: 1000 li + 100 lj + 10 lk + ll, or 999 when the largest
// exceeds 2 or equals 2 while lj or ll is not 0.
int ijkl_type_code(int li, int lj, int lk, int ll);

// Longest expansion lefthrr writes, and the room callers reserve.
inline constexpr int hrr_max_terms = 20;

// Expansion of the pair (ti tj| over (ti + t, 0| with A - B: n terms coef[k] (ti + t, 0| at
// index idx[k], the first term t = tj with coefficient exactly 1. code = 10 L(ti) + L(tj), each
// L in 0 .. 4; codes with units digit 5 .. 9 and codes above 44 write nothing, not even n.
void lefthrr(const double* A, const double* B, const int* ti, const int* tj, int code, double* coef,
             int* idx, int& n);

// One function pair (ti tj| (or |tk tl) formed once for the quartets that share it: the lefthrr
// expansion (when `expansion`), the index of ti, the index of ti + tj and the (A - B) component
// along the direction of tj used by the one-term transfer of a p function.
// hrr_pair fills every field (cons 1, pos 0), so arrays of pairs cost nothing to declare.
struct Hrr_pair {
    double coef[hrr_max_terms];
    int idx[hrr_max_terms];
    int n;
    int first;
    int sum;
    double shift;
    double cons[2];     // component factors of the two functions (set by the caller)
    std::ptrdiff_t pos; // offset of the pair's integrals in hrr_block's output
};
void hrr_pair(const double* A, const double* B, const std::array<int, 3>& ti,
              const std::array<int, 3>& tj, bool expansion, Hrr_pair& out);

// (ij|kl) of quartet code `code` (ijkl_type_code) from the prepared bra and ket pairs and the
// four component factors, by the same arithmetic as hrrwhole. False, y untouched, for a code
// hrrwhole does not handle.
bool hrr_value(int code, const Hrr_pair& bra, const Hrr_pair& ket,
               const std::array<double, 4>& cons, const Hrr_store& S, double& y);

// Every (ij|kl) of one part combination, bra pairs bra[0 .. nb) against ket pairs ket[0 .. nk),
// into out[bra[a].pos + ket_stride ket[c].pos], each by the arithmetic of hrr_value. False, out
// untouched, for a code hrrwhole does not handle.
bool hrr_block(int code, const Hrr_pair* bra, int nb, const Hrr_pair* ket, int nk,
               std::ptrdiff_t ket_stride, const Hrr_store& S, double* out);

// (ij|kl) from the store: the unrolled s and p paths, the single-term d paths and the general
// path (code 999). Returns false, y untouched, for a code it does not handle.
bool hrrwhole(const Hrr_quartet& q, const Hrr_store& S, double& y);

// Derivatives of (ij|kl) with respect to A, B and C (x, y, z each) from the store S[0] and the
// stores weighted by 2 alpha, 2 beta, 2 gamma (S[1], S[2], S[3]), formed with the class raised by
// one on each side.
void hrrwholeopt(const Hrr_quartet& q, const std::array<Hrr_store, 4>& S, double* yaa, double* ybb,
                 double* ycc);

// The expansions the derivatives of (ij|kl) need of one function pair (ti tj|, formed once for
// every quartet that shares the pair: the pair itself and, per direction d, ti + 1_d, ti - 1_d,
// tj + 1_d and tj - 1_d (a lowered exponent only where it is positive; the ket side needs only
// its first function's). The terms sit in a pool the caller keeps.
struct Hrr_terms {
    std::vector<double> coef;
    std::vector<int> idx;
    void clear() {
        coef.clear();
        idx.clear();
    }
};
struct Hrr_list {
    int at = 0; // first term in the pool
    int n = 0;
};
struct Hrr_grad_pair {
    std::array<int, 3> t[2]{};
    Hrr_list base;
    Hrr_list up[2][3];   // [function][direction]
    Hrr_list down[2][3]; // n = 0 where the exponent is 0
};
void hrr_grad_pair(const double* A, const double* B, const std::array<int, 3>& ti,
                   const std::array<int, 3>& tj, bool second_too, Hrr_terms& pool,
                   Hrr_grad_pair& out);

// Appends the expansion of the function pair (ti tj| over the (e 0| components to the pool and
// returns where it sits (ti, tj with momenta up to 4 each).
Hrr_list hrr_expansion(const double* A, const double* B, const std::array<int, 3>& ti,
                       const std::array<int, 3>& tj, Hrr_terms& pool);

// The derivatives of hrrwholeopt from prepared pairs (bra with both functions' shifts, ket with
// its first function's) and P, the product of the four component factors; the same arithmetic.
void hrr_grad_derivatives(const Hrr_grad_pair& bra, const Hrr_terms& bp, const Hrr_grad_pair& ket,
                          const Hrr_terms& kp, double P, const std::array<Hrr_store, 4>& S,
                          double* yaa, double* ybb, double* ycc);

// Longest-first greedy partition of n items with weights w over np workers: count[q] items for
// worker q, their numbers (from 1) in list[q + np k], k = 0 .. count[q] - 1.
void greedy_distrubute(const int* w, int n, int np, int* count, int* list);

} // namespace zarku
