// Settings of the external-potential programs (the extpot group), their set-up and the outside
// calls the per-step terms make.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::external_module {

inline Fixed_text<256> extprog, json, outfprefix, keywords;
inline Fixed_text<80> method, basis;
inline std::int32_t charge = 0, mult = 1;

// The program chosen by extprog (compared in capitals).
enum class Program { none, tovk, mbx, zarku };
inline Program program = Program::none;
inline std::vector<std::int32_t> atomic_numbers; // per atom, for the QM programs

// The outside libraries, reached through these so tests can record the calls. The defaults are
// libtovk and the QM engine's job interface (Å in; hartree and hartree/bohr out).
struct Outside_calls {
    int (*tovk_init)(const char* path);
    void (*tovk_frccalc)(const double* crd, double* frc, double* ene);
    void (*set_job)(std::string_view prefix, Fixed_text<256>& line, int natom,
                    std::span<const int> atomic_numbers, bool reuse_dm, int& ierr);
    void (*energy_gradients)(std::span<const double> crd, double& energy,
                             std::span<double> gradient, int& ierr);
    void (*delete_job)(int& ierr);
    bool (*job_open)();
};
Outside_calls library_calls();
inline Outside_calls outside = library_calls();

// Reads the extpot group from unit 5 and sets up the program it names.
void external_init(std::int32_t* ix, Word4* ih, double* x);

// The QM job keyword line of the group's settings.
std::string zarku_keyword_line();

// Ends the QM job of a ZARKU run.
void external_cleanup();

// The term of the force routine: the program's energy (kcal/mol) and its forces added to f, in
// a run without (gb) and with (pme) a periodic box.
void gb_external(const double* x, double* f, double& e);
void pme_external(const double* x, double* f, double& e);

} // namespace kestro::external_module
