/*
 * Builds a starting density for the molecule out of densities of its single atoms. getmolsad saves
 * the job state, turns the global molecule and method records into a one-atom job, runs
 * element_block for each element kind and puts the state back. Each run fills one block of
 * atomdens and one entry of atombasis, from a density file or from sad_uelectdiis.
 * get_sad_density_matrix then copies the blocks into the molecular density and empties the store.
 * Both stages use the same SCF record, so it has to be allocated for the molecule between the two
 * calls.
 */
#include "zarku/src/modules/sad_guess.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/fixed_text.h"
#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/ecp.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_constants_module {
// clang-format off
const std::array<int, max_atomic_number + 1> spinmult = {
    0,
    2, 1,
    2, 1, 2, 3, 4, 3, 2, 1,
    2, 1, 2, 3, 4, 3, 2, 1,
    2, 1, 2, 3, 4, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4, 3, 2, 1,
    2, 1, 2, 3, 6, 7, 6, 5, 4, 1, 2, 1, 2, 3, 4, 3, 2, 1,
    2, 1, 2, 1, 4, 5, 6, 7, 8, 9, 6, 5, 4, 3, 2, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 4, 3, 2, 1,
    2, 1, 2, 3,
    0, 0}; // Pa and U are not known to the guess
// clang-format on
} // namespace zarku::zarku_constants_module

namespace zarku::zarku_basis_module {
std::vector<double> atomdens;
std::vector<int> atombasis;
} // namespace zarku::zarku_basis_module

namespace zarku::zarku_sad_guess_module {

namespace {

namespace u = kestro::units;
namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
using zarku_exception_module::stop_with_error;

// Highest atomic number the guess knows.
constexpr int last_known_element = 90;
constexpr int read_unit = 212;
constexpr int write_unit = 213;

// The kind count is the length of atombasis and also the stride of atomdens, so the two arrays
// must be resized together and before any block is addressed.
int kinds() {
    return static_cast<int>(bas::atombasis.size());
}

// Atomic number of an element-kind symbol among 1..90; 0 when none matches.
int element_of(const kestro::Fixed_text<2>& sym) {
    for (int z = 1; z <= last_known_element; ++z)
        if (zarku_constants_module::symbol[static_cast<std::size_t>(z)] == sym)
            return z;
    return 0;
}

// The job state the guess changes and puts back.
struct Saved_job {
    int natom;
    std::vector<double> xyz;
    zarku_method_module::Zarku_method_type method;
    mol::Zarku_molspec_type molspec;
    bool bmpi;
    bool lyd_enabled;
};

Saved_job save_job() {
    return {mol::natom,
            mol::xyz,
            zarku_method_module::zarku_method,
            mol::zarku_molspec,
            zarku_mpi_module::bmpi,
            zarku_lyd_module::zarku_lyd.enabled};
}

void restore_job(const Saved_job& s) {
    mol::natom = s.natom;
    mol::xyz = s.xyz;
    zarku_method_module::zarku_method = s.method;
    mol::zarku_molspec = s.molspec;
    // The molecule record refers to the atom count and positions by pointer. Both are aimed at the
    // live globals restored above, whatever the saved copy pointed to.
    mol::zarku_molspec.natom = &mol::natom;
    mol::zarku_molspec.xyz = &mol::xyz;
    zarku_mpi_module::bmpi = s.bmpi;
    zarku_lyd_module::zarku_lyd.enabled = s.lyd_enabled;
}

// Runs after each finished element, and from getmolsad when element_block returns false, because
// the next user of these arrays needs them in another size.
void release_atom() {
    deallocate_calculated();
    calc::deallocate_zarku_qm_struct(calc::zarku_qm_struct);
}

// The atom's starting density: its electrons spread evenly over the diagonal.
void starting_density(int n) {
    auto& q = calc::zarku_qm_struct;
    const auto& m = mol::zarku_molspec;
    // Only the diagonal is written, so the record must have been initialised first. With 4 alpha
    // and 2 beta electrons over 5 functions the diagonals are 0.8 and 0.4. The added 1e-8 keeps
    // the beta density from being exactly zero in an atom without beta electrons, such as
    // hydrogen.
    for (int i = 1; i <= n; ++i) {
        q.dense(i, i) = static_cast<double>(m.nelec) / n;
        q.denseb(i, i) = static_cast<double>(m.nelecb) / n + 1e-8;
    }
}

// One element kind: its basis, its block from the file or the atomic SCF. False when the job
// reads its density from the density file and the guess ends here.
bool element_block(int k, int& ierr) {
    auto& m = mol::zarku_molspec;
    auto& job = zarku_method_module::zarku_method;
    auto& q = calc::zarku_qm_struct;
    const int unit = zarku_files_module::ioutfile;

    u::write(unit, "(a,i4)", {" For Atom Kind = ", k});
    if (zarku_files_module::wrtstep > 1)
        deallocate_calculated();
    const auto& sym = m.atomtypesym[static_cast<std::size_t>(k - 1)];
    const int z = element_of(sym);
    if (z == 0)
        stop_with_error("The initial guess knows no element \"" + sym.str() +
                        "\" (atomic numbers 1 to 90 only).");
    // Looked up by atomic number, for example 3 for carbon (z = 6) and 2 for hydrogen.
    m.mult = zarku_constants_module::spinmult[static_cast<std::size_t>(z)];
    m.nuccharge[0] = z;
    m.atomicno[0] = z;
    u::write_line(unit, std::string(" ELEMENT = ") + std::string(sym.view()));
    if (m.mult != 1)
        job.unrst = true;
    // A neutral atom has as many electrons as its atomic number. The count is entered before the
    // check below, which receives the whole record.
    m.nelec = m.atomicno[0];
    int check = 0;
    check_zarku_method_and_molspec(unit, m, job, check);

    int first = 0, last = 0;
    readbasis(1, 0, 0, first, last, ierr, m.atomtypefirst[static_cast<std::size_t>(k - 1)]);
    zarku_exception_module::raise_exception(ierr);
    // nbasis now counts the functions of this atom alone. The number is kept per kind because
    // get_sad_density_matrix steps through the molecule's functions by these sizes.
    const int n = bas::nbasis;
    bas::atombasis[static_cast<std::size_t>(k - 1)] = n;
    u::write(unit, "(a,i4)", {" BASIS FUNCTIONS = ", n});
    if (n < 1) {
        prterr(unit, "Unable to find basis set information for this atom.");
        prtmsg(unit, "Update the corresponding basis set file or use a different basis set.");
        zarku_exit(unit, 1);
    }
    // Blocks have a fixed stride of 100, so row 101 of one column would land on row 1 of the next.
    if (n > bas::sad_block_size)
        stop_with_error("Element " + sym.str() + " has " + std::to_string(n) +
                        " basis functions; the initial guess holds at most " +
                        std::to_string(bas::sad_block_size) + ".");

    if (zarku_files_module::wrtstep > 1)
        calc::deallocate_zarku_qm_struct(q);
    // The record refers to the basis size through this pointer, so allocation has to wait until
    // readbasis has set nbasis for the atom.
    q.nbasis = &bas::nbasis;
    calc::allocate_zarku_qm_struct(q);
    calc::init_zarku_qm_struct(q);
    bas::normalize_basis();
    if (job.ecp)
        zarku_ecp_module::store_basis_to_ecp();

    // Returns with the atom's arrays still allocated; getmolsad releases them and drops the store.
    if (job.readdm && std::filesystem::exists(zarku_files_module::dmxfilename.str()))
        return false;
    starting_density(n);

    const std::string path = sad_file_path(sym.view());
    // A missing file is no error: the atom then goes through the SCF below. When the file is
    // there, the overlap, integral and screening setup is skipped, since no operator is built.
    if (job.rdsad && std::filesystem::exists(path)) {
        read_sad_file(path, k, n);
        release_atom();
        return true;
    }

    prtact(unit, "Begin SAD USCF");
    // The orthogonaliser, the integral tables and the screening bounds all belong to this atom's
    // basis, so they are formed anew for each element and before the first SCF cycle.
    zarku_overlap_module::fullx();
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    // One nucleus has nothing to repel it and the external charges are switched off, so the energy
    // the SCF prints is the electronic energy alone.
    q.core_core_repulsion = 0.0;
    q.ext_charge_repulsion = 0.0;
    if (job.usediis && !job.divcon) {
        int cyc = 0;
        sad_uelectdiis(cyc, ierr);
    }
    prtact(unit, "End SAD USCF");

    // The store has no spin index, so alpha and beta are summed into one total density per
    // element.
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            atomdens_at(k, i, j) = q.dense(i, j) + q.denseb(i, j);
    if (job.wrsad)
        write_sad_file(path, k, n);
    release_atom();
    return true;
}

} // namespace

// Indices are 1-based and not range-checked. With 3 kinds, element (2, 1, 2) sits at offset 1 + 3
// * (0 + 100 * 1) = 301.
double& atomdens_at(int kind, int i, int j) {
    const auto nk = static_cast<std::size_t>(kinds());
    const auto b = static_cast<std::size_t>(bas::sad_block_size);
    return bas::atomdens[static_cast<std::size_t>(kind - 1) +
                         nk * (static_cast<std::size_t>(i - 1) +
                               b * static_cast<std::size_t>(j - 1))];
}

// The padding blank of a one-letter symbol is trimmed, so hydrogen's file is named "H" with
// nothing after it.
std::string sad_file_path(std::string_view symbol) {
    return zarku_files_module::sadguessdir.str() + "/" + std::string(kestro::trim_right(symbol));
}

void write_sad_file(const std::string& path, int kind, int n) {
    std::error_code ec;
    // A failure here is not reported by itself; the open below then fails and gives the reason.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string why;
    if (!u::open(write_unit, path, u::Status::replace, u::Form::formatted, u::Position::rewind,
                 &why))
        stop_with_error("Cannot write the element density file " + path + ": " + why);
    // Sixteen decimals give 17 significant digits, enough for a double to come back unchanged. The
    // three-digit exponent field keeps the letter E in very small values, which strtod needs to
    // read them.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            u::write(write_unit, "(i4,1x,i4,1x,es24.16e3)", {i, j, atomdens_at(kind, i, j)});
    u::close(write_unit);
}

void read_sad_file(const std::string& path, int kind, int n) {
    std::string why;
    if (!u::open(read_unit, path, u::Status::old_file, u::Form::formatted, u::Position::rewind,
                 &why))
        stop_with_error("Cannot read the element density file " + path + ": " + why);
    std::string line;
    // Each value goes where its own indices say, so read_sad_file does not depend on row order; l
    // serves the line count and the messages.
    for (int l = 1; l <= n * n; ++l) {
        const auto refuse = [&](std::string_view what) {
            u::close(read_unit);
            stop_with_error("Element density file " + path + ", line " + std::to_string(l) + ": " +
                            std::string(what));
        };
        if (!u::read_line(read_unit, line))
            refuse("the file ends before the " + std::to_string(n * n) + " lines of the block");
        const char* p = line.c_str();
        char* end = nullptr;
        const long i = std::strtol(p, &end, 10);
        // strtol returns 0 both for a zero and for no number at all. Only an end pointer that has
        // moved shows that something was converted.
        const bool has_i = end != p;
        p = end;
        const long j = std::strtol(p, &end, 10);
        const bool has_j = end != p;
        p = end;
        const double v = std::strtod(p, &end);
        const bool has_v = end != p;
        if (!has_i || !has_j || !has_v)
            refuse("expected a row index, a column index and a value");
        // Tested before the store is touched, because atomdens_at would turn a bad index into a
        // wrong or outside address.
        if (i < 1 || i > n || j < 1 || j > n)
            refuse("index outside 1 to " + std::to_string(n));
        atomdens_at(kind, static_cast<int>(i), static_cast<int>(j)) = v;
    }
    u::close(read_unit);
}

void getmolsad(int& ierr) {
    auto& m = mol::zarku_molspec;
    auto& job = zarku_method_module::zarku_method;
    const int unit = zarku_files_module::ioutfile;
    // Has to precede the first change below; both ways of returning from this function restore it.
    const Saved_job saved = save_job();
    // The atoms' eigenvectors on one BLAS thread: a free atom's open p or d shell is degenerate,
    // and the rotation within it that a threaded eigensolver's rounding picks would change the
    // guess, and with it the job's SCF path, with the process's thread count.
    const zarku_threads_module::Serial_blas serial_blas;

    zarku_mpi_module::bmpi = false;
    // Free atoms feel no periodic host.
    zarku_lyd_module::zarku_lyd.enabled = false;
    m.mult = 0;
    // Free atoms: the point charges around the molecule are not part of their guess.
    m.nextatom = 0;
    job.extcharges = false;
    // The atoms run as unrestricted Hartree-Fock whatever method the molecule uses, with the DFT,
    // divide-and-conquer and disk-integral paths off.
    job.hf = true;
    job.dft = false;
    job.unrst = true;
    job.zmake = false;
    job.divcon = false;
    job.nodirect = false;

    const int nk = m.natomtype;
    if (nk < 1 || nk > static_cast<int>(m.atomtypesym.size()))
        stop_with_error("Number of element kinds out of range for the initial guess: " +
                        std::to_string(nk));
    // A store left by a guess of another molecule is made anew.
    if (kinds() != nk) {
        bas::atombasis.assign(static_cast<std::size_t>(nk), 0);
        // Every kind gets a full 100 x 100 block whatever its basis size, so 3 kinds take 30000
        // doubles.
        bas::atomdens.assign(
            static_cast<std::size_t>(nk) * bas::sad_block_size * bas::sad_block_size, 0.0);
    }

    prtact(unit, "Begin SAD initial guess");
    // From here the global molecule is a single atom at the origin, and the per-atom arrays are
    // cut to length one to match. element_block fills in the charge and atomic number for each
    // kind.
    mol::natom = 1;
    mol::xyz.assign(3, 0.0);
    m.natom = &mol::natom;
    m.xyz = &mol::xyz;
    m.atomicno.assign(1, 0);
    m.nuccharge.assign(1, 0.0);
    // With no second atom there is no nearest neighbour, so the distance is made practically
    // infinite.
    m.nearestdist.assign(1, 1e30);
    m.distance.assign(1, 0.0);

    for (int k = 1; k <= nk; ++k) {
        if (!element_block(k, ierr)) {
            // The density comes from the density file: no partial set of blocks is left for
            // the assembly, whose guess then stays zero.
            release_atom();
            // Swapping with an empty vector gives the memory back, which clear would not do. An
            // empty atombasis is also what makes get_sad_density_matrix return at once.
            std::vector<double>().swap(bas::atomdens);
            std::vector<int>().swap(bas::atombasis);
            restore_job(saved);
            return;
        }
    }
    prtact(unit, "Finish SAD initial guess");
    restore_job(saved);
}

void get_sad_density_matrix() {
    if (bas::atombasis.empty())
        return;
    auto& q = calc::zarku_qm_struct;
    const auto& m = mol::zarku_molspec;
    const int nbasis = static_cast<int>(q.dense.extent1());
    // s counts the functions already placed. Atoms of 5 and 2 functions fill rows and columns 1 to
    // 5 and then 6 to 7, which requires the molecule's basis to follow the atom order.
    int s = 0;
    for (int a = 0; a < m.atoms(); ++a) {
        const int z = m.atomicno[static_cast<std::size_t>(a)];
        const auto& sym = zarku_constants_module::symbol[static_cast<std::size_t>(z)];
        int kind = 0;
        for (int k = 1; k <= kinds() && kind == 0; ++k)
            if (m.atomtypesym[static_cast<std::size_t>(k - 1)] == sym)
                kind = k;
        if (kind == 0)
            continue;
        const int n = bas::atombasis[static_cast<std::size_t>(kind - 1)];
        if (n <= 0)
            continue;
        if (s + n > nbasis)
            stop_with_error("The initial-guess blocks of atoms 1 to " + std::to_string(a + 1) +
                            " hold more than the molecule's " + std::to_string(nbasis) +
                            " basis functions.");
        // Only blocks on the diagonal of dense are written. Elements between different atoms keep
        // the caller's zeros, and denseb is not touched.
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i)
                q.dense(s + i, s + j) = atomdens_at(kind, i, j);
        s += n;
    }
    std::vector<double>().swap(bas::atomdens);
    std::vector<int>().swap(bas::atombasis);
}

} // namespace zarku::zarku_sad_guess_module
