// The system the NMR observable readers' targets run on: the ALA-GLY-PHE chain of the restraint
// tests with its atom labels, room for two alignment tensors, and the input bytes as the file of
// one redirection slot; the reader and one evaluation of its term run under the guard.
#pragma once

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/units.h"

namespace kestro::fuzz {

struct Observable_system {
    restraint_test::Small_peptide pep;
    std::vector<double> x, f, mass;
    Observable_system() : x(pep.positions()), mass(static_cast<std::size_t>(pep.natom()), 12.0) {
        x.resize(x.size() + 10, 0.5);
        f.assign(x.size(), 0.0);
        pep.label_atoms();
    }
};

// Runs `body` with the input as the file of redirection `slot`, the run log on a scratch file.
template <class Body>
void with_redirection(const std::uint8_t* data, std::size_t size, int slot, Body&& body) {
    static Observable_system s;
    namespace mm = memory_module;
    mm::memory.natom = s.pep.natom();
    mm::atom_name = mm::Word_view(s.pep.atom_name.data(), s.pep.natom());
    const std::string path = scratch_file(text_of(data, size), "observable");
    const std::string log = scratch_file("", "log");
    file_io_dat::iredir.fill(0);
    file_io_dat::redir[static_cast<std::size_t>(slot)] = path;
    file_io_dat::iredir[static_cast<std::size_t>(slot)] = static_cast<std::int32_t>(path.size());
    restraints::nmr1 = {};
    restraints::nmr1.iscale = 10;
    restraints::nmr1.ipnlty = 1;
    restraints::nmr1.step_report = 1;
    extra_logical.master = 1;
    guarded([&] {
        units::open(6, log, units::Status::replace, units::Form::formatted,
                    units::Position::rewind);
        body(s);
    });
    for (const int unit : {6, 36, 37, 38})
        if (units::is_open(unit))
            units::close(unit);
}

} // namespace kestro::fuzz
