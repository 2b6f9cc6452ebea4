/*
 * Holds the process-wide configuration in a single store that is created on first use and guarded
 * by one mutex. Readers get copies made under the lock, so a later change does not affect a value
 * already fetched.
 */
#include "platform/os2/hostconfig.h"

#include <mutex>

namespace os2host {

namespace {

struct Store
{
    std::mutex mutex;
    HostConfig config;
};

Store &store()
{
    // Never destroyed: the session thread may still read it while the program exits.
    static Store *s = new Store;
    return *s;
}

// The member pointer selects the field. The returned copy is complete before the lock is released.
template<class T>
T get(T HostConfig::*field)
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    return s.config.*field;
}

template<class T>
void set(T HostConfig::*field, T value)
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    s.config.*field = std::move(value);
}

} // namespace

// Takes all fields under one lock; separate getter calls could mix values from before and after a
// change.
HostConfig hostConfig()
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    return s.config;
}

// Replaces every field, so those left unset in `config` return to their defaults.
void setHostConfig(HostConfig config)
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    s.config = std::move(config);
}

std::string driveMapDir()
{
    return get(&HostConfig::driveMapDir);
}

void setDriveMapDir(std::string dir)
{
    set(&HostConfig::driveMapDir, std::move(dir));
}

std::string sessionLogPath()
{
    return get(&HostConfig::sessionLogPath);
}

void setSessionLogPath(std::string path)
{
    set(&HostConfig::sessionLogPath, std::move(path));
}

std::vector<std::string> programDirs()
{
    return get(&HostConfig::programDirs);
}

void setProgramDirs(std::vector<std::string> dirs)
{
    set(&HostConfig::programDirs, std::move(dirs));
}

std::string queueLockPrefix()
{
    return get(&HostConfig::queueLockPrefix);
}

std::string programName()
{
    return get(&HostConfig::programName);
}

} // namespace os2host
