// Pieces shared between the areas of the OS layer; not part of its interface.
#pragma once

#include "platform/os2/asciicase.h"
#include "platform/os2/os2.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace os2internal {

using os2host::asciiUpper;
using os2host::equalsNoCase;

inline bool isDrivePath(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' && os2host::isAsciiLetter(path[0]);
}

struct Queue;

// Checks a queue name ("\QUEUES\..."), and gives the form under which names compare equal.
APIRET normaliseQueueName(PCSZ name, std::string &normalised);

// The queue open under that (normalised) name in this process, if any.
std::weak_ptr<Queue> findOpenQueue(const std::string &normalised);

// Appends an element whose data (copied here) the reader frees with DosFreeMem. False when the
// queue has been closed meanwhile; the element is then dropped.
bool writeElement(const std::weak_ptr<Queue> &queue, ULONG request, const void *data, ULONG size,
                  BYTE priority);

// One block of the session log: the open log (-1 when there is none) and where the program's
// output began in it.
struct LogBlock
{
    int fd = -1;
    long long start = 0;
    bool cut = false;
    std::string tag;
};

// Names a session in the log ("[pid:id]", "-" for no id): two copies of the program may write
// into the same log.
std::string sessionTag(ULONG id);
// Opens the log at path (moving a full one aside first) and writes a block's first line: the
// time, the tag, "start" and the command line, each argument quoted. Never fails: without a
// log the block has fd -1.
LogBlock beginLogBlock(const std::string &path, const std::string &tag,
                       const std::vector<std::string> &commandLine);
// Cuts the block's output back to its limit when the program has written more.
void limitLogBlock(LogBlock &block);
// Writes the block's last line: the time, the tag and end ("exit code 3", "killed by signal
// 11 (SEGV)", "not started: ..."); closes the log.
void endLogBlock(LogBlock &block, const std::string &end);
// The last line's text for a process's end as waitid reported it.
std::string endText(int siCode, int siStatus);
// The last line's text for a session that did not start: the code and errno's description.
std::string notStartedText(APIRET rc, int err);

} // namespace os2internal
