// Build constant of the standard engine build. Only .cpp files include this header.
#pragma once

namespace kestro::build {
inline constexpr bool les = false;
}
