#include "support_companions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace comptest {

QString program(const QString &name)
{
    return QStringLiteral(PAKMULE_COMPANIONS_DIR "/") + name;
}

QString sourcePath(const QString &relative)
{
    return QStringLiteral(PAKMULE_SOURCE_DIR "/") + relative;
}

QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(dir).relativeFilePath(path);
        if (info.isSymLink()) {
            result[rel] = "-> " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            result[rel] = "<dir>";
        } else {
            QFile f(path);
            QByteArray bytes
                    = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
            if (info.permissions() & QFile::ExeOwner)
                bytes += " mode 0755";
            result[rel] = bytes;
        }
    }
    return result;
}

QMap<QString, QByteArray> files(const QString &dir)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            result[QDir(dir).relativeFilePath(path)] = f.readAll();
    }
    return result;
}

World::World()
{
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("PAKMULE_DOSDEVICES"), mapDir());
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
    QDir().mkpath(mapDir());
}

Result World::run(const QString &name, const QStringList &args) const
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program(name), args);
    Result r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish: ") + p.errorString();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QString World::createDrive(const QString &letter)
{
    const QString home = path(QStringLiteral("drives/") + letter);
    const Result c
            = run(QStringLiteral("svdc.exe"), {QStringLiteral("/create"), letter + u':', home});
    if (c.code != 0) {
        qWarning("svdc /create: %d %s", c.code, qPrintable(c.err));
        return {};
    }
    return QFileInfo(home).canonicalFilePath() + QStringLiteral("/medium");
}

bool World::link(const QString &letter, const QString &target) const
{
    return QFile::link(target, mapDir() + u'/' + letter.toLower() + u':');
}

QByteArray fatImage(const QMap<QString, QByteArray> &content, const QString &scratch)
{
    QDir().mkpath(scratch);
    const QString image = scratch + QStringLiteral("/disk.img");
    QFile::remove(image);
    auto mtool = [](const QString &name, const QStringList &args) {
        QProcess p;
        p.start(QStandardPaths::findExecutable(name), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("%s failed: %s", qPrintable(name), p.readAllStandardError().constData());
            return false;
        }
        return true;
    };
    if (!mtool(QStringLiteral("mformat"),
               {QStringLiteral("-C"), QStringLiteral("-i"), image, QStringLiteral("-f"),
                QStringLiteral("1440"), QStringLiteral("::")}))
        return {};
    QStringList made;
    for (auto it = content.begin(); it != content.end(); ++it) {
        const QStringList parts = it.key().split(u'/');
        for (int i = 1; i < parts.size(); ++i) {
            const QString folder = parts.mid(0, i).join(u'/');
            if (!made.contains(folder)) {
                if (!mtool(QStringLiteral("mmd"),
                           {QStringLiteral("-i"), image, QStringLiteral("::/") + folder}))
                    return {};
                made.append(folder);
            }
        }
        const QString source = scratch + QStringLiteral("/source");
        if (!writeFile(source, it.value())
            || !mtool(QStringLiteral("mcopy"),
                      {QStringLiteral("-i"), image, source, QStringLiteral("::/") + it.key()}))
            return {};
    }
    QFile f(image);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void putWord(QByteArray &bytes, int at, int value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
}

QByteArray loaderImage(const QByteArray &disk, int signature, const QByteArray &comment)
{
    int stored = int(disk.size() / 512);
    while (stored > 1 && disk.mid((stored - 1) * 512, 512).count('\0') == 512)
        --stored;
    const int dataOffset = signature == 0x58 ? 0x200 : 0x28 + int(comment.size()) + 1;
    QByteArray out(dataOffset, '\0');
    out[0] = char(0xAA);
    out[1] = char(signature);
    putWord(out, 0x04, 512);
    putWord(out, 0x18, 80);
    putWord(out, 0x1A, 2);
    putWord(out, 0x1C, 18);
    putWord(out, 0x22, stored);
    if (signature != 0x58) {
        putWord(out, 0x24, comment.isEmpty() ? 0 : 0x28);
        putWord(out, 0x26, dataOffset);
        out.replace(0x28, comment.size(), comment);
    }
    return out + disk.left(stored * 512);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace comptest
