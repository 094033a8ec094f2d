// Job start-up: defaults, the job reading, the consistency checks, the molecule set-up and the
// initial density.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/ecp.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/sad_guess.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_input_parser.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/subs/debug_print.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/output.h"
#include "zarku/src/subs/text_read.h"

namespace zarku {

namespace {

namespace u = kestro::units;
namespace files = zarku_files_module;
namespace mol = zarku_molspec_module;
namespace calc = zarku_calculated_module;
using zarku_exception_module::raise_exception;

// Only code 13 is turned into a message here. Any other code goes back in ierr, and the caller
// must pass it to raise_exception.
void open_input(int& ierr) {
    zarku_open(files::infile, files::infilename.trimmed(), "OLD", "FORMATTED", "REWIND", true,
               ierr);
    if (ierr != 13)
        return;
    const std::string name(files::infilename.trimmed());
    if (name.empty())
        zarku_exception_module::stop_with_error(
            "Failed to open input file: the job names no input file.");
    // With an error code argument these queries do not throw. A query that fails counts as false,
    // so a path that cannot be examined is reported as not existing.
    std::error_code ec;
    const char* why = !std::filesystem::exists(name, ec)        ? "it does not exist"
                      : std::filesystem::is_directory(name, ec) ? "it is a folder"
                                                                : "it cannot be read";
    zarku_exception_module::stop_with_error("Failed to open input file " + name + ": " + why + ".");
}

// The card of a job whose steps return gradients, with GRADIENT added when it asks for none:
// without it the host would get zero forces from the QM atoms and not know.
std::string with_gradient(std::string first, int unit) {
    // The search runs on an upper-case copy, and the line that is returned keeps its own case. The
    // cast to unsigned char is needed because toupper is undefined for negative values.
    std::string upper = first;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* asks : {"GRADIENT", "FORCE", "OPT", "OPTIMIZE", "DIIS-OPTIMIZE"})
        if (zarku_input_parser_module::find_keyword(upper, asks) != std::string::npos)
            return first;
    // Trailing blanks go first so that they do not use up room. The addition takes 9 columns, the
    // blank included, so the trimmed line must be at least 9 columns shorter than the limit.
    first = std::string(kestro::trim_right(first)) + " GRADIENT";
    if (first.size() > zarku_method_module::keyword_line_length)
        zarku_exception_module::stop_with_error(
            "The keyword line asks for no gradient, which the host's steps need, and has no room "
            "for GRADIENT within " +
            std::to_string(zarku_method_module::keyword_line_length) +
            " columns; shorten the line and write GRADIENT in it.");
    prtwrn(unit, "THE KEYWORD LINE ASKS FOR NO GRADIENT; GRADIENT IS ADDED, AS THE HOST'S STEPS "
                 "NEED THE FORCES");
    zarku_api_module::zarku_api.gradient_added = true;
    return first;
}

// Each spin's electrons need an orbital apiece.
void refuse_overfilled_basis(const mol::Zarku_molspec_type& m,
                             const zarku_method_module::Zarku_method_type& job) {
    // This needs nbasis from readbasis and the electron counts left by
    // check_zarku_method_and_molspec, so it runs after both.
    const int nbasis = zarku_basis_module::nbasis;
    // In an unrestricted job nelec is by now the alpha count, which is never below the beta count.
    // In a restricted job it is the total, and half of it rounded up is the number of orbitals: 10
    // electrons need 5.
    const int most = job.unrst ? m.nelec : m.nelec - m.nelec / 2;
    if (most <= nbasis)
        return;
    // The total for the message is rebuilt from both spins in an unrestricted job, since nelec
    // alone no longer holds it.
    const int electrons = job.unrst ? m.nelec + m.nelecb : m.nelec;
    zarku_exception_module::stop_with_error(
        "The basis set has " + std::to_string(nbasis) + " functions, too few for the " +
        std::to_string(most) + (job.unrst ? " alpha electrons" : " doubly occupied orbitals") +
        " of " + std::to_string(electrons) + " electrons at MULT=" + std::to_string(m.mult) +
        " (CHARGE=" + std::to_string(m.charge) + "); choose a larger basis set.");
}

} // namespace

// Must run before the input is read, because it sets up the method and molecule records that the
// reading fills. The handler is installed for each job anew, as finalize removes it.
void initialize1(int& ierr) {
    init_ref_time();
    zarku_method_module::init_zarku_method(zarku_method_module::zarku_method, ierr);
    mol::init_zarku_molspec(mol::zarku_molspec, ierr);
    zarku_timer_module::timer_begin.t_total = walltime();
    zarku_exception_module::set_fatal_handler(job_fatal_handler);
}

// Only the master reads. The keyword line is fetched, completed and measured first, then turned
// into the method record. The basis files and the atoms come after that, since both are looked up
// with the same keyword line.
void read_job_and_atom(int& ierr) {
    auto& job = zarku_method_module::zarku_method;
    const int unit = files::ioutfile;
    if (!zarku_mpi_module::master)
        return;
    // Zero marks the ECP threshold as not yet chosen. The default near the end of this function
    // depends on it, and a value from an earlier job must not remain.
    zarku_ecp_module::itolecp = 0;
    prtact(unit, "Read Job And Atom");

    // On the interface road a usable keyword line of the host stands in for the file's first
    // line.
    const auto& api = zarku_api_module::zarku_api;
    // When all three hold, the input file is not opened here at all, which is why the close
    // further down tests the same flag.
    const bool host_line = files::istemplate && api.api_mode && api.has_keywd;
    std::string first;
    if (host_line) {
        first = api.keywd.view();
    } else {
        open_input(ierr);
        raise_exception(ierr);
        if (!read_job_line(files::infile, first))
            first.clear();
    }
    // This comes before the length check, so a line returned unchanged is still measured below.
    if (api.steps_need_gradient)
        first = with_gradient(std::move(first), unit);
    // The job card holds keyword_line_length characters; keywords beyond would be dropped
    // without a word and the job would run without them.
    const std::size_t card = zarku_method_module::keyword_line_length;
    // Blanks past the limit do no harm and are let through. The search gives an index counted from
    // 0, so 1 is added to name the column.
    if (first.size() > card && first.find_first_not_of(' ', card) != std::string::npos)
        zarku_exception_module::stop_with_error(
            "The keyword line holds text past column " + std::to_string(card) + " (from column " +
            std::to_string(first.find_first_not_of(' ', card) + 1) +
            "), which the job card cannot read; shorten the line.");
    zarku_method_module::Keyword_line keywd;
    keywd = std::string_view(first).substr(0, card);
    upcase(keywd.c, static_cast<int>(keywd.size()));
    u::write_line(unit, "  KEYWORD=" + std::string(keywd.view()));

    zarku_method_module::read_zarku_method(job, keywd, ierr);
    raise_exception(ierr);
    calc::read_zarku_qm_struct(calc::zarku_qm_struct, keywd);
    int unchecked = 0;
    zarku_method_module::check_zarku_method(job, unit, unchecked);
    zarku_method_module::refuse_unusable_functional(keywd, job);
    zarku_method_module::print_zarku_method(job, unit, unchecked);

    files::read_basis_file(keywd.view(), ierr);
    raise_exception(ierr);
    files::print_basis_file(unit);
    if (job.ecp)
        files::print_ecp_file(unit);

    // The PDB file's atoms stand in for the job file's atom list; the job file stays as it is.
    mol::given_atoms.reset();
    if (job.pdb)
        mol::given_atoms = readpdb();
    mol::read_zarku_molspec(mol::zarku_molspec, files::infile, files::istemplate, host_line,
                            keywd.view(), unchecked);
    // The file has stayed open since the keyword line was read, so that the atom reader above
    // could use it. getmol opens it again for itself.
    if (!host_line)
        u::close(files::infile);

    // The one number n is stored in three forms: n itself, n times ln 10, and 10 to the power -n.
    // For n = 9 these are 9, 20.72322 and 1e-9, and they must be changed together.
    if (job.ecp && zarku_method_module::has_keyword(keywd, "TOL_ECPINT")) {
        int n = 0;
        zarku_input_parser_module::read_integer_keyword(keywd.view(), "TOL_ECPINT", n);
        zarku_ecp_module::itolecp = n;
        zarku_ecp_module::tolecp = 2.30258 * n;
        zarku_ecp_module::thrshecp = std::pow(10.0, -n);
        u::write(unit, "(a,e15.5)",
                 {"THRESHOLD FOR ECP-INTEGRALS PRESCREENING = ", zarku_ecp_module::thrshecp});
    }
    // Reached when the keyword is absent, and also when it gives 0. The values are those of n =
    // 12, as 12 times 2.30258 is 27.63096.
    if (zarku_ecp_module::itolecp == 0 && job.ecp) {
        zarku_ecp_module::itolecp = 12;
        zarku_ecp_module::tolecp = 27.63096;
        zarku_ecp_module::thrshecp = 1e-12;
        u::write(unit, "(a,e15.5,a)",
                 {"THRESHOLD FOR ECP-INTEGRALS PRESCREENING = ", zarku_ecp_module::thrshecp,
                  "  (DEFAULT)"});
    }
    int lyd_err = 0;
    zarku_lyd_module::print_lyd(zarku_lyd_module::zarku_lyd.enabled, unit, lyd_err);
    prtact(unit, "Finish reading job");
}

// Changes both records in place. After success in an unrestricted job nelec holds the alpha
// electrons and no longer the total, and core electrons have been taken off. A second call on the
// same molecule would subtract and split again.
void check_zarku_method_and_molspec(int /*unit*/, mol::Zarku_molspec_type& m,
                                    zarku_method_module::Zarku_method_type& job, int& ierr) {
    const int natom = m.atoms();
    // A single atom has no geometry to optimise. Otherwise a cycle limit of 0 means none was
    // given, and 3 atoms get 27 cycles.
    if (natom == 1)
        job.opt = false;
    else if (job.opt && job.maxopt == 0)
        job.maxopt = 9 * natom;

    // Takes the inner electrons off both the nuclear charge and the electron count, so the net
    // charge stays the same. Oxygen (8) loses 2 and chlorine (17) loses 10, while hydrogen and
    // helium keep theirs. An element past 17 sets code 18 for the caller to raise.
    if (job.core) {
        for (int a = 0; a < natom; ++a) {
            const int z = m.atomicno[static_cast<std::size_t>(a)];
            if (z <= 2)
                continue;
            const int removed = z > 10 ? 10 : 2;
            m.nuccharge[static_cast<std::size_t>(a)] -= removed;
            m.nelec -= removed;
            if (z > 17)
                ierr = 18;
        }
    }

    // Taken after the core electrons are removed. They go in twos or tens, so the count stays odd
    // or even as it was.
    const int n = m.nelec;
    const std::string counted =
        std::to_string(n) + " electrons (CHARGE=" + std::to_string(m.charge) + ")";
    if (m.mult < 1)
        zarku_exception_module::stop_with_error(
            "MULT=" + std::to_string(m.mult) +
            " is no spin multiplicity: it is the number of unpaired electrons plus one (1, 2, "
            "3, ...).");
    // An odd count cannot be paired. The job is marked unrestricted and code 19 returned at once,
    // with nelec still the total.
    if (n % 2 != 0 && !job.unrst) {
        job.unrst = true;
        ierr = 19;
        return;
    }
    // Here the count is even, and a restricted job pairs all electrons, so only multiplicity 1
    // fits. nelec stays the total.
    if (!job.unrst) {
        if (m.mult != 1)
            ierr = 20;
        return;
    }

    // The doublet, triplet and quadruplet keep their own messages.
    const bool odd = n % 2 != 0;
    if ((m.mult == 2 && !odd) || (m.mult == 4 && !odd))
        ierr = m.mult == 2 ? 21 : 23;
    if (m.mult == 3 && odd)
        ierr = 22;
    if (ierr != 0)
        return;
    // 2S + 1 counts the unpaired spins: an odd electron count needs an even multiplicity and an
    // even count an odd one, and there must be as many electrons as unpaired spins.
    const int unpaired = m.mult - 1;
    // An even sum means both numbers are odd or both even, which no spin state allows: 10
    // electrons with MULT=6 give 16 and stop. The wider type keeps a huge MULT from overflowing
    // the sum.
    if ((n + static_cast<long long>(m.mult)) % 2 == 0)
        zarku_exception_module::stop_with_error(
            "The molecule has " + counted + ", which multiplicity MULT=" + std::to_string(m.mult) +
            " cannot hold: an " + (odd ? "odd" : "even") + " electron count needs an " +
            (odd ? "even" : "odd") + " multiplicity.");
    if (unpaired > n)
        zarku_exception_module::stop_with_error(
            "The molecule has " + counted + ", which multiplicity MULT=" + std::to_string(m.mult) +
            " cannot hold: it needs " + std::to_string(unpaired) + " unpaired electrons.");
    // Nine electrons with MULT=2 have 1 unpaired, giving 5 alpha and 4 beta. The parity test above
    // makes both divisions exact.
    m.nelec = (n + unpaired) / 2;
    m.nelecb = (n - unpaired) / 2;
}

// Expects read_job_and_atom to have filled the method record. The molecule is checked first, then
// the basis is read, the arrays are allocated, and the initial density is formed last because it
// is written into those arrays.
void getmol(int& ierr) {
    auto& m = mol::zarku_molspec;
    auto& job = zarku_method_module::zarku_method;
    auto& q = calc::zarku_qm_struct;
    const int unit = files::ioutfile;
    const bool master = zarku_mpi_module::master;

    if (master) {
        prtact(unit, "Begin Reading Molecular Information");
        if (!files::istemplate) {
            open_input(ierr);
            raise_exception(ierr);
            mol::read_zarku_molspec_2(m, files::infile, ierr);
            u::close(files::infile);
        }
        // The records keep a pointer to the basis module's count, so they see the value that is
        // current whenever they look.
        q.nbasis = &zarku_basis_module::nbasis;
        m.nbasis = &zarku_basis_module::nbasis;
        mol::set_zarku_molspec(m, ierr);
        // This test must stay ahead of check_zarku_method_and_molspec, which switches opt off for
        // a single atom.
        if (m.atoms() == 1 && job.opt)
            prtwrn(unit, "OPT ON A SINGLE ATOM: THERE IS NO GEOMETRY TO OPTIMIZE; THE JOB "
                         "COMPUTES THE ENERGY AT THE GIVEN POSITION ONLY.");
        int check = 0;
        check_zarku_method_and_molspec(unit, m, job, check);
        raise_exception(check);
    }

    int first = 0, last = 0;
    readbasis(mol::natom, 0, 0, first, last, ierr);
    raise_exception(ierr);
    // Stops a hopeless job before the arrays are allocated and the guess is made.
    if (master)
        refuse_overfilled_basis(m, job);

    // Set again outside the master block, because the other processes skipped the first assignment
    // and allocate these arrays too.
    q.nbasis = &zarku_basis_module::nbasis;
    m.nbasis = &zarku_basis_module::nbasis;
    calc::allocate_zarku_qm_struct(q);
    calc::init_zarku_qm_struct(q);

    if (master) {
        mol::print_zarku_molspec(m, unit, ierr);
        zarku_basis_module::print_zarku_basis(zarku_basis_module::zarku_basis, unit);
        zarku_basis_module::normalize_basis();
        if (job.ecp)
            zarku_ecp_module::store_basis_to_ecp();
        initialguess(ierr);
        raise_exception(ierr);
        prtact(unit, "End Reading Molecular Information ");
    }
}

// The density starts from zero and stays zero without a SAD guess. With one,
// get_sad_density_matrix supplies it.
void initialguess(int& /*ierr*/) {
    auto& q = calc::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    q.dense.zero();
    if (job.unrst) {
        q.denseb.zero();
        if (job.sadguess)
            zarku_sad_guess_module::get_sad_density_matrix();
        // The guess is one density for both spins, so each spin takes half: an element of 1.2
        // becomes 0.6 in dense and 0.6 in denseb. Both spins start equal even when their electron
        // counts differ.
        for (double& d : q.dense)
            d *= 0.5;
        std::copy(q.dense.begin(), q.dense.end(), q.denseb.begin());
    } else if (job.sadguess) {
        zarku_sad_guess_module::get_sad_density_matrix();
    }
    if (job.debug)
        debuginitialguess();
}

} // namespace zarku
