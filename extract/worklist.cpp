#include "extract/worklist.h"

#include "extract/extraction.h"
#include "platform/os2/os2.h"

#include <QFile>
#include <QStringList>

QString LastPath;

QString RemainingCountText(int count)
{
    return QString::asprintf("%.2d", count);
}

QString FolderTooLongText(const QString &dir)
{
    // The folder as the user knows it, without its closing separator.
    const QString shown = dir.size() > 1 && dir.endsWith(u'/') ? dir.chopped(1) : dir;
    return joinText(QStringLiteral("Folder path too long to search (%1 characters, at most %2): ")
                            .arg(textLength(shown))
                            .arg(MaxFolderLength - 1),
                    shown);
}

QString DirectoryPart(const QString &fileName)
{
    return fileName.left(fileName.lastIndexOf(u'/') + 1);
}

namespace {

// The entry of a file found in `folder`. Names in plain ASCII, the usual kind, are copied as
// they are, without decoding them first into a text of their own.
QString entryText(const QString &folder, const FILEFINDBUF3 &found)
{
    const char *name = found.achName;
    const qsizetype length = found.cchName;
    qsizetype i = 0;
    while (i < length && uchar(name[i]) < 0x80)
        ++i;
    if (i < length)
        return joinText(folder, QFile::decodeName(QByteArray::fromRawData(name, length)));
    QString text;
    text.reserve(folder.size() + length);
    text.append(folder);
    text.append(QLatin1StringView(name, length));
    return cutText(text);
}

} // namespace

void FindImages(TWorkWindow &w)
{
    const std::optional<QString> chosen = w.ChooseImageFile(LastPath);
    if (!chosen)
        return;
    const QString folder = DirectoryPart(*chosen);
    // The pattern must hold the folder within the 255 characters; a cut one finds nothing.
    if (textLength(folder) > MaxFolderLength) {
        w.ShowStatus(FolderTooLongText(folder));
        return;
    }
    LastPath = folder;

    // Every plain file of the directory, also read-only, hidden and archived ones.
    char pattern[CCHMAXPATH * 4];
    copyToBuffer(pattern, sizeof pattern, joinText(LastPath, QStringLiteral("*.*")));
    QStringList names;
    FILEFINDBUF3 found;
    HDIR dir = HDIR_CREATE;
    ULONG count = 1;
    APIRET rc = DosFindFirst(pattern, &dir, FILE_READONLY | FILE_HIDDEN | FILE_ARCHIVED, &found,
                             sizeof found, &count, FIL_STANDARD);
    while (rc == NO_ERROR) {
        names.append(entryText(LastPath, found));
        count = 1;
        rc = DosFindNext(dir, &found, sizeof found, &count);
    }
    DosFindClose(dir);

    w.AddImages(names);
    w.SetFindEnabled(false);
    // A run that Reset cancelled may still wait for its command: a click would do nothing.
    w.SetExtractEnabled(!ExtractionRunning());
    w.ShowCount(RemainingCountText(w.ImageCount()));
    w.SetListColor(clHighLightText);
}

void ResetImages(TWorkWindow &w)
{
    // A run under way ends once its command has; the lamp shows that command till then.
    const bool running = CancelExtraction();
    w.ClearImages();
    w.SetFindEnabled(true);
    if (!running)
        w.SetLamp(false);
    w.ShowCount(QStringLiteral("00"));
    w.SetListColor(clInactiveBorder);
    w.SetExtractEnabled(false);
}
