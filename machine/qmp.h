// A client of QEMU's machine protocol (QMP) on a Unix socket: the connection (with its
// deadline, the capabilities, out-of-band mode where the monitor offers it), commands sent
// without waiting and their answers awaited by id, and QMP's errors. JSON through
// nlohmann-json; nothing read is trusted, nesting and size are bounded.
#pragma once

#include "disk/failure.h"
#include "machine/deadline.h"

#include <nlohmann/json.hpp>

#include <chrono>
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

class Client
{
public:
    explicit Client(std::string socket);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    const std::string &socket() const { return m_socket; }
    bool connected() const { return m_fd >= 0; }

    // Sends one command without waiting for its answer; QEMU answers commands in the order
    // they came. Connects first where it is not connected, and asks for the command mode with
    // out-of-band mode on; the greeting and that answer are read with the first command's, so
    // that the three cost one round trip. False: NoAnswer (nothing listens, or the socket went)
    // or Refused (a socket path longer than a socket's, a text that is no UTF-8).
    bool send(const std::string &execute, const Json &arguments, std::string &id, Failure &failure);

    // Waits for the answer to the command `id`, each message by `wait`, passing events and
    // earlier answers by (an answer read while waiting for another is kept for its own await).
    // True with `reply` the whole answer; Refused with `reply` the error answer and QEMU's own
    // words as the reason; NoAnswer.
    bool await(const std::string &id, Json &reply, Failure &failure);

    // How long one message may take to come.
    static constexpr std::chrono::milliseconds kAnswerWait {10000};

private:
    bool connect(Failure &failure);
    bool noAnswer(const std::string &what, Failure &failure);
    bool withoutOob(Failure &failure);
    bool readMessage(Json &message, const Deadline &deadline, Failure &failure);
    bool write(const std::string &text, Failure &failure);
    static bool verdict(const Json &reply, Failure &failure);

    std::string m_socket;
    int m_fd = -1;
    bool m_greeted = false;
    // Until qmp_capabilities is answered: its id, and the commands sent behind it.
    std::string m_capsId;
    std::vector<std::pair<std::string, std::string>> m_early;
    std::vector<std::string> m_stale; // ids whose next answer is a refusal to pass by
    std::map<std::string, Json> m_passed; // answers read while waiting for another
    std::string m_buffer;
    unsigned m_nextId = 1;
};

} // namespace vm::qmp
