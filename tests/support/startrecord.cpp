/*
 * Fills a STARTDATA and starts a session from it with DosStartSession. The pointers in sd lead
 * into byte arrays of the same object, so the object must outlive their use, and whoever changes
 * an array must set its pointer again, as setTitle() and setEnvironment() do.
 */
#include "tests/support/startrecord.h"

namespace testsupport {

StartRecord::StartRecord(const QByteArray &program, const QByteArray &parameters,
                         const QByteArray &queue, USHORT related, USHORT control)
    : name(program), inputs(parameters), termQ(queue)
{
    sd.Length = STARTDATA_FULL_LENGTH;
    sd.Related = related;
    sd.FgBg = related == SSF_RELATED_CHILD ? SSF_FGBG_BACK : SSF_FGBG_FORE;
    sd.TraceOpt = SSF_TRACEOPT_NONE;
    sd.PgmTitle = title.data();
    sd.PgmName = name.data();
    // Null and empty differ: a null array gives a null pointer, an empty one a pointer to an empty
    // string.
    sd.PgmInputs = inputs.isNull() ? nullptr : reinterpret_cast<PBYTE>(inputs.data());
    sd.TermQ = termQ.isNull() ? nullptr : reinterpret_cast<PBYTE>(termQ.data());
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    sd.SessionType = SSF_TYPE_DEFAULT;
    sd.PgmControl = control;
    sd.ObjectBuffer = object;
    sd.ObjectBuffLen = sizeof object;
}

void StartRecord::setTitle(const QByteArray &text)
{
    title = text;
    sd.PgmTitle = title.data();
}

void StartRecord::setEnvironment(const QList<QByteArray> &vars)
{
    environment.clear();
    // Each variable ends in a NUL and one more closes the block: A=1 and B=2 become A=1\0B=2\0\0.
    for (const QByteArray &v : vars)
        environment += v + '\0';
    environment += '\0';
    sd.Environment = reinterpret_cast<PBYTE>(environment.data());
}

APIRET StartRecord::start(ULONG *session, PID *pid)
{
    ULONG s = 0;
    PID p = 0;
    const APIRET rc = DosStartSession(&sd, &s, &p);
    if (session)
        *session = s;
    if (pid)
        *pid = p;
    return rc;
}

CommandRecord::CommandRecord(const QByteArray &program, const QByteArray &parameters)
    : StartRecord(program, parameters)
{
    setTitle("Extract Virtual Disk");
}

} // namespace testsupport
