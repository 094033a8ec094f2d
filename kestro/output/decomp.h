// Per-residue energy decomposition: the energy terms of a force evaluation, handed over atom by
// atom, split over the residues (idecomp 1, 2) or residue pairs (idecomp 3, 4) of the system into
// 28 slices (term x self/indirect/direct x side chain/backbone), and the reports of them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro::decomp {

inline constexpr int nslices = 28;

inline std::int32_t nat = 0; // atom count of the tables
inline std::int32_t nrs = 0; // residue count of the tables
// Group code per atom: 0 rest; r / -r side chain of receptor / ligand residue r; nrs + r /
// -(nrs + r) backbone.
inline Allocatable<std::int32_t> jgroup;
inline Allocatable<std::int32_t> decmask; // soft-core atom map; 0 keeps the atom's own number
inline Allocatable<std::int32_t> indx;    // pair index of each residue, or 0
inline Allocatable<std::int32_t> irespw;  // residue of each pair index
inline std::int32_t ndecno = 0;           // entries of a slice before its rest entry
inline std::array<std::int32_t, nslices> ndecind{}; // first entry of each slice in dec, 1-based
inline Allocatable<double> dec;
inline std::int32_t decpr = 0; // logical: record the current force evaluation

// Accumulators. Atoms are 1-based; |ntype| 4 internal, 3 van der Waals, 2 electrostatic,
// 1 polarization; a negative code records into the pairwise layout.
void decpair(std::int32_t ntype, std::int32_t i, std::int32_t j, double e);
void decangle(std::int32_t i, std::int32_t j, std::int32_t k, double e);
void decphi(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l, double e);
// Surface term of atom i alone (|ntype| 1), with j (2) or with j and k (3).
void decsasa(std::int32_t ntype, std::int32_t i, std::int32_t j, std::int32_t k, double e);
// Surface share e of atom i buried by the n atoms of list.
void decsasa_icosa(std::int32_t i, std::int32_t n, std::span<const std::int32_t> list, double e,
                   std::int32_t idecomp);
void decsasa_accum(std::int32_t ntype, std::int32_t ri, std::int32_t rj, std::int32_t rk,
                   std::int32_t s1, std::int32_t s2, std::int32_t s3, bool pairwise, double e);
void decsasa_sbpl(std::int32_t ntype, std::int32_t i, std::int32_t j, std::int32_t k,
                  std::int32_t& ri, std::int32_t& rj, std::int32_t& rk, std::int32_t& side_i,
                  std::int32_t& side_j, std::int32_t& side_k, std::int32_t& sign_i,
                  std::int32_t& sign_j, std::int32_t& sign_k);

// How the energy terms hand over their shares. A term records when the tables are laid out and
// idecomp > 0; the terms that record on report steps only (the periodic sums, the periodic 1-4
// pairs, the dispersion correction) also need decpr. term_code gives a kind's code for the
// layout in use: negative under idecomp 3 and 4.
bool recording(bool report_steps_only);
std::int32_t term_code(std::int32_t kind);
// Divisor of the report-step shares: the number of energy reports of the run, nstlim div ntpr,
// taken as 1 when there is none (ntpr 0 or above nstlim) so the shares stay finite.
inline double decomp_divisor(std::int32_t nstlim, std::int32_t ntpr) {
    const std::int32_t q = ntpr > 0 ? nstlim / ntpr : 0;
    return q > 0 ? static_cast<double>(q) : 1.0;
}
// decomp_divisor of the run's nstlim and ntpr.
double report_divisor();

using Pair_fn = void (*)(std::int32_t ntype, std::int32_t i, std::int32_t j, double e);
// One term's hand-over of pair shares as a kernel takes it: off when `pair` is null.
struct Pair_share {
    Pair_fn pair = nullptr;
    std::int32_t code = 0;
    double divisor = 1.0;
    explicit operator bool() const { return pair != nullptr; }
    void operator()(std::int32_t i, std::int32_t j, double e) const {
        pair(code, i, j, e / divisor);
    }
};
// The hand-over of term kind `kind` on this evaluation, or off (see recording); report-step
// shares are divided by report_divisor.
Pair_share pair_share(std::int32_t kind, bool report_steps_only);

// Set-up and clean-up steps: the integer tables for natom atoms and nres residues (before the
// group cards fill them), the accumulator for the layout of idecomp with npair pair indices
// (after them), and the release of whatever is allocated.
void setup_int_tables(std::int32_t natom, std::int32_t nres);
void setup_real_tables(std::int32_t idecomp, std::int32_t npair);
void release_tables();

void allocate_int_decomp(std::int32_t natom);
void allocate_real_decomp(std::int32_t n);
void init_dec();
void deallocate_real_decomp();
void deallocate_int_decomp();

// Reports on unit 6. residue_pointer holds each residue's first atom, group the group array of
// the group cards (a residue is printed when its first atom's entry is above 0).
void checkdec(std::int32_t idecomp);
void printdec(std::span<const std::int32_t> residue_pointer, std::span<const std::int32_t> group);
void printpdec(std::span<const std::int32_t> residue_pointer, std::span<const std::int32_t> group);

} // namespace kestro::decomp
