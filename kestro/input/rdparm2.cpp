#include "kestro/input/rdparm2.h"

#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/derived_tables.h"
#include "kestro/input/ewald_pol_info.h"
#include "kestro/input/rdparm1.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/terms/charmm_mod.h"
#include "kestro/terms/ff11_mod.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using Ints = std::span<std::int32_t>;
using Reals = std::span<double>;

constexpr int out = 6;
constexpr std::string_view reals_layout = "(5E16.8)";
constexpr std::string_view ints_layout = "(12I6)";
constexpr std::string_view words_layout = "(20A4)";

template <class T> std::span<T> whole(View1<T> v) {
    return std::span<T>(v.data(), static_cast<std::size_t>(v.size()));
}
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return std::span<T>(a.data(), static_cast<std::size_t>(a.size()));
}

// Section searches and reads on the topology unit. `status` is the result of the last search.
class Sections {
public:
    Sections(int unit, std::int32_t& ierr) : unit_(unit), ierr_(ierr) {}

    int find(std::string_view layout, std::string_view flag) {
        nxtsec(unit_, out, 1, layout, flag, fmt_, status_);
        return status_;
    }
    int status() const { return status_; }
    // After find: false (ierr 1, message) when the section is absent.
    bool present(std::string_view flag) { return !need_to_bail(status_, flag, ierr_); }

    // A required section: false when absent.
    template <class T> bool required(std::string_view layout, std::string_view flag, T values) {
        find(layout, flag);
        if (!present(flag))
            return false;
        read(values);
        return true;
    }
    // A section read only when it is there (status 0).
    template <class T> bool optional(std::string_view layout, std::string_view flag, T values) {
        if (find(layout, flag) != Section_locator::found)
            return false;
        read(values);
        return true;
    }

    // One read of exactly the values' count with the section's layout; a field that does not
    // convert, or a section shorter than its count, ends the run with the reader's message.
    void read(Ints v) {
        run([&](ffmt::Line_source& s) { ffmt::read_ints(fmt_.trimmed(), s, v); });
    }
    void read(Reals v) {
        run([&](ffmt::Line_source& s) { ffmt::read_reals(fmt_.trimmed(), s, v); });
    }
    void read(std::span<Word4> v) {
        run([&](ffmt::Line_source& s) { ffmt::read_words<4>(fmt_.trimmed(), s, v); });
    }

private:
    template <class F> void run(F&& f) {
        try {
            Unit_line_source src(unit_);
            f(src);
        } catch (const ffmt::Read_error& e) {
            units::write_line(out, e.what());
            mexit(out, 1);
        } catch (const std::invalid_argument& e) {
            units::write_line(out, e.what());
            mexit(out, 1);
        }
    }

    int unit_;
    std::int32_t& ierr_;
    Section_format fmt_;
    int status_ = 0;
};

// A refusal of the file's contents: message, ierr 1.
bool refuse(std::int32_t& ierr, const std::string& message) {
    units::write_line(out, "ERROR: Bad topology file. " + message);
    ierr = 1;
    return false;
}

bool bad_entry(std::int32_t& ierr, std::string_view flag, std::size_t k, std::int64_t value,
               const std::string& what) {
    return refuse(ierr, std::string(flag) + " entry " + std::to_string(k + 1) + " = " +
                            std::to_string(value) + " is not " + what);
}

std::string range(std::int64_t lo, std::int64_t hi) {
    return std::to_string(lo) + " to " + std::to_string(hi);
}

// Every value within lo..hi.
bool in_range(std::int32_t& ierr, std::string_view flag, std::span<const std::int32_t> v,
              std::int64_t lo, std::int64_t hi, const std::string& what) {
    for (std::size_t k = 0; k < v.size(); ++k)
        if (v[k] < lo || v[k] > hi)
            return bad_entry(ierr, flag, k, v[k], what + " " + range(lo, hi));
    return true;
}

// A bonded-term list: `count` tuples of atom entries (3 * (atom - 1); from the third on they may
// carry a minus sign) and a type 1..ntypes, read whole and spread over the columns.
bool read_terms(Sections& s, std::int32_t& ierr, std::string_view flag, std::int32_t count,
                std::initializer_list<mm::Int_view> columns, std::int32_t ntypes) {
    const std::size_t width = columns.size();
    std::vector<std::int32_t> tuples(static_cast<std::size_t>(count) * width);
    if (!s.required(ints_layout, flag, Ints(tuples)))
        return false;
    const std::int64_t natom = mm::memory.natom;
    for (std::size_t k = 0; k < tuples.size(); ++k) {
        const std::size_t c = k % width;
        const std::int64_t v = tuples[k];
        if (c + 1 == width) {
            if (v < 1 || v > ntypes)
                return bad_entry(ierr, flag, k, v, "a type " + range(1, ntypes));
            continue;
        }
        const std::int64_t a = c >= 2 ? std::abs(v) : v;
        if (a < 0 || a % 3 != 0 || a >= 3 * natom)
            return bad_entry(ierr, flag, k, v,
                             "an atom offset 3*(i-1) of an atom i = " + range(1, natom));
    }
    std::size_t c = 0;
    for (const mm::Int_view& col : columns) {
        for (std::int32_t t = 0; t < count; ++t)
            col(t + 1) = tuples[t * width + c];
        ++c;
    }
    return true;
}

// 1/v for each non-zero v, or `fallback` everywhere when the section is absent.
void scale_factors(Sections& s, std::string_view flag, Reals values, double fallback) {
    if (s.optional(reals_layout, flag, values)) {
        for (double& v : values)
            if (v != 0)
                v = 1.0 / v;
    } else {
        for (double& v : values)
            v = fallback;
    }
}

void both_logs(std::string_view text) {
    units::write_list(0, {text});
    units::write_list(out, {text});
}

[[noreturn]] void refuse_run(std::string_view text) {
    both_logs(text);
    mexit(out, 1);
}

bool unsupported_force_field(std::int32_t& ierr) {
    if (charmm_mod::charmm_active != 0) {
        units::write_line(out, "ERROR: CHARMM force-field topologies are not supported yet");
        ierr = 1;
        return true;
    }
    if (ff11_mod::cmap_active != 0) {
        units::write_line(out, "ERROR: topologies with CMAP terms are not supported yet");
        ierr = 1;
        return true;
    }
    return false;
}

// The 12-6-4 sections, each decided from the topology when its option is -1.
bool read_lj1264(Sections& s) {
    auto& o = run_options::mdi;
    if (o.lj1264 != 0) {
        if (s.optional(reals_layout, "LENNARD_JONES_CCOEF", whole(parms::cn6)))
            o.lj1264 = 1;
        else if (o.lj1264 == -1)
            o.lj1264 = 0;
        else if (!s.present("LENNARD_JONES_CCOEF"))
            return false;
    }
    auto optional_pairwise = [&](std::string_view layout, std::string_view flag, auto values) {
        if (o.plj1264 == 0)
            return;
        if (s.optional(layout, flag, values))
            o.plj1264 = 1;
        else if (o.plj1264 == -1)
            o.plj1264 = 0;
    };
    optional_pairwise("(2I8)", "LENNARD_JONES_DCOEF", whole(parms::cn7));
    optional_pairwise("(1E16.8)", "LENNARD_JONES_DVALUE", whole(parms::cn8));
    return true;
}

// Molecule count and sizes of a periodic topology; the walks over them must stay within natom.
bool read_molecules(Sections& s, std::int32_t& ierr, Ints sizes) {
    auto& o = run_options::mdi;
    const std::int32_t natom = mm::memory.natom;
    std::int32_t solvent[3] = {};
    if (!s.required(ints_layout, "SOLVENT_POINTERS", Ints(solvent)))
        return false;
    if (solvent[1] < 1 || solvent[1] > natom)
        return refuse(ierr, "SOLVENT_POINTERS molecule count nspm = " + std::to_string(solvent[1]) +
                                " is not " + range(1, natom) + " (natom)");
    o.nspm = solvent[1];
    const Ints per_molecule = sizes.first(static_cast<std::size_t>(o.nspm));
    if (!s.required(ints_layout, "ATOMS_PER_MOLECULE", per_molecule))
        return false;
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < per_molecule.size(); ++k) {
        if (per_molecule[k] < 0)
            return bad_entry(ierr, "ATOMS_PER_MOLECULE", k, per_molecule[k], "a size of 0 or more");
        sum += per_molecule[k];
        if (sum > natom)
            return refuse(ierr, "ATOMS_PER_MOLECULE entries 1 to " + std::to_string(k + 1) +
                                    " add up to " + std::to_string(sum) +
                                    ", more than natom = " + std::to_string(natom));
    }
    return true;
}

bool check_residue_pointers(std::int32_t& ierr) {
    const auto& m = mm::memory;
    const auto& rp = mm::residue_pointer;
    for (std::int32_t r = 1; r <= m.nres; ++r) {
        const std::int32_t lo = r == 1 ? 1 : rp(r - 1) + 1;
        const std::int32_t hi = r == 1 ? 1 : m.natom;
        if (rp(r) < lo || rp(r) > hi)
            return bad_entry(ierr, "RESIDUE_POINTER", r - 1, rp(r),
                             r == 1 ? std::string("1") : "an atom " + range(lo, hi));
    }
    return true;
}

bool check_exclusions(std::int32_t& ierr) {
    const auto& m = mm::memory;
    std::int64_t sum = 0;
    for (std::int32_t i = 1; i <= m.natom; ++i) {
        const std::int32_t n = mm::number_excluded_atoms(i);
        if (n < 0)
            return bad_entry(ierr, "NUMBER_EXCLUDED_ATOMS", i - 1, n, "a count of 0 or more");
        sum += n;
    }
    if (sum > m.nnb)
        return refuse(ierr, "NUMBER_EXCLUDED_ATOMS entries add up to " + std::to_string(sum) +
                                ", more than the " + std::to_string(m.nnb) +
                                " entries of EXCLUDED_ATOMS_LIST");
    return true;
}

bool check_pair_index(std::int32_t& ierr) {
    const auto v = whole(mm::nonbonded_parm_index);
    for (std::size_t k = 0; k < v.size(); ++k) {
        const std::int32_t p = v[k];
        if (p == 0 || p > parms::nttyp || p < -parms::nphb)
            return bad_entry(ierr, "NONBONDED_PARM_INDEX", k, p,
                             "a pair type " + range(1, parms::nttyp) + " or a 10-12 type " +
                                 range(-1, -parms::nphb));
    }
    return true;
}

// The last type cannot announce a further Fourier term.
bool check_periodicities(std::int32_t& ierr) {
    if (parms::nptra > 0 && parms::pn(parms::nptra) < 0)
        return refuse(ierr, "DIHEDRAL_PERIODICITY of the last type " +
                                std::to_string(parms::nptra) +
                                " is negative: a further term of a type that does not exist");
    return true;
}

// Mass thermodynamic integration: the masses at the current lambda and dm/dlambda over them.
bool read_ti_masses(Sections& s) {
    const std::int32_t natom = mm::memory.natom;
    auto& dmdlm = pimd_vars::dmdlm;
    if (!dmdlm.allocate(natom))
        aass(" ier == 0 ", __FILE__, __LINE__);
    if (!s.required(reals_layout, "TI_MASS", whole(dmdlm)))
        return false;
    const double lambda = run_options::mdr.clambda;
    for (std::int32_t i = 1; i <= natom; ++i) {
        const double m = mm::massinv(i);
        const double d = dmdlm(i) - m;
        const double now = m + lambda * d;
        mm::massinv(i) = now;
        // A massless atom (extra point) has no derivative to scale.
        dmdlm(i) = now != 0 ? d / now : 0;
    }
    return true;
}

bool read_sections(Sections& s, Ints ix, std::int32_t& ierr) {
    const auto& m = mm::memory;
    auto& o = run_options::mdi;
    const auto& box = run_options::boxi;

    if (parms::nphb > max_hbond_types)
        return refuse(ierr, "POINTERS count nphb = " + std::to_string(parms::nphb) +
                                " is more than the " + std::to_string(max_hbond_types) +
                                " hydrogen-bond types the tables hold");

    if (!s.required(words_layout, "ATOM_NAME", whole(mm::atom_name)) ||
        !s.required(reals_layout, "CHARGE", whole(mm::charge)))
        return false;
    ix[m.atomicnumber_off - 1] =
        s.optional(ints_layout, "ATOMIC_NUMBER", whole(mm::atomicnumber)) ? 1 : 0;
    // Masses until the derived tables turn them into inverse masses.
    if (!s.required(reals_layout, "MASS", whole(mm::massinv)))
        return false;
    if (!s.required(ints_layout, "ATOM_TYPE_INDEX", whole(mm::atom_type_index)) ||
        !in_range(ierr, "ATOM_TYPE_INDEX", whole(mm::atom_type_index), 1, m.ntypes, "a type"))
        return false;
    if (!s.required(ints_layout, "NUMBER_EXCLUDED_ATOMS", whole(mm::number_excluded_atoms)) ||
        !check_exclusions(ierr))
        return false;
    if (!s.required(ints_layout, "NONBONDED_PARM_INDEX", whole(mm::nonbonded_parm_index)) ||
        !check_pair_index(ierr))
        return false;
    if (!s.required(words_layout, "RESIDUE_LABEL", whole(mm::residue_label)))
        return false;
    if (!s.required(ints_layout, "RESIDUE_POINTER", whole(mm::residue_pointer).first(m.nres)) ||
        !check_residue_pointers(ierr))
        return false;
    mm::residue_pointer(m.nres + 1) = m.natom + 1;

    using namespace parms;
    if (!s.required(reals_layout, "BOND_FORCE_CONSTANT", whole(rk)) ||
        !s.required(reals_layout, "BOND_EQUIL_VALUE", whole(req)) ||
        !s.required(reals_layout, "ANGLE_FORCE_CONSTANT", whole(tk)) ||
        !s.required(reals_layout, "ANGLE_EQUIL_VALUE", whole(teq)) ||
        !s.required(reals_layout, "DIHEDRAL_FORCE_CONSTANT", whole(pk)) ||
        !s.required(reals_layout, "DIHEDRAL_PERIODICITY", whole(pn)) ||
        !check_periodicities(ierr) || !s.required(reals_layout, "DIHEDRAL_PHASE", whole(phase)))
        return false;
    scale_factors(s, "SCEE_SCALE_FACTOR", whole(one_scee), 1.0 / 1.2);
    scale_factors(s, "SCNB_SCALE_FACTOR", whole(one_scnb), 0.5);
    if (!s.required(reals_layout, "SOLTY", whole(solty)) ||
        !s.required(reals_layout, "LENNARD_JONES_ACOEF", whole(cn1)) ||
        !s.required(reals_layout, "LENNARD_JONES_BCOEF", whole(cn2)))
        return false;
    for (Real_table* t : {&cn1, &cn2})
        for (double& v : *t)
            v *= run_options::boxr.vdwscale;
    if (!read_lj1264(s))
        return false;
    if (o.vdwmodel == 1 && (!s.required(reals_layout, "EXPVDWMODEL_BETA", whole(cn3)) ||
                            !s.required(reals_layout, "EXPVDWMODEL_A", whole(cn4)) ||
                            !s.required(reals_layout, "EXPVDWMODEL_B", whole(cn5))))
        return false;

    if (!read_terms(
            s, ierr, "BONDS_INC_HYDROGEN", m.nbonh,
            {mm::bonds_inc_hydrogen_1, mm::bonds_inc_hydrogen_2, mm::bonds_inc_hydrogen_type},
            numbnd) ||
        !read_terms(s, ierr, "BONDS_WITHOUT_HYDROGEN", m.nbona,
                    {mm::bonds_without_hydrogen_1, mm::bonds_without_hydrogen_2,
                     mm::bonds_without_hydrogen_type},
                    numbnd) ||
        !read_terms(s, ierr, "ANGLES_INC_HYDROGEN", m.ntheth,
                    {mm::angles_inc_hydrogen_1, mm::angles_inc_hydrogen_2,
                     mm::angles_inc_hydrogen_3, mm::angles_inc_hydrogen_type},
                    numang) ||
        !read_terms(s, ierr, "ANGLES_WITHOUT_HYDROGEN", m.ntheta,
                    {mm::angles_without_hydrogen_1, mm::angles_without_hydrogen_2,
                     mm::angles_without_hydrogen_3, mm::angles_without_hydrogen_type},
                    numang) ||
        !read_terms(s, ierr, "DIHEDRALS_INC_HYDROGEN", m.nphih,
                    {mm::dihedrals_inc_hydrogen_1, mm::dihedrals_inc_hydrogen_2,
                     mm::dihedrals_inc_hydrogen_3, mm::dihedrals_inc_hydrogen_4,
                     mm::dihedrals_inc_hydrogen_type},
                    nptra) ||
        !read_terms(s, ierr, "DIHEDRALS_WITHOUT_HYDROGEN", m.nphia,
                    {mm::dihedrals_without_hydrogen_1, mm::dihedrals_without_hydrogen_2,
                     mm::dihedrals_without_hydrogen_3, mm::dihedrals_without_hydrogen_4,
                     mm::dihedrals_without_hydrogen_type},
                    nptra))
        return false;
    if (!s.required(ints_layout, "EXCLUDED_ATOMS_LIST", whole(mm::excluded_atoms_list)) ||
        !in_range(ierr, "EXCLUDED_ATOMS_LIST", whole(mm::excluded_atoms_list), 0, m.natom,
                  "an atom"))
        return false;

    if (!s.required(reals_layout, "HBOND_ACOEF", whole(asol)))
        return false;
    for (double a : asol) {
        if (a != 0) {
            units::write_list(out, {"Found a non-zero 10-12 coefficient, but source"
                                    " was not compiled with -DHAS_10_12."});
            units::write_list(out, {"If you are using a pre-1994 force field, you"
                                    " will need to re-compile with this flag."});
            mexit(out, 1);
        }
    }
    std::vector<std::int32_t> irotat(static_cast<std::size_t>(m.natom));
    if (!s.required(reals_layout, "HBOND_BCOEF", whole(bsol)) ||
        !s.required(reals_layout, "HBCUT", whole(hbcut)) ||
        !s.required(words_layout, "VELMO_ATOM_TYPE", whole(mm::velmo_atom_type)) ||
        !s.required(words_layout, "TREE_CHAIN_CLASSIFICATION",
                    whole(mm::tree_chain_classification)) ||
        !s.required(ints_layout, "JOIN_ARRAY", whole(mm::join_array)) ||
        !s.required(ints_layout, "IROTAT", Ints(irotat)))
        return false;

    // One molecule holding every atom, unless the periodic sections say otherwise.
    const Ints molecules = ix.subspan(m.atoms_per_molecule_off - 1, std::size_t(m.natom) + 1);
    o.nspm = 1;
    molecules[0] = m.natom;
    if (box.ifbox > 0) {
        if (!read_molecules(s, ierr, molecules))
            return false;
        double dropped[4];
        if (s.find(reals_layout, "BOX_DIMENSIONS") == Section_locator::old_style_file)
            s.read(Reals(dropped));
        auto& lengths = run_options::boxr.box;
        if (o.igb != 0 || o.ipb != 0 || box.ntb == 0)
            lengths = {0, 0, 0};
        else
            lengths = ewald::unitcell.cell_lengths;
    }
    if (box.ifcap == 1) {
        auto& r = run_options::boxr;
        std::int32_t natcap = 0;
        double cap[4];
        if (!s.required("(I6)", "CAP_INFO", Ints(&natcap, 1)) ||
            !s.required("(4E16.8)", "CAP_INFO2", Reals(cap)))
            return false;
        run_options::boxi.natcap = natcap;
        r.cutcap = cap[0];
        r.xcap = cap[1];
        r.ycap = cap[2];
        r.zcap = cap[3];
    }

    const bool implicit = o.igb != 0 || o.ipb != 0;
    if (implicit && box.ifcap == 0 && s.status() == Section_locator::old_style_file)
        refuse_run("GB/PB calculations now require a new-style prmtop file");
    if (implicit && box.ifcap != 0 && box.ifcap != 5)
        refuse_run("GB/PB calculations are incompatible with spherical solvent caps");
    if (implicit || o.hybridgb > 0 || o.icnstph > 1 || o.icnste > 1) {
        if (!s.required(reals_layout, "RADII", whole(mm::radii)) ||
            !s.required(reals_layout, "SCREEN", whole(mm::screen)))
            return false;
    }

    if (o.ipol > 0) {
        if (implicit)
            refuse_run("GB/PB calculations are incompatible with polarizable force fields");
        if (!s.required(reals_layout, "POLARIZABILITY", whole(mm::polarizability)))
            return false;
        if (o.ipol > 1)
            s.optional(reals_layout, "DIPOLE_DAMP_FACTOR", whole(mm::dampfactor));
    }
    ewald::load_ewald_pol_info(o.ipol, whole(mm::polarizability), whole(mm::pol2),
                               whole(mm::dampfactor), m.natom);

    if (o.ntp > 0) {
        std::int64_t sum = 0;
        for (std::int32_t k = 0; k < o.nspm; ++k)
            sum += molecules[k];
        if (sum != m.natom) {
            units::write(out, "(a)",
                         {"Error: Bad topology file. Sum of ATOMS_PER_MOLECULE does not equal "
                          "NATOM."});
            mexit(out, 1);
        }
    }
    if (pimd_vars::itimass > 0 && !read_ti_masses(s))
        return false;
    return true;
}

} // namespace

void rdparm2(std::span<double> x, std::span<std::int32_t> ix, std::span<Word4> ih, int unit,
             std::int32_t& ierr) {
    (void)x;
    (void)ih;
    ierr = 0;
    // The CHARMM and CMAP parameter sections have no reader yet.
    if (unsupported_force_field(ierr))
        return;
    Sections s(unit, ierr);
    if (!read_sections(s, ix, ierr)) {
        if (ierr == 0)
            ierr = 1;
        return;
    }
    derive_topology_tables();
}

} // namespace kestro
