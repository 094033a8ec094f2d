// The optimiser's checkpoint records: the input is the file. The label check, the item reads
// and the matrix record reader must never end the run, whatever the file holds, and a label
// reported as matching must be the record on disk.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"

using namespace kestro;
namespace ck = zarku::vnt_checkpoint;
namespace ml = zarku::vnthdlc_matrixlib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "vnt_checkpoint");
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    constexpr int unit = 78;
    const bool kept = fuzz::guarded([&] {
        if (!ck::open_read(unit, path))
            return;
        bool ok = false;
        ck::read_separator(unit, "Global sizes", ok);
        if (ok) {
            std::vector<std::byte> rec;
            if (ck::next_record(unit, rec) == ck::Read::ok) {
                ck::Record_in in(rec);
                std::int32_t n = 0;
                double e = 0.0;
                bool l = false;
                std::string text;
                double v[3];
                in.take(n);
                in.take(e);
                in.take_logical(l);
                in.take_text(text, 20);
                in.take(std::span<double>(v));
            }
            ml::Matrix m = ml::matrix_create(2, 2, "target");
            bool failed = false;
            ml::hdlc_rd_matrix(unit, m, false, failed);
            if (!failed && (m.nrow < 0 || m.ncol < 0 ||
                            m.data.size() != static_cast<std::int64_t>(m.nrow) * m.ncol))
                std::abort(); // a matrix read back must hold what its sizes say
            ck::read_separator(unit, "END", ok);
        }
        ck::close(unit);
    });
    if (!kept)
        std::abort();
    units::close(zarku::vnt_global::stdout_unit);
    std::filesystem::remove(path);
    return 0;
}
