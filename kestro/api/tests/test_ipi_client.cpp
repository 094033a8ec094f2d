// The socket layer and the i-PI client's protocol: values over network and local sockets, the
// state answers to STATUS, the reply's units, the refusals and the exit statuses, and the
// rejoining of wrapped molecules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kestro/api/f90sockets.h"
#include "kestro/api/ipi_client.h"
#include "kestro/qmmm/ipimod.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace fs = kestro::f90sockets;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// A listening network socket on the loopback address and an ephemeral port.
struct Inet_server {
    int fd = -1;
    int port = 0;
    Inet_server() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 makes the kernel choose a free port at bind time. getsockname reads the chosen
        // number back, so several runs on one machine do not compete for a fixed port.
        a.sin_port = 0;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Once the socket listens, the kernel completes a connection by itself, so a client can
        // connect before the peer thread has reached accept.
        EXPECT_EQ(::listen(fd, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Inet_server() { ::close(fd); }
};

// MSG_NOSIGNAL turns a write to a closed peer into a failed check instead of a SIGPIPE that would
// end the test program. The fatal check leaves just this helper; the calling test goes on.
void send_bytes(int fd, const void* p, std::size_t n) {
    ASSERT_EQ(::send(fd, p, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
}
void send_text(int fd, std::string_view s) { send_bytes(fd, s.data(), s.size()); }
// Sends the raw bytes in host order. Callers name the type because it fixes the width: an int loop
// counter sent as double must occupy 8 bytes on the wire, not 4.
template <class T> void send_value(int fd, T v) { send_bytes(fd, &v, sizeof v); }
// Headers have a fixed width of 12 characters with no terminator, so "INIT" goes out with eight
// blanks after it.
void send_header(int fd, std::string_view h) {
    std::string s(h);
    s.resize(12, ' ');
    send_text(fd, s);
}

// A stream read may deliver less than was asked for, so the loop collects pieces until n bytes are
// there. At end of stream or on an error the result is shorter than n, which callers detect by its
// size.
std::string receive(int fd, std::size_t n) {
    std::string s(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, s.data() + got, n - got);
        if (r <= 0)
            break;
        got += r;
    }
    s.resize(got);
    return s;
}

TEST(Sockets, NetworkHeaderSplitFivePlusSevenIsOneValue) {
    Inet_server server;
    std::thread peer([&] {
        const int c = ::accept(server.fd, nullptr, nullptr);
        send_text(c, "POSDA");
        // The pause lets the first five bytes arrive on their own, so the client's header read has
        // to go on after a short read to collect all 12.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send_text(c, "TA     ");
        send_value<std::int32_t>(c, -17);
        send_value<double>(c, 2.5);
        std::array<double, 3> v{1, -2, 3e300};
        send_bytes(c, v.data(), sizeof v);
        ::close(c);
    });
    Unit_capture log(6);
    int fd = -1;
    // Trailing blanks of the host text are not part of the name looked up.
    fs::open_socket(fd, 1, server.port, fs::Host_text("127.0.0.1"));
    char h[12];
    fs::readbuffer_cstr(fd, h);
    std::int32_t i = 0;
    double d = 0;
    std::array<double, 3> v{};
    // The values carry no type or length on the wire, so these reads must follow the peer's order
    // and widths: 4, 8, then 24 bytes.
    fs::readbuffer_i(fd, i);
    fs::readbuffer_d(fd, d);
    fs::readbuffer_dv(fd, v);
    // After the join the peer has closed its end, so the last read below meets the end of the
    // stream instead of waiting for more data.
    peer.join();
    EXPECT_EQ(std::string(h, 12), "POSDATA     ");
    EXPECT_EQ(i, -17);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(v, (std::array<double, 3>{1, -2, 3e300}));
    // The server gone: the next read is the read failure.
    EXPECT_EQ(exit_status_of([&] { fs::readbuffer_i(fd, i); }), 1);
    EXPECT_NE(log.text().find(" Error in reading from socket"), std::string::npos);
    ::close(fd);
}

TEST(Sockets, LocalSocketPathAndValuesBothWays) {
    // The process id keeps simultaneous runs from using the same socket file in /tmp.
    const std::string host = "kt" + std::to_string(::getpid());
    const std::string path = "/tmp/ipi_" + host;
    EXPECT_EQ(fs::unix_socket_path(fs::Host_text(host)), path);
    ::unlink(path.c_str());
    const int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    // bind creates the socket file and fails if the path already exists, which is why the path is
    // unlinked first.
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    std::string echoed;
    std::thread peer([&] {
        const int c = ::accept(l, nullptr, nullptr);
        // The byte count is one int, one double, two doubles and the five letters of READY, 33 in
        // all. The text therefore starts at 4 + 8 + 16 = 28 and travels without padding or
        // terminator.
        echoed = receive(c, 4 + 8 + 16 + 5);
        ::close(c);
    });
    int fd = -1;
    // The second argument picks the kind of socket, 0 for local and 1 for network. The port means
    // nothing for a local socket, so 0 is passed.
    fs::open_socket(fd, 0, 0, fs::Host_text(host));
    fs::writebuffer_i(fd, 7);
    fs::writebuffer_d(fd, -1.0);
    const std::array<double, 2> v{0.5, 4.0};
    fs::writebuffer_dv(fd, v);
    fs::writebuffer_s(fd, "READY");
    peer.join();
    ::close(fd);
    ::close(l);
    ::unlink(path.c_str());
    ASSERT_EQ(echoed.size(), 33u);
    std::int32_t i;
    double d, w[2];
    // The values are copied out because the doubles start at offsets 4 and 12, which are not
    // multiples of 8, so reading them through a cast pointer would be misaligned.
    std::memcpy(&i, echoed.data(), 4);
    std::memcpy(&d, echoed.data() + 4, 8);
    std::memcpy(w, echoed.data() + 12, 16);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(d, -1.0);
    EXPECT_EQ(w[0], 0.5);
    EXPECT_EQ(w[1], 4.0);
    EXPECT_EQ(echoed.substr(28), "READY");
}

TEST(Sockets, OpeningFailuresStopWithStatusOne) {
    struct Case {
        const char* name;
        int inet;
        std::string host;
        const char* message;
    };
    Inet_server closed;
    // The port number outlives its listener: once the socket is closed nobody listens there, and a
    // connection attempt is refused.
    const int port = closed.port;
    ::close(closed.fd);
    // The destructor closes closed.fd again, so the member gets a new open descriptor. Otherwise
    // the old number could by then belong to some other open file.
    closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // In the last case the 9 characters of "/tmp/ipi_" and 99 more make 108, one too many for a
    // path limited to 107 bytes. It has to be refused by length, before any connection is tried.
    const Case cases[] = {
        {"nobody listens on the port", 1, "127.0.0.1",
         " Error opening INET socket: wrong port or server unreachable"},
        {"an unknown host name", 1, "no such host name.invalid",
         " Error fetching host data. Wrong host name?"},
        {"no local socket at the path", 0, "kestro_none_" + std::to_string(::getpid()),
         " Could not open UNIX socket. Non-existing path?"},
        {"a local path over 107 bytes", 0, std::string(99, 'p'),
         " Local socket path /tmp/ipi_ppp"},
    };
    for (const Case& c : cases) {
        Unit_capture log(6);
        int fd = -1;
        EXPECT_EQ(exit_status_of([&] { fs::open_socket(fd, c.inet, port, fs::Host_text(c.host)); }),
                  1)
            << c.name;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << ": " << log.text();
        // An attempt can fail after the socket was created and its descriptor stored in fd, or
        // earlier with fd still -1, so only a real descriptor is closed.
        if (fd >= 0)
            ::close(fd);
    }
    // 98 characters make a path of exactly 107 bytes: that one fits (and nobody is there).
    Unit_capture log(6);
    int fd = -1;
    EXPECT_EQ(exit_status_of([&] { fs::open_socket(fd, 0, 0, fs::Host_text(std::string(98, 'p'))); }),
              1);
    EXPECT_NE(log.text().find("Could not open UNIX socket"), std::string::npos);
    if (fd >= 0)
        ::close(fd);
}

TEST(Sockets, TextConversions) {
    // Without a length the trailing blanks go and one null is appended. The expected string needs
    // its explicit length 7, or it would stop before that null.
    EXPECT_EQ(fs::fstr2cstr("abcdef      "), std::string("abcdef\0", 7));
    EXPECT_EQ(fs::fstr2cstr("READY", 12), "READY       ");
    // With a length the text is padded or cut to exactly that many characters; here the cut at 12
    // keeps ten letters and two blanks.
    EXPECT_EQ(fs::fstr2cstr("FORCEREADY  extra", 12), "FORCEREADY  ");
    EXPECT_EQ(fs::unix_socket_path(fs::Host_text("abcdef")).size(), 15u);
}

// The client on one end of a socket pair, the test as the server on the other.
class Protocol : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        // The client's state is one global object, so it is reset here; otherwise progress made by
        // an earlier test would change the answers to STATUS.
        ipimod::ipi = {};
        ipimod::ipi.socket = sv_[0];
        // This flag is separate from the INIT message: with it set, the first STATUS is still
        // answered with NEEDINIT.
        ipimod::ipi.isinit = true;
        hooks_.natom = [] { return 2; };
        hooks_.init = [this] { ++inits_; };
        hooks_.evaluate = [this](const ipimod::Posdata& p) { last_ = p; };
        // The loop puts these numbers into the reply unchanged, so converting to atomic units is
        // the job of the engine's own results hook, which has its own test below.
        hooks_.results = [](double& e, std::span<double> f, std::array<double, 9>& v) {
            e = -0.25;
            for (std::size_t k = 0; k < f.size(); ++k)
                f[k] = 0.1 * static_cast<double>(k + 1);
            for (int k = 0; k < 9; ++k)
                v[k] = k;
        };
    }
    void TearDown() override {
        ::close(sv_[0]);
        // close_server sets the entry to -1, so an end that a test has already closed is not
        // closed a second time.
        if (sv_[1] >= 0)
            ::close(sv_[1]);
    }
    int server() const { return sv_[1]; }
    // One message handled: the exit status, or -1 when the call returned.
    int step() {
        // Client and server share one thread. A test must first send the whole message or close
        // its end, and the socket buffer holds the bytes meanwhile; otherwise the client's read
        // would block for good.
        return exit_status_of([&] { ipimod::loop_ipi_with(hooks_); });
    }
    std::string status() {
        send_header(server(), "STATUS");
        EXPECT_EQ(step(), -1);
        return receive(server(), 12);
    }
    // The length is given apart from the text so that a test can announce a length that does not
    // fit it, such as -1.
    void send_init(std::int32_t length, const std::string& text) {
        send_header(server(), "INIT");
        send_value<std::int32_t>(server(), 0);
        send_value<std::int32_t>(server(), length);
        send_text(server(), text);
    }
    void send_posdata(std::int32_t n, double cell_diag = 20.0) {
        send_header(server(), "POSDATA");
        std::array<double, 9> cell{cell_diag, 0, 0, 0, cell_diag, 0, 0, 0, cell_diag};
        send_bytes(server(), cell.data(), sizeof cell);
        // The protocol has the inverse cell in this place. The cell is simply sent again, so no
        // test here may depend on these nine values.
        send_bytes(server(), cell.data(), sizeof cell);
        send_value<std::int32_t>(server(), n);
        // A zero or negative count sends no positions: the message ends with the count, which the
        // client has to refuse on its own.
        for (int k = 0; k < 3 * std::max(n, 0); ++k)
            send_value<double>(server(), k);
    }
    void close_server() {
        ::close(sv_[1]);
        sv_[1] = -1;
    }

    int sv_[2] = {-1, -1};
    ipimod::Engine_hooks hooks_;
    int inits_ = 0;
    ipimod::Posdata last_;
};

TEST_F(Protocol, StatusAnswersFollowTheState) {
    Unit_capture log(6);
    EXPECT_EQ(status(), "NEEDINIT    ");
    send_init(3, "abc");
    EXPECT_EQ(step(), -1);
    EXPECT_EQ(inits_, 1);
    EXPECT_EQ(status(), "READY       ");
    send_posdata(2);
    EXPECT_EQ(step(), -1);
    EXPECT_EQ(last_.n, 2);
    EXPECT_EQ(last_.positions, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(last_.cell[4], 20.0);
    EXPECT_EQ(status(), "HAVEDATA    ");
    send_header(server(), "GETFORCE");
    EXPECT_EQ(step(), -1);
    // The reply is header 12, energy 8, atom count 4, six forces 48, virial 72, length of the
    // extra text 4 and the text itself 1, which makes 149 bytes. The copies below use the running
    // sums 12, 20, 24, 72, 144 and 148.
    const std::string r = receive(server(), 12 + 8 + 4 + 6 * 8 + 9 * 8 + 4 + 1);
    ASSERT_EQ(r.size(), 149u);
    EXPECT_EQ(r.substr(0, 12), "FORCEREADY  ");
    double e, f[6], v[9];
    std::int32_t n, extra;
    std::memcpy(&e, r.data() + 12, 8);
    std::memcpy(&n, r.data() + 20, 4);
    std::memcpy(f, r.data() + 24, 48);
    std::memcpy(v, r.data() + 72, 72);
    std::memcpy(&extra, r.data() + 144, 4);
    EXPECT_EQ(e, -0.25);
    EXPECT_EQ(n, 2);
    // Six times 0.1 is not exactly 0.6 in binary, so this check allows a few units in the last
    // place while its neighbours compare exactly.
    EXPECT_DOUBLE_EQ(f[5], 0.6);
    EXPECT_EQ(v[8], 8.0);
    EXPECT_EQ(extra, 1);
    EXPECT_EQ(r[148], ' ');
    // Handing out the forces takes the state from HAVEDATA back to READY, which completes one
    // step.
    EXPECT_EQ(status(), "READY       ");
    EXPECT_EQ(ipimod::ipi.nstep, 1);
}

TEST_F(Protocol, ALongInitTextIsDrained) {
    Unit_capture log(6);
    send_init(5000, std::string(5000, 'x'));
    EXPECT_EQ(step(), -1);
    // Any part of the text left unread would be taken for the next header, so a correct answer
    // here shows that all 5000 bytes were consumed.
    EXPECT_EQ(status(), "READY       ");
}

TEST_F(Protocol, RefusalsAndExitStatuses) {
    struct Case {
        const char* name;
        std::function<void(Protocol&)> send;
        int status;
        const char* message;
    };
    // The NaN goes on the cell's diagonal together with the correct atom count of 2, so the
    // refusal can only come from the cell.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"EXIT", [](Protocol& p) { send_header(p.server(), "EXIT"); }, 0, ""},
        {"closed between messages", [](Protocol& p) { p.close_server(); }, 0, ""},
        {"unexpected header", [](Protocol& p) { send_header(p.server(), "HELLO"); }, 1,
         " Unexpected header HELLO"},
        {"end of stream inside a header",
         [](Protocol& p) {
             // Four of the twelve header bytes followed by the close are an error with status 1,
             // whereas a close before the first byte of a header is a normal end with status 0.
             send_text(p.server(), "STAT");
             p.close_server();
         },
         1, " Error in reading from socket"},
        {"end of stream inside the positions",
         [](Protocol& p) {
             send_header(p.server(), "POSDATA");
             // One double is the first of the cell's nine values, so the stream ends in the middle
             // of a block of numbers.
             send_value<double>(p.server(), 1.0);
             p.close_server();
         },
         1, " Error in reading from socket"},
        {"atom count other than the engine's", [](Protocol& p) { p.send_posdata(3); }, 1,
         "I-PI sending       3 atomic crds, but velmo expected       2 atoms"},
        {"atom count zero", [](Protocol& p) { p.send_posdata(0); }, 1,
         "I-PI sending       0 atomic crds"},
        {"atom count negative", [](Protocol& p) { p.send_posdata(-4); }, 1,
         "I-PI sending      -4 atomic crds"},
        {"a cell that is not finite", [nan](Protocol& p) { p.send_posdata(2, nan); }, 1,
         " I-PI: the cell holds a value that is not a finite number"},
        {"negative INIT length", [](Protocol& p) { p.send_init(-1, ""); }, 1,
         " I-PI: INIT text length -1 is negative"},
        {"GETFORCE before any POSDATA", [](Protocol& p) { send_header(p.server(), "GETFORCE"); },
         1, " I-PI: GETFORCE before any POSDATA"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh socket pair and client state, because a refusal leaves both
        // unusable. Closing the old pair first keeps these calls balanced with the ones the test
        // framework makes around the test.
        TearDown();
        SetUp();
        Unit_capture log(6);
        c.send(*this);
        EXPECT_EQ(step(), c.status) << c.name;
        // An empty message is found in any text, so the two cases that end with status 0 are
        // judged by their status alone.
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << ": " << log.text();
    }
}

TEST(Ipi, EnergyUnitsOfTheReply) {
    ipimod::ipi = {};
    // This is one hartree in kcal/mol with a minus sign, so the reply must hold -1.
    ipimod::ipi.myener.pot.tot = -627.4877045781687;
    double e = 0;
    std::array<double, 9> v{};
    ipimod::engine_hooks(nullptr).results(e, {}, v);
    EXPECT_NEAR(e, -1.0, 1e-14);
    // A force is an energy per length, so its factor is the energy factor divided by the bohr in
    // one angstrom; multiplying that back must restore the energy factor.
    EXPECT_NEAR(ipimod::force_to_au * ipimod::bohr_per_angstrom, ipimod::energy_to_au, 1e-17);
}

TEST(Ipi, RepairMolwrapRejoinsAWrappedWater) {
    // Cubic 10 A cell: O near one face, one H wrapped to the far side, one H beside O.
    const std::array<double, 9> ucell{10, 0, 0, 0, 10, 0, 0, 0, 10};
    const std::array<double, 9> recip{0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};
    std::vector<double> x{0.2, 5.0, 5.0, 9.6, 5.3, 5.0, 0.4, 4.2, 5.6, // water
                          3.0, 3.0, 3.0, 2.0, 3.0, 3.0};               // a second, whole
    // The atoms of each molecule follow one another in x, so the counts 3 and 2 must add up to the
    // 5 atoms passed below.
    const std::array<std::int32_t, 2> natmol{3, 2};
    ipimod::repair_molwrap(2, natmol, ucell, recip, 5, x);
    // The hydrogen at 9.6 is 9.4 from the oxygen at 0.2, nearer to one whole cell than to none, so
    // 10 is taken off. The result -0.4 lies outside the cell on purpose: the molecule is whole,
    // not wrapped.
    EXPECT_NEAR(x[3], -0.4, 1e-12);
    EXPECT_NEAR(x[4], 5.3, 1e-12);
    EXPECT_NEAR(x[6], 0.4, 1e-12);
    // The second molecule's atoms are only 1.0 apart, so its coordinates must stay as they were.
    EXPECT_NEAR(x[12], 2.0, 1e-12);
    // Each rejoined atom is within a bond length of the oxygen.
    for (int k : {1, 2}) {
        double r2 = 0;
        for (int i = 0; i < 3; ++i)
            r2 += (x[3 * k + i] - x[i]) * (x[3 * k + i] - x[i]);
        EXPECT_LT(std::sqrt(r2), 1.1) << k;
    }
}

} // namespace
