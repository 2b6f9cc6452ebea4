// A text settings store: sections of name=value lines in one plain-text file.
#pragma once

#include "ttypes.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

class QFile;

// The file's bytes are carried one byte per character (Latin-1 mapping), so any byte sequence,
// including NUL bytes and multi-byte encodings, survives a load and a save unchanged. Callers
// holding Unicode text convert it to the local 8-bit encoding first (e.g. through
// QFile::encodeName) and map the bytes with QString::fromLatin1.
//
// The file name is made absolute against the current directory when the store is opened; the
// program opens a new store for each load and each save, so each resolves the name anew.
//
// Writing is atomic where it can be: Save() writes a new file next to the old one and renames
// it over it, so a failing or interrupted save leaves the old file whole. If the file is a
// symbolic link, its target is replaced and the link kept. Where no file can be made beside it
// (a writable file in a folder the user may not write), the file is rewritten in place instead,
// under an exclusive lock that readers of this class wait for, and flushed to disk.
class TAsciiIniFile
{
public:
    // How the file is opened.
    enum class TOpen {
        // Start-up: the file must be writable or creatable. A missing file gives an empty store
        // (and leaves no file behind) provided it could be created; otherwise throws
        // EError("Cannot open ini-file.").
        Load,
        // Reading it again to rewrite it: whether it can be written is Save()'s to find out and
        // report. A missing file gives an empty store; throws only the error Save() throws,
        // for a file that is there but cannot be read (its contents would be lost).
        Update,
    };

    explicit TAsciiIniFile(const QString &fileName, TOpen mode = TOpen::Load);
    // Does not save: changes not saved by Save() or Close() are discarded, as QSaveFile does
    // without commit(). A destructor cannot report a failed write; it says on standard error
    // that the changes were not saved.
    ~TAsciiIniFile();

    TAsciiIniFile(const TAsciiIniFile &) = delete;
    TAsciiIniFile &operator=(const TAsciiIniFile &) = delete;

    QString ReadText(const QString &section, const QString &key, const QString &def) const;
    // Decimal with one optional "-" or "+", or hexadecimal after "$"; the default for anything
    // else, including a number outside the 32-bit signed range.
    int32_t ReadNumber(const QString &section, const QString &key, int32_t def) const;
    // "True" or "False" in any letter case; the default for anything else.
    bool ReadFlag(const QString &section, const QString &key, bool def) const;

    // Names and values are cut at the first line end or Ctrl-Z, which would split or end the
    // file, and at 255 characters; characters beyond Latin-1 become "?".
    void WriteText(const QString &section, const QString &key, const QString &value);
    void WriteNumber(const QString &section, const QString &key, int32_t value);
    void WriteFlag(const QString &section, const QString &key, bool value);

    // Writes the whole file when anything was written since loading or the last save; throws
    // EError("Cannot write ini-file <path>: <reason>") when the file cannot be written. The old
    // file then stays as it was, unless a rewrite in place failed part-way.
    void Save();
    // Save(), then releases the contents; the store is of no further use. Throws like Save()
    // (the contents are released all the same).
    void Close();

    bool Changed() const { return m_changed; }
    QString FileName() const { return m_fileName; }

private:
    struct Entry
    {
        QString name;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
    };

    void openForLoad();
    void openForUpdate();
    bool load(QFile &file); // false when reading fails
    const Section *findSection(const QString &name) const;
    qsizetype sectionForWrite(const QString &name); // finds or appends
    const QString *findValue(const QString &section, const QString &key) const;
    QByteArray serialize() const;

    QString m_fileName; // as given
    // Before m_path, which sets it: the current folder was removed before the store was opened.
    bool m_folderGone = false;
    QString m_path; // absolute, resolved when opened
    QList<Section> m_sections;
    QHash<QString, qsizetype> m_sectionIndex; // folded name -> index in m_sections
    bool m_changed = false;
    bool m_closed = false;
};
