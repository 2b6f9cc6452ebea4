// A client of QEMU's machine protocol (QMP) on a Unix socket or a TCP address: the connection
// (every wait within the machine's Patience), the capabilities, out-of-band mode where the
// monitor offers it, commands sent without waiting and their answers awaited by id, and QMP's
// errors. JSON through nlohmann-json; nothing read is trusted, nesting and size are bounded.
#pragma once

#include "disk/failure.h"
#include "machine/patience.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::qmp {

using dsk::Failure;
using Json = nlohmann::ordered_json;

// Deeper nesting than any answer of QEMU's, shallow enough for any stack.
constexpr int kMaxDepth = 64;
// More than any answer holds.
constexpr size_t kMaxMessageBytes = 16u << 20;

// Reads one JSON value that fills `text` (blanks around it allowed), nested at most kMaxDepth
// deep. False, with why set, for anything that is not exactly that.
bool parse(std::string_view text, Json &out, std::string &why);

// The member of that name; a null value when there is none or `value` is no object.
const Json &member(const Json &value, std::string_view key);
bool has(const Json &value, std::string_view key);
// The text of a string, empty for anything else.
const std::string &text(const Json &value);
bool isTrue(const Json &value);

// Whether a command can be sent as it is: QMP carries text, and a name in bytes that are no
// UTF-8 (a file name of this system can be any bytes) is none.
bool carries(const Json &command);

// An error answer's class ("DeviceNotFound", "GenericError"); empty for any other message.
std::string errorClass(const Json &reply);

// Cuts what a monitor sends into its messages: JSON objects with any JSON whitespace before,
// between and inside them, so a message spread over many lines (-qmp-pretty) is one message,
// wherever the reads cut it.
class Framer
{
public:
    enum class Next { None, Message, Bad };

    void feed(std::string_view bytes) { m_buffer.append(bytes); }
    // The next whole message; None while it is not whole yet; Bad for anything that is not an
    // object at the top (what stands there then begins rest()).
    Next next(std::string &message);
    std::string_view rest() const { return std::string_view(m_buffer).substr(m_at); }
    size_t buffered() const { return m_buffer.size(); }
    void clear() { *this = Framer(); }

private:
    std::string m_buffer;
    size_t m_at = 0; // the first byte not yet looked at
    size_t m_start = std::string::npos; // where the message under way begins
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
};

// Where a monitor is: a Unix socket's path, or a TCP address (an IPv4 or IPv6 address, or
// localhost, and a port); names are not looked up, so reaching it never waits on a resolver.
struct Endpoint
{
    std::string path; // the socket's path; empty for TCP
    std::string host; // "127.0.0.1", "::1", "localhost"
    int port = 0;

    bool tcp() const { return path.empty(); }
    // As a binding names it: the path, or "tcp:HOST:PORT" (an IPv6 address in brackets).
    std::string text() const;
    // Whether it is on this machine: a socket, or a loopback address.
    bool local() const;
};

// "tcp:HOST:PORT" read; false, with why set, for a text that is no such address.
bool parseTcp(const std::string &text, Endpoint &endpoint, std::string &why);

class Client
{
public:
    Client(Endpoint endpoint, Patience &patience);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    const Endpoint &endpoint() const { return m_endpoint; }
    bool connected() const { return m_fd >= 0; }
    // Connects, where it is not connected (see send).
    bool open(Failure &failure) { return connect(failure); }
    // The process at the other end of a Unix socket, as the system tells it; 0 when it does not
    // (TCP, another process namespace, not connected).
    long peer() const;

    // Sends one command without waiting for its answer; QEMU answers commands in the order
    // they came. Connects first where it is not connected, and asks for the command mode with
    // out-of-band mode on; the greeting and that answer are read with the first command's, so
    // that the three cost one round trip. False: NoAnswer (nothing listens, no right to the
    // socket, not a socket, no answer in time) or Refused (a socket path longer than a
    // socket's, a text that is no UTF-8).
    bool send(const std::string &execute, const Json &arguments, std::string &id, Failure &failure);

    // Waits for the answer to the command `id`, passing events and earlier answers by (an
    // answer read while waiting for another is kept for its own await). True with `reply` the
    // whole answer; Refused with `reply` the error answer and QEMU's own words as the reason;
    // NoAnswer.
    bool await(const std::string &id, Json &reply, Failure &failure);

private:
    bool connect(Failure &failure);
    bool connectTo(const void *address, unsigned length, int family, int &err);
    bool unreached(int err, Failure &failure);
    bool noAnswer(const std::string &what, Failure &failure);
    bool withoutOob(Failure &failure);
    bool readMessage(Json &message, Failure &failure);
    bool write(const std::string &text, Failure &failure);
    static bool verdict(const Json &reply, Failure &failure);

    Endpoint m_endpoint;
    Patience &m_patience;
    int m_fd = -1;
    bool m_greeted = false;
    // Until qmp_capabilities is answered: its id, and the commands sent behind it.
    std::string m_capsId;
    std::vector<std::pair<std::string, std::string>> m_early;
    std::vector<std::string> m_stale; // ids whose next answer is a refusal to pass by
    std::map<std::string, Json> m_passed; // answers read while waiting for another
    Framer m_framer;
    unsigned m_nextId = 1;
};

} // namespace vm::qmp
