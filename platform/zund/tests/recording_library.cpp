// A free-energy library for tests. It writes one line per call to its log file (the log name it
// is given, "zund.log" when blank) with what it was handed, and reads its settings from its
// parameter file (the name given, "zund.param" when blank; no file: no settings), one per line:
//
//   lambda L                      written into the coupling parameters at set-up
//   restraint ATOM K X Y Z        adds L * K/2 |r - r0|^2 on the atom (1-based); dV/dL its value
//   move EVERY SIZE SEED          every EVERY-th attempt moves the restrained atom by a uniform
//                                 step in [-SIZE, SIZE] per axis, kept by the Metropolis test on
//                                 the restraint's energy at the given beta
//   nan_force STEP                the force call of that step leaves the first force NaN
//   save_pme STEP VALUE           the force call of that step sets the saved Ewald switch
//   save_gb STEP VALUE            the same for the saved solvent model
//
// Log lines are words "key=value" after the call's name; reals are written with 17 digits.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zund_loader/zund_loader.h"

// C linkage keeps the names unmangled, so the loader's lookup by exact name finds them, and
// default visibility keeps them exported even when the build hides symbols.
#define LIBRARY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Holds what the parameter file can set. The defaults switch every feature off: lambda 0, no
// restraint, no moves, and step numbers of -1, which no step counted from zero upwards matches.
struct Settings {
    double lambda = 0;
    int atom = 0; // 0: no restraint
    double k = 0;
    double r0[3] = {0, 0, 0};
    int move_every = 0;
    double move_size = 0;
    unsigned long seed = 1;
    int nan_step = -1;
    int pme_step = -1, pme_value = 0;
    int gb_step = -1, gb_value = 0;
};

// Everything that lasts between calls. The set-up call replaces it as a whole, so a second set-up
// starts again with attempt 0, default settings and a newly seeded generator.
struct State {
    Settings s;
    int natom = 0;
    double mass = 0; // of the restrained atom
    // Borrowed from the caller of the set-up call and read again at each trial move and force
    // call, so it must stay valid and a value changed there later takes effect.
    double* lambdamol = nullptr;
    int attempts = 0;
    std::mt19937_64 random;
    FILE* log = nullptr;
} lib;

// Cuts at the first NUL within the given length and never reads past it, so an array without a NUL
// is taken whole.
std::string text_of(const char* p, size_t len) {
    std::string t(p, len);
    const size_t nul = t.find('\0');
    return nul == std::string::npos ? t : t.substr(0, nul);
}

// Seventeen significant digits let a double be read back exactly; 0.1 appears as
// 0.10000000000000001. The longest such text has 24 characters, well within the buffer.
std::string real(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

std::string triple(const double* v) {
    return real(v[0]) + "," + real(v[1]) + "," + real(v[2]);
}

// Flushes after each line, so the log can be read while the library is still loaded and keeps its
// last line if the process stops abruptly. Without an open log the call does nothing.
void line(const std::string& text) {
    if (lib.log == nullptr)
        return;
    std::fputs((text + "\n").c_str(), lib.log);
    std::fflush(lib.log);
}

// A file that cannot be opened yields no rows, which leaves the defaults. Unknown keys and blank
// rows are ignored, a repeated key overrides the earlier row, and values missing at the end of a
// row keep what they had: "move 3" alone sets the interval but leaves size 0 and seed 1.
void read_settings(const std::string& name) {
    std::ifstream in(name);
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream w(row);
        std::string key;
        w >> key;
        Settings& s = lib.s;
        if (key == "lambda")
            w >> s.lambda;
        else if (key == "restraint")
            w >> s.atom >> s.k >> s.r0[0] >> s.r0[1] >> s.r0[2];
        else if (key == "move")
            w >> s.move_every >> s.move_size >> s.seed;
        else if (key == "nan_force")
            w >> s.nan_step;
        else if (key == "save_pme")
            w >> s.pme_step >> s.pme_value;
        else if (key == "save_gb")
            w >> s.gb_step >> s.gb_value;
    }
}

// Returns the energy without lambda; callers that need the coupled value multiply it themselves.
// With k = 2 and an offset of (1, 2, 2) the squared distance is 9 and the result 9.
double restraint_energy(const double* x) {
    if (lib.s.atom < 1)
        return 0;
    const double* r = x + 3 * (lib.s.atom - 1);
    double d2 = 0;
    for (int a = 0; a < 3; ++a)
        d2 += (r[a] - lib.s.r0[a]) * (r[a] - lib.s.r0[a]);
    return 0.5 * lib.s.k * d2;
}

// Reports the current values of the shared switches, with -1 for one that is not shared. A value
// set during a force call therefore shows up in the next attempt's log line.
std::string switches() {
    int32_t *pme = nullptr, *gb = nullptr;
    zund_loader_saved_switches(&pme, &gb);
    return " saved_pme=" + std::to_string(pme ? *pme : -1) +
           " saved_gb=" + std::to_string(gb ? *gb : -1);
}

} // namespace

LIBRARY_EXPORT void c_zund_init_(int32_t* natom, int32_t* nres, int32_t* nmol, int32_t* ipres,
                                 int32_t* nsp, double* mass, char* atom_names, char* residue_names,
                                 int32_t* ntypes, double* cut, int32_t* iac, int32_t* ico,
                                 double* charge, double* x, double* f, double* v, double* box,
                                 double* cn1, double* cn2, double* lambdamol, double* lambdarest,
                                 double* softcore_scale, double* beta, int32_t* zero, int32_t* one,
                                 int32_t* nstlim, int32_t* numex, int32_t* natex, char* paramfile,
                                 char* logfile, char* model_infile, char* model_outfile,
                                 int32_t* zero_last, size_t atom_names_len,
                                 size_t residue_names_len, size_t paramfile_len, size_t logfile_len,
                                 size_t model_infile_len, size_t model_outfile_len) {
    const std::string log = text_of(logfile, logfile_len);
    const std::string param = text_of(paramfile, paramfile_len);
    // The old log has to be closed before the state is reset, since the reset drops the only
    // pointer to it.
    if (lib.log != nullptr)
        std::fclose(lib.log);
    lib = State{};
    lib.log = std::fopen(log.empty() ? "zund.log" : log.c_str(), "w");
    // Must follow the reset, which would wipe the settings, and precede the seeding and the
    // coupling values below, which use them.
    read_settings(param.empty() ? "zund.param" : param);
    lib.natom = *natom;
    lib.random.seed(lib.s.seed);
    lib.lambdamol = lambdamol;
    *lambdamol = *lambdarest = lib.s.lambda;
    *softcore_scale = 1.0;
    // An atom number outside the system leaves the mass at 0, which the log then shows.
    if (lib.s.atom >= 1 && lib.s.atom <= *natom)
        lib.mass = mass[lib.s.atom - 1];
    // Sums over all atoms make the log depend on the whole charge and exclusion-count arrays, not
    // just on their first entries.
    double charges = 0;
    long exclusions = 0;
    for (int i = 0; i < *natom; ++i) {
        charges += charge[i];
        exclusions += numex[i];
    }
    std::ostringstream o;
    // The name arrays are read as fixed fields of four characters without a NUL. The index into
    // ipres is the residue count itself, so that array needs one entry more than there are
    // residues.
    o << "init natom=" << *natom << " nres=" << *nres << " nmol=" << *nmol
      << " ipres_last=" << ipres[*nres] << " nsp_first=" << nsp[0]
      << " mass_first=" << real(mass[0]) << " atom_first=" << std::string(atom_names, 4)
      << " residue_last=" << std::string(residue_names + 4 * (*nres - 1), 4)
      << " ntypes=" << *ntypes << " cut=" << real(*cut) << " iac_last=" << iac[*natom - 1]
      << " ico_first=" << ico[0] << " charge_sum=" << real(charges) << " x_first=" << triple(x)
      << " f_first=" << triple(f) << " v_first=" << triple(v) << " box=" << triple(box)
      << " cn1_first=" << real(cn1[0]) << " cn2_first=" << real(cn2[0]) << " beta=" << real(*beta)
      << " constants=" << *zero << "," << *one << "," << *zero_last << " nstlim=" << *nstlim
      << " exclusions=" << exclusions << " natex_first=" << natex[0] << " paramfile=" << param
      << " logfile=" << log << " model_infile=" << text_of(model_infile, model_infile_len)
      << " model_outfile=" << text_of(model_outfile, model_outfile_len)
      << " restrained_mass=" << real(lib.mass) << " lengths=" << atom_names_len << ","
      << residue_names_len << "," << paramfile_len << "," << logfile_len << "," << model_infile_len
      << "," << model_outfile_len << switches();
    line(o.str());
}

LIBRARY_EXPORT void c_zund_mcattempt_(double* x, double* f, double* v, double* box,
                                      double* base_epot, int32_t* mc_done, double* beta,
                                      double* base_evdw, double* base_eelec) {
    // Counted before use, so attempts start at 1 and an interval of 3 moves the atom on attempts
    // 3, 6 and 9.
    ++lib.attempts;
    // With no restrained atom in range, the log shows atom 1 instead.
    const int atom = lib.s.atom >= 1 && lib.s.atom <= lib.natom ? lib.s.atom : 1;
    double* r = x + 3 * (atom - 1);
    std::ostringstream o;
    // Written before any trial move, so these are the coordinates as received; the position after
    // the decision is appended as "to".
    o << "mcattempt attempt=" << lib.attempts << " x=" << triple(r)
      << " v=" << triple(v + 3 * (atom - 1)) << " f=" << triple(f + 3 * (atom - 1))
      << " box=" << triple(box) << " beta=" << real(*beta) << switches();
    *mc_done = 0;
    *base_epot = restraint_energy(x);
    *base_evdw = *base_eelec = 0;
    if (lib.s.atom >= 1 && lib.s.move_every > 0 && lib.attempts % lib.s.move_every == 0) {
        std::uniform_real_distribution<double> step(-lib.s.move_size, lib.s.move_size);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double before = restraint_energy(x);
        double old[3];
        for (int a = 0; a < 3; ++a) {
            old[a] = r[a];
            r[a] += step(lib.random);
        }
        // Only the restraint changes with the move, so its energy difference scaled by the current
        // lambda is the whole change the test needs.
        const double change = *lib.lambdamol * (restraint_energy(x) - before);
        // A move that does not raise the energy is kept without drawing a number, so how far the
        // generator advances depends on earlier outcomes. For a rise of 2 at beta 1.5 the chance
        // of keeping it is exp(-3), about 0.05.
        const bool kept = change <= 0 || unit(lib.random) < std::exp(-*beta * change);
        // Restores the saved coordinates rather than subtracting the step, which could leave
        // rounding differences.
        if (!kept)
            for (int a = 0; a < 3; ++a)
                r[a] = old[a];
        *mc_done = kept ? 1 : 0;
        o << " moved=" << (kept ? 1 : 0) << " to=" << triple(r);
    }
    line(o.str());
}

LIBRARY_EXPORT void c_zund_forces_(double* x, double* f, double* box, double* dvdl, double* epot,
                                   double* zero, double* beta, int32_t* step, int32_t* zero_i,
                                   int32_t* natom, int32_t* calc_velmo) {
    const int atom = lib.s.atom >= 1 && lib.s.atom <= *natom ? lib.s.atom : 1;
    double* fa = f + 3 * (atom - 1);
    std::ostringstream o;
    // Records the forces before the restraint is added; "f_after" below gives the same atom's
    // forces at the end of the call.
    o << "forces step=" << *step << " epot=" << real(*epot) << " zero=" << real(*zero)
      << " beta=" << real(*beta) << " zero_i=" << *zero_i << " natom=" << *natom
      << " calc_velmo=" << *calc_velmo << " x=" << triple(x + 3 * (atom - 1))
      << " box=" << triple(box) << " f=" << triple(fa);
    *dvdl = 0;
    // Adds minus the gradient of the coupled energy to the forces already present. That energy is
    // linear in lambda, so its derivative is the plain restraint energy, whatever lambda is.
    if (lib.s.atom >= 1) {
        const double* r = x + 3 * (atom - 1);
        for (int a = 0; a < 3; ++a)
            fa[a] -= *lib.lambdamol * lib.s.k * (r[a] - lib.s.r0[a]);
        *dvdl = restraint_energy(x);
    }
    // Comes after the restraint and hits the x component of atom 1, so "f_after" shows the NaN
    // only when atom 1 is the one logged.
    if (*step == lib.s.nan_step)
        f[0] = std::nan("");
    // Fetched on each call because the engine may share or withdraw the switches between calls; a
    // switch that is not shared is left out.
    int32_t *pme = nullptr, *gb = nullptr;
    zund_loader_saved_switches(&pme, &gb);
    if (*step == lib.s.pme_step && pme != nullptr)
        *pme = lib.s.pme_value;
    if (*step == lib.s.gb_step && gb != nullptr)
        *gb = lib.s.gb_value;
    o << " f_after=" << triple(fa) << " dvdl=" << real(*dvdl);
    line(o.str());
}
