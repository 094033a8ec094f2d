// The SCF record of the current molecule: overlap and orthogonaliser, the operator with the
// copies the incremental build keeps, orbitals and energies, densities, charges, energy terms,
// the nuclear gradient and, for frequency jobs, the Hessian and the coupled-perturbed matrices.
//
// Which arrays exist follows the job card at allocation time (DFT, unrestricted, gradient,
// Hessian, dispersion, external charges); an array is made only when it does not exist yet, so
// its size is fixed from the first allocation until the record is released. Matrices are
// nbasis x nbasis, column-major, through the `nbasis` reference.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/view.h"
#include "zarku/src/modules/method.h"

namespace zarku::zarku_calculated_module {

// One allocatable array of the record: storage, its extents and whether it exists (an array of
// no elements can exist).
template <class T> class Qm_array {
public:
    bool allocated() const { return allocated_; }
    std::int64_t extent1() const { return n1_; }
    std::int64_t extent2() const { return n2_; }
    std::int64_t size() const { return static_cast<std::int64_t>(v_.size()); }
    T* data() { return v_.data(); }
    const T* data() const { return v_.data(); }
    T* begin() { return v_.data(); }
    T* end() { return v_.data() + v_.size(); }
    const T* begin() const { return v_.data(); }
    const T* end() const { return v_.data() + v_.size(); }
    kestro::View2<T> view() { return {v_.data(), n1_, n2_}; }
    kestro::View2<const T> view() const { return {v_.data(), n1_, n2_}; }
    T& operator()(std::int64_t i) { return view()(i, 1); }
    T& operator()(std::int64_t i, std::int64_t j) { return view()(i, j); }
    const T& operator()(std::int64_t i) const { return view()(i, 1); }
    const T& operator()(std::int64_t i, std::int64_t j) const { return view()(i, j); }

    // Makes the array n1 x n2 (zero-filled) unless it exists; a failed allocation ends the run
    // with "Error allocating <bytes> bytes", a byte count beyond 64 bits with the overflow
    // message.
    void allocate(std::int64_t n1, std::int64_t n2 = 1);
    // As allocate, but reports a failed allocation by returning false (the array then does not
    // exist).
    bool try_allocate(std::int64_t n1, std::int64_t n2 = 1);
    void release();
    void zero();

private:
    std::vector<T> v_;
    std::int64_t n1_ = 0;
    std::int64_t n2_ = 0;
    bool allocated_ = false;
};

struct Zarku_qm_struct_type {
    int* nbasis = nullptr; // the basis size (zarku_basis_module::nbasis)
    Qm_array<double> s;    // overlap
    Qm_array<double> x;    // symmetric orthogonaliser S^-1/2
    Qm_array<double> h1e;  // one-electron operator
    Qm_array<double> o;    // operator of the current build (alpha)
    Qm_array<double> o_xc; // exchange-correlation part of the last build (alpha), DFT
    Qm_array<double> ob;   // beta operator, unrestricted
    Qm_array<double> ob_xc;
    Qm_array<double> o_prev; // operator of the last build, start of an incremental build
    Qm_array<double> ob_prev;
    Qm_array<double> co; // orbital coefficients, co = x vec
    Qm_array<double> cob;
    Qm_array<double> vec;   // eigenvectors of the orthogonalised operator
    Qm_array<double> dense; // density (total closed shell, alpha open shell)
    Qm_array<double> denseb;
    Qm_array<double> dense_hold; // full density while dense holds a difference density
    Qm_array<double> denseb_hold;
    Qm_array<double> dense_prev; // density of the last build
    Qm_array<double> denseb_prev;
    Qm_array<int> iDegen; // degeneracy marks of the orbital energies
    Qm_array<double> E;   // orbital energies, hartree (alpha)
    Qm_array<double> Eb;
    Qm_array<double> gradient;            // 3 natom, hartree/bohr
    Qm_array<double> extchg_gradient;     // 3 nextatom
    Qm_array<double> dispersion_gradient; // (3, natom)
    Qm_array<double> hessian;             // (3 natom, 3 natom)
    Qm_array<double> cphfa;               // (ncphf, ncphf)
    Qm_array<double> cphfb;               // (ncphf, 3 natom)
    double one_electron_energy = 0.0;
    double electronic_energy = 0.0;
    double xc_energy = 0.0;
    double dispersion_correction = 0.0;
    double core_core_repulsion = 0.0;
    double ext_charge_repulsion = 0.0;
    double total_energy = 0.0;
    double mp2_energy = 0.0;
    double alpha_electron_density = 0.0;
    double beta_electron_density = 0.0;
    double gsol = 0.0;         // "GSOL=" of the keyword line
    Qm_array<double> Mulliken; // natom
    Qm_array<double> Lowdin;   // natom
};

// The SCF record of the process.
extern Zarku_qm_struct_type zarku_qm_struct;

// Rows of the coupled-perturbed matrices for the molecule record's electrons and nbasis:
// 2 h (nbasis - h) with h = nelec / 2 closed shell, nelec (nbasis - nelec) + nelecb (nbasis -
// nelecb) unrestricted.
std::int64_t cphf_rows(int nbasis, bool unrestricted);

// Makes the arrays the job card asks for (each only when it does not exist). A record whose
// nbasis reference is not set is refused.
void allocate_zarku_qm_struct(Zarku_qm_struct_type& rec);
// Zeroes the always-present arrays and, by the job card, gradient, Hessian and the
// unrestricted cob, denseb and Eb; the other arrays and the scalars are left alone.
void init_zarku_qm_struct(Zarku_qm_struct_type& rec);
// Releases every array and the nbasis reference.
void deallocate_zarku_qm_struct(Zarku_qm_struct_type& rec);
// Sizes extchg_gradient to 3 nextatom: nothing when nextatom <= 0 or the size is right (ierr
// untouched); otherwise a new zeroed array and ierr 0, or ierr 5020 and no array when memory
// is short.
void reallocate_zarku_qm_struct(Zarku_qm_struct_type& rec, int& ierr);
// Capitalises the keyword line in place and takes gsol from "GSOL=" when present.
void read_zarku_qm_struct(Zarku_qm_struct_type& rec, zarku_method_module::Keyword_line& keywd);
// Appends the results to the data file open on `unit`: counts, s, x, o, co, vec, dense, E,
// iDegen, the charges and, by the job card, cob, Eb and denseb.
void dat_zarku_qm_struct(const Zarku_qm_struct_type& rec, int unit);

} // namespace zarku::zarku_calculated_module
