// Start-up of the program, from the process's start to the first paint of its main window on
// the offscreen platform, and its peak resident memory at that moment, each against a bare Qt
// window of the same size started the same way. The two are started in turns so that both see
// the same machine. Prints RESULT lines (see bench/benchutil.h); always exits 0.
//
//   bench_startup [rounds, default 15]
#include "bench/benchutil.h"

#include <filesystem>
#include <string>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Sample
{
    bool ok = false;
    double ms = 0;
    int width = 0, height = 0;
    long rssKb = 0;
};

// Starts `program` with the probe's descriptor as 3 and waits for its report (20 s at most).
Sample startOnce(const std::string &program, const std::vector<std::string> &args,
                 const std::vector<std::string> &env)
{
    Sample s;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return s;
    // Above 3, so that the dup2 onto 3 always makes a new, inherited descriptor.
    int fds[2]
            = {::fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10), ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10)};
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        return s;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    const double t0 = bench::nowMs();
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return s;
    }
    std::string line;
    pollfd p {fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 20000) <= 0)
            break;
        char buf[128];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, size_t(n));
    }
    const double t1 = bench::nowMs();
    ::close(fds[0]);
    if (line.find('\n') == std::string::npos)
        ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (std::sscanf(line.c_str(), "%d %d %ld", &s.width, &s.height, &s.rssKb) == 3) {
        s.ok = true;
        s.ms = t1 - t0;
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const char *const timeFigure = "start-up to first paint vs bare Qt window";
    const char *const rssFigure = "peak RSS after first paint vs bare Qt window";

    std::error_code ec;
    const fs::path here = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const std::string app = (here / "startup_pakmule").string();
    const std::string bare = (here / "startup_bare").string();
    // A folder of its own as the current directory: no settings file of the user's is read.
    std::string tmpl = (fs::temp_directory_path(ec) / "pakmule-bench-startup-XXXXXX").string();
    const char *dir = ::mkdtemp(tmpl.data());
    if (ec || !dir || ::chdir(dir) != 0) {
        bench::notMeasured(timeFigure, "cannot set up a temporary folder");
        return 0;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("PAKMULE_", 0) != 0)
            env.push_back(v);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("PAKMULE_BENCH_REPORT_FD=3");
    env.push_back(std::string("PAKMULE_DOSDEVICES=") + dir + "/dosdevices");

    // The first start of each tells the window's size and fills the caches.
    const Sample first = startOnce(app, {}, env);
    if (!first.ok) {
        bench::notMeasured(timeFigure, "the program did not report its first paint");
        fs::remove_all(dir, ec);
        return 0;
    }
    const std::vector<std::string> size {std::to_string(first.width), std::to_string(first.height)};
    startOnce(bare, size, env);

    std::vector<std::string> withText = size;
    withText.push_back("text");
    std::vector<double> appMs, bareMs, appRss, bareRss, textMs, textRss;
    for (int i = 0; i < rounds; ++i) {
        const Sample a = startOnce(app, {}, env);
        const Sample b = startOnce(bare, size, env);
        const Sample t = startOnce(bare, withText, env);
        if (!a.ok || !b.ok || !t.ok)
            continue;
        textMs.push_back(t.ms);
        textRss.push_back(double(t.rssKb) / 1024);
        appMs.push_back(a.ms);
        bareMs.push_back(b.ms);
        appRss.push_back(double(a.rssKb) / 1024);
        bareRss.push_back(double(b.rssKb) / 1024);
    }
    fs::remove_all(dir, ec);
    if (appMs.empty()) {
        bench::notMeasured(timeFigure, "no round reported its first paint");
        return 0;
    }
    std::printf("start-up, %d x %d window, median of %zu rounds\n", first.width, first.height,
                appMs.size());
    // Not a figure: what any window that draws text pays for the font set-up, for reading the
    // figures against.
    std::printf("  bare window with one line of text: %.3f ms, %.3f MiB\n", bench::median(textMs),
                bench::median(textRss));
    bench::report(timeFigure, bench::median(appMs), bench::median(bareMs), "ms",
                  {bench::GoalKind::Ratio, 1.5});
    bench::report(rssFigure, bench::median(appRss), bench::median(bareRss), "MiB",
                  {bench::GoalKind::Ratio, 1.3});
    return 0;
}
