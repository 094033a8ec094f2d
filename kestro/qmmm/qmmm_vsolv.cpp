/*
 * Reads the `vsolv` option group into a record, checks its centre ids, keeps a copy of the
 * topology's bonded lists in that record, and prints or releases the contents. The reader has to
 * run first, because it releases the record's lists before it fills in the options.
 * new_qmmm_vsolv_type then sets the counts and makes room, and qmmm_vsolv_store_parameters copies
 * the lists by those counts. Bad input ends the run with a message rather than returning a status.
 * The debug flag set by the reader controls the trace lines and the long part of the report.
 */
#include "kestro/qmmm/qmmm_vsolv.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_vsolv_module {
namespace {

constexpr int out = units::run_log;
constexpr int mdin = 5;
constexpr const char* reader = "read_vsolv_nml (qmmm_vsolv_module)";

using List = Qmmm_vsolv_type::List;

// Landing place for the parsed values, with the same defaults as the record. The reader copies all
// seven members over, so a key left out of the group puts its default into the record, whatever
// the record held before. debug is an integer here and becomes a bool there.
struct Keys {
    std::int32_t nearest_qm_solvent = 0;
    std::int32_t nearest_qm_solvent_fq = 1;
    std::int32_t nearest_qm_solvent_center_id = 0;
    std::int32_t qm_center_atom_id = 0;
    Fixed_text<4> nearest_qm_solvent_resname = "WAT ";
    std::int32_t verbosity = 0;
    std::int32_t debug = 0;
};

// Ties each key name to a member of `k`, so reading the group writes straight into `k`; the keys
// therefore have to outlive the group. A new option needs a member in Keys, a row here and an
// assignment in read_vsolv_nml.
option_group::Group vsolv_group(Keys& k) {
    option_group::Group g("vsolv");
    g.add("nearest_qm_solvent", k.nearest_qm_solvent)
        .add("nearest_qm_solvent_fq", k.nearest_qm_solvent_fq)
        .add("nearest_qm_solvent_center_id", k.nearest_qm_solvent_center_id)
        .add("qm_center_atom_id", k.qm_center_atom_id)
        .add("nearest_qm_solvent_resname", k.nearest_qm_solvent_resname)
        .add("verbosity", k.verbosity)
        .add("debug", k.debug);
    return g;
}

// The solvent lists and the saved bonded lists, in the order of the record.
template <class R, class F> void for_each_list(R& r, F&& f) {
    f(r.fixed_iqmatoms);
    f(r.solvent_pointers);
    f(r.nearest_solvent_pointers);
    f(r.nearest_solvent_pointers_old);
    // This list holds doubles while the others hold 32-bit integers, so `f` must accept both; the
    // callers pass a generic lambda. It also cannot join the pointer loop below, whose elements
    // share one type.
    f(r.nearest_solvent_distances);
    for (auto* l : {&r.iibh, &r.ijbh, &r.icbh, &r.iiba, &r.ijba, &r.icba, &r.iith, &r.ijth,
                    &r.ikth, &r.icth, &r.iita, &r.ijta, &r.ikta, &r.icta, &r.iiph, &r.ijph,
                    &r.ikph, &r.ilph, &r.icph, &r.iipa, &r.ijpa, &r.ikpa, &r.ilpa, &r.icpa})
        f(*l);
}

// Silent unless the record's debug flag is set. The flush after each line keeps the last trace
// visible in the log if the run stops soon afterwards.
void trace(const Qmmm_vsolv_type& r, std::string_view line) {
    if (!r.debug)
        return;
    units::write(out, "(a)", {line});
    units::flush(out);
}

// Copies the first `n` entries of one topology list into its saved list; `name` serves only the
// error message. The target must already be allocated, since nothing is resized here.
void save(List& to, std::span<const std::int32_t> from, std::int32_t n, const char* name) {
    // An empty group passes before the allocation and length tests, so its lists may be
    // unallocated or its spans empty.
    if (n <= 0)
        return;
    // Both ends are tested, because either one being short would make the copy run out of bounds.
    // A longer source is accepted: with n = 3 and five entries given, the first three are copied.
    // The source size is unsigned, so it is cast to compare as a signed number.
    if (!to.allocated() || to.size() < n || static_cast<std::int64_t>(from.size()) < n)
        kestro_bomb("qmmm_vsolv_store_parameters",
                    std::string("The bonded list ") + name + " is shorter than its count " +
                        std::to_string(n) + ".",
                    "Create the saved lists with the topology's counts first.");
    std::copy_n(from.begin(), n, to.begin());
}

} // namespace

// Fills the record in a fixed order: release the lists, make sure unit 5 is a file, parse into
// Keys, check, then copy. The centre ids are copied without a test against the atom count, which
// is not known here; check_vsolv_centres does that.
void read_vsolv_nml(Qmmm_vsolv_type& record, std::int32_t nres) {
    // 1: the record is taken as fresh.
    for_each_list(record, [](auto& l) { l.release(); });
    units::flush(out);

    // Only an option file may hold the group: on the library road without one, unit 5 is the
    // host's own standard input.
    const std::string on_five = units::name_of(mdin);
    // Stopping here keeps the rewind and read below from touching the host's input. A unit with no
    // name counts as not connected.
    if (on_five.empty() || on_five == "stdin") {
        units::write_line(out, "mdin file not connected to unit 5");
        mexit(out, 1);
    }

    Keys k;
    // Earlier reads may have left the unit anywhere in the file, so the search for the group
    // starts again from the top.
    units::rewind(mdin);
    // Only read_error stops the run. Another status, such as that of a file without the group,
    // falls through with the defaults still in `k`.
    const option_group::Result r = option_group::read(mdin, vsolv_group(k));
    if (r.status == option_group::Status::read_error) {
        units::write_line(out, r.message);
        kestro_bomb(reader, "&vsolv namelist read error", "Please check your input.");
    }
    // Any positive value switches tracing on: 2 gives true, while 0 and -1 give false.
    record.debug = k.debug > 0;
    // The range table's rows were met on the read; the count's bound is the topology's.
    int_legal_range("QMMM: (QM-MM nearest_qm_solvent) ", k.nearest_qm_solvent, 0, nres);
    record.nearest_qm_solvent_resname = k.nearest_qm_solvent_resname;
    record.verbosity = k.verbosity;
    record.nearest_qm_solvent = k.nearest_qm_solvent;
    record.nearest_qm_solvent_fq = k.nearest_qm_solvent_fq;
    record.nearest_qm_solvent_center_id = k.nearest_qm_solvent_center_id;
    record.qm_center_atom_id = k.qm_center_atom_id;
}

// Meant to run once the reader has filled the record and the atom count is known. With natom =
// 100, the values -1, 0 and 100 pass for qm_center_atom_id, while -2 and 101 end the run.
void check_vsolv_centres(const Qmmm_vsolv_type& record, std::int32_t natom) {
    const std::int32_t c = record.qm_center_atom_id;
    if (c < -1 || c > natom)
        kestro_bomb(reader,
                    "qm_center_atom_id = " + std::to_string(c) +
                        " is neither 0, -1 nor an atom number (1 to " + std::to_string(natom) +
                        ").",
                    "Please check your input.");
    // Only the lower bound can be tested here. The upper bound is the number of atoms in a solvent
    // residue, which qmmm_vsolv_setup finds later and tests there.
    const std::int32_t s = record.nearest_qm_solvent_center_id;
    if (s < -1)
        kestro_bomb(reader,
                    "nearest_qm_solvent_center_id = " + std::to_string(s) +
                        " is below -1.",
                    "Please check your input.");
}

// Has to run before qmmm_vsolv_store_parameters, which reads the counts and fills the lists made
// here. An already allocated list keeps its size although its count is overwritten; save() ends
// the run if that size is below the new count.
void new_qmmm_vsolv_type(Qmmm_vsolv_type& record, std::int32_t nbonh, std::int32_t nbona,
                         std::int32_t ntheth, std::int32_t ntheta, std::int32_t nphih,
                         std::int32_t nphia) {
    trace(record, ">>>>> entered new_qmmm_vsolv_type");
    record.nbonh = nbonh;
    record.nbona = nbona;
    record.ntheth = ntheth;
    record.ntheta = ntheta;
    record.nphih = nphih;
    record.nphia = nphia;
    // Allocates only when the list has no storage yet, so repeating the call does not discard
    // saved entries. A failed allocation goes to aass.
    const auto make = [](List& l, std::int32_t n) {
        if (!l.allocated() && !l.allocate(n))
            aass("ierr == 0", "qmmm_vsolv_module", __LINE__);
    };
    // The six groups hold 3, 3, 4, 4, 5 and 5 lists, 24 in total. Lists of one group share one
    // count, and the same grouping must hold in the save() calls further down.
    for (List* l : {&record.iibh, &record.ijbh, &record.icbh})
        make(*l, nbonh);
    for (List* l : {&record.iiba, &record.ijba, &record.icba})
        make(*l, nbona);
    for (List* l : {&record.iith, &record.ijth, &record.ikth, &record.icth})
        make(*l, ntheth);
    for (List* l : {&record.iita, &record.ijta, &record.ikta, &record.icta})
        make(*l, ntheta);
    for (List* l : {&record.iiph, &record.ijph, &record.ikph, &record.ilph, &record.icph})
        make(*l, nphih);
    for (List* l : {&record.iipa, &record.ijpa, &record.ikpa, &record.ilpa, &record.icpa})
        make(*l, nphia);
    trace(record, "<<<<< leaving new_qmmm_vsolv_type");
}

// The 24 spans have the same type, so two arguments given in the wrong order would compile and
// fill the wrong lists without an error. Keep the parameter order, the save() calls and the caller
// in step.
void qmmm_vsolv_store_parameters(
    Qmmm_vsolv_type& r, std::int32_t numbnd, std::span<const std::int32_t> iibh,
    std::span<const std::int32_t> ijbh, std::span<const std::int32_t> icbh,
    std::span<const std::int32_t> iiba, std::span<const std::int32_t> ijba,
    std::span<const std::int32_t> icba, std::span<const std::int32_t> iith,
    std::span<const std::int32_t> ijth, std::span<const std::int32_t> ikth,
    std::span<const std::int32_t> icth, std::span<const std::int32_t> iita,
    std::span<const std::int32_t> ijta, std::span<const std::int32_t> ikta,
    std::span<const std::int32_t> icta, std::span<const std::int32_t> iiph,
    std::span<const std::int32_t> ijph, std::span<const std::int32_t> ikph,
    std::span<const std::int32_t> ilph, std::span<const std::int32_t> icph,
    std::span<const std::int32_t> iipa, std::span<const std::int32_t> ijpa,
    std::span<const std::int32_t> ikpa, std::span<const std::int32_t> ilpa,
    std::span<const std::int32_t> icpa) {
    trace(r, ">>>>> entered qmmm_vsolv_store_parameters");
    // Stored as given; it sizes none of the lists and takes no part in the length checks.
    r.prmtop_numbnd = numbnd;
    save(r.iibh, iibh, r.nbonh, "iibh");
    save(r.ijbh, ijbh, r.nbonh, "ijbh");
    save(r.icbh, icbh, r.nbonh, "icbh");
    save(r.iiba, iiba, r.nbona, "iiba");
    save(r.ijba, ijba, r.nbona, "ijba");
    save(r.icba, icba, r.nbona, "icba");
    save(r.iith, iith, r.ntheth, "iith");
    save(r.ijth, ijth, r.ntheth, "ijth");
    save(r.ikth, ikth, r.ntheth, "ikth");
    save(r.icth, icth, r.ntheth, "icth");
    save(r.iita, iita, r.ntheta, "iita");
    save(r.ijta, ijta, r.ntheta, "ijta");
    save(r.ikta, ikta, r.ntheta, "ikta");
    save(r.icta, icta, r.ntheta, "icta");
    save(r.iiph, iiph, r.nphih, "iiph");
    save(r.ijph, ijph, r.nphih, "ijph");
    save(r.ikph, ikph, r.nphih, "ikph");
    save(r.ilph, ilph, r.nphih, "ilph");
    save(r.icph, icph, r.nphih, "icph");
    save(r.iipa, iipa, r.nphia, "iipa");
    save(r.ijpa, ijpa, r.nphia, "ijpa");
    save(r.ikpa, ikpa, r.nphia, "ikpa");
    save(r.ilpa, ilpa, r.nphia, "ilpa");
    save(r.icpa, icpa, r.nphia, "icpa");
    trace(r, "<<<<< leaving qmmm_vsolv_store_parameters");
}

// Frees the storage only: options and counts keep their values. Because debug survives, the
// closing trace still prints, and because the counts survive, storing again needs
// new_qmmm_vsolv_type first.
void delete_qmmm_vsolv_type(Qmmm_vsolv_type& record) {
    trace(record, ">>>>> entered delete_qmmm_vsolv_type");
    for_each_list(record, [](auto& l) { l.release(); });
    trace(record, "<<<<< leaving delete_qmmm_vsolv_type");
}

void print_integer_array(std::string_view name, const Allocatable<std::int32_t>& list) {
    // An unallocated list prints like an empty one: its name and one blank line.
    const std::int64_t n = list.allocated() ? list.size() : 0;
    units::write(out, "(a)", {std::string(trim_right(name)) + ":"});
    std::vector<ffmt::Arg> line;
    // The extra pass is part of the layout. 23 entries give lines of 10, 10 and 3; 20 entries give
    // two full lines and a blank one.
    for (std::int64_t k = 1; k <= n / 10 + 1; ++k) {
        line.clear();
        // Entries are numbered from 1, and the minimum cuts the last line short: for n = 23 and k
        // = 3 the loop runs from 21 to 23.
        for (std::int64_t i = 10 * (k - 1) + 1; i <= std::min(10 * k, n); ++i)
            line.emplace_back(std::int64_t{list(i)});
        units::write(out, "(10(i8))", std::span<const ffmt::Arg>(line));
    }
}

void print_qmmm_vsolv_type(const Qmmm_vsolv_type& r) {
    trace(r, ">>>>> entered print_qmmm_vsolv_type");
    units::write(out, "(/,a)", {"QMMM VSOLV options:"});
    units::write(out, "(3x,a,l5)", {"debug                        = ", r.debug});
    units::write(out, "(3x,a,i5)", {"verbosity                    = ", r.verbosity});
    units::write(out, "(3x,a,i5)", {"nearest_qm_solvent           = ", r.nearest_qm_solvent});
    units::write(out, "(3x,a,i5)", {"nearest_qm_solvent_fq        = ", r.nearest_qm_solvent_fq});
    units::write(out, "(3x,2a)",
                 {"nearest_qm_solvent_resname   = ", r.nearest_qm_solvent_resname.trimmed()});
    units::write(out, "(3x,a,i5)",
                 {"nearest_qm_solvent_center_id = ", r.nearest_qm_solvent_center_id});
    units::write(out, "(3x,a,i5)", {"qm_center_atom_id            = ", r.qm_center_atom_id});
    if (r.debug) {
        units::write(out, "(a,i5)", {"fixed_nquant                 = ", r.fixed_nquant});
        units::write(out, "(a,i5)", {"nsolv_res                    = ", r.nsolv_res});
        units::write(out, "(a,i5)", {"natom_solv_res               = ", r.natom_solv_res});
        print_integer_array("fixed_iqmatoms", r.fixed_iqmatoms);
        print_integer_array("solvent_pointers", r.solvent_pointers);
        print_integer_array("nearest_solvent_pointers", r.nearest_solvent_pointers);
        // iibh stands in for all 24 saved lists, since new_qmmm_vsolv_type allocates them
        // together. Before that call the counts and lists are left out of the report.
        if (r.iibh.allocated()) {
            units::write(out, "(a,i5)", {"prmtop_numbnd     = ", r.prmtop_numbnd});
            units::write(out, "(a,i5)", {"nbonh             = ", r.nbonh});
            units::write(out, "(a,i5)", {"nbona             = ", r.nbona});
            units::write(out, "(a,i5)", {"ntheth            = ", r.ntheth});
            units::write(out, "(a,i5)", {"ntheta            = ", r.ntheta});
            units::write(out, "(a,i5)", {"nphih             = ", r.nphih});
            units::write(out, "(a,i5)", {"nphia             = ", r.nphia});
            units::flush(out);
            // Pairs each label with a pointer, so the lists are not copied for printing. The order
            // here is the order in the log.
            const std::pair<const char*, const List*> saved[] = {
                {"iibh", &r.iibh}, {"ijbh", &r.ijbh}, {"icbh", &r.icbh}, {"iiba", &r.iiba},
                {"ijba", &r.ijba}, {"icba", &r.icba}, {"iith", &r.iith}, {"ijth", &r.ijth},
                {"ikth", &r.ikth}, {"icth", &r.icth}, {"iita", &r.iita}, {"ijta", &r.ijta},
                {"ikta", &r.ikta}, {"icta", &r.icta}, {"iiph", &r.iiph}, {"ijph", &r.ijph},
                {"ikph", &r.ikph}, {"ilph", &r.ilph}, {"icph", &r.icph}, {"iipa", &r.iipa},
                {"ijpa", &r.ijpa}, {"ikpa", &r.ikpa}, {"ilpa", &r.ilpa}, {"icpa", &r.icpa}};
            for (const auto& [name, list] : saved)
                print_integer_array(name, *list);
        }
    }
    trace(r, "<<<<< leavng print_qmmm_vsolv_type");
}

} // namespace kestro::qmmm_vsolv_module
