// Rigid map domains: the rotation forms a body keeps (matrix, Euler angles, quaternion), the
// friction-limited step of a map that follows its atoms, and the fit of a body into its map by
// downhill-simplex searches from a grid of starting transforms.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "kestro/restraints/emap_records.h"

namespace kestro::emap {

using Rot = std::array<double, 9>; // column-major, rot(i, j) at (i - 1) + 3 (j - 1)

// Rotation by `angle` about `axis` (need not be unit); the identity when |axis| < 1e-8.
void rotaxisphi(Rot& rot, const std::array<double, 3>& axis, double angle);
// z-x-z Euler angles (phi, psi, theta) to the matrix and back; theta in [0, pi].
void eularrot(Rot& rot, double phi, double psi, double theta);
void rot2eular(const Rot& rot, double& phi, double& psi, double& theta);
// The matrix and its element-wise derivatives with respect to phi, psi and theta.
void eulardrot(Rot& rot, double phi, double psi, double theta, Rot& dphi, Rot& dpsi, Rot& dtheta);
// Unit quaternion (x, y, z, w), scalar last, w >= 0; also at half turns.
void rot2quad(std::array<double, 4>& q, const Rot& rot);
void quad2rot(Rot& rot, const std::array<double, 4>& q);

// The system the fit and the parameter energies evaluate: atom count, masses, positions and the
// force array the parameter derivatives add the restraint forces to.
struct Fit_system {
    std::int32_t natom = 0;
    const double* mass = nullptr;
    const double* x = nullptr;
    double* f = nullptr;
};
// The engine's own atoms in the work arrays.
Fit_system engine_system();

// mass, unweighted centre and inertia about it of the body's listed atoms.
void rigid_prop(const double* mass, const double* x, Emaprigid& body);
void rigid_init(Emaprigid& body);

// Moves every map that follows its atoms one step, then clears every body's frc, trq, energy.
void emap_move();
void rigid_move(Emaprigid& body);

// Energy of rigmin at parameters p = (tran, eular).
double rigeng(const double* p, const Fit_system& sys);
double rigeng(const double* p);
// Its derivatives with respect to the six parameters in g; the restraint forces are added to
// the system's force array.
void rigengd(const double* p, double* g, const Fit_system& sys);
void rigengd(const double* p, double* g);

using Simplex_function = std::function<double(const double*)>;

// Downhill simplex over the n + 1 vertices in rows 1 ... n + 1 of p (ld rows, column-major),
// their values in y; tol on the relative spread of the values. k counts the evaluations; the
// search stops after about 10000 of them. On return the best vertex is in row 1.
void simplex(double* p, double* y, std::int32_t ld, std::int32_t ncol, std::int32_t n, double tol,
             const Simplex_function& f, std::int32_t& k);
// Moves vertex h (from 1) through the face of the others by factor kappa when that lowers it;
// returns the trial value.
double amotry(double* p, double* y, double* psum, std::int32_t ld, std::int32_t ncol,
              std::int32_t n, const Simplex_function& f, std::int32_t h, double kappa);

// Fits body into map (its own map): the lowest transform over the grid of start points, with
// its energy. Progress lines on unit when it is > 0.
void emapfit(Emaprigid& body, const Emapobject& map, int unit, const Fit_system& sys);
void emapfit(Emaprigid& body, const Emapobject& map, int unit);

} // namespace kestro::emap
