// QM energies and gradients from ADF or its DFTB module: the &adf option group, the program's
// input file (QM atoms only: no point charges go to the program), one run per step reading the
// input on its standard input (in ./<id>/ for a bead), the energy, gradients and dipole of its
// binary result file, which is kept for the next step's restart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_adf_module {

struct Adf_nml_type {
    Fixed_text<20> xc{"GGA BLYP"};
    Fixed_text<20> basis{"DZP"};
    Fixed_text<20> core{"None"};
    Fixed_text<20> fit_type;
    Fixed_text<20> guess{"read"};
    double integration = -1.0;
    double scf_conv = 1.0e-6;
    std::int32_t scf_iter = 50;
    std::int32_t ntpr = 0;
    std::int32_t num_threads = 0;
    std::int32_t linear_scaling = -1;
    std::int32_t debug = 0;
    bool use_dftb = false;
    bool oldgradients = false;
    bool dipole = false;
    bool exactdensity = false;
    bool use_template = false;
    Fixed_text<20> beckegrid;
    Fixed_text<20> zlmfit;
};

// The files of one step; `workdir` is "./<id>/" for a bead and empty otherwise. `result` and
// `kept` are the program's result file and its copy for the next step, without the directory.
struct File_names {
    std::string inp, out, dip, tpl, tpl_bak, result, kept, workdir;
};
File_names file_names(std::string_view id, bool use_dftb);

// The DFTB parameter set named on the ResourcesDir line: the configured parameter directory
// followed by "/mio-1-1".
std::string dftb_resources();

// One step: energy in kcal/mol, gradients on the QM atoms in kcal/(mol·Å) (zero when
// do_gradient is false); the point charges get no gradient.
void get_adf_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                    const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult);

// Reads the &adf group from unit 5 over the defaults (ntpr defaulting to the run's); stops on a
// read error, on the refused charge and spin keys, on conflicting fit or grid options, on switch
// values other than 0 and 1 and on values the input cannot hold.
void get_namelist(std::int32_t ntpr, Adf_nml_type& nml);
void print_namelist(const Adf_nml_type& nml);

// The shell command that one step's run stands for (the run itself goes without a shell).
std::string command_text(const File_names& f, const Adf_nml_type& nml);

// Appends the step's input to f.inp (from the template in template mode); the first call of a
// run writes the first input (basis block, unprocessed template), later ones the restart and
// fragment lines.
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Adf_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult);

// The template without its BASIS block (a "GRADIENT" line appended when do_gradient).
void copy_template(const std::string& tplfile, const std::string& bakfile, bool do_gradient,
                   int debug);

// A new run in this process: the next call reads the options again and writes a first input.
void reset();

} // namespace kestro::qm2_extern_adf_module
