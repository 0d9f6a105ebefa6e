// Test cases that touch something machine-wide (registry keys, a count of processes by name)
// take turns through a named mutex: ctest runs test cases as parallel processes, and under one
// wineserver every process sees the others' registry and processes.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

namespace corvane::testing_support {

class TakeTurns {
  public:
    explicit TakeTurns(const wchar_t* name) : lock_(::CreateMutexW(nullptr, FALSE, name)) {
        if (lock_ == nullptr) {
            ADD_FAILURE() << "CreateMutexW failed: " << ::GetLastError();
            return;
        }
        const DWORD waited = ::WaitForSingleObject(lock_, 120'000);
        held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        if (!held_) ADD_FAILURE() << "waited 120 s for the turn " << waited;
    }
    ~TakeTurns() {
        if (held_) ::ReleaseMutex(lock_);
        if (lock_ != nullptr) ::CloseHandle(lock_);
    }
    TakeTurns(const TakeTurns&) = delete;
    TakeTurns& operator=(const TakeTurns&) = delete;

  private:
    HANDLE lock_;
    bool held_ = false;
};

// Cases that start `ping` and count ping.exe processes afterwards.
inline constexpr const wchar_t* kPingTurn = L"CorvanePingTreeTests";

}  // namespace corvane::testing_support
