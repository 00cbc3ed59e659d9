// SCPI served by Project1 on the simulated device, as a lab script meets it over loopback:
//   - the *IDN? round trip, next to a bare loopback echo server (a child process) sending the
//     same bytes back: what any TCP server costs on this machine; both servers on one CPU, the
//     client on the other;
//   - FETC:VOLT? queries a second, one at a time on one connection;
//   - MEAS:VOLT? latency, asked at random moments: it waits for the next reading;
//   - the poll period at the device while four clients flood the server with queries.
// Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_scpi_bench [PROJECT1]
// Settings: KORVAND_BENCH_SCPI_SAMPLES (2000 round trips each), KORVAND_BENCH_SCPI_SECONDS (5 s
// of queries, and of flood), KORVAND_BENCH_MEAS_SAMPLES (50).

#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <random>
#include <thread>

#include "child_process.h"
#include "device_simulator.h"

namespace {

using korvand::bench::Child;
using korvand::bench::ChildEnvironment;
using korvand::bench::Clock;
using korvand::bench::Percentile;
using korvand::bench::PrintRow;
using Millis = std::chrono::duration<double, std::milli>;
using Micros = std::chrono::duration<double, std::micro>;

constexpr double PollPeriodMs = 200.0;

int Setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A blocking client on 127.0.0.1 that asks one line and reads one line back.
class Connection {
public:
    explicit Connection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) Fail("socket");
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Fail("connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string ask(const std::string& message) {
        const std::string line = message + "\n";
        if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            Fail("send");
        }
        for (;;) {
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string answer = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return answer;
            }
            char chunk[4096];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) Fail("the server closed the connection");
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

// Keeps the calling thread, and the threads and processes it starts from now on, on one CPU.
// A round trip between two CPUs costs a wake-up across them, several times one on the same CPU,
// and the scheduler picks either at will: both servers are measured across the same two.
void PinTo(std::size_t cpu) {
    if (std::thread::hardware_concurrency() < 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) Fail("sched_setaffinity");
}

// A listening socket on 127.0.0.1 and a free port.
int Listen(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        Fail("echo server");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The floor: a child process that sends back whatever one client sends, as it comes.
pid_t StartEcho(int& port) {
    const int listener = Listen(port);
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid > 0) {
        ::close(listener);
        return pid;
    }
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) ::_exit(1);
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char chunk[4096];
        ssize_t got = 0;
        while ((got = ::recv(client, chunk, sizeof chunk, 0)) > 0) {
            if (::send(client, chunk, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
        }
        ::close(client);
    }
}

std::vector<double> RoundTrips(Connection& connection, const std::string& message, int samples) {
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        const auto asked = Clock::now();
        connection.ask(message);
        micros.push_back(Micros(Clock::now() - asked).count());
    }
    return micros;
}

int Run(const std::string& project1) {
    const int samples = Setting("KORVAND_BENCH_SCPI_SAMPLES", 2000);
    const int seconds = Setting("KORVAND_BENCH_SCPI_SECONDS", 5);
    const int measures = Setting("KORVAND_BENCH_MEAS_SAMPLES", 50);

    // The servers on the second CPU, forked before any thread of this process exists; the
    // clients and the simulated device on the first.
    PinTo(1);
    int echoPort = 0;
    const pid_t echo = StartEcho(echoPort);
    PinTo(0);

    korvand::sim::DeviceSimulator sim;
    ChildEnvironment environment;
    PinTo(1);
    Child panel(environment, project1, {"--port", sim.slavePath(), "--scpi", "127.0.0.1:0"},
                Child::Pipe::Err);
    PinTo(0);
    std::string line;
    int port = 0;
    while (port == 0 && panel.waitForLine(std::chrono::seconds(20), &line)) {
        const std::size_t at = line.find("serving SCPI at 127.0.0.1:");
        if (at != std::string::npos) port = std::atoi(line.c_str() + at + 26);
    }
    if (port == 0) throw std::runtime_error("Project1 did not say where it serves");

    {
        Connection server(port);
        Connection floor(echoPort);
        // Warm both, then interleave them so that both see the same machine.
        RoundTrips(server, "*IDN?", 100);
        RoundTrips(floor, "*IDN?", 100);
        std::vector<double> ours;
        std::vector<double> bare;
        for (int round = 0; round < 4; ++round) {
            const auto a = RoundTrips(server, "*IDN?", samples / 4);
            const auto b = RoundTrips(floor, "*IDN?", samples / 4);
            ours.insert(ours.end(), a.begin(), a.end());
            bare.insert(bare.end(), b.begin(), b.end());
        }
        PrintRow("*IDN? round trip, median", Percentile(ours, 0.5), Percentile(bare, 0.5), "us");
        PrintRow("*IDN? round trip, 99th percentile", Percentile(ours, 0.99),
                 Percentile(bare, 0.99), "us");

        int answered = 0;
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            server.ask("FETC:VOLT?");
            ++answered;
        }
        // A known SCPI bridge of a cheap supply answers about 65 queries a second.
        PrintRow("FETC:VOLT? queries a second, one connection",
                 answered / static_cast<double>(seconds), 65.0, "queries/s", 0);

        std::mt19937 random(7);
        std::uniform_int_distribution<int> phase(0, static_cast<int>(PollPeriodMs));
        std::vector<double> waits;
        for (int i = 0; i < measures; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
            const auto asked = Clock::now();
            server.ask("MEAS:VOLT?");
            waits.push_back(Millis(Clock::now() - asked).count());
        }
        PrintRow("MEAS:VOLT? latency, median", Percentile(waits, 0.5), PollPeriodMs, "ms", 2);
        PrintRow("MEAS:VOLT? latency, maximum", Percentile(waits, 1.0), PollPeriodMs, "ms", 2);
    }

    // Four clients asking as fast as they can; the device's polls meanwhile.
    std::atomic<bool> stop{false};
    std::atomic<long> flooded{0};
    std::vector<std::thread> clients;
    const auto from = Clock::now() + std::chrono::milliseconds(500);
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&, port] {
            Connection client(port);
            while (!stop) {
                client.ask("FETC:VOLT?;*IDN?");
                ++flooded;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
    const auto to = Clock::now();
    stop = true;
    for (std::thread& client : clients) client.join();
    std::vector<double> periods;
    std::optional<Clock::time_point> last;
    for (const korvand::sim::ReceivedFrame& frame : sim.frames()) {
        if (frame.bytes[1] != korvand::CmdPoll || frame.at < from || frame.at > to) continue;
        if (last) periods.push_back(Millis(frame.at - *last).count());
        last = frame.at;
    }
    PrintRow("poll period under a 4-client flood, median", Percentile(periods, 0.5), PollPeriodMs,
             "ms", 2);
    PrintRow("poll period under a 4-client flood, 99th percentile", Percentile(periods, 0.99),
             PollPeriodMs, "ms", 2);
    PrintRow("flood answers a second, 4 clients",
             static_cast<double>(flooded.load()) / seconds, 65.0, "queries/s", 0);

    ::kill(echo, SIGTERM);
    ::waitpid(echo, nullptr, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc > 1 ? argv[1] : KORVAND_PROJECT1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scpi_bench: %s\n", error.what());
        return 1;
    }
}
