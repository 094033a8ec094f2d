// Force-coordinate extrapolation: a rolling basis of (solute coordinates, solvation forces) pairs
// from earlier full 3D-RISM solutions, the two basis files that carry it from one run to the
// next, and the seven estimators that predict the solvation forces of new coordinates from it.
//
// Slot 1 always holds the newest sample and slot k the k-th newest. Coordinates are in Å and
// forces in kcal/(mol Å), as the engine stores them. Arrays are 1-based, first index fastest,
// as in the basis files: (component, atom, slot).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "rism/safemem.h"

namespace kestro::fce_c {

// Counters and sums the estimators carry from one call to the next.
struct Estimator_state {
    double sas = 0.0;  // squared differences of estimated and full forces, summed over reports
    double sasa = 0.0; // squared full forces, summed likewise
    std::int32_t ifreqs_bm = 0; // estimates of 2 and 3 since the last basis update
    struct Local {
        std::int32_t ifreqs = 0; // estimates since the last basis update
        double forcors = 0.0;    // squared length of the mean estimated force, summed
        double forcorgs = 0.0;   // mean squared estimated atom force, summed
    };
    Local sa;  // estimator 5
    Local san; // estimator 6
    // Whether the kept choices and factorisations belong to the present basis.
    bool bm_kept = false;
    bool sa_kept = false;
    bool san_kept = false;
};

struct Fce {
    std::int32_t nbasis = -1;
    std::int32_t crdopt = -1;
    std::int32_t nsample = 0;
    std::int32_t natom = -1;
    std::int32_t mpirank = 0;
    std::int32_t mpicomm = 0;
    std::int32_t mpisize = 1;
    std::int32_t atom_first = 0;
    std::int32_t atom_last = 0;
    double cutoff2 = 0.0;                     // Å²
    safemem::Tracked2<std::int32_t> nblist;   // (natom, natom): count, then the neighbours
    safemem::Tracked3<double> frcbasis;       // (3, natom, nbasis)
    safemem::Tracked3<double> crdbasis;       // (3, natom, nbasis)
    safemem::Tracked3<double> frcwork;        // (3, natom, nbasis)
    safemem::Tracked3<double> crdwork;        // (3, natom, nbasis)
    safemem::Tracked2<double> kktmat;         // (nbase+1, nbase+1), factorised
    safemem::Tracked2<std::int32_t> selidx;   // (natom, nbase)
    safemem::Tracked1<std::int32_t> kktpiv;   // (nbase+1)
    safemem::Tracked3<double> atkktmat;       // estimator 6: (nlocal, nbase+1, nbase+1)
    safemem::Tracked2<std::int32_t> atkktpiv; // estimator 6: (nlocal, nbase+1)
    safemem::Tracked2<std::int32_t> atnblist; // estimator 6: (nlocal, natom)
    safemem::Tracked3<double> atcrd;          // estimator 6: (nlocal, 3, natom)
    safemem::Tracked2<double> atwt;           // estimator 6: (nlocal, natom)
    safemem::Tracked4<double> atrot;          // estimator 6: (3, 3, nlocal, nbase)
    std::int32_t nbase = -1;
    std::int32_t weigh = -1;
    std::int32_t trans = -1;
    std::int32_t sort = -1;
    std::int32_t ifreq = -1;
    std::int32_t ntfrcor = -1;
    std::int32_t unit = 1117; // "fcecoord.rst"; unit + 1 is "fceforce.rst"
    std::int32_t step = 0;    // step of the last basis read
    double enormsw = -1.0;
    Estimator_state state;
};

inline constexpr const char* coord_file = "fcecoord.rst";
inline constexpr const char* force_file = "fceforce.rst";

// Stores the settings and allocates the basis, every slot zero. `cut` is the neighbour cut-off
// in Å. A solute without atoms is refused; settings no estimate can use (nbase < 1, ifreq < 1)
// are refused by the estimators when an estimate is asked for.
void fce_new_std(Fce& o, std::int32_t natom, std::int32_t nbasis, std::int32_t nbase,
                 std::int32_t crdopt, std::int32_t weigh, std::int32_t trans, std::int32_t sort,
                 std::int32_t ifreq, std::int32_t ntfrcor, double enormsw, double cut);
// Releases the arrays, sets the settings back to -1 and clears the estimators' state.
void fce_destroy(Fce& o);
// Makes (frc, crd), each 3 * natom, the newest sample; a full basis drops its oldest.
void fce_update(Fce& o, std::span<const double> frc, std::span<const double> crd);
// Writes both basis files under temporary names and renames them over the old pair once both
// are complete, so a failed write keeps the previous pair. `directory` "" is the working one.
void fce_wrtbasis(const Fce& o, std::int32_t step, const std::string& directory = "");
// Reads both basis files; a missing file, a header count outside 0..nbasis, a slot line out of
// place or a field that is not a finite number ends the run naming the file and line, and
// nothing of the basis is changed before both files have been read whole.
void fce_readbasis(Fce& o, const std::string& directory = "");

// Partial selection: afterwards arr(k) is the k-th smallest of arr(1..n), smaller or equal
// values before it and larger or equal after; idx travels with arr. Spans hold n entries.
void selects(std::int32_t k, std::span<double> arr, std::span<std::int32_t> idx);
// idx = 1..n ordered so that arr(idx(1)) <= arr(idx(2)) <= ...; arr is not changed.
void hsort(std::span<const double> arr, std::span<std::int32_t> idx);
// The nbase slots of one estimate from the distances of the nsample stored samples (dist is
// reordered; it is read only when nbase < nbasis or sort is set), nearest or newest first.
void choose_samples(const Fce& o, std::span<double> dist, std::span<std::int32_t> idx);
// Whether choose_samples reads the distances.
bool needs_distances(const Fce& o);

// The estimate of the selected estimator for the full forces `frcfull` at `crd`, into `frcest`,
// and the running relative error of all estimates reported since the basis was empty. Nothing
// is written while the basis holds fewer than nbase samples.
void fce_estimate(Fce& o, std::span<const double> frcfull, std::span<const double> crd,
                  std::span<double> frcest, double& err, double& netacc, std::int32_t& iupdate,
                  std::int32_t& idirom);
// Runs the estimator of o.trans into frc (3 * natom); a selector outside 0..6 writes nothing.
void fce_dispatch(Fce& o, std::span<double> frc, std::span<const double> crd, double& netacc,
                  std::int32_t& iupdate, std::int32_t& idirom);

// Estimator 0: one affine least-squares fit of the coordinates over all atoms.
void fce_forcea(Fce& o, std::span<double> frc, std::span<const double> crd);
// Estimator 4: one linear fit per atom over the atom and its neighbours in the newest sample.
void fce_force(Fce& o, std::span<double> frc, std::span<const double> crd);
// Estimator 1: affine fit in the orientation of the newest sample.
void fce_forceb(Fce& o, std::span<double> frc, std::span<const double> crd);
// Estimators 2 and 3: constrained ridge fit in that orientation, factorisation kept for ifreq
// estimates after a basis update.
void fce_forcebm(Fce& o, std::span<double> frc, std::span<const double> crd, std::int32_t& iupdate,
                 std::int32_t& idirom);
// Estimator 5: per-atom fit of the aligned neighbour environments.
void fce_forcesa(Fce& o, std::span<double> frc, std::span<const double> crd, double& netacc,
                 std::int32_t& iupdate, std::int32_t& idirom);
// Estimator 6: as 5, with each atom's environment, samples and factorisation kept between
// refreshes.
void fce_forcesan(Fce& o, std::span<double> frc, std::span<const double> crd, double& netacc,
                  std::int32_t& iupdate, std::int32_t& idirom);
// Turns every stored sample into the orientation of the newest (the working basis of 1 to 3).
void fce_transformi(Fce& o);

// The rotation R (row-major, R[3 r + c]) that best fits R b_j onto a_j in the least-squares
// sense, from the smallest eigenvector of the 4 x 4 quaternion matrix; a and b hold n atoms.
std::array<double, 9> best_fit_rotation(std::span<const double> a, std::span<const double> b);

} // namespace kestro::fce_c
