// GoogleTest's main with the QApplication the window tests need. Listing the tests needs no
// display, so the application is made only when tests run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#ifdef KORVAND_TSAN_SUPPRESSIONS
// The program tests start Project1 through QProcess, a fork of this threaded process that only
// executes the program; ThreadSanitizer would otherwise stop at that fork. Qt, which is not built
// with it, needs the suppressions listed with their reasons in tsan.supp.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0:suppressions=" KORVAND_TSAN_SUPPRESSIONS;
}
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Whatever reads or writes settings here never meets the user's.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    if (Sanitized) {
        // Qt Gui paints large areas in slices on Qt's thread pool, whose threads share their task
        // queue through a QMutex the sanitizer cannot see, in functions without symbols. With one
        // pool thread there is no such pair of threads to report; nothing of ours runs there.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    return RUN_ALL_TESTS();
}
