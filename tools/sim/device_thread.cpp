#include "device_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace korvand::sim {

namespace {

/// The counter that wakes the device thread from its poll.
UniqueFd OpenWakeCounter() {
    UniqueFd counter(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!counter) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    return counter;
}

}  // namespace

DeviceSimulator::Impl::Impl(SimOptions simOptions)
    : options(std::move(simOptions)),
      log(options.log, start),
      wakeFd(OpenWakeCounter()),
      cable(options, start, log),
      shared(options),
      faults(options) {
    shared.slavePath = cable.slavePath();
    thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

void DeviceSimulator::Impl::ask(Ask what, std::chrono::milliseconds awayFor) {
    std::promise<void> done;
    auto result = done.get_future();
    {
        const std::lock_guard lock(mutex);
        if (shared.threadEnded) {
            // The device thread ended on a broken line, which it hung up on its way out.
            if (what == Ask::Reappear) {
                throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                        "the device has stopped");
            }
            return;
        }
        shared.requests.push_back({what, awayFor, std::move(done)});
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

void DeviceSimulator::Impl::run(const std::stop_token& stop) {
    const std::stop_callback onStop(stop, [this] { wake(); });
    bool lineFull = false;
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next = cable.nextChange();
        if (!outputs.empty() && !lineFull && (!next || outputs.front().due < *next)) {
            next = outputs.front().due;
        }
        int timeout = -1;
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }

        const bool lineUp = cable.up();
        pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {cable.master(), POLLIN, 0}};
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
        if (cable.takeDueVanish(later)) {
            hangUp(cable.timedAway());
            lineChanged = true;
        }
        if (cable.returnDue(later)) {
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
            if (cable.up()) {
                lineFull = flushDue();
            }
        }
    }

    std::deque<Request> left;
    {
        const std::lock_guard lock(mutex);
        shared.threadEnded = true;
        left.swap(shared.requests);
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
        taken.swap(shared.requests);
    }
    for (Request& request : taken) {
        switch (request.ask) {
            case Ask::Vanish:
                cable.stopCycle();
                hangUp(std::nullopt);
                request.done.set_value();
                break;
            case Ask::VanishFor:
                hangUp(request.away);
                request.done.set_value();
                break;
            case Ask::Reappear:
                if (cable.up()) {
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
    const ssize_t got = ::read(cable.master(), bytes, sizeof bytes);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        // The slave we hold keeps this from happening; if the line breaks anyway, the device
        // hangs up instead of spinning on an endless error.
        cable.stopCycle();
        hangUp(std::nullopt);
        return;
    }
    // Byte by byte, so that rejected and valid frames are logged and answered in line order.
    for (ssize_t i = 0; i < got; ++i) {
        const auto complete = parser.feed(&bytes[i], 1);
        for (const auto& rejected : parser.takeRejected()) {
            record([this](Shared& state) { state.badFrames = parser.badFrames(); });
            log.rejected(rejected);
        }
        for (const auto& frame : complete) {
            handleFrame(frame);
        }
    }
}

void DeviceSimulator::Impl::handleFrame(const std::vector<std::uint8_t>& frame) {
    record([&frame](Shared& state) {
        state.frames.push_back({Clock::now(), frame});
        if (frame[1] == CmdSetVoltage) {
            state.model.setVoltage(frame[3]);
        } else if (frame[1] == CmdSetCurrent) {
            state.model.setCurrent(frame[3]);
        }
    });
    log.received(frame);
    if (frame[1] == CmdPoll && faults.answersPolls()) {
        queueReading();
        // Answered before the next request is looked at, as a device with one buffer would.
        flushDue();
    }
}

void DeviceSimulator::Impl::queueReading() {
    ReadingDigits digits{};
    {
        // The load may keep state between readings; it is the device's, so under its lock.
        const std::lock_guard lock(mutex);
        digits = shared.model.reading(Clock::now());
    }
    FaultyReading faulty = faults.apply(EncodeReading(digits));

    // Output leaves strictly in order: nothing is due before what is queued ahead of it.
    auto due = Clock::now();
    if (!outputs.empty()) {
        due = std::max(due, outputs.back().due);
    }
    for (std::size_t i = 0; i < faulty.pieces.size(); ++i) {
        due += faulty.pieces[i].delay;
        const bool last = i + 1 == faulty.pieces.size();
        outputs.push_back(
            {due, std::move(faulty.pieces[i].bytes), last ? std::optional(digits) : std::nullopt});
    }
    log.sent(faulty.frame, digits, faulty.note);
}

bool DeviceSimulator::Impl::flushDue() {
    while (!outputs.empty() && outputs.front().due <= Clock::now()) {
        Output& output = outputs.front();
        const ssize_t written = cable.write(output.bytes.data(), output.bytes.size());
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return true;
            }
            log.line("write failed: " + std::system_category().message(errno));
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
            record([&output](Shared& state) {
                state.readings.push_back(*output.completes);
                state.readingTimes.push_back(Clock::now());
            });
        }
        outputs.pop_front();
    }
    return false;
}

void DeviceSimulator::Impl::hangUp(std::optional<std::chrono::milliseconds> returnAfter) {
    if (!cable.pull(returnAfter)) {
        return;
    }
    outputs.clear();
    parser.dropPending();
    record([](Shared& state) {
        state.away = true;
        ++state.hangUps;
    });
    log.line("hang-up");
    if (options.onVanish) {
        options.onVanish();
    }
}

void DeviceSimulator::Impl::comeBack() {
    cable.plugIn();
    record([this](Shared& state) {
        state.away = false;
        ++state.returns;
        state.slavePath = cable.slavePath();
    });
    log.line("return on " + cable.slavePath());
    if (options.onReturn) {
        options.onReturn(cable.slavePath());
    }
}

std::exception_ptr DeviceSimulator::Impl::tryComeBack() {
    try {
        comeBack();
        return nullptr;
    } catch (const std::exception& error) {
        log.line(std::string("return failed: ") + error.what());
        cable.retryReturnIn(std::chrono::seconds(1));
        return std::current_exception();
    }
}

}  // namespace korvand::sim
