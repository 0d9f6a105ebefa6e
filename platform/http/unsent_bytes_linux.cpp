#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "platform/http/unsent_bytes.hpp"

namespace corvane::http {

std::size_t unsent_bytes(boost::asio::ip::tcp::socket::native_handle_type socket) {
    int queued = 0;
    if (::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0) {
        return static_cast<std::size_t>(queued);
    }
    return 0;
}

}  // namespace corvane::http
