/*
 * Holds the physical constants and hands them out by string tag. Some are compile-time values; the
 * others are module variables that read zero until vnt_constants_init fills them, so that call has
 * to come before any lookup that uses them. Lookups go through vnt_constants_get, which returns a
 * stored value or combines several at the moment of the call. A tag it does not know leads to a
 * printed table of the current values and then to the failure routine.
 */
#include "zarku/src/vantor/vnt_constants.h"

#include <cmath>
#include <string>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_constants {

double pi = 0.0;
double amu_au = 0.0;
double mu0 = 0.0;
double one_over_4piep0 = 0.0;
double epsilon0 = 0.0;
double hartree = 0.0;
double bohr = 0.0;
double planck = 0.0;
double second_au = 0.0;

namespace {

constexpr double amc = 1.660538782e-27;
constexpr double avogadro = 6.02214179e+23;
constexpr double echarge = 1.602176487e-19;
constexpr double hbar = 1.054571628e-34;
constexpr double kboltz = 1.3806504e-23;
constexpr double sol = 299792458.0;

// The root of hartree / amc is a speed in m/s; dividing by 2 pi bohr makes it a frequency, by sol
// a wavenumber per metre, and by 100 one per centimetre. With the initialised values the result is
// about 5140.5. Before initialisation it is 0/0, a NaN.
double cm_inv_for_amu() {
    return std::sqrt(hartree / amc) / ((pi + pi) * bohr * sol) / 100.0;
}
double kboltz_au() {
    return kboltz / hartree;
}

struct Listed {
    std::string_view label;
    double value;
    std::string_view unit;
    // Alone decides whether a blank and the unit follow the number; the unit text itself is not
    // inspected.
    bool has_unit;
};

void list_constants(std::string_view tag) {
    constexpr int out = kestro::units::run_log;
    kestro::units::write_line(out, "Tag not recognized:" + std::string(tag));
    kestro::units::write_line(out, "Available tags (and their values):");
    const Listed lines[] = {
        {"Pi", pi, "", false},
        {"hbar = h / (2pi)", hbar, "Js", true},
        {"h", planck, "Js", true},
        {"e", echarge, "C", true},
        {"Atomic mass unit (AMU)", amu_au, "m_e", true},
        {"Atomic mass constant (1/12 of the mass of one C12 atom)", amc, "kg", true},
        {"Hartree", hartree, "J", true},
        {"Bohr (a_0)", bohr, "m", true},
        {"Ang (ANG_AU)", 1e10 * bohr, "a_0", true},
        {"Speed of light", sol, "m/s", true},
        {"Epsilon0 (electric constant)", epsilon0, "F/m", true},
        {"1/(4 pi Epsilon0)", one_over_4piep0, "m^3/(H s^2)", true},
        {"cm^(-1) for AMU (CM_INV_FOR_AMU)", cm_inv_for_amu(), "", true},
        {"Boltzmann's constant (KBOLTZ)", kboltz, "J/K", true},
        {"Boltzmann's constant (KBOLTZ_AU)", kboltz_au(), "Hartree/K", true},
        {"Avogadro constant (AVOGADRO)", avogadro, "1/mol", true},
        {"Second in atomic units (SECOND_AU)", second_au, "", true},
        {"Atomic time unit", 1.0 / second_au, "seconds", true},
    };
    for (const Listed& l : lines) {
        std::string line =
            vnt_util::dotted_line(l.label, kestro::ffmt::format("(es20.13)", {l.value}));
        if (l.has_unit)
            line += " " + std::string(l.unit);
        kestro::units::write_line(out, line);
    }
}

} // namespace

// The literals depend on one another, and nothing recomputes them: planck is 2 pi hbar,
// one_over_4piep0 is 1e-7 sol squared, epsilon0 is 1 / (mu0 sol squared), and second_au is hartree
// / hbar. Changing one means changing its partners and the compile-time values together.
void vnt_constants_init() {
    pi = 3.141592653589793;
    amu_au = amu_au_value;
    mu0 = 1.2566370614359173e-06;
    one_over_4piep0 = 8987551787.368176;
    epsilon0 = 8.85418781762039e-12;
    hartree = 4.3597439428956295e-18;
    bohr = 5.2917720810086394e-11;
    planck = 6.6260689584180565e-34;
    second_au = 4.134137337986138e+16;
}

void vnt_constants_get(std::string_view tag, double& value) {
    const std::string_view t = vnt_util::trim_trailing(tag);
    if (t == "AMC")
        value = amc;
    else if (t == "AMU")
        value = amu_au;
    else if (t == "ANG_AU")
        value = 1e10 * bohr;
    else if (t == "AVOGADRO")
        value = avogadro;
    else if (t == "CM_INV_FOR_AMU")
        value = cm_inv_for_amu();
    else if (t == "CM_INV_FROM_HARTREE")
        value = hartree / planck / sol * 0.01;
    else if (t == "ECHARGE")
        value = echarge;
    else if (t == "HARTREE")
        value = hartree;
    else if (t == "HBAR")
        value = hbar;
    else if (t == "KBOLTZ")
        value = kboltz;
    else if (t == "KBOLTZ_AU")
        value = kboltz_au();
    else if (t == "PI")
        value = pi;
    else if (t == "PLANCK")
        value = planck;
    else if (t == "SECOND_AU")
        value = second_au;
    else if (t == "SOL")
        value = sol;
    else {
        // Must precede vnt_fail, which ends the run; the tag is passed untrimmed, as the caller
        // wrote it.
        list_constants(tag);
        vnt_fail("Costants");
    }
}

double constant(std::string_view tag) {
    double value = 0.0;
    vnt_constants_get(tag, value);
    return value;
}

// Compile-time values and amu_au_value are unaffected. Lookups based on the cleared variables need
// vnt_constants_init again.
void vnt_constants_reset() {
    pi = amu_au = mu0 = one_over_4piep0 = epsilon0 = 0.0;
    hartree = bohr = planck = second_au = 0.0;
}

} // namespace zarku::vnt_constants
