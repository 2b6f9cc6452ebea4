#include "extract/tpakthread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr char kQueueName[] = "\\QUEUES\\PMULQ";
}

TPakThread::TPakThread(STARTDATA *startRecord, TSessionOutcome *outcome,
                       std::function<void()> ended, TQueueWait queueWait)
    : TThread(true), FOutcome(outcome), FEnded(std::move(ended)), FQueueWait(std::move(queueWait))
{
    std::memcpy(Q_NAME, kQueueName, sizeof kQueueName);
    STARTREC = startRecord;
    // A runner whose end `ended` reports is waited for only after its body has returned, by a
    // caller that then deletes it; by then a runner marked to free itself would have queued
    // its own deletion.
    SetFreeOnTerminate(!FEnded);
    // Created suspended and resumed only now: the body must not run before this object is
    // complete.
    Resume();
}

APIRET TPakThread::createQueue()
{
    ULONG pause = FirstRetryPause;
    bool waited = false;
    os2host::QueueHolder holder;
    std::chrono::steady_clock::time_point looked;
    for (;;) {
        REZ = DosCreateQueue(&HQ, QUE_FIFO | QUE_CONVERT_ADDRESS, Q_NAME);
        // Another process is in the middle of a command; the session must not start before
        // there is a queue to hear its end.
        if (REZ != ERROR_QUE_DUPLICATE || Terminated()) {
            if (waited && REZ == NO_ERROR && FQueueWait)
                FQueueWait(false, os2host::QueueHolder {});
            return REZ;
        }
        // Who holds it, so that the user can find that one: at first, and now and then, as
        // another may take the name when the first lets it go.
        const auto now = std::chrono::steady_clock::now();
        if (FQueueWait && (!waited || now - looked >= std::chrono::milliseconds(HolderLookPause))) {
            os2host::QueueHolder found;
            os2host::queueNameHolder(Q_NAME, found);
            looked = now;
            if (!waited || (found.pid != 0 && found.pid != holder.pid)) {
                holder = found;
                FQueueWait(true, holder);
            }
        }
        waited = true;
        DosSleep(pause);
        pause = std::min(pause * 2, LastRetryPause);
        if (Terminated())
            return REZ;
    }
}

void TPakThread::Execute()
{
    APIRET startResult = createQueue();
    bool ended = false;
    USHORT result = 0;
    if (startResult == NO_ERROR) {
        if (Terminated()) {
            // Told to end while it got the queue: the session must not start any more.
            startResult = ERROR_INTERRUPT;
        } else {
            STARTREC->TermQ = reinterpret_cast<PBYTE>(Q_NAME);
            REZ = DosStartSession(STARTREC, &SESSID, &APID);
            startResult = REZ;
        }
        // A session that did not start never reports an end: waiting for one would never
        // return.
        if (startResult == NO_ERROR) {
            ELEMENT = 0;
            REZ = DosReadQueue(HQ, &REQDATA, &LENDATA, &DATAADDR, ELEMENT, DCWW_WAIT, &ELEMPRY, 0);
            if (REZ == NO_ERROR) {
                // The element's data: the session's id, then its result code.
                USHORT words[2] = {0, 0};
                if (DATAADDR && LENDATA >= sizeof words) {
                    std::memcpy(words, DATAADDR, sizeof words);
                    ended = true;
                    result = words[1];
                }
                DosFreeMem(DATAADDR);
            }
        }
        DosCloseQueue(HQ);
    }
    if (FOutcome) {
        FOutcome->startResult = startResult;
        FOutcome->started = startResult == NO_ERROR;
        FOutcome->ended = ended;
        FOutcome->result = result;
    }
    if (FEnded)
        FEnded();
}
