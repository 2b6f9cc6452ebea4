// A start record for a session with the options the program uses for its commands: a child
// session in the background, invisible, inheriting this process's environment.
#pragma once

#include "platform/os2/os2.h"

#include <QByteArray>
#include <QList>

namespace testsupport {

struct StartRecord
{
    STARTDATA sd {};
    QByteArray title = "test";
    QByteArray name, inputs, termQ, environment;
    char object[100] = {};

    // A null `parameters` or `queue` leaves that field empty.
    StartRecord(const QByteArray &program, const QByteArray &parameters,
                const QByteArray &queue = {}, USHORT related = SSF_RELATED_CHILD,
                USHORT control = SSF_CONTROL_INVISIBLE);
    StartRecord(const StartRecord &) = delete;
    StartRecord &operator=(const StartRecord &) = delete;
    void setTitle(const QByteArray &text);
    // Passes exactly these variables instead of inheriting the environment.
    void setEnvironment(const QList<QByteArray> &vars);
    APIRET start(ULONG *session = nullptr, PID *pid = nullptr);
};

// A record for one of the run's commands, titled as the run titles them; the runner adds
// the termination queue.
struct CommandRecord : StartRecord
{
    CommandRecord(const QByteArray &program, const QByteArray &parameters);
};

} // namespace testsupport
