#include "platform/os2/os2host.h"

namespace os2host {

std::vector<std::string> splitCommandLine(std::string_view inputs)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false; // an argument has begun, possibly an empty quoted one
    bool quoted = false;
    size_t i = 0;
    while (i < inputs.size()) {
        const char c = inputs[i];
        if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) {
                args.push_back(std::move(current));
                current.clear();
                inArg = false;
            }
            ++i;
            continue;
        }
        inArg = true;
        if (c == '\\') {
            size_t n = 0;
            while (i < inputs.size() && inputs[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < inputs.size() && inputs[i] == '"') {
                // 2n backslashes and a quote: n backslashes, the quote groups;
                // 2n+1: n backslashes and a literal quote.
                current.append(n / 2, '\\');
                if (n % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    if (inArg)
        args.push_back(std::move(current));
    return args;
}

} // namespace os2host
