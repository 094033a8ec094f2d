// Address of the i-PI server that the i-PI client connects to; the command line may set it.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::ipimod {

inline Fixed_text<1024> ipi_hostname("127.0.0.1");
inline std::int32_t ipi_port = 31415;

} // namespace kestro::ipimod
