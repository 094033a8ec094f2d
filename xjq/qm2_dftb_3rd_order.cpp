/*
 * Supplies third-order SCC-DFTB parameters by two separate routes. qm2_dftb_read_3rd_order picks a
 * file from the option value, reads the option group into a local Keys through third_order_group,
 * checks it and then copies it into the shared dftb_3rd_order_str record.
 * qm2_dftb_get_dftb3_parameters reads no file: it looks up each atom's element in a built-in table
 * and writes uhder and zeta of the DFTB module. Both routes end the run on values they cannot use,
 * and both take element symbols for their reports from symbol_of.
 */
#include "xjq/qm2_dftb_3rd_order.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/option_group.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/element_orbital_index.h"

namespace kestro::qm2_dftb_3rd_order {

namespace {

namespace m = qm2_dftb_module;

constexpr int out = 6;
constexpr int mdin = 5;
constexpr char routine[] = "qm2_dftb_read_3rd_order";

// Holds back the printed report while qm_report_switch is 1; the parameters are read and checked
// either way.
bool adaptive_silent() {
    return qmmm_module::qmmm_struct.qm_report_switch == 1;
}

// Gives two blanks outside 1 to 86, so the symbol table is not indexed out of range and a report
// line keeps its width. The table counts from zero: z = 6 reads entry 5.
std::string_view symbol_of(std::int32_t z) {
    if (z < 1 || z > 86)
        return "  ";
    return elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
}

// The group's keys as read; the Gaussian parameters stay NaN when the group does not give them.
struct Keys {
    double gaussian_d0 = std::numeric_limits<double>::quiet_NaN();
    double gaussian_g0 = std::numeric_limits<double>::quiet_NaN();
    double gaussian_q0 = std::numeric_limits<double>::quiet_NaN();
    // These start at zero, not NaN, so an element the group leaves out passes the finite check and
    // has a zero derivative.
    std::array<double, m::max_atomic_number_3rd> hubbard_deriv{};
    bool debug_print = false;
};

// Binds each key to a field of k. The values arrive in k when the group is read, so k has to
// outlive the returned group.
option_group::Group third_order_group(Keys& k) {
    option_group::Group g("dftb_3rd_order");
    g.add("gaussian_d0", k.gaussian_d0)
        .add("gaussian_g0", k.gaussian_g0)
        .add("gaussian_q0", k.gaussian_q0)
        .add_array("hubbard_deriv", std::span<double>(k.hubbard_deriv))
        .add("debug_print", k.debug_print);
    return g;
}

} // namespace

void check_dftb_3rd_order() {
    m::dftb_3rd_order_str.do_3rd_order = 1;
}

void qm2_dftb_read_3rd_order(std::int32_t natoms, const m::Path& skroot) {
    const std::string t(qmmm_module::qmmm_nml.dftb_3rd_order.trimmed());
    std::string file;
    bool own_file = true;
    // The comparison is exact: a lower-case pa would reach the last branch and be taken as a file
    // name. skroot is joined without a separator, so it has to bring its own: /p/ with PA gives
    // /p/DFTB_3RD_ORDER_PA.DAT.
    if (t == "PA" || t == "PR") {
        file = std::string(skroot.trimmed()) + "DFTB_3RD_ORDER_" + t + ".DAT";
    } else if (t == "READ") {
        own_file = false;
        file = file_io_dat::mdin.str();
    } else {
        file = t;
    }
    if (file.size() > m::Path::size())
        kestro_bomb(routine,
                    "The third-order parameter file name is longer than 1024 characters:", file);
    const bool report = !adaptive_silent();
    if (report) {
        units::write_list(out, {});
        units::write(out, "(a)", {"QMMM: 3rd Order SCC-DFTB"});
        units::write(out, "(a)", {"QMMM: ------------------"});
        units::write(out, "(a)", {"QMMM: Reading 3rd Order parameters from file:"});
        units::write(out, "(a,5x,a)", {"| ", file});
        units::write_list(out, {});
    }
    Keys k;
    int unit = mdin;
    // Only a file opened here is closed here; with READ the option file on unit 5 stays open.
    if (own_file) {
        unit = units::first_free_unit();
        if (!units::open(unit, file, units::Status::old_file, units::Form::formatted,
                         units::Position::rewind))
            kestro_bomb(routine, "Could not find the file:", file);
    }
    // The search has to cover the whole file, and unit 5 may already stand further down from
    // earlier reading.
    units::rewind(unit);
    int found = 0;
    nmlsrc("dftb_3rd_order", unit, found, nmlsrc_whole_file);
    if (found != 1) {
        if (own_file)
            units::close(unit);
        kestro_bomb(routine, "Could not find the \"dftb_3rd_order\" namelist in the file:", file);
    }
    // The search has moved the file position, so the unit goes back to the start before the group
    // itself is read.
    units::rewind(unit);
    const option_group::Result r = option_group::read(unit, third_order_group(k));
    // The parameters are taken: the file has no further use in the run.
    if (own_file)
        units::close(unit);
    if (!r.ok()) {
        units::write_list(out, {"error in reading namelist dftb_3rd_order"});
        units::write_line(out, r.message);
        mexit(out, 1);
    }
    const std::pair<const char*, double> gaussians[] = {{"gaussian_d0", k.gaussian_d0},
                                                        {"gaussian_g0", k.gaussian_g0},
                                                        {"gaussian_q0", k.gaussian_q0}};
    // Catches a key the group left out, which is still NaN, as well as one given as NaN or
    // infinity.
    for (const auto& [key, value] : gaussians)
        if (!std::isfinite(value))
            kestro_bomb(
                routine,
                std::string("The dftb_3rd_order group gives no finite ") + key + " in:", file);
    for (std::size_t z = 0; z < k.hubbard_deriv.size(); ++z)
        if (!std::isfinite(k.hubbard_deriv[z]))
            kestro_bomb(
                routine,
                "hubbard_deriv(" + std::to_string(z + 1) + ") is not a finite number in:", file);
    // The shared record is written only once the whole group has passed, and the size test
    // protects the copy of the full array below.
    auto& s = m::dftb_3rd_order_str;
    if (s.hubbard_deriv.size() < m::max_atomic_number_3rd)
        aass("hubbard_deriv holds 100 entries", __FILE__, __LINE__);
    s.gaussian_d0 = k.gaussian_d0;
    s.gaussian_g0 = k.gaussian_g0;
    s.gaussian_q0 = k.gaussian_q0;
    std::copy(k.hubbard_deriv.begin(), k.hubbard_deriv.end(), s.hubbard_deriv.begin());
    s.debug_print = k.debug_print ? 1 : 0;
    if (!report)
        return;
    units::write_line(out, "");
    units::write(out, "(A)", {"QMMM: Gaussian Parameters:"});
    units::write(out, "(A,F8.3)", {"QMMM:          D0 =    ", s.gaussian_d0});
    units::write(out, "(A,F8.3)", {"QMMM:          g0 =    ", s.gaussian_g0});
    units::write(out, "(A,F8.3)", {"QMMM:          q0 =    ", s.gaussian_q0});
    units::write_line(out, "");
    units::write(out, "(A)", {"QMMM: Hubbard Derivatives:"});
    const auto& z_list = qmmm_module::qmmm_struct.qm_atomic_number_list;
    // The loop stops at the shorter of natoms and the list. An atomic number outside the
    // derivative array is shown with 0.0 instead of being looked up.
    for (int a = 1; a <= natoms && a <= z_list.size(); ++a) {
        const std::int32_t z = z_list(a);
        const double value = z >= 1 && z <= m::max_atomic_number_3rd ? s.hubbard_deriv(z) : 0.0;
        units::write(out, "(a,i5,2x,a,i2,a,a3,2x,f8.3)",
                     {"QMMM:  ", a, "(", z, ")", symbol_of(z), value});
    }
}

// Zero doubles as the mark for an element without a value. This works because no listed value is
// zero; the smallest in size is -0.02, for z = 12.
double dftb3_hubbard_derivative(std::int32_t z) {
    switch (z) {
    case 1:
        return -0.1857;
    case 6:
        return -0.1492;
    case 7:
        return -0.1535;
    case 8:
        return -0.1575;
    case 9:
        return -0.1623;
    case 11:
        return -0.0454;
    case 12:
        return -0.02;
    case 15:
        return -0.14;
    case 16:
        return -0.11;
    case 17:
        return -0.0697;
    case 19:
        return -0.0339;
    case 20:
        return -0.034;
    case 30:
        return -0.03;
    case 35:
        return -0.0573;
    case 53:
        return -0.0433;
    default:
        return 0.0;
    }
}

void qm2_dftb_get_dftb3_parameters(std::int32_t quiet, std::int32_t natoms, std::int32_t ntypes,
                                   std::span<const std::int32_t> izp,
                                   std::span<const std::int32_t> atomic_numbers) {
    const auto n = static_cast<std::size_t>(std::max(natoms, 0));
    if (izp.size() < n || atomic_numbers.size() < n || ntypes > m::uhder.size())
        aass("qm2_dftb_get_dftb3_parameters arrays hold every atom and type", __FILE__, __LINE__);
    m::zeta = 4.0;
    std::vector<std::string_view> symbols(static_cast<std::size_t>(std::max(ntypes, 0)), "  ");
    for (std::size_t a = 0; a < n; ++a) {
        const std::int32_t z = atomic_numbers[a];
        const std::int32_t t = izp[a];
        // Types count from 1. With ntypes zero or negative the first atom stops here, before the
        // empty symbols vector could be indexed.
        if (t < 1 || t > ntypes)
            aass("atom type within the type count", __FILE__, __LINE__);
        const double value = dftb3_hubbard_derivative(z);
        // Each atom writes the entry of its type, so atoms that share a type have to share an
        // element, or the last one wins. A type without atoms keeps its earlier uhder value and is
        // printed with a blank symbol.
        m::uhder(t) = value;
        symbols[static_cast<std::size_t>(t - 1)] = symbol_of(z);
        // Separates the table's zero from a real value: z = 12 gives 0.02 in size and passes,
        // while z = 14 has no entry, gives 0 and ends the run.
        if (std::abs(value) < 1e-10) {
            const std::string element = z >= 1 && z <= 86 ? std::string(trim_right(symbol_of(z)))
                                                          : "of atomic number " + std::to_string(z);
            kestro_bomb("qm2_dftb_get_dftb3_parameters", "Hubbard derivative dU/dq not found.",
                        "Element " + element + " not supported.");
        }
    }
    if (quiet != 0)
        return;
    units::write_list(out, {});
    units::write(out, "(a)", {"QMMM: Hubbard Derivatives dU/dq:"});
    for (int t = 1; t <= ntypes; ++t)
        units::write(out, "(a,a3,2x,f10.6)",
                     {"QMMM:  ", symbols[static_cast<std::size_t>(t - 1)], m::uhder(t)});
    units::write_line(out, "");
    units::write(out, "(a,f10.6)", {"QMMM: zeta = ", m::zeta});
}

} // namespace kestro::qm2_dftb_3rd_order
