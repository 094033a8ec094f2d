// The counting pass of the restraint input that follows the option groups (nmropt > 0).
#pragma once

#include <cstdint>

namespace kestro {

// Sizes the restraint tables from the restraint input on `in` (read from its start, rewound
// after): nmrstf lengths, mxrst, mxwt, mxgrp (`count` when above 0), tav_room (none when `flag`
// is 0, a minimisation) and dt. ierr = 1 when the weight section ended before its END card: the
// tables then keep five spare rows and the reader reports the error.
void restlx(int in, std::int32_t flag, std::int32_t& count, double dt, int out, std::int32_t& ierr);

} // namespace kestro
