#include "zarku/src/modules/method.h"

#include <algorithm>

#include "zarku/src/modules/zarku_input_parser.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_method_module {

Zarku_method_type zarku_method;

namespace {

// Thresholds the coarse and tight cutoff sets store as single-precision constants.
constexpr double single(float x) {
    return static_cast<double>(x);
}

// Sets the cutoff to `level` (and the primitive cutoff to at most `level`) when it lies more
// than half a decade above it, so the cutoff never rises.
void tighten(Zarku_method_type& rec, double level, double above) {
    if (rec.integralcutoff > above) {
        rec.integralcutoff = level;
        rec.primitivecutoff = std::min(rec.primitivecutoff, level);
    }
}

} // namespace

bool has_keyword(const Keyword_line& line, std::string_view text) {
    return zarku_input_parser_module::find_keyword(line.view(), text) != std::string_view::npos;
}

void init_zarku_method(Zarku_method_type& rec, int& /*ierr*/) {
    // Only the fields a job may not carry over from the last one: start from the load-time
    // record and put the kept fields back.
    const Zarku_method_type kept = rec;
    rec = Zarku_method_type{};
    rec.attractioncutoff = kept.attractioncutoff;
    rec.libxcids = kept.libxcids;
    rec.uscfconverged = kept.uscfconverged;
    rec.scfconverged = kept.scfconverged;
    rec.allowbadscf = kept.allowbadscf;
    rec.vantor = kept.vantor;
    rec.vantoriopt = kept.vantoriopt;
    rec.vantoricoord = kept.vantoricoord;
    // Where the job defaults differ from the load-time values.
    rec.analyticalgrad = true;
    rec.maxgradchange = 0.001;
    rec.densitymapspacing = single(0.1f);
    rec.densitylapmapspacing = single(0.1f);
}

void check_zarku_method(Zarku_method_type& rec, int iunit, int& /*ierr*/) {
    if (rec.mp2) {
        rec.hf = true;
        rec.dft = false;
    }
    if (rec.opt)
        rec.grad = true;
    const auto cutoff_set = [&](double cut, double basis, double rms) {
        rec.integralcutoff = cut;
        rec.gradcutoff = cut;
        rec.xccutoff = cut;
        rec.primitivecutoff = 0.1 * cut;
        rec.basiscutoff = basis;
        rec.denserms = rms;
    };
    if (rec.coarseint)
        cutoff_set(single(1e-6f), single(1e-5f), 1e-5);
    if (rec.tightint)
        cutoff_set(single(1e-8f), single(1e-7f), 1e-7);
    if (rec.mp2 && rec.opt) {
        prtwrn(iunit,
               "GEOMETRY OPTIMIZAION IS NOT AVAILABLE WITH MP2, WILL DO MP2 SINGLE POINT ONLY");
        rec.opt = false;
        rec.optdropped = true;
    } else if (rec.dft && rec.opt && !rec.blyp && !rec.b3lyp && !rec.libxc) {
        prtwrn(iunit, "GEOMETRY OPTIMIZATION is only available with HF, DFT/BLYP, DFT/B3LYP");
        rec.opt = false;
        rec.optdropped = true;
    }
    // The gradient of an MP2 job (GRADIENT, FORCE, or OPT turned off above) is the SCF's.
    if (rec.mp2 && rec.grad)
        prtwrn(iunit, "THE GRADIENT OF AN MP2 JOB IS THE HARTREE-FOCK GRADIENT; NO MP2 GRADIENT "
                      "IS COMPUTED");
    if (rec.dft && rec.diffusebasis && rec.xccutoffdefault)
        rec.xccutoff = 0.1 * rec.xccutoff;
}

void adjust_cutoff(double prms, double /*pchange*/, Zarku_method_type& rec, int& /*ierr*/) {
    // Levels 1e-9, 1e-10, 1e-11, each taken when the cutoff lies above 10^-8.5, 10^-9.5 and
    // 10^-10.5.
    constexpr double above_9 = 3.1622776601683795e-9;
    constexpr double above_10 = 3.162277660168379e-10;
    constexpr double above_11 = 3.1622776601683794e-11;
    if (prms > 1e-5)
        return;
    if (rec.integralcutoff > above_9) {
        tighten(rec, 1e-9, above_9);
        if (prms > 1e-6)
            return;
        rec.integralcutoff = 1e-10;
        rec.primitivecutoff = std::min(rec.primitivecutoff, 1e-10);
    } else {
        if (prms > 1e-6)
            return;
        tighten(rec, 1e-10, above_10);
    }
    if (prms <= 1e-7)
        tighten(rec, 1e-11, above_11);
}

void obtain_leastintcutoff(Zarku_method_type& rec) {
    const double d = rec.denserms;
    double b = 0.0;
    if (d <= 3.162277660168379e-10) {
        rec.rmsintcutoff = 1e-9;
        b = 1e-12;
    } else if (d <= 3.1622776601683795e-9) {
        rec.rmsintcutoff = 1e-5;
        b = 1e-10;
    } else if (d <= 3.162277660168379e-8) {
        rec.rmsintcutoff = 1e-4;
        b = 1e-9;
    } else {
        rec.rmsintcutoff = 0.001;
        b = 1e-8;
    }
    rec.leastintcutoff = std::min(rec.integralcutoff, b);
}

} // namespace zarku::zarku_method_module
