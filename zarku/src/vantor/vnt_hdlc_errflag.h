// The fatal exit of the internal-coordinate code, and the report-stream flush of its print-outs.
#pragma once

#include <string_view>

namespace zarku {

// Writes "HDLC-errflag, action: <action>" on standard output and ends the run through vnt_fail
// with `message`, whatever the action ("stop", "abort" and "warn" alike).
[[noreturn]] void hdlc_errflag(std::string_view message, std::string_view action);

void vnt_flushout();

} // namespace zarku
