#include "machine/qmp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vm::qmp {

namespace {

// How long a refused connection is tried again: a QEMU that has just let a client go may not
// take the next one at once (the three commands of an Extract come one right after the other).
constexpr std::chrono::milliseconds kRefusedWait {1000};

struct TooDeep
{
};

const Json &nullValue()
{
    static const Json none;
    return none;
}

} // namespace

bool parse(std::string_view text, Json &out, std::string &why)
{
    // The parser builds no value deeper than the callback lets it.
    const auto bounded = [](int depth, Json::parse_event_t, Json &) {
        if (depth > kMaxDepth)
            throw TooDeep();
        return true;
    };
    try {
        out = Json::parse(text.begin(), text.end(), bounded);
        return true;
    } catch (const TooDeep &) {
        why = "nested too deeply";
    } catch (const Json::exception &e) {
        // Without the library's own tag: "[json.exception.parse_error.101] ".
        why = e.what();
        if (why.size() > 1 && why[0] == '[' && why.find("] ") != std::string::npos)
            why.erase(0, why.find("] ") + 2);
    }
    out = Json();
    return false;
}

const Json &member(const Json &value, std::string_view key)
{
    if (!value.is_object())
        return nullValue();
    const auto it = value.find(std::string(key));
    return it == value.end() ? nullValue() : *it;
}

bool has(const Json &value, std::string_view key)
{
    return value.is_object() && value.contains(std::string(key));
}

const std::string &text(const Json &value)
{
    static const std::string none;
    return value.is_string() ? value.get_ref<const std::string &>() : none;
}

bool isTrue(const Json &value)
{
    return value.is_boolean() && value.get<bool>();
}

bool carries(const Json &command)
{
    try {
        command.dump();
        return true;
    } catch (const Json::type_error &) {
        return false;
    }
}

std::string errorClass(const Json &reply)
{
    return text(member(member(reply, "error"), "class"));
}

Client::Client(std::string socket) : m_socket(std::move(socket)) { }

Client::~Client()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool Client::noAnswer(const std::string &what, Failure &failure)
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    return dsk::fail(failure, Failure::Kind::NoAnswer,
                     "The virtual machine does not answer: " + what + ".");
}

bool Client::connect(Failure &failure)
{
    if (m_fd >= 0)
        return true;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (m_socket.size() >= sizeof addr.sun_path)
        return dsk::fail(failure, Failure::Kind::Refused,
                         "The QMP socket path " + m_socket
                                 + " is longer than a socket path may be ("
                                 + std::to_string(sizeof addr.sun_path - 1)
                                 + " bytes); start QEMU with a shorter one.");
    std::memcpy(addr.sun_path, m_socket.c_str(), m_socket.size() + 1);
    // A refusal is asked again for a while before it counts.
    const Deadline refusals = Deadline::after(kRefusedWait);
    int err = 0;
    for (;;) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return noAnswer(std::string("no socket: ") + std::strerror(errno), failure);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if ((err != ECONNREFUSED && err != EAGAIN) || refusals.passed())
            break;
        close(m_fd);
        m_fd = -1;
        usleep(10000);
    }
    if (err != 0) {
        if (err == ENOENT)
            return noAnswer("nothing is at " + m_socket
                                    + " (is QEMU running, started with -qmp unix:" + m_socket
                                    + ",server=on,wait=off?)",
                            failure);
        if (err == ECONNREFUSED)
            return noAnswer("nothing listens on " + m_socket + " (QEMU has ended)", failure);
        return noAnswer("cannot connect to " + m_socket + ": " + std::strerror(err), failure);
    }
    // The greeting is read with the first answer.
    m_greeted = false;
    m_buffer.clear();
    m_early.clear();
    m_stale.clear();
    m_passed.clear();
    return send("qmp_capabilities", Json {{"enable", Json::array({"oob"})}}, m_capsId, failure);
}

// A QEMU whose monitor has no out-of-band mode refuses the first qmp_capabilities, and the
// commands sent behind it: the plain one is sent, then those commands again under their ids,
// their first answers passed by.
bool Client::withoutOob(Failure &failure)
{
    m_capsId = "plain";
    const std::vector<std::pair<std::string, std::string>> early = std::move(m_early);
    m_early.clear();
    if (!write("{\"execute\":\"qmp_capabilities\",\"id\":\"plain\"}\n", failure))
        return false;
    for (const auto &[id, text] : early) {
        m_stale.push_back(id);
        if (!write(text, failure))
            return false;
    }
    return true;
}

bool Client::readMessage(Json &message, const Deadline &deadline, Failure &failure)
{
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            const std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            std::string bad;
            if (line.find_first_not_of(" \r\t") == std::string::npos)
                continue;
            if (!parse(line, message, bad) || !message.is_object())
                return noAnswer(m_socket + " answered with something that is no QMP message (" + bad
                                        + ")",
                                failure);
            return true;
        }
        const auto left = deadline.left();
        pollfd p {m_fd, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&p, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return noAnswer("no answer from " + m_socket + " within "
                                    + std::to_string(deadline.wait().count() / 1000)
                                    + " s (is another program connected to it?)",
                            failure);
        char buf[65536];
        const ssize_t n = ready < 0 ? -1 : read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return noAnswer(m_socket + " was closed while waiting for an answer", failure);
        if (m_buffer.size() + size_t(n) > kMaxMessageBytes)
            return noAnswer(m_socket + " sent more than any answer holds", failure);
        m_buffer.append(buf, size_t(n));
    }
}

bool Client::send(const std::string &execute, const Json &arguments, std::string &id,
                  Failure &failure)
{
    Json command {{"execute", execute}};
    if (!arguments.is_null())
        command["arguments"] = arguments;
    std::string text;
    try {
        text = command.dump();
    } catch (const Json::type_error &) {
        // A file name in bytes that are no UTF-8: QMP carries text only.
        return dsk::fail(failure, Failure::Kind::Refused, "a name in it is no UTF-8 text");
    }
    if (execute != "qmp_capabilities" && !connect(failure))
        return false;
    id = std::to_string(m_nextId++);
    text.pop_back(); // the object's end, to add the id
    text += ",\"id\":" + Json(id).dump() + "}\n";
    if (!m_capsId.empty() && execute != "qmp_capabilities")
        m_early.emplace_back(id, text);
    return write(text, failure);
}

bool Client::write(const std::string &text, Failure &failure)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(m_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return noAnswer(m_socket + " was closed (" + std::strerror(errno) + ")", failure);
        sent += size_t(n);
    }
    return true;
}

bool Client::await(const std::string &id, Json &reply, Failure &failure)
{
    if (auto kept = m_passed.find(id); kept != m_passed.end()) {
        reply = std::move(kept->second);
        m_passed.erase(kept);
        return verdict(reply, failure);
    }
    for (;;) {
        if (!readMessage(reply, Deadline::after(kAnswerWait), failure))
            return false;
        if (!m_greeted) {
            if (!has(reply, "QMP"))
                return noAnswer(m_socket + " is no QMP socket", failure);
            m_greeted = true;
            continue;
        }
        if (has(reply, "event"))
            continue;
        const std::string answered = text(member(reply, "id"));
        if (!m_capsId.empty() && answered == m_capsId) {
            if (has(reply, "error") && m_capsId != "plain") {
                if (!withoutOob(failure))
                    return false;
                continue;
            }
            // In command mode: what is sent from now on is answered as it comes.
            m_capsId.clear();
            m_early.clear();
        }
        if (auto stale = std::find(m_stale.begin(), m_stale.end(), answered);
            stale != m_stale.end()) {
            m_stale.erase(stale);
            continue;
        }
        if (answered != id) {
            // Kept for a later await: answers may be read in another order than sent.
            m_passed[answered] = std::move(reply);
            continue;
        }
        return verdict(reply, failure);
    }
}

bool Client::verdict(const Json &reply, Failure &failure)
{
    if (has(reply, "return"))
        return true;
    const std::string &desc = text(member(member(reply, "error"), "desc"));
    return dsk::fail(failure, Failure::Kind::Refused,
                     desc.empty() ? "an error without a description" : desc);
}

} // namespace vm::qmp
