// Topology files. The suite's sectioned topology format (a "%VERSION" line, then "%FLAG" /
// "%FORMAT" sections) is read; the other formats are named but not available in this build.
#pragma once

#include "lorimax/export.h"
#include "lorimax/file_name.h"
#include "lorimax/topology.h"

namespace lorimax {

class LORIMAX_EXPORT ParmFile {
public:
    enum ParmFormatType {
        VELMOPARM = 0,
        PDBFILE,
        MOL2FILE,
        CHARMMPSF,
        CIFFILE,
        GMXTOP,
        SDFFILE,
        TINKER,
        UNKNOWN_PARM
    };
    static const char* FormatName(ParmFormatType f);

    // Reads the file into `top` (replaced whole on success, unchanged on failure). Return 0, or 1
    // with one error line naming the file, the section and the value at fault. Counts and
    // indices are checked before they size or index anything.
    int ReadTopology(Topology& top, const FileName& name, int debug = 0);
    int ReadTopology(Topology& top, const FileName& name, ParmFormatType format, int debug = 0);
};

} // namespace lorimax
