// The test hooks: a pending failure per entry point and the log of the requests returned.
#pragma once

#include <cstdint>

namespace qltmin {

// Takes the pending status of `entry` (1 XMIN, 2 LMOD): 0 when none is pending.
std::int32_t take_failure(int entry);

// Appends the request an entry point returns to its log.
void note_request(int entry, std::int32_t request);

// Notes *request as the call of `entry` leaves, whichever return it takes.
class Request_note {
public:
    Request_note(int entry, const std::int32_t* request) : entry_(entry), request_(request) {}
    ~Request_note() { note_request(entry_, *request_); }
    Request_note(const Request_note&) = delete;
    Request_note& operator=(const Request_note&) = delete;

private:
    int entry_;
    const std::int32_t* request_;
};

} // namespace qltmin
