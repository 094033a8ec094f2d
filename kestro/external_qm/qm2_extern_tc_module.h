// QM energies and gradients from TeraChem: the &tc option group, the program's input file, the
// coordinate and point-charge files, one run of the program per step (in ./<id>/ for a bead),
// the energy, gradients, dipoles of its standard output and the Mulliken charges of its
// scratch directory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_tc_module {

struct Tc_nml_type {
    Fixed_text<20> basis{"6-31G"};
    Fixed_text<20> method{"blyp"};
    Fixed_text<20> precision{"mixed"};
    Fixed_text<20> executable{"terachem"};
    Fixed_text<20> dftd{"no"};
    Fixed_text<150> guess{"scr/c0"};
    Fixed_text<20> cis{"no"};
    Fixed_text<20> charge_analysis{"NONE"};
    Fixed_text<150> scrdir{"scr"};
    Fixed_text<20> keep_scr{"yes"};
    Fixed_text<20> scf{"diis"};
    Fixed_text<20> watcheindiis{"no"};
    double threall = 1.0e-11;
    double convthre = 3.0e-5;
    std::int32_t maxit = 100;
    std::int32_t dftgrid = 1;
    std::int32_t ngpus = 0;
    std::vector<std::int32_t> gpuids; // ngpus entries
    std::int32_t cisnumstates = 1;
    std::int32_t cistarget = 1;
    std::int32_t ntpr = 0;
    std::int32_t debug = 0;
    bool recycleinitguess = true;
    bool dipole = false;
    bool use_template = false;
};

inline constexpr std::int32_t max_gpus = 64;

// The files of one step; `workdir` is "./<id>/" for a bead and empty otherwise.
struct File_names {
    std::string inp, dat, dip, chg, xyz, pc, tpl, bak, workdir;
};
File_names file_names(std::string_view id);

// What one run printed, in the program's units (hartree, hartree/bohr, Debye, electrons).
// `dipole`: QM x, y, z, |D|; MM x, y, z, |D|; total x, y, z, |D|.
struct Dipoles {
    std::array<double, 12> dipole{};
    bool found = false; // a dipole line was read
};

// One step: energy in kcal/mol, gradients on the QM atoms and the point charges in
// kcal/(mol·Å) (zero when do_gradient is false).
void get_tc_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                   const Qm_engine_call& call, std::int32_t qmcharge, std::int32_t spin);

// Called when TeraChem is the selected program at the end of a run; nothing to release.
void tc_finalize();

// Reads the &tc group from unit 5 over the defaults (ntpr defaulting to the run's); stops on a
// read error, on the refused charge and spin keys and on values the input cannot hold.
void get_namelist(std::int32_t ntpr, Tc_nml_type& nml);
void print_namelist(const Tc_nml_type& nml);

// " --gpus=" and the ids without separators; empty without GPUs.
std::string gpu_option(const Tc_nml_type& nml);

// The shell command that one step's run stands for (the run itself goes without a shell).
std::string command_text(const File_names& f, const Tc_nml_type& nml, bool charges);

// The input file (after the template's lines when one is used), the coordinate file and, with
// point charges, the point-charge file.
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Tc_nml_type& nml,
                   bool do_gradient, std::int32_t qmcharge, std::int32_t spin, std::int32_t nstep);

// The template's lines up to its first END line (not $END) into the backup.
void copy_template(const File_names& f, int debug);

// Energy, gradients and dipoles from the result file `datfile`; the Mulliken charges from
// `mullfile` when charge_analysis is MULLIKEN. Values whose lines are absent keep theirs. Stops
// when a file, a section or a number the step needs is missing.
void read_results(const std::string& datfile, const std::string& mullfile, std::int32_t nqmatoms,
                  std::int32_t nclatoms, double& escf, std::span<double> dxyzqm,
                  std::span<double> dxyzcl, Dipoles& dipoles, std::span<double> charges,
                  const Fixed_text<20>& charge_analysis, bool do_gradient, int debug);

// A new run in this process: the next call reads the options again.
void reset();

} // namespace kestro::qm2_extern_tc_module
