/*
 * Logs the action before passing the message to vnt_fail, so the log line comes ahead of the fatal
 * exit; flushing the report is a separate call.
 */
#include "zarku/src/vantor/vnt_hdlc_errflag.h"

#include <string>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku {

void hdlc_errflag(std::string_view message, std::string_view action) {
    kestro::units::write_line(kestro::units::run_log,
                              "HDLC-errflag, action: " + std::string(action));
    vnt_fail(message);
}

void vnt_flushout() {
    kestro::units::flush(vnt_global::stdout_unit);
}

} // namespace zarku
