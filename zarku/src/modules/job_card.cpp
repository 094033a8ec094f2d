// The job-card block of the output file: what the engine understood from the keyword line.
#include <algorithm>
#include <string>

#include "lib/ffmt.h"
#include "lib/fixed_text.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "zarku/src/modules/libxc_setup.h"
#include "zarku/src/modules/method.h"

namespace zarku::zarku_method_module {

namespace {

// Writes output lines; a part is held until the next line completes it.
class Card {
public:
    // The unit is fixed for the life of the Card, and text passed in is copied into pending_, so
    // callers may hand over temporary strings.
    explicit Card(int unit) : unit_(unit) {}
    // Held text reaches the unit only through a later line() call. No destructor writes it out, so
    // each part() needs a line() after it.
    void part(std::string_view text) { pending_ += text; }
    // Writes the held parts and this text as one output line, then empties the buffer so that the
    // next line starts clean.
    void line(std::string_view text) {
        pending_ += text;
        kestro::units::write_line(unit_, pending_);
        pending_.clear();
    }
    // The format must hold two descriptors, a text one for the label and one that suits the type
    // of the value, because both are passed in that order.
    void value(std::string_view fmt, std::string_view label, kestro::ffmt::Arg v) {
        line(kestro::ffmt::format(fmt, {label, v}));
    }
    // A flag that is off leaves the held part untouched, so that part then joins whichever line is
    // written next. optimisation_lines relies on this.
    void when(bool on, std::string_view text) {
        if (on)
            line(text);
    }

private:
    int unit_;
    std::string pending_;
};

// The views returned here point to string literals, so they stay valid after the libxc object that
// gave the number is gone.
std::string_view kind_text(int kind) {
    switch (kind) {
    case libxc::kind_exchange:
        return "EXCHANGE";
    case libxc::kind_correlation:
        return "CORRELATION";
    case libxc::kind_exchange_correlation:
        return "EXCHANGE CORRELATION";
    case libxc::kind_kinetic:
        return "KINETIC";
    default:
        return "UNKNOWN";
    }
}

std::string_view family_text(int family) {
    switch (family) {
    case libxc::family_lda:
        return "LDA";
    case libxc::family_gga:
        return "GGA";
    case libxc::family_mgga:
        return "MGGA";
    case libxc::family_hyb_gga:
        return "HYBRID GGA";
    case libxc::family_hyb_mgga:
        return "HYBRID MGGA";
    default:
        return "UNKNOWN";
    }
}

// The libxc branch returns early, so a built-in functional name is written only when libxc is off.
// The chain below it writes at most one name, the first flag set, and nothing when no flag is set.
void functional_lines(Card& card, const Zarku_method_type& rec) {
    if (rec.libxc) {
        const libxc::Version v = libxc::version();
        card.line(kestro::ffmt::format(
            "(a,i1,a,i1,a,i1)", {" USING LIBXC VERSION: ", v.major, ".", v.minor, ".", v.micro}));
        card.line(" FUNCTIONAL INFORMATION:");
        // The count is capped by the size of the id array, so a count that is too large cannot
        // make the loop read past its end. With 10 slots, a count of 3 gives 3 passes and a count
        // of 12 gives 10. A zero or negative count gives none.
        const int n = std::min<int>(rec.libxccount, static_cast<int>(rec.libxcids.size()));
        for (int i = 0; i < n; ++i) {
            // The object lives for one pass only. It is built to look up the name, family and
            // kind, and nothing is computed with it.
            const libxc::Functional f(rec.libxcids[static_cast<std::size_t>(i)],
                                      rec.libxcpolarized);
            // An id that libxc does not accept gets no line, and the remaining ids are still
            // listed.
            if (!f.ok())
                continue;
            // Trailing blanks are cut from the name so that FAMILY follows it after a single
            // blank.
            std::string s = " NAME = " + std::string(kestro::trim_right(f.info_name()));
            s += " FAMILY = ";
            s += family_text(f.family());
            s += " KIND = ";
            s += kind_text(f.kind());
            card.line(s);
        }
        return;
    }
    if (rec.b3lyp)
        card.line(" DENSITY FUNCTIONAL = B3LYP");
    else if (rec.blyp)
        card.line(" DENSITY FUNCTIONAL = BLYP");
    else if (rec.bpw91)
        card.line(" DENSITY FUNCTIONAL = BPW91");
    else if (rec.mpw91lyp)
        card.line(" DENSITY FUNCTIONAL = MPW91LYP");
    else if (rec.mpw91pw91)
        card.line(" DENSITY FUNCTIONAL = MPW91PW91");
}

// The first flag set decides the method line: HF, then MP2, then DFT, then semi-empirical.
// Functional lines appear only on the DFT branch. Dispersion is tested apart from the chain, so it
// can follow any of the methods.
void method_lines(Card& card, const Zarku_method_type& rec) {
    if (rec.hf) {
        card.line(" METHOD = HATREE FOCK");
    } else if (rec.mp2) {
        card.line(" METHOD = SECOND ORDER PERTURBATION THEORY");
    } else if (rec.dft) {
        card.line(" METHOD = DENSITY FUNCTIONAL THEORY");
        functional_lines(card, rec);
    } else if (rec.sedft) {
        card.line(" METHOD = SEMI-EMPIRICAL DENSTITY FUNCTIONAL THEORY");
    }
    if (rec.disp) {
        if (rec.dftd2 || rec.dftd3 || rec.dftd3bj || rec.dftd3m || rec.dftd3mbj)
            card.line(" USING EMPIRICAL DISPERSION CORRECTION: REPACKAGED DFT-D3 LIBRARY v0.9");
        // These flags are tested one by one and do not exclude each other, so two set flags give
        // two lines.
        card.when(rec.dftd2, "   DISPERSION METHOD = D2");
        card.when(rec.dftd3, "   DISPERSION METHOD = D3, ZERO DAMPING");
        card.when(rec.dftd3bj, "   DISPERSION METHOD = D3, BJ DAMPING");
        card.when(rec.dftd3m, "   DISPERSION METHOD = MODIFIED D3, ZERO DAMPING");
        card.when(rec.dftd3mbj, "   DISPERSION METHOD = MODIFIED D3, BJ DAMPING");
    }
}

// The first line is written in either case, since it chooses between two ways of handling the
// integrals. The others appear only when their flag is set, so a missing line means the option is
// off.
void option_lines(Card& card, const Zarku_method_type& rec) {
    card.line(rec.nodirect ? " SAVE 2E INT TO DISK " : " DIRECT SCF ");
    card.when(rec.pdb, " PDB INPUT ");
    card.when(rec.mfcc, " MFCC INITIAL GUESS ");
    card.when(rec.sadguess, " SAD INITAL GUESS ");
    card.when(rec.fmm, " FAST MULTIPOLE METHOD = TRUE ");
    card.when(rec.unrst, " UNRESTRICTED SYSTEM");
    card.when(rec.annihilate, " ANNIHILATE SPIN CONTAMINAT");
    card.when(rec.pbsol, " SOLVATION MODEL = PB");
    card.when(rec.usediis, " USE DIIS SCF");
    card.when(rec.printgap, " PRINT HOMO-LUMO GAP");
    card.when(rec.printenergy, " PRINT ENERGY EVERY CYCLE");
    card.when(rec.readdm, " READ DENSITY MATRIX FROM FILE");
    card.when(rec.writedm, " WRITE DENSITY MATRIX TO FILE");
    card.when(rec.rdsad, " READ SAD GUESS FROM FILE");
    card.when(rec.wrsad, " WRITE SAD GUESS TO FILE");
    card.when(rec.zmake, " Z-MATRIX CONSTRUCTION");
    card.when(rec.dipole, " DIPOLE");
    card.when(rec.ecp, " ECP BASIS SET");
    card.when(rec.customecp, " CUSTOM ECP BASIS SET");
    card.when(rec.extcharges, " EXTERNAL CHARGES");
    card.when(rec.core, " SUM INNER ELECTRONS INTO CORE");
    card.when(rec.debug, " DEBUG MODE");
    // The grid matters only to DFT. A value of sggrid other than 0 or 1 writes no grid line.
    if (rec.dft) {
        card.when(rec.sggrid == 0, " STANDARD GRID = SG0");
        card.when(rec.sggrid == 1, " STANDARD GRID = SG1");
    }
}

void optimisation_lines(Card& card, const Zarku_method_type& rec) {
    if (rec.opt) {
        // The heading waits for the next line written. With diisoptimize set it shares a line with
        // the DIIS text and the gradient kind follows on its own line. Without it the result is "
        // GEOMETRY OPTIMIZATION ANALYTICAL GRADIENT" or its numerical twin.
        card.part(" GEOMETRY OPTIMIZATION");
        card.when(rec.diisoptimize, " USE DIIS FOR GEOMETRY OPTIMIZATION");
        card.line(rec.analyticalgrad ? " ANALYTICAL GRADIENT" : " NUMERICAL GRADIENT");
        if (rec.freq) {
            // This part and the Hessian kind come out as one line, because both outcomes of the
            // choice below end in line().
            card.part(" FREQENCY CALCULATION");
            card.line(rec.analyticalhess ? " ANALYTICAL HESSIAN MATRIX"
                                         : " NUMERICAL HESSIAN MATRIX");
        }
        card.line(" REQUEST CRITERIA FOR GEOMETRY CONVERGENCE: ");
        constexpr std::string_view e = "(a,e10.3)";
        card.value(e, "      MAX ALLOWED GEO CHANGE  = ", rec.maxgeostep);
        card.value(e, "      MAX GEOMETRY CHANGE     = ", rec.maxgeochange);
        card.value(e, "      GEOMETRY CHANGE RMS     = ", rec.rmsgeochange);
        card.value(e, "      MAX GRADIENT CHANGE     = ", rec.maxgradchange);
        card.value(e, "      GRADIENT NORMALIZATION  = ", rec.gradnormtol);
        // The card is printed before the molecule is set up. A 0 shown here is therefore replaced
        // later by check_zarku_method_and_molspec, which allows 9 cycles per atom when the
        // optimisation goes ahead.
        card.value("(a,i5)", "      MAX OPTIMIZATION CYCLE  = ", rec.maxopt);
    }
    card.when(rec.grad, " GRADIENT CALCULATION");
    if (rec.divcon) {
        card.part(" DIV & CON METHOD");
        // Each case ends with line(), the default too, so the held heading cannot leak into the
        // first line of limit_lines. A new case must do the same.
        switch (rec.divconbasis) {
        case 1:
            card.line(" = DIV AND CON ON ATOM BASIS");
            break;
        case 2:
            card.line(" = DIV AND CON ON RESIDUE BASIS");
            break;
        case 3:
            card.line(" = DIV AND CON ON NON HYDROGEN ATOM BASIS");
            break;
        default:
            card.line(" = DIV AND CON ON ATOM BASIS (BY DEFAULT)");
        }
    }
}

// Integer limits use an i descriptor and the real thresholds share one e descriptor. The DIIS
// limit and the gradient cutoff are shown only when their option is on.
void limit_lines(Card& card, const Zarku_method_type& rec) {
    constexpr std::string_view e = "(a,e10.3)";
    card.value("(a,i6)", " MAX SCF CYCLES = ", rec.maxscf);
    if (rec.usediis)
        card.value("(a,i4)", " MAX DIIS CYCLES = ", rec.maxdiis);
    card.value("(a,i4)", " DELTA DENSITY START CYCLE = ", rec.ncyc);
    card.line(" COMPUTATIONAL CUTOFF: ");
    card.value(e, "      TWO-e INTEGRAL   = ", rec.integralcutoff);
    card.value(e, "      BASIS SET PRIME  = ", rec.primitivecutoff);
    card.value(e, "      MATRIX ELEMENTS  = ", rec.matrixzero);
    card.value(e, "      BASIS FUNCTION   = ", rec.basiscutoff);
    if (rec.grad)
        card.value(e, "      GRADIENT CUTOFF  = ", rec.gradcutoff);
    card.value(e, " DENSITY MATRIX MAXIMUM RMS FOR CONVERGENCE  = ", rec.denserms);
    if (rec.densitymap)
        card.line(kestro::ffmt::format(
            "(a,e12.6,a)",
            {" GENERATE ELECTRON DENSITY FILE WITH GRIDSPACING ", rec.densitymapspacing, "A"}));
    if (rec.densitylapmap)
        card.line(kestro::ffmt::format(
            "(a,e12.6,a)", {" GENERATE ELECTRON DENSITY LAPLACIAN FILE WITH GRIDSPACING ",
                            rec.densitylapmapspacing, "A"}));
    // A positive thread count from the record is shown as it is. Zero or a negative value means
    // none was chosen, and the thread library's own count is shown instead.
    card.value("(a,i4)", " THREADS = ", rec.threads > 0 ? rec.threads : kestro::threads::count());
}

} // namespace

// Unit 0 means no card is wanted. The record is only read, and the error argument is left as the
// caller set it.
void print_zarku_method(const Zarku_method_type& rec, int iunit, int& /*ierr*/) {
    if (iunit == 0)
        return;
    // One Card serves all the blocks, so text held at the end of one block would open the first
    // line of the next.
    Card card(iunit);
    card.line(" ============== JOB CARD =============");
    method_lines(card, rec);
    option_lines(card, rec);
    optimisation_lines(card, rec);
    limit_lines(card, rec);
}

} // namespace zarku::zarku_method_module
