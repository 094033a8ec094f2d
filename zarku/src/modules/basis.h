// The contracted Cartesian Gaussian basis of the current molecule: module counts, per-function
// tables, the basis record with the atom, shell and function indexing the integral, grid and
// output code walk, the primitive-pair arrays, the per-grid-point basis values and the integral
// work arrays, with their allocation, the normalisation of the contraction coefficients and the
// summary printout.
//
// Numbering (all 1-based): functions 1..nbasis atom by atom, shell by shell in basis-file order;
// shells 1..nshell in the same order; shell primitives 1..jbasis shell by shell (primitive j of
// shell s is number kstart(s)+j-1). Exponents in bohr^-2. Arrays are flat, column-major; the
// accessors below give the 1-based indexing.
//
// Shell kinds (ktype, qnumber, qstart, qfinal; offsets of the functions of momentum L from
// ksumtype(s) in Qsbasis/Qfbasis):
//   S  1  0 0 0   L=0: 0..0
//   P  3  6 1 1   L=1: 0..2                x, y, z
//   SP 4  1 0 1   L=0: 0..0, L=1: 1..3     s, x, y, z
//   D  6  2 2 2   L=2: 0..5                xx, xy, yy, xz, yz, zz
//   F  10 3 3 3   L=3: 0..9                xxx, xxy, xyy, yyy, xxz, xyz, yyz, xzz, yzz, zzz
// Function ksumtype(s)+L is the axial representative of momentum L (s; y of P; x of SP; yy of D;
// yyy of F); the integral code builds integrals over representatives from norm_coeff and scales
// each contracted integral by the product of the functions' `cons`. Only the representative
// columns of norm_coeff carry the full normalisation of their momentum (the xz, yz, zz columns
// of a D shell are scaled with the (1,1,0) contraction factor, F columns with none); code that
// needs every function normalised on its own reads dcoeff after normalize_basis.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lib/view.h"

namespace zarku::zarku_basis_module {

// Primitives per function that the record's tables (and the integral kernels) hold; the reader
// refuses longer contractions.
inline constexpr int max_primitives = 14;
// Highest angular momentum index of Qsbasis/Qfbasis and prim_pair_factor.
inline constexpr int max_momentum = 3;

// Counts set by the reader.
extern int nbasis;      // contracted functions
extern int nshell;      // shells
extern int jshell;      // shells walked by the integral loops (= nshell after reading)
extern int jbasis;      // shell primitives; the primitive-pair arrays are jbasis x jbasis
extern int nprim;       // primitive Cartesian Gaussians over all functions (printed only)
extern int maxcontract; // largest primitive count of a shell, at least 1

// Per-function tables.
extern std::vector<int> ncontract; // nbasis: primitives of the function
extern std::vector<int> itype;     // 3 x nbasis: (lx, ly, lz)
extern std::vector<double> aexp;   // maxcontract x nbasis: exponents
extern std::vector<double> dcoeff; // maxcontract x nbasis: as read, normalised after
                                   // normalize_basis
// Stops the job naming the entry when the per-atom function ranges (first_basis, last_basis;
// 0 and 0 for an atom without functions) of natom atoms, each function's atom (basis_atom), its
// primitive count (1..maxcontract) or the per-function tables do not fit nbasis functions; readers
// of these indices call it first.
void check_basis_indices(int natom);

kestro::View2<int> itype_view();
kestro::View2<double> aexp_view();
kestro::View2<double> dcoeff_view();

struct Zarku_basis_type {
    std::vector<int> first_basis;       // natom: first function of the atom
    std::vector<int> last_basis;        // natom: last function of the atom
    std::vector<int> first_shell_basis; // natom: zero (printed by the debug printout)
    std::vector<int> last_shell_basis;  // natom: zero
    std::vector<int> basis_atom;        // nbasis: atom of the function
    std::vector<int> kstart;            // nshell: shell-primitive number of the first primitive
    std::vector<int> katom;             // nshell: atom of the shell
    std::vector<int> ktype;             // nshell: Cartesian functions of the shell
    std::vector<int> kprim;             // nshell: primitives of the shell
    // Shells the basis file gives each element (atomic number 0..92), for every element block
    // of the file, whether or not the molecule holds the element.
    std::array<int, 93> element_nshell{};
    std::vector<int> ksumtype;            // nshell+1: first function of the shell; last = nbasis+1
    std::vector<int> qnumber;             // nshell: class code
    std::vector<int> qstart;              // nshell: lowest momentum
    std::vector<int> qfinal;              // nshell: highest momentum
    std::vector<int> Qsbasis;             // (nshell, 0:3): first-function offset of momentum L
    std::vector<int> Qfbasis;             // (nshell, 0:3): last-function offset of momentum L
    std::vector<double> norm_coeff;       // (14, nbasis): file coefficient x primitive and
                                          // contraction normalisation
    std::vector<double> raw_coeff;        // (14, nbasis): coefficient as in the file
    std::vector<double> cons;             // nbasis: factor of the Cartesian component
    std::vector<double> prim_pair_factor; // (jbasis, jbasis, 0:3, 0:3), filled per geometry
    std::vector<double> prim_expo;        // (14, nbasis): exponent of primitive j of function f
    std::vector<int> KLMN;                // (3, nbasis): (lx, ly, lz), as itype

    // Extents the arrays were made for.
    int natom_extent = 0;
    int nshell_extent = 0;
    int nbasis_extent = 0;
    int jbasis_extent = 0;

    int& qsbasis(int s, int l) { return Qsbasis[index_sl(s, l)]; }
    int& qfbasis(int s, int l) { return Qfbasis[index_sl(s, l)]; }
    int qsbasis(int s, int l) const { return Qsbasis[index_sl(s, l)]; }
    int qfbasis(int s, int l) const { return Qfbasis[index_sl(s, l)]; }
    kestro::View2<double> norm_coeff_view() {
        return {norm_coeff.data(), max_primitives, nbasis_extent};
    }
    kestro::View2<double> raw_coeff_view() {
        return {raw_coeff.data(), max_primitives, nbasis_extent};
    }
    kestro::View2<double> prim_expo_view() {
        return {prim_expo.data(), max_primitives, nbasis_extent};
    }
    kestro::View2<int> klmn_view() { return {KLMN.data(), 3, nbasis_extent}; }
    // prim_pair_factor(p, q, L, M).
    double& pair_factor(int p, int q, int l, int m) {
        const std::int64_t n = jbasis_extent;
        return prim_pair_factor[static_cast<std::size_t>(
            (p - 1) + n * ((q - 1) + n * (l + (max_momentum + 1) * m)))];
    }

private:
    std::size_t index_sl(int s, int l) const {
        return static_cast<std::size_t>((s - 1) + static_cast<std::int64_t>(nshell_extent) * l);
    }
};

// The basis of the process.
extern Zarku_basis_type zarku_basis;

// Primitive-pair arrays, jbasis x jbasis (ppri 3 x jbasis x jbasis), filled per geometry.
extern std::vector<double> apri;    // a + b
extern std::vector<double> kpri;    // exp(-ab/(a+b) |A-B|^2) / (a+b)
extern std::vector<double> ppri;    // (aA + bB) / (a+b)
extern std::vector<double> cutprim; // screening bound

// Basis values at the current grid point (nbasis each).
extern std::vector<double> phiwupa;
extern std::vector<double> dphidxwupa;
extern std::vector<double> dphidywupa;
extern std::vector<double> dphidzwupa;

// Shell-pair screening (nshell x nshell), zero after reading.
extern std::vector<double> ycutoff;
extern std::vector<double> cutmatrix;

// Work arrays of the nuclear-attraction integral code, sized from the basis that was read
// (highest momentum lmax), zero after reading. The two-electron engine sizes its own
// per-class workspace, so it needs no quartet buffers here.
//   attrawupa    (ncart_work, ncart_work, 0:attraction_order_work)
//   attrawupaopt (3, ncart_work, ncart_work, 0:attraction_order_work-1)
// ncart_work counts the Cartesian functions of momenta 0..2 lmax+1 (56 for d shells),
// boys_order_work = 4 lmax + 2, attraction_order_work = 2 lmax + 2.
extern std::vector<double> attrawupa;
extern std::vector<double> attrawupaopt;
extern int ncart_work;
extern int boys_order_work;
extern int attraction_order_work;

// Makes every record array for these counts (an array already made for them is kept) and zeroes
// Qfbasis, the three primitive tables and cons.
void allocate_zarku_basis(Zarku_basis_type& rec, int natom, int nshell, int nbasis);
// The primitive-pair arrays and prim_pair_factor for the current jbasis.
void allocate_basis(Zarku_basis_type& rec);
// The integral work arrays for the basis read (highest momentum `lmax`, maxcontract), zeroed.
void allocate_integral_work(int lmax);
// Normalises dcoeff in place: each primitive with the norm of its own Cartesian powers, then
// the contraction. Runs once per filling of dcoeff.
void normalize_basis();
// The "BASIS INFOS" block on `unit` (nothing when unit is 0).
void print_zarku_basis(const Zarku_basis_type& rec, int unit);
// Releases the record arrays and the primitive-pair arrays.
void deallocate_zarku_basis(Zarku_basis_type& rec);
// The per-grid-point arrays for nbasis functions (flag nonzero), or nothing (flag 0).
void allocate_host_xc_basis(Zarku_basis_type& rec, int flag);
void deallocate_host_xc_basis(Zarku_basis_type& rec, int flag);

// Shell kinds as the basis file names them.
enum class Shell_kind { s, p, sp, d, f };
struct Shell_layout {
    int ktype, qnumber, qstart, qfinal;
    // Cartesian powers of the functions in order, and their cons factors.
    std::array<std::array<int, 3>, 10> powers;
    std::array<double, 10> cons;
};
const Shell_layout& shell_layout(Shell_kind kind);

} // namespace zarku::zarku_basis_module
