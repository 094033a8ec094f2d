/*
 * Translates between the Cartesian arrays of a run and one vector of internal variables, using the
 * residue routines and the shared record hdlc. vnt_hdlc_init sorts atoms into residue members,
 * Cartesian and frozen ones; vnt_hdlc_create then assigns variable ranges and builds the
 * coordinates, after which the conversions can run. Inner-region variables come first in the
 * vector, outer ones follow, and within a region residues precede Cartesian atoms; Positions
 * tracks that layout. vnt_hdlc_reset drops the built coordinates but keeps the atom lists for
 * another create, while vnt_hdlc_destroy empties the lists too.
 */
#include "zarku/src/vantor/vnt_hdlc_interface.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_constraint.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

namespace zarku {

namespace {

namespace units = kestro::units;
namespace ml = vnthdlc_matrixlib;
using vnt_global::glob;
using vnthdlc_hdlclib::hdlc;
using vnthdlc_hdlclib::Residue_type;
using vnthdlc_matrixlib::Int_matrix;
using vnthdlc_matrixlib::Matrix;

constexpr const char* checkpoint_file = "vnt_hdlc.chk";

// A negative count becomes 0; a plain cast would wrap it to a huge unsigned size.
std::size_t count(std::int64_t n) {
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Caller arrays are checked before they are indexed: a short one ends the run naming it.
template <class T>
void need(std::span<T> a, std::int64_t n, std::string_view routine, std::string_view what) {
    // A needed length of zero or less passes for an empty span too, so optional arrays may be left
    // empty when their count is 0.
    if (a.size() < count(n))
        vnt_fail(std::string(routine) + ": array " + std::string(what) + " holds " +
                 std::to_string(a.size()) + " values, " + std::to_string(n) + " needed");
}

void require_initialised(std::string_view routine) {
    if (!hdlc.initialised)
        vnt_fail("HDLC not initialised in " + std::string(routine));
}

// hdlc_destroy lowers ngroups and a full teardown brings it to 0, so a conversion called after a
// reset stops here until residues exist again.
void require_residues(std::string_view spelling) {
    if (hdlc.ngroups < 1)
        vnt_fail("Number of " + std::string(spelling) + " in HDLC must be >0");
}

// Atom numbers in lines of ten.
void print_atoms(const Residue_type& r) {
    const auto at = r.at.flat();
    // The last line takes what is left: 25 atoms print as lines of 10, 10 and 5.
    for (std::size_t k = 0; k < at.size(); k += 10) {
        std::vector<kestro::ffmt::Arg> args{
            at.begin() + static_cast<std::ptrdiff_t>(k),
            at.begin() + static_cast<std::ptrdiff_t>(std::min(at.size(), k + 10))};
        units::write(vnt_global::stdout_unit, "(\"   Atoms: \",10i6)", args);
    }
}

// Next free positions of the inner and the outer region.
struct Positions {
    // Positions are 1-based: inner variables take 1 to nicore, outer ones nicore + 1 to nivar.
    // With nicore = 12 the counters start at 1 and 13.
    std::int64_t inner = 1;
    std::int64_t outer = 1;
    std::int32_t nicore = 0;

    explicit Positions(std::int32_t nicore_) : outer(std::int64_t{nicore_} + 1), nicore(nicore_) {}
    // The region follows from where the residue starts, not from micspec: with nicore = 12 a start
    // of 10 moves the inner counter and a start of 13 the outer one.
    void advance_residue(std::int32_t start, std::int64_t n) {
        (start <= nicore ? inner : outer) += n;
    }
    // Region 1 is inner and any other number counts as outer. The counter is returned by reference
    // so that the caller can move it on, by 3 for a Cartesian atom.
    std::int64_t& cartesian(std::int32_t region) { return region == 1 ? inner : outer; }
    // Meant for the end of a pass, when both counters must stand one past their region. With
    // nicore = 12 and nivar = 30 they must read 13 and 31; anything else means that the residues
    // and atoms do not add up to the variable counts of the caller.
    void check(std::int32_t nivar, std::string_view direction) const {
        const std::string d(direction);
        if (inner != std::int64_t{nicore} + 1) {
            units::write_line(vnt_global::stdout_unit,
                              kestro::ffmt::list_directed({"ipinner, nicore=", inner, nicore}));
            vnt_fail("Error in the transformation " + d + " (inner)");
        }
        if (outer != std::int64_t{nivar} + 1) {
            units::write_line(vnt_global::stdout_unit,
                              kestro::ffmt::list_directed({"ipouter, nivar=", outer, nivar}));
            vnt_fail("Error in the transformation " + d + " (outer)");
        }
    }
};

// The residue's atoms from a 3 x nat array into a 3 natom x 1 matrix.
Matrix gather(const Residue_type& r, std::span<const double> xyz, std::string_view name) {
    // r.at(j) is the 1-based number of the residue's j-th atom in the run. If atom 2 of the
    // residue is atom 5 of the run, xyz[12] to xyz[14] go to entries 4 to 6. Gradients are
    // gathered the same way as coordinates.
    Matrix m = ml::matrix_create(3 * r.natom, 1, name);
    for (std::int32_t j = 1; j <= r.natom; ++j) {
        const std::size_t a = static_cast<std::size_t>(r.at(j) - 1);
        for (std::int32_t k = 0; k < 3; ++k)
            m.data(3 * (j - 1) + k + 1) = xyz[3 * a + static_cast<std::size_t>(k)];
    }
    return m;
}

// A residue variable range [start, start + n) inside the vector of nivar values.
void check_range(const Residue_type& r, std::int64_t n, std::int32_t nivar,
                 std::string_view routine) {
    // The last position used is start + n - 1: start 10 with n = 6 ends at 15 and fits nivar = 15.
    // A start of 0, the value before vnt_hdlc_create assigns one, is refused as well.
    if (r.start < 1 || r.start + n - 1 > nivar)
        vnt_fail(std::string(routine) + ": residue " + std::to_string(r.id) + " reaches past the " +
                 std::to_string(nivar) + " internal variables");
}

// Gauges go to gaugesave by slot, from where vnt_hdlc_create gives them back to the rebuilt
// residues.
void tear_down_residues() {
    vnthdlc_hdlclib::hdlc_destroy_all(true, static_cast<std::int32_t>(hdlc.gaugesave.size()),
                                      hdlc.gaugesave);
}

// The atoms of the run must be those the residues were made of.
void check_atoms(std::int32_t nat, std::string_view routine) {
    if (nat != static_cast<std::int32_t>(hdlc.atomres.size()))
        vnt_fail(std::string(routine) + ": " + std::to_string(nat) +
                 " atoms given, HDLC made for " + std::to_string(hdlc.atomres.size()));
}

} // namespace

// In spec a negative number freezes the atom, 0 leaves it Cartesian, and atoms sharing a positive
// number form a residue. This step settles membership and copies constraints and connections;
// coordinates are not needed yet. The residue list must be empty on entry, so a second call has to
// follow vnt_hdlc_destroy.
void vnt_hdlc_init(std::int32_t nat, std::span<const std::int32_t> spec, std::int32_t type,
                   std::int32_t ncons, std::span<const std::int32_t> cons, std::int32_t nconn,
                   std::span<const std::int32_t> conn) {
    const std::string_view routine = "vnt_hdlc_init";
    hdlc.initialised = true;
    hdlc.created = false;
    if (nat < 1)
        vnt_fail("Number of atoms in HDLC must be >0!");
    need(spec, nat, routine, "spec");
    if (ncons < 0 || nconn < 0)
        vnt_fail("vnt_hdlc_init: negative number of constraints or connections");
    need(cons, 5LL * ncons, routine, "cons");
    need(conn, 2LL * nconn, routine, "conn");
    if (vnt_global::printl > 3) {
        units::write(vnt_global::stdout_unit, "('Residue member list:')", {});
        for (std::int32_t k = 1; k <= nat; k += 10) {
            std::vector<kestro::ffmt::Arg> args{k - 1};
            for (std::int32_t i = k; i <= std::min(k + 9, nat); ++i)
                args.emplace_back(spec[static_cast<std::size_t>(i - 1)]);
            units::write(vnt_global::stdout_unit, "(i5,' : ',10i5)", args);
        }
    }

    hdlc.atomres.assign(count(nat), 0);
    hdlc.nfrozen = 0;
    std::int32_t nraw = 0;
    // Residue numbers are made consecutive in order of first appearance. An atom takes the number
    // of the nearest earlier atom with the same spec, or a new one if there is none. A spec of 7 7
    // 0 3 3 9 -1 becomes 1 1 0 2 2 3 -1, with nraw = 3 and one frozen atom.
    for (std::int32_t i = 1; i <= nat; ++i) {
        const std::int32_t s = spec[static_cast<std::size_t>(i - 1)];
        std::int32_t& a = hdlc.atomres[static_cast<std::size_t>(i - 1)];
        if (s < 0) {
            ++hdlc.nfrozen;
            a = s;
        } else if (s > 0) {
            a = 0;
            for (std::int32_t j = i - 1; j >= 1 && a == 0; --j)
                if (spec[static_cast<std::size_t>(j - 1)] == s)
                    a = hdlc.atomres[static_cast<std::size_t>(j - 1)];
            if (a == 0)
                a = ++nraw;
        }
    }

    std::vector<std::int32_t> size(count(nraw), 0);
    for (const std::int32_t a : hdlc.atomres) {
        if (a > nraw)
            vnt_fail("Inconsistent residue list");
        if (a > 0)
            ++size[static_cast<std::size_t>(a - 1)];
    }
    // A group of one atom forms no residue. In the example with sizes 2, 2 and 1 one group is
    // dropped and nres is 2; a run in which no group is left ends below.
    std::int32_t single = 0;
    for (const std::int32_t n : size) {
        if (n == 0)
            vnt_fail("Inconsistent residue size");
        single += n == 1 ? 1 : 0;
    }
    if (single > 0 && vnt_global::printl > 3)
        units::write_line(units::run_log,
                          kestro::ffmt::list_directed(
                              {single, " groups will be deleted as they only contain one atom"}));
    const std::int32_t nres = nraw - single;
    if (nres == 0)
        vnt_fail("No residues present in dfl_hdlc_init");

    // There is one gauge per kept slot, starting at 0, so the first vnt_hdlc_create hands out zero
    // gauges.
    hdlc.gaugesave.assign(count(nres), 0);
    hdlc.last = nres;
    hdlc.first = 1;
    if (!hdlc.res.empty())
        vnt_fail("HDLC residues allocated twice in vnt_hdlc_init: destroy them first");
    hdlc.res.assign(count(nres), Residue_type{});
    for (std::int32_t j = 1; j <= nres; ++j)
        vnthdlc_hdlclib::slot(j).id = j;

    // Old residue number to kept slot (0: dropped, its atom becomes Cartesian).
    std::vector<std::int32_t> kept_as(count(nraw), 0);
    std::int32_t kept = 0;
    // Kept groups move up to close the gaps left by dropped ones: sizes 2, 1, 3 give kept_as 1, 0,
    // 2.
    for (std::int32_t old = 1; old <= nraw; ++old) {
        const std::int32_t n = size[static_cast<std::size_t>(old - 1)];
        if (n == 1)
            continue;
        kept_as[static_cast<std::size_t>(old - 1)] = ++kept;
        Residue_type& r = vnthdlc_hdlclib::slot(kept);
        r.natom = n;
        r.at.allocate(n);
        r.weight.allocate(n);
        r.natom = 0; // counts the atoms listed below
    }
    // From here on atomres holds the slot number, 0 for a Cartesian atom or the negative spec of a
    // frozen one, and the conversions rely on that coding. Atoms enter their residue in ascending
    // order, with natom as the fill index that ends at the size allocated above.
    for (std::int32_t i = 1; i <= nat; ++i) {
        std::int32_t& a = hdlc.atomres[static_cast<std::size_t>(i - 1)];
        if (a <= 0)
            continue;
        a = kept_as[static_cast<std::size_t>(a - 1)];
        if (a > 0) {
            Residue_type& r = vnthdlc_hdlclib::slot(a);
            r.at(++r.natom) = i;
        }
    }

    hdlc.nconstr = ncons;
    // Room for one zeroed record is kept even without constraints; nconstr, not the length of the
    // vector, says how many are real. The connections below follow the same scheme.
    hdlc.iconstr.assign(5 * count(std::max(ncons, 1)), 0);
    std::copy_n(cons.begin(), 5 * count(ncons), hdlc.iconstr.begin());
    hdlc.nconn = nconn;
    hdlc.iconn.assign(2 * count(std::max(nconn, 1)), 0);
    std::copy_n(conn.begin(), 2 * count(nconn), hdlc.iconn.begin());

    // Types 1 and 2 keep all 3 natom coordinates of a residue, types 3 and 4 drop six. The even
    // types set tc, which makes vnt_hdlc_create skip the search for connections and hand over an
    // empty list.
    switch (type) {
    case 1:
    case 2:
        hdlc.tc = type == 2;
        hdlc.internal = false;
        hdlc.ndrop = 0;
        break;
    case 3:
    case 4:
        hdlc.tc = type == 4;
        hdlc.internal = true;
        // ndrop is one number for the whole run and is taken off the inner region, so types 3 and
        // 4 need all atoms in a single residue.
        for (std::int32_t i = 2; i <= nat; ++i)
            if (spec[static_cast<std::size_t>(i - 1)] != spec[0])
                vnt_fail("All atoms have to belong to the same residue if icoord > 2");
        hdlc.ndrop = 6;
        break;
    default:
        vnt_fail("Wrong icoord setting in HDLC");
    }
}

// The number of variables is counted twice, from the record and from the atoms of each region, and
// the two must agree before one is returned. Region 0 asks for the total, 1 for the inner and 2
// for the outer part.
void vnt_hdlc_get_nivar(std::int32_t region, std::int32_t& nivar) {
    require_initialised("vnt_hdlc_get_nivar");
    const std::int32_t nat = glob.nat;
    need(glob.spec.flat(), nat, "vnt_hdlc_get_nivar", "spec");
    need(glob.micspec.flat(), nat, "vnt_hdlc_get_nivar", "micspec");
    // Ten atoms with one frozen, two constraints and no dropped coordinates give 30 - 2 - 0 - 3 =
    // 25. With six free inner atoms, three free outer ones and one constraint in each region, the
    // second count is 17 + 8 = 25.
    const std::int32_t nfull = 3 * nat - hdlc.nconstr - hdlc.ndrop - 3 * hdlc.nfrozen;
    std::int32_t ninner = 0, nouter = 0;
    for (std::int32_t i = 1; i <= nat; ++i)
        if (glob.spec(i) >= 0)
            (glob.micspec(i) == 1 ? ninner : nouter) += 3;
    std::int32_t cinner = 0, couter = 0;
    vnthdlc_constraint::get_cons_regions(hdlc.nconstr, hdlc.iconstr, nat, glob.spec.flat(),
                                         glob.micspec.flat(), cinner, couter);
    ninner -= cinner + hdlc.ndrop;
    nouter -= couter;
    if (nfull != ninner + nouter) {
        units::write_line(
            vnt_global::stdout_unit,
            kestro::ffmt::list_directed({"nfull, ninner, nouter = ", nfull, ninner, nouter}));
        vnt_fail("Inconsistent nivar values in vnt_hdlc_get_nivar");
    }
    switch (region) {
    case 0:
        nivar = nfull;
        return;
    case 1:
        nivar = ninner;
        return;
    case 2:
        nivar = nouter;
        return;
    default:
        vnt_fail("Unknown region number in vnt_hdlc_get_nivar");
    }
}

// Needs the atoms given to vnt_hdlc_init, in the same number. Ranges are handed out in slot order
// within each region, and the later conversions depend on the start stored here. The two unnamed
// arrays are not read.
void vnt_hdlc_create(std::int32_t nat, std::int32_t nicore, std::span<const std::int32_t>,
                     std::span<const std::int32_t> micspec, std::span<const std::int32_t> znum,
                     std::int32_t nframe, std::span<const double> xcoords,
                     std::span<const double> weight, std::span<const double>) {
    const std::string_view routine = "vnt_hdlc_create";
    require_initialised(routine);
    check_atoms(nat, routine);
    if (nframe < 1)
        vnt_fail("vnt_hdlc_create: at least one frame of coordinates is needed");
    need(micspec, nat, routine, "micspec");
    need(znum, nat, routine, "znum");
    need(xcoords, 3LL * nat * nframe, routine, "xcoords");
    need(weight, nat, routine, "weight");
    // vnt_hdlc_destroy tears residues down only when this flag is set.
    hdlc.created = true;
    const auto nres = static_cast<std::int32_t>(hdlc.res.size());
    vnt_allocate::Real1 values;
    vnt_allocate::allocate_r1(values, std::max(hdlc.nconstr, 1));
    const auto micro = [&](std::int32_t atom) {
        return micspec[static_cast<std::size_t>(atom - 1)];
    };

    if (vnt_global::printl > 1)
        units::write(vnt_global::stdout_unit, "(/,a,i4,a)",
                     {"Generating new HDLC for ", nres, " residues"});
    hdlc.first = 1;
    hdlc.last = nres; // a rebuild after a reset lists all residues again
    Positions next(nicore);
    std::int32_t assigned = 0;
    for (std::int32_t i = 1; i <= nres; ++i) {
        Residue_type& r = vnthdlc_hdlclib::slot(i);
        // The first atom decides the region. With nicore = 12 the first inner residue starts at 1
        // and the first outer one at 13.
        const std::int32_t region = r.natom > 0 ? micro(r.at(1)) : 1;
        r.start = static_cast<std::int32_t>(next.cartesian(region == 1 ? 1 : 0));
        // A residue owns one unbroken range of variables, which can lie in one region only, so its
        // atoms must all share the region of the first.
        for (std::int32_t j = 1; j <= r.natom; ++j)
            if (micro(r.at(j)) != region) {
                units::write(vnt_global::stdout_unit, "(3x,a,i4,a)",
                             {"Residue number ", i, " crosses inner/outer boundary."});
                print_atoms(r);
                vnt_allocate::deallocate_r1(values);
                vnt_fail("HDLC residue crosses inner/outer boundary");
            }
        if (vnt_global::printl > 1) {
            units::write(vnt_global::stdout_unit, "(/,a)", {"Located a new residue for HDLC"});
            units::write(vnt_global::stdout_unit, "(3x,a,i4)", {"Residue number is ", i});
            units::write(vnt_global::stdout_unit, "(3x,a,i5)",
                         {"Number of atoms it contains ", r.natom});
            print_atoms(r);
        }
        if (r.natom < 2) {
            vnt_allocate::deallocate_r1(values);
            hdlc_errflag("No residue can contain less than two atoms", "stop");
        }
        for (std::int32_t j = 1; j <= r.natom; ++j)
            r.weight(j) = weight[static_cast<std::size_t>(r.at(j) - 1)];

        // Frames follow one another in xcoords: with 10 atoms frame 2 covers elements 30 to 59.
        const auto frame = [&](std::int32_t f) {
            return xcoords.subspan(static_cast<std::size_t>(f - 1) * 3 * count(nat),
                                   3 * count(nat));
        };
        Matrix cns;
        std::int32_t ncons_res = 0;
        // Both branches below need the constraints of this residue; ncons_res also shortens its
        // variable range further down.
        const auto assign = [&] {
            vnthdlc_constraint::assign_cons(cns, hdlc.iconstr, hdlc.nconstr, values.flat(), 1,
                                            r.natom, r.at.flat(), hdlc.internal, ncons_res);
        };
        Matrix xyz;
        if (hdlc.tc) {
            xyz = gather(r, frame(1), "XYZ");
            assign();
            Int_matrix none;
            vnthdlc_hdlclib::hdlc_create(r, xyz, none, cns, i);
        } else {
            std::int32_t nconn = 0;
            vnthdlc_hdlclib::Int_list found;
            found.allocate(2, r.natom);
            std::vector<std::int32_t> z(count(r.natom));
            for (std::int32_t j = 1; j <= r.natom; ++j)
                z[static_cast<std::size_t>(j - 1)] = znum[static_cast<std::size_t>(r.at(j) - 1)];
            // Running backwards leaves xyz holding frame 1, the geometry hdlc_create builds from,
            // as in the tc branch. nconn and found are carried from frame to frame, so all frames
            // can contribute to the connections.
            for (std::int32_t f = nframe; f >= 1; --f) {
                ml::matrix_destroy(xyz);
                xyz = gather(r, frame(f), "XYZ");
                vnthdlc_primitive::connect_prim(r.natom, z, nconn, found, xyz);
            }
            Int_matrix con;
            vnthdlc_primitive::ci_conn(con, nconn, found, hdlc.nconn, hdlc.iconn, r.natom,
                                       r.at.flat());
            assign();
            vnthdlc_hdlclib::hdlc_create(r, xyz, con, cns, i);
            ml::int_matrix_destroy(con);
        }
        ml::matrix_destroy(cns);
        // Constrained coordinates take no place in the vector: a start of 13 with 4 atoms and 1
        // constraint gives 13 + 12 - 1 = 24, the next free position, and the report shows 13 to
        // 23.
        const std::int64_t after = r.start + 3LL * r.natom - ncons_res;
        next.cartesian(region == 1 ? 1 : 0) = after;
        // gaugesave holds 0 after vnt_hdlc_init and the saved gauge after a reset, so a failure
        // history can outlast a rebuild.
        r.gauge = hdlc.gaugesave[static_cast<std::size_t>(i - 1)];
        ml::matrix_destroy(xyz);
        assigned += ncons_res;
        if (vnt_global::printl > 1)
            units::write(vnt_global::stdout_unit,
                         "(\"   Residue \", i6, \" has internal coords \", i6, \" to \", i6)",
                         {i, r.start, after - 1});
    }
    vnt_allocate::deallocate_r1(values);
    // nconstr now counts the constraints assigned to residues, and vnt_hdlc_get_nivar subtracts
    // this number.
    hdlc.nconstr = assigned;
}

void vnt_hdlc_getweight(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                        std::span<const std::int32_t> micspec, std::span<const double> weight,
                        std::span<double> iweight) {
    const std::string_view routine = "vnt_hdlc_getweight";
    require_initialised(routine);
    check_atoms(nat, routine);
    need(micspec, nat, routine, "micspec");
    need(weight, nat, routine, "weight");
    need(iweight, nivar, routine, "iweight");
    // Variables that neither a residue nor a Cartesian atom fills below keep the weight 0.
    std::fill_n(iweight.begin(), count(nivar), 0.0);
    Positions at(nicore);
    for (std::int32_t i = 1; i <= hdlc.ngroups; ++i) {
        const Residue_type& r = vnthdlc_hdlclib::slot(i);
        // hdlc_destroy marks a residue it has taken down with id -1; such a slot has no weights to
        // offer.
        if (r.id == -1)
            continue;
        if (!r.iweight.has_storage())
            vnt_fail("No weights present in vnt_hdlc_getweight");
        check_range(r, r.iweight.nrow, nivar, routine);
        for (std::int32_t k = 1; k <= r.iweight.nrow; ++k)
            iweight[static_cast<std::size_t>(r.start + k - 2)] = r.iweight(k, 1);
        at.advance_residue(r.start, r.iweight.nrow - hdlc.ndrop);
    }
    // This pass has to follow the residues, whose advances leave the counters at the first
    // Cartesian position of each region. Frozen atoms have a negative atomres and are passed over.
    for (std::int32_t i = 1; i <= nat; ++i) {
        if (hdlc.atomres[static_cast<std::size_t>(i - 1)] != 0)
            continue;
        std::int64_t& p = at.cartesian(micspec[static_cast<std::size_t>(i - 1)]);
        if (p < 1 || p + 2 > nivar)
            vnt_fail("vnt_hdlc_getweight: Cartesian atom " + std::to_string(i) +
                     " reaches past the internal variables");
        // The three components of an atom share its one weight.
        for (int k = 0; k < 3; ++k)
            iweight[static_cast<std::size_t>(p - 1 + k)] = weight[static_cast<std::size_t>(i - 1)];
        p += 3;
    }
}

// Each live residue is converted and written at its own start, then the Cartesian atoms are copied
// unchanged behind the residues of their region. Coordinates and gradient get identical positions,
// so entry k of both arrays refers to the same variable.
void vnt_hdlc_xtoi(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                   std::span<const std::int32_t> micspec, std::span<const double> xcoords,
                   std::span<const double> xgradient, std::span<double> icoords,
                   std::span<double> igradient) {
    const std::string_view routine = "vnt_hdlc_xtoi";
    require_initialised(routine);
    require_residues("fragements");
    check_atoms(nat, routine);
    need(micspec, nat, routine, "micspec");
    need(xcoords, 3LL * nat, routine, "xcoords");
    need(xgradient, 3LL * nat, routine, "xgradient");
    need(icoords, nivar, routine, "icoords");
    need(igradient, nivar, routine, "igradient");
    Positions at(nicore);
    for (std::int32_t i = 1; i <= hdlc.ngroups; ++i) {
        if (vnthdlc_hdlclib::slot(i).id == -1)
            continue;
        // The conversion may change scalars and matrices of its residue: it works on a copy,
        // whose arrays are the residue's own.
        Residue_type r = vnthdlc_hdlclib::slot(i);
        const std::int32_t m = 3 * r.natom;
        Matrix cxyz = gather(r, xcoords, "CXYZ");
        Matrix chdlc = ml::matrix_create(m - hdlc.ndrop, 1, "CHDLC");
        vnthdlc_hdlclib::coord_cart_to_hdlc(r, cxyz, chdlc, {}, false);
        Matrix gxyz = gather(r, xgradient, "GXYZ");
        Matrix ghdlc = ml::matrix_create(m - hdlc.ndrop, 1, "GHDLC");
        vnthdlc_hdlclib::grad_cart_to_hdlc(r, cxyz, gxyz, ghdlc);
        // The coordinate call saves the constrained values in vcons, from which vnt_hdlc_itox
        // appends them again. The gradient call passes false so that gradient entries do not
        // replace them.
        if (r.ncons > 0) {
            vnthdlc_hdlclib::hdlc_split_cons(r, chdlc, true);
            vnthdlc_hdlclib::hdlc_split_cons(r, ghdlc, false);
        }
        const std::int64_t n = m - r.ncons - hdlc.ndrop;
        check_range(r, n, nivar, routine);
        // Both start and k count from 1, hence the -2: start 13 with k = 1 is element 12.
        for (std::int64_t k = 1; k <= n; ++k) {
            icoords[static_cast<std::size_t>(r.start + k - 2)] = chdlc.data(k);
            igradient[static_cast<std::size_t>(r.start + k - 2)] = ghdlc.data(k);
        }
        for (Matrix* a : {&cxyz, &chdlc, &gxyz, &ghdlc})
            ml::matrix_destroy(*a);
        at.advance_residue(r.start, n);
    }
    for (std::int32_t i = 1; i <= nat; ++i) {
        if (hdlc.atomres[static_cast<std::size_t>(i - 1)] != 0)
            continue;
        std::int64_t& p = at.cartesian(micspec[static_cast<std::size_t>(i - 1)]);
        if (p >= 1 && p + 2 <= nivar)
            for (int k = 0; k < 3; ++k) {
                const std::size_t x =
                    3 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(k);
                icoords[static_cast<std::size_t>(p - 1 + k)] = xcoords[x];
                igradient[static_cast<std::size_t>(p - 1 + k)] = xgradient[x];
            }
        // The counter moves on even when the atom did not fit and was not copied, so the closing
        // check sees the surplus and ends the run.
        p += 3;
    }
    at.check(nivar, "hdlc_xtoi");
}

// Handles a single residue. The leading 3 natom coordinates and Hessian rows are taken as they
// stand, not through r.at, so the atoms of the residue must be the first ones of the run, in
// order.
void vnt_hdlc_hessian_xtoi(std::int32_t nat, std::int32_t nivar, std::span<const double> xcoords,
                           std::span<const double> xhessian, std::span<double> ihessian) {
    const std::string_view routine = "vnt_hdlc_hessian_xtoi";
    require_initialised(routine);
    require_residues("fragemnts");
    if (hdlc.ngroups != 1)
        vnt_fail("Conversion of a Cartesian Hessian to HDLC only works  for only one fragment "
                 "(residue)");
    Residue_type r = vnthdlc_hdlclib::slot(hdlc.first);
    const std::int32_t m = 3 * r.natom, nh = m - hdlc.ndrop;
    // The Hessian is stored by columns of length lead: with 5 atoms lead is 15, and element (2, 3)
    // sits at index 1 + 2 * 15 = 31.
    const std::int64_t lead = 3LL * nat;
    if (m > lead || nh > nivar)
        vnt_fail("vnt_hdlc_hessian_xtoi: the residue does not fit the Hessians given");
    need(xcoords, m, routine, "xcoords");
    need(xhessian, lead * lead, routine, "xhessian");
    need(ihessian, std::int64_t{nivar} * nivar, routine, "ihessian");
    Matrix cxyz = ml::matrix_create(m, 1, "CXYZ");
    std::copy_n(xcoords.begin(), m, cxyz.data.flat().begin());
    Matrix hxyz = ml::matrix_create(m, m, "HXYZ");
    for (std::int32_t j = 1; j <= m; ++j)
        for (std::int32_t i = 1; i <= m; ++i)
            hxyz(i, j) = xhessian[static_cast<std::size_t>((i - 1) + (j - 1) * lead)];
    Matrix hhdlc = ml::matrix_create(nh, nh, "HHDLC");
    vnthdlc_hdlclib::hess_cart_to_hdlc(r, cxyz, hxyz, hhdlc);
    // The result uses columns of length nivar; entries beyond the first nh rows and columns are
    // left as the caller set them.
    for (std::int32_t j = 1; j <= nh; ++j)
        for (std::int32_t i = 1; i <= nh; ++i)
            ihessian[static_cast<std::size_t>((i - 1) + std::int64_t{j - 1} * nivar)] = hhdlc(i, j);
    for (Matrix* a : {&cxyz, &hxyz, &hhdlc})
        ml::matrix_destroy(*a);
}

// xcoords serves as input and output: the old coordinates start the fit of each residue, and the
// atoms of a residue that fails keep them. ok turns false if any residue fails, yet the others are
// still converted.
void vnt_hdlc_itox(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                   std::span<const std::int32_t> micspec, std::span<const double> icoords,
                   std::span<double> xcoords, bool& ok) {
    const std::string_view routine = "vnt_hdlc_itox";
    require_initialised(routine);
    require_residues("fragemnts");
    check_atoms(nat, routine);
    need(micspec, nat, routine, "micspec");
    need(icoords, nivar, routine, "icoords");
    need(xcoords, 3LL * nat, routine, "xcoords");
    hdlc.giveup = 0;
    hdlc.nremoved = 0;
    ok = true;
    Positions at(nicore);
    for (std::int32_t i = 1; i <= hdlc.ngroups; ++i) {
        // A reference rather than a copy, because the new gauge and the valid flag must stay in
        // the slot for the next call.
        Residue_type& r = vnthdlc_hdlclib::slot(i);
        if (r.id == -1)
            continue;
        const std::int32_t n = 3 * r.natom - r.ncons;
        check_range(r, n - hdlc.ndrop, nivar, routine);
        Matrix chdlc = ml::matrix_create(n - hdlc.ndrop, 1, "CHDLC");
        std::copy_n(icoords.begin() + (r.start - 1), n - hdlc.ndrop, chdlc.data.flat().begin());
        Matrix cxyz = gather(r, xcoords, "CXYZ");
        // The vector from the caller lacks the constrained values; they are appended before the
        // fit, which works on the full set.
        if (r.ncons > 0)
            vnthdlc_hdlclib::hdlc_rest_cons(r, chdlc);
        vnthdlc_hdlclib::coord_hdlc_to_cart(r, cxyz, chdlc);
        if (r.valid) {
            // A success halves the gauge and a failure adds 1000. From 0, two failures in a row
            // reach 2000 and end the run; with a success between failures the gauge goes 1000,
            // 1500, 1750, 1875, 1937, 1968, 1984 and then 1992, which exceeds the limit at the
            // eighth failure.
            r.gauge /= 2;
            if (vnt_global::printl > 5)
                units::write(vnt_global::stdout_unit, "(5X,A,I5,A,I3,/)",
                             {"Residue ", r.id, ", HDLC failure gauge: ", r.gauge});
            for (std::int32_t j = 1; j <= r.natom; ++j) {
                const std::size_t a = static_cast<std::size_t>(r.at(j) - 1);
                for (std::int32_t k = 0; k < 3; ++k)
                    xcoords[3 * a + static_cast<std::size_t>(k)] = cxyz.data(3 * (j - 1) + k + 1);
            }
        } else {
            ok = false;
            r.gauge += 1000;
            if (vnt_global::printl > 1)
                units::write(
                    vnt_global::stdout_unit, "(3X,A,I4,A,I4,/)",
                    {"Conversion of residue ", r.id, " failed , HDLC failure gauge: ", r.gauge});
            if (r.gauge > 1989) {
                units::write(vnt_global::stdout_unit, "(A,I4,A)",
                             {"Cyclic failure at residue ", r.id, ", stopping"});
                ml::matrix_destroy(chdlc);
                ml::matrix_destroy(cxyz);
                vnt_fail("Residue conversion error");
            }
        }
        // A failed residue still occupies its range, so the counters move on for it as well.
        at.advance_residue(r.start, n - hdlc.ndrop);
        ml::matrix_destroy(chdlc);
        ml::matrix_destroy(cxyz);
    }
    for (std::int32_t i = 1; i <= nat; ++i) {
        if (hdlc.atomres[static_cast<std::size_t>(i - 1)] != 0)
            continue;
        std::int64_t& p = at.cartesian(micspec[static_cast<std::size_t>(i - 1)]);
        if (p >= 1 && p + 2 <= nivar)
            for (int k = 0; k < 3; ++k)
                xcoords[3 * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(k)] =
                    icoords[static_cast<std::size_t>(p - 1 + k)];
        p += 3;
    }
    at.check(nivar, "hdlc_itox");
}

// Atom lists, weights, constraints and connections survive, so vnt_hdlc_create can follow without
// another vnt_hdlc_init.
void vnt_hdlc_reset() {
    require_initialised("vnt_hdlc_reset");
    tear_down_residues();
}

void vnt_hdlc_destroy() {
    if (!hdlc.initialised)
        return;
    // Clearing the flag first makes a second call return at once.
    hdlc.initialised = false;
    // The teardown writes to gaugesave and walks the slots, so it must come before both are
    // cleared.
    if (hdlc.created)
        tear_down_residues();
    // hdlc_destroy leaves these two arrays alone so that a reset can keep them; here they go for
    // good.
    for (Residue_type& r : hdlc.res) {
        r.weight.release();
        r.at.release();
    }
    hdlc.atomres.clear();
    hdlc.gaugesave.clear();
    hdlc.iconstr.clear();
    hdlc.iconn.clear();
    if (hdlc.res.empty())
        vnt_fail("Deallocation error at residues");
    hdlc.res.clear();
}

void vnt_checkpoint_hdlc_write() {
    const int unit = vnt_checkpoint::checkpoint_unit;
    if (!vnt_checkpoint::open_write(unit, checkpoint_file))
        vnt_fail(std::string("Error opening ") + checkpoint_file + " for writing");
    bool failed = false;
    vnthdlc_hdlclib::hdlc_wr_hdlc(unit, hdlc, false, failed);
    vnt_checkpoint::close(unit);
}

// A file that cannot be opened draws a warning and leaves ok false without ending the run. The
// residues must already have been created, since reading fills existing ones.
void vnt_checkpoint_hdlc_read(bool& ok) {
    ok = false;
    const int unit = vnt_checkpoint::checkpoint_unit;
    if (!vnt_checkpoint::open_read(unit, checkpoint_file)) {
        vnt_checkpoint::warn(std::string("File ") + checkpoint_file + " not found");
        return;
    }
    vnthdlc_hdlclib::hdlc_rd_hdlc(unit, hdlc, false, ok);
    // The unit may already be closed when the reader returns, so it is tested first.
    if (units::is_open(unit))
        vnt_checkpoint::close(unit);
}

} // namespace zarku
