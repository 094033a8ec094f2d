// Copies the option file into the run log, so the log shows the input the run was given.
#pragma once

namespace kestro::nmr {

// Rewinds `in`, writes an empty line, " Here is the input file:" and an empty line on `out`,
// then its first 999 lines without trailing blanks, each padded to at least 79 columns; leaves
// `in` rewound.
void echoin(int in, int out);

} // namespace kestro::nmr
