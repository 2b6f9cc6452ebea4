#include "machine/qmp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vm::qmp {

namespace {

// How long a refused connection is tried again: a QEMU that has just let a client go may not
// take the next one at once (the three commands of an Extract come one right after the other).
constexpr std::chrono::milliseconds kRefusedWait {1000};
// How often a socket whose queue is full is tried again.
constexpr std::chrono::milliseconds kQueueFullPause {20};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string kindOfFile(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "something else";
}

std::string ownerOf(uid_t uid)
{
    const passwd *pw = getpwuid(uid);
    return pw ? std::string(pw->pw_name) : "user " + std::to_string(uid);
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// A few of the bytes that came instead of a message, for the reason given.
std::string sample(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes.substr(0, 24))
        out += (c >= 0x20 && c < 0x7F) ? c : '.';
    return out;
}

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

Framer::Next Framer::next(std::string &message)
{
    for (; m_at < m_buffer.size(); ++m_at) {
        const char c = m_buffer[m_at];
        if (m_start == std::string::npos) {
            if (isSpace(c))
                continue;
            if (c != '{')
                return Next::Bad;
            m_start = m_at;
            m_depth = 1;
            continue;
        }
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if ((c == '}' || c == ']') && --m_depth == 0) {
            // An object closed as a list is none.
            if (c == ']')
                return Next::Bad;
            message = m_buffer.substr(m_start, m_at + 1 - m_start);
            m_buffer.erase(0, m_at + 1);
            m_at = 0;
            m_start = std::string::npos;
            return Next::Message;
        }
    }
    return Next::None;
}

std::string Endpoint::text() const
{
    if (!tcp())
        return path;
    const bool v6 = host.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool Endpoint::local() const
{
    if (!tcp())
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "::1" || host == "localhost";
}

bool parseTcp(const std::string &text, Endpoint &endpoint, std::string &why)
{
    endpoint = Endpoint();
    std::string host;
    std::string port;
    std::string rest = text.substr(4); // after "tcp:"
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            why = "an IPv6 address goes in brackets, followed by a colon and the port: "
                  "tcp:[::1]:4444";
            return false;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        in6_addr v6 {};
        if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
            why = "\"" + host + "\" is no IPv6 address";
            return false;
        }
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            why = "give the address and the port: tcp:127.0.0.1:4444";
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        in_addr v4 {};
        if (host.size() == 9
            && std::equal(host.begin(), host.end(), "localhost",
                          [](char a, char b) { return (a | 0x20) == b; })) {
            host = "localhost";
        } else if (inet_pton(AF_INET, host.c_str(), &v4) != 1) {
            why = "\"" + host
                    + "\" is no address: give an IPv4 address (127.0.0.1), an IPv6 address in "
                      "brackets ([::1]) or localhost; host names are not looked up";
            return false;
        }
    }
    int number = 0;
    const bool digits = !port.empty() && port.size() <= 5
            && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        number = std::stoi(port);
    if (!digits || number < 1 || number > 65535) {
        why = "\"" + port + "\" is no port (1 to 65535)";
        return false;
    }
    endpoint.host = host;
    endpoint.port = number;
    return true;
}

Client::Client(Endpoint endpoint, Patience &patience)
    : m_endpoint(std::move(endpoint)), m_patience(patience)
{ }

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

// Why a connection was not made, as what it is: nothing there, nothing listening, no right to
// the socket, no socket at all.
bool Client::unreached(int err, Failure &failure)
{
    const std::string where = m_endpoint.text();
    const auto cannot = [&](const std::string &what) {
        return dsk::fail(failure, Failure::Kind::NoAnswer,
                         "The virtual machine cannot be reached: " + what + ".", err);
    };
    if (m_endpoint.tcp()) {
        if (err == ECONNREFUSED)
            return noAnswer("nothing listens on " + where + " (is QEMU running, started with -qmp "
                                    + where + ",server=on,wait=off?)",
                            failure);
        return cannot("cannot connect to " + where + ": " + std::strerror(err));
    }
    struct stat st;
    const bool seen = stat(m_endpoint.path.c_str(), &st) == 0;
    if (err == ENOENT)
        return noAnswer("nothing is at " + where + " (is QEMU running, started with -qmp unix:"
                                + where + ",server=on,wait=off?)",
                        failure);
    if (seen && !S_ISSOCK(st.st_mode))
        return cannot(where + " is no socket but " + kindOfFile(st.st_mode)
                      + ": give the path of QEMU's QMP socket (-qmp unix:PATH,server=on,wait=off)");
    if (err == ECONNREFUSED)
        return noAnswer("nothing listens on " + where + " (QEMU has ended)", failure);
    if (err == EACCES || err == EPERM)
        return cannot("no right to use the socket " + where
                      + (seen ? " (it belongs to " + ownerOf(st.st_uid) + ", mode "
                                         + octal(st.st_mode) + ")"
                              : " (" + std::string(std::strerror(err)) + ")")
                      + "; run the command as the user QEMU runs as, or have QEMU make its "
                        "socket where you may use it");
    return cannot("cannot connect to " + where + ": " + std::strerror(err));
}

// One connection attempt, not waiting longer than the machine's deadline; `err` is why not.
bool Client::connectTo(const void *address, unsigned length, int family, int &err)
{
    m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        err = errno;
        return false;
    }
    err = ::connect(m_fd, static_cast<const sockaddr *>(address), length) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        const int ready = m_patience.poll(m_fd, POLLOUT);
        socklen_t size = sizeof err;
        if (ready <= 0)
            err = ready == 0 ? ETIMEDOUT : errno;
        else if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
            err = errno;
    }
    if (err == 0)
        return true;
    close(m_fd);
    m_fd = -1;
    return false;
}

long Client::peer() const
{
    ucred cred {};
    socklen_t size = sizeof cred;
    if (m_fd < 0 || m_endpoint.tcp()
        || getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return 0;
    return cred.pid;
}

bool Client::connect(Failure &failure)
{
    if (m_fd >= 0)
        return true;
    int err = 0;
    if (!m_endpoint.tcp()) {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const std::string &path = m_endpoint.path;
        if (path.size() >= sizeof addr.sun_path)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "The QMP socket path " + path
                                     + " is longer than a socket path may be ("
                                     + std::to_string(sizeof addr.sun_path - 1)
                                     + " bytes); start QEMU with a shorter one.");
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const Deadline refusals = Deadline::after(kRefusedWait);
        while (!connectTo(&addr, sizeof addr, AF_UNIX, err)) {
            // A full queue: QEMU takes no client while it serves another, or it is stopped.
            if (err == EAGAIN) {
                if (!m_patience.sleep(kQueueFullPause))
                    return noAnswer("no answer from " + path + " within "
                                            + std::to_string(m_patience.wait().count() / 1000)
                                            + " s (it takes no client: another program, such as "
                                              "a monitor of your own, may be connected to it, as "
                                              "QEMU serves one at a time, or QEMU is stopped)",
                                    failure);
                continue;
            }
            struct stat st;
            if (err == ECONNREFUSED && !refusals.passed() && stat(path.c_str(), &st) == 0
                && S_ISSOCK(st.st_mode) && m_patience.sleep(std::chrono::milliseconds(10)))
                continue;
            return unreached(err, failure);
        }
    } else {
        std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
        const auto add = [&](int family, const char *host) {
            sockaddr_storage a {};
            if (family == AF_INET) {
                auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
                v4->sin_family = AF_INET;
                v4->sin_port = htons(uint16_t(m_endpoint.port));
                if (inet_pton(AF_INET, host, &v4->sin_addr) == 1)
                    addresses.emplace_back(a, socklen_t(sizeof *v4));
            } else {
                auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
                v6->sin6_family = AF_INET6;
                v6->sin6_port = htons(uint16_t(m_endpoint.port));
                if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1)
                    addresses.emplace_back(a, socklen_t(sizeof *v6));
            }
        };
        if (m_endpoint.host == "localhost") {
            add(AF_INET, "127.0.0.1");
            add(AF_INET6, "::1");
        } else {
            add(m_endpoint.host.find(':') == std::string::npos ? AF_INET : AF_INET6,
                m_endpoint.host.c_str());
        }
        bool made = false;
        for (const auto &[address, length] : addresses) {
            if ((made = connectTo(&address, length, address.ss_family, err)) || err == ETIMEDOUT)
                break;
        }
        if (!made && err == ETIMEDOUT)
            return noAnswer("no answer from " + m_endpoint.text() + " within "
                                    + std::to_string(m_patience.wait().count() / 1000) + " s",
                            failure);
        if (!made)
            return unreached(err, failure);
        // Commands go out one write each, back to back: none may wait for the one before.
        const int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // The greeting is read with the first answer.
    m_greeted = false;
    m_framer.clear();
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

bool Client::readMessage(Json &message, Failure &failure)
{
    const std::string where = m_endpoint.text();
    for (;;) {
        std::string text;
        const Framer::Next next = m_framer.next(text);
        if (next == Framer::Next::Message) {
            std::string bad;
            if (!parse(text, message, bad))
                return noAnswer(where + " answered with something that is no QMP message (" + bad
                                        + ")",
                                failure);
            return true;
        }
        if (next == Framer::Next::Bad) {
            const std::string_view rest = m_framer.rest();
            const std::string_view hmp = "QEMU ";
            if (!m_greeted && hmp.substr(0, rest.size()) == rest.substr(0, hmp.size())) {
                if (m_fd >= 0)
                    close(m_fd);
                m_fd = -1;
                return dsk::fail(failure, Failure::Kind::NoAnswer,
                                 "The virtual machine cannot be reached: " + where
                                         + " is QEMU's human monitor (-monitor), not its QMP "
                                           "socket, and Pakmule speaks QMP: start QEMU with -qmp "
                                         + (m_endpoint.tcp() ? "tcp:HOST:PORT" : "unix:PATH")
                                         + ",server=on,wait=off as well, at a place of its own, "
                                           "and bind the drive to that.");
            }
            return noAnswer(where + " answered with something that is no QMP message (\""
                                    + sample(rest) + "\")",
                            failure);
        }
        if (m_framer.buffered() > kMaxMessageBytes)
            return noAnswer(where + " sent more than any answer holds", failure);
        const int ready = m_patience.poll(m_fd, POLLIN);
        if (ready == 0)
            return noAnswer("no answer from " + where + " within "
                                    + std::to_string(m_patience.wait().count() / 1000)
                                    + (m_greeted ? " s (is QEMU stopped?)"
                                                 : " s (another program, such as a monitor of "
                                                   "your own, may be connected to it, as QEMU "
                                                   "serves one at a time, or QEMU is stopped)"),
                            failure);
        if (ready < 0)
            return noAnswer("waiting for " + where + " failed: " + std::strerror(errno), failure);
        char buf[65536];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return noAnswer(where + " was closed while waiting for an answer", failure);
        m_framer.feed(std::string_view(buf, size_t(n)));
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
        if (n < 0 && errno == EAGAIN) {
            // The machine reads nothing more: it is stopped or stuck.
            const int ready = m_patience.poll(m_fd, POLLOUT);
            if (ready == 0)
                return noAnswer(m_endpoint.text() + " took no command within "
                                        + std::to_string(m_patience.wait().count() / 1000) + " s",
                                failure);
            if (ready < 0)
                return noAnswer(m_endpoint.text() + " failed: " + std::strerror(errno), failure);
            continue;
        }
        if (n <= 0)
            return noAnswer(m_endpoint.text() + " was closed (" + std::strerror(errno) + ")",
                            failure);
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
        if (!readMessage(reply, failure))
            return false;
        if (!m_greeted) {
            if (!has(reply, "QMP"))
                return noAnswer(m_endpoint.text() + " is no QMP socket", failure);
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
