// GoogleTest's main with the QApplication the drills need. Listing the tests needs no display,
// so the application is made only when tests run.

#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// The drills start Project1 through QProcess, a fork of this threaded process that only executes
// the program; ThreadSanitizer would otherwise stop at that fork. No suppressions are needed.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
