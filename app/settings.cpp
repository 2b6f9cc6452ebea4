#include "app/settings.h"

#include "app/tform1.h"
#include "platform/classlib/tasciiinifile.h"

namespace {

const QString iniFileName = QStringLiteral("Pakmule.ini");
const QString section = QStringLiteral("Settings");

// The store carries the file's bytes one per character; texts travel in the local encoding.
QString toStore(const QString &text)
{
    return QString::fromLatin1(text.toLocal8Bit());
}
QString fromStore(const QString &bytes)
{
    return QString::fromLocal8Bit(bytes.toLatin1());
}

// Bytes that are no text in the local encoding (a file written elsewhere) do not survive the
// way through the controls; a value the user left alone is written back as it was read.
struct Loaded
{
    QString bytes;
    QString text;
};
Loaded loadedDrive;
Loaded loadedLastPath;

Loaded remember(const QString &bytes)
{
    return Loaded {bytes, fromStore(bytes)};
}
QString toStoreKeeping(const Loaded &loaded, const QString &text)
{
    return !loaded.bytes.isNull() && text == loaded.text ? loaded.bytes : toStore(text);
}

} // namespace

QString DefaultDriveFromMap(ULONG driveMap)
{
    int first = 0;
    while (first < 26 && !(driveMap & (1u << first)))
        ++first;
    if (first == 26)
        return QStringLiteral("A:");
    int free = first;
    while (free < 26 && (driveMap & (1u << free)))
        ++free;
    return QString(QChar(u'A' + free - 1)) + u':';
}

QString DefaultDrive()
{
    ULONG disk = 0, map = 0;
    if (DosQueryCurrentDisk(&disk, &map) != NO_ERROR)
        map = 0;
    return DefaultDriveFromMap(map);
}

void TForm1::Form1OnCreate(TObject *)
{
    FIniFile = std::make_unique<TAsciiIniFile>(iniFileName);
    setShowHint(FIniFile->ReadFlag(section, QStringLiteral("ShowHint"), true));
    setBottom(FIniFile->ReadNumber(section, QStringLiteral("Pos_BOTTOM"), 0));
    setLeft(FIniFile->ReadNumber(section, QStringLiteral("Pos_LEFT"), 0));
    const QString drive = DefaultDrive();
    loadedDrive = remember(FIniFile->ReadText(section, QStringLiteral("VDrive"), toStore(drive)));
    Edit1->setText(loadedDrive.text);
    loadedLastPath = remember(FIniFile->ReadText(section, QStringLiteral("LastPath"), QString()));
    LastPath = cutText(loadedLastPath.text);
    OnOffSwitch1->setDown(!ShowHint());
    std::unique_ptr<TAsciiIniFile> store = std::move(FIniFile);
    store->Close();
}

void TForm1::Form1OnDestroy(TObject *)
{
    SaveSettings();
}

void TForm1::SaveSettings()
{
    FIniFile = std::make_unique<TAsciiIniFile>(iniFileName);
    FIniFile->WriteFlag(section, QStringLiteral("ShowHint"), ShowHint());
    FIniFile->WriteText(section, QStringLiteral("VDrive"),
                        toStoreKeeping(loadedDrive, Edit1->text()));
    FIniFile->WriteText(section, QStringLiteral("LastPath"),
                        toStoreKeeping(loadedLastPath, LastPath));
    FIniFile->WriteNumber(section, QStringLiteral("Pos_BOTTOM"), Bottom());
    FIniFile->WriteNumber(section, QStringLiteral("Pos_LEFT"), Left());
    std::unique_ptr<TAsciiIniFile> store = std::move(FIniFile);
    store->Save();
    store->Close();
}
