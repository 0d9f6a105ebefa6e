#include "platform/http/listener.hpp"

namespace corvane::http {

using tcp = boost::asio::ip::tcp;

boost::system::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                                    bool reuse_address) {
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && reuse_address) acceptor.set_option(tcp::socket::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

bool admit(ConnectionTable& table, const std::shared_ptr<ServerConnection>& connection) {
    if (const auto peer = connection->peer_address(); peer && table.admit(*peer, connection)) {
        return true;
    }
    connection->close();
    return false;
}

}  // namespace corvane::http
