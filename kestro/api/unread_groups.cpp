/*
 * Walks a fixed table that pairs each option group with a function telling why the run skips it,
 * and range-checks the skipped groups that the option file gives. A group passes a text search for
 * its name, then the test of its switch, then a scan by the option reader. The switches are read
 * from the option modules at that moment, so the call belongs after those options are set. The
 * first group with a refused value ends the run, so later ones go unreported.
 */
#include "kestro/api/unread_groups.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_group.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/methods/nfe_switches.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "lib/whole_file.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::unread_groups {

namespace {

constexpr int mdin_unit = 5;
constexpr int log_unit = units::run_log;

using run_options::mdi;

std::string is(std::string_view key, int value) {
    return std::string(key) + " = " + std::to_string(value);
}

// Why the run does not read a QM/MM group; empty when it does.
std::string qm_off() {
    const auto& q = qmmm_module::qmmm_nml;
    return q.ifqnt == 0 ? is("ifqnt", 0) : std::string();
}

std::string theory() {
    return "qm_theory = '" +
           std::string(
               qmmm_qmtheorymodule::qmtheorystring(qmmm_module::qmmm_nml.qmtheory).trimmed()) +
           "'";
}

// An outside QM program's group: read only by qm_theory = 'EXTERN'.
std::string extern_off() {
    // The QM/MM switch comes first: with ifqnt = 0 the log names that switch and not a theory that
    // plays no part.
    if (std::string q = qm_off(); !q.empty())
        return q;
    return qmmm_module::qmmm_nml.qmtheory.EXTERN != 0 ? std::string() : theory();
}

// The biasing methods' groups: read with infe = 1 only.
std::string nfe_off() {
    return nfe_kestro_proxy::infe == 1 ? std::string() : is("infe", nfe_kestro_proxy::infe);
}

struct Unread {
    std::string_view group;
    std::function<std::string()> why_not_read; // empty text: the run reads the group
};

const std::array<Unread, 21>& groups() {
    // The size must match the list. A shorter list would still compile and leave trailing entries
    // with an empty function, which throws when called.
    static const std::array<Unread, 21> list = {{
        {"amoeba",
         [] { return amoeba_mdin::iamoeba == 1 ? "" : is("iamoeba", amoeba_mdin::iamoeba); }},
        {"pol_gauss",
         [] { return pol_gauss_mdin::ipgm == 1 ? "" : is("ipgm", pol_gauss_mdin::ipgm); }},
        {"qmmm",
         [] { return sebomd_module::sebomd_obj.do_sebomd != 0 ? std::string() : qm_off(); }},
        {"zarku",
         [] {
             if (std::string q = qm_off(); !q.empty())
                 return q;
             // Two theories read this group, so either flag is enough.
             const auto& t = qmmm_module::qmmm_nml.qmtheory;
             return t.ZARKU != 0 || t.EXTERN != 0 ? std::string() : theory();
         }},
        {"adf", extern_off},
        {"gau", extern_off},
        {"gms", extern_off},
        {"mrcc", extern_off},
        {"nw", extern_off},
        {"orc", extern_off},
        {"qc", extern_off},
        {"tc", extern_off},
        {"vsolv",
         [] {
             if (std::string q = qm_off(); !q.empty())
                 return q;
             const int v = qmmm_module::qmmm_nml.vsolv;
             // A negative value counts as off too and is logged as it stands, for example "vsolv =
             // -1".
             return v > 0 ? std::string() : is("vsolv", v);
         }},
        {"extpot", [] { return mdi.iextpot != 0 ? std::string() : is("iextpot", mdi.iextpot); }},
        {"abmd", nfe_off},
        {"stsm", nfe_off},
        {"smd", nfe_off},
        {"pmd", nfe_off},
        {"emap", [] { return emap::temap ? std::string() : is("iemap", 0); }},
        {"pb", [] { return mdi.ipb != 0 || mdi.igb == 10 ? std::string() : is("ipb", mdi.ipb); }},
        {"rism",
         [] {
             const int i = velmo_rism_interface::rismprm.irism;
             return i != 0 ? std::string() : is("irism", i);
         }},
    }};
    return list;
}

// Whether the option file's text may hold the group: any '&' or '$' that starts its name. A
// file that cannot be read again as text may hold every group.
bool may_hold(const std::string* text, std::string_view group) {
    if (text == nullptr)
        return true;
    // The search resumes one character after each sign, so a sign that starts another name does
    // not hide a later match.
    for (std::size_t c = text->find_first_of("&$"); c != std::string::npos;
         c = text->find_first_of("&$", c + 1))
        if (option_group::sign_names_group(*text, c, group))
            return true;
    return false;
}

} // namespace

void check_unread_groups() {
    if (!units::is_open(mdin_unit))
        return;
    // One read of the file's text spares a pass over it for each group it does not give.
    std::string text;
    // Stays false for a unit without a name or a failed read; the null text then sends each
    // skipped group to the scan below.
    bool have_text = false;
    if (const std::string name = units::name_of(mdin_unit); !name.empty())
        have_text = read_whole_file(name, text) == Whole_file::read;
    for (const Unread& u : groups()) {
        if (!may_hold(have_text ? &text : nullptr, u.group))
            continue;
        const std::string why = u.why_not_read();
        if (why.empty())
            continue;
        // Groups may stand in the file in another order than in the table, so each scan starts
        // from the top.
        units::rewind(mdin_unit);
        const option_group::Result r = option_group::check_ranges(mdin_unit, u.group);
        // The text search only says that the name may be there; the scan decides, and an absent
        // group is not logged.
        if (r.status == option_group::Status::not_found)
            continue;
        // Written before the values are judged, so a refusal below follows its reason. With
        // do_sebomd = 0 and ifqnt = 0, a &qmmm group gives " &qmmm is given but ifqnt = 0: it is
        // not read".
        units::write_line(log_unit, " &" + std::string(u.group) + " is given but " + why +
                                        ": it is not read");
        if (!r.ok()) {
            units::write_line(log_unit, " " + r.message);
            units::write_line(log_unit, " Mend the value, or remove the &" + std::string(u.group) +
                                            " group when the run is not meant to read it.");
            mexit(log_unit, 1);
        }
    }
    // Leaves the unit at its start, whatever the last scan consumed.
    units::rewind(mdin_unit);
}

} // namespace kestro::unread_groups
