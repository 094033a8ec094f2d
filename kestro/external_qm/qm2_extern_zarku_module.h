// QM energies and gradients from the suite's QM engine run as a separate program: the &zarku
// option group of an EXTERN QM theory (the in-process road reads the same group into its own
// record), the engine's job file with the QM atoms and the point charges, one run of the
// program per step (behind an optional launcher, in ./<id>/ for a bead), and its output file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/qmmm/disabled_engines.h"
#include "lib/fixed_text.h"
#include "lib/run_files.h"

namespace kestro::qm2_extern_zarku_module {

struct Zarku_nml_type {
    Fixed_text<40> method{"BLYP"};
    Fixed_text<20> basis{"6-31G"};
    Fixed_text<100> executable{"zarku"};
    Fixed_text<100> do_parallel;
    std::int32_t scf_cyc = 200;
    double denserms = 1.0e-6;
    std::int32_t ntpr = 0;
    std::int32_t debug = 0;
    bool dipole = false;
    bool use_template = false;
};

// The files of one call; `prefix` is "./<id>/" for a bead (where the engine runs and writes its
// output) and empty otherwise.
struct File_names {
    std::string inp, out, dip, tpl, prefix;
};
File_names file_names(std::string_view id);

// The files a step writes, with their roles: the job file, the dipole file, the program's report
// and the two copies moved aside ("old."). The program locks its report itself: the run's lock
// of it goes before the first program run.
std::vector<run_files::Run_file> step_files(std::string_view id);

// One step: energy in kcal/mol, gradients in kcal/(mol·Å) (zero when do_gradient is false).
void get_zarku_forces(bool do_gradient, std::int32_t nstep, std::int32_t ntpr, std::string_view id,
                      const Qm_engine_call& call, std::int32_t charge, std::int32_t spinmult);

// Reads the &zarku group from unit 5 over the defaults (ntpr defaulting to the run's); stops on
// a read error and on refused values.
void get_namelist(std::int32_t ntpr, Zarku_nml_type& nml);
void print_namelist(const Zarku_nml_type& nml);

// The launcher words of `do_parallel` (none when blank); a word that is not plain stops.
std::vector<std::string> launcher_words(const Zarku_nml_type& nml);

// The job's keyword line: the template's first line, or the one built from the options.
std::string keyword_line(const File_names& f, const Zarku_nml_type& nml, bool do_gradient,
                         std::int32_t nclatoms, std::int32_t charge, std::int32_t spinmult);

void write_inpfile(const File_names& f, const Qm_engine_call& call, const Zarku_nml_type& nml,
                   bool do_gradient, std::int32_t charge, std::int32_t spinmult);

// Energy (hartree), gradients (hartree/bohr) and dipole (Debye) from the engine's output. With
// gradients the output must reach its dipole block; an energy-only output may end after its
// energy line. A missing energy, gradient block or line stops.
void read_results(const std::string& outfile, std::int32_t nqmatoms, double& escf,
                  std::span<double> dxyzqm, std::int32_t nclatoms, std::span<double> dxyzcl,
                  std::array<double, 3>& dipxyz, double& dipole, bool do_gradient, int debug);

// A new run in this process: the next call reads the options and chooses the program again.
void reset();

} // namespace kestro::qm2_extern_zarku_module
