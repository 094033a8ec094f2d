/*
 * Holds the element symbols that label atom types by atomic number.
 */
#include "zarku/src/modules/zarku_constants.h"

namespace zarku::zarku_constants_module {

// The placeholder at entry 0 keeps index and atomic number equal, so entry 8 is "O". Inserting or
// dropping an entry would mislabel every later element.
const std::array<kestro::Fixed_text<2>, max_atomic_number + 1> symbol = {
    "XX", "H",  "HE", "LI", "BE", "B",  "C",  "N",  "O",  "F",  "NE", "NA", "MG", "AL", "SI", "P",
    "S",  "CL", "AR", "K",  "CA", "SC", "TI", "V",  "CR", "MN", "FE", "CO", "NI", "CU", "ZN", "GA",
    "GE", "AS", "SE", "BR", "KR", "RB", "SR", "Y",  "ZR", "NB", "MO", "TC", "RU", "RH", "PD", "AG",
    "CD", "IN", "SN", "SB", "TE", "I",  "XE", "CS", "BA", "LA", "CE", "PR", "ND", "PM", "SM", "EU",
    "GD", "TB", "DY", "HO", "ER", "TM", "YB", "LU", "HF", "TA", "W",  "RE", "OS", "IR", "PT", "AU",
    "HG", "TL", "PB", "BI", "PO", "AT", "RN", "FR", "RA", "AC", "TH", "PA", "U"};

} // namespace zarku::zarku_constants_module
