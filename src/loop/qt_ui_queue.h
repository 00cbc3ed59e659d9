#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace korvand {

/// The window's way to the UI thread: work posted from any thread waits in a queue under a
/// std::mutex and runs on the UI thread, in order, when the queue is drained there. Handing the
/// work over under a mutex of ours (Qt's own queue is ordered by a futex that a thread sanitizer
/// cannot see) lets the sanitizer check everything that crosses. On Linux the poster wakes the UI
/// thread through an eventfd that a socket notifier watches, so the worker never calls into Qt;
/// elsewhere one queued call per batch wakes it. Work runs strictly in the order it was posted,
/// once each, also when a piece of work runs an event loop of its own (a modal box) in which the
/// queue is drained again. Work still queued when the queue is destroyed is dropped.
class QtUiQueue final : public QObject {
    Q_OBJECT

public:
    /// Runs one piece of work on the UI thread (the window passes it through its error box).
    using Runner = std::function<void(const std::function<void()>&)>;

    /// Lives on the thread that creates it, the UI thread. An empty runner calls the work as it is.
    explicit QtUiQueue(Runner runner = {}, QObject* parent = nullptr);
    ~QtUiQueue() override;
    QtUiQueue(const QtUiQueue&) = delete;
    QtUiQueue& operator=(const QtUiQueue&) = delete;

    /// Queues work; safe from any thread, never runs it before returning. Does not throw unless
    /// memory runs out.
    void post(std::function<void()> work);

private:
    void drain();

    Runner m_runner;
    int m_wakeFd = -1;                          // the eventfd, Linux only
    QSocketNotifier* m_wakeNotifier = nullptr;  // watches it; a child
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;  // guarded by m_mutex
};

}  // namespace korvand
