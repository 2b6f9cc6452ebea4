#include "extract/tpakthread.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char kQueueName[] = "\\QUEUES\\PMULQ";
}

TPakThread::TPakThread(STARTDATA *startRecord, TSessionOutcome *outcome)
    : TThread(true), m_outcome(outcome)
{
    std::memcpy(Q_NAME, kQueueName, sizeof kQueueName);
    STARTREC = startRecord;
    SetFreeOnTerminate(true);
    // Created suspended and resumed only now: the body must not run before this object is
    // complete.
    Resume();
}

APIRET TPakThread::createQueue()
{
    ULONG pause = FirstRetryPause;
    for (;;) {
        REZ = DosCreateQueue(&HQ, QUE_FIFO | QUE_CONVERT_ADDRESS, Q_NAME);
        // Another process is in the middle of a command; the session must not start before
        // there is a queue to hear its end.
        if (REZ != ERROR_QUE_DUPLICATE || Terminated())
            return REZ;
        DosSleep(pause);
        pause = std::min(pause * 2, LastRetryPause);
        if (Terminated())
            return REZ;
    }
}

void TPakThread::Execute()
{
    APIRET startResult = createQueue();
    if (startResult == NO_ERROR) {
        STARTREC->TermQ = reinterpret_cast<PBYTE>(Q_NAME);
        REZ = DosStartSession(STARTREC, &SESSID, &APID);
        startResult = REZ;
        // A session that did not start never reports an end: waiting for one would never
        // return.
        if (REZ == NO_ERROR) {
            ELEMENT = 0;
            REZ = DosReadQueue(HQ, &REQDATA, &LENDATA, &DATAADDR, ELEMENT, DCWW_WAIT, &ELEMPRY, 0);
            if (REZ == NO_ERROR)
                DosFreeMem(DATAADDR);
        }
        DosCloseQueue(HQ);
    }
    if (m_outcome) {
        m_outcome->startResult = startResult;
        m_outcome->started = startResult == NO_ERROR;
    }
}
