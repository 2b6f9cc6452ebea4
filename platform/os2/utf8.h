// File names on this host are bytes, mostly UTF-8. What reads them as text, or writes them
// into a log, asks here which bytes are well-formed UTF-8 and which are not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os2host {

// The length of the well-formed UTF-8 sequence that begins at `at`, or 0 when the byte there
// begins none: a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, or a sequence cut short.
size_t utf8SequenceAt(std::string_view bytes, size_t at);

// The text with every byte that is not part of well-formed UTF-8, and every control byte,
// written as \xNN, so that a log line shows a name's bytes exactly and stays on its line.
// Tabs and line breaks are written \t and \n.
std::string escapedForLog(std::string_view text);

} // namespace os2host
