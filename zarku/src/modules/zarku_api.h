// The in-process job interface: a host sets up one QM job, asks for the energy (and gradients)
// of the QM atoms at a new geometry in the field of point charges as often as it likes, and
// deletes the job. Positions come in Å and charges in e; the energy goes back in hartree and the
// gradients in hartree/bohr. The job writes the same output file as a stand-alone run.
//
// Failures end the job through the engine's fatal exit (the output file gets the message and the
// error-termination line); every entry hands back ierr 0.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/export.h"
#include "lib/fixed_text.h"

namespace zarku::zarku_api_module {

// Length of the host's keyword line.
inline constexpr std::size_t keyword_line_length = 256;
using Host_keywords = kestro::Fixed_text<keyword_line_length>;

// Copying copies every array.
struct Zarku_api_type {
    bool api_mode = false;
    bool first_step = true; // the next step runs the molecule set-up and initial guess
    int step = 1;           // number of the next step
    int natoms = 0;
    int ntypes = 0;
    int nptchg = 0;                   // point charges of the current step
    std::vector<int> atom_type_ids;   // ntypes distinct atomic numbers, first appearance first
    std::vector<int> atomic_numbers;  // natoms
    std::vector<double> coords;       // 3 x natoms, Å, as the host passed them
    std::vector<double> ptchg_coords; // 4 x nptchg (x, y, z Å, charge e); during a step only
    Host_keywords keywd = nul_line(); // the host's keyword line, capitals
    bool has_keywd = false;           // keywd is a usable keyword line
    kestro::Fixed_text<80> fqin;      // input-file name: the prefix and ".in"
    std::string report;               // the report this job holds the lock of; empty: none
    bool reuse_dm = true;
    bool steps_need_gradient = false; // a job of set_zarku_job: its card asks for the gradient
    bool gradient_added = false;      // the card asked for none, and GRADIENT was added to it
    double tot_ene = 0.0;             // hartree
    std::vector<double> gradient;     // 3 x natoms, hartree/bohr
    std::vector<double> ptchg_grad;   // 3 x nptchg; during an energy-and-gradient step only

    static Host_keywords nul_line() {
        Host_keywords t;
        t.c.fill('\0');
        return t;
    }
};

// The job of the process.
KESTRO_EXPORT extern Zarku_api_type zarku_api;

// Sets up the job: `file_prefix` names the files (trailing blanks dropped; the prefix and ".in"
// must fit 80 characters), `keywords` is turned into capitals in place and is the job's keyword
// line when it holds "HF", or "DFT" together with "BASIS=" (else the keywords come from the
// first line of <prefix>.in); `atomic_numbers` holds the natoms elements (0 to 92); `reuse_dm`
// keeps the density of one step as the next one's guess. Refuses an MP2 card (the step
// returns no correlation energy) and a second set-up while a job is open. A card that asks for no
// gradient (none of GRADIENT, FORCE, OPT) gets GRADIENT, with a warning in the job's report and
// `gradient_added` set: every step returns the gradients.
KESTRO_EXPORT void set_zarku_job(std::string_view file_prefix, Host_keywords& keywords, int natoms,
                                 std::span<const int> atomic_numbers, bool reuse_dm, int& ierr);

// One step: `coords` 3 x natoms in Å, nptchg point charges in `xc_coord` (x, y, z Å and charge
// e each); returns the energy, the QM gradients (3 x natoms) and, when nptchg > 0, the point
// charges' gradients (3 x nptchg; untouched otherwise).
KESTRO_EXPORT void get_zarku_energy_gradients(std::span<const double> coords, int nptchg,
                                              std::span<const double> xc_coord, double& energy,
                                              std::span<double> gradients,
                                              std::span<double> ptchggrad, int& ierr);

// The same step, returning the energy only.
KESTRO_EXPORT void get_zarku_energy(std::span<const double> coords, int nptchg,
                                    std::span<const double> xc_coord, double& energy, int& ierr);

// Ends the job: the shutdown with its timing report and termination line, the output file
// closed, the job's arrays freed.
KESTRO_EXPORT void delete_zarku_job(int& ierr);

// The step proper on the record's coordinates and point charges.
void run_zarku(int& ierr);

// Point-charge arrays of the job, molecule and SCF records for the record's nptchg.
void allocate_point_charge(bool want_gradient, int& ierr);

// True while a job is set up and not yet shut down.
KESTRO_EXPORT bool job_is_open();
// Called by the shutdown (deletion or a fatal exit): the job is no longer open.
void job_ended();

} // namespace zarku::zarku_api_module
