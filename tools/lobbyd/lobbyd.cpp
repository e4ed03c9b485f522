// lobbyd [--port P] [--address A] [--seconds S]
// The lobby service: listens on A:P (127.0.0.1:27100 by default) and moves the
// frames of up to 256 connections between their sockets and the service's core.
// A connection past 256 is closed at once; one whose frames do not read, or that
// lets too much output wait, is closed. Prints "lobbyd listening on A:P" once
// ready and runs until SIGINT or SIGTERM, or for S seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "platform/Time.h"
#include "platform/online/LobbyService.h"

namespace {

const char kUsage[] =
    "Usage: lobbyd [--port P] [--address A] [--seconds S]\n"
    "Runs the lobby service on TCP port P (27100) of address A (127.0.0.1) until\n"
    "interrupted, or for S seconds.\n"
    "Example: lobbyd --port 27100 --seconds 1\n";

// The handler only sets this flag, which is all a signal handler can safely do here; the main loop
// tests it before each round.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Ties a socket to the number the core knows it by. While a round's events are handled, peers[i]
// belongs to fds[i + 1], because the listener takes slot 0.
struct Peer {
  int fd;
  int32_t connection;
};

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("lobbyd", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  unsigned long port = lobby::kDefaultPort;
  std::string address = "127.0.0.1";
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    char* end = nullptr;
    // The port is assigned inside the condition, even when the range test then fails; that does no
    // harm because a failed test ends in BadUsage. An empty value parses as 0 and is refused by
    // port > 0.
    if (arg == "--port" && value && (port = strtoul(value, &end, 10), *end == 0) && port > 0 &&
        port <= 65535) {
      ++i;
    } else if (arg == "--seconds" && value && atof(value) > 0) {
      seconds = atof(value);
      ++i;
    } else if (arg == "--address" && value) {
      address = value;
      ++i;
    } else {
      return tool::BadUsage(("bad option " + arg).c_str());
    }
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1)
    return tool::BadUsage("--address takes an IPv4 address");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (listener < 0) return tool::Fail("no socket: %s", strerror(errno));
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 64) != 0)
    return tool::Fail("cannot listen on %s:%lu: %s", address.c_str(), port, strerror(errno));
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  printf("lobbyd listening on %s:%lu\n", address.c_str(), port);
  // Output to a pipe is buffered, so without the flush a program waiting for this line would not
  // see it while the service runs.
  fflush(stdout);

  lobby::ServiceCore core;
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  uint8_t buffer[65536];
  const double start = platform::time::Seconds();
  // With seconds at 0 there is no time limit. The 200 ms poll timeout bounds how late an idle loop
  // notices the limit, or a signal that lands just before poll.
  while (!g_stop && (seconds <= 0 || platform::time::Seconds() - start < seconds)) {
    fds.clear();
    fds.push_back({listener, POLLIN, 0});
    for (const Peer& p : peers) {
      short events = POLLIN;
      // Ask for POLLOUT only while output waits: an idle socket is nearly always writable, and
      // poll would return at once every round.
      if (!core.Output(p.connection).IsEmpty()) events |= POLLOUT;
      fds.push_back({p.fd, events, 0});
    }
    // After EINTR the round goes on with every revents still 0, so nothing is read or sent and the
    // loop condition sees g_stop.
    if (poll(fds.data(), nfds_t(fds.size()), 200) < 0 && errno != EINTR) break;
    std::vector<size_t> gone;
    for (size_t i = 0; i < peers.size(); ++i) {
      const pollfd& f = fds[i + 1];
      Peer& p = peers[i];
      bool closed = false;
      if (f.revents & (POLLIN | POLLHUP | POLLERR)) {
        // Hang-ups and errors are read too, since recv then reports them as 0 or an errno that
        // closes the peer.
        const ssize_t n = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) closed = !core.Receive(p.connection, buffer, uint32_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
          closed = true;
      }
      if (!closed && (f.revents & POLLOUT)) {
        const Array<uint8_t>& out = core.Output(p.connection);
        const ssize_t n = send(p.fd, out.Data(), out.Count(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // send may take only part of the output; what is not consumed stays in the core and asks
        // for POLLOUT again next round.
        if (n > 0) core.Consume(p.connection, uint32_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closed = true;
      }
      if (closed) gone.push_back(i);
    }
    // Frames a connection's request made for others go out on their next round.
    for (size_t k = gone.size(); k-- > 0;) {
      const size_t i = gone[k];
      core.Close(peers[i].connection);
      close(peers[i].fd);
      peers.erase(peers.begin() + long(i));
    }
    // New peers join only after the loop above, as they have no entry in this round's fds.
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        const int32_t connection = core.Open();
        if (connection < 0) {
          close(fd);
          continue;
        }
        peers.push_back({fd, connection});
      }
    }
  }
  for (const Peer& p : peers) close(p.fd);
  close(listener);
  return 0;
}
