// Section searches and reads of the topology file on its unit, shared by the readers of the
// standard, CHARMM and CMAP sections.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/topology_read.h"
#include "kestro/input/rdparm1.h"
#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

namespace kestro::topology_read {

using Ints = std::span<std::int32_t>;
using Reals = std::span<double>;

// The POINTERS items a standard or LES section's value count comes from ("3*NBONH"); empty for a
// section not in the table.
std::string_view count_source(std::string_view flag);

// Section searches and reads on the topology unit. `status` is the result of the last search.
class Sections {
public:
    Sections(int unit, std::int32_t& ierr) : unit_(unit), ierr_(ierr) {}

    int find(std::string_view layout, std::string_view flag) {
        nxtsec(unit_, units::run_log, 1, layout, flag, fmt_, status_);
        flag_ = flag;
        return status_;
    }
    int status() const { return status_; }
    // After find: false (ierr 1, message) when the section is absent.
    bool present(std::string_view flag) { return !need_to_bail(status_, flag, ierr_); }

    // A required section: false when absent.
    template <class T> bool required(std::string_view layout, std::string_view flag, T values) {
        find(layout, flag);
        if (!present(flag))
            return false;
        read_whole(values);
        return true;
    }
    // A section read only when it is there (status 0).
    template <class T> bool optional(std::string_view layout, std::string_view flag, T values) {
        if (find(layout, flag) != Section_locator::found)
            return false;
        read_whole(values);
        return true;
    }
    // A read of the section last found that must take all of it: a section of a new-style file
    // holding more or fewer values than `values` ends the run, naming it and both counts.
    template <class T> void read_whole(T values) {
        if (status_ != Section_locator::found) {
            read(values);
            return;
        }
        topology_read::read_section(unit_, fmt_.trimmed(), flag_, std::ssize(values),
                                    count_source(flag_),
                                    [&](ffmt::Line_source& s) { read_into(s, values); });
    }

    // One read of exactly the values' count with the section's layout; a field that does not
    // convert, or a section shorter than its count, ends the run with the reader's message.
    template <class T> void read(T v) {
        topology_read::read_from(unit_, [&](ffmt::Line_source& s) { read_into(s, v); });
    }

private:
    void read_into(ffmt::Line_source& s, Ints v) { ffmt::read_ints(fmt_.trimmed(), s, v); }
    void read_into(ffmt::Line_source& s, Reals v) { ffmt::read_reals(fmt_.trimmed(), s, v); }
    void read_into(ffmt::Line_source& s, std::span<Word4> v) {
        read_names(fmt_.trimmed(), s, flag_, v);
    }

    int unit_;
    std::int32_t& ierr_;
    Section_format fmt_;
    std::string flag_;
    int status_ = 0;
};

} // namespace kestro::topology_read
