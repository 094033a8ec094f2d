// Calls into the suite's shared code (section locator, fixed-format reader, mask language) whose
// faults end the run: here they run under the fatal-exit guard with their messages sent to a
// private unit, and a fault becomes a failed status with those messages as one error line.
#pragma once

#include <functional>
#include <string>

namespace lorimax {

// Runs `work(message_unit)`. Returns 0, or 1 after writing one error line: `context` followed by
// the messages the work wrote (or the text of the exception it threw).
int run_engine_call(const std::string& context, const std::function<void(int message_unit)>& work);

} // namespace lorimax
