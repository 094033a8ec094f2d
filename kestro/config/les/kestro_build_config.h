// Build constant of the LES engine build. Only .cpp files include this header.
#pragma once

namespace kestro::build {
inline constexpr bool les = true;
}
