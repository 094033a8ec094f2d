/*
 * Writes and reads checkpoint files as sequences of framed records, each section headed by a
 * fixed-width label. A table keyed by unit number remembers how many intact records are left to
 * read; open_read fills it, next_record counts it down and stops before a damaged frame, and
 * opening or closing drops the entry. Payloads are packed by Record_out and unpacked by Record_in,
 * which must take items in the order and types they were put, since a record carries no
 * description of its contents.
 */
#include "zarku/src/vantor/vnt_checkpoint.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_checkpoint {

namespace units = kestro::units;

namespace {

// Records still soundly framed ahead of each reading unit, and whether damage follows them.
struct Reading {
    // Counts down to 0; damaged matters only once it gets there.
    long long left = 0;
    bool damaged = false;
};
std::map<int, Reading>& readings() {
    static std::map<int, Reading> r;
    return r;
}

} // namespace

// Trailing blanks are trimmed after the cut, so the last visible character lands in the last
// column: "END" becomes 17 blanks and END. The cut also keeps the copy from starting before the
// array.
std::array<char, label_length> label_record(std::string_view label) {
    const std::string_view cut = vnt_util::trim_trailing(label.substr(0, label_length));
    std::array<char, label_length> rec;
    rec.fill(' ');
    std::copy(cut.begin(), cut.end(), rec.end() - static_cast<std::ptrdiff_t>(cut.size()));
    return rec;
}

void write_separator(int unit, std::string_view label) {
    const auto rec = label_record(label);
    units::write_record(unit, std::as_bytes(std::span<const char>(rec)));
}

void warn(std::string_view message) {
    units::write_line(vnt_global::stdout_unit,
                      "Checkpoint reading WARNING: " + std::string(message));
}

bool open_read(int unit, std::string_view path) {
    // Dropped before the attempt, so a failed open leaves no count from the file previously on
    // this unit.
    readings().erase(unit);
    if (!units::open(unit, path, units::Status::old_file, units::Form::unformatted,
                     units::Position::rewind))
        return false;
    const units::Record_framing f = units::record_framing(unit);
    readings()[unit] = Reading{f.intact, f.damaged};
    return true;
}

bool open_write(int unit, std::string_view path) {
    readings().erase(unit);
    return units::open(unit, path, units::Status::replace, units::Form::unformatted,
                       units::Position::rewind);
}

void close(int unit) {
    readings().erase(unit);
    units::close(unit);
}

Read next_record(int unit, std::vector<std::byte>& bytes) {
    auto it = readings().find(unit);
    if (it == readings().end()) {
        const units::Record_framing f = units::record_framing(unit);
        it = readings().emplace(unit, Reading{f.intact, f.damaged}).first;
    }
    Reading& r = it->second;
    // A damaged frame is reported without trying to read it. With 5 intact records followed by
    // damage, five calls can return ok and the sixth returns damaged, leaving bytes as it was.
    if (r.left <= 0)
        return r.damaged ? Read::damaged : Read::end_of_file;
    --r.left;
    if (!units::read_record(unit, bytes))
        return Read::end_of_file;
    return Read::ok;
}

bool open_read_or_warn(int unit, std::string_view path) {
    if (open_read(unit, path))
        return true;
    warn("File " + std::string(path) + " not found");
    return false;
}

bool next_record_or_warn(int unit, std::vector<std::byte>& bytes, std::string_view damaged,
                         std::string_view at_end) {
    const Read r = next_record(unit, bytes);
    if (r == Read::ok)
        return true;
    close(unit);
    warn(r == Read::end_of_file ? at_end : damaged);
    return false;
}

namespace {

// The check of one label record that was read (or found missing): the warnings and the closing
// of the unit are the same for the binary and the text form.
void check_label(int unit, std::string_view label, Read got, std::string_view rec, bool& ok) {
    const std::string trimmed(vnt_util::trim_trailing(label));
    ok = false;
    if (got == Read::end_of_file) {
        close(unit);
        warn("Error (EOF) reading file at separator " + trimmed);
        return;
    }
    if (got == Read::damaged || rec.size() != label_length) {
        close(unit);
        warn("Error reading file at separator " + trimmed);
        return;
    }
    const auto want = label_record(label);
    if (std::memcmp(rec.data(), want.data(), label_length) != 0) {
        warn("Error reading separator " + trimmed);
        close(unit);
        return;
    }
    ok = true;
}

void announce(std::string_view label) {
    if (vnt_global::printl > 3)
        units::write_line(vnt_global::stdout_unit, "Reading checkpoint: " + std::string(label));
}

} // namespace

void read_separator(int unit, std::string_view label, bool& ok) {
    announce(label);
    std::vector<std::byte> rec;
    const Read got = next_record(unit, rec);
    check_label(unit, label, got,
                std::string_view(reinterpret_cast<const char*>(rec.data()), rec.size()), ok);
}

void write_text_separator(int unit, std::string_view label) {
    const auto rec = label_record(label);
    units::write_line(unit, std::string_view(rec.data(), rec.size()));
}

void read_text_separator(int unit, std::string_view label, bool& ok) {
    announce(label);
    std::string line;
    // Text lines have no frames to check, so the table of readings is not consulted and a failed
    // read counts as the end of the file.
    const Read got = units::read_line(unit, line) ? Read::ok : Read::end_of_file;
    check_label(unit, label, got, line, ok);
}

// Appends the bytes as they lie in memory, with no conversion, so a reader needs the same byte
// order and item sizes.
void Record_out::raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
}
Record_out& Record_out::put(std::int32_t v) {
    raw(&v, sizeof v);
    return *this;
}
Record_out& Record_out::put(double v) {
    raw(&v, sizeof v);
    return *this;
}
Record_out& Record_out::put_logical(bool v) {
    return put(std::int32_t{v ? 1 : 0});
}
// Longer text is cut to length and shorter text padded, so the item has the same size in either
// case.
Record_out& Record_out::put_text(std::string_view text, std::size_t length) {
    std::string padded(text.substr(0, std::min(text.size(), length)));
    padded.resize(length, ' ');
    raw(padded.data(), length);
    return *this;
}
// No element count is stored; the reader has to know the length beforehand.
Record_out& Record_out::put(std::span<const double> v) {
    raw(v.data(), v.size_bytes());
    return *this;
}
Record_out& Record_out::put(std::span<const std::int32_t> v) {
    raw(v.data(), v.size_bytes());
    return *this;
}
void Record_out::write(int unit) const {
    units::write_record(unit, bytes_);
}

// Items are not typed: two 4-byte integers would be taken as one 8-byte real without complaint. On
// failure at_ stays put. The n > 0 test keeps memcpy away from the possibly null pointer of an
// empty span.
bool Record_in::raw(void* p, std::size_t n) {
    if (n > left())
        return false;
    if (n > 0)
        std::memcpy(p, bytes_.data() + at_, n);
    at_ += n;
    return true;
}
bool Record_in::take(std::int32_t& v) {
    return raw(&v, sizeof v);
}
bool Record_in::take(double& v) {
    return raw(&v, sizeof v);
}
// Any nonzero integer reads as true, and v is unchanged on failure.
bool Record_in::take_logical(bool& v) {
    std::int32_t i = 0;
    if (!take(i))
        return false;
    v = i != 0;
    return true;
}
// The padding blanks stay in text.
bool Record_in::take_text(std::string& text, std::size_t length) {
    if (length > left())
        return false;
    text.assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return true;
}
// The span's size decides how much is taken, so the destination must have its final size before
// the call.
bool Record_in::take(std::span<double> v) {
    return raw(v.data(), v.size_bytes());
}
bool Record_in::take(std::span<std::int32_t> v) {
    return raw(v.data(), v.size_bytes());
}

} // namespace zarku::vnt_checkpoint
