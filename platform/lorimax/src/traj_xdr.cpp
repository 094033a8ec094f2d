// XTC and TRR trajectories (read only): frames of XDR (big-endian) records in nm and ps, indexed
// once when the file is opened.
//
// TRR frame: magic 1993, the version text, the sizes of its parts (input record, energies, box,
// virial, pressure, topology, symmetry, coordinates, velocities, forces), the atom count, step,
// energy count, time and lambda in the file's real (4 or 8 bytes), then box, virial, pressure,
// coordinates, velocities and forces as their sizes say.
//
// XTC frame: magic 1995, atom count, step, time, box (9 floats), atom count again; up to 9 atoms
// their floats, else the precision, the integer bounds, the first small-integer bit count and the
// compressed coordinates: integers of position x precision, each atom either three integers
// packed into the bits of the product of the bound sizes, or a run of atoms packed as small
// differences from the atom before (the first two of a run swapped, for water).
#include "messages.h"
#include "traj_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

namespace {

constexpr double nm = 10.0;           // Å per nm
constexpr double kj_per_kcal = 4.184; // forces in kJ/mol/nm become kcal/mol/Å
// This cap also keeps later arithmetic in range: 3 x 100000000 = 300000000 coordinates still fit
// the int loop counters in read_frame and decode.
constexpr std::int64_t max_atoms = 100000000;

// Big-endian values from a byte buffer; false past its end.
struct Xdr {
    const unsigned char* p;
    std::size_t size;
    std::size_t at = 0;
    // Testing at > size first keeps the unsigned size - at from wrapping to a huge number. On
    // failure neither v nor the position changes, and the other readers of this struct are built
    // on this one, so they inherit the bound.
    bool u32(std::uint32_t& v) {
        if (at > size || size - at < 4)
            return false;
        v = (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
            (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
        at += 4;
        return true;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u;
        if (!u32(u))
            return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool f32(float& v) {
        std::uint32_t u;
        if (!u32(u))
            return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
    bool f64(double& v) {
        std::uint32_t hi, lo;
        if (!u32(hi) || !u32(lo))
            return false;
        // An 8-byte value is two 4-byte words, high word first. Joining them by shifts gives the
        // same number on a host of either byte order, and memcpy then reinterprets the bits as a
        // double.
        const std::uint64_t u = (std::uint64_t{hi} << 32) | lo;
        std::memcpy(&v, &u, 8);
        return true;
    }
    // Reads one value in the frame's own real size and widens 4-byte floats to double, so the TRR
    // code has one path for both precisions. A size other than 8 is read as 4 bytes, so
    // read_header must have settled it as 4 or 8 before.
    bool real(double& v, int bytes) {
        float f;
        if (bytes == 8)
            return f64(v);
        if (!f32(f))
            return false;
        v = f;
        return true;
    }
    bool skip(std::size_t n) {
        if (at > size || n > size - at)
            return false;
        at += n;
        return true;
    }
};

// A box of rows v1, v2, v3 (nm) as a, b, c (Å) and alpha, beta, gamma; an all-zero box is none.
int set_box(const double* m, const std::string& what, Frame& f) {
    // A frame without a periodic cell stores nine zeros. It has to be caught before the lengths
    // and angles are formed, since zero lengths would make the cosine 0/0.
    bool any = false;
    for (int k = 0; k < 9; ++k)
        any = any || m[k] != 0.0;
    if (!any) {
        f.SetBox(Box());
        return 0;
    }
    auto len = [&](int r) {
        return std::sqrt(m[3 * r] * m[3 * r] + m[3 * r + 1] * m[3 * r + 1] +
                         m[3 * r + 2] * m[3 * r + 2]);
    };
    auto angle = [&](int r, int s) {
        const double d =
            m[3 * r] * m[3 * s] + m[3 * r + 1] * m[3 * s + 1] + m[3 * r + 2] * m[3 * s + 2];
        // Rounding can push the cosine of nearly parallel rows just past 1 or -1, where acos
        // returns NaN; the clamp stops that.
        return std::acos(std::clamp(d / (len(r) * len(s)), -1.0, 1.0)) * 180.0 / std::numbers::pi;
    };
    // Each angle is the one between the other two vectors: alpha between b and c (rows 1 and 2),
    // beta between a and c, gamma between a and b. Only lengths and angles go on from here, so the
    // orientation of the rows in the file is not carried into the Box.
    const double cell[6] = {nm * len(0), nm * len(1), nm * len(2),
                            angle(1, 2), angle(0, 2), angle(0, 1)};
    Box box;
    // The cell rule runs first so that its error line, naming the file and frame, comes before the
    // box is set up. On failure f keeps the box it had.
    if (cell_refused(what, cell) != 0 || box.SetupFromXyzAbg(cell) != 0)
        return 1;
    f.SetBox(box);
    return 0;
}

// Frames of a file read whole into memory one at a time, their offsets found at opening.
class Xdr_io : public TrajIO {
public:
    ~Xdr_io() override { close(); }
    int open_write(const std::string& path, const Topology&, const CoordinateInfo&,
                   const std::string&) override {
        return refuse("Error: '" + path + "': XTC and TRR files are read, not written.");
    }
    int write_frame(const Frame&) override { return 1; }
    void close() override {
        if (in_.is_open())
            in_.close();
    }

protected:
    // The common first step of both open_read methods: it sets the names used in messages, the
    // file size that later bounds checks rest on, and an empty index. An earlier file must be
    // closed first, since opening an ifstream that is still open sets its failbit and ends in the
    // error below.
    int open_file(const std::string& path, const char* kind) {
        path_ = path;
        kind_ = kind;
        in_.open(path, std::ios::binary);
        if (!in_)
            return refuse("Error: " + kind_ + " file '" + path + "' cannot be read.");
        in_.seekg(0, std::ios::end);
        size_ = in_.tellg();
        in_.seekg(0);
        offsets_.clear();
        return 0;
    }
    // The bytes [at, at + n) of the file; false past its end.
    bool bytes(std::int64_t at, std::int64_t n, std::vector<unsigned char>& out) {
        // Comparing n with size_ - at, not at + n with size_, cannot overflow, and it runs before
        // the resize, so a wrong length in a header never becomes a huge allocation. With 1000
        // bytes in the file and at = 900, n = 100 passes and 101 does not.
        if (at < 0 || n < 0 || at > size_ || n > size_ - at)
            return false;
        out.resize(static_cast<std::size_t>(n));
        // A read that failed earlier leaves the stream's failbit set, and seekg would then do
        // nothing; clearing it keeps one bad read from spoiling later ones.
        in_.clear();
        in_.seekg(at);
        in_.read(reinterpret_cast<char*>(out.data()), n);
        return in_.gcount() == n;
    }
    int bad(const std::string& what) {
        return refuse("Error: " + kind_ + " file '" + path_ + "': " + what + ".");
    }
    // A frame that runs past the end of the file: while the file is indexed after a whole frame,
    // 2 and no line (the file is read up to there), else refused.
    int cut(const std::string& what) {
        // An empty index means that frame 1 itself is cut, so nothing could be read and the file
        // is refused. After indexing, read_frame goes through the same header reader, and there a
        // short frame has to be an error with a line, never the silent 2.
        if (indexing_ && !offsets_.empty())
            return 2;
        return bad(what);
    }
    // Indexes the frames from `at` with `header(at, size, where)`: 0, or 1 with an error line.
    template <class Read> int index_frames(Read header) {
        // Switches cut() to its lenient answer for the length of this loop; it is set back below
        // before any frame is read through read_frame.
        indexing_ = true;
        std::int64_t at = 0;
        int status = 0;
        while (at < size_) {
            const std::string where = "frame " + std::to_string(offsets_.size() + 1);
            std::int64_t bytes = 0;
            status = header(at, bytes, where);
            if (status == 2) {
                // A run that stopped while writing leaves a partial last frame. The user is told,
                // but the status returns to 0 so that the whole frames before it stay usable.
                error_line("Error: " + kind_ + " file '" + path_ + "' is cut short inside " +
                           where + "; the " + std::to_string(offsets_.size()) +
                           " frames before it are read.");
                status = 0;
                break;
            }
            if (status != 0)
                break;
            // The start is stored only once the header has been accepted, so during the header
            // call offsets_.size() is the number of whole frames before this one. cut() and
            // index_atom_frames both rely on that to recognise frame 1.
            offsets_.push_back(at);
            // An accepted header has a size above zero, so the position moves on each turn and the
            // loop ends.
            at += bytes;
        }
        indexing_ = false;
        // Frame numbers are int in the TrajIO interface, so a larger count could not be addressed;
        // the test comes before the narrowing cast.
        if (status == 0 && offsets_.size() > 2147483647u)
            status = bad("it holds more than 2147483647 frames");
        nframes = static_cast<int>(offsets_.size());
        return status;
    }
    // Indexes frames of `want` atoms each, `(self->*read)(at, h, where)` reading the header h of
    // a frame (its atom count and the sizes of its header and data); `first(h)` takes what
    // frame 1 says of the file, whose box is then the file's.
    template <class Self, class Header, class First>
    int index_atom_frames(int want, Self* self,
                          int (Self::*read)(std::int64_t, Header&, const std::string&),
                          First first) {
        // Only headers are read here; the data of each frame is stepped over by its size. A 2 from
        // the reader is passed on as it is, so that index_frames can end the index there.
        const int status =
            index_frames([&](std::int64_t at, std::int64_t& bytes, const std::string& where) {
                Header h;
                if (const int st = (self->*read)(at, h, where); st != 0)
                    return st;
                // Frame 1 is compared with the topology and sets natom; later frames are compared
                // with frame 1. Every indexed frame therefore has the same count, which lets
                // read_frame loop over natom and write into a frame of that size.
                if (offsets_.empty()) {
                    if (atoms_match(h.natoms, want) != 0)
                        return 1;
                    natom = want;
                    first(h);
                } else if (h.natoms != natom) {
                    return bad(where + " holds " + std::to_string(h.natoms) + " atoms, frame 1 " +
                               std::to_string(natom));
                }
                bytes = h.header + h.data;
                return 0;
            });
        if (status != 0)
            return 1;
        // This reads frame 1, so it has to follow the indexing, when offsets_, natom and nframes
        // are set. A file of zero bytes has no frame to take a box from and opens with nframes 0.
        return nframes > 0 ? box_from_first_frame(natom) : 0;
    }
    int atoms_match(std::int64_t n, int want) {
        if (n != want)
            return refuse("Error: " + kind_ + " file '" + path_ + "' holds " + std::to_string(n) +
                          " atoms, the topology " + std::to_string(want) + ".");
        return 0;
    }

    std::string path_, kind_;
    std::ifstream in_;
    std::int64_t size_ = 0;
    std::vector<std::int64_t> offsets_; // frame starts, then the end of the last frame
    // Shared by header and data reads, each replacing what the other left. Header values are
    // copied into a Header before the data is loaded, so nothing may keep a pointer into this
    // buffer across a call of bytes().
    std::vector<unsigned char> buf_;
    bool indexing_ = false;
};

// ---- TRR ---------------------------------------------------------------------------------

class Trr_io : public Xdr_io {
public:
    int open_read(const std::string& path, int want, const Box&) override {
        if (open_file(path, "TRR") != 0)
            return 1;
        // The file's velocity and force flags come from frame 1 alone; read_frame sets the flags
        // of each Frame from that frame's own parts, which may differ.
        return index_atom_frames(want, this, &Trr_io::read_header, [this](const Header& h) {
            info.SetVelocity(h.v > 0);
            info.SetForce(h.f > 0);
            info.SetTime(true);
        });
    }

    int read_frame(int i, Frame& f) override {
        // The header is parsed again, not kept from the indexing, so the index costs one offset
        // per frame. The index i is not checked here; the caller keeps it inside 0 .. nframes-1.
        const std::int64_t at = offsets_[static_cast<std::size_t>(i)];
        const std::string where = "frame " + std::to_string(i + 1);
        Header h;
        if (read_header(at, h, where) != 0)
            return 1;
        if (!bytes(at + h.header, h.data, buf_))
            return bad(where + " is cut short");
        // The results of the reads below need no test: read_header has checked each part's size
        // against the atom count and real size, and the buffer holds exactly their sum.
        Xdr x{buf_.data(), buf_.size()};
        double box[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (h.box > 0)
            for (double& v : box)
                x.real(v, h.real);
        // Virial and pressure lie between the box and the coordinates and are not used, but they
        // must be stepped over or the coordinates would start at the wrong byte. Absent parts have
        // size 0, so this then skips nothing.
        x.skip(static_cast<std::size_t>(h.vir + h.pres));
        if (h.box > 0 && set_box(box, "TRR file '" + path_ + "' " + where, f) != 0)
            return 1;
        // Clears a box that f may still hold from a frame read into it before.
        if (h.box == 0)
            f.SetBox(Box());
        struct Part {
            std::int64_t size;
            double* out;
            double scale;
            const char* name;
        };
        f.SetHasVelocity(h.v > 0);
        f.SetHasForce(h.f > 0);
        // The order is that of the parts in the file, since the loop reads on from one to the
        // next. Lengths and velocities are multiplied by 10; forces are divided by 10 x 4.184 =
        // 41.84, so 1000 kJ/mol/nm becomes about 23.9 kcal/mol/Å.
        const Part parts[3] = {{h.x, f.xAddress(), nm, "coordinate"},
                               {h.v, f.vAddress(), nm, "velocity"},
                               {h.f, f.fAddress(), 1.0 / (nm * kj_per_kcal), "force"}};
        for (const Part& p : parts) {
            if (p.size == 0)
                continue;
            for (int k = 0; k < 3 * natom; ++k) {
                double v = 0.0;
                x.real(v, h.real);
                if (!std::isfinite(v))
                    return bad(where + " atom " + std::to_string(k / 3 + 1) + ": its " + p.name +
                               " " + "xyz"[k % 3] + " is not a finite number");
                p.out[k] = v * p.scale;
            }
        }
        f.SetTime(h.time);
        return 0;
    }

private:
    struct Header {
        std::int64_t header = 0, data = 0;
        std::int64_t box = 0, vir = 0, pres = 0, x = 0, v = 0, f = 0, natoms = 0;
        int real = 4;
        double time = 0.0;
    };

    int read_header(std::int64_t at, Header& h, const std::string& where) {
        // The fixed part is at most 4 x 17 + 128 bytes of text + two 8-byte reals.
        const std::int64_t want = std::min<std::int64_t>(size_ - at, 256);
        // Near the end of the file fewer bytes are taken, so the field reads below fail and report
        // a cut header instead of this call failing for a short but whole last frame.
        if (!bytes(at, want, buf_))
            return cut(where + ": its header cannot be read");
        Xdr x{buf_.data(), buf_.size()};
        std::int32_t magic = 0, slen = 0, len = 0;
        if (!x.i32(magic) || magic != 1993)
            return bad(where + " does not start with the TRR magic number 1993");
        // The text's length is stored twice, first as len + 1 and then as len. XDR pads text to a
        // multiple of 4 bytes, so a length of 10 (stored as 11 and 10) is followed by 12 bytes to
        // step over.
        if (!x.i32(slen) || !x.i32(len) || len < 0 || len > 128 || slen != len + 1 ||
            !x.skip(static_cast<std::size_t>((len + 3) / 4 * 4)))
            return bad(where + ": its version text is not a length and at most 128 bytes");
        std::int32_t s[13];
        for (std::int32_t& v : s)
            if (!x.i32(v))
                return cut(where + ": its header is cut short");
        const char* names[13] = {"input record", "energy",   "box",         "virial",   "pressure",
                                 "topology",     "symmetry", "coordinate",  "velocity", "force",
                                 "atom count",   "step",     "energy count"};
        for (int k = 0; k < 11; ++k)
            if (s[k] < 0)
                return bad(where + ": its " + names[k] + " size " + std::to_string(s[k]) +
                           " is negative");
        // read_frame assumes that the data starts with the box and that nothing lies between
        // pressure and coordinates. A frame with one of these parts would shift what follows, so
        // it is refused.
        for (int k : {0, 1, 5, 6})
            if (s[k] != 0)
                return bad(where + " holds a " + names[k] + " part, which is not read");
        h.box = s[2];
        h.vir = s[3];
        h.pres = s[4];
        h.x = s[7];
        h.v = s[8];
        h.f = s[9];
        h.natoms = s[10];
        if (h.natoms < 1 || h.natoms > max_atoms)
            return bad(where + ": its atom count " + std::to_string(h.natoms) +
                       " is not from 1 to " + std::to_string(max_atoms));
        // The real's size from the box, else the coordinates, velocities or forces.
        const std::int64_t per = 3 * h.natoms;
        // The file does not state its precision, so it is derived: a box of 36 bytes gives 36 / 9
        // = 4, one of 72 gives 8. With no box, 100 atoms and 1200 bytes of coordinates give 1200 /
        // 300 = 4. If all four parts are empty the result is 0 and is refused below.
        h.real = h.box > 0 ? static_cast<int>(h.box / 9)
                 : h.x > 0 ? static_cast<int>(h.x / per)
                 : h.v > 0 ? static_cast<int>(h.v / per)
                           : static_cast<int>(h.f / per);
        if (h.real != 4 && h.real != 8)
            return bad(where + ": its part sizes give reals of neither 4 nor 8 bytes");
        // The division above rounds down and looks at one part only. Here each part present must
        // match exactly, so a size of 1201 for those 100 atoms, or a mix of precisions, is
        // refused.
        const std::int64_t vec = per * h.real, mat = 9 * h.real;
        const std::pair<std::int64_t, std::int64_t> sizes[6] = {
            {h.box, mat}, {h.vir, mat}, {h.pres, mat}, {h.x, vec}, {h.v, vec}, {h.f, vec}};
        const int part[6] = {2, 3, 4, 7, 8, 9};
        for (int k = 0; k < 6; ++k)
            if (sizes[k].first != 0 && sizes[k].first != sizes[k].second)
                return bad(where + ": its " + names[part[k]] + " size " +
                           std::to_string(sizes[k].first) + " is not " +
                           std::to_string(sizes[k].second));
        if (h.x == 0)
            return bad(where + " holds no coordinates");
        double t = 0.0, lambda = 0.0;
        if (!x.real(t, h.real) || !x.real(lambda, h.real))
            return cut(where + ": its header is cut short");
        if (!std::isfinite(t))
            return bad(where + ": its time is not a finite number");
        h.time = t;
        h.header = static_cast<std::int64_t>(x.at);
        h.data = h.box + h.vir + h.pres + h.x + h.v + h.f;
        // Tested while indexing too, so an offset is kept only for a frame whose data lies wholly
        // inside the file.
        if (h.data > size_ - at - h.header)
            return cut(where + " is cut short: it needs " + std::to_string(h.data) +
                       " bytes after its header");
        return 0;
    }
};

// ---- XTC ---------------------------------------------------------------------------------

// Sizes of the small-integer packings: about 2^(k/3); index 9 is the first used.
constexpr int magicints[] = {
    0,        0,        0,       0,       0,       0,       0,       0,       0,       8,
    10,       12,       16,      20,      25,      32,      40,      50,      64,      80,
    101,      128,      161,     203,     256,     322,     406,     512,     645,     812,
    1024,     1290,     1625,    2048,    2580,    3250,    4096,    5060,    6501,    8192,
    10321,    13003,    16384,   20642,   26007,   32768,   41285,   52015,   65536,   82570,
    104031,   131072,   165140,  208063,  262144,  330280,  416127,  524287,  660561,  832255,
    1048576,  1321122,  1664510, 2097152, 2642245, 3329021, 4194304, 5284491, 6658042, 8388607,
    10568983, 13316085, 16777216};
constexpr int first_idx = 9;
// One past the last valid index: the table has 73 entries, so indices 9 to 72 are usable, as the
// messages say.
constexpr int last_idx = static_cast<int>(sizeof magicints / sizeof magicints[0]);

// Bits needed for the numbers 0 .. size - 1 ... as the packer counts them: the bits of `size`.
int bits_of(std::uint32_t size) {
    // Example: size 7 gives 3 bits and size 8 gives 4, although 0 .. 7 would fit 3. The packer
    // counts this way, so using the tighter number would put every later read at the wrong bit.
    int n = 0;
    std::uint64_t num = 1;
    while (size >= num && n < 32) {
        ++n;
        num <<= 1;
    }
    return n;
}

// Bits of the product of three sizes (each below 2^24).
int bits_of_product(const std::uint32_t* sizes) {
    // The product can take up to 72 bits, more than a 64-bit integer, so it is kept as base-256
    // digits, lowest first. Each size multiplies the digits in turn, with the carry moving up
    // through tmp.
    std::array<std::uint32_t, 16> b{};
    b[0] = 1;
    int nbytes = 1;
    for (int i = 0; i < 3; ++i) {
        std::uint64_t tmp = 0;
        int k = 0;
        for (; k < nbytes; ++k) {
            tmp = b[static_cast<std::size_t>(k)] * std::uint64_t{sizes[i]} + tmp;
            b[static_cast<std::size_t>(k)] = tmp & 0xff;
            tmp >>= 8;
        }
        while (tmp != 0) {
            b[static_cast<std::size_t>(k++)] = tmp & 0xff;
            tmp >>= 8;
        }
        nbytes = k;
    }
    int bits = 0;
    std::uint32_t num = 1;
    // Only the top digit needs its bits counted; each digit below it adds 8. For sizes 100, 200
    // and 300 the product 6000000 has three digits, the top one 91, which takes 7 bits: 7 + 16 =
    // 23.
    while (b[static_cast<std::size_t>(nbytes - 1)] >= num) {
        ++bits;
        num *= 2;
    }
    return bits + (nbytes - 1) * 8;
}

// Bits taken most significant first; reading past the end sets `over`.
struct Bits {
    const unsigned char* p;
    std::size_t nbits;
    std::size_t at = 0;
    bool over = false;
    std::uint32_t get(int n) {
        if (n <= 0)
            return 0;
        // Moving to the end makes later reads fail as well, and the 0 returned keeps the caller
        // going without touching memory past the buffer. The value means nothing then, so decode
        // has to test `over` before it relies on what it read.
        if (at + static_cast<std::size_t>(n) > nbits) {
            at = nbits;
            over = true;
            return 0;
        }
        // The bytes that hold bits at .. at + n - 1 (n at most 32: five bytes at most).
        const std::size_t first = at >> 3;
        const int skip = static_cast<int>(at & 7);
        const int bytes = (skip + n + 7) / 8;
        std::uint64_t v = 0;
        for (int k = 0; k < bytes; ++k)
            v = (v << 8) | p[first + static_cast<std::size_t>(k)];
        // Drops the bits after the wanted ones; the mask below drops those before. With at = 6 and
        // n = 5, two bytes are loaded, the shift is 16 - 6 - 5 = 5, and the low 5 bits are the
        // value.
        v >>= 8 * bytes - skip - n;
        at += static_cast<std::size_t>(n);
        return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
    }
    // Three integers below sizes[0..2], packed as one number of `n` bits, low byte first.
    void ints(int n, const std::uint32_t* sizes, std::int64_t* out) {
        // Small-integer groups use up to 72 bits, so the long way below is still needed for the
        // widest ones.
        if (n <= 64) {
            // The number fits 64 bits: two divisions instead of a long division a byte at a time.
            std::uint64_t num = 0;
            int shift = 0;
            for (; n > 8; n -= 8, shift += 8)
                num |= std::uint64_t{get(8)} << shift;
            if (n > 0)
                num |= std::uint64_t{get(n)} << shift;
            // The packed number is (a x sizes[1] + b) x sizes[2] + c, so the last integer comes
            // off first as a remainder. With sizes 2, 3, 4 and the number 23: 23 % 4 = 3, then 5 %
            // 3 = 2, and 1 is left, giving 1, 2, 3. The sizes must not be zero.
            out[2] = static_cast<std::int64_t>(num % sizes[2]);
            num /= sizes[2];
            out[1] = static_cast<std::int64_t>(num % sizes[1]);
            num /= sizes[1];
            out[0] = static_cast<std::int64_t>(num & 0xffffffffu);
            return;
        }
        std::array<std::uint32_t, 16> b{};
        int nbytes = 0;
        while (n > 8) {
            b[static_cast<std::size_t>(nbytes++)] = get(8);
            n -= 8;
        }
        if (n > 0)
            b[static_cast<std::size_t>(nbytes++)] = get(n);
        // The same division on base-256 digits: each pass goes from the highest digit down, leaves
        // the quotient in b for the next pass and ends with the remainder, which is the integer
        // wanted.
        for (int i = 2; i > 0; --i) {
            std::uint64_t num = 0;
            for (int j = nbytes - 1; j >= 0; --j) {
                num = (num << 8) | b[static_cast<std::size_t>(j)];
                const std::uint64_t q = num / sizes[i];
                b[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(q);
                num -= q * sizes[i];
            }
            out[i] = static_cast<std::int64_t>(num);
        }
        // What is left after both divisions is the first integer, held in the four lowest digits.
        // Digits that were never filled are zero from the initialisation.
        out[0] = static_cast<std::int64_t>(b[0] | (b[1] << 8) | (b[2] << 16) |
                                           (std::uint64_t{b[3]} << 24));
    }
};

class Xtc_io : public Xdr_io {
public:
    int open_read(const std::string& path, int want, const Box&) override {
        if (open_file(path, "XTC") != 0)
            return 1;
        return index_atom_frames(want, this, &Xtc_io::read_header,
                                 [this](const Header&) { info.SetTime(true); });
    }

    int read_frame(int i, Frame& f) override {
        const std::int64_t at = offsets_[static_cast<std::size_t>(i)];
        const std::string where = "frame " + std::to_string(i + 1);
        Header h;
        // Besides filling h, this sets compressed_ for this frame, which decode needs; decode must
        // not run after the header of another frame has been read.
        if (read_header(at, h, where) != 0)
            return 1;
        if (set_box(h.box, "XTC file '" + path_ + "' " + where, f) != 0)
            return 1;
        f.SetHasVelocity(false);
        f.SetHasForce(false);
        f.SetTime(h.time);
        if (!bytes(at + h.header, h.data, buf_))
            return bad(where + " is cut short");
        double* out = f.xAddress();
        // Frames this small are stored as plain floats without a precision or bounds, the same
        // split read_header makes. natom stands for h.natoms here, since the indexing found them
        // equal.
        if (natom <= 9) {
            Xdr x{buf_.data(), buf_.size()};
            for (int k = 0; k < 3 * natom; ++k) {
                float v = 0.0f;
                x.f32(v);
                if (!std::isfinite(v))
                    return bad(where + " atom " + std::to_string(k / 3 + 1) +
                               ": its coordinate is not a finite number");
                out[k] = nm * v;
            }
            return 0;
        }
        if (decode(h, out, where) != 0)
            return 1;
        return 0;
    }

private:
    struct Header {
        std::int64_t header = 0, data = 0, natoms = 0;
        double time = 0.0;
        double box[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        float precision = 0.0f;
        std::int32_t minint[3] = {0, 0, 0}, maxint[3] = {0, 0, 0}, smallidx = 0;
    };

    int read_header(std::int64_t at, Header& h, const std::string& where) {
        // The longest header: 4 + 4 + 4 + 4 bytes for magic, count, step and time, 36 for the box
        // and 4 for the second count make 56; precision, six bounds, index and byte count add 36,
        // in all 92.
        const std::int64_t want = std::min<std::int64_t>(size_ - at, 92);
        if (!bytes(at, want, buf_))
            return cut(where + ": its header cannot be read");
        Xdr x{buf_.data(), buf_.size()};
        std::int32_t magic = 0, n = 0, step = 0, n2 = 0;
        float t = 0.0f;
        if (!x.i32(magic) || magic != 1995)
            return bad(where + " does not start with the XTC magic number 1995");
        if (!x.i32(n) || !x.i32(step) || !x.f32(t))
            return cut(where + ": its header is cut short");
        for (double& v : h.box) {
            float b = 0.0f;
            if (!x.f32(b))
                return cut(where + ": its box is cut short");
            if (!std::isfinite(b))
                return bad(where + ": its box holds a value that is not a finite number");
            v = b;
        }
        if (!x.i32(n2))
            return cut(where + ": its header is cut short");
        // The count is stored before and after the box; two different values mean that the frame
        // is damaged or does not start where expected.
        if (n < 1 || n > max_atoms || n2 != n)
            return bad(where + ": its atom counts " + std::to_string(n) + " and " +
                       std::to_string(n2) + " are not one count from 1 to " +
                       std::to_string(max_atoms));
        if (!std::isfinite(t))
            return bad(where + ": its time is not a finite number");
        h.natoms = n;
        h.time = t;
        if (n <= 9) {
            h.header = static_cast<std::int64_t>(x.at);
            h.data = 12 * std::int64_t{n};
        } else {
            std::int32_t nbytes = 0;
            bool ok = x.f32(h.precision);
            for (int k = 0; k < 3; ++k)
                ok = ok && x.i32(h.minint[k]);
            for (int k = 0; k < 3; ++k)
                ok = ok && x.i32(h.maxint[k]);
            ok = ok && x.i32(h.smallidx) && x.i32(nbytes);
            if (!ok)
                return cut(where + ": its compression header is cut short");
            if (!std::isfinite(h.precision) || h.precision <= 0.0f)
                return bad(where + ": its precision is not a positive number");
            // Computed in 64 bits, since maxint - minint can overflow 32. Passing it gives decode
            // sizes from 1 to 2147483647, which fit its unsigned integers and are never a zero
            // divisor.
            for (int k = 0; k < 3; ++k)
                if (std::int64_t{h.maxint[k]} - h.minint[k] + 1 > 2147483647 ||
                    h.maxint[k] < h.minint[k])
                    return bad(where + ": its integer bounds " + std::to_string(h.minint[k]) +
                               " to " + std::to_string(h.maxint[k]) + " are not a range");
            if (h.smallidx < first_idx || h.smallidx >= last_idx)
                return bad(where + ": its small-integer size index " + std::to_string(h.smallidx) +
                           " is not from 9 to 72");
            if (nbytes < 0)
                return bad(where + ": its byte count " + std::to_string(nbytes) + " is negative");
            h.header = static_cast<std::int64_t>(x.at);
            // The stream is padded to a multiple of 4 bytes: 13 bytes take 16 in the file. The
            // next frame starts after the padding, while compressed_ keeps the 13, so the bit
            // reader does not take padding for data.
            h.data = (std::int64_t{nbytes} + 3) / 4 * 4;
            compressed_ = nbytes;
        }
        if (h.data > size_ - at - h.header)
            return cut(where + " is cut short: it needs " + std::to_string(h.data) +
                       " bytes after its header");
        return 0;
    }

    // Needs buf_ to hold this frame's data, not its header. Each turn of the loop reads one atom
    // in full integers, an optional flag with a run length, and then the run of small differences;
    // the small size adapts from one turn to the next.
    int decode(const Header& h, double* out, const std::string& where) {
        std::uint32_t sizeint[3];
        int bitsizeint[3] = {0, 0, 0};
        bool large = false;
        for (int k = 0; k < 3; ++k) {
            sizeint[k] = static_cast<std::uint32_t>(std::int64_t{h.maxint[k]} - h.minint[k] + 1);
            large = large || sizeint[k] > 0xffffff;
        }
        int bitsize = 0;
        // With a bound size of 2^24 or more the three integers are stored apart, each in its own
        // bits; otherwise they share one packed number. bitsize stays 0 in the first case and is
        // not used.
        if (large)
            for (int k = 0; k < 3; ++k)
                bitsizeint[k] = bits_of(sizeint[k]);
        else
            bitsize = bits_of_product(sizeint);
        int smallidx = h.smallidx;
        // Differences are stored shifted by half the small size so that they are not negative: at
        // index 9 the size is 8 and smallnum 4, so stored 0 .. 7 stand for -4 .. 3. `smaller`
        // holds the same half for the next lower index, ready for a step down.
        int smaller = magicints[std::max(first_idx, smallidx - 1)] / 2;
        int smallnum = magicints[smallidx] / 2;
        std::uint32_t sizesmall[3];
        sizesmall[0] = sizesmall[1] = sizesmall[2] =
            static_cast<std::uint32_t>(magicints[smallidx]);
        Bits bits{buf_.data(), 8 * static_cast<std::size_t>(compressed_)};
        const float inv = 1.0f / h.precision;
        const std::int64_t n = h.natoms;
        std::int64_t i = 0;
        int run = 0;
        // Multiplies by the inverse in single precision and only then widens and scales to Å. An
        // integer of 1234 at precision 1000 is 1.234 nm, so 12.34 Å.
        auto put = [&](std::int64_t atom, const std::int64_t* c) {
            for (int k = 0; k < 3; ++k)
                out[3 * atom + k] = nm * static_cast<double>(static_cast<float>(c[k]) * inv);
        };
        while (i < n) {
            std::int64_t cur[3], prev[3];
            if (large) {
                for (int k = 0; k < 3; ++k)
                    cur[k] = bits.get(bitsizeint[k]);
            } else {
                bits.ints(bitsize, sizeint, cur);
            }
            for (int k = 0; k < 3; ++k) {
                // Full integers are stored relative to the lower bound of their axis. prev starts
                // as this atom, the base of the first difference in a run.
                cur[k] += h.minint[k];
                prev[k] = cur[k];
            }
            const std::int64_t big = i++;
            int is_smaller = 0;
            // One flag bit says whether 5 more bits follow. They hold three times the run's atom
            // count plus 0, 1 or 2 for a size step of -1, 0 or +1: 8 gives run 6 (two atoms) and a
            // step of +1. Without the flag, run keeps its value from the turn before and the size
            // stays, so run must live outside the loop.
            if (bits.get(1) == 1) {
                run = static_cast<int>(bits.get(5));
                is_smaller = run % 3;
                run -= is_smaller;
                --is_smaller;
            }
            if (bits.over)
                return bad(where + ": its compressed coordinates end inside atom " +
                           std::to_string(big + 1));
            if (run > 0) {
                // Checked before anything of the run is written, so the writes to out stay within
                // its 3 x n values.
                if (i + run / 3 > n)
                    return bad(where + ": a run of " + std::to_string(run / 3) +
                               " atoms after atom " + std::to_string(big + 1) +
                               " passes the last atom");
                for (int k = 0; k < run; k += 3) {
                    // The index doubles as the bit count of the packed triple, because the table
                    // grows by about 2^(1/3) a step: at index 9, 8 x 8 x 8 = 512 = 2^9.
                    bits.ints(smallidx, sizesmall, cur);
                    for (int c = 0; c < 3; ++c)
                        cur[c] += prev[c] - smallnum;
                    if (k == 0) {
                        // The first atom of a run was packed before the atom it follows.
                        put(big, cur);
                        // The atom read in full is therefore second in the output: for a water
                        // stored as O, H, H the first H comes in full and O as a difference from
                        // it.
                        put(i, prev);
                        // Makes the first atom in output order the base for the next difference,
                        // so in that water the second H is taken relative to O.
                        std::swap(cur, prev);
                    } else {
                        put(i, cur);
                        for (int c = 0; c < 3; ++c)
                            prev[c] = cur[c];
                    }
                    ++i;
                }
            } else {
                put(big, cur);
            }
            if (bits.over)
                return bad(where + ": its compressed coordinates end inside atom " +
                           std::to_string(i));
            // The step takes effect after the run, which was still packed with the old size. The
            // range test must come before the table is indexed with the new value.
            smallidx += is_smaller;
            if (smallidx < first_idx || smallidx >= last_idx)
                return bad(where + ": after atom " + std::to_string(i) +
                           " the small-integer size index " + std::to_string(smallidx) +
                           " leaves 9 to 72");
            // Keeps smallnum equal to half the table value at the new index. From index 20 (size
            // 101, half 50) a step down gives index 19 with half 40, and a step up gives index 21
            // with half 64 and `smaller` 50.
            if (is_smaller < 0) {
                smallnum = smaller;
                smaller = smallidx > first_idx ? magicints[smallidx - 1] / 2 : 0;
            } else if (is_smaller > 0) {
                smaller = smallnum;
                smallnum = magicints[smallidx] / 2;
            }
            sizesmall[0] = sizesmall[1] = sizesmall[2] =
                static_cast<std::uint32_t>(magicints[smallidx]);
        }
        // A precision can be positive and yet so small that its inverse overflows a float to
        // infinity, which the header check does not catch.
        for (int k = 0; k < 3 * natom; ++k)
            if (!std::isfinite(out[k]))
                return bad(where + " atom " + std::to_string(k / 3 + 1) +
                           ": its coordinate is not a finite number");
        return 0;
    }

    // Byte count of the compressed stream without padding, set by the last read_header call on a
    // frame of more than 9 atoms.
    std::int32_t compressed_ = 0;
};

// XTC or TRR, as the file's magic number says.
class Gmx_io : public TrajIO {
public:
    int open_read(const std::string& path, int want, const Box& top_box) override {
        std::ifstream in(path, std::ios::binary);
        unsigned char m[4] = {0, 0, 0, 0};
        in.read(reinterpret_cast<char*>(m), 4);
        const std::uint32_t magic = (std::uint32_t{m[0]} << 24) | (std::uint32_t{m[1]} << 16) |
                                    (std::uint32_t{m[2]} << 8) | m[3];
        // Anything else goes to the TRR reader, including a file that could not be opened, whose
        // magic stays 0. That reader then gives the error line, for the missing file or for the
        // wrong magic number.
        if (magic == 1995)
            io_ = std::make_unique<Xtc_io>();
        else
            io_ = std::make_unique<Trr_io>();
        const int status = io_->open_read(path, want, top_box);
        // Callers read these fields from this object, not from the inner reader, so they have to
        // be copied once its open_read has filled them.
        nframes = io_->nframes;
        natom = io_->natom;
        info = io_->info;
        return status;
    }
    // open_read must have run before, since it creates io_; its frame count and atom count are the
    // ones that apply.
    int read_frame(int i, Frame& f) override { return io_->read_frame(i, f); }
    int open_write(const std::string& path, const Topology& top, const CoordinateInfo& ci,
                   const std::string& title) override {
        // A temporary reader supplies the refusal message, so this works without a file having
        // been opened and leaves io_ as it is.
        return Trr_io().open_write(path, top, ci, title);
    }
    int write_frame(const Frame&) override { return 1; }
    void close() override {
        if (io_)
            io_->close();
    }

private:
    std::unique_ptr<TrajIO> io_;
};

} // namespace

std::unique_ptr<TrajIO> make_gmx_io() {
    return std::make_unique<Gmx_io>();
}

} // namespace lorimax
