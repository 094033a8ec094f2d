// The step former's restart: the history of the current step former becomes invalid (new
// coordinates, or a step that shrank below its minimum) and the next step is a first step.
#pragma once

namespace zarku {

void vnt_formstep_restart();

} // namespace zarku
