// The counting pass and the restraint reader over a DISANG file made of the input bytes: a fixed
// option file (no weight changes, the DISANG redirection to the scratch file, the listing on the
// run log) and the ALA-GLY-PHE chain of the restraint tests as the system.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/nmrred.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/units.h"

using namespace kestro;

namespace {

constexpr int option_unit = 15;

struct System {
    restraint_test::Small_peptide pep;
    std::vector<double> x, mass;
    System() : x(pep.positions()), mass(static_cast<std::size_t>(pep.natom()), 12.0) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const System s;
    const std::string disang = fuzz::scratch_file(fuzz::text_of(data, size), "disang");
    const std::string options =
        fuzz::scratch_file("&wt type='END' /\nDISANG=" + disang + "\nLISTIN=POUT\n", "mdin");
    const std::string log = fuzz::scratch_file("", "log");
    constexpr int mxrst = 24, mxwt = 2, mxgrp = 24;
    nmr::Nmcloci_rec c;
    nmr::Nmclocr_rec r;
    c.mxrst = mxrst;
    c.mxwt = mxwt;
    c.mxgrp = mxgrp;
    c.starts = nmr::field_starts(mxrst, mxwt, mxgrp, 0);
    std::vector<double> reals(static_cast<std::size_t>(nmr::real_table_length(mxrst, mxwt, 0)));
    std::vector<std::int32_t> ints(
        static_cast<std::size_t>(nmr::int_table_length(mxrst, mxwt, mxgrp)));
    file_io_dat::owrite = "R";
    restraints::nmr1 = {};
    fuzz::guarded([&] {
        units::open(option_unit, options, units::Status::old_file, units::Form::formatted,
                    units::Position::rewind);
        units::open(6, log, units::Status::replace, units::Form::formatted,
                    units::Position::rewind);
        nmr::restal(nmr::disang_unit, option_unit, 6);
        units::rewind(option_unit);
        const nmr::Restraint_tables t = nmr::table_views(reals, ints, c);
        const nmr::Restraint_system sys{s.x, s.mass, s.pep.names(), s.pep.natom()};
        nmr::nmrred(sys, t, c, r, option_unit, 6);
    });
    for (const int unit : {option_unit, 6, nmr::disang_unit})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
