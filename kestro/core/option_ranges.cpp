#include "kestro/core/option_ranges.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/option_group.h"
#include "lib/constants.h"

namespace kestro::option_ranges {

namespace {

constexpr double inf = unbounded;
constexpr double none = std::numeric_limits<double>::quiet_NaN();
constexpr double unset = constants::no_input_value;
// Far beyond any temperature a molecular system is run at, far inside what the velocity draws
// and the kinetic-energy sums can hold.
constexpr double max_temperature = 1.0e5;
// Force constants of restraints and biases (kcal/mol per square unit).
constexpr double max_force_constant = 1.0e6;
// The longest time step (ps): far above the 1 to 5 fs of constrained atomistic runs and the
// 40 fs of coarse models; beyond it even the slowest intramolecular motion is not followed.
constexpr double max_time_step = 0.05;
// The shortest nonbonded cut-off (A): no shorter than a bond; below it the Ewald coefficient
// fitted to the cut-off grows without bound.
constexpr double min_cutoff = 1.0;
// Dielectric constants: none is below that of vacuum.
constexpr double vacuum_dielectric = 1.0;
// The smallest solvent room around a 3D-RISM solute (A): two solvent diameters.
constexpr double min_rism_buffer = 6.0;
// Weight changes: factors, temperatures (K) and times (ps) alike.
constexpr double max_weight = 1.0e6;
// Steps of a string-method cycle: their sum must stay a step count.
constexpr double max_cycle_steps = 1.0e9;

constexpr Range at_least(std::string_view g, std::string_view k, double lo, double hi = inf) {
    return {g, k, lo, false, hi, false, none};
}
constexpr Range above(std::string_view g, std::string_view k, double lo, double hi = inf) {
    return {g, k, lo, true, hi, false, none};
}
constexpr Range one_of(std::string_view g, std::string_view k, std::initializer_list<double> v,
                       std::string_view why = {}) {
    Range r{g, k, inf, false, -inf, false, none};
    for (const double x : v)
        r.values[r.count++] = x;
    r.why = why;
    return r;
}
// A row with the reason its other values are refused.
constexpr Range because(Range r, std::string_view why) {
    r.why = why;
    return r;
}
// A row whose key starts at the reader's "not given" marker.
constexpr Range unless_not_given(Range r, double marker) {
    r.not_given = marker;
    return r;
}
// What the FFT of the reciprocal grid takes.
constexpr std::string_view fft_counts = "a product of 2s, 3s and 5s";
// The real-to-complex FFT halves the first axis.
constexpr std::string_view fft_first_counts = "an even product of 2s, 3s and 5s";
// A row whose allowed values depend on other keys too: `why` says how (pages and refusals).
constexpr Range also_needs(Range r, std::string_view why) {
    return because(r, why);
}
constexpr Range off_or_above(std::string_view g, std::string_view k, double off, double lo,
                             bool open, double hi = inf) {
    return {g, k, lo, open, hi, false, off};
}

// clang-format off
constexpr Range rows[] = {
    // &cntrl switches and counts
    one_of("cntrl", "irest", {0, 1}), one_of("cntrl", "ibelly", {0, 1}),
    // 1, 5 and 7 read text or NetCDF files, the others unformatted ones (2, 4, 6 and 7 with a
    // warning)
    at_least("cntrl", "ntx", 1, 7), unless_not_given(one_of("cntrl", "ntxo", {1, 2}), unset),
    unless_not_given(one_of("cntrl", "ntb", {0, 1, 2}), unset), at_least("cntrl", "ntt", 0, 11),
    at_least("cntrl", "nchain", 1), at_least("cntrl", "ntp", 0, 3),
    one_of("cntrl", "barostat", {1, 2}), at_least("cntrl", "mcbarint", 1),
    // nscm below 1 is no centre-of-mass removal
    at_least("cntrl", "nstlim", 0),
    one_of("cntrl", "ntc", {1, 2, 3}), at_least("cntrl", "ntf", 1, 8),
    at_least("cntrl", "nsnb", 1), at_least("cntrl", "ntpr", 1), at_least("cntrl", "ntwx", 0),
    at_least("cntrl", "ntwv", -1), at_least("cntrl", "ntwe", 0), at_least("cntrl", "ntwf", -1),
    at_least("cntrl", "ntave", 0), one_of("cntrl", "ioutfm", {0, 1}),
    one_of("cntrl", "ntr", {0, 1}), one_of("cntrl", "ntrx", {0, 1}),
    at_least("cntrl", "nmropt", 0, 2), one_of("cntrl", "ivcap", {0, 1, 5}),
    one_of("cntrl", "imin", {0, 1, 5},
           "0 runs dynamics, 1 minimises, 5 minimises every frame of the -y trajectory"), one_of("cntrl", "ipnlty", {1, 2, 3}),
    at_least("cntrl", "iscale", 0, 50000), at_least("cntrl", "noeskp", 1),
    // maxcyc: the minimiser's check (option_checks) asks for 1 or more; dynamics never reads it
    at_least("cntrl", "ncyc", 0), at_least("cntrl", "ntmin", 0, 4),
    at_least("cntrl", "mxsub", 1), unless_not_given(at_least("cntrl", "ipol", 0, 5), constants::unset_ipol),
    // 4: no rigid water; 0 to 3 all name the waters by watnam, owtnm, hwtnm1 and hwtnm2
    at_least("cntrl", "jfastw", 0, 4), one_of("cntrl", "vv", {0, 1}),
    at_least("cntrl", "ips", 0, 6),
    off_or_above("cntrl", "mipsx", -1, 0, true), off_or_above("cntrl", "mipsy", -1, 0, true),
    off_or_above("cntrl", "mipsz", -1, 0, true), at_least("cntrl", "mipso", 1),
    at_least("cntrl", "iamd", 0, 3), at_least("cntrl", "iamdlag", 0),
    one_of("cntrl", "w_amd", {0, 1}),
    one_of("cntrl", "igamd", {0}, "Gaussian accelerated MD is not built"),
    one_of("cntrl", "ischeme", {0, 1}), at_least("cntrl", "ithermostat", 0, 2),
    one_of("cntrl", "scaledmd", {0, 1}), at_least("cntrl", "iemap", 0),
    at_least("cntrl", "isgld", 0, 3), at_least("cntrl", "isgsta", 1),
    at_least("cntrl", "isgend", 0), one_of("cntrl", "sgtype", {1, 2}),
    one_of("cntrl", "jar", {0, 1}), one_of("cntrl", "iamoeba", {0, 1}),
    one_of("cntrl", "ipgm", {0, 1}), at_least("cntrl", "numexchg", 0),
    at_least("cntrl", "numwatkeep", -1),
    one_of("cntrl", "hybridgb", {0}, "the hybrid GB model is retired"),
    one_of("cntrl", "isynctraj", {0, 1}),
    at_least("cntrl", "ntwprt", 0), one_of("cntrl", "iyammp", {0}, "retired"),
    one_of("cntrl", "plumed", {0, 1}),
    one_of("cntrl", "igb", {0, 1, 2, 5, 6, 7, 8, 10}), one_of("cntrl", "alpb", {0, 1}),
    one_of("cntrl", "gbsa", {0, 1, 2, 3}), at_least("cntrl", "vrand", 0),
    one_of("cntrl", "iwrap", {0, 1, 2}), at_least("cntrl", "nrespa", 1),
    one_of("cntrl", "nrespai", {1}, "retired"), one_of("cntrl", "icfe", {0, 1}),
    at_least("cntrl", "klambda", 1, 6), one_of("cntrl", "rbornstat", {0, 1}),
    at_least("cntrl", "lastrst", 1), at_least("cntrl", "lastist", 1),
    at_least("cntrl", "itgtmd", 0, 2), at_least("cntrl", "dec_verbose", 0, 4),
    at_least("cntrl", "idecomp", 0, 4), one_of("cntrl", "mask_from_ref", {0, 1}),
    at_least("cntrl", "icnstph", 0, 2), at_least("cntrl", "ntcnstph", 1),
    at_least("cntrl", "ntrelax", 0), at_least("cntrl", "icnste", 0, 2),
    at_least("cntrl", "ntcnste", 1), at_least("cntrl", "ntrelaxe", 0),
    at_least("cntrl", "mccycles", 1), at_least("cntrl", "mccycles_e", 1),
    one_of("cntrl", "iextpot", {0, 1}), unless_not_given(one_of("cntrl", "ifqnt", {0, 1}), unset),
    one_of("cntrl", "ievb", {0}, "it needs several processes"),
    at_least("cntrl", "ipimd", 0, 4),
    at_least("cntrl", "itimass", 0, 2),
    one_of("cntrl", "ineb", {0}, "it needs several processes"),
    one_of("cntrl", "ilscivr", {0, 1}), at_least("cntrl", "icorf_lsc", 0, 4),
    one_of("cntrl", "ipb", {0, 1, 2},
           "4, the immersed-interface solver, is not built: it takes no salt, and without salt "
           "it stops"),
    at_least("cntrl", "inp", 0, 2),
    at_least("cntrl", "nkija", 1), at_least("cntrl", "idistr", 0),
    at_least("cntrl", "lj1264", -1, 1), at_least("cntrl", "plj1264", -1, 1),
    one_of("cntrl", "ifcr", {0, 1}), one_of("cntrl", "cropt", {0, 1}),
    one_of("cntrl", "crprintcharges", {0, 1}), at_least("cntrl", "csurften", 0, 3),
    at_least("cntrl", "ninterface", 1), one_of("cntrl", "infe", {0, 1}),
    at_least("cntrl", "baroscalingdir", 0, 3), one_of("cntrl", "ilrt", {0, 1}),
    at_least("cntrl", "lrt_interval", 1), one_of("cntrl", "irism", {0, 1}),
    one_of("cntrl", "zund_do_calc", {0, 1}), one_of("cntrl", "vdwmodel", {0, 1}),

    // &cntrl: temperatures (K)
    at_least("cntrl", "tempi", 0, max_temperature),
    at_least("cntrl", "temp0", 0, max_temperature),
    at_least("cntrl", "tempsg", 0, max_temperature),
    off_or_above("cntrl", "temp0les", -1, 0, false, max_temperature),
    // times (ps) and rates (1/ps)
    above("cntrl", "dt", 0, max_time_step), above("cntrl", "tautp", 0), above("cntrl", "taup", 0),
    above("cntrl", "tsgavg", 0), above("cntrl", "tsgavp", 0), above("cntrl", "tausw", 0),
    above("cntrl", "sinrtau", 0),
    at_least("cntrl", "gamma_ln", 0), at_least("cntrl", "therm_par", 0),
    at_least("cntrl", "gammamap", 0),
    // pressure control
    above("cntrl", "comp", 0),
    // cut-offs, lengths and radii (Angstrom)
    also_needs(at_least("cntrl", "cut", min_cutoff), "above 8.05 without a periodic box"),
    above("cntrl", "cut_inner", 0),
    also_needs(above("cntrl", "rgbmax", 0), "at least five times the largest screened radius"),
    above("cntrl", "arad", 0), above("cntrl", "gridips", 0), above("cntrl", "sgsize", 0),
    above("cntrl", "crcut", 0), at_least("cntrl", "crskin", 0), at_least("cntrl", "rdt", 0),
    off_or_above("cntrl", "raips", -1, 0, true),
    off_or_above("cntrl", "xlorth", -1, 0, true), off_or_above("cntrl", "ylorth", -1, 0, true),
    off_or_above("cntrl", "zlorth", -1, 0, true),
    at_least("cntrl", "tgtrmsd", 0), at_least("cntrl", "cutcap", 0),
    // dielectrics, salt and surface terms; dielc 0 stands for 1, any positive dielc scales the
    // charges by its square root
    at_least("cntrl", "dielc", 0),
    at_least("cntrl", "extdiel", vacuum_dielectric), at_least("cntrl", "intdiel", vacuum_dielectric),
    at_least("cntrl", "saltcon", 0), at_least("cntrl", "surften", 0),
    // force constants
    at_least("cntrl", "fcap", 0), at_least("cntrl", "forth", 0),
    at_least("cntrl", "restraint_wt", 0), at_least("cntrl", "tgtmdfrc", 0),
    // minimiser, SHAKE, velocities
    above("cntrl", "tol", 0), at_least("cntrl", "drms", 0), above("cntrl", "dx0", 0),
    at_least("cntrl", "pencut", 0), at_least("cntrl", "vlimit", 0), at_least("cntrl", "vfac", 0),
    above("cntrl", "scalm", 0), above("cntrl", "dvbips", 0),
    // method factors
    at_least("cntrl", "alphad_w", 0), at_least("cntrl", "alphap_w", 0),
    at_least("cntrl", "scaledmd_lambda", 0), at_least("cntrl", "clambda", 0, 1),
    {"cntrl", "adiab_param", 0, true, 1, false, none}, above("cntrl", "vdwscale", 0),

    // &ewald: 0 particle-mesh, 1 regular Ewald; 0 no dispersion correction, 1 the long-range
    // correction, 2 the isotropic periodic sum's
    at_least("ewald", "ew_type", 0, 1), at_least("ewald", "vdwmeth", 0, 2),
    // a grid axis of 0 is sized from the box
    at_least("ewald", "skinnb", 0),
    also_needs(off_or_above("ewald", "nfft1", 0, 6, false, ewald::max_nfft), fft_first_counts),
    also_needs(off_or_above("ewald", "nfft2", 0, 6, false, ewald::max_nfft), fft_counts),
    also_needs(off_or_above("ewald", "nfft3", 0, 6, false, ewald::max_nfft), fft_counts),
    at_least("ewald", "verbose", 0, 4),
    unless_not_given(one_of("ewald", "netfrc", {0, 1}), unset),
    one_of("ewald", "nbflag", {0, 1}), at_least("ewald", "nbtell", 0, 2),
    one_of("ewald", "opt_infl", {0, 1}), one_of("ewald", "use_pme", {0, 1}),
    // the direct-sum kernels and their erfc table
    one_of("ewald", "eedmeth", {1, 2, 3, 4, 5, 7},
           "5 only without a periodic box; 6 has no excluded-pair correction"),
    at_least("ewald", "eedtbdns", 100, 25000),
    // regular Ewald: 0 derives the limits from the tolerance
    at_least("ewald", "maxexp", 0), at_least("ewald", "mlimit", 0),
    // induced dipoles: tolerance, mass (a divisor) and temperature relaxation time
    above("ewald", "diptol", 0), above("ewald", "dipmass", 0), above("ewald", "diptau", 0),
    at_least("ewald", "maxiter", 1, 50), at_least("ewald", "indmeth", 0, 3),
    one_of("ewald", "irstdip", {0, 1}), at_least("ewald", "nquench", 0),
    // the frames, masks and scaling of extra points read 1 as on in one place and 0 as off in
    // another
    one_of("ewald", "frameon", {0, 1}), one_of("ewald", "chngmask", {0, 1}),
    one_of("ewald", "scaldip", {0, 1}),
    one_of("ewald", "gridpointers", {0, 1}, "0 only without a periodic box"),
    one_of("ewald", "column_fft", {0, 1}),

    // &pb
    at_least("pb", "epsin", vacuum_dielectric, 1.0e4),
    at_least("pb", "epsout", vacuum_dielectric, 1.0e4),
    at_least("pb", "cutnb", 0), at_least("pb", "cavity_surften", 0),
    // a switch: the boundary forces read a reentrant point as a trimer only at 1
    at_least("pb", "triopt", 0, 1),
    // the equation, the solver's limits and the grid (space, nfocus, npbgrid, pbtemp, istrng,
    // radiopt, sasopt, membraneopt and frcopt have their own checks in the PB set-up); an
    // over-relaxation factor of 2 or more diverges
    one_of("pb", "npbopt", {0, 1}), at_least("pb", "maxitn", 1),
    above("pb", "accept", 0), above("pb", "laccept", 0),
    {"pb", "lwsor", 0, true, 2, true, none},
    above("pb", "fillratio", 0), at_least("pb", "fscale", 1),
    // grid points around the solute: 0 sizes them from the probe; below 3 the dielectric
    // boundary reaches the grid's outer layer
    off_or_above("pb", "nbuffer", 0, 3, false),
    at_least("pb", "nsnba", 1),
    // surfaces: probe radii (A), the arcs' resolution (A) and the dot and arc counts per atom
    at_least("pb", "dprob", 0), at_least("pb", "mprob", 0), at_least("pb", "sprob", 0),
    // (finer arcs leave the energies as they are, to 1e-4 kcal/mol below 0.003 A, while their
    // work grows as 1/arcres)
    because(at_least("pb", "arcres", 0.001),
            "finer arcs leave the surface as it is while the work grows as 1/arcres"),
    because(at_least("pb", "maxsph", 50),
            "fewer dots leave an atom's sphere unsampled, and 1 to 5 give no surface at all"),
    at_least("pb", "maxarc", 1),
    also_needs(at_least("pb", "maxarcdot", 1),
               "enough for the arc dots of the surface; left out, it is sized from arcres"),
    // the membrane's dielectric: 0 takes the other key's (or 1)
    off_or_above("pb", "epsmem", 0, vacuum_dielectric, false, 1.0e4),
    off_or_above("pb", "epsmemb", 0, vacuum_dielectric, false, 1.0e4),
    // solution conditions: temperature (K), ionic strength (mM, under a square root), valence
    above("pb", "pbtemp", 0, max_temperature), at_least("pb", "istrng", 0),
    above("pb", "ivalence", 0),
    // the solvers: the PB set-up refuses the retired and unpaired ones in their own words; the
    // ICCG factors take any value
    at_least("pb", "solvopt", 1), {"pb", "wsor", 0, true, 2, true, none},
    // the grid: spacing (A), levels (two at most, after a small fscale may take them to one),
    // read-in dimensions (0: sized from the solute) and intervals in steps
    // (below 0.1 A the energies move by less than the solver's tolerance while the maps grow
    // as 1/space^3)
    because(at_least("pb", "space", 0.1),
            "a finer grid no longer changes the energies while its maps grow as 1/space^3"),
    at_least("pb", "nfocus", 1), at_least("pb", "rxm", 0),
    at_least("pb", "rym", 0), at_least("pb", "rzm", 0), one_of("pb", "fold16", {0, 1}),
    at_least("pb", "npbgrid", 1), at_least("pb", "ndofd", 1), at_least("pb", "ndosas", 1),
    // the boundary and the energy's integration (eneopt, frcopt and their pairs are refused by
    // the PB set-up in its own words)
    at_least("pb", "bcopt", 0, 10), one_of("pb", "intopt", {1, 2}),
    // the multipole term of the atoms outside the cap sphere; 2, every atom's with no grid, has
    // no finite-difference force to go with it
    because(at_least("pb", "mpopt", 0, 1), "2 has no finite-difference force call"),
    at_least("pb", "lmax", 0),
    one_of("pb", "scalec", {0, 1}), at_least("pb", "prt_srfcrg", 0, 2),
    at_least("pb", "isurfchg", 0),
    // cut-offs and buffers (A)
    at_least("pb", "cutfd", 0), at_least("pb", "cutsa", 0), at_least("pb", "sepbuf", 0),
    at_least("pb", "buffer", 0),
    // surfaces and radii (the PB set-up refuses an unknown radiopt)
    because(at_least("pb", "sasopt", 0, 2), "3, the learned surface, is not built"),
    one_of("pb", "smoothopt", {0, 1, 2}), at_least("pb", "iprob", 0),
    at_least("pb", "vprob", 0), at_least("pb", "radinc", 0), at_least("pb", "expthresh", 0),
    above("pb", "radiscale", 0), above("pb", "protscale", 0), at_least("pb", "maxtri", 1),
    // the nonpolar terms
    at_least("pb", "decompopt", 1, 3), one_of("pb", "use_rmin", {0, 1}),
    one_of("pb", "use_sav", {0, 1}),
    // the water density's factor divides the dispersion integral
    above("pb", "rhow_effect", 0),
    // the membrane slab and its pore (A)
    at_least("pb", "mthick", 0),
    one_of("pb", "poretype", {0, 1}), at_least("pb", "poreradi", 0),
    // output
    one_of("pb", "phiout", {0, 1}), at_least("pb", "npbverb", 0),

    // &rism: grid spacing (Angstrom)
    above("rism", "grdspc", 0, 10),
    // the solvent room around the solute (A): a negative buffer asks for the fixed box of ng3 and
    // solvbox; below a few solvent diameters the closure has no bulk to converge to
    {"rism", "buffer", 0, true, min_rism_buffer, true, none, true},
    at_least("rism", "centering", -4, 4), at_least("rism", "mdiis_method", 0, 2),
    // a fixed box: -1 until given, then grid counts and edges (A)
    off_or_above("rism", "ng3", -1, 1, false), off_or_above("rism", "solvbox", -1, 0, true),
    // the closures' tolerances, the MDIIS step and restart, the relaxation's limits; a PSE
    // closure needs an order
    above("rism", "tolerance", 0), at_least("rism", "closureorder", 1),
    // the MDIIS step, in residuals: far above one the iteration oscillates without converging
    // and runs to maxstep
    above("rism", "mdiis_del", 0, 5),
    above("rism", "mdiis_restart", 0), at_least("rism", "maxstep", 1),
    at_least("rism", "npropagate", 0), at_least("rism", "rismnrespa", 1),
    // switches read as on at 1 only
    one_of("rism", "entropicdecomp", {0, 1}), one_of("rism", "polardecomp", {0, 1}),
    one_of("rism", "gfcorrection", {0, 1}), one_of("rism", "pcpluscorrection", {0, 1}),
    one_of("rism", "zerofrc", {0, 1}), one_of("rism", "apply_rism_force", {0, 1}),
    one_of("rism", "write_thermo", {0, 1}), one_of("rism", "fceread", {0, 1}),
    // force extrapolation: the basis, its predictor and its settings (read as off at 0, on
    // otherwise), the neighbour cut-off (A) and the basis file interval; fcestride 0 or less is
    // no extrapolation
    at_least("rism", "fcenbasis", 1),
    one_of("rism", "fceweigh", {0, 1}),
    one_of("rism", "fcesort", {0, 1}), one_of("rism", "fcentfrcor", {0, 1}),
    above("rism", "fcecut", 0), at_least("rism", "fcewrite", 0),
    // output
    at_least("rism", "verbose", 0), at_least("rism", "progress", 0),
    at_least("rism", "saveprogress", 0), at_least("rism", "ntwrism", -1),

    // &sebomd
    at_least("sebomd", "method", 0, 3),
    at_least("sebomd", "dbuff1", 0, 1.0e3), at_least("sebomd", "dbuff2", 0, 1.0e3),
    at_least("sebomd", "peptk", -1.0e3, 1.0e3), at_least("sebomd", "longrange", 0, 4),
    // the share of the semi-empirical energy in the mixed total
    at_least("sebomd", "lambda", 0, 1),
    // the subsystems' core size, the SCF's limit (0 is never met: the SCF runs to its iteration
    // limit), the switches read as on at 1 only (fullscf, screen and diag_routine are refused by
    // the option checks in their own words)
    at_least("sebomd", "ncore", 1), at_least("sebomd", "dpmax", 0),
    one_of("sebomd", "ipolyn", {0, 1}), one_of("sebomd", "peptcorr", {0, 1}),
    one_of("sebomd", "debugmsg", {0, 1}), one_of("sebomd", "debugforces", {0, 1}),
    // file intervals (steps; 0 never) and the smallest bond order written
    at_least("sebomd", "ntwc", 0), at_least("sebomd", "ntwb", 0), at_least("sebomd", "ntwh", 0),
    at_least("sebomd", "bocut", 0),

    // &amoeba: the term switches: 1 on, 0 off (the terms would read any other value as off)
    one_of("amoeba", "do_amoeba_valence", {0, 1}), one_of("amoeba", "do_amoeba_nonbond", {0, 1}),
    one_of("amoeba", "do_bond", {0, 1}), one_of("amoeba", "do_ureyb", {0, 1}),
    one_of("amoeba", "do_reg_angle", {0, 1}), one_of("amoeba", "do_trig_angle", {0, 1}),
    one_of("amoeba", "do_opbend", {0, 1}), one_of("amoeba", "do_torsion", {0, 1}),
    one_of("amoeba", "do_str_torsion", {0, 1}), one_of("amoeba", "do_pi_torsion", {0, 1}),
    one_of("amoeba", "do_strbend", {0, 1}), one_of("amoeba", "do_torsion_torsion", {0, 1}),
    one_of("amoeba", "do_vdw", {0, 1}), one_of("amoeba", "do_induced", {0, 1}),
    one_of("amoeba", "do_vdw_taper", {0, 1}), one_of("amoeba", "do_vdw_longrange", {0, 1}),
    // the conjugate gradients need two steps for a search direction
    at_least("amoeba", "dipole_scf_cg_niter", 2),
    // the share of the cut-off over which the van der Waals term is tapered to zero
    {"amoeba", "vdw_taper", 0, true, 1, true, none},
    // 1 is the Beeman loop; the option checks and the loop disagree on any other non-zero value
    one_of("amoeba", "beeman_integrator", {0, 1}),
    // 0 off, 1 fields and energies, 2 fields only, 3 energies and forces only
    at_least("amoeba", "do_recip", 0, 3), at_least("amoeba", "do_adjust", 0, 3),
    at_least("amoeba", "do_direct", 0, 3), at_least("amoeba", "do_self", 0, 3),
    // the dipole iteration: a factor of 0 never moves the dipoles (its first change is 0), one of
    // 2 or more diverges
    {"amoeba", "sor_coefficient", 0, true, 2, true, none}, above("amoeba", "dipole_scf_tol", 0),
    at_least("amoeba", "dipole_scf_iter_max", 1),
    // cut-offs (A): the direct sum needs a reach, the damped pairs a distance
    above("amoeba", "ee_dsum_cut", 0), at_least("amoeba", "ee_damped_cut", 0),
    at_least("amoeba", "thole_expon_coeff", 0), at_least("amoeba", "compress", 0),
    at_least("amoeba", "am_nbead", 1), at_least("amoeba", "amoeba_verbose", 0),
    // soft-core coupling
    at_least("amoeba", "soft_lambda", 0, 1), at_least("amoeba", "vdw_longrange_lambda", 0, 1),
    at_least("amoeba", "soft_alpha", 0), at_least("amoeba", "soft_expo", 0),

    // &pol_gauss: the solvers, their start and their cut-offs (A)
    above("pol_gauss", "dipole_scf_tol", 0), one_of("pol_gauss", "dipole_scf_init", {1, 2, 3}),
    at_least("pol_gauss", "dipole_scf_init_order", 1, 3),
    at_least("pol_gauss", "dipole_scf_init_step", 1, 8),
    at_least("pol_gauss", "scf_solv_opt", 1, 5), above("pol_gauss", "scf_sor_coefficient", 0),
    at_least("pol_gauss", "scf_sor_niter", 1), at_least("pol_gauss", "scf_local_niter", 0),
    at_least("pol_gauss", "dipole_print", 0),
    at_least("pol_gauss", "scf_local_cut", 0), above("pol_gauss", "ee_dsum_cut", 0),
    // 1 is the summed residual, any other value the largest single one
    one_of("pol_gauss", "use_average", {0, 1}),
    // distances (A) the pGM sums store but do not use
    at_least("pol_gauss", "ee_damped_cut", 0), at_least("pol_gauss", "ee_gauss_cut", 0),
    // the Gaussian dipoles' radii take -ln(erfc_tol) - ln(sqrt(pi)), which must be above 0
    {"pol_gauss", "erfc_tol", 0, true, 0.5641895835477563, true, none},

    // &lmod: what the search and the minimiser take; the step range is checked as a pair
    at_least("lmod", "conflib_size", 1), at_least("lmod", "number_lmod_iterations", 0),
    at_least("lmod", "explored_low_modes", 0), at_least("lmod", "number_lmod_moves", 0),
    at_least("lmod", "number_ligands", 0), at_least("lmod", "number_ligand_rotrans", 0),
    at_least("lmod", "frequency_ligand_rotrans", 0), at_least("lmod", "total_low_modes", 0),
    at_least("lmod", "number_free_rotrans_modes", 0), at_least("lmod", "arnoldi_dimension", 0),
    at_least("lmod", "frequency_eigenvector_recalc", 0),
    at_least("lmod", "lmod_restart_frequency", 0), at_least("lmod", "restart_pool_size", 0),
    above("lmod", "rtemperature", 0),
    at_least("lmod", "lmod_step_size_min", 0), at_least("lmod", "lmod_step_size_max", 0),
    at_least("lmod", "conf_separation_rms", 0),
    at_least("lmod", "lmod_minimize_grms", 0), at_least("lmod", "lmod_relax_grms", 0),

    // &emap: a force constant, step counts and the fit grid or boundary-map box
    at_least("emap", "fcons", -max_force_constant, max_force_constant),
    at_least("emap", "grids", 0), at_least("emap", "minim", 0),

    // &music: switch steepnesses and Gaussian widths (1/A^2); a negative one inverts the term
    at_least("music", "s_ang", 0), at_least("music", "slope", 0),
    at_least("music", "bxy_gauss", 0), at_least("music", "bz_gauss", 0),

    // &noeexp (NOESY volumes): D2O only at 1; times (s, ns), the frequency (MHz), the volume
    // scale and the weight bounds
    one_of("noeexp", "id2o", {0, 1}), at_least("noeexp", "emix", 0),
    above("noeexp", "taurot", 0), above("noeexp", "taumet", 0), above("noeexp", "omega", 0),
    above("noeexp", "oscale", 0), at_least("noeexp", "invwt1", 0),
    at_least("noeexp", "invwt2", 0), at_least("noeexp", "arange", 0),

    // &tgt (targeted MD): target RMSDs (A) and force constants
    at_least("tgt", "mtmdrmsd", 0), at_least("tgt", "mtmdrmsd2", 0),
    at_least("tgt", "mtmdforce", -max_force_constant, max_force_constant),
    at_least("tgt", "mtmdforce2", -max_force_constant, max_force_constant),

    // &shf (chemical shifts): residue numbers, four digits in the atom labels; window widths
    at_least("shf", "nter", 0, 9999), at_least("shf", "cter", 0, 9999),
    at_least("shf", "shrang", 0),

    // &csa: penalty weights
    at_least("csa", "cwt", 0),

    // &qmmm: a cut-off shorter than any bond holds no MM atom, and below it the QM/MM terms
    // divide by its powers
    because(at_least("qmmm", "qmcut", 0.1, 1.0e6), "shorter, it holds no MM atom"),
    // switches and levels; spin above 1 needs an outside QM method and ksqmaxq at most the
    // product of the three k limits (both in the set-up checks, which name both keys)
    at_least("qmmm", "qmgb", 0, 3), at_least("qmmm", "qmqmdx", 1, 2),
    at_least("qmmm", "verbosity", 0, 5), one_of("qmmm", "tight_p_conv", {0, 1}),
    one_of("qmmm", "printcharges", {0, 1}), at_least("qmmm", "printdipole", 0, 2),
    one_of("qmmm", "peptide_corr", {0, 1}), one_of("qmmm", "qmshake", {0, 1}),
    one_of("qmmm", "qmqm_erep_incore", {0, 1}), one_of("qmmm", "qmmmrij_incore", {0, 1}),
    at_least("qmmm", "lnk_atomic_no", 1, 86), at_least("qmmm", "lnk_method", 1, 2),
    at_least("qmmm", "spin", 1, 100), one_of("qmmm", "pseudo_diag", {0, 1}),
    at_least("qmmm", "qm_ewald", 0, 2), one_of("qmmm", "qm_pme", {0, 1}),
    one_of("qmmm", "writepdb", {0, 1}), at_least("qmmm", "qmmm_int", 0, 5),
    at_least("qmmm", "adjust_q", 0, 2), at_least("qmmm", "diag_routine", 0, 7),
    one_of("qmmm", "density_predict", {0, 1}), one_of("qmmm", "fock_predict", {0, 1}),
    one_of("qmmm", "divpb", {0, 1}), one_of("qmmm", "dftb_disper", {0, 1}),
    one_of("qmmm", "dftb_chg", {0, 1}, "1 with a DFTB qm_theory only"),
    one_of("qmmm", "printbondorders", {0, 1}),
    one_of("qmmm", "qmmm_switch", {0, 1}), at_least("qmmm", "vsolv", 0, 3),
    // the SCF's limits and tolerances; a damping factor of 0 never takes a new Fock matrix, one
    // of 0.999 or more is no damping
    at_least("qmmm", "itrmax", 1, 10000000), at_least("qmmm", "scfconv", 1.0e-16, 1),
    at_least("qmmm", "errconv", 1.0e-16, 1), at_least("qmmm", "ndiis_matrices", 1, 20),
    at_least("qmmm", "ndiis_attempts", 0, 1000),
    at_least("qmmm", "pseudo_diag_criteria", 1.0e-12, 1), above("qmmm", "damp", 0),
    at_least("qmmm", "dftb_maxiter", 1, 10000), at_least("qmmm", "dftb_telec", 0, 10000),
    at_least("qmmm", "dftb_telec_step", 0, 10000),
    // charges (e): far beyond the electrons of 10000 QM atoms, inside their integer sums
    at_least("qmmm", "qmcharge", -100000, 100000), at_least("qmmm", "corecharge", -100000, 100000),
    at_least("qmmm", "buffercharge", -100000, 100000),
    // the QM Ewald sum: its k limits, and kappa negative (from the box) or positive, never 0,
    // which it divides by
    at_least("qmmm", "kmaxqx", 1, 99999999), at_least("qmmm", "kmaxqy", 1, 99999999),
    at_least("qmmm", "kmaxqz", 1, 99999999), at_least("qmmm", "ksqmaxq", 1),
    {"qmmm", "kappa", -1.0e-300, false, 1.0e-3, false, none, true, {}, 0,
     "a negative kappa is set from the box; below 1e-3 per A the reciprocal sum's neutralising "
     "term pi / (kappa^2 V) swamps the SCF"},
    // lengths (A) and the charge scaling; a link atom is no closer to its QM atom than a bond
    // (0 puts it on the QM atom, below 0 on its MM atom, where the pair terms meet r = 0)
    at_least("qmmm", "r_switch_lo", 0, 1.0e30), at_least("qmmm", "r_switch_hi", 0, 1.0e30),
    at_least("qmmm", "lnk_dis", 0.7, 4), at_least("qmmm", "chg_lambda", 0, 1),
    // adaptive QM/MM: 1 on; the regions' radii (A), their selection and the momentum correction
    one_of("qmmm", "abfqmmm", {0, 1}), one_of("qmmm", "hot_spot", {0, 1}),
    one_of("qmmm", "fix_atom_list", {0, 1}),
    at_least("qmmm", "r_core_in", 0, 1.0e6), at_least("qmmm", "r_core_out", 0, 1.0e6),
    at_least("qmmm", "r_qm_in", 0, 1.0e6), at_least("qmmm", "r_qm_out", 0, 1.0e6),
    at_least("qmmm", "r_buffer_in", 0, 1.0e6), at_least("qmmm", "r_buffer_out", 0, 1.0e6),
    // mom_cons_region: 0 to 3 only when mom_cons_type asks for a correction (adaptive set-up)
    at_least("qmmm", "mom_cons_type", -2, 2),
    // solvent_atom_number: residues of at most that many atoms are solvent (0: none is)
    at_least("qmmm", "selection_type", 1, 3),
    // initial_selection_type other than -1, 0 or 1 labels the first step along bonds only
    at_least("qmmm", "center_type", 1, 2),
    at_least("qmmm", "max_bonds_per_atom", 1), at_least("qmmm", "n_max_recursive", 0),
    at_least("qmmm", "min_heavy_mass", 0), at_least("qmmm", "gamma_ln_qm", 0),

    // &vsolv: the solvent count (at most the residues, a set-up check), its update interval and
    // the reference points (0 every atom, -1 the centre, k the k-th atom)
    at_least("vsolv", "nearest_qm_solvent", 0), at_least("vsolv", "nearest_qm_solvent_fq", 1, 99999999),
    at_least("vsolv", "nearest_qm_solvent_center_id", -1), at_least("vsolv", "qm_center_atom_id", -1),

    // &zarku (the QM engine in process and as a program): the SCF's cycles and tolerances; a
    // cut-off of 0 keeps every term
    at_least("zarku", "scf_cyc", 1),
    {"zarku", "denserms", 0, true, 1.0e4, true, none},
    at_least("zarku", "intcutoff", 0), at_least("zarku", "xccutoff", 0),
    at_least("zarku", "gradcutoff", 0), at_least("zarku", "basiscutoff", 0),
    at_least("zarku", "debug", 0), at_least("zarku", "ntpr", 0),

    // &extpot: the QM engine's spin multiplicity
    at_least("extpot", "mult", 1, 100), at_least("extpot", "charge", -100000, 100000),

    // &dprc: 1 asks for a deep-potential model (not built); the cut-off (A)
    one_of("dprc", "idprc", {0, 1}), at_least("dprc", "rcut", 0),

    // outside QM programs (&adf, &gau, &gms, &mrcc, &nw, &orc, &qc, &tc): report levels, the dipole
    // history's interval (0: none), iteration limits, threads and memory
    at_least("adf", "debug", 0), at_least("adf", "ntpr", 0), at_least("adf", "scf_iter", 1),
    at_least("adf", "num_threads", 0),
    at_least("gau", "debug", 0), at_least("gau", "ntpr", 0), at_least("gau", "num_threads", 1),
    at_least("gms", "debug", 0), at_least("gms", "ntpr", 0), at_least("gms", "maxit", 1),
    at_least("gms", "num_threads", 1), at_least("gms", "mwords", 1),
    at_least("mrcc", "debug", 0), at_least("mrcc", "ntpr", 0), at_least("mrcc", "nprintlog", 0),
    at_least("mrcc", "nmo_embed", 0), at_least("mrcc", "nmo_corembed", 0),
    at_least("nw", "debug", 0), at_least("nw", "ntpr", 0),
    at_least("orc", "debug", 0), at_least("orc", "ntpr", 0), at_least("orc", "maxiter", 1),
    at_least("orc", "maxcore", 1), at_least("orc", "num_threads", 1),
    at_least("qc", "debug", 0), at_least("qc", "ntpr", 0),
    at_least("tc", "debug", 0), at_least("tc", "ntpr", 0),

    // restraint (&rst) and collective-variable (&colvar) inputs
    at_least("rst", "rk2", -max_force_constant, max_force_constant),
    at_least("rst", "rk3", -max_force_constant, max_force_constant),
    at_least("colvar", "anchor_strength", -max_force_constant, max_force_constant),
    at_least("colvar", "q_index", 1, 100),
    // &rst: the harmonic shortcut's and the end values' force constants
    at_least("rst", "k0", -max_force_constant, max_force_constant),
    at_least("rst", "k0a", -max_force_constant, max_force_constant),
    at_least("rst", "rk2a", -max_force_constant, max_force_constant),
    at_least("rst", "rk3a", -max_force_constant, max_force_constant),
    // steps: a last step of 0 is no end (ninc takes any value, below 1 read as 1)
    at_least("rst", "nstep1", 0), at_least("rst", "nstep2", 0),
    // switches read as on at 1 only (ifvari was read as on at 1 in one place, from 1 in another)
    one_of("rst", "irstyp", {0, 1}), one_of("rst", "iresid", {0, 1}),
    one_of("rst", "imult", {0, 1}), one_of("rst", "ir6", {0, 1}), one_of("rst", "ifntyp", {0, 1}),
    one_of("rst", "ifvari", {0, 1}), one_of("rst", "ialtd", {0, 1}),
    one_of("rst", "iconstr", {0, 1}), one_of("rst", "outxyz", {0, 1}),
    // group lists of atoms or residues, ended by 0
    at_least("rst", "igr1", 0), at_least("rst", "igr2", 0), at_least("rst", "igr3", 0),
    at_least("rst", "igr4", 0), at_least("rst", "igr5", 0), at_least("rst", "igr6", 0),
    at_least("rst", "igr7", 0), at_least("rst", "igr8", 0),
    // &colvar of the biasing methods: a grid resolution of 0 is none given (the list counts
    // cv_ni, cv_nr, npath and nharm and the spring constants harm have their set-up refusals)
    at_least("colvar", "resolution", 0),
    // &colvar of the string method: atom numbers, 0 for a place its kind does not use
    at_least("colvar", "atoms", 0),
    // weight changes (&wt): factors on restraint force constants, temperatures (K) and coupling
    // times; none needs more than a temperature's range
    at_least("wt", "value1", -max_weight, max_weight),
    at_least("wt", "value2", -max_weight, max_weight),
    // steps: an istep2 of 0 holds value1 from istep1 on (iinc takes any value, below 1 read as
    // 1); imult 1 changes the value by a factor per interval, 0 along a line
    at_least("wt", "istep1", 0), at_least("wt", "istep2", 0), one_of("wt", "imult", {0, 1}),

    // The output periods of &pmd, &smd and &stsm and the monitor and snapshot periods of &abmd
    // take any value: below 1 is 1 (no snapshots for snapshots_freq), above nstlim is nstlim.

    // &abmd: flooding's time scale (ps); a well-tempering temperature (K) of 0 is off
    above("abmd", "timescale", 0), at_least("abmd", "wt_temperature", 0, max_temperature),

    // &stsm: image 0 is the first; a cycle restrains for equilibration steps, then releases
    // (repeats below 1 has its set-up refusal)
    at_least("stsm", "image", 0), at_least("stsm", "equilibration", 0, max_cycle_steps),
    at_least("stsm", "release", 0, max_cycle_steps),

    // &cnstph, &cnstphe, &cnste: residue records, states and counts are indices into the tables
    // (0 in records not in use); the first solvent atom is 0 in implicit solvent; the GB model of
    // the explicit-solvent attempts is one of igb's, 0 in implicit solvent
    at_least("cnstph", "stateinf", 0), at_least("cnstph", "stateinf%num_states", 0),
    at_least("cnstph", "stateinf%first_atom", 0), at_least("cnstph", "stateinf%num_atoms", 0),
    at_least("cnstph", "stateinf%first_state", 0), at_least("cnstph", "stateinf%first_charge", 0),
    at_least("cnstph", "resstate", 0), at_least("cnstph", "protcnt", 0),
    at_least("cnstph", "trescnt", 0), at_least("cnstph", "cphfirst_sol", 0),
    one_of("cnstph", "cph_igb", {0, 1, 2, 5, 6, 7, 8}), above("cnstph", "cph_intdiel", 0),
    at_least("cnstphe", "stateinf", 0), at_least("cnstphe", "stateinf%num_states", 0),
    at_least("cnstphe", "stateinf%first_atom", 0), at_least("cnstphe", "stateinf%num_atoms", 0),
    at_least("cnstphe", "stateinf%first_state", 0),
    at_least("cnstphe", "stateinf%first_charge", 0),
    at_least("cnstphe", "resstate", 0), at_least("cnstphe", "protcnt", 0),
    at_least("cnstphe", "eleccnt", 0), at_least("cnstphe", "trescnt", 0),
    at_least("cnstphe", "cphefirst_sol", 0),
    one_of("cnstphe", "cphe_igb", {0, 1, 2, 5, 6, 7, 8}), above("cnstphe", "cphe_intdiel", 0),
    at_least("cnste", "stateinf", 0), at_least("cnste", "stateinf%num_states", 0),
    at_least("cnste", "stateinf%first_atom", 0), at_least("cnste", "stateinf%num_atoms", 0),
    at_least("cnste", "stateinf%first_state", 0), at_least("cnste", "stateinf%first_charge", 0),
    at_least("cnste", "resstate", 0), at_least("cnste", "eleccnt", 0),
    at_least("cnste", "trescnt", 0), at_least("cnste", "cefirst_sol", 0),
    one_of("cnste", "ce_igb", {0, 1, 2, 5, 6, 7, 8}), above("cnste", "ce_intdiel", 0),

    // &cnstphe_limits: the tables' capacities (the set-up also holds ntres and maxh to the
    // system's atoms)
    at_least("cnstphe_limits", "ntres", 1), at_least("cnstphe_limits", "ntstates", 1, 1.0e6),
    at_least("cnstphe_limits", "natchrg", 1, 1.0e7), at_least("cnstphe_limits", "maxh", 0),

    // &crset: 0 an atom definition, 1 a charge curve; any other mode would drop the group
    // unseen (type, npts, pi1, pi2 and the atoms have their set-up refusals)
    one_of("crset", "mode", {0, 1}),
};

// Text keys whose blank stands for the default only when the key is left out.
constexpr std::pair<std::string_view, std::string_view> texts[] = {{"qmmm", "qm_theory"}};
// clang-format on

bool inside(const Range& r, double v) {
    if (v == r.also || v == r.not_given)
        return true;
    if (r.count > 0)
        return std::find(r.values.begin(), r.values.begin() + r.count, v) !=
               r.values.begin() + r.count;
    if (r.gap)
        return v <= r.lo || v >= r.hi;
    const bool lo_ok = r.lo_open ? v > r.lo : v >= r.lo;
    const bool hi_ok = r.hi_open ? v < r.hi : v <= r.hi;
    return lo_ok && hi_ok;
}

} // namespace

std::span<const Range> table() {
    return rows;
}

const Range* find(std::string_view group, std::string_view key) {
    for (const Range& r : rows)
        if (option_group::same_name(r.group, group) && option_group::same_name(r.key, key))
            return &r;
    return nullptr;
}

bool needs_text(std::string_view group, std::string_view key) {
    for (const auto& [g, k] : texts)
        if (option_group::same_name(g, group) && option_group::same_name(k, key))
            return true;
    return false;
}

std::string number_text(double v) {
    std::array<char, 32> buf{};
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    std::snprintf(buf.data(), buf.size(), "%.10g", v);
    return buf.data();
}

std::string allowed_text(const Range& r) {
    std::string t;
    if (r.count > 0) {
        for (std::size_t i = 0; i < r.count; ++i)
            t += (i == 0 ? "" : i + 1 == r.count ? " or " : ", ") + number_text(r.values[i]);
        return t;
    }
    if (r.gap)
        return "at most " + number_text(r.lo) + ", or at least " + number_text(r.hi);
    const bool low = r.lo > -inf, high = r.hi < inf;
    if (low && high && !r.lo_open && !r.hi_open)
        t = "between " + number_text(r.lo) + " and " + number_text(r.hi);
    else {
        if (low)
            t = (r.lo_open ? "above " : "at least ") + number_text(r.lo);
        if (high)
            t += (low ? " and " : "") + std::string(r.hi_open ? "below " : "at most ") +
                 number_text(r.hi);
    }
    if (!std::isnan(r.also))
        t = number_text(r.also) + ", or " + t;
    return t;
}

std::string page_text(const Range& r) {
    return allowed_text(r) + (r.why.empty() ? "" : " (" + std::string(r.why) + ")");
}

std::string refusal(std::string_view group, std::string_view key, double value, bool real) {
    const std::string head = std::string(key) + " = " + number_text(value);
    if (real && !std::isfinite(value))
        return head + " is not a finite number";
    // A value below the smallest normal double (1e-320) is a mistyped exponent, never a setting.
    if (real && std::fpclassify(value) == FP_SUBNORMAL)
        return head + " is too small to be a setting (below 2.2e-308 in size)";
    const Range* r = find(group, key);
    if (r == nullptr || inside(*r, value))
        return {};
    return head + " must be " + allowed_text(*r) +
           (r->why.empty() ? "" : " (" + std::string(r->why) + ")");
}

} // namespace kestro::option_ranges
