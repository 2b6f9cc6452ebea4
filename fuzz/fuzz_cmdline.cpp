// The splitting of a parameter text into arguments, on any bytes. A text without quotes splits at
// blanks and tabs only; the arguments of any text, quoted again the way the splitter reads
// quotes, split into the same arguments; and so does any list of arguments (the input cut at NUL
// bytes).

#include "platform/os2/os2host.h"
#include "support_fuzz.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The inverse of the splitter: an argument with a blank, a tab or a quote, or an empty one, goes
// in quotes; backslashes are doubled only where a quote follows them.
std::string quote(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(2 * backslashes + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

std::string join(const std::vector<std::string> &args)
{
    std::string out;
    for (const std::string &a : args)
        out += " " + quote(a);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    const std::vector<std::string> args = os2host::splitCommandLine(text);
    size_t total = 0;
    for (const std::string &a : args)
        total += a.size();
    fuzz::check(total <= text.size(), "the arguments hold more than the text");
    fuzz::check(os2host::splitCommandLine(join(args)) == args,
                "the arguments, quoted again, split differently");

    // Without a quote, backslashes are plain characters and only blanks and tabs count.
    if (text.find('"') == std::string::npos) {
        std::vector<std::string> words;
        for (size_t at = text.find_first_not_of(" \t"); at != std::string::npos;) {
            const size_t end = std::min(text.find_first_of(" \t", at), text.size());
            words.push_back(text.substr(at, end - at));
            at = text.find_first_not_of(" \t", end);
        }
        fuzz::check(args == words, "a text without quotes splits other than at blanks and tabs");
    }

    std::vector<std::string> list;
    for (size_t at = 0; at <= text.size();) {
        const size_t nul = std::min(text.find('\0', at), text.size());
        list.push_back(text.substr(at, nul - at));
        at = nul + 1;
    }
    fuzz::check(os2host::splitCommandLine(join(list)) == list,
                "a quoted list of arguments splits differently");
    return 0;
}
