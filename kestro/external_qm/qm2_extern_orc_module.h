// QM energies and gradients from ORCA: the &orc option group, the program's input, coordinate and
// point-charge files, one run of the program per step (in ./<id>/ for a bead), its gradient
// files and, for dipoles and energy-only steps, its standard output.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_orc_module {

struct Orc_nml_type {
    Fixed_text<20> basis{"SV(P)"};
    Fixed_text<20> cbasis{"NONE"};
    Fixed_text<20> jbasis{"NONE"};
    Fixed_text<20> method{"blyp"};
    Fixed_text<20> convkey{"verytightscf"};
    Fixed_text<20> guess{"read"};
    std::int32_t scfconv = -1;
    std::int32_t grid = 4;
    std::int32_t finalgrid = 6;
    std::int32_t maxiter = 100;
    std::int32_t maxcore = 1024;
    std::int32_t ntpr = 0;
    std::int32_t num_threads = 1;
    std::int32_t debug = 0;
    bool dipole = false;
    bool use_template = false;
};

// The files of one step; `id` is the trimmed bead id (empty in ordinary runs).
struct File_names {
    std::string inp, dat, gbw, dip, xyz, pc, tpl, engrad, pcgrad, workdir;
};
File_names file_names(std::string_view id);

// One step: energy in kcal/mol, gradients in kcal/(mol·Å) (zero when do_gradient is false).
void get_orc_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult);

// Reads the &orc group from unit 5 over the defaults (ntpr defaulting to the run's); stops on a
// read error, on the refused charge and spin keys and on values the input cannot hold.
void get_namelist(std::int32_t ntpr, Orc_nml_type& nml);
void print_namelist(const Orc_nml_type& nml);

// The shell command that the run of one step stands for, as the run log shows it;
// `carry_orbitals`: a bead's orbital file goes into its directory with the inputs.
std::string command_text(const File_names& f, bool point_charges, bool carry_orbitals,
                         const Orc_nml_type& nml, std::string_view orca_path);

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Orc_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult);

// Energy (hartree), gradients (hartree/bohr) and the dipole (Debye) from the gradient files and
// the standard output; stops when a file, a record or a number the step needs is missing.
void read_results(std::string_view outfile, std::string_view base, std::int32_t nqmatoms,
                  std::int32_t nclatoms, double& escf, std::span<double> dxyzqm,
                  std::span<double> dxyzcl, std::array<double, 3>& dipxyz, double& dipole,
                  bool do_gradient, bool do_dipole, int debug);

// A new run in this process: the next call reads the options again.
void reset();

} // namespace kestro::qm2_extern_orc_module
