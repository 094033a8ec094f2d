// The optimiser's main restart file "vnt_global.chk" (sizes, options and arrays of the run
// record, the run counters and a status word), followed by the restart files of the coordinate
// layer, the step former, the line search and the two-state search.
#pragma once

#include <cstdint>

namespace zarku {

// Writes every restart file (only on rank 0); status is stored with them.
void vnt_checkpoint_write(std::int32_t status);
// Reads them back into the run set up for the same problem; ok is true only when every file was
// read. Never ends the run: a missing file, a different problem or a damaged record is reported
// as a "Checkpoint reading WARNING: " line.
void vnt_checkpoint_read(std::int32_t& status, bool& ok);

} // namespace zarku
