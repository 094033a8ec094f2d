// Process-wide state of the Poisson-Boltzmann model: its options (set by pb_read), the values
// derived from them, and the grid of the current focusing level. Dielectric constants are held
// times the permittivity unit `eps0`, the ionic strength in ions per A^3 and the cut-offs squared
// once pb_read has run.
#pragma once

#include <array>
#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::poisson_boltzmann {

// PB internal units.
inline constexpr double eps0 = 5.727708488333222e-7;       // permittivity of the PB code
inline constexpr double gas_constant = 0.8314464651330843; // per kelvin
inline constexpr double mm_to_ions = 6.022e-7;             // mM to ions per A^3
inline constexpr double charge_unit = 18.2223;             // engine charge per elementary charge
inline constexpr double frcfac = 0.0023899958953127244;    // grid energies to kcal/mol

// Focusing levels the per-level tables hold.
inline constexpr int max_levels = 2;

// Electrostatics and solver options.
inline double epsin = 0, epsout = 0, epsmem = 0, epsmemb = 0, istrng = 0, pbtemp = 0, ivalence = 0,
              pbkappa = 0, accept = 0, laccept = 0, fmiccg = 0, fmiccg2 = 0, wsor = 0, lwsor = 0,
              augtol = 0, augctf = 0;
inline std::int32_t npbopt = 0, solvopt = 0, maxitn = 0, eneopt = 0, dbfopt = 0, frcopt = 0,
                    intopt = 0, mpopt = 0, lmax = 0, augtoltype = 0, bcopt = 0;

// Grid, focusing and cut-off options.
inline std::int32_t nfocus = 0, fscale = 0, nbuffer = 0, fold16 = 0, rxm = 0, rym = 0, rzm = 0;
inline double fillratio = 0, offx = 0, offy = 0, offz = 0, rgox = 0, rgoy = 0, rgoz = 0;
inline double cutfd = 0, cutnb = 0, cutsa = 0, cutres = 0, sepbuf = 0, buffer = 0;
inline Fixed_text<256> ligandmask;
// Box of the focusing region; the grid set-up also leaves the solute's z extent in zmin, zmax.
inline double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;

// Surface, membrane and output options.
inline std::int32_t sasopt = 0, saopt = 0, smoothopt = 0, membraneopt = 0, poretype = 0,
                    phiform = 0, isurfchg = 0, prt_srfcrg = 0;
inline double mthick = 0, mctrdz = 0, poreradi = 0;
inline bool outlvlset = false, outmlvlset = false;

// Values without a key.
inline std::int32_t level = 0, lastp = 0, outphi = 0, scalerf = 0, ligand = 0;
inline double pbgamma_int = 0, pbgamma_ext = 0, epslow = 0, epshigh = 0;

// Per-level grid tables, level 1 the coarsest (index 0 here holds level 1).
inline std::array<double, max_levels> savh{}, savgox{}, savgoy{}, savgoz{}, cxbox{}, cybox{},
    czbox{};
inline std::array<std::int32_t, max_levels> savbcopt{}, savxm{}, savym{}, savzm{}, savxmym{},
    savxmymzm{};

// Grid of the current level: xm x ym x zm interior points, node (0,0,0) at (gox, goy, goz).
inline std::int32_t xm = 0, ym = 0, zm = 0, xmym = 0, xmymzm = 0;
inline double h = 0, gox = 0, goy = 0, goz = 0;

} // namespace kestro::poisson_boltzmann
