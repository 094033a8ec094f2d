// The analysis library's data-file reader on arbitrary text; what it read is written back.
#include "fuzz/fuzz_support.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lorimax::SuppressErrorMsg(true);
    const std::string path =
        kestro::fuzz::scratch_file(kestro::fuzz::text_of(data, size), "lorimax_dat");
    lorimax::DataSetList list;
    lorimax::ArgList none;
    if (lorimax::DataFile().ReadDataIn(lorimax::FileName(path), none, list) != 0)
        return 0;
    lorimax::DataFileList files;
    for (lorimax::DataSet* s : list)
        files.AddSetToFile(lorimax::FileName(path + ".out"), s);
    files.WriteAllDF();
    return 0;
}
