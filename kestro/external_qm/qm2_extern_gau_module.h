// QM energies and gradients from Gaussian: the &gau option group, the program's input file, one
// run of the program and one of its checkpoint formatter per step (in ./<id>/ for a bead), the
// formatted checkpoint file and, with point charges, the log's self energy and field lines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_gau_module {

struct Gau_nml_type {
    Fixed_text<20> method{"BLYP"};
    Fixed_text<20> basis{"6-31G*"};
    Fixed_text<50> mem{"256MB"};
    Fixed_text<20> executable;
    Fixed_text<20> guess{"read"};
    Fixed_text<20> charge_analysis{"NONE"};
    std::int32_t scf_conv = 8;
    std::int32_t ntpr = 0;
    std::int32_t num_threads = 1;
    std::int32_t debug = 0;
    bool dipole = false;
    bool use_template = false;
    bool keep_files = false;
};

// The files of one step; `workdir` is empty in ordinary runs, "./<id>/" for a bead.
struct File_names {
    std::string inp, log, chk, fchk, dip, chg, tpl, workdir;
};
File_names file_names(std::string_view id);

// What one step reads back. The dipole (Debye) and the Mulliken charges are there only when
// their records were found.
struct Results {
    std::array<double, 3> dipxyz{0, 0, 0};
    double dipole = 0;
    bool have_dipole = false;
    std::vector<double> mulliken;
    bool have_mulliken = false;
    double self_energy = 0;
};

// One step: energy in kcal/mol, gradients in kcal/(mol·Å) (zero when do_gradient is false).
void get_gau_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult);

// Reads the &gau group from unit 5 over the defaults (ntpr defaulting to the run's); stops on a
// read error, on the refused charge and spin keys and on values the run cannot use.
void get_namelist(std::int32_t ntpr, Gau_nml_type& nml);
void print_namelist(const Gau_nml_type& nml);

// The program to run: `executable`, else the first of g16, g09 and g03 found.
std::string choose_program(const Gau_nml_type& nml, std::string_view id);

// The shell command that the two runs of one step stand for, as the run log shows it.
std::string command_text(const File_names& f, std::string_view program);

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Gau_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult);

// Energy (hartree, less the charges' self energy), QM gradients (hartree/bohr) and the field at
// each point charge (atomic units, in dxyzcl) from the formatted checkpoint file and the log;
// stops when a file, a record or a number the step needs is missing.
void read_results(std::string_view logpath, std::string_view fchkpath, std::int32_t nqmatoms,
                  double& escf, std::span<double> dxyzqm, std::int32_t nclatoms,
                  std::span<double> dxyzcl, Results& results, bool mulliken, bool do_gradient,
                  int debug);

// A new run in this process: the next call reads the options again.
void reset();

} // namespace kestro::qm2_extern_gau_module
