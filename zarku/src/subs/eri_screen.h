// Primitive-pair tables and the two-electron screening bounds of one geometry: the pair
// exponent sums, product centres, pair factors and weighted coefficients of every ordered
// primitive pair; the Schwarz bound of every shell pair (square root of the largest diagonal
// integral |(ab|ab)|) and the primitive-pair bounds; the density bound of every shell pair; and
// the quartet tests that use them. Every screening test is strict: a value equal to its cutoff
// is dropped.
#pragma once

namespace zarku {

namespace zarku_cshell_eri_module {
// apri, ppri, kpri and paircoef of every ordered primitive pair for the current positions.
void get_eri_precomputables();
} // namespace zarku_cshell_eri_module

namespace zarku_cutoff_module {

// ycutoff of every shell pair and cutprim of the primitive pairs of shells s <= t, from the
// pair tables of the same geometry.
void schwarzoff();

// The largest |(ab|ab)| over functions a of shell II and b of shell JJ (not its square root),
// and cutprim of the pair's primitive pairs.
void shellcutoff(int II, int JJ, double& bound);

// cutmatrix from the closed-shell density, or from the alpha and beta densities.
void cshell_density_cutoff();
void oshell_density_cutoff();

// Raise `running` to the largest density element bound of the shell pair.
void cshell_dnscreen(int II, int JJ, double& running);
void oshell_dnscreen(int II, int JJ, double& running);

// Density factor of a quartet: the largest of 4 cutmatrix on the Coulomb pairs (II,JJ) and
// (KK,LL) and cutmatrix on the four exchange pairs.
double quartet_dnmax(int II, int JJ, int KK, int LL);

// Schwarz product ycutoff(II,JJ) ycutoff(KK,LL).
double schwarz_product(int II, int JJ, int KK, int LL);

// The quartet tests: S > cutoff, and S dnmax > cutoff.
inline bool schwarz_passes(double S, double cutoff) {
    return S > cutoff;
}
inline bool quartet_passes(double S, double dnmax, double cutoff) {
    return S > cutoff && S * dnmax > cutoff;
}
// The primitive-quartet test cutprim(P,Q) dnmax cutprim(R,T) > primcut.
inline bool prim_quartet_passes(double cut_bra, double dnmax, double cut_ket, double primcut) {
    return cut_bra * dnmax * cut_ket > primcut;
}

} // namespace zarku_cutoff_module
} // namespace zarku
