#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

namespace korvand {

/// The window's way to the UI thread: work posted from any thread waits in a queue under a
/// std::mutex and runs on the UI thread, in order, when one queued call drains the queue. Handing
/// the work over under a mutex of ours (Qt's own queue is ordered by a futex that a thread
/// sanitizer cannot see) lets the sanitizer check everything that crosses. Work still queued when
/// the queue is destroyed is dropped.
class QtUiQueue final : public QObject {
    Q_OBJECT

public:
    /// Runs one piece of work on the UI thread (the window passes it through its error box).
    using Runner = std::function<void(const std::function<void()>&)>;

    /// Lives on the thread that creates it, the UI thread. An empty runner calls the work as it is.
    explicit QtUiQueue(Runner runner = {}, QObject* parent = nullptr);

    /// Queues work; safe from any thread, never runs it before returning. Does not throw unless
    /// memory runs out.
    void post(std::function<void()> work);

private:
    void drain();

    Runner m_runner;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;  // guarded by m_mutex
};

}  // namespace korvand
