// The free-energy library's three entry points, over a library loaded at run time. A library
// exports them under exactly the names below with these argument lists: every regular argument
// by address; texts as character arrays, whose lengths follow the regular arguments of the set-up
// call by value (atom names, residue names, then the four file names counting their NUL).
//
// The engine shares two switches with the library through the loader: a saved Ewald switch and a
// saved solvent model, which the library may set and the engine restores after a step.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ZUND_LOADER_EXPORT __attribute__((visibility("default")))

extern "C" {

typedef void (*zund_init_fn)(int32_t* natom, int32_t* nres, int32_t* nmol, int32_t* ipres,
                             int32_t* nsp, double* mass, char* atom_names, char* residue_names,
                             int32_t* ntypes, double* cut, int32_t* iac, int32_t* ico,
                             double* charge, double* x, double* f, double* v, double* box,
                             double* cn1, double* cn2, double* lambdamol, double* lambdarest,
                             double* softcore_scale, double* beta, int32_t* zero, int32_t* one,
                             int32_t* nstlim, int32_t* numex, int32_t* natex, char* paramfile,
                             char* logfile, char* model_infile, char* model_outfile,
                             int32_t* zero_last, size_t atom_names_len, size_t residue_names_len,
                             size_t paramfile_len, size_t logfile_len, size_t model_infile_len,
                             size_t model_outfile_len);
typedef void (*zund_mcattempt_fn)(double* x, double* f, double* v, double* box, double* base_epot,
                                  int32_t* mc_done, double* beta, double* base_evdw,
                                  double* base_eelec);
typedef void (*zund_forces_fn)(double* x, double* f, double* box, double* dvdl, double* epot,
                               double* zero, double* beta, int32_t* step, int32_t* zero_i,
                               int32_t* natom, int32_t* calc_velmo);
#define ZUND_INIT "c_zund_init_"
#define ZUND_MCATTEMPT "c_zund_mcattempt_"
#define ZUND_FORCES "c_zund_forces_"

struct Zund_entry_points {
    zund_init_fn init;
    zund_mcattempt_fn mcattempt;
    zund_forces_fn forces;
};

// Opens the library at `path` (once per path; another path replaces it). 0 on success; 1 on
// failure, with the reason in zund_loader_error().
ZUND_LOADER_EXPORT int zund_loader_open(const char* path);
ZUND_LOADER_EXPORT const char* zund_loader_error(void);
// The entry points of the open library, or null.
ZUND_LOADER_EXPORT const struct Zund_entry_points* zund_loader_entry_points(void);

// The engine's saved switches (null until the engine shares them).
ZUND_LOADER_EXPORT void zund_loader_share_switches(int32_t* save_pme, int32_t* save_gb);
ZUND_LOADER_EXPORT void zund_loader_saved_switches(int32_t** save_pme, int32_t** save_gb);
}
