#include "platform/os2/os2host.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

bool isGap(char c)
{
    return c == ' ' || c == '\t';
}

// Whether a name on disk is the pattern: its literal texts in order, each gap between them
// one or more blanks or tabs.
bool matchesGaps(std::string_view name, const std::vector<std::string> &parts)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (name.empty() || !isGap(name.front()))
                return false;
            while (!name.empty() && isGap(name.front()))
                name.remove_prefix(1);
        }
        if (name.substr(0, parts[i].size()) != parts[i])
            return false;
        name.remove_prefix(parts[i].size());
    }
    return name.empty();
}

} // namespace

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

std::vector<std::string> pathsWithGaps(const std::vector<std::string> &pieces)
{
    // The components of the path, each as its literal texts between gaps.
    std::vector<std::vector<std::string>> components(1, std::vector<std::string>(1));
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            components.back().emplace_back();
        for (const char c : pieces[i]) {
            if (c == '/')
                components.emplace_back(1);
            else
                components.back().back() += c;
        }
    }
    const bool absolute = !pieces.empty() && !pieces[0].empty() && pieces[0][0] == '/';
    // A leading "/" and "//" leave components without a name.
    components.erase(std::remove(components.begin(), components.end(), std::vector<std::string>(1)),
                     components.end());
    std::vector<std::string> found;
    if (components.empty())
        return found;
    // Depth first through the folders whose names match, component by component.
    std::vector<std::pair<std::string, size_t>> todo {{absolute ? "/" : "", 0}};
    while (!todo.empty() && found.size() < 2) {
        const auto [folder, component] = todo.back();
        todo.pop_back();
        const std::vector<std::string> &parts = components[component];
        std::vector<std::string> names;
        if (parts.size() == 1) {
            names.push_back(parts[0]);
        } else if (DIR *dir = opendir(folder.empty() ? "." : folder.c_str())) {
            while (const dirent *e = readdir(dir)) {
                if (matchesGaps(e->d_name, parts))
                    names.emplace_back(e->d_name);
            }
            closedir(dir);
        }
        for (const std::string &name : names) {
            const std::string path
                    = folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0)
                continue;
            if (component + 1 == components.size()) {
                if (S_ISREG(st.st_mode))
                    found.push_back(path);
            } else if (S_ISDIR(st.st_mode)) {
                todo.emplace_back(path, component + 1);
            }
        }
    }
    return found;
}

} // namespace os2host
