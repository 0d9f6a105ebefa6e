#pragma once
// How a server of the project gets its connections: a listening socket, and each accepted
// connection admitted into the server's connection table under its client's address.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>

#include "platform/http/connection_table.hpp"
#include "platform/http/server_connection.hpp"

namespace corvane::http {

// Opens `acceptor` on `endpoint` and listens; the error of the step that failed (the acceptor is
// then closed). `reuse_address` lets a restart bind past connections in TIME_WAIT; on Linux it
// does not let a second server listen on the same port.
boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& endpoint,
                                    bool reuse_address);

// Admits a connection just accepted into `table`; false, with the connection closed, when its
// client is gone already or the table has no room for it.
bool admit(ConnectionTable& table, const std::shared_ptr<ServerConnection>& connection);

}  // namespace corvane::http
