// The vector instruction set of the engine's kernels, chosen once per process at run time from
// those the binary was compiled for and the processor supports: "AVX-512", "AVX2", "SSE4" or
// "scalar", best first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestro::simd {

// The target the kernels run on.
std::string target_name();

// The targets this processor supports among those compiled, best first.
std::vector<std::string> supported_targets();

// Makes the kernels run on the target named (for tests and comparisons); an empty name goes back
// to the best one. A name that is not a compiled target, or one the processor lacks, is refused:
// false, with the reason in `message`, and the target stays as it was.
bool force_target(std::string_view name, std::string& message);

} // namespace kestro::simd
