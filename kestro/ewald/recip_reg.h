// Regular Ewald reciprocal sum over explicit integer wave vectors m, with |R m| below maxexp, for
// point charges and for charges with induced point dipoles, and the set-up of its limits.
// Conventions as the particle-mesh sum: charges in the internal unit, recip 3 x 3 column-major
// (column d the reciprocal vector of axis d), virial 3 x 3 the strain derivative of the energy.
#pragma once

#include <vector>

namespace kestro::ewald {

// The largest reciprocal-vector length whose Gaussian term still exceeds rsum_tol; writes
// " ewaldcof,rtol = " with both values on unit 6.
void find_maxexp(double ew_coeff, double rsum_tol, double& maxexp);
// Largest |m1|, |m2|, |m3| among the wave vectors with |R m| <= maxexp, searched within
// |m_d| <= widths(d) * maxexp / sqrt(eigmin); reports the vector count and the limits on unit 6.
void get_mlim(double maxexp, int* mlimit, double eigmin, const double* widths, const double* recip);
// maxexp = max_d |mlimit(d) * recip(d, d)|.
void maxexp_from_mlim(double& maxexp, const int* mlimit, const double* recip);

// Charges: energy and virial (9) overwritten, forces added. fraccrd holds the fractional
// coordinates (3 per atom). Rows (m1, m2) are shared out over numtasks tasks by number.
void recip_reg(int natom, const double* charge, double& energy, double* virial, const int* mlimit,
               double volume, const double* recip, double* frc, const double* fraccrd,
               double ew_coeff, double maxexp, int mytaskid, int numtasks);
// Charges with dipoles (3 per atom): also adds the reciprocal field (3 per atom).
void recip_reg_dipole(int natom, const double* charge, double& energy, double* virial,
                      const int* mlimit, double volume, const double* recip, double* frc,
                      const double* fraccrd, double ew_coeff, double maxexp, const double* dipole,
                      double* field, int mytaskid, int numtasks);

// The bodies over caller scratch: c1..s3 natom * (max(mlimit) + 1) each, m after m; re12,
// im12, re123, im123 natom each. dipole and field are null for the charge-only sum.
void do_recip_reg(int natom, const double* charge, double& energy, double* virial,
                  const int* mlimit, double volume, const double* recip, double* frc,
                  const double* fraccrd, double ew_coeff, double maxexp, const double* dipole,
                  double* field, int mytaskid, int numtasks, double* c1, double* c2, double* c3,
                  double* s1, double* s2, double* s3, double* re12, double* im12, double* re123,
                  double* im123);

} // namespace kestro::ewald
