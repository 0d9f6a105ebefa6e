#pragma once
// Windows only: owners for the handles of the Win32 calls every module makes (kernel objects,
// find handles, LocalAlloc memory). Handles of one library's own kind (WinHTTP, the event log,
// the registry) are declared where that library is used, with the same template.
#include <windows.h>

#include "platform/unique_handle.hpp"

namespace corvane::platform {

namespace win_close {
inline void kernel(HANDLE h) noexcept { ::CloseHandle(h); }
inline void find(HANDLE h) noexcept { ::FindClose(h); }
inline void local(void* memory) noexcept { ::LocalFree(memory); }
// Kernel calls answer null or INVALID_HANDLE_VALUE (CreateFileW, CreateToolhelp32Snapshot...)
// for "no handle".
inline bool no_handle(HANDLE h) noexcept { return h == nullptr || h == INVALID_HANDLE_VALUE; }
}  // namespace win_close

// A kernel object: a process, thread, file, event, job, completion port, token, mutex...
using KernelHandle = UniqueHandle<HANDLE, &win_close::kernel, &win_close::no_handle>;
// A FindFirstFileW search.
using FindHandle = UniqueHandle<HANDLE, &win_close::find, &win_close::no_handle>;
// Memory the system allocated with LocalAlloc for the caller (FormatMessageW, SDDL, SIDs...).
template <class T>
using LocalMemory = UniqueHandle<T*, &win_close::local>;

}  // namespace corvane::platform
