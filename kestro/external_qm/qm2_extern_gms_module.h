// QM energies and gradients from GAMESS: the &gms option group, the program's input file (QM
// atoms only: no point charges go to the program), one run of `rungms` per step (in ./<id>/ for
// a bead), the energy and gradients of its punch file and, on request, the dipole and CHELPG
// charges of its output.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_gms_module {

struct Gms_nml_type {
    Fixed_text<20> basis{"6-31G*"};
    Fixed_text<20> method{"BP86"};
    Fixed_text<20> gms_version{"00"};
    double scf_conv = 1.0e-6;
    std::int32_t nrad = 96;
    std::int32_t nleb = 590;
    std::int32_t maxit = 50;
    std::int32_t num_threads = 1;
    std::int32_t ntpr = 0;
    std::int32_t mwords = 50;
    std::int32_t debug = 0;
    bool chelpg = false;
    bool dipole = false;
    bool use_template = false;
};

// The files of one step; `workdir` is "./<id>/" for a bead and empty otherwise.
struct File_names {
    std::string inp, out, dat, log, dip, chg, tpl, workdir;
};
File_names file_names(std::string_view id);

// One step: energy in kcal/mol, gradients on the QM atoms in kcal/(mol·Å) (zero when
// do_gradient is false); the point charges get no gradient.
void get_gms_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t qmcharge, std::int32_t spin);

// Reads the &gms group from unit 5 over the defaults (ntpr defaulting to the run's); stops on a
// read error, on the refused charge and spin keys and on values the input cannot hold.
void get_namelist(std::int32_t ntpr, Gms_nml_type& nml);
void print_namelist(const Gms_nml_type& nml);

// The shell command that one step's run stands for (the run itself goes without a shell).
std::string command_text(const File_names& f, const Gms_nml_type& nml);

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Gms_nml_type& nml,
                   bool do_gradient, std::int32_t qmcharge, std::int32_t spin);

// Energy (hartree) and gradients (hartree/bohr) from the punch file; the dipole (Debye) and the
// CHELPG charges from the output file when asked for. Stops when a file, a block or a number the
// step needs is missing.
void read_results(const std::string& datfile, const std::string& outfile, bool chelpg,
                  bool do_dipole, std::int32_t nqmatoms, const Fixed_text<20>& method, double& escf,
                  std::span<double> dxyzqm, std::array<double, 3>& dipxyz, double& dipole,
                  std::span<double> charges, bool do_gradient, int debug);

// A new run in this process: the next call reads the options again.
void reset();

} // namespace kestro::qm2_extern_gms_module
