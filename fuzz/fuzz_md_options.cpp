// The settings of a dynamics run read from a caller's text onto the run options: any text either
// reads with every value in range or is refused with the options as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/api/md_access.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run_options::mdi = {};
    run_options::mdr = {};
    run_options::mdi.nrespa = 1;
    run_options::mdr.dt = 0.001;
    run_options::mdr.tautp = 1.0;
    const auto before_i = run_options::mdi;
    const auto before_r = run_options::mdr;
    std::string message;
    fuzz::guarded([&] {
        const bool ok = kestro_api::read_md_settings(fuzz::text_of(data, size), 22, message);
        const auto& i = run_options::mdi;
        const auto& r = run_options::mdr;
        if (ok && (i.nstlim < 0 || !(r.dt > 0) || file_io_dat::ntwprt > 22 || i.nrespa < 1))
            std::abort();
        if (!ok && (i.nstlim != before_i.nstlim || i.ig != before_i.ig ||
                    std::memcmp(&r.dt, &before_r.dt, sizeof r.dt) != 0 || message.empty()))
            std::abort();
    });
    return 0;
}
