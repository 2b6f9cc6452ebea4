// The OS/2 Control Program calls that this program uses, implemented on POSIX.
// Names, types, constants and result codes follow the calls' published behaviour.
#pragma once

#include <cstdint>

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t BYTE;
typedef unsigned char UCHAR;
typedef char CHAR;
typedef uint32_t BOOL32;
typedef ULONG APIRET;
typedef ULONG PID;
typedef ULONG TID;
typedef ULONG HQUEUE;
typedef ULONG HDIR;
typedef ULONG HEV;
typedef ULONG *PULONG;
typedef USHORT *PUSHORT;
typedef BYTE *PBYTE;
typedef UCHAR *PUCHAR;
typedef char *PSZ;
typedef const char *PCSZ;
typedef void *PVOID;
typedef void **PPVOID;
typedef PID *PPID;
typedef HQUEUE *PHQUEUE;
typedef HDIR *PHDIR;

// Result codes.
enum : APIRET {
    NO_ERROR = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_BAD_ENVIRONMENT = 10,
    ERROR_INVALID_ACCESS = 12,
    ERROR_INVALID_DRIVE = 15,
    ERROR_NO_MORE_FILES = 18,
    ERROR_NOT_READY = 21,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_HANDLE_DISK_FULL = 39,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INTERRUPT = 95,
    ERROR_BROKEN_PIPE = 109,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_DISK_FULL = 112,
    ERROR_INVALID_NAME = 123,
    ERROR_INVALID_LEVEL = 124,
    ERROR_BAD_EXE_FORMAT = 193,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_INVALID_PDELTA = 304,
    ERROR_INVALID_SCOPE = 305,
    ERROR_INVALID_PCLASS = 307,
    ERROR_INVALID_THREADID = 309,
    ERROR_QUE_DUPLICATE = 332,
    ERROR_QUE_ELEMENT_NOT_EXIST = 333,
    ERROR_QUE_NO_MEMORY = 334,
    ERROR_QUE_INVALID_NAME = 335,
    ERROR_QUE_INVALID_HANDLE = 337,
    ERROR_QUE_EMPTY = 342,
    ERROR_SMG_SESSION_NOT_FOUND = 369,
    ERROR_SMG_INVALID_RELATED_OPT = 455,
    ERROR_SMG_INVALID_SESSION_ID = 460,
    ERROR_INVALID_ADDRESS = 487,
};

// Session start record.
struct STARTDATA
{
    USHORT Length;
    USHORT Related;
    USHORT FgBg;
    USHORT TraceOpt;
    PSZ PgmTitle;
    PSZ PgmName;
    PBYTE PgmInputs;
    PBYTE TermQ;
    PBYTE Environment;
    USHORT InheritOpt;
    USHORT SessionType;
    PSZ IconFile;
    ULONG PgmHandle;
    USHORT PgmControl;
    USHORT InitXPos;
    USHORT InitYPos;
    USHORT InitXSize;
    USHORT InitYSize;
    USHORT Reserved;
    PSZ ObjectBuffer;
    ULONG ObjectBuffLen;
};
typedef STARTDATA *PSTARTDATA;

// The record's length as the published 32-bit layout counts it: every field present.
constexpr USHORT STARTDATA_FULL_LENGTH = 60;

enum : USHORT {
    SSF_RELATED_INDEPENDENT = 0,
    SSF_RELATED_CHILD = 1,
    SSF_FGBG_FORE = 0,
    SSF_FGBG_BACK = 1,
    SSF_TRACEOPT_NONE = 0,
    SSF_INHERTOPT_SHELL = 0,
    SSF_INHERTOPT_PARENT = 1,
    SSF_TYPE_DEFAULT = 0,
    SSF_CONTROL_VISIBLE = 0x0000,
    SSF_CONTROL_INVISIBLE = 0x0001,
    SSF_CONTROL_MAXIMIZE = 0x0002,
    SSF_CONTROL_MINIMIZE = 0x0004,
    SSF_CONTROL_NOAUTOCLOSE = 0x0008,
    SSF_CONTROL_SETPOS = 0x8000,
};

// DosStopSession scopes.
enum : ULONG { STOP_SESSION_SPECIFIED = 0, STOP_SESSION_ALL = 1 };

// Queues.
struct REQUESTDATA
{
    PID pid;
    ULONG ulData;
};
typedef REQUESTDATA *PREQUESTDATA;

enum : ULONG {
    QUE_FIFO = 0,
    QUE_LIFO = 1,
    QUE_PRIORITY = 2,
    QUE_NOCONVERT_ADDRESS = 0,
    QUE_CONVERT_ADDRESS = 4,
};
enum : BOOL32 { DCWW_WAIT = 0, DCWW_NOWAIT = 1 };

// File find.
struct FDATE
{
    USHORT value; // day:5 month:4 year-1980:7
};
struct FTIME
{
    USHORT value; // twosecs:5 minutes:6 hours:5
};

constexpr ULONG CCHMAXPATHCOMP = 256;
constexpr ULONG CCHMAXPATH = 260;

struct FILEFINDBUF3
{
    ULONG oNextEntryOffset;
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    UCHAR cchName;
    CHAR achName[CCHMAXPATHCOMP];
};
typedef FILEFINDBUF3 *PFILEFINDBUF3;

constexpr HDIR HDIR_SYSTEM = 1;
constexpr HDIR HDIR_CREATE = 0xFFFFFFFFu;
constexpr ULONG FIL_STANDARD = 1;

enum : ULONG {
    FILE_NORMAL = 0x0000,
    FILE_READONLY = 0x0001,
    FILE_HIDDEN = 0x0002,
    FILE_SYSTEM = 0x0004,
    FILE_DIRECTORY = 0x0010,
    FILE_ARCHIVED = 0x0020,
    // "Must have" bits: an entry is returned only when it has every attribute named here.
    MUST_HAVE_READONLY = FILE_READONLY << 8,
    MUST_HAVE_HIDDEN = FILE_HIDDEN << 8,
    MUST_HAVE_SYSTEM = FILE_SYSTEM << 8,
    MUST_HAVE_DIRECTORY = FILE_DIRECTORY << 8,
    MUST_HAVE_ARCHIVED = FILE_ARCHIVED << 8,
};

// Priorities.
enum : ULONG {
    PRTYS_PROCESS = 0,
    PRTYS_PROCESSTREE = 1,
    PRTYS_THREAD = 2,
    PRTYC_NOCHANGE = 0,
    PRTYC_IDLETIME = 1,
    PRTYC_REGULAR = 2,
    PRTYC_TIMECRITICAL = 3,
    PRTYC_FOREGROUNDSERVER = 4,
};
constexpr LONG PRTYD_MINIMUM = -31;
constexpr LONG PRTYD_MAXIMUM = 31;

// The result word of a session's termination element (after the session's id): the program's
// exit code, 0 to 255; SESSION_SIGNALLED plus the signal's number when a signal ended it;
// SESSION_END_UNKNOWN when its end could not be learned.
constexpr USHORT SESSION_SIGNALLED = 0x100;
constexpr USHORT SESSION_END_UNKNOWN = 0xFFFF;

// Sessions. PgmName is resolved to an absolute path first: a bare name on PATH (never the
// current directory), a drive path ("E:\x.exe") through the drive map. Never through a shell.
APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid);
// Ends child sessions of this process. STOP_SESSION_ALL also refuses further child starts,
// which is what a program does while it ends.
APIRET DosStopSession(ULONG scope, ULONG idSession);

// Termination queues; names are unique across the user's running processes.
APIRET DosCreateQueue(PHQUEUE phq, ULONG priority, PCSZ pszName);
APIRET DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, ULONG element,
                    BOOL32 wait, PBYTE ppriority, HEV hsem);
APIRET DosCloseQueue(HQUEUE hq);
APIRET DosFreeMem(PVOID pb);

// Directory search.
APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames);
APIRET DosFindClose(HDIR hDir);

// Drives: bit 0 of *plogical is A:, bit 1 B:, ...
APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical);

// Scheduling. For PRTYS_THREAD, id is a thread id returned by os2host::currentThreadId()
// (0: the calling thread).
APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG id);
APIRET DosSleep(ULONG msec);
