// The settings file "Pakmule.ini" in the current directory: the five settings that the main
// window keeps between runs, read when it is created and written when it goes.
#pragma once

#include "platform/os2/os2.h"

#include <QString>

// The settings as the window holds them.
struct TSettings
{
    bool showHint = true;
    int bottom = 0;
    int left = 0;
    QString drive;
    QString lastPath;
};

// Loads and saves the settings of one window. A drive or last path that the user left alone is
// written back in the bytes it was read with: bytes that are no text in the local encoding (a
// file written elsewhere) do not survive the way through the controls.
class TSettingsFile
{
public:
    // Opens the file, reads the settings (the default for each one missing) and closes it
    // without writing. Throws when the file can be neither opened nor created.
    TSettings Load();
    // Opens the file again, so that what it holds besides survives, writes the settings and
    // saves it. Throws "Cannot write ini-file <path>: <reason>" when it cannot be saved.
    void Save(const TSettings &settings);

private:
    // A text as the file held it and as the window got it.
    struct Loaded
    {
        QString bytes;
        QString text;
    };
    static Loaded remember(const QString &bytes);
    static QString toStoreKeeping(const Loaded &loaded, const QString &text);

    Loaded FDrive;
    Loaded FLastPath;
};

// The default drive letter for the virtual drive, from the drive map of this moment
// (hostenv::defaultDriveLetter).
QString DefaultDrive();
