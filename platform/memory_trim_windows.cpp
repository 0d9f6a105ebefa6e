#include "platform/memory_trim.hpp"

namespace corvane::platform {

// The working set is the OS's to trim on Windows; nothing is forced here.
void release_startup_memory() {}

}  // namespace corvane::platform
