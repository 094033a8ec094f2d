// QM energies and gradients from Q-Chem: the &qc option group, the program's input file with the
// QM atoms and the point charges, one run of the program per step (in ./<id>/ for a bead), the
// energy from its log and the QM gradients and the field at the charges from its efield.dat.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_qc_module {

struct Qc_nml_type {
    Fixed_text<20> method;
    Fixed_text<20> basis;
    Fixed_text<20> aux_basis;
    Fixed_text<20> exchange;
    Fixed_text<20> correlation;
    Fixed_text<20> scf_guess{"read"};
    std::int32_t scf_conv = 6;
    std::int32_t debug = 0;
    std::int32_t ntpr = 0;
    std::int32_t num_mpi_prcs = 1;
    std::int32_t num_threads = 1;
    bool dipole = false;
    bool use_template = false;
};

// The files of one call; `prefix` is "./<id>/" for a bead (where Q-Chem runs and leaves its
// log and efield.dat) and empty otherwise.
struct File_names {
    std::string inp, log, sav, dip, tpl, field, prefix;
};
File_names file_names(std::string_view id);

// One step: energy in kcal/mol, gradients in kcal/(mol·Å) (zero when do_gradient is false).
void get_qc_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                   const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult);

// Reads the &qc group from unit 5 over the defaults (ntpr defaulting to the run's) and completes
// the method, basis and auxiliary basis; stops on a read error and on refused values.
void get_namelist(std::int32_t ntpr, Qc_nml_type& nml);
void print_namelist(const Qc_nml_type& nml);

// Q-Chem's input file; the template's lines are appended to the $rem section when asked.
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Qc_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult);

// The energy (hartree, less the charge-charge energy) from the log, and from the field file the
// field at each point charge (atomic units) into dxyzcl and the QM gradients (hartree/bohr).
// A missing file, energy or line stops.
void read_results(const std::string& logfile, const std::string& fieldfile, std::int32_t nqmatoms,
                  double& escf, std::span<double> dxyzqm, std::int32_t nclatoms,
                  std::span<double> dxyzcl);

// A new run in this process: the next call reads the options again.
void reset();

} // namespace kestro::qm2_extern_qc_module
