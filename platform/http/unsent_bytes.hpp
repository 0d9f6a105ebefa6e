#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

namespace corvane::http {

// Bytes written to the socket that its client has not acknowledged yet. Where the system does
// not tell (Windows), an answer counts as taken once written: 0.
std::size_t unsent_bytes(boost::asio::ip::tcp::socket::native_handle_type socket);

}  // namespace corvane::http
