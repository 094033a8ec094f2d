// Degrees of freedom for the temperature bookkeeping: three per moving atom less one per bond
// SHAKE holds, split between atoms 1..b and b+1..N (a bond across the boundary counts half to
// each side). The LES build with a separate LES bath splits by copy number instead.
#pragma once

#include <cstdint>

namespace kestro {

// Bond lists hold coordinate offsets 3*(atom - 1). The extra-point frame arguments (frames,
// the two frame-type limits, the frame count, the frame types) are ignored when the count is 0,
// as every caller passes. ntc = 3 in a QM/MM run ends the run. In the LES build, given the
// copy numbers (per atom, natom of them) and temp0les >= 0, the first result counts the atoms of
// copy number 0 and the second the copies, a bond between the two counting half to each; the
// sum of the two never depends on the split.
void degcnt(std::int32_t ibelly, std::int32_t natom, const std::int32_t* belly_group,
            std::int32_t boundary, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
            const std::int32_t* ibh, const std::int32_t* jbh, const std::int32_t* iba,
            const std::int32_t* jba, const std::int32_t* ibp, const std::int32_t* jbp,
            std::int32_t ntc, const std::int32_t* ep_frames, std::int32_t ep_type_lo,
            std::int32_t ep_type_hi, std::int32_t ep_frame_count,
            const std::int32_t* ep_frame_types, double& rndfp, double& rndfs,
            const std::int32_t* les_cnum = nullptr, double temp0les = -1.0);

} // namespace kestro
