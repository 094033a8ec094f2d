// Test support for the job-description tests: a fatal exit caught in-process with what the job
// output received, and environment variables set for one scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/mexit.h"
#include "lib/tests/temp_files.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku::testing {

struct Failure {
    int status = 0;     // exit status; 0 when the job did not end
    std::string output; // what the job output unit 2021 received
};

// Runs `job` with the job output bound to a fresh file and the fatal exit turned into an
// exception, and returns the exit status and the output.
template <class Job> Failure failure_of(Job job) {
    Captured_unit out(2021, "job_output");
    Failure f;
    try {
        kestro::Mexit_guard guard;
        job();
    } catch (const kestro::Fatal_exit& e) {
        f.status = e.status;
    }
    f.output = out.text();
    return f;
}

using kestro::testing::Scoped_env;

} // namespace zarku::testing
