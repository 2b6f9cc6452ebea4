#include "app/settings.h"

#include "hostenv/hostenv.h"
#include "platform/classlib/tasciiinifile.h"

namespace {

const QString iniFileName = QStringLiteral("Pakmule.ini");
const QString section = QStringLiteral("Settings");

// The store carries the file's bytes one per character; texts travel as the host's bytes, so a
// folder named in another code page comes back as the same folder.
QString toStore(const QString &text)
{
    return QString::fromLatin1(hostBytes(text));
}
QString fromStore(const QString &bytes)
{
    return hostText(bytes.toLatin1());
}

} // namespace

TSettingsFile::Loaded TSettingsFile::remember(const QString &bytes)
{
    return Loaded {bytes, fromStore(bytes)};
}

QString TSettingsFile::toStoreKeeping(const Loaded &loaded, const QString &text)
{
    return !loaded.bytes.isNull() && text == loaded.text ? loaded.bytes : toStore(text);
}

TSettings TSettingsFile::Load()
{
    TAsciiIniFile store(iniFileName);
    TSettings s;
    s.showHint = store.ReadFlag(section, QStringLiteral("ShowHint"), true);
    s.bottom = store.ReadNumber(section, QStringLiteral("Pos_BOTTOM"), 0);
    s.left = store.ReadNumber(section, QStringLiteral("Pos_LEFT"), 0);
    const QString drive = DefaultDrive();
    FDrive = remember(store.ReadText(section, QStringLiteral("VDrive"), toStore(drive)));
    s.drive = FDrive.text;
    FLastPath = remember(store.ReadText(section, QStringLiteral("LastPath"), QString()));
    s.lastPath = cutText(FLastPath.text);
    store.Close();
    return s;
}

void TSettingsFile::Save(const TSettings &s)
{
    // Whether the file can be written is found out by writing it: the start-up's test would
    // meet another copy of the program saving into the same folder at the same moment.
    TAsciiIniFile store(iniFileName, TAsciiIniFile::TOpen::Update);
    store.WriteFlag(section, QStringLiteral("ShowHint"), s.showHint);
    store.WriteText(section, QStringLiteral("VDrive"), toStoreKeeping(FDrive, s.drive));
    store.WriteText(section, QStringLiteral("LastPath"), toStoreKeeping(FLastPath, s.lastPath));
    store.WriteNumber(section, QStringLiteral("Pos_BOTTOM"), s.bottom);
    store.WriteNumber(section, QStringLiteral("Pos_LEFT"), s.left);
    store.Save();
    store.Close();
}

QString DefaultDrive()
{
    ULONG disk = 0, map = 0;
    if (DosQueryCurrentDisk(&disk, &map) != NO_ERROR)
        map = 0;
    return QString(QChar(hostenv::defaultDriveLetter(map))) + u':';
}
