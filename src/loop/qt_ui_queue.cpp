#include "qt_ui_queue.h"

#include <cstdint>
#include <system_error>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#endif

namespace korvand {

QtUiQueue::QtUiQueue(Runner runner, QObject* parent)
    : QObject(parent), m_runner(std::move(runner)) {
#ifdef Q_OS_LINUX
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    m_wakeNotifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(m_wakeNotifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        drain();
    });
#endif
}

QtUiQueue::~QtUiQueue() {
#ifdef Q_OS_LINUX
    // The notifier, a child, is gone only after this body; it must not watch a closed descriptor.
    delete m_wakeNotifier;
    ::close(m_wakeFd);
#endif
}

void QtUiQueue::post(std::function<void()> work) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        wake = m_work.empty();
        m_work.push_back(std::move(work));
    }
    // One wake-up per batch: a drain still to come takes this work along.
    if (!wake) return;
#ifdef Q_OS_LINUX
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the UI thread is awake already.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
#else
    QMetaObject::invokeMethod(this, &QtUiQueue::drain, Qt::QueuedConnection);
#endif
}

void QtUiQueue::drain() {
    // One piece at a time: a piece that opens a modal box drains the queue again from inside its
    // event loop, and that inner drain must go on with the next piece, not with later ones.
    for (;;) {
        std::function<void()> piece;
        {
            const std::lock_guard lock(m_mutex);
            if (m_work.empty()) return;
            piece = std::move(m_work.front());
            m_work.pop_front();
        }
        if (m_runner) {
            m_runner(piece);
        } else {
            piece();
        }
    }
}

}  // namespace korvand
