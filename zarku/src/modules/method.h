// The job card of a QM job: method, restricted or unrestricted, dispersion correction, what to
// compute, SCF and optimiser limits and the integral cutoffs, with the routines that set its
// defaults, read it from the keyword line, make it consistent, print it, pick the library
// functionals and tighten the integral cutoff while the SCF converges.
//
// A keyword is a whole word of the capitalised keyword line, or the key of a "key=value" word;
// a word that is no keyword ends the job naming it and the nearest keyword.
#pragma once

#include <array>
#include <string>

#include "lib/fixed_text.h"

namespace zarku::zarku_method_module {

// Length of the keyword line.
inline constexpr std::size_t keyword_line_length = 200;
using Keyword_line = kestro::Fixed_text<keyword_line_length>;

// A plain value record: a copy is a full copy (the SAD guess saves and restores it whole).
// Member initialisers are the load-time values; init_zarku_method rewrites every field but the
// ones marked "kept", which carry over from one job of the process to the next.
struct Zarku_method_type {
    bool hf = false;
    bool dft = false;
    bool mp2 = false;
    bool b3lyp = false;
    bool blyp = false;
    bool bpw91 = false;
    bool mpw91lyp = false;
    bool mpw91pw91 = false;
    bool sedft = false;
    bool disp = false;
    bool dftd2 = false;
    bool dftd3 = false;
    bool dftd3bj = false;
    bool dftd3m = false;
    bool dftd3mbj = false;
    bool pbsol = false;
    bool unrst = false;
    bool debug = false;
    bool nodirect = false;
    bool readdm = false;
    bool writedm = false;
    bool rdsad = true;
    bool wrsad = false;
    bool usediis = false;
    bool printgap = false;
    bool opt = false;
    bool optdropped = false; // OPT asked for where the method has no optimisation
    bool grad = false;
    bool analyticalgrad = false;
    bool analyticalhess = false;
    bool diisoptimize = false;
    bool core = false;
    bool annihilate = false;
    bool freq = false;
    bool zmake = false;
    bool dipole = false;
    bool printenergy = false;
    bool hasffunctions = false;
    bool densitymap = false;
    bool densitylapmap = false;
    double densitymapspacing = 0.1;    // Å
    double densitylapmapspacing = 0.1; // Å
    bool pdb = false;
    bool extcharges = false;
    bool fmm = false;
    bool divcon = false;
    int divconbasis = 1; // 1 atoms, 2 residues, 3 non-hydrogen atoms
    int sggrid = 1;      // 0 SG0, 1 SG1
    bool sadguess = true;
    bool mfcc = false;
    bool ecp = false;
    bool customecp = false;
    int maxscf = 200;
    int maxsadscf = 200;
    int maxopt = 0; // 0: chosen from the atom count by the start-up check
    int maxdiis = 10;
    int threads = 0; // THREADS=n; 0: the process's thread count
    int ncyc = 3;
    double attractioncutoff = 1e-12; // kept
    double integralcutoff = 1e-7;
    double rmsintcutoff = 1e-9;
    double leastintcutoff = 1e-12;
    double primitivecutoff = 1e-8;
    double gradcutoff = 1e-7;
    double matrixzero = 1e-10;
    double xccutoff = 1e-7;
    bool xccutoffdefault = true;
    double denserms = 1e-6;
    double basiscutoff = 1e-6;
    double maxgeostep = 0.18897259885789233; // bohr (0.1 Å)
    double maxgeochange = 0.0018;
    double rmsgeochange = 0.0012;
    double maxgradchange = 0.00045;
    double gradnormtol = 0.0003;
    double energytol = 1e-6;
    bool libxc = false;
    bool libxcpolarized = false;
    std::array<int, 10> libxcids{}; // kept
    double exxfraction = 1.0;
    int libxccount = 0;
    bool uscfconverged = false; // kept
    bool scfconverged = false;  // kept
    bool allowbadscf = false;   // kept
    bool diffusebasis = false;
    bool coarseint = false;
    bool tightint = false;
    bool vantor = true;   // kept
    int vantoriopt = 3;   // kept
    int vantoricoord = 3; // kept

    bool operator==(const Zarku_method_type&) const = default;
};

// The job card of the process.
extern Zarku_method_type zarku_method;

// Defaults of a new job; ierr is not touched.
void init_zarku_method(Zarku_method_type& rec, int& ierr);

// Capitalises `line` in place and applies its keywords. A nonzero ierr (on entry, from the
// functional set-up or from "EXPORT=") ends the job.
void read_zarku_method(Zarku_method_type& rec, Keyword_line& line, int& ierr);

// Consistency fix-ups after reading; warnings go to `iunit`. ierr is not touched.
void check_zarku_method(Zarku_method_type& rec, int iunit, int& ierr);

// Ends the job when a DFT card has no functional the quadrature evaluates (the built-in
// closed-shell B3LYP, or libxc LDA, GGA and hybrid-GGA exchange or correlation functionals),
// naming the keywords or the functional.
void refuse_unusable_functional(const Keyword_line& line, const Zarku_method_type& rec);

// The job-card block on `iunit` (nothing when iunit is 0); ierr is not touched.
void print_zarku_method(const Zarku_method_type& rec, int iunit, int& ierr);

// Picks the library functionals named after "LIBXC=" (one name, or two separated by a comma):
// fills libxcids (in increasing library id), libxccount and exxfraction. ierr 31 when the line
// holds no "LIBXC=", 32 when no name is a library functional. Meta-GGAs are not offered.
void set_libxc_func_info(const Keyword_line& line, Zarku_method_type& rec, int& ierr);

// The functional as the keyword line names it ("B3LYP", "PBE"), or the library's names of the
// LIBXC= functionals joined by commas; blank for a job without one.
std::string functional_label(const Zarku_method_type& rec);

// Tightens the two-electron and primitive cutoffs as the RMS density change `prms` of an SCF
// cycle falls; never loosens them. pchange and ierr are not used.
void adjust_cutoff(double prms, double pchange, Zarku_method_type& rec, int& ierr);

// rmsintcutoff and leastintcutoff for the density target denserms.
void obtain_leastintcutoff(Zarku_method_type& rec);

// True when a word of `line` is the keyword `text` (a trailing "=" of `text` ignored).
bool has_keyword(const Keyword_line& line, std::string_view text);

// Ends the job at the first word of `line` that is no keyword of the job card (naming it and
// the keyword nearest to it in spelling), and at a plain switch given a value.
void refuse_unknown_keywords(const Keyword_line& line);

// Ends the job when `line` names two methods (HF or MP2 beside a DFT keyword or a functional)
// or two functionals, naming both.
void refuse_two_methods(const Keyword_line& line);

} // namespace zarku::zarku_method_module
