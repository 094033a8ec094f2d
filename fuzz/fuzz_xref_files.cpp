// The files of the X-ray exchange, read in a scratch folder of this process: the first byte
// picks the file the rest of the input becomes (xref.in with its template beside it, the
// template itself, the energy file or the gradient file), then the reader runs guarded.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/restraints/cns_xref.h"
#include "lib/units.h"

using namespace kestro;

namespace {

void put(const std::string& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const char* template_text = "ATOM      1  N   ALA A   1       1.000   2.000   3.000  1.00  0.00\n"
                            "ATOM      2  CA  ALA A   1       2.000   2.000   3.000  1.00  0.00\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool in_scratch = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("kestro_fuzz_xref_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        return true;
    }();
    (void)in_scratch;
    if (size == 0)
        return 0;
    const std::string log = fuzz::scratch_file("", "xref_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    const std::string_view rest = fuzz::text_of(data + 1, size - 1);
    const std::vector<double> x = {1.0, 2.0, 3.0, 2.0, 2.0, 3.0, 0.0, 0.0, 0.0};
    std::vector<double> f(x.size(), 0.0);
    cns_xref::xref = cns_xref::Xref_state{};
    put("generate_easy.pdb", template_text);
    switch (data[0] % 4) {
    case 0: // xref.in
        put("xref.in", rest);
        fuzz::guarded([&] { cns_xref::rdxrefin(3, x.data()); });
        break;
    case 1: // the template
        put("xref.in", "");
        put("generate_easy.pdb", rest);
        if (fuzz::guarded([&] { cns_xref::rdxrefin(3, x.data()); }))
            fuzz::guarded([&] { cns_xref::wrtpdbcns(x.data()); });
        break;
    default: { // the energy file, or the gradient file, beside a valid other one
        put("xref.in", "");
        if (!fuzz::guarded([&] { cns_xref::rdxrefin(3, x.data()); }))
            break;
        const bool energy = data[0] % 4 == 2;
        put("mmen2.dat", energy ? rest
                                : std::string_view(" e\n 1.0E+00\n e\n 1.0E+00\n r\n0.200000 "
                                                   "0.300000\n"));
        put("force2.dat",
            energy ? std::string_view(" g\n     2\n 1.0 1.0 1.0\n 2.0 2.0 2.0\n") : rest);
        state::State_rec ener;
        std::array<double, 4> v{};
        fuzz::guarded([&] { cns_xref::rdxraycns(ener, v, f.data()); });
    }
    }
    units::close(6);
    return 0;
}
