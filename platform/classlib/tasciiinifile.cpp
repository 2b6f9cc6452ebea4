#include "tasciiinifile.h"

#include "platform/os2/asciicase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char CtrlZ = 0x1A;
constexpr qsizetype MaxLine = 255;

// Lines and texts are cut at 255 characters. The store keeps the file's bytes; a character is
// one UTF-8 sequence, the program's own encoding, or a single byte where the bytes are no UTF-8
// (a file from another code page). A cut never splits a sequence.
class TCharCut
{
public:
    // Whether the next byte of the text stays.
    bool keep(unsigned char byte)
    {
        if (m_continuations > 0 && (byte & 0xC0) == 0x80) {
            --m_continuations;
            return m_keeping;
        }
        m_keeping = m_chars < MaxLine;
        if (m_keeping)
            ++m_chars;
        m_continuations = byte >= 0xC2 && byte <= 0xDF ? 1
                : byte >= 0xE0 && byte <= 0xEF         ? 2
                : byte >= 0xF0 && byte <= 0xF4         ? 3
                                                       : 0;
        return m_keeping;
    }

private:
    qsizetype m_chars = 0;
    int m_continuations = 0;
    bool m_keeping = true;
};

const QString TrueText = QStringLiteral("True");
const QString FalseText = QStringLiteral("False");

EError openError()
{
    return EError(QStringLiteral("Cannot open ini-file."));
}

EError writeError(const QString &path, const QString &reason)
{
    return EError(QStringLiteral("Cannot write ini-file %1: %2")
                          .arg(QDir::toNativeSeparators(path), reason));
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// An advisory lock on the whole file, between the readers of this class (shared) and a rewrite
// in place (exclusive), so that a reader never sees a file half rewritten. It is waited for a
// short while at most: a lock that some other program keeps must not hold up the end of this
// one, which a logout waits for.
class TFileLock
{
public:
    TFileLock(int fd, int operation)
    {
        for (int tries = 0; tries < 200; ++tries) {
            if (::flock(fd, operation | LOCK_NB) == 0) {
                m_fd = fd;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return; // no locks on this file system: go on without
            QThread::msleep(10);
        }
    }
    ~TFileLock()
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
    }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;

private:
    int m_fd = -1;
};

// For a file in a folder where no new file can be made. The room a longer text needs is taken
// first, so that a full disk stops the rewrite before anything is overwritten.
void rewriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        throw writeError(path, file.errorString());
    if (file.isSequential())
        throw writeError(path, QStringLiteral("not a regular file"));
    const int fd = file.handle();
    const TFileLock lock(fd, LOCK_EX);
    const qint64 old = file.size();
    if (bytes.size() > old) {
        int err;
        while ((err = ::posix_fallocate(fd, old, bytes.size() - old)) == EINTR) { }
        if (err != 0)
            throw writeError(path, errnoText(err));
    }
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            throw writeError(path, file.errorString());
        done += n;
    }
    if (!file.resize(bytes.size()))
        throw writeError(path, file.errorString());
    if (::fsync(fd) != 0)
        throw writeError(path, errnoText(errno));
}

// Deletes the file that the start-up's test made, unless another copy of the program has put
// its saved file under that name meanwhile.
void removeTestFile(QFile &made)
{
    struct stat mine
    {
    };
    const bool known = ::fstat(made.handle(), &mine) == 0;
    made.close();
    struct stat named
    {
    };
    if (known
        && (::stat(QFile::encodeName(made.fileName()).constData(), &named) != 0
            || named.st_ino != mine.st_ino || named.st_dev != mine.st_dev))
        return;
    made.remove();
}

// The name made absolute against the current folder. When that folder has been removed, its
// name cannot be had the usual way; the name it had (for messages) comes from the system.
QString absoluteName(const QString &fileName, bool &folderGone)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    folderGone = QDir::isRelativePath(path);
    if (!folderGone)
        return path;
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/cwd", buf, sizeof buf - 1);
    QString dir = n > 0 ? QFile::decodeName(QByteArray(buf, n)) : QString();
    dir.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
    return dir.isEmpty() ? fileName : dir + u'/' + fileName;
}

std::u16string_view units(const QString &s)
{
    return {reinterpret_cast<const char16_t *>(s.constData()), size_t(s.size())};
}

// Names match regardless of the case of A-Z only; QString's case folding would also fold
// accented letters, which must stay distinct.
bool sameName(const QString &a, const QString &b)
{
    return os2host::equalsNoCase(units(a), units(b));
}

QString foldName(const QString &s)
{
    return QString::fromStdU16String(os2host::caseKey(units(s)));
}

QString trimSpaces(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b) == u' ')
        ++b;
    while (e > b && s.at(e - 1) == u' ')
        --e;
    return s.mid(b, e - b).toString();
}

// A line end or Ctrl-Z in a written text would split or end the file when it is read again.
QString storedText(const QString &s)
{
    qsizetype end = s.size();
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\r' || c == u'\n' || c == QChar(CtrlZ)) {
            end = i;
            break;
        }
    }
    const QByteArray bytes = s.left(end).toLatin1();
    TCharCut cut;
    qsizetype kept = 0;
    while (kept < bytes.size() && cut.keep(uchar(bytes.at(kept))))
        ++kept;
    return QString::fromLatin1(bytes.left(kept));
}

bool parseNumber(const QString &value, int32_t &out)
{
    const QString trimmed = trimSpaces(value);
    QStringView s = trimmed;
    bool negative = false;
    int base = 10;
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+' || s.front() == u'$')) {
        negative = s.front() == u'-';
        base = s.front() == u'$' ? 16 : 10;
        s = s.mid(1);
    }
    if (s.isEmpty())
        return false;
    const int64_t limit = negative ? int64_t(std::numeric_limits<int32_t>::max()) + 1
                                   : std::numeric_limits<int32_t>::max();
    int64_t v = 0;
    for (const QChar qc : s) {
        const char16_t c = qc.unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > limit)
            return false;
    }
    out = int32_t(negative ? -v : v);
    return true;
}

} // namespace

TAsciiIniFile::TAsciiIniFile(const QString &fileName, TOpen mode)
    : m_fileName(fileName), m_path(absoluteName(fileName, m_folderGone))
{
    if (mode == TOpen::Load)
        openForLoad();
    else
        openForUpdate();
}

TAsciiIniFile::~TAsciiIniFile()
{
    if (m_changed && !m_closed)
        qWarning("The changes to the settings file %s were not saved.",
                 qPrintable(QDir::toNativeSeparators(m_path)));
}

void TAsciiIniFile::openForLoad()
{
    // Another copy of the program may make the file between the two steps below (its save, or
    // its own start-up's test); that is looked at again, a few times.
    for (int tries = 0; tries < 10; ++tries) {
        QFile file(m_path);
        if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
            // A pipe or device would never end or cannot be replaced by a save.
            if (file.isSequential() || !load(file))
                throw openError();
            return;
        }
        // Missing or not writable: the store starts empty if the file could be created.
        const QFileInfo before(m_path);
        const bool wasThere = before.exists() || before.isSymLink();
        QFile created(m_path);
        if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            removeTestFile(created);
            return;
        }
        if (wasThere || !QFileInfo::exists(m_path))
            break;
    }
    throw openError();
}

void TAsciiIniFile::openForUpdate()
{
    // A file that is gone (or a link to nowhere) holds nothing to keep.
    const QFileInfo info(m_path);
    if (!info.exists())
        return;
    if (!info.isFile())
        throw writeError(m_path, QStringLiteral("not a regular file"));
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(m_path))
            return;
        throw writeError(m_path, file.errorString());
    }
    if (!load(file))
        throw writeError(m_path, file.errorString());
}

bool TAsciiIniFile::load(QFile &file)
{
    // Waits while another copy of the program rewrites the file in place.
    const TFileLock lock(file.handle(), LOCK_SH);
    qsizetype current = -1;
    QByteArray line;
    line.reserve(4 * MaxLine);
    TCharCut cut;

    auto addLine = [&] {
        cut = TCharCut();
        if (line.isEmpty())
            return;
        const QString s = QString::fromLatin1(line);
        line.clear();
        const QChar first = s.front();
        if (first == u'[') {
            const qsizetype close = s.indexOf(u']', 1);
            const QString name = close < 0 ? s.mid(1) : s.mid(1, close - 1);
            current = sectionForWrite(name);
            return;
        }
        if (first == u'#' || first == u'%' || first == u';')
            return;
        if (current < 0)
            current = sectionForWrite(QString());
        const qsizetype eq = s.indexOf(u'=');
        Entry e;
        if (eq < 0) {
            e.name = trimSpaces(s);
        } else {
            e.name = trimSpaces(QStringView(s).left(eq));
            e.value = trimSpaces(QStringView(s).mid(eq + 1));
        }
        m_sections[current].entries.append(std::move(e));
    };

    // Read in blocks: only the first 255 characters of a line are kept, so a file of one huge
    // line costs no memory.
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (bool ended = false; !ended;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (const char c : QByteArrayView(block.constData(), n)) {
            if (c == CtrlZ) {
                ended = true;
                break;
            }
            // CR LF gives an empty line between, and empty lines are skipped.
            if (c == '\r' || c == '\n')
                addLine();
            else if (cut.keep(uchar(c)))
                line.append(c);
        }
    }
    addLine();
    return true;
}

const TAsciiIniFile::Section *TAsciiIniFile::findSection(const QString &name) const
{
    const auto it = m_sectionIndex.constFind(foldName(name));
    return it == m_sectionIndex.cend() ? nullptr : &m_sections.at(*it);
}

qsizetype TAsciiIniFile::sectionForWrite(const QString &name)
{
    const QString key = foldName(name);
    const auto it = m_sectionIndex.constFind(key);
    if (it != m_sectionIndex.cend())
        return *it;
    m_sections.append(Section {name, {}});
    m_sectionIndex.insert(key, m_sections.size() - 1);
    return m_sections.size() - 1;
}

const QString *TAsciiIniFile::findValue(const QString &section, const QString &key) const
{
    const Section *s = findSection(storedText(section));
    if (!s)
        return nullptr;
    const QString name = storedText(key);
    for (const Entry &e : s->entries) {
        if (sameName(e.name, name))
            return &e.value;
    }
    return nullptr;
}

QString TAsciiIniFile::ReadText(const QString &section, const QString &key,
                                const QString &def) const
{
    const QString *v = findValue(section, key);
    return v ? *v : def;
}

int32_t TAsciiIniFile::ReadNumber(const QString &section, const QString &key, int32_t def) const
{
    const QString *v = findValue(section, key);
    int32_t n;
    return v && parseNumber(*v, n) ? n : def;
}

bool TAsciiIniFile::ReadFlag(const QString &section, const QString &key, bool def) const
{
    const QString *v = findValue(section, key);
    if (!v)
        return def;
    const QString t = trimSpaces(*v);
    if (sameName(t, TrueText))
        return true;
    if (sameName(t, FalseText))
        return false;
    return def;
}

void TAsciiIniFile::WriteText(const QString &section, const QString &key, const QString &value)
{
    // After Close() the contents are gone; saving them now would wipe the file.
    if (m_closed)
        throw EError(QStringLiteral("The ini-file %1 is closed.").arg(m_fileName));
    m_changed = true;
    Section &s = m_sections[sectionForWrite(storedText(section))];
    const QString name = storedText(key);
    for (Entry &e : s.entries) {
        if (sameName(e.name, name)) {
            e.value = storedText(value);
            return;
        }
    }
    s.entries.append(Entry {name, storedText(value)});
}

void TAsciiIniFile::WriteNumber(const QString &section, const QString &key, int32_t value)
{
    WriteText(section, key, QString::number(value));
}

void TAsciiIniFile::WriteFlag(const QString &section, const QString &key, bool value)
{
    WriteText(section, key, value ? TrueText : FalseText);
}

QByteArray TAsciiIniFile::serialize() const
{
    QByteArray out;
    for (const Section &s : m_sections) {
        if (s.name.isEmpty()) {
            // Nothing reads an empty block without a header back; leaving it out keeps a
            // second save the same as the first.
            if (s.entries.isEmpty())
                continue;
            // A "[]" header read after another section opens the unnamed section there;
            // without the header its entries would join the section written before them.
            if (!out.isEmpty())
                out += "[]\r\n\r\n";
        } else {
            out += '[' + s.name.toLatin1() + "]\r\n\r\n";
        }
        for (const Entry &e : s.entries)
            out += e.name.toLatin1() + '=' + e.value.toLatin1() + "\r\n";
        out += "\r\n";
    }
    return out;
}

void TAsciiIniFile::Save()
{
    if (!m_changed)
        return;

    const QString target = m_path;
    // Not made again elsewhere: a new folder of the same name is not the one the user meant.
    if (m_folderGone)
        throw writeError(target, QStringLiteral("the folder no longer exists"));
    // QSaveFile writes a link's target and keeps the link; the target must be a plain file
    // (replacing a device or a pipe by a file is not what the user asked for).
    const QFileInfo info(target);
    if (info.exists() && !info.isFile())
        throw writeError(target, QStringLiteral("not a regular file"));

    // Unbuffered, because commit() does not notice a failed flush of the buffer (QTBUG-75077)
    // and would rename a cut-off file over the old one. QSaveFile's own direct-write fallback
    // is not used: it empties the file before it writes, with no lock against a second copy.
    const QByteArray bytes = serialize();
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // No new file can be made beside it (a folder the user may not write): a file that is
        // there is rewritten where it stands.
        if (!info.exists())
            throw writeError(target, file.errorString());
        rewriteInPlace(target, bytes);
        m_changed = false;
        return;
    }
    for (qsizetype done = 0; done < bytes.size();) {
        // A short write is followed by one that reports why.
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            throw writeError(target, reason);
        }
        done += n;
    }
    if (!file.commit())
        throw writeError(target, file.errorString());
    m_changed = false;
}

void TAsciiIniFile::Close()
{
    if (m_closed)
        return;
    const auto release = qScopeGuard([this] {
        m_sections.clear();
        m_sectionIndex.clear();
        m_changed = false;
        m_closed = true;
    });
    Save();
}
