// The reader of the option file's groups:
//
//   &name  key = value, key2 = 'text', arr = 1, 2, 3*0.5, arr(7) = 4, m(2,5) = 1.0,
//          s(0)%first = .true.  /
//
// A group opens on a line whose first non-blank character is '&' or '$' followed by the group's
// name (any case) and a blank, a comma, a '/' or the line end; it closes with '/', "&end" or
// "$end". Values are separated by commas, blanks and line ends; r*value repeats a value and
// r* (or an empty place between two commas) is a null value that leaves its element as it is.
// Texts are quoted with ' or " (a doubled quote stands for one) or a single unquoted word;
// logicals are T, F, .true., .false. (any case, anything after the letter ignored); '!' starts
// a comment. Keys are matched without regard to case.
//
// A reader declares its keys as bindings (key -> storage with its element kind and extents).
// Reading assigns only what the group mentions: values already in the storage are the defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::option_group {

enum class Kind : std::uint8_t {
    int32,     // std::int32_t
    real64,    // double
    boolean,   // bool
    logical32, // 32-bit logical word: 1 true, 0 false
    text,      // blank-padded fixed text of `text_len` characters
    string,    // std::string of any length
};

// One key and its storage. Elements are `stride` bytes apart in column-major order (first index
// fastest); rank 0 is a scalar.
struct Binding {
    std::string key; // lower case; "name" or "name%component"
    Kind kind = Kind::int32;
    std::byte* base = nullptr; // element with the lowest indices
    std::ptrdiff_t stride = 0;
    std::size_t text_len = 0;
    int rank = 0;
    std::array<int, 2> lower{1, 1};
    std::array<int, 2> extent{1, 1};
    // The first element is named by the key alone (a key that may be a scalar or an array).
    bool first_unsubscripted = false;

    std::size_t count() const {
        return static_cast<std::size_t>(extent[0]) * static_cast<std::size_t>(extent[1]);
    }
};

namespace detail {
template <class T> struct Element;
template <> struct Element<std::int32_t> {
    static constexpr Kind kind = Kind::int32;
    static constexpr std::size_t len = 0;
};
template <> struct Element<double> {
    static constexpr Kind kind = Kind::real64;
    static constexpr std::size_t len = 0;
};
template <> struct Element<bool> {
    static constexpr Kind kind = Kind::boolean;
    static constexpr std::size_t len = 0;
};
template <> struct Element<std::string> {
    static constexpr Kind kind = Kind::string;
    static constexpr std::size_t len = 0;
};
template <std::size_t N> struct Element<Fixed_text<N>> {
    static_assert(sizeof(Fixed_text<N>) == N, "fixed texts are packed");
    static constexpr Kind kind = Kind::text;
    static constexpr std::size_t len = N;
};
} // namespace detail

// The bindings of one group. Registration order is the order of write().
class Group {
public:
    explicit Group(std::string_view name);

    const std::string& name() const { return name_; }
    // Keys without a binding are passed over with their values instead of refused.
    Group& pass_unknown_keys() {
        pass_unknown_ = true;
        return *this;
    }
    bool passes_unknown_keys() const { return pass_unknown_; }
    // Keys passed over (without their subscripts) are added to `seen`, in the order given.
    Group& record_passed_keys(std::vector<std::string>& seen) {
        passed_ = &seen;
        return *this;
    }
    std::vector<std::string>* passed_keys() const { return passed_; }
    const std::vector<Binding>& bindings() const { return bindings_; }
    // The binding of a key (any case), or nullptr.
    const Binding* find(std::string_view key) const;

    // Any binding; a key registered twice is a programming error (std::logic_error).
    Group& add(Binding b);

    template <class T> Group& add(std::string_view key, T& v) {
        return add(make(key, reinterpret_cast<std::byte*>(&v), sizeof(T), detail::Element<T>::kind,
                        detail::Element<T>::len, 0, 1, 1, 1, 1));
    }
    // A 32-bit integer word that holds a logical.
    Group& add_logical(std::string_view key, std::int32_t& v);

    template <class T, std::size_t E>
    Group& add_array(std::string_view key, std::span<T, E> v, int lower = 1) {
        return add(make(key, reinterpret_cast<std::byte*>(v.data()), sizeof(T),
                        detail::Element<T>::kind, detail::Element<T>::len, 1, lower,
                        static_cast<int>(v.size()), 1, 1));
    }
    // Column-major n1 x n2 array.
    template <class T>
    Group& add_array2(std::string_view key, T* data, int n1, int n2, int lower1 = 1,
                      int lower2 = 1) {
        Binding b =
            make(key, reinterpret_cast<std::byte*>(data), sizeof(T), detail::Element<T>::kind,
                 detail::Element<T>::len, 2, lower1, n1, lower2, n2);
        return add(std::move(b));
    }
    // Member `member` of every record of `recs`, as the key "name%member".
    template <class Rec, std::size_t E, class T>
    Group& add_component(std::string_view key, std::span<Rec, E> recs, T Rec::*member,
                         int lower = 1) {
        std::byte* base =
            recs.empty() ? nullptr : reinterpret_cast<std::byte*>(&(recs.front().*member));
        return add(make(key, base, sizeof(Rec), detail::Element<T>::kind, detail::Element<T>::len,
                        1, lower, static_cast<int>(recs.size()), 1, 1));
    }

private:
    static Binding make(std::string_view key, std::byte* base, std::ptrdiff_t stride, Kind kind,
                        std::size_t len, int rank, int lower1, int n1, int lower2, int n2);

    std::string name_;
    std::vector<Binding> bindings_;
    bool pass_unknown_ = false;
    std::vector<std::string>* passed_ = nullptr;
};

enum class Status { ok, not_found, read_error };

struct Result {
    Status status = Status::not_found;
    std::string message; // read errors: names the group, the key or value and the line

    bool ok() const { return status == Status::ok; }
    // What went wrong, for a refusal: the read error, or that the group is missing.
    std::string what(std::string_view group) const {
        return status == Status::not_found ? "no &" + std::string(group) + " group" : message;
    }
};

// Searches `unit` forward from its current position for the group's opening line (no line
// limit) and reads the group. Found and read: the unit is left after the closing line, so a
// second call reads the next group of the same name. Not found: the unit is rewound. A read
// error leaves the values assigned before the fault in place.
Result read(int unit, const Group& group);

// The same over lines in memory (the whole text is searched from its start).
Result read_text(std::string_view text, const Group& group);

// Reads the group `name` from `unit` (from its start) only to hold its values to the range
// table: the keys with a row are read as numbers and refused outside their row, the others are
// passed over. For a group the run does not read, whose values would otherwise pass unseen.
// The unit is rewound.
Result check_ranges(int unit, std::string_view name);

// The group in a form read() takes back: "&name", one "key = values," line per binding (texts
// quoted, reals at full precision), "/". Lines are joined by '\n'.
std::string write(const Group& group);
void write(int unit, const Group& group);

// The "line opens group X" test at column c (0-based): '&' or '$' there, followed by `name`
// without regard to case, the line reading as blanks past its end. What may stand before the
// sign and after the name is the caller's rule (the reader: blanks before, then a blank, ',', '/'
// or the line end; nmlsrc: its own column rules).
bool sign_names_group(std::string_view line, std::size_t c, std::string_view name);

// Two key or group names alike without regard to case.
bool same_name(std::string_view a, std::string_view b);

} // namespace kestro::option_group
