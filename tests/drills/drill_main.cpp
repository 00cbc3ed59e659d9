// GoogleTest's main with the QApplication the drills need. Listing the tests needs no display,
// so the application is made only when tests run.

#include <gtest/gtest.h>

#include <QApplication>

#ifdef KORVAND_TSAN_SUPPRESSIONS
// The drills start Project1 through QProcess, a fork of this threaded process that only executes
// the program; ThreadSanitizer would otherwise stop at that fork. Qt, which is not built with it,
// needs the suppressions listed with their reasons in tests/ui/tsan.supp.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0:suppressions=" KORVAND_TSAN_SUPPRESSIONS;
}
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
