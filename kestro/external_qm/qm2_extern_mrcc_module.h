// QM energies and gradients from MRCC: the &mrcc option group (with the atom lists of an
// embedded region and of a core region inside it), MRCC's input file with the QM atoms and the
// point charges, one run of its driver per gradient step (in ./<id>/ for a bead) and the data
// file it leaves: energy, self energy of the charges, QM gradients, field at the charges, dipole.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_extern_mrcc_module {

struct Mrcc_nml_type {
    Fixed_text<20> calc{"SCF"};
    Fixed_text<20> dft{"off"};
    Fixed_text<20> basis{"6-31G*"};
    Fixed_text<50> mem{"256MB"};
    Fixed_text<20> embed{"off"};
    Fixed_text<20> corembed{"off"};
    std::vector<std::int32_t> embedatoms;    // sorted; only when the region is on
    std::vector<std::int32_t> corembedatoms; // sorted; only when the region is on
    std::int32_t nmo_embed = 0;
    std::int32_t nmo_corembed = 0;
    std::int32_t nprintlog = 0;
    std::int32_t ntpr = 0;
    std::int32_t debug = 0;
    std::int32_t verbosity = 2;
    bool use_template = false;
    bool do_dipole = false;
};

// The files of one call; `workdir` is "./<id>/" for a bead (where MRCC runs and leaves its log
// and data file) and empty otherwise.
struct File_names {
    std::string inp, log, dip, dat, tpl, workdir;
};
File_names file_names(std::string_view id);

// True when the text switches its region on: anything but exactly "off".
bool is_on(const Fixed_text<20>& text);

// One call: energy in kcal/mol, gradients on the QM atoms and the point charges in
// kcal/(mol·Å), zero when do_gradient is false.
void get_mrcc_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                     const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult);

// Reads the &mrcc group from unit 5 over the defaults and checks the atom lists against the QM
// region's first nquant atom numbers (`iqmatoms`); stops on any refused value.
void get_namelist(std::int32_t ntpr, std::span<const std::int32_t> iqmatoms, Mrcc_nml_type& nml);

// The positions in `iqmatoms` (1-based, ascending, comma-separated) of the region's atoms.
std::string embed_list(std::span<const std::int32_t> iqmatoms,
                       const std::vector<std::int32_t>& region);

void print_namelist(const Mrcc_nml_type& nml);

// MRCC's input file (after the template's lines in template mode).
void write_inpfile(const File_names& f, const Qm_engine_call& call, const Mrcc_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult);

// The data file: energy less the self energy of the charges (hartree), QM gradients
// (hartree/bohr) and fields at the charges (atomic units) when do_gradient, the dipole when
// do_dipole. A missing item the call needs stops, naming file and item.
void read_results(const std::string& datfile, bool do_gradient, bool do_dipole,
                  const Qm_engine_call& call, std::array<double, 3>& dipxyz, double& dipole);

// A new run in this process: the next call reads the options again.
void reset();

} // namespace kestro::qm2_extern_mrcc_module
