#pragma once

// A Win32 handle with one owner, closed when the owner goes, so that no early return between a
// CreateFile or CreateEvent and the hand-over can leak it.

#include <windows.h>

#include <utility>

namespace korvand {

class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    /// Takes ownership of handle; CreateFile's INVALID_HANDLE_VALUE and CreateEvent's null both
    /// mean none.
    explicit UniqueHandle(HANDLE handle) noexcept
        : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() {
        if (m_handle != nullptr) {
            ::CloseHandle(m_handle);
        }
    }

    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            UniqueHandle old(std::exchange(m_handle, std::exchange(other.m_handle, nullptr)));
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != nullptr; }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace korvand
