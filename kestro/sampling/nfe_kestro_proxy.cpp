/*
 * Passes engine state to the biasing layer through small read functions and keeps a few values of
 * its own: the atom names, the replica settings and the bias energies. Most getters read the
 * engine's records at the time of the call, so they follow changes during a run. The replica type,
 * the replica start setting and the atom names are instead what was last remembered, and must be
 * stored before they are asked for. Failed checks are reported on unit 6 and end the run.
 */
#include "kestro/sampling/nfe_kestro_proxy.h"

#include <new>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::nfe_kestro_proxy {
namespace {

constexpr int out = 6;
constexpr std::string_view this_file = nfe_utils::source_name(__FILE__);

// The caller passes __LINE__ itself; taken inside this function it would name this line for every
// failure.
void check(bool cond, int line) {
    if (!cond)
        afailed(this_file, line);
}

} // namespace

// Prints the energies of the latest force evaluation, and nothing at all when the layer is
// switched off.
void nfe_prt(int unit) {
    if (infe == 0)
        return;
    const Nfe_pot_ene_rec& e = nfe_pot_ene;
    units::write(unit, "(' NFE restraints:    SMD  :',f9.3,4x,'PMD  : ',f9.3,4x, 'ABMD : ',f9.3)",
                 {e.smd, e.pmd, e.abmd});
    units::write(unit, "(20x,'BBMD :',f9.3,4x,'STSM : ',f9.3)", {e.bbmd, e.stsm});
    units::write(unit, "(79('='))", {});
}

void afailed(std::string_view file, std::int32_t line) {
    units::write(out, "(/a,a,a,i3,a/)",
                 {nfe_utils::error_prefix, file, ":", line, ": nfe_assert() failed"});
    terminate();
}

void flush_unit(int unit) {
    vxflsh(unit);
}

// Replaces any earlier list with a copy of the natom names, so later lookups do not depend on ih
// staying alive.
void remember_atom_names(std::span<const Fixed_text<4>> ih) {
    atom_names.reset();
    const auto& m = memory_module::memory;
    check(m.natom >= 1, __LINE__);
    // The offset counts from 1: offset 101 with 50 atoms covers indices 100 to 149. The 64-bit sum
    // keeps the range check itself from overflowing.
    const std::int64_t first = static_cast<std::int64_t>(m.atom_name_off) - 1;
    check(first >= 0 && first + m.natom <= static_cast<std::int64_t>(ih.size()), __LINE__);
    try {
        atom_names.emplace(ih.begin() + first, ih.begin() + first + m.natom);
    } catch (const std::bad_alloc&) {
        units::write(out, "(a,a)",
                     {nfe_utils::error_prefix, "out of memory in remember_atom_names()"});
        terminate();
    }
}

// n is checked against the engine's present atom count and also against the stored list, which is
// absent before set-up and after proxy_finalize.
Fixed_text<4> kestro_atom_name(std::int32_t n) {
    check(n >= 1, __LINE__);
    check(n <= kestro_natoms(), __LINE__);
    check(atom_names.has_value() && n <= static_cast<std::int64_t>(atom_names->size()), __LINE__);
    return (*atom_names)[static_cast<std::size_t>(n - 1)];
}

std::int32_t kestro_natoms() {
    return memory_module::memory.natom;
}

std::int32_t kestro_nsolut() {
    // The rigid-water set-up keeps the first solvent residue here.
    const std::int32_t first_solvent = run_options::mdi.settle_int1;
    // Takes off four atoms for each residue from first_solvent to the last, both included, so it
    // holds for four-atom solvent residues that end the system. With 1000 atoms, 210 residues and
    // first solvent residue 11, that is 1000 - 4 * 200 = 200.
    return memory_module::memory.natom - 4 * (memory_module::memory.nres - first_solvent + 1);
}

std::int32_t kestro_ntb() {
    return run_options::boxi.ntb;
}
std::int32_t kestro_ntp() {
    return run_options::mdi.ntp;
}
std::int32_t kestro_nstlim() {
    return run_options::mdi.nstlim;
}
std::int32_t kestro_init() {
    return run_options::mdi.start_mode;
}
std::int32_t kestro_imin() {
    return run_options::mdi.imin;
}
double kestro_timestep() {
    return run_options::mdr.dt;
}
double kestro_temp0() {
    return run_options::mdr.temp0;
}
double kestro_mdtime() {
    return run_options::mdr.t;
}
double kestro_sgft() {
    return sgld::sgldr.sgft;
}
double kestro_sgff() {
    return sgld::sgldr.sgff;
}
double kestro_tempsg() {
    return sgld::sgldr.tempsg;
}
double kestro_psgldg() {
    return sgld::sgldr.psgldg;
}
std::int32_t kestro_mdin_unit() {
    return 5;
}
file_io_dat::File_name kestro_mdin_name() {
    return file_io_dat::mdin;
}
file_io_dat::File_name kestro_mdout_name() {
    return file_io_dat::mdout;
}
bool is_master() {
    return true;
}

void remember_rem(std::int32_t rem) {
    saved_rem = rem;
}
// Returns rem_unset until remember_rem has been called.
std::int32_t multikestro_rem() {
    return saved_rem;
}
void remember_initremd(std::int32_t v) {
    saved_initremd = v;
}
std::int32_t multikestro_initremd() {
    return saved_initremd;
}
std::int32_t multikestro_numwatkeep() {
    return run_options::mdi.numwatkeep;
}
std::int32_t multikestro_numgroup() {
    return file_io_dat::numgroup;
}

// Resets the optional rather than emptying the vector, so a later name lookup fails its check.
void proxy_finalize() {
    atom_names.reset();
}

void terminate() {
    mexit(out, 1);
}

} // namespace kestro::nfe_kestro_proxy
