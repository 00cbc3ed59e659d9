#include "qt_ui_queue.h"

#include <utility>

namespace korvand {

QtUiQueue::QtUiQueue(Runner runner, QObject* parent)
    : QObject(parent), m_runner(std::move(runner)) {}

void QtUiQueue::post(std::function<void()> work) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        wake = m_work.empty();
        m_work.push_back(std::move(work));
    }
    // One queued call per batch: a drain still to come takes this work along.
    if (wake) QMetaObject::invokeMethod(this, &QtUiQueue::drain, Qt::QueuedConnection);
}

void QtUiQueue::drain() {
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard lock(m_mutex);
        work.swap(m_work);
    }
    for (const std::function<void()>& piece : work) {
        if (m_runner) {
            m_runner(piece);
        } else {
            piece();
        }
    }
}

}  // namespace korvand
