// The one way the tests drop privileges: the launcher's step --no-privileges, after which file
// modes hold for a program also when the tests run as root, while it still enters the
// folders only its user may enter (a checkout in /root). Header only: it needs the launcher's
// path, PAKMULE_LAUNCH, which each test target is given.
#pragma once

#include <QStringList>

namespace testsupport {

// The launcher's exit code when a step cannot be done here: the test skips.
constexpr int LaunchNotPossible = 91;

// The command line that runs `program` (a program and its arguments; none for a wrapper that
// a program is appended to) without privileges, after the launcher's further `steps`.
inline QStringList withoutPrivileges(const QStringList &program = {}, const QStringList &steps = {})
{
    return QStringList {QStringLiteral(PAKMULE_LAUNCH), QStringLiteral("--no-privileges")} + steps
            + QStringList {QStringLiteral("--")} + program;
}

} // namespace testsupport
