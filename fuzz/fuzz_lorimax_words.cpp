// The analysis library's text readers: each line a command line taken apart by ArgList (keys,
// numbers, masks, the unused-word check), a file name and a name.
#include "fuzz/fuzz_support.h"
#include "lorimax/arg_list.h"
#include "lorimax/file_name.h"
#include "lorimax/name_type.h"
#include "lorimax/options.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lorimax::SuppressErrorMsg(true);
    std::string_view text = kestro::fuzz::text_of(data, size);
    while (!text.empty()) {
        const std::string line(kestro::fuzz::first_line(text));
        lorimax::ArgList args(line);
        args.GetStringNext();
        args.getKeyInt("n", 0);
        args.getKeyDouble("cut", 0.0);
        args.GetStringKey("out");
        args.GetMaskNext();
        args.getNextInteger(0);
        args.getNextDouble(0.0);
        args.CheckForMoreArgs();
        const lorimax::FileName name(line);
        (void)name.Ext();
        const lorimax::NameType nt(line);
        (void)(nt == line.c_str());
        (void)nt.Truncated();
    }
    return 0;
}
