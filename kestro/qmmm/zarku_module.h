// The QM region of a QM/MM run handed to the in-process QM engine: its option group (zarku),
// the job keyword line, the job opened on the first force call, and the engine's atomic units
// turned into kcal/mol and kcal/(mol Å).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::zarku_module {

struct Zarku_nml_type {
    Fixed_text<256> keywords;
    Fixed_text<256> outfprefix{"zarku"};
    Fixed_text<80> method{"BLYP"};
    Fixed_text<80> basis{"6-31G"};
    Fixed_text<80> export_format; // the group's key "export"
    std::int32_t scf_cyc = 200;
    // Defaults as single-precision values, like the settings they mirror.
    double denserms = static_cast<double>(1.0e-6f);
    double intcutoff = static_cast<double>(1.0e-8f);
    double xccutoff = static_cast<double>(1.0e-8f);
    double gradcutoff = static_cast<double>(1.0e-7f);
    double basiscutoff = static_cast<double>(1.0e-6f);
    bool debug = false;
    bool reuse_dmx = true;
};
inline Zarku_nml_type zarku_nml;

inline bool first_call = true;
inline double au_to_kcal_per_mol = 627.509469433585;
inline double au_to_kcal_per_mol_per_angstrom = 1185.821043013783;

// nqm QM and link atoms at qm_xyz (3 nqm, Å); charge_coords holds x, y, z (Å) and the charge
// (e) of ncharges point charges. Out: escf (kcal/mol), qm_gradient (3 nqm) and mm_gradient
// (3 ncharges) in kcal/(mol Å).
void get_zarku_qmmm_forces(std::int32_t nqm, std::span<const double> qm_xyz,
                           std::span<const std::int32_t> atomic_numbers, std::int32_t ncharges,
                           std::span<const double> charge_coords, double& escf,
                           std::span<double> qm_gradient, std::span<double> mm_gradient,
                           bool use_lyd);

void zarku_input_setting(std::int32_t nqm, std::span<const std::int32_t> atomic_numbers,
                         std::int32_t ncharges);
void read_zarku_nml(Zarku_nml_type& options);
void print_zarku_nml(const Zarku_nml_type& options);
void zarku_finalize();

// The job keyword line of the options for a QM region of total charge qmcharge and
// multiplicity spin among ncharges point charges.
std::string zarku_keyword_line(const Zarku_nml_type& options, std::int32_t qmcharge,
                               std::int32_t spin, std::int32_t ncharges);

// The QM engine's job interface (Å in; hartree and hartree/bohr out), reached through these
// so tests can put stand-ins in its place.
struct Job_calls {
    void (*set_job)(std::string_view prefix, Fixed_text<256>& line, int natoms,
                    std::span<const int> atomic_numbers, bool reuse_dm, int& ierr);
    void (*energy_gradients)(std::span<const double> coords, int nptchg,
                             std::span<const double> charges, double& energy,
                             std::span<double> gradients, std::span<double> charge_gradients,
                             int& ierr);
    void (*delete_job)(int& ierr);
    bool (*job_open)();
};
Job_calls library_job_calls();
inline Job_calls job = library_job_calls();

// Back to the state of a fresh process: the next force call reads the options and opens a job.
void zarku_reset();

} // namespace kestro::zarku_module
