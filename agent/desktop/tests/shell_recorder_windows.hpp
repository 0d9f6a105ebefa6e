#pragma once
// Plays the shell's side of Shell_NotifyIconW for the tray tests: records every call and answers
// as told.
#include <windows.h>
// (the shell headers need windows.h first)
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/desktop/tray_testing_windows.hpp"

namespace corvane::desktop::testing {

struct ShellCall {
    DWORD message;
    NOTIFYICONDATAW data;
};

class ShellRecorder {
  public:
    ShellRecorder() {
        current() = this;
        set_shell_notify_icon_for_testing(&ShellRecorder::shell_notify_icon);
    }
    ~ShellRecorder() {
        set_shell_notify_icon_for_testing(nullptr);
        current() = nullptr;
    }

    void answer(DWORD message, BOOL result) {
        std::lock_guard lock(mutex_);
        answers_[message] = result;
    }

    // The first `count` calls of `message` fail, then the usual answer comes back.
    void fail_first(DWORD message, int count) {
        std::lock_guard lock(mutex_);
        failures_left_[message] = count;
    }

    std::vector<ShellCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::vector<DWORD> messages() {
        std::vector<DWORD> result;
        for (const ShellCall& call : calls()) result.push_back(call.message);
        return result;
    }

    // Waits (at most 20 s) for the `count`-th call of `message` and returns it.
    bool wait_for(DWORD message, size_t count, ShellCall& found) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t seen = 0;
            for (const ShellCall& call : calls_) {
                if (call.message == message && ++seen == count) {
                    found = call;
                    return true;
                }
            }
            return false;
        });
    }

  private:
    static ShellRecorder*& current() {
        static ShellRecorder* recorder = nullptr;
        return recorder;
    }

    static BOOL WINAPI shell_notify_icon(DWORD message, PNOTIFYICONDATAW data) {
        ShellRecorder* self = current();
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back({message, *data});
        self->cv_.notify_all();
        if (int& left = self->failures_left_[message]; left > 0) {
            --left;
            return FALSE;
        }
        const auto answer = self->answers_.find(message);
        return answer == self->answers_.end() ? TRUE : answer->second;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ShellCall> calls_;
    std::map<DWORD, BOOL> answers_;
    std::map<DWORD, int> failures_left_;
};

}  // namespace corvane::desktop::testing
