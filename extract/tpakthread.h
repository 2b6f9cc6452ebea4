// The session runner: runs one program as a child session on a thread of its own and lasts
// exactly as long as that session, so the window thread can wait for it while it keeps
// handling the window's messages.
#pragma once

#include "platform/classlib/tthread.h"
#include "platform/os2/os2.h"
#include "platform/os2/os2host.h"

#include <functional>

// What the extraction run learns from a runner that is gone by the time its wait returns.
struct TSessionOutcome
{
    // The result of the session start; any other code than NO_ERROR means no session ran
    // (also when the queue could not be had, or the runner was told to end before the start).
    APIRET startResult = NO_ERROR;
    bool started = false;
    // Whether the session's termination element was read, and the result code it carried: the
    // program's exit code, or SESSION_SIGNALLED plus the signal that ended it.
    bool ended = false;
    USHORT result = 0;
};

class TPakThread : public TThread
{
public:
    // The thread starts at once and may run before the constructor returns. `outcome`, when
    // given, is written before the body returns; it must outlive the runner. `ended`, when
    // given, is called on the runner's thread as the body's last step, after `outcome` is
    // written: a window thread that does not block in the wait learns from it when to wait.
    // Such a runner is not marked to free itself: its waiter deletes it after the wait.
    // `queueWait`, when given, is called on the runner's thread with true when the queue's
    // name is taken and the runner begins to wait for it, with the process that holds it (pid 0
    // when it cannot be told), again with true when another process holds it later in the
    // wait, and with false once it has the queue after such a wait.
    using TQueueWait = std::function<void(bool waiting, const os2host::QueueHolder &holder)>;
    explicit TPakThread(STARTDATA *startRecord, TSessionOutcome *outcome = nullptr,
                        std::function<void()> ended = {}, TQueueWait queueWait = {});

    ULONG SESSID = 0;
    PID APID = 0;
    APIRET REZ = NO_ERROR;
    HQUEUE HQ = 0;
    REQUESTDATA REQDATA {};
    ULONG LENDATA = 0;
    PVOID DATAADDR = nullptr;
    ULONG ELEMENT = 0;
    BYTE ELEMPRY = 0;
    char Q_NAME[256] {};
    char PGMTITLE[256] {};
    char PGMNAME[256] {};
    char PGMINPUTS[256] {};
    char OBJBUF[256] {};
    STARTDATA *STARTREC = nullptr;

    // The queue's name is system-wide: while another process holds it, the runner tries again
    // after these pauses (the last one repeats) until it gets the queue or is told to end.
    static constexpr ULONG FirstRetryPause = 5;
    static constexpr ULONG LastRetryPause = 100;
    // While it waits, it looks for the holder of the name again after this long.
    static constexpr int HolderLookPause = 5000;

protected:
    void Execute() override;

private:
    APIRET createQueue();

    TSessionOutcome *FOutcome = nullptr;
    std::function<void()> FEnded;
    TQueueWait FQueueWait;
};
