// A delaying TCP relay for the bench: every chunk read from one side is written to the other
// DELAY microseconds after it arrived, in both directions, so a loopback link gets twice DELAY
// of round trip. Stops by itself after LIFETIME seconds (or on SIGTERM).
//
//   relay DELAY_US LIFETIME_S LISTEN_IP:PORT=TARGET_IP:PORT...
//
// Each direction of a connection has a reader thread, which stamps chunks as they arrive, and a
// writer thread, which sleeps until each chunk is due; order is kept, and an end of stream is
// passed on (as a half close) when it is due, like the data before it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

long g_delay_ns = 500'000;

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec Later(timespec t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    ++t.tv_sec;
  }
  return t;
}

sockaddr_in Address(const std::string& text) {
  const auto colon = text.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
  if (colon == std::string::npos ||
      inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) {
    std::fprintf(stderr, "relay: bad address %s\n", text.c_str());
    std::exit(2);
  }
  return address;
}

void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct Chunk {
  timespec due;
  std::string data;  // empty: the end of the stream
};

// Both sockets of one relayed connection; closed when the last thread lets go.
struct Connection {
  int client;
  int server;
  Connection(int c, int s) : client(c), server(s) {}
  ~Connection() {
    close(client);
    close(server);
  }
  void Abort() const {
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
  }
};

struct Direction {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> queue;
};

// `connection` only keeps both sockets open while this thread reads.
void Reader(std::shared_ptr<Connection> /*connection*/, std::shared_ptr<Direction> direction,
            int from) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    Chunk chunk{Later(Now(), g_delay_ns), got > 0 ? std::string(buffer.data(), got) : ""};
    {
      const std::lock_guard lock(direction->mutex);
      direction->queue.push_back(std::move(chunk));
    }
    direction->ready.notify_one();
    if (got <= 0) return;
  }
}

void Writer(std::shared_ptr<Connection> connection, std::shared_ptr<Direction> direction, int to) {
  for (;;) {
    Chunk chunk;
    {
      std::unique_lock lock(direction->mutex);
      direction->ready.wait(lock, [&] { return !direction->queue.empty(); });
      chunk = std::move(direction->queue.front());
      direction->queue.pop_front();
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &chunk.due, nullptr) == EINTR) {
    }
    if (chunk.data.empty()) {
      shutdown(to, SHUT_WR);
      return;
    }
    for (size_t done = 0; done < chunk.data.size();) {
      const ssize_t put = write(to, chunk.data.data() + done, chunk.data.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        connection->Abort();  // wakes the readers; they queue their ends
        return;
      }
      done += static_cast<size_t>(put);
    }
  }
}

void Pump(const std::shared_ptr<Connection>& connection, int from, int to) {
  auto direction = std::make_shared<Direction>();
  std::thread(Reader, connection, direction, from).detach();
  std::thread(Writer, connection, direction, to).detach();
}

void Accept(int listener, sockaddr_in target) {
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("relay: accept");
      std::exit(1);
    }
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      std::perror("relay: connect");
      close(server);
      close(client);
      continue;
    }
    NoDelay(client);
    NoDelay(server);
    const auto connection = std::make_shared<Connection>(client, server);
    Pump(connection, client, server);
    Pump(connection, server, client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: relay DELAY_US LIFETIME_S LISTEN_IP:PORT=TARGET_IP:PORT...\n");
    return 2;
  }
  g_delay_ns = std::atol(argv[1]) * 1000;
  const long lifetime = std::atol(argv[2]);
  prctl(PR_SET_TIMERSLACK, 1UL);  // inherited by every thread made from here on
  for (int i = 3; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto equals = pair.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "relay: bad pair %s\n", argv[i]);
      return 2;
    }
    sockaddr_in listen_at = Address(pair.substr(0, equals));
    const sockaddr_in target = Address(pair.substr(equals + 1));
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&listen_at), sizeof listen_at) != 0 ||
        listen(listener, 128) != 0) {
      std::perror(("relay: listen on " + pair.substr(0, equals)).c_str());
      return 1;
    }
    std::thread(Accept, listener, target).detach();
  }
  std::this_thread::sleep_for(std::chrono::seconds(lifetime));
  std::_Exit(0);
}
