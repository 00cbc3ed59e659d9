#include "device_simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "pseudo_terminal.h"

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
    return TenthsReading(Tenths(volts), Tenths(amps));
}

ReadingDigits TenthsReading(long long voltageTenths, long long currentTenths) {
    ReadingDigits digits{};
    PutDigits(digits, 0, std::clamp(voltageTenths, 0LL, MaxTenths));
    PutDigits(digits, 4, std::clamp(currentTenths, 0LL, MaxTenths));
    return digits;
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

namespace {

void CheckVanishTimings(const SimOptions& options) {
    for (const auto* time : {&options.vanishAfter, &options.vanishFor, &options.vanishEvery}) {
        if (*time && time->value().count() < 0) {
            throw std::invalid_argument("vanish timings must not be negative");
        }
    }
    if (options.vanishEvery) {
        if (!options.vanishFor) {
            throw std::invalid_argument(
                "vanishEvery needs vanishFor: a device that never returns "
                "cannot vanish again");
        }
        if (*options.vanishEvery <= *options.vanishFor) {
            throw std::invalid_argument("vanishEvery must be longer than vanishFor");
        }
    }
}

}  // namespace

struct DeviceSimulator::Impl {
    enum class Ask { Vanish, VanishFor, Reappear };
    /// What another thread asks of the device thread, and how it hears that it is done.
    struct Request {
        Ask ask;
        std::chrono::milliseconds away;
        std::promise<void> done;
    };

    explicit Impl(SimOptions simOptions);

    void ask(Ask what, std::chrono::milliseconds awayFor = {});
    void wake();
    void run(const std::stop_token& stop);
    /// Carries out what other threads asked for; true when the line changed.
    bool takeRequests();
    void readRequests();
    void handleFrame(const std::vector<std::uint8_t>& frame);
    void queueReading();
    /// Writes what is due; returns true when the line would not take more just now.
    bool flushDue();
    /// Hangs up the line, to come back after returnAfter (nullopt: only when asked). While away,
    /// only moves the return.
    void hangUp(std::optional<std::chrono::milliseconds> returnAfter);
    /// Comes back on a new pseudo-terminal and points the link at it; throws when it cannot.
    void comeBack();
    /// comeBack(), or when that fails: say so and try again in a second.
    std::exception_ptr tryComeBack();
    void logLine(const std::string& text);

    SimOptions options;
    Clock::time_point start = Clock::now();
    UniqueFd wakeFd;
    std::optional<OwnedLink> link;

    /// Guards line.master against a replacement while sendRaw() writes; the device thread also
    /// holds it around its own writes and whenever it changes the line.
    std::mutex lineMutex;
    PseudoTerminal line;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedFrame> frames;
    std::size_t badFrames = 0;
    int voltageSetPoint = 0;
    int currentSetPoint = 0;
    std::vector<ReadingDigits> readings;
    std::vector<Clock::time_point> readingTimes;
    std::string slavePath;
    bool away = false;
    std::size_t hangUps = 0;
    std::size_t returns = 0;
    std::deque<Request> requests;
    bool threadEnded = false;

    // Device thread only.
    RequestParser parser;
    std::deque<Output> outputs;
    std::size_t readingsQueued = 0;
    std::minstd_rand random;
    std::optional<Clock::time_point> vanishAt;
    std::optional<Clock::time_point> returnAt;
    /// Opened at the hang-up, while the old line still holds its number, so that the device
    /// comes back under a name of its own.
    std::optional<PseudoTerminal> spare;

    /// Last: it stops and joins before anything it uses goes away.
    std::jthread thread;
};

DeviceSimulator::Impl::Impl(SimOptions simOptions)
    : options(std::move(simOptions)), random(options.garbageSeed) {
    CheckVanishTimings(options);
    if (options.vanishAfter) {
        vanishAt = start + *options.vanishAfter;
    } else if (options.vanishEvery) {
        vanishAt = start + *options.vanishEvery;
    }
    wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        ThrowErrno("eventfd");
    }
    line = OpenPseudoTerminal();
    slavePath = line.slavePath;
    if (!options.link.empty()) {
        link.emplace(options.link);
        link->pointAt(line.slavePath);
    }
    thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

void DeviceSimulator::Impl::ask(Ask what, std::chrono::milliseconds awayFor) {
    std::promise<void> done;
    auto result = done.get_future();
    {
        const std::lock_guard lock(mutex);
        if (threadEnded) {
            // The device thread ended on a broken line, which it hung up on its way out.
            if (what == Ask::Reappear) {
                throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                        "the device has stopped");
            }
            return;
        }
        requests.push_back({what, awayFor, std::move(done)});
    }
    wake();
    result.get();
}

void DeviceSimulator::Impl::wake() {
    const std::uint64_t one = 1;
    // The counter only overflows after 2^64 wake-ups; a failed write leaves the loop awake anyway
    // because the counter is then non-zero.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd.get(), &one, sizeof one);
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
        std::optional<Clock::time_point> next;
        const auto sooner = [&next](const std::optional<Clock::time_point>& at) {
            if (at && (!next || *at < *next)) {
                next = at;
            }
        };
        sooner(vanishAt);
        sooner(returnAt);
        if (!outputs.empty() && !lineFull) {
            sooner(outputs.front().due);
        }
        int timeout = -1;
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }

        const bool lineUp = static_cast<bool>(line.master);
        pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {line.master.get(), POLLIN, 0}};
        if (lineFull) {
            fds[1].events |= POLLOUT;
        }
        if (::poll(fds, lineUp ? 2 : 1, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing here can recover from a broken poll; the device goes quiet like a dead one.
            hangUp(std::nullopt);
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t counter = 0;
            // Only emptying the counter; a concurrent wake-up just makes the next poll return.
            [[maybe_unused]] const ssize_t got = ::read(wakeFd.get(), &counter, sizeof counter);
        }

        bool lineChanged = takeRequests();
        const auto later = Clock::now();
        if (vanishAt && later >= *vanishAt) {
            if (options.vanishEvery) {
                // Counted from when it was due, so that a slow wake-up does not stretch the cycle.
                do {
                    *vanishAt += *options.vanishEvery;
                } while (*vanishAt <= later);
            } else {
                vanishAt.reset();
            }
            hangUp(options.vanishFor);
            lineChanged = true;
        }
        if (returnAt && later >= *returnAt) {
            static_cast<void>(tryComeBack());
            lineChanged = true;
        }
        if (lineChanged) {
            // What poll said was about the line before the change.
            lineFull = false;
            continue;
        }
        if (lineUp) {
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                readRequests();
            }
            if (line.master) {
                lineFull = flushDue();
            }
        }
    }

    std::deque<Request> left;
    {
        const std::lock_guard lock(mutex);
        threadEnded = true;
        left.swap(requests);
    }
    for (Request& request : left) {
        if (request.ask == Ask::Reappear) {
            request.done.set_exception(std::make_exception_ptr(std::system_error(
                std::make_error_code(std::errc::operation_canceled), "the device has stopped")));
        } else {
            request.done.set_value();
        }
    }
}

bool DeviceSimulator::Impl::takeRequests() {
    std::deque<Request> taken;
    {
        const std::lock_guard lock(mutex);
        taken.swap(requests);
    }
    for (Request& request : taken) {
        switch (request.ask) {
            case Ask::Vanish:
                vanishAt.reset();
                hangUp(std::nullopt);
                request.done.set_value();
                break;
            case Ask::VanishFor:
                hangUp(request.away);
                request.done.set_value();
                break;
            case Ask::Reappear:
                if (line.master) {
                    request.done.set_value();
                } else if (const auto failure = tryComeBack()) {
                    request.done.set_exception(failure);
                } else {
                    request.done.set_value();
                }
                break;
        }
    }
    return !taken.empty();
}

void DeviceSimulator::Impl::readRequests() {
    std::uint8_t bytes[256];
    const ssize_t got = ::read(line.master.get(), bytes, sizeof bytes);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        // The slave we hold keeps this from happening; if the line breaks anyway, the device
        // hangs up instead of spinning on an endless error.
        vanishAt.reset();
        hangUp(std::nullopt);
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
    auto frame = EncodeReading(digits);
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
            written = ::write(line.master.get(), output.bytes.data(), output.bytes.size());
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

void DeviceSimulator::Impl::hangUp(std::optional<std::chrono::milliseconds> returnAfter) {
    returnAt.reset();
    if (returnAfter) {
        returnAt = Clock::now() + *returnAfter;
    }
    if (!line.master) {
        return;
    }
    try {
        spare = OpenPseudoTerminal();
    } catch (const std::exception& error) {
        // The return opens one then; its name may be the old one.
        logLine(std::string("no new line opened yet: ") + error.what());
    }
    outputs.clear();
    parser.dropPending();
    {
        const std::lock_guard lock(lineMutex);
        line.master.reset();
        line.slaveKeep.reset();
    }
    if (link) {
        // Gone while the device is, as a /dev/serial/by-id link goes when the cable is pulled.
        link->remove();
    }
    {
        const std::lock_guard lock(mutex);
        away = true;
        ++hangUps;
    }
    changed.notify_all();
    logLine("hang-up");
    if (options.onVanish) {
        options.onVanish();
    }
}

void DeviceSimulator::Impl::comeBack() {
    PseudoTerminal fresh = spare ? std::move(*spare) : OpenPseudoTerminal();
    spare.reset();
    if (link) {
        link->pointAt(fresh.slavePath);
    }
    returnAt.reset();
    {
        const std::lock_guard lock(lineMutex);
        line = std::move(fresh);
    }
    {
        const std::lock_guard lock(mutex);
        away = false;
        ++returns;
        slavePath = line.slavePath;
    }
    changed.notify_all();
    logLine("return on " + line.slavePath);
    if (options.onReturn) {
        options.onReturn(line.slavePath);
    }
}

std::exception_ptr DeviceSimulator::Impl::tryComeBack() {
    try {
        comeBack();
        return nullptr;
    } catch (const std::exception& error) {
        logLine(std::string("return failed: ") + error.what());
        returnAt = Clock::now() + std::chrono::seconds(1);
        return std::current_exception();
    }
}

DeviceSimulator::DeviceSimulator(SimOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

DeviceSimulator::~DeviceSimulator() = default;

std::string DeviceSimulator::slavePath() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->slavePath;
}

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
    return m_impl->away;
}

bool DeviceSimulator::waitForVanish(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, deadline, [&] { return m_impl->away; });
}

std::size_t DeviceSimulator::hangUps() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->hangUps;
}

bool DeviceSimulator::waitForHangUps(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, deadline, [&] { return m_impl->hangUps >= count; });
}

std::size_t DeviceSimulator::returns() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->returns;
}

bool DeviceSimulator::waitForReturns(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, deadline, [&] { return m_impl->returns >= count; });
}

void DeviceSimulator::sendRaw(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(m_impl->lineMutex);
    if (!m_impl->line.master) {
        throw std::system_error(std::make_error_code(std::errc::broken_pipe), "line hung up");
    }
    const ssize_t written = ::write(m_impl->line.master.get(), bytes.data(), bytes.size());
    if (written < 0) {
        ThrowErrno("write");
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "line took only part of the bytes");
    }
}

void DeviceSimulator::vanish() { m_impl->ask(Impl::Ask::Vanish); }

void DeviceSimulator::vanishFor(std::chrono::milliseconds away) {
    m_impl->ask(Impl::Ask::VanishFor, away);
}

void DeviceSimulator::reappear() { m_impl->ask(Impl::Ask::Reappear); }

}  // namespace korvand::sim
