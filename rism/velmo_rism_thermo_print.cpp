// The 3D-RISM block of the energy reports: a legend line or a result line for every solvation
// quantity held in the thermodynamics records, each line under its fixed label.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/fixed_text.h"
#include "lib/units.h"
#include "rism/rism3d.h"
#include "rism/rism3d_solvent.h"
#include "rism/rism_report.h"
#include "rism/rism_timer.h"
#include "rism/velmo_rism_interface.h"
#include "rism/velmo_rism_thermo.h"

namespace kestro::kestro_rism_interface {

namespace {

namespace vri = velmo_rism_interface;
using rismthermo_c::Rismthermo_t;
using rismthermo_c::sentinel;

// Together with the solvent temperature this gives kT in kcal/mol, which the Block constructor
// needs to turn solver charges into units of e.
constexpr double kb = 0.0019872158728366637;  // kcal / (mol K)
constexpr double coulomb = 332.0637790571078; // kcal Å / (mol e^2)

// The bar, 40 columns of label, one blank and 10 columns of unit take 52 columns, and the
// 21-column titles start after them.
constexpr std::string_view catbarfmt = "('|', a40, ' ', a10)";
constexpr std::string_view titlefmt = "(a21)";
constexpr std::string_view catfmt = "(a40)";
// Two blanks and a 24-column number give 26 columns, the same width as strfmt, so a blank total
// keeps the values after it in place. The 1p scale factor puts one digit before the decimal point.
constexpr std::string_view valfmt = "(1p, 2x, e24.16e3)";
constexpr std::string_view strfmt = "(a26)";

// Column heads of the solute line and the positions (0-based) of their terms in the
// potential-energy record: tot, then vdw, elec, bond, angle, dihedral, hbond, vdw_14, elec_14,
// constraint and rism.
constexpr std::array<std::string_view, 10> solute_heads{
    "LJ",     "Coulomb", "Bond",       "Angle",      "Dihedral",
    "H-Bond", "LJ-14",   "Coulomb-14", "Restraints", "3D-RISM"};
constexpr std::size_t energy_total = 0;
// Entry i belongs to the head at the same index of solute_heads, so the two arrays must change
// together. The order is not ascending: "H-Bond" reads position 11, between 6 and 7. The highest
// index is 23, so a result line needs a record of at least 24 terms.
constexpr std::array<std::size_t, 10> solute_terms{1, 2, 4, 5, 6, 11, 7, 8, 9, 23};

// A text edited as a blank-padded character variable of `n` characters.
std::string padded(std::string_view s, std::size_t n) {
    // An A edit wider than its text would right-justify it. Filling the text to the full width
    // first keeps labels and units left-justified: "[A^3]" with n = 10 becomes five characters and
    // five blanks. A longer text loses its tail.
    std::string t(s.substr(0, std::min(s.size(), n)));
    t.resize(n, ' ');
    return t;
}

// trim(text) in an a21 field: cut to 21 characters, right-justified.
std::string title(std::string_view text) {
    return ffmt::format(titlefmt, {trim_right(text)});
}

// A zero of either sign prints as a value that is not negative.
std::string value(double x) {
    return ffmt::format(valfmt, {x == 0.0 ? 0.0 : x});
}

using Values = std::vector<double>;

// Copies a 1-based record view into a 0-based vector, so the helpers below index values and site
// charges alike from 0.
Values of(View1<double> v) {
    return Values(v.begin(), v.end());
}

// The exact comparison works because the sentinel is passed on unchanged by the arithmetic helpers
// and is never scaled or summed.
bool has_sentinel(const Values& v) {
    for (double x : v)
        if (x == sentinel)
            return true;
    return false;
}

double sum(const Values& v) {
    // One site that was not computed makes the whole total unknown: {1.5, sentinel} gives the
    // sentinel, not 1.5. An empty list has the sum 0.
    if (has_sentinel(v))
        return sentinel;
    double s = 0.0;
    for (double x : v)
        s += x;
    return s;
}

// A total of a record; a record never created has none.
double val(const double* p) {
    // Mapping a null pointer to the sentinel lets the legend run before the record exists, and
    // makes a missing total drop out of the results just as a value that could not be computed
    // does.
    return p == nullptr ? sentinel : *p;
}

double diff(double a, double b) {
    // Subtracting the sentinel as if it were a number would give an ordinary-looking value that
    // the later checks could not recognise.
    return a == sentinel || b == sentinel ? sentinel : a - b;
}

Values diff(const Values& a, const Values& b) {
    // The result takes its length from a, so b must hold at least as many sites. Two empty lists,
    // as for a record not yet created, give an empty list.
    Values d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        d[i] = diff(a[i], b[i]);
    return d;
}

// What the block reads besides the records: solvent sites, charges and the switches.
struct Block {
    bool description;
    std::vector<std::string> site_names; // trimmed
    // These are views into the strings of site_names, in the form the legend writer takes. They
    // stay valid only while site_names is unchanged, and a copied Block would still point into the
    // original's strings.
    std::vector<std::string_view> names;
    Values charge; // site charges in e
    bool e = false, gf = false, pcplus = false, uc = false, pmv_dt = false, periodic = false;

    explicit Block(bool d) : description(d) {
        const rism3d_c::Rism3d& r = vri::rism_3d;
        const vri::Rismprm_rec& p = vri::rismprm;
        // Solver charges carry a factor of sqrt(coulomb / kT), and this factor takes it out again.
        // At 300 K, kT is about 0.5962 kcal/mol, so f = sqrt(0.5962 / 332.06), about 0.0424, and a
        // stored charge of 10 is about 0.424 e.
        const double f = std::sqrt(kb * r.solvent.temperature / coulomb);
        for (std::int32_t s = 1; s <= r.solvent.natom; ++s) {
            site_names.emplace_back(rism3d_solvent_c::site_name(r.solvent, s));
            charge.push_back(r.solvent.qv(s) * f);
        }
        // The views are taken in a second pass because growing site_names can move its strings,
        // which would leave views taken in the first loop dangling.
        for (const std::string& n : site_names)
            names.emplace_back(n);
        // This is the same switch and capability test that Filler::derivatives makes before it
        // solves. It does not tell whether that solve succeeded; if it failed, the derivative
        // values are still the sentinel and their result lines drop out.
        e = p.entropicdecomp == 1 && rism3d_c::rism3d_cancalc_dt(r);
        gf = p.gfcorrection == 1;
        pcplus = p.pcpluscorrection == 1;
        uc = vri::cancalculateuc;
        pmv_dt = vri::cancalculatepartialmolarvolume_dt;
        periodic = r.periodic;
    }

    // Charge per site of a particle count per site.
    Values charges(const Values& n) const {
        // A count of 0.5 at a site of charge -0.8 e gives -0.4 e. Sites are matched by index, so n
        // must follow the solvent's site order and be no longer than charge.
        Values q(n.size());
        for (std::size_t i = 0; i < n.size(); ++i)
            q[i] = n[i] == sentinel ? sentinel : n[i] * charge[i];
        return q;
    }

    // A per-site line; `summed` gives it the total column "Total" (the sum of its values).
    void sites(std::string_view label, std::string_view unit, bool summed, std::string_view prefix,
               const Values& v) const {
        // The column count comes from the solvent sites, not from v, so in result mode v must hold
        // a value for each site.
        const auto n = static_cast<std::int32_t>(names.size());
        if (description) {
            thermo_print_descr_line(label, unit, summed ? "Total" : "", prefix, names, n);
            return;
        }
        // An unsummed line passes the sentinel as its total, which prints as a blank column. If a
        // site value is the sentinel the line is not written at all, so a blank total on a site
        // line means only that no sum applies.
        const double total = summed ? sum(v) : sentinel;
        thermo_print_results_line(label, total, v, n);
    }
    // A line of one total.
    void total(std::string_view label, std::string_view unit, std::string_view head,
               double v) const {
        // One call serves both modes: the legend uses the unit and head and ignores v, while the
        // result line uses only the label and v.
        if (description)
            thermo_print_descr_line(label, unit, head, "", {}, 0);
        else
            thermo_print_results_line(label, v, {}, 0);
    }
};

void solute_line(const Block& b, std::span<const double> pot) {
    if (b.description) {
        thermo_print_descr_line("solutePotentialEnergy", "[kcal/mol]", "Total", "", solute_heads,
                                static_cast<std::int32_t>(solute_heads.size()));
        return;
    }
    // The terms are gathered only in result mode, so a legend call never reads the energies.
    Values v;
    for (std::size_t i : solute_terms)
        v.push_back(pot[i]);
    thermo_print_results_line("solutePotentialEnergy", pot[energy_total], v,
                              static_cast<std::int32_t>(v.size()));
}

// Legend and results come from the same sequence of calls, which keeps their order and labels in
// step. A result line can still be absent where its legend line exists, so lines pair by label,
// not by line number.
void full_lines(const Block& b, const Rismthermo_t& t) {
    const bool d = b.description;
    const std::string_view kcal = "[kcal/mol]";
    b.sites("rism_excessChemicalPotential", kcal, true, "ExcChemPot_",
            of(t.excessChemicalPotential));
    if (b.gf)
        b.sites("rism_excessChemicalPotentialGF", kcal, true, "ExcChemPot_GF_",
                of(t.excessChemicalPotentialGF));
    if (b.pcplus)
        b.total("rism_excessChemicalPotentialPCPLUS", kcal, "Total",
                val(t.excessChemicalPotentialPCPLUS));
    if (b.uc)
        b.total("rism_excessChemicalPotentialUC", kcal, "Total", val(t.excessChemicalPotentialUC));
    b.sites("rism_solventPotentialEnergy", kcal, true, "UV_potential_",
            of(t.solventPotentialEnergy));
    b.total("rism_partialMolarVolume", "[A^3]", "PMV", val(t.partialMolarVolume));
    b.sites("rism_totalParticlesBox", "[#]", false, "TotalNum_", of(t.totalParticlesBox));
    b.sites("rism_totalChargeBox", "[e]", true, "TotalChg_", b.charges(of(t.totalParticlesBox)));
    b.sites("rism_excessParticlesBox", "[#]", false, "ExNum_", of(t.excessParticlesBox));
    b.sites("rism_excessChargeBox", "[e]", true, "ExChg_", b.charges(of(t.excessParticlesBox)));
    // In a periodic run fill_full stores only the box counts and leaves these at the sentinel, so
    // neither the legend nor the results mention them.
    if (!b.periodic) {
        b.sites("rism_excessParticles", "[#]", false, "ExNum_", of(t.excessParticles));
        b.sites("rism_excessCharge", "[e]", true, "ExChg_", b.charges(of(t.excessParticles)));
    }
    b.sites("rism_KirkwoodBuff", "[A^3]", false, "KB_", of(t.kirkwoodBuff));
    b.sites("rism_DCFintegral", "[A^3]", false, "DCFI_", of(t.DCFintegral));
    // The lines below rest on the temperature-derivative solve, so nothing that is independent of
    // it may be added after this return.
    if (!b.e)
        return;
    const Values mu = of(t.excessChemicalPotential), en = of(t.solvationEnergy);
    const Values mu_gf = of(t.excessChemicalPotentialGF), en_gf = of(t.solvationEnergyGF);
    // The excess chemical potential is the solvation energy plus -TS, so the entropy term is their
    // difference: a potential of -5 and an energy of -8 kcal/mol give -TS = 3. It is taken site by
    // site, and sites() then adds up the total.
    b.sites("rism_-TS", kcal, true, "-TS_", diff(mu, en));
    if (b.gf)
        b.sites("rism_-TS_GF", kcal, true, "-TS_GF_", diff(mu_gf, en_gf));
    if (b.pmv_dt && b.pcplus)
        b.total("rism_-TS_PCPLUS", kcal, "Total",
                diff(val(t.excessChemicalPotentialPCPLUS), val(t.solvationEnergyPCPLUS)));
    if (b.pmv_dt && b.uc)
        b.total("rism_-TS_UC", kcal, "Total",
                diff(val(t.excessChemicalPotentialUC), val(t.solvationEnergyUC)));
    b.sites("rism_solvationEnergy", kcal, true, "SolvEne_", en);
    if (b.gf)
        b.sites("rism_solvationEnergyGF", kcal, true, "SolEne_GF_", en_gf);
    // The legend must test pmv_dt itself. In result mode the test can be left out: without that
    // capability Filler::derivatives never stores the value, it stays at the sentinel, and the
    // line is dropped.
    if (b.pcplus && (!d || b.pmv_dt))
        b.total("rism_solvationEnergyPCPLUS", kcal, "Total", val(t.solvationEnergyPCPLUS));
    if (b.uc && (!d || b.pmv_dt))
        b.total("rism_solvationEnergyUC", kcal, "Total", val(t.solvationEnergyUC));
    if (!d || b.pmv_dt)
        b.total("rism_partialMolarVolume_dT", "[A^3/K]", "PMV_dT", val(t.partialMolarVolume_dT));
    b.sites("rism_excessParticles_dT", "[#/K]", false, "ExNum_dT_", of(t.excessParticles_dT));
    b.sites("rism_excessCharge_dT", "[e/K]", true, "ExChg_dT_",
            b.charges(of(t.excessParticles_dT)));
    b.sites("rism_KirkwoodBuff_dT", "[A^3/K]", false, "KB_dT_", of(t.kirkwoodBuff_dT));
    b.sites("rism_DCFintegral_dT", "[A^3/K]", false, "DCFI_dT_", of(t.DCFintegral_dT));
}

// "rism_polar" + name and "rism_apolar" + name.
std::string part_label(const std::string& part, std::string_view name) {
    // The label field holds 40 columns and the longest label made here,
    // "rism_apolarExcessChemicalPotentialPCPLUS", fills it exactly. A longer name would lose its
    // end in the report.
    return "rism_" + part + std::string(name);
}

// Prints the polar and apolar records as pairs of lines, polar first, for each quantity. The
// switches in b gate both parts alike, so a pair is selected or left out together, though a
// sentinel can still drop one result line of it.
void part_lines(const Block& b, const Rismthermo_t& pol, const Rismthermo_t& apol) {
    const bool d = b.description;
    const std::string_view kcal = "[kcal/mol]";
    // The records are held by pointer, so the array must not outlive pol and apol.
    const std::array<std::pair<std::string, const Rismthermo_t*>, 2> parts{
        std::pair<std::string, const Rismthermo_t*>{"polar", &pol}, {"apolar", &apol}};
    // Each row: polar line, apolar line.
    const auto row = [&](auto&& line) {
        for (const auto& [part, rec] : parts)
            line(part, *rec);
    };
    const auto pre = [](const std::string& part, std::string_view p) {
        // The part name takes space from the site name in the 21-column head:
        // "apolar_solv_ene_GF_" is 19 characters long and leaves only two for the site before the
        // head is cut.
        return part + "_" + std::string(p);
    };
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "ExcessChemicalPotential"), kcal, true, pre(k, ""),
                of(t.excessChemicalPotential));
    });
    if (b.gf)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.sites(part_label(k, "ExcessChemicalPotentialGF"), kcal, true, pre(k, "GF_"),
                    of(t.excessChemicalPotentialGF));
        });
    if (b.pcplus)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.total(part_label(k, "ExcessChemicalPotentialPCPLUS"), kcal, "Total",
                    val(t.excessChemicalPotentialPCPLUS));
        });
    if (b.uc)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.total(part_label(k, "ExcessChemicalPotentialUC"), kcal, "Total",
                    val(t.excessChemicalPotentialUC));
        });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "SolventPotentialEnergy"), kcal, true, pre(k, "UV_pot_"),
                of(t.solventPotentialEnergy));
    });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.total(part_label(k, "PartialMolarVolume"), "[A^3]", pre(k, "PMV"),
                val(t.partialMolarVolume));
    });
    // There are no box counts in this block, because polar_decomposition stores only
    // excessParticles for the charge-free solution.
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "ExcessParticles"), "[#]", false, pre(k, "ExNum_"),
                of(t.excessParticles));
    });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "ExcessCharge"), "[e]", true, pre(k, "ExChg_"),
                b.charges(of(t.excessParticles)));
    });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "KirkwoodBuff"), "[A^3]", false, pre(k, "KB_"), of(t.kirkwoodBuff));
    });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "DCFintegral"), "[A^3]", false, pre(k, "DCFI_"), of(t.DCFintegral));
    });
    if (!b.e)
        return;
    // Each part's entropy comes from its own potential and energy, so a sentinel in one record
    // does not affect the other part's line.
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "-TS"), kcal, true, pre(k, "-TS_"),
                diff(of(t.excessChemicalPotential), of(t.solvationEnergy)));
    });
    if (b.gf)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.sites(part_label(k, "-TS_GF"), kcal, true, pre(k, "-TS_GF_"),
                    diff(of(t.excessChemicalPotentialGF), of(t.solvationEnergyGF)));
        });
    if (b.pmv_dt && b.pcplus)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.total(part_label(k, "-TS_PCPLUS"), kcal, "Total",
                    diff(val(t.excessChemicalPotentialPCPLUS), val(t.solvationEnergyPCPLUS)));
        });
    if (b.pmv_dt && b.uc)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.total(part_label(k, "-TS_UC"), kcal, "Total",
                    diff(val(t.excessChemicalPotentialUC), val(t.solvationEnergyUC)));
        });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "SolvationEnergy"), kcal, true, pre(k, "solv_ene_"),
                of(t.solvationEnergy));
    });
    if (b.gf)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.sites(part_label(k, "SolvationEnergyGF"), kcal, true, pre(k, "solv_ene_GF_"),
                    of(t.solvationEnergyGF));
        });
    if (b.pcplus && (!d || b.pmv_dt))
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.total(part_label(k, "SolvationEnergyPCPLUS"), kcal, "Total",
                    val(t.solvationEnergyPCPLUS));
        });
    if (b.uc && (!d || b.pmv_dt))
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.total(part_label(k, "SolvationEnergyUC"), kcal, "Total", val(t.solvationEnergyUC));
        });
    if (d)
        row([&](const std::string& k, const Rismthermo_t&) {
            thermo_print_descr_line(part_label(k, "SolventPotentialEnergy_dT"), kcal, "Total",
                                    pre(k, "UV_pot_dT_"), b.names,
                                    static_cast<std::int32_t>(b.names.size()));
        });
    if (!d || b.pmv_dt)
        row([&](const std::string& k, const Rismthermo_t& t) {
            b.total(part_label(k, "PartialMolarVolume_dT"), "[A^3]",
                    pre(k, "partialMolarVolume_dT"), val(t.partialMolarVolume_dT));
        });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "ExcessParticles_dT"), "[#]", false, pre(k, "ExNum_dT_"),
                of(t.excessParticles_dT));
    });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "ExcessCharge_dT"), "[e]", true, pre(k, "ExChg_dT_"),
                b.charges(of(t.excessParticles_dT)));
    });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "KirkwoodBuff_dT"), "[A^3]", false, pre(k, "KB_dT_"),
                of(t.kirkwoodBuff_dT));
    });
    row([&](const std::string& k, const Rismthermo_t& t) {
        b.sites(part_label(k, "DCFintegral_dT"), "[A^3]", false, pre(k, "DCFI_dT_"),
                of(t.DCFintegral_dT));
    });
}

} // namespace

void thermo_print_descr_line(std::string_view label, std::string_view unit,
                             std::string_view total_head, std::string_view prefix,
                             std::span<const std::string_view> names, std::int32_t count) {
    std::string line = ffmt::format(catbarfmt, {padded(label, 40), padded(unit, 10)});
    // An empty head still takes up 21 blanks, so the first site stands in the same column whether
    // or not the line has a total.
    line += title(total_head);
    const std::string p(trim_right(prefix));
    // count must not exceed names.size(), as the names are indexed without a check. With count 0
    // the line ends after the total head.
    for (std::int32_t i = 0; i < count; ++i)
        line += title(p + std::string(trim_right(names[static_cast<std::size_t>(i)])));
    units::write_line(vri::outunit, line);
}

void thermo_print_results_line(std::string_view label, const double& total,
                               std::span<const double> values, std::int32_t count) {
    // first() requires count to lie between 0 and values.size(); an empty span with count 0 is how
    // a line of one total arrives here.
    const std::span<const double> v = values.first(static_cast<std::size_t>(count));
    // The checks come before any text is built, so a line is written whole or not at all. Skipping
    // just the bad value would shift the later sites into the wrong columns.
    for (double x : v)
        if (x == sentinel)
            return;
    // Only a line without site values is dropped for its total. With sites present, a sentinel
    // total is the normal sign of a quantity that is not summed.
    if (count == 0 && total == sentinel)
        return;
    std::string line = ffmt::format(catfmt, {padded(label, 40)});
    // The total column is always filled, so values start at column 67 (40 + 26 + 1). A line for
    // three sites is 40 + 26 + 3 * 26 = 144 columns wide.
    line += total == sentinel ? ffmt::format(strfmt, {""}) : value(total);
    for (double x : v)
        line += value(x);
    units::write_line(vri::outunit, line);
}

void rism_thermo_print(bool description, std::span<const double> energies) {
    // The flag speaks for the main solution only: a failed derivative solve clears it again, and
    // the charge-free solve has it restored afterwards. Returning before the timer starts keeps
    // its start and stop calls paired.
    if (vri::rism_3d.solutionFailed) {
        rism_report_c::warn("SKIPPING THERMODYNAMIC OUTPUT DUE TO CONVERGENCE FAILURE.");
        return;
    }
    rism_timer_c::rism_timer_start(vri::timer_write);
    // The legend needs only the solvent and the switches, so it can be printed before the record
    // exists. Values need a created record.
    if (description || vri::rismthermo.created()) {
        // The block is built anew on each call, so the charge factor follows the solvent's present
        // temperature and the switches their present settings.
        const Block b(description);
        solute_line(b, energies);
        full_lines(b, vri::rismthermo);
        if (vri::rismprm.polardecomp == 1)
            part_lines(b, vri::rismthermo_pol, vri::rismthermo_apol);
    }
    units::flush(vri::outunit);
    rism_timer_c::rism_timer_stop(vri::timer_write);
}

} // namespace kestro::kestro_rism_interface
