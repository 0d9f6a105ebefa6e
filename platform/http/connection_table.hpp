#pragma once
// The open connections of one HTTP server, oldest first, bounded per client address and in
// total: a newcomer past a bound displaces an idle connection, or one whose client does not take
// its answer at an address holding more connections than the newcomer's.
// Thread-safe; the connections themselves decide how (and on which thread) they close.
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::http {

// What the table asks of a connection.
class Connection {
  public:
    virtual ~Connection() = default;
    // Whether a request of this connection is being answered (then it is not idle).
    virtual bool busy() const = 0;
    // Closes the connection unless it is answering a request by the time it acts.
    virtual void close_if_idle() = 0;
    // Closes the connection; pending reads and writes end at once.
    virtual void close() = 0;
    // Whether a newcomer from a lighter address may displace it: by default when it is not
    // busy. A connection whose answer waits for a client that does not read may be too.
    virtual bool displaceable() const { return !busy(); }
    // Closes the connection unless it is displaceable no more by the time it acts.
    virtual void displace() { close_if_idle(); }
};

class ConnectionTable {
  public:
    ConnectionTable(std::size_t per_address, std::size_t total)
        : per_address_(per_address), total_(total) {}

    // Admits a new connection. Past the bound of its address, that address's oldest idle
    // connection yields to it. Past the total bound, the address holding the most connections
    // gives up its oldest displaceable one when it holds more than the newcomer's address would;
    // otherwise the oldest idle connection of the newcomer's address, or of one holding at least
    // as many as the newcomer's would, yields. False when there is no room for it. Connections that
    // have ended (no owner left) are forgotten first.
    bool admit(const std::string& address, const std::shared_ptr<Connection>& connection);
    // Closes the connections that are not answering a request.
    void close_idle();
    // Closes every connection and forgets them.
    void close_all();
    // Connections admitted and still alive.
    std::size_t size();

  private:
    struct Entry {
        std::string address;
        std::weak_ptr<Connection> connection;
    };
    // Drops the oldest entry (of `address`, or of any address when null) that is idle, or
    // displaceable when `waiting_too`; with a `newcomer`, only of its address or of one holding
    // at least `at_least` connections.
    bool displace(const std::string* address, const std::string* newcomer, std::size_t at_least,
                  bool waiting_too);
    void forget(std::list<Entry>::iterator it);

    std::mutex mutex_;
    std::size_t per_address_;
    std::size_t total_;
    std::list<Entry> entries_;
    std::map<std::string, std::size_t> per_address_count_;
};

}  // namespace corvane::http
