#include "platform/http/unsent_bytes.hpp"

namespace corvane::http {

std::size_t unsent_bytes(boost::asio::ip::tcp::socket::native_handle_type) { return 0; }

}  // namespace corvane::http
