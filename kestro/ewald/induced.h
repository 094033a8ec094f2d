// Induced point dipoles: the steps of the self-consistent iteration, the extended-Lagrangian
// dipole step, dipole statistics and the dipole restart file. Dipoles in internal charge x A,
// fields in the matching unit, polarizabilities in A^3; arrays hold 3 reals per atom, atom
// ranges are 1-based and inclusive.
#pragma once

#include <cstdint>
#include <functional>

#include "lib/fixed_text.h"

namespace kestro::ewald {

// Dipole to debye.
inline constexpr double debye_per_unit = 4.8 / 18.2223;
// Atoms with a polarizability at or below this carry no induced dipole.
inline constexpr double min_polarizability = 1e-6;

// The guess from the fields of the last three converged steps: method 0 alpha E1, 1 alpha
// (2 E1 - E2), 2 alpha (3 E1 - 3 E2 + E3), others keep the dipoles; switch 5 adds bond dipoles.
void dip_init(int natom, const double* crd, double* dipole, const double* pol, double* bond_dip,
              const double* e1, const double* e2, const double* e3, int indmeth, int induced);
// New dipoles from the new fields.
void dip_iter(int natom, const double* crd, double* dipole, const double* pol, double* bond_dip,
              const double* field, int induced);
// Shifts the converged field into the history the method keeps.
void dip_fin(int natom, const double* field, double* e1, double* e2, double* e3, int indmeth);

// Sums over the polarizable atoms: the squared residual |alpha E - mu|^2, the polarization energy
// |mu|^2 / (2 alpha), in method 3 the squared dipole velocities; npol the atom count.
void get_dipinfo(int natom, const double* pol, const double* field, const double* dipole,
                 const double* dipole_vel, double& epol, double& dip_ke, double& resid2,
                 double& npol, int indmeth);

// Mean magnitudes (debye) over molecules first..last of the charge, induced and total dipoles
// and the squared box dipole per molecule (debye^2). partition(k) (k 1-based, entry k - 1) is the
// first atom of molecule k, partition(k + 1) one past its last (1-based atoms).
void dipole_stat(const double* crd, const double* charge, const double* dipole, int first, int last,
                 const std::int32_t* partition, double& q_dip, double& ind_dip, double& tot_dip,
                 double& box_dip2);

// One extended-Lagrangian step (dt in ps) of the dipoles of atoms first..last.
void do_cp_dip(int first, int last, const double* pol, const double* field, double* dipole,
               double* dipole_vel, double dipmass, double diptau, int coupling, double dt);
// The same over every atom with the arrays of the work array x and the option records; nothing
// when the force check is on.
void cp_dips(int natom, const double* pol, double* x, double dt);

// torque(i) = u(i) x v(i), atoms first..last.
void get_torque(double* torque, const double* u, const double* v, int first, int last);
// target(i) += dipole(i) for every atom.
void add_induced(int natom, const double* dipole, double* target);

// The driver's figures of one energy evaluation.
struct Induced_figures {
    double rms = 0, count = 0, dipole_temp = 0;
    double q_dip = 0, ind_dip = 0, tot_dip = 0, box_dip2 = 0;
};

// The arrays the driver works on (3 natom reals each; e2, e3, dipole_vel may be unused by the
// method).
struct Induced_arrays {
    double *dipole, *field, *e1, *e2, *e3, *dipole_vel, *bond_dip;
};

// Converges or advances the dipoles with `evaluate`, one field evaluation at the current dipoles
// that leaves the fields in arrays.field and the residual in ew_comm3; then the statistics over
// molecules first..last.
void handle_induced_steps(const std::function<void()>& evaluate, int natom, const double* crd,
                          const double* charge, const double* pol, const Induced_arrays& arrays,
                          int first, int last, const std::int32_t* partition, Induced_figures& out);
// The next call converges as on a first step.
void handle_induced_reset();
// The library's energy call: the next call converges whatever the method says.
void handle_induced_converge_next();

// Reads the dipoles and dipole velocities of a method-3 restart (irstdip 1) from
// file_io_dat::inpdip into the views of x.
void get_dips(double* x, int natom);
// Writes the restart file file_io_dat::rstdip (opened at the first call), the latest frame only.
void wrt_dips(const double* dipole, const double* dipole_vel, int natom, double time,
              const Fixed_text<80>& title);
// Closes the restart file of wrt_dips when open, so the next system writes its own.
void close_dipole_restart();

} // namespace kestro::ewald
