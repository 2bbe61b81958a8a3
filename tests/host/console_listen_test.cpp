/*
 * Checks the console that a sysop reaches over a Unix socket, from its frame format up to a
 * running machine. The wire tests push bytes through FrameReader and the payload parsers; the
 * others open a ListenConsole and play the attach program with Peer. In the fixture tests nothing
 * moves on its own: the node looks at its sockets when CheckSockets runs, which Peer::Read does
 * before it reads, and keys reach the BIOS buffer when Pump is called. The fixture shares one
 * temporary folder, simulated clock and machine within a test. The last test instead uses the real
 * clock and a thread for the attach, to measure delay.
 */
#include "host/consoles/console_listen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/consoles/console_wire.h"
#include "host/options.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "tests/rig/other_user.h"
#include "tests/rig/sim_clock.h"
#include "tests/rig/temp_dir.h"

namespace host {
namespace {

using wire::Frame;
using wire::Type;

// Takes ints so that NULs and values above 0x7F can be listed plainly, without a string literal
// ending early or an escape running into the next letter.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

// Feeds the bytes in pieces of `chunk`, which must not be 0 or the loop would never advance. It
// stops at the first refusal and still returns the frames completed before it; `ok` tells the two
// endings apart.
std::vector<Frame> FeedAll(wire::FrameReader& r, const std::string& bytes, size_t chunk, bool* ok = nullptr) {
  std::vector<Frame> frames;
  bool good = true;
  for (size_t i = 0; i < bytes.size() && good; i += chunk)
    good = r.Feed(reinterpret_cast<const uint8_t*>(bytes.data() + i), std::min(chunk, bytes.size() - i), frames);
  if (ok) *ok = good;
  return frames;
}

// Puts the text in the bottom row from column 3, with the cursor right behind it. With 50 rows and
// the ten characters of "fAST lOGIN", the cursor is at row 49, column 13. The other fields get set
// values so that a test can see them survive the trip.
ScreenSnapshot Picture(const std::string& text, int rows = 25) {
  ScreenSnapshot s = ScreenSnapshot::Blank(rows);
  s.Write(rows - 1, 3, text, 0x1E);
  s.cursor_row = rows - 1;
  s.cursor_col = 3 + int(text.size());
  s.cursor_shape = 0x000F;
  s.blink_enabled = false;
  s.border = 4;
  return s;
}

TEST(ConsoleWire, FramesSurviveAnySplit) {
  ScreenSnapshot s = Picture("fAST lOGIN", 50);
  std::string stream;
  wire::AppendHello(stream, {wire::kVersion, "hopkor node 7"});
  wire::AppendScreen(stream, {s, 440, 3});
  const uint16_t keys[] = {0x4400, 0x2D00, 0x1C0D};
  wire::AppendKeys(stream, keys, 3);
  // Single bytes split even the header, five at a time cut at changing places, and the last size
  // delivers all three frames in one call.
  for (size_t chunk : {size_t(1), size_t(5), stream.size()}) {
    // The stream mixes frames of both directions, so this reader accepts any type; FromNode and
    // FromAttach each limit a reader to one side.
    wire::FrameReader reader([](Type) { return true; });
    std::vector<Frame> frames = FeedAll(reader, stream, chunk);
    ASSERT_EQ(frames.size(), 3u) << "chunk " << chunk;
    // A byte left over here would mean that a frame length and its payload disagree.
    EXPECT_FALSE(reader.Pending());
    wire::Hello hello;
    ASSERT_TRUE(wire::ParseHello(frames[0].payload, hello));
    EXPECT_EQ(hello.who, "hopkor node 7");
    wire::Screen got;
    ASSERT_TRUE(wire::ParseScreen(frames[1].payload, got));
    EXPECT_EQ(got.snapshot.rows, 50);
    EXPECT_EQ(got.snapshot.cells, s.cells);
    EXPECT_EQ(got.snapshot.cursor_row, 49);
    EXPECT_EQ(got.snapshot.cursor_col, 13);
    EXPECT_EQ(got.snapshot.cursor_shape, 0x000F);
    EXPECT_FALSE(got.snapshot.blink_enabled);
    EXPECT_TRUE(got.snapshot.refresh_on);
    EXPECT_EQ(got.snapshot.border, 4);
    EXPECT_EQ(got.tone_hz, 440);
    EXPECT_EQ(got.tones, 3);
    std::vector<uint16_t> got_keys;
    ASSERT_TRUE(wire::ParseKeys(frames[2].payload, got_keys));
    EXPECT_EQ(got_keys, (std::vector<uint16_t>{0x4400, 0x2D00, 0x1C0D}));
  }
}

TEST(ConsoleWire, ManyKeysMakeSeveralFrames) {
  std::vector<uint16_t> keys(600, 0x1E61);
  std::string stream;
  wire::AppendKeys(stream, keys.data(), keys.size());
  wire::FrameReader reader(wire::FromAttach);
  std::vector<Frame> frames = FeedAll(reader, stream, stream.size());
  std::vector<uint16_t> got;
  // ParseKeys appends to `got`, so the frames add up to the original list only if they are read in
  // order.
  for (const Frame& f : frames) ASSERT_TRUE(wire::ParseKeys(f.payload, got));
  // Three frames for 600 keys means that a full frame carries between 200 and 299 of them.
  EXPECT_EQ(frames.size(), 3u);
  EXPECT_EQ(got, keys);
}

TEST(ConsoleWire, BadFramesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A header is the type and a 16-bit length, low byte first, so the last case announces 0x4001 =
  // 16385 bytes. That payload never comes in full, which means the refusal has to rest on the
  // header.
  const Case cases[] = {
      {"a type the attach never sends", Bytes({'S', 0, 0})},
      {"an unknown type", Bytes({'x', 1, 0, 0})},
      {"a payload over the limit", Bytes({'K', 0x01, 0x40})},
  };
  for (const Case& c : cases) {
    wire::FrameReader reader(wire::FromAttach);
    bool ok = true;
    // A good one-key frame follows each bad one. A reader that skipped the bad frame and carried
    // on would return it and fail the check for no frames.
    std::vector<Frame> frames = FeedAll(reader, c.bytes + Bytes({'K', 2, 0, 'a', 0x1E}), 1, &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(reader.Failed()) << c.what;
    EXPECT_TRUE(frames.empty()) << c.what;
  }
  std::vector<uint16_t> keys;
  // A key payload must hold at least one key, have an even length and contain no key 0. In the
  // third case the first key, 0x1E61, is fine and the second is 0, so neither may be added.
  EXPECT_FALSE(wire::ParseKeys("", keys));
  EXPECT_FALSE(wire::ParseKeys(Bytes({'a'}), keys));
  EXPECT_FALSE(wire::ParseKeys(Bytes({'a', 0x1E, 0, 0}), keys));
  EXPECT_TRUE(keys.empty()) << "a frame is taken whole or not at all";
  uint8_t locks = 0;
  EXPECT_FALSE(wire::ParseLocks(Bytes({0x01}), locks)) << "shift is no lock";
  // 0x60 is Num Lock (0x20) and Caps Lock (0x40) in the BIOS shift flags.
  EXPECT_TRUE(wire::ParseLocks(Bytes({0x60}), locks));
  EXPECT_EQ(locks, 0x60);
  wire::Hello hello;
  EXPECT_FALSE(wire::ParseHello("HOPGAT", hello));
  EXPECT_FALSE(wire::ParseHello("hopgate\x01", hello));
  std::string screen;
  wire::AppendScreen(screen, {Picture("x"), 0, 0});
  // The parsers take the payload alone, so the header that AppendScreen wrote is cut off first.
  std::string payload = screen.substr(wire::kHeaderBytes);
  wire::Screen s;
  EXPECT_TRUE(wire::ParseScreen(payload, s));
  EXPECT_FALSE(wire::ParseScreen(payload.substr(0, payload.size() - 1), s)) << "short";
  EXPECT_FALSE(wire::ParseScreen(payload + "x", s)) << "long";
  // The first payload byte is the number of rows. The payload was made for 25, and 51 or 0 must be
  // refused before the count is used to size or index the cells.
  payload[0] = 51;
  EXPECT_FALSE(wire::ParseScreen(payload, s)) << "51 rows";
  payload[0] = 0;
  EXPECT_FALSE(wire::ParseScreen(payload, s)) << "no rows";
}

// What a peer names itself reaches the sysop's terminal only as printable
// text: no escape sequence, no line of its own, no more than a hello holds.
TEST(ConsoleWire, HostileHelloNamesAreShownPrintable) {
  struct Case {
    const char* what;
    // The name as it arrives, control bytes included; `shown` is what Printable must make of it.
    // An empty `shown` stands for the long text built below.
    std::string who;
    std::string shown;
  };
  const Case cases[] = {
      {"a plain name", "hopkor node 7", "hopkor node 7"},
      {"a title and a colour", "\x1b]0;owned\x07\x1b[31mred", "\\x1b]0;owned\\x07\\x1b[31mred"},
      {"a faked line", "node 1\r\nhopgate-attach: detached", "node 1\\x0d\\x0ahopgate-attach: detached"},
      {"a backslash that looks like an escape", "a\\x1b", "a\\\\x1b"},
      {"bytes of 8 bits and DEL", "\xc3\xa9\x9b\x7f", "\\xc3\\xa9\\x9b\\x7f"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
      {"a long name, cut", std::string(5000, '\x1b'), ""},
  };
  // Of the 5000 escape bytes a hello keeps 200, and each is shown as the four characters \x1b,
  // which makes 800 in all.
  std::string long_shown;
  for (int i = 0; i < 200; ++i) long_shown += "\\x1b";
  for (const Case& c : cases) {
    std::string frame;
    // The payload is put together by hand, so the raw name reaches ParseHello whatever AppendHello
    // would do with it.
    wire::AppendFrame(frame, Type::kHello, std::string(wire::kMagic) + char(wire::kVersion) + c.who);
    wire::Hello hello;
    ASSERT_TRUE(wire::ParseHello(frame.substr(wire::kHeaderBytes), hello)) << c.what;
    std::string shown = wire::Printable(hello.who);
    for (char ch : shown) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.what << ": " << int(uint8_t(ch));
    EXPECT_EQ(shown, c.shown.empty() ? long_shown : c.shown) << c.what;
  }
}

TEST(ConsoleListenOption, NamesTheSocketPath) {
  // Adds the program name as argv[0], since the option parser gets an argument list laid out like
  // that of main.
  auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "hopkor");
    return ParseHostOptions("hopkor", int(args.size()), args.data());
  };
  ParseResult r = parse({"--console", "listen:/run/Hopgate/node%N.sock", "7"});
  ASSERT_TRUE(r.options);
  EXPECT_EQ(r.options->console, "listen");
  EXPECT_EQ(r.options->console_path, "/run/Hopgate/node%N.sock") << "the path keeps its case";
  setenv("HOPGATE_CONSOLE", "LISTEN:/tmp/n.sock", 1);
  r = parse({"7"});
  // Taken out before anything is asserted, because the variable belongs to the whole process and a
  // failed assertion would leave it set for later tests.
  unsetenv("HOPGATE_CONSOLE");
  ASSERT_TRUE(r.options);
  EXPECT_EQ(r.options->console_path, "/tmp/n.sock");
  // The prefix without a path is a usage error and not a socket at some default place.
  r = parse({"--console", "listen:", "7"});
  EXPECT_EQ(r.exit_code, kUsageError);
  EXPECT_NE(r.message.find("socket path"), std::string::npos);
}

TEST(ConsoleWire, NodePathTakesTheNodeNumber) {
  EXPECT_EQ(ExpandNodePath("/run/hopgate/node%N.sock", 7), "/run/hopgate/node7.sock");
  // Read from left to right, %% becomes a plain percent sign, so the N after it is an ordinary
  // letter; the next %N becomes 12, and the lone percent sign at the end stays. The result is
  // a%N12%.
  EXPECT_EQ(ExpandNodePath("a%%N%N%", 12), "a%N12%");
  EXPECT_EQ(ExpandNodePath("plain", 3), "plain");
}

// The attach program's side of the socket, by hand.
class Peer {
 public:
  explicit Peer(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address supplies the terminating NUL after the copied path, which must be shorter
    // than sun_path.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The kernel completes the connection from the listen backlog, so this can succeed in the same
    // thread before the node has accepted it.
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  void Close() {
    close(fd_);
    // Marks the descriptor as gone, so the destructor does not close a number that another socket
    // may have taken since.
    fd_ = -1;
  }
  int fd() const { return fd_; }
  void Send(const std::string& bytes) {
    // Without MSG_NOSIGNAL, a node that has already dropped this peer would end the test process
    // with SIGPIPE instead of failing the assertion.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  void Hello() {
    std::string out;
    wire::AppendHello(out, {wire::kVersion, "test"});
    Send(out);
  }
  // The frames that have come, after `console` has had its look at the
  // sockets; `eof` is set when the node closed.
  std::vector<Frame> Read(ListenConsole& console, bool* eof = nullptr) {
    std::vector<Frame> frames;
    // Several rounds, because an answer can need more than one look from the node, for example one
    // to accept the connection and another to read the hello.
    for (int i = 0; i < 3; ++i) {
      console.CheckSockets();
      uint8_t buf[65536];
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // Five quiet milliseconds end the round; that is no sign of a closed connection.
        if (poll(&p, 1, 5) <= 0) break;
        ssize_t n = read(fd_, buf, sizeof buf);
        // An error counts as closed too: a Unix socket closed with unread data in it can give a
        // reset instead of a plain end of file. Frames that came before it are still returned.
        if (n <= 0) {
          if (eof) *eof = true;
          return frames;
        }
        reader_.Feed(buf, size_t(n), frames);
      }
    }
    return frames;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Kept as a member so that a frame cut off at the end of one Read is completed by the next.
  wire::FrameReader reader_{wire::FromNode};
};

// Four digits, so the sticky bit shows: 01777 becomes 1777 and 0755 stays 0755. The tests also use
// the text as a folder name.
std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode));
  return text;
}

// A socket at `path` whose node died without removing it.
bool LeaveDeadSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  // Closing a bound Unix socket does not remove its file, so the path stays behind with nobody
  // answering on it.
  close(fd);
  return bound;
}

bool HasType(const std::vector<Frame>& frames, Type t) {
  for (const Frame& f : frames)
    if (f.type == t) return true;
  return false;
}

// Gives each test its own folder, simulated clock and machine. The console is not wired into the
// machine: a test calls Pump, Show and CheckSockets itself and so decides the order of events.
class ConsoleListen : public testing::Test {
 protected:
  ConsoleListen() : m_(Config()) {}
  pc::MachineConfig Config() {
    pc::MachineConfig cfg;
    cfg.clock = &clock_;
    return cfg;
  }
  ListenConsoleOptions Options() {
    ListenConsoleOptions o;
    o.path = (dir_ / "node1.sock").string();
    o.who = "hopkor node 1";
    o.messages = nullptr;
    // Short, so that the case of a peer that says nothing can outwait it with a sleep of 60 ms.
    o.hello_timeout_ms = 50;
    return o;
  }
  // Attaches a peer: its hello taken, the node's hello read.
  void Attach(Peer& peer, ListenConsole& console) {
    ASSERT_TRUE(peer.connected());
    peer.Hello();
    // The Peer's hello is already in the socket, so this Read lets the node accept the peer, take
    // that hello and send its own.
    std::vector<Frame> frames = peer.Read(console);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].type, Type::kHello);
    ASSERT_TRUE(console.Attached());
  }
  rig::TempDir dir_;
  // Declared before the machine, whose configuration holds a pointer to it: members are built in
  // this order and destroyed in reverse, so the clock outlives the machine.
  rig::SimClock clock_;
  pc::Machine m_;
};

TEST_F(ConsoleListen, SocketIsTheOwnersAloneAndGoesAtClose) {
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  struct stat st {};
  ASSERT_EQ(lstat(console.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second node on the same path is refused while the first lives.
  ListenConsole second(Options());
  std::string err = second.Open();
  EXPECT_NE(err.find("live"), std::string::npos) << err;
  console.Close();
  EXPECT_NE(lstat(console.path().c_str(), &st), 0) << "removed at close";
  // The console whose Open failed can be opened again once the path is free.
  EXPECT_EQ(second.Open(), "") << "free again";
}

TEST_F(ConsoleListen, SocketLeftBehindIsReplacedOtherFilesAreNot) {
  std::string path = Options().path;
  ASSERT_TRUE(LeaveDeadSocket(path));
  ListenConsole console(Options());
  EXPECT_EQ(console.Open(), "");
  console.Close();
  // A regular file at the path must be refused and keep its contents; only a dead socket may be
  // cleared away.
  dir_.Write("node1.sock", "not a socket");
  ListenConsole refused(Options());
  EXPECT_NE(refused.Open().find("not a socket"), std::string::npos);
  EXPECT_EQ(dir_.Read("node1.sock"), "not a socket") << "left as it was";
  ListenConsoleOptions long_path = Options();
  // 120 letters alone exceed the 108 bytes that Linux has for a Unix socket path. The path must be
  // refused and not cut short, which would name a different file.
  long_path.path = dir_.path().string() + "/" + std::string(120, 'n');
  EXPECT_NE(ListenConsole(long_path).Open().find("longer than"), std::string::npos);
}

// The socket's folder must be one no other user can change; the socket gets
// its mode at the bind, whatever the umask.
TEST_F(ConsoleListen, SocketGoesOnlyIntoAPrivateFolder) {
  struct Case {
    mode_t mode;
    bool refused;
  };
  // Write permission for the group (0775) or for others (0757) is refused unless the sticky bit is
  // set, because without it any of them could remove or replace the socket. 0755 passes since only
  // the owner can write.
  const Case cases[] = {{0700, false}, {0755, false}, {01777, false}, {01770, false},
                        {0775, true},  {0757, true},  {0777, true}};
  for (const Case& c : cases) {
    std::filesystem::path folder = dir_ / Octal(c.mode);
    std::filesystem::create_directory(folder);
    // Set separately because the umask trims the mode that create_directory gives.
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    ListenConsoleOptions o = Options();
    o.path = (folder / "node1.sock").string();
    ListenConsole console(o);
    std::string err = console.Open();
    if (c.refused) {
      EXPECT_NE(err.find("others may write in " + folder.string() + " and it is not sticky"), std::string::npos)
          << std::oct << c.mode << ": " << err;
      EXPECT_EQ(err.find('\n'), std::string::npos) << "one line";
      // symlink_status does not follow links, so even a dangling link left at the path would be
      // noticed.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(o.path))) << std::oct << c.mode;
    } else {
      EXPECT_EQ(err, "") << std::oct << c.mode;
    }
  }
  // Relative to the working directory, which is looked at the same way.
  std::filesystem::path here = std::filesystem::current_path();
  // Uses the 0777 folder left by the loop above. The working directory belongs to the whole
  // process, so it is put back before the result is checked.
  std::filesystem::current_path(dir_ / Octal(0777));
  std::string err = ListenConsole(ListenConsoleOptions{"node.sock", "", nullptr}).Open();
  std::filesystem::current_path(here);
  EXPECT_NE(err.find("others may write in . and"), std::string::npos) << err;

  // Umask 0 takes nothing away from the mode, while 0277 would turn 0600 into 0400. The socket
  // must end up as 0600 under both.
  for (mode_t mask : {mode_t(0), mode_t(0277)}) {
    mode_t old = umask(mask);
    ListenConsole console(Options());
    std::string opened = console.Open();
    // The umask is process-wide, so it is restored before an assertion can leave the test.
    umask(old);
    ASSERT_EQ(opened, "") << std::oct << mask;
    struct stat st {};
    ASSERT_EQ(lstat(console.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << std::oct << mask;
  }
}

TEST_F(ConsoleListen, FolderOrSocketOfAnotherUserIsRefused) {
  if (!rig::CanBecomeAnotherUser()) GTEST_SKIP() << "needs root to give a file to another user";
  // Both modes pass for a folder of the node's own user, so only the owner can be the reason for
  // the refusal here.
  for (mode_t mode : {mode_t(0755), mode_t(01777)}) {
    std::filesystem::path folder = dir_ / ("theirs" + Octal(mode));
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    ASSERT_EQ(chown(folder.c_str(), rig::kOtherUid, rig::kOtherUid), 0);
    ListenConsoleOptions o = Options();
    o.path = (folder / "node1.sock").string();
    std::string err = ListenConsole(o).Open();
    EXPECT_NE(err.find(folder.string() + " belongs to another user"), std::string::npos) << err;
  }
  // Another user's socket at the path, even one no node answers on, stays.
  std::string path = Options().path;
  ASSERT_TRUE(LeaveDeadSocket(path));
  ASSERT_EQ(lchown(path.c_str(), rig::kOtherUid, rig::kOtherUid), 0);
  std::string err = ListenConsole(Options()).Open();
  EXPECT_NE(err.find("another user's socket is there"), std::string::npos) << err;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  // Still the other user's: the socket was neither removed nor replaced, although root would have
  // been able to do it.
  EXPECT_EQ(st.st_uid, rig::kOtherUid);
}

// An attach from another user is dropped before the node says anything,
// even where the socket's mode lets it connect; one of the node's own user
// (here root) is taken.
TEST_F(ConsoleListen, AttachOfAnotherUserIsDropped) {
  if (!rig::CanBecomeAnotherUser()) GTEST_SKIP() << "needs root to run an attach as another user";
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  // Opens the way to the socket for the other user: the folder must be searchable and the socket
  // writable to connect. With both granted, only the node's look at who is calling can turn the
  // peer away.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(console.path().c_str(), 0666), 0);  // as a careless sysop might
  const std::string path = console.path();
  // The attach's side: 0 when the node closed without a word, 1 when its
  // hello came, else how it failed.
  auto attach = [&path] {
    Peer peer(path);
    if (!peer.connected()) return 2;
    std::string hello;
    wire::AppendHello(hello, {wire::kVersion, "test"});
    if (send(peer.fd(), hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())) return 3;
    pollfd p{peer.fd(), POLLIN, 0};
    // Shorter than the five seconds given to RunAs, so a node that neither answers nor closes
    // shows up as code 4 and not as a missing result.
    if (poll(&p, 1, 3000) != 1) return 4;
    char byte;
    return read(peer.fd(), &byte, 1) > 0 ? 1 : 0;
  };
  for (uid_t uid : {rig::kOtherUid, uid_t(0)}) {
    bool attached = false;
    auto look = [&] {
      console.CheckSockets();
      // Remembered from look to look, because Attached() turns false again as soon as the peer has
      // left.
      attached = attached || console.Attached();
    };
    std::optional<int> code = rig::RunAs(uid, attach, std::chrono::seconds(5), look);
    look();  // the hello may still wait in the socket
    ASSERT_TRUE(code) << "uid " << uid;
    EXPECT_EQ(*code, uid == 0 ? 1 : 0) << "uid " << uid;
    EXPECT_EQ(attached, uid == 0) << "uid " << uid;
  }
}

TEST_F(ConsoleListen, AttachSeesTheScreenAndTypesKeys) {
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  Peer peer(console.path());
  Attach(peer, console);
  // Keys, and the lock states, reach the BIOS.
  std::string out;
  const uint16_t keys[] = {0x4400, 0x2D00, 0x5200};
  wire::AppendKeys(out, keys, 3);
  wire::AppendLocks(out, pc::shift::kNumLock);
  peer.Send(out);
  peer.Read(console);
  // Reading the socket only collects the keys; this call moves them into the BIOS buffer.
  console.Pump(m_.keyboard());
  EXPECT_EQ(m_.keyboard().Contents(), (std::vector<uint16_t>{0x4400, 0x2D00, 0x5200}));
  // Ins (0x5200) acts twice: it stays in the buffer as a key and also flips the insert flag next
  // to the Num Lock state that was sent.
  EXPECT_EQ(m_.keyboard().ShiftFlags(), pc::shift::kNumLock | pc::shift::kInsert) << "Ins toggles the insert state";

  // The screen, once per change, with the tones begun meanwhile.
  console.Tone(880);
  // Ends the tone and is not counted as another one, so the frame reports one tone.
  console.Tone(0);
  ScreenSnapshot s = Picture("hOPGATE");
  console.Show(s);
  console.Show(s);
  std::vector<Frame> frames = peer.Read(console);
  // The second Show had the same picture and must not add a frame.
  ASSERT_EQ(frames.size(), 1u);
  wire::Screen got;
  ASSERT_TRUE(wire::ParseScreen(frames[0].payload, got));
  EXPECT_EQ(got.snapshot.cells, s.cells);
  EXPECT_EQ(got.snapshot.border, 4);
  EXPECT_EQ(got.tones, 1);

  // Detaching leaves the node without an attach, and the next one gets the
  // whole screen at once.
  // A key typed just before the detach, in the same read, still counts.
  out.clear();
  // Sent in one piece with the detach, so the node has the key in hand when it learns that the
  // attach is leaving.
  const uint16_t last_key = 0x2C7A;
  wire::AppendKeys(out, &last_key, 1);
  wire::AppendFrame(out, Type::kDetach, "");
  peer.Send(out);
  bool eof = false;
  peer.Read(console, &eof);
  EXPECT_TRUE(eof);
  EXPECT_FALSE(console.Attached());
  console.Pump(m_.keyboard());
  EXPECT_EQ(m_.keyboard().Contents().back(), last_key);
  Peer again(console.path());
  Attach(again, console);
  // The same picture as before the detach. It still has to be sent, because what counts as
  // unchanged is judged for the new attach, which has seen nothing yet.
  console.Show(s);
  EXPECT_TRUE(HasType(again.Read(console), Type::kScreen));
}

TEST_F(ConsoleListen, KeysWaitForRoomAndOutliveTheAttach) {
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  Peer peer(console.path());
  Attach(peer, console);
  std::vector<uint16_t> keys;
  // The low byte runs through a to z again and again, so a lost or swapped key changes the
  // sequence; the high byte stays the same for all of them.
  for (int i = 0; i < 100; ++i) keys.push_back(uint16_t(0x1E00 | ('a' + i % 26)));
  std::string out;
  wire::AppendKeys(out, keys.data(), keys.size());
  peer.Send(out);
  peer.Read(console);
  peer.Close();  // gone before the BIOS buffer took its keys
  std::vector<uint16_t> got;
  // A BIOS buffer classically holds 15 keys, so 100 need several rounds of pumping and emptying.
  // The limit of 20 lets the test fail instead of hanging if keys are lost.
  for (int i = 0; i < 20 && got.size() < keys.size(); ++i) {
    console.CheckSockets();
    console.Pump(m_.keyboard());
    while (m_.keyboard().Count() > 0) got.push_back(m_.keyboard().Read());
  }
  EXPECT_EQ(got, keys);
  EXPECT_FALSE(console.Attached());
}

TEST_F(ConsoleListen, GarbageAndSilentPeersAreDropped) {
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string keys_first, bad_version, bad_key;
  const uint16_t key = 0x1E61;
  wire::AppendKeys(keys_first, &key, 1);
  wire::AppendHello(bad_version, {9, "future"});
  wire::AppendHello(bad_key, {wire::kVersion, "test"});
  // The hello before it is good, so this peer gets as far as being attached and is then dropped
  // for the key 0.
  wire::AppendFrame(bad_key, Type::kKeys, Bytes({0, 0}));
  const Case cases[] = {
      {"text", "GET / HTTP/1.0\r\n\r\n"},
      {"keys before hello", keys_first},
      {"another version", bad_version},
      {"a key of 0 after hello", bad_key},
      {"nothing at all", ""},
  };
  for (const Case& c : cases) {
    Peer peer(console.path());
    ASSERT_TRUE(peer.connected());
    console.CheckSockets();  // taken in, not yet attached
    if (!c.bytes.empty()) peer.Send(c.bytes);
    // Longer than the hello timeout of 50 ms in Options(), which has to start when the node takes
    // the peer in and not when the first byte arrives.
    if (c.bytes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    bool eof = false;
    peer.Read(console, &eof);
    EXPECT_TRUE(eof) << c.what;
    EXPECT_FALSE(console.Attached()) << c.what;
    console.Pump(m_.keyboard());
    // A dropped peer leaves nothing behind, not even the well-formed key sent ahead of a hello.
    EXPECT_EQ(m_.keyboard().Count(), 0) << c.what;
  }
  // Peers that connect right after an attach, before the node has read its
  // hello, do not push it out; nor do more silent ones than the node keeps.
  Peer good(console.path());
  good.Hello();
  std::vector<std::unique_ptr<Peer>> silent;
  // Held by pointer because a copied Peer would share its descriptor, and the destructor of one
  // copy would close it for the other. They also stay open to the end of the test and keep taking
  // up places.
  for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<Peer>(console.path()));
  std::vector<Frame> frames = good.Read(console);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(console.Attached());
  good.Close();
  // The descriptor is -1 by now, which poll skips, so this call reads nothing and only gives the
  // node three looks to notice the closed connection.
  good.Read(console);
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<Peer>(console.path()));
    console.CheckSockets();
  }
  Peer late(console.path());
  // With all the silent peers still connected, a newcomer that says hello must find a place.
  Attach(late, console);
}

TEST_F(ConsoleListen, SlowAttachGetsTheLatestScreenNeverABacklog) {
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  Peer peer(console.path());
  Attach(peer, console);
  // The peer reads nothing while the screen changes a thousand times: far
  // more than the socket's buffer holds, and the node never waits.
  ScreenSnapshot s;
  for (int i = 0; i < 1000; ++i) {
    s = Picture("screen " + std::to_string(i));
    console.Show(s);
    console.Pump(m_.keyboard());
  }
  std::vector<Frame> frames;
  // Each Read frees room in the socket, and the node can then send what it still holds. An empty
  // Read means that it has caught up.
  for (int i = 0; i < 200; ++i) {
    std::vector<Frame> more = peer.Read(console);
    if (more.empty()) break;
    frames.insert(frames.end(), more.begin(), more.end());
  }
  ASSERT_FALSE(frames.empty());
  // The exact number depends on the socket's buffer, so the test asks only for clearly fewer
  // frames than the 1000 pictures shown.
  EXPECT_LT(frames.size(), 500u) << "screens were queued, not replaced";
  wire::Screen last;
  ASSERT_TRUE(wire::ParseScreen(frames.back().payload, last));
  EXPECT_EQ(last.snapshot.cells, s.cells) << "the last screen is the latest";
}

TEST_F(ConsoleListen, NewAttachTakesOverProbesDoNot) {
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  Peer first(console.path());
  Attach(first, console);
  // A peer that only reads the hello (hopgate-attach --list) leaves the
  // sysop attached.
  {
    Peer probe(console.path());
    // The probe sends nothing and still gets a hello: the node speaks first, as soon as it accepts
    // a peer. Only a peer's own hello makes it the attach.
    std::vector<Frame> frames = probe.Read(console);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].type, Type::kHello);
  }
  // The probe's destructor has closed its socket; here the node finds out, and must not take it
  // for the sysop leaving.
  console.CheckSockets();
  console.Show(Picture("still here"));
  EXPECT_TRUE(HasType(first.Read(console), Type::kScreen));

  Peer second(console.path());
  Attach(second, console);
  bool eof = false;
  // The takeover happened during the second peer's Attach. The notice was sent before the close,
  // so the first peer can still read it and then sees the end of the connection.
  EXPECT_TRUE(HasType(first.Read(console, &eof), Type::kTaken));
  EXPECT_TRUE(eof);
  console.Show(Picture("second"));
  EXPECT_TRUE(HasType(second.Read(console), Type::kScreen));
}

TEST_F(ConsoleListen, ProgramEndSendsTheLastScreenAndRemovesTheSocket) {
  ListenConsole console(Options());
  ASSERT_EQ(console.Open(), "");
  Peer peer(console.path());
  Attach(peer, console);
  // Written straight into video memory without a Show, so the letter can reach the peer only if
  // ProgramEnded takes a fresh picture itself.
  m_.video().Text()[0] = 'Z';
  console.ProgramEnded(m_.video());
  bool eof = false;
  std::vector<Frame> frames = peer.Read(console, &eof);
  // The order matters to the attach: the final screen first, then the notice that the program
  // ended, then the close.
  ASSERT_EQ(frames.size(), 2u);
  wire::Screen s;
  ASSERT_TRUE(wire::ParseScreen(frames[0].payload, s));
  EXPECT_EQ(s.snapshot.Char(0, 0), 'Z');
  EXPECT_EQ(frames[1].type, Type::kEnded);
  EXPECT_TRUE(eof);
  EXPECT_FALSE(dir_.Exists("node1.sock"));
}

// The steady clock never jumps back and is the same for all threads, so a time taken in the attach
// thread can be compared with one taken in the machine's.
int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// On the real clock, a change of the screen reaches the attach within 20 ms
// both while the program is busy and while it waits: the medians of seven.
TEST(TimedConsoleListen, ScreenChangesReachTheAttachWithin20Ms) {
  rig::TempDir dir;
  RealClock clock;
  ListenConsoleOptions o;
  o.path = (dir / "node.sock").string();
  o.messages = nullptr;
  ListenConsole console(o);
  ASSERT_EQ(console.Open(), "");
  // Lets the clock wake for socket traffic while the program sleeps, so the attach does not have
  // to wait for the sleep to end.
  for (Pollable* p : console.Pollables()) clock.Watch(p);
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.console = &console;
  pc::Machine m(cfg);

  constexpr int kSamples = 7;
  // Filled by the attach thread and read by this one, hence atomic; 0 means not seen yet. The
  // first seven places are the busy samples, the other seven the waiting ones.
  std::array<std::atomic<int64_t>, 2 * kSamples> seen{};
  std::array<int64_t, 2 * kSamples> written{};
  std::atomic<bool> done{false};
  // The attach: says hello, then notes when each marker first shows in the
  // top left cell.
  std::thread attach([&] {
    Peer peer(o.path);
    if (!peer.connected()) return;
    peer.Hello();
    wire::FrameReader reader(wire::FromNode);
    std::vector<Frame> frames;
    uint8_t buf[65536];
    while (!done) {
      pollfd p{peer.fd(), POLLIN, 0};
      // The short timeout lets the thread look at `done` even when no more screens come.
      if (poll(&p, 1, 5) <= 0) continue;
      ssize_t n = read(peer.fd(), buf, sizeof buf);
      if (n <= 0) return;
      // Taken before the frames are parsed, so the parsing does not count as delay.
      int64_t now = SteadyUs();
      frames.clear();
      reader.Feed(buf, size_t(n), frames);
      for (const Frame& f : frames) {
        wire::Screen s;
        if (f.type != Type::kScreen || !wire::ParseScreen(f.payload, s)) continue;
        // The markers run from A to N, which gives the places 0 to 13. Anything else in the cell,
        // such as the screen before the first marker, falls outside and is skipped.
        int i = s.snapshot.Char(0, 0) - 'A';
        if (i >= 0 && i < 2 * kSamples && seen[size_t(i)] == 0) seen[size_t(i)] = now;
      }
    }
  });
  m.Run([&] {
    // Waits for the attach before the first marker, but not for ever: if none comes, the samples
    // stay unseen and the checks at the end fail.
    for (int i = 0; i < 2000 && !console.Attached(); ++i) m.Sleep(1000);
    for (int i = 0; i < 2 * kSamples; ++i) {
      m.video().Text()[0] = uint8_t('A' + i);
      written[size_t(i)] = SteadyUs();
      // The seven busy samples last from 37 ms for the first to 55 ms for the last.
      if (i < kSamples) {
        // Busy: the program never waits. The spacing is no multiple of the
        // machine's interval between two presents, so the samples fall at
        // every point of it.
        while (SteadyUs() - written[size_t(i)] < 37000 + 3000 * i) m.InterruptPoint();
      } else {
        m.Sleep(60000);
      }
    }
  });
  done = true;
  // The thread must be finished before the times are read, or the last markers could still be on
  // their way.
  attach.join();
  // A marker that was never seen counts as INT64_MAX and sorts to the end. The result is the
  // fourth of seven values, so up to three late or lost samples are forgiven and four make the
  // test fail.
  auto median = [&](int from) {
    std::vector<int64_t> lat;
    for (int i = from; i < from + kSamples; ++i)
      lat.push_back(seen[size_t(i)] ? seen[size_t(i)] - written[size_t(i)] : INT64_MAX);
    std::sort(lat.begin(), lat.end());
    return lat[kSamples / 2];
  };
  const int64_t busy = median(0), waiting = median(kSamples);
  std::printf("screen change to the attach, median: busy %lld us, waiting %lld us\n", static_cast<long long>(busy),
              static_cast<long long>(waiting));
  EXPECT_LT(busy, 20000);
  EXPECT_LT(waiting, 20000);
}

}  // namespace
}  // namespace host
