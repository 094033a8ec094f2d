// The analysis library's topology reader on a damaged or hostile file, then a few masks and a
// strip of what it read.
#include "fuzz/fuzz_support.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lorimax::SuppressErrorMsg(true);
    const std::string path =
        kestro::fuzz::scratch_file(kestro::fuzz::text_of(data, size), "lorimax_top");
    lorimax::Topology top;
    if (lorimax::ParmFile().ReadTopology(top, lorimax::FileName(path)) != 0)
        return 0;
    for (const char* text : {":1-3", "!@H=", ":WAT", "@%CT | :2"}) {
        lorimax::AtomMask mask(text);
        if (top.SetupIntegerMask(mask) == 0)
            std::unique_ptr<lorimax::Topology>(top.ModifyStateByMask(mask));
    }
    return 0;
}
