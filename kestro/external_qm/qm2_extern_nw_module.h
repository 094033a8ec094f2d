// QM energies and gradients from NWChem: the &nw option group, the program's input file, one
// run of the program per step (in ./<id>/ for a bead), its log and point-charge gradient file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_nw_module {

struct Nw_nml_type {
    Fixed_text<20> method{"BLYP"};
    Fixed_text<20> basis{"6-31G*"};
    Fixed_text<20> guess{"read"};
    std::int32_t scf_conv = 8;
    std::int32_t ntpr = 0;
    std::int32_t num_threads = 1;
    std::int32_t debug = 0;
};

// One step: energy in kcal/mol, gradients in kcal/(mol·Å) (zero when do_gradient is false).
void get_nw_forces(bool do_gradient, std::int32_t ntpr, std::string_view id,
                   const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult);

// Reads the &nw group from unit 5 over the defaults (ntpr defaulting to the run's); stops on a
// read error, on the refused charge and spin keys and on values the input cannot hold.
void get_namelist(std::int32_t ntpr, Nw_nml_type& nml);
void print_namelist(const Nw_nml_type& nml);

void write_inpfile(std::string_view inpfile, const Qm_engine_call& call, const Nw_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult);

// Energy (hartree) and gradients (hartree/bohr) from the log and the point-charge gradient file;
// stops when the energy, the gradient block or a point charge's line is missing.
void read_results(const Nw_nml_type& nml, std::string_view logfile, std::string_view bqfile,
                  std::int32_t nqmatoms, double& escf, std::span<double> dxyzqm,
                  std::int32_t nclatoms, std::span<double> dxyzcl, bool do_gradient, int debug);

// A new run in this process: the next call reads the options again.
void reset();

} // namespace kestro::qm2_extern_nw_module
