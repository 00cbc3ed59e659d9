// The system's reasons under a Russian locale, where the ANSI code page (1251) is not UTF-8:
// every text that carries one must still be UTF-8, in Russian. scripts/wine_lane.sh runs these
// suites with LANG=ru_RU.UTF-8 and without "com1"; RussianConsole in a console of its own, whose
// code page the lane checks again once the program has ended.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <system_error>

#include "open_advice.h"
#include "port.h"
#include "port_error.h"

namespace korvand {
namespace {

// The text as UTF-16, or nothing when it is no valid UTF-8.
std::optional<std::wstring> DecodeUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

bool HasCyrillic(const std::wstring& text) {
    for (const wchar_t c : text) {
        if (c >= 0x0410 && c <= 0x044F) return true;
    }
    return false;
}

std::string Utf8(const std::u8string& text) { return {text.begin(), text.end()}; }

// Wine's words for ERROR_FILE_NOT_FOUND; Windows itself says it otherwise.
const std::string FileNotFound = Utf8(u8"Файл не найден");

std::error_code SystemError(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

// Without this, every other check here could pass on English texts.
TEST(RussianSystemMessages, TheProgramRunsInARussianLocaleWhoseAnsiCodePageIsNotUtf8) {
    EXPECT_EQ(PRIMARYLANGID(::GetUserDefaultUILanguage()), LANG_RUSSIAN)
        << "run with LANG=ru_RU.UTF-8 and that locale present on the host";
    EXPECT_EQ(::GetACP(), 1251u);
}

// The reasons an open, a write, a wait or a read gives: each one line of UTF-8, in Russian.
TEST(RussianSystemMessages, EachReasonIsOneLineOfUtf8InRussian) {
    const DWORD errors[] = {
        ERROR_FILE_NOT_FOUND,   ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,  ERROR_SHARING_VIOLATION,
        ERROR_INVALID_FUNCTION, ERROR_GEN_FAILURE,    ERROR_BUSY,           ERROR_OPERATION_ABORTED,
        ERROR_TIMEOUT,          ERROR_NOT_READY,      ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
    };
    for (const DWORD error : errors) {
        SCOPED_TRACE(error);
        const std::string text = SystemMessage(SystemError(error));
        SCOPED_TRACE(text);
        const std::optional<std::wstring> wide = DecodeUtf8(text);
        ASSERT_TRUE(wide.has_value()) << "not UTF-8";
        EXPECT_TRUE(HasCyrillic(*wide));
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), ' ');
        // The hints are ours and English; the whole must stay UTF-8.
        EXPECT_TRUE(DecodeUtf8(SystemErrorText(SystemError(error))).has_value());
    }
    EXPECT_EQ(SystemMessage(SystemError(ERROR_FILE_NOT_FOUND)).rfind(FileNotFound, 0), 0u);
}

// What the operator reads when com1 is missing: the start-up's error and the box's text.
TEST(RussianSystemMessages, AMissingCom1IsReportedInRussianUtf8) {
    const OpenResult opened = OpenPort(DefaultPortName);
    ASSERT_EQ(opened.port, nullptr) << "com1 must be missing for this test";
    const OpenError error(DefaultPortName, opened.error);
    const std::string texts[] = {error.what(), OpenFailureAdvice(error, OpenAdviceFacts{})};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(DecodeUtf8(text).has_value()) << "not UTF-8";
        EXPECT_NE(text.find(FileNotFound), std::string::npos);
    }
}

// A Russian console shows the OEM code page (866); the program's UTF-8 needs 65001 while it runs.
TEST(RussianConsole, ShowsUtf8WhileTheProgramRuns) {
    ASSERT_NE(::GetConsoleOutputCP(), 0u) << "run in a console";
    EXPECT_EQ(::GetConsoleOutputCP(), 866u);
    UseUtf8Console();
    EXPECT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
}

}  // namespace
}  // namespace korvand
