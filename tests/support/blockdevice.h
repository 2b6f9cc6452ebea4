// Real block devices for the tests of a real diskette drive: loop devices (root only) over
// files of a diskette's size or any other, and over a diskette with bad sectors: a file of
// the FUSE file system faultydisk, whose reads and writes fail or come back wrong where the
// test says (tests/support/faultydisk.cpp).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// A loop device over a file, detached when this goes.
class LoopDevice
{
public:
    explicit LoopDevice(const QString &file, bool readOnly = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    // Empty when it is there; else why not.
    QString error() const { return m_error; }
    QString path() const { return m_path; }
    // Everything on it now, read from the device.
    QByteArray contents() const;
    // Takes the size of its file again, after the file has been made longer or shorter.
    bool resize();

private:
    QString m_path;
    QString m_error;
};

// The file system faultydisk mounted on `dir`/mnt for as long as this lives: one file, disk(),
// of `bytes` zeros, whose faults setFaults() sets.
class FaultyDisk
{
public:
    FaultyDisk(const QString &dir, qint64 bytes);
    ~FaultyDisk();
    FaultyDisk(const FaultyDisk &) = delete;
    FaultyDisk &operator=(const FaultyDisk &) = delete;

    QString error() const { return m_error; }
    QString disk() const { return m_mount + QStringLiteral("/disk"); }
    // The faults from now on, one a line: "read SECTOR TIMES", "write SECTOR TIMES",
    // "flip SECTOR TIMES" (TIMES 0: always), "stall SECTOR SECONDS" (once); an empty text for
    // none.
    bool setFaults(const QString &lines);
    // The faults that requests have met since the last call, one a line ("read 17").
    QStringList met();

private:
    QString m_mount;
    QString m_control;
    QString m_error;
    qint64 m_pid = 0;
};

// What a test killed before its end left under the scratch folder: mounts are taken away and
// loop devices over its files detached.
void sweepBlockDevices();

// Whether the tests run as root, which loop devices and mounts need; else why not.
QString needsRoot();

} // namespace testsupport
