// The input files of the principal-component variable and the reference file of the orientation
// variables: the same bytes read as an index file, reference coordinates, average coordinates
// and an eigenvector for counts taken from the input's first byte, each reader under the guard.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/sampling/nfe_colvar_type.h"
#include "kestro/sampling/nfe_cv_orientation.h"
#include "kestro/sampling/nfe_read_pca.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "pca_files");
    const std::string log = fuzz::scratch_file("", "pca_files_log");
    const int pick = size > 0 ? data[0] : 0;
    nfe_colvar_type::Colvar_t cv;
    cv.type = 14;
    cv.i = std::vector<std::int32_t>{3 + pick % 6, 1 + pick % 3, 2 + (pick / 6) % 2};
    const auto open_log = [&] {
        return units::is_open(6) || units::open(6, log, units::Status::replace,
                                                units::Form::formatted, units::Position::rewind);
    };
    for (int reader = 0; reader < 5; ++reader) {
        if (!open_log())
            return 0;
        fuzz::guarded([&] {
            switch (reader) {
            case 0:
                nfe_read_pca::read_index(cv, path);
                break;
            case 1:
                nfe_read_pca::read_refcrd(cv, path);
                break;
            case 2:
                nfe_read_pca::read_avgcrd(cv, path);
                break;
            case 3:
                nfe_read_pca::read_evec(cv, path);
                break;
            default:
                nfe_cv_orientation::read_refcrd(path, 1 + pick % 9);
            }
        });
    }
    for (const int u : {6, 88, 89, 90, 91})
        if (units::is_open(u))
            units::close(u);
    return 0;
}
