#pragma once
// The few socket calls the raw test server needs, one shape on both OSes. Every wait also
// watches a stop socket: a byte written to its other end wakes all waits for good.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace corvane::backend::testing::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listener on 127.0.0.1 on a port the OS picks; throws std::runtime_error when it cannot.
Socket listen_loopback(int& port);
Socket accept_connection(Socket listener);  // kNoSocket on failure
void close_socket(Socket s);
void shutdown_sending(Socket s);

// A connected pair: ring(pair.second) makes every later wait on pair.first report `stopped`.
std::pair<Socket, Socket> stop_pair();
void ring(Socket bell);

enum class Ready { yes, stopped, failed };
Ready wait_readable(Socket s, Socket stop);
Ready wait_writable(Socket s, Socket stop);

// Bytes read (0 at the end, negative on error).
long receive_some(Socket s, char* buffer, std::size_t size);
// Bytes written without blocking; 0 when the socket would block, negative on error.
long send_some(Socket s, const char* bytes, std::size_t size);

}  // namespace corvane::backend::testing::net
