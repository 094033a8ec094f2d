// The electron RDF reader of the 3D-RISM code: the input is the whole file.
#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism_io.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = units::open(6, "/dev/null", units::Status::replace,
                                          units::Form::formatted, units::Position::rewind);
    (void)quiet;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "rdf");
    fuzz::guarded([&] {
        safemem::Tracked1<double> rdf;
        std::int32_t count = 0;
        double dr = 0.0;
        rism_io::readrdf1d(path, count, rdf, dr);
    });
    return 0;
}
