#include "device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace korvand::sim {

namespace {

using Clock = std::chrono::steady_clock;

/// The largest reading the four digits can show, in tenths.
constexpr long long MaxTenths = 9999;
constexpr std::size_t MaxRejectedKept = 64;

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

/// Total length of a request frame with this header, or 0 when no request has it.
std::size_t RequestLength(std::uint8_t command, std::uint8_t length) {
    if (command == CmdPoll && length == 0) {
        return 4;
    }
    if ((command == CmdSetVoltage || command == CmdSetCurrent) && length == 1) {
        return 5;
    }
    return 0;
}

/// Value rounded to tenths and clamped to what four digits show.
long long Tenths(double value) {
    if (std::isnan(value) || value <= 0.0) {
        return 0;
    }
    const double tenths = std::round(value * 10.0);
    return tenths >= static_cast<double>(MaxTenths) ? MaxTenths : static_cast<long long>(tenths);
}

void PutDigits(ReadingDigits& digits, std::size_t first, long long tenths) {
    digits[first] = static_cast<std::uint8_t>(tenths / 1000);
    digits[first + 1] = static_cast<std::uint8_t>(tenths / 100 % 10);
    digits[first + 2] = static_cast<std::uint8_t>(tenths / 10 % 10);
    digits[first + 3] = static_cast<std::uint8_t>(tenths % 10);
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

std::string Decode(const std::vector<std::uint8_t>& frame) {
    switch (frame[1]) {
        case CmdPoll:
            return "poll";
        case CmdSetVoltage:
            return "set voltage " + std::to_string(frame[3]);
        case CmdSetCurrent:
            return "set current " + std::to_string(frame[3]);
        default:
            return "?";
    }
}

std::string ShowRow(const ReadingDigits& digits, std::size_t first) {
    return std::to_string(digits[first]) + std::to_string(digits[first + 1]) +
           std::to_string(digits[first + 2]) + "." + std::to_string(digits[first + 3]);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        // Nothing useful can be done about a failed close of a descriptor we give up anyway.
        static_cast<void>(::close(fd));
        fd = -1;
    }
}

/// Bytes due on the line at a given time; a reading ends with its last piece.
struct Output {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
    std::optional<ReadingDigits> completes;
};

}  // namespace

ReadingDigits ModelReading(const SimOptions& options, int voltageSetPoint, int currentSetPoint) {
    const double voltLimit = voltageSetPoint * options.voltsPerStep;
    const double ampLimit = currentSetPoint * options.ampsPerStep;
    double volts = 0.0;
    double amps = 0.0;
    if (options.loadOhms <= 0.0) {
        // A short circuit: the current limit holds and no voltage builds up.
        amps = ampLimit;
    } else if (voltLimit / options.loadOhms <= ampLimit) {
        volts = voltLimit;
        amps = voltLimit / options.loadOhms;
    } else {
        amps = ampLimit;
        volts = ampLimit * options.loadOhms;
    }
    ReadingDigits digits{};
    PutDigits(digits, 0, Tenths(volts));
    PutDigits(digits, 4, Tenths(amps));
    return digits;
}

std::array<std::uint8_t, ReadingFrameSize> ReadingFrame(const ReadingDigits& digits) {
    std::array<std::uint8_t, ReadingFrameSize> frame{};
    frame[0] = FrameSync;
    frame[1] = CmdPoll;
    frame[2] = 4;
    for (std::size_t i = 0; i < 4; ++i) {
        frame[3 + i] =
            static_cast<std::uint8_t>((digits[2 * i] & 0x0F) << 4 | (digits[2 * i + 1] & 0x0F));
    }
    frame[7] = Crc8(frame.data(), 7);
    return frame;
}

std::vector<std::vector<std::uint8_t>> RequestParser::feed(const std::uint8_t* bytes,
                                                           std::size_t count) {
    std::vector<std::vector<std::uint8_t>> complete;
    for (std::size_t i = 0; i < count; ++i) {
        if (m_pending.empty() && bytes[i] != FrameSync) {
            ++m_skipped;
            continue;
        }
        // One byte at a time, settled at once, so that at most one frame's bytes are ever held.
        m_pending.push_back(bytes[i]);
        settle(complete);
    }
    return complete;
}

std::vector<std::vector<std::uint8_t>> RequestParser::takeRejected() {
    return std::exchange(m_rejected, {});
}

void RequestParser::settle(std::vector<std::vector<std::uint8_t>>& complete) {
    while (!m_pending.empty()) {
        if (m_pending.front() != FrameSync) {
            m_pending.erase(m_pending.begin());
            ++m_skipped;
            continue;
        }
        if (m_pending.size() < 3) {
            return;
        }
        const std::size_t size = RequestLength(m_pending[1], m_pending[2]);
        if (size == 0) {
            reject(3);
            continue;
        }
        if (m_pending.size() < size) {
            return;
        }
        if (Crc8(m_pending.data(), size - 1) != m_pending[size - 1]) {
            reject(size);
            continue;
        }
        const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(size);
        complete.emplace_back(m_pending.begin(), end);
        m_pending.erase(m_pending.begin(), end);
    }
}

void RequestParser::reject(std::size_t count) {
    ++m_bad;
    if (m_rejected.size() >= MaxRejectedKept) {
        m_rejected.erase(m_rejected.begin());
    }
    m_rejected.emplace_back(m_pending.begin(),
                            m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    // Only the sync byte goes: a real frame may start inside the rejected candidate.
    m_pending.erase(m_pending.begin());
}

struct DeviceSimulator::Impl {
    explicit Impl(SimOptions simOptions);
    ~Impl();

    void openPseudoTerminal();
    void createLink();
    void removeLink();
    void wake();
    void run(const std::stop_token& stop);
    void readRequests();
    void handleFrame(const std::vector<std::uint8_t>& frame);
    void queueReading();
    /// Writes what is due; returns true when the line would not take more just now.
    bool flushDue();
    void hangUp();
    void logLine(const std::string& text);

    SimOptions options;
    Clock::time_point start = Clock::now();
    std::string slavePath;
    bool linkCreated = false;
    int wakeFd = -1;
    int slaveKeep = -1;

    /// Guards master against a close while sendRaw() writes; the device thread also holds it
    /// around its own writes.
    std::mutex lineMutex;
    int master = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedFrame> frames;
    std::size_t badFrames = 0;
    int voltageSetPoint = 0;
    int currentSetPoint = 0;
    std::vector<ReadingDigits> readings;
    std::vector<Clock::time_point> readingTimes;
    bool hungUp = false;

    std::atomic<bool> vanishRequested{false};

    // Device thread only.
    RequestParser parser;
    std::deque<Output> outputs;
    std::size_t readingsQueued = 0;
    std::minstd_rand random;
    std::optional<Clock::time_point> vanishAt;
    bool lineGone = false;

    std::jthread thread;
};

DeviceSimulator::Impl::Impl(SimOptions simOptions)
    : options(std::move(simOptions)), random(options.garbageSeed) {
    if (options.vanishAfter) {
        vanishAt = start + *options.vanishAfter;
    }
    try {
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            ThrowErrno("eventfd");
        }
        openPseudoTerminal();
        if (!options.link.empty()) {
            createLink();
        }
        thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
    } catch (...) {
        // The destructor does not run for a half-built object.
        removeLink();
        CloseFd(master);
        CloseFd(slaveKeep);
        CloseFd(wakeFd);
        throw;
    }
}

DeviceSimulator::Impl::~Impl() {
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
    removeLink();
    CloseFd(master);
    CloseFd(slaveKeep);
    CloseFd(wakeFd);
}

void DeviceSimulator::Impl::openPseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        ThrowErrno("posix_openpt");
    }
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ThrowErrno("grantpt/unlockpt");
    }
    // ptsname() shares one buffer between threads; several devices may start at once.
    char name[128];
    if (const int error = ::ptsname_r(master, name, sizeof name); error != 0) {
        throw std::system_error(error, std::generic_category(), "ptsname_r");
    }
    slavePath = name;
    // The device thread must never block on a line the panel does not read.
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        ThrowErrno("fcntl");
    }
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0) {
        ThrowErrno("fcntl");
    }
    // Held open for the device's whole life: without a slave open, the master sees a hang-up
    // before the panel has opened the line, and between two openings by the panel.
    slaveKeep = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep < 0) {
        ThrowErrno("open " + slavePath);
    }
    termios raw{};
    if (::tcgetattr(slaveKeep, &raw) != 0) {
        ThrowErrno("tcgetattr");
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(slaveKeep, TCSANOW, &raw) != 0) {
        ThrowErrno("tcsetattr");
    }
}

void DeviceSimulator::Impl::createLink() {
    struct stat info {};
    if (::lstat(options.link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            throw std::system_error(std::make_error_code(std::errc::file_exists),
                                    options.link + " exists and is not a symbolic link");
        }
        if (::unlink(options.link.c_str()) != 0 && errno != ENOENT) {
            ThrowErrno("unlink " + options.link);
        }
    } else if (errno != ENOENT) {
        ThrowErrno("lstat " + options.link);
    }
    if (::symlink(slavePath.c_str(), options.link.c_str()) != 0) {
        ThrowErrno("symlink " + options.link);
    }
    linkCreated = true;
}

void DeviceSimulator::Impl::removeLink() {
    if (!linkCreated) {
        return;
    }
    linkCreated = false;
    // Only our own link goes; someone may have put something else there meanwhile.
    char target[4096];
    const ssize_t size = ::readlink(options.link.c_str(), target, sizeof target);
    if (size >= 0 && std::string(target, static_cast<std::size_t>(size)) == slavePath) {
        // A link that cannot be removed is left behind; the destructor must not throw.
        static_cast<void>(::unlink(options.link.c_str()));
    }
}

void DeviceSimulator::Impl::wake() {
    const std::uint64_t one = 1;
    // The counter only overflows after 2^64 wake-ups; a failed write leaves the loop awake anyway
    // because the counter is then non-zero.
    static_cast<void>(::write(wakeFd, &one, sizeof one));
}

void DeviceSimulator::Impl::logLine(const std::string& text) {
    if (options.log == nullptr) {
        return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", seconds);
    *options.log << (stamp + text + "\n") << std::flush;
}

void DeviceSimulator::Impl::run(const std::stop_token& stop) {
    const std::stop_callback onStop(stop, [this] { wake(); });
    bool lineFull = false;
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next = vanishAt;
        if (!outputs.empty() && !lineFull) {
            next = next ? std::min(*next, outputs.front().due) : outputs.front().due;
        }
        int timeout = -1;
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }

        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {master, POLLIN, 0}};
        if (lineFull) {
            fds[1].events |= POLLOUT;
        }
        const nfds_t count = master >= 0 ? 2 : 1;
        if (::poll(fds, count, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing here can recover from a broken poll; the device goes quiet like a dead one.
            hangUp();
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t counter = 0;
            // Only emptying the counter; a concurrent wake-up just makes the next poll return.
            static_cast<void>(::read(wakeFd, &counter, sizeof counter));
        }
        if (vanishRequested.exchange(false) || (vanishAt && Clock::now() >= *vanishAt)) {
            hangUp();
            continue;
        }
        if (count == 2) {
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                readRequests();
            }
            if (master >= 0) {
                lineFull = flushDue();
            }
        }
    }
}

void DeviceSimulator::Impl::readRequests() {
    std::uint8_t bytes[256];
    const ssize_t got = ::read(master, bytes, sizeof bytes);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        // The slave we hold keeps this from happening; if the line breaks anyway, the device
        // hangs up instead of spinning on an endless error.
        hangUp();
        return;
    }
    // Byte by byte, so that rejected and valid frames are logged and answered in line order.
    for (ssize_t i = 0; i < got; ++i) {
        const auto complete = parser.feed(&bytes[i], 1);
        for (const auto& rejected : parser.takeRejected()) {
            {
                const std::lock_guard lock(mutex);
                badFrames = parser.badFrames();
            }
            logLine("bad " + Hex(rejected.data(), rejected.size()) +
                    (RequestLength(rejected[1], rejected[2]) == 0 ? "  unknown command or length"
                                                                  : "  bad checksum"));
        }
        for (const auto& frame : complete) {
            handleFrame(frame);
        }
    }
}

void DeviceSimulator::Impl::handleFrame(const std::vector<std::uint8_t>& frame) {
    {
        const std::lock_guard lock(mutex);
        frames.push_back({Clock::now(), frame});
        if (frame[1] == CmdSetVoltage) {
            voltageSetPoint = frame[3];
        } else if (frame[1] == CmdSetCurrent) {
            currentSetPoint = frame[3];
        }
    }
    changed.notify_all();
    logLine("rx  " + Hex(frame.data(), frame.size()) + "  " + Decode(frame));
    if (frame[1] == CmdPoll && !options.silent) {
        queueReading();
        // Answered before the next request is looked at, as a device with one buffer would.
        flushDue();
    }
}

void DeviceSimulator::Impl::queueReading() {
    int voltage = 0;
    int current = 0;
    {
        const std::lock_guard lock(mutex);
        voltage = voltageSetPoint;
        current = currentSetPoint;
    }
    const ReadingDigits digits = ModelReading(options, voltage, current);
    auto frame = ReadingFrame(digits);
    ++readingsQueued;
    const bool corrupt = options.corruptEvery != 0 && readingsQueued % options.corruptEvery == 0;
    if (corrupt) {
        frame[7] = static_cast<std::uint8_t>(~frame[7]);
    }

    std::vector<std::uint8_t> head;
    std::uniform_int_distribution<int> anyButSync(0, 254);
    for (std::size_t i = 0; i < options.garbageBytes; ++i) {
        // No garbage byte is the sync byte, so the garbage can never pass for a reading.
        const int value = anyButSync(random);
        head.push_back(static_cast<std::uint8_t>(value >= FrameSync ? value + 1 : value));
    }
    const std::size_t split = options.splitReadings ? 3 : frame.size();
    head.insert(head.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(split));

    // Output leaves strictly in order: nothing is due before what is queued ahead of it.
    auto due = Clock::now();
    if (!outputs.empty()) {
        due = std::max(due, outputs.back().due);
    }
    std::string note = corrupt ? "  corrupt checksum" : "";
    if (options.garbageBytes != 0) {
        note += "  after " + std::to_string(options.garbageBytes) + " garbage bytes";
    }
    if (options.splitReadings) {
        note += "  split";
        outputs.push_back({due, std::move(head), std::nullopt});
        outputs.push_back({due + *options.splitReadings,
                           std::vector<std::uint8_t>(frame.begin() + 3, frame.end()), digits});
    } else {
        outputs.push_back({due, std::move(head), digits});
    }
    logLine("tx  " + Hex(frame.data(), frame.size()) + "  reading " + ShowRow(digits, 0) + " V " +
            ShowRow(digits, 4) + " A" + note);
}

bool DeviceSimulator::Impl::flushDue() {
    while (!outputs.empty() && outputs.front().due <= Clock::now()) {
        Output& output = outputs.front();
        ssize_t written = 0;
        {
            const std::lock_guard lock(lineMutex);
            written = ::write(master, output.bytes.data(), output.bytes.size());
        }
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return true;
            }
            logLine("write failed: " + std::system_category().message(errno));
            outputs.clear();
            return false;
        }
        const auto taken = static_cast<std::size_t>(written);
        if (taken < output.bytes.size()) {
            // The line is full: the rest follows when it takes more, still in order.
            output.bytes.erase(output.bytes.begin(), output.bytes.begin() + written);
            return true;
        }
        if (output.completes) {
            {
                const std::lock_guard lock(mutex);
                readings.push_back(*output.completes);
                readingTimes.push_back(Clock::now());
            }
            changed.notify_all();
        }
        outputs.pop_front();
    }
    return false;
}

void DeviceSimulator::Impl::hangUp() {
    vanishAt.reset();
    if (lineGone) {
        return;
    }
    lineGone = true;
    outputs.clear();
    {
        const std::lock_guard lock(lineMutex);
        CloseFd(master);
        CloseFd(slaveKeep);
    }
    {
        const std::lock_guard lock(mutex);
        hungUp = true;
    }
    changed.notify_all();
    logLine("hang-up");
    if (options.onVanish) {
        options.onVanish();
    }
}

DeviceSimulator::DeviceSimulator(SimOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

DeviceSimulator::~DeviceSimulator() = default;

const std::string& DeviceSimulator::slavePath() const noexcept { return m_impl->slavePath; }

std::vector<ReceivedFrame> DeviceSimulator::frames() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->frames;
}

std::size_t DeviceSimulator::badFrames() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->badFrames;
}

bool DeviceSimulator::waitForFrames(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, deadline, [&] { return m_impl->frames.size() >= count; });
}

int DeviceSimulator::voltageSetPoint() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->voltageSetPoint;
}

int DeviceSimulator::currentSetPoint() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->currentSetPoint;
}

std::size_t DeviceSimulator::readingsSent() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->readings.size();
}

std::vector<ReadingDigits> DeviceSimulator::readings() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->readings;
}

std::vector<std::chrono::steady_clock::time_point> DeviceSimulator::readingTimes() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->readingTimes;
}

bool DeviceSimulator::waitForReadings(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, deadline,
                                    [&] { return m_impl->readings.size() >= count; });
}

bool DeviceSimulator::vanished() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->hungUp;
}

bool DeviceSimulator::waitForVanish(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, deadline, [&] { return m_impl->hungUp; });
}

void DeviceSimulator::sendRaw(const std::vector<std::uint8_t>& bytes) {
    const std::lock_guard lock(m_impl->lineMutex);
    if (m_impl->master < 0) {
        throw std::system_error(std::make_error_code(std::errc::broken_pipe), "line hung up");
    }
    const ssize_t written = ::write(m_impl->master, bytes.data(), bytes.size());
    if (written < 0) {
        ThrowErrno("write");
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "line took only part of the bytes");
    }
}

void DeviceSimulator::vanish() {
    m_impl->vanishRequested.store(true);
    m_impl->wake();
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait(lock, [&] { return m_impl->hungUp; });
}

}  // namespace korvand::sim
