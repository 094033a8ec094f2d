// Residual dipolar couplings: the alignment record (up to two traceless alignment tensors, held
// as five extra coordinates each after the 3 natom atomic values), its reader and the
// coupling term with its report on scratch unit 57.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::restraints {

inline constexpr int max_dipolar = 2000;
inline constexpr int max_datasets = 2;

struct Align_rec {
    std::array<double, max_dipolar> dobsu{}, dobsl{};
    double dcut = 0;
    std::array<double, max_dipolar> gigj{}, dij{}, dwt{};
    std::array<double, max_datasets> s11{}, s12{}, s13{}, s22{}, s23{}, s33{};
    std::int32_t ndip = 0;
    std::array<std::int32_t, max_dipolar> id{}, jd{}, dataset{};
    std::int32_t num_datasets = 0;
    std::int32_t freezemol = 0; // logical: zero every atomic force after all terms
    std::int32_t freezes = 0;   // logical: no force on the tensor variables
};
inline Align_rec align;

inline constexpr int align_report_unit = 57;

// Copies the tensors of every data set from the extra coordinates after 3 natom values of x into
// the record (s33 = -s11 - s22).
void load_alignment_tensors(std::int32_t natom, const double* x);

} // namespace kestro::restraints

namespace kestro {

// Reads the DIPOLE file at set-up, writes the initial tensors into x after the atoms and sets
// iscale to 5 num_datasets. Refuses a layout with fewer extra places than that.
void alignread(std::int32_t natom, double* x);

// The coupling penalty into the sixth energy of wremar, forces on atoms and tensor variables;
// the detailed report on unit 57 on report steps.
void align1(std::int32_t natom, const double* x, double* f, const double* mass);

} // namespace kestro
