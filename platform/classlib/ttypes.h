// Basic types shared by the class library and the programs built on it.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <cstdint>
#include <stdexcept>

using TObject = QObject;

// A colour: an RGB value (0x00RRGGBB) or, when negative, a system colour of the desktop's
// colour scheme that is looked up in the application palette each time it is drawn.
using TColor = int32_t;

enum : TColor {
    clBlack = 0x000000,
    clWhite = 0xFFFFFF,
    clRed = 0xFF0000,
    clGreen = 0x00FF00,
    clBlue = 0x0000FF,
    clYellow = 0xFFFF00,
    clGray = 0x808080,
    clInfoText = 0x000000,
    clInfo = 0xFFFF00,
    // System colours.
    clDlgWindow = -1,
    clInactiveBorder = -2,
    clHighLightText = -3,
    clEntryField = -4,
    clWindow = -5,
    clWindowText = -6,
    clButton = -7,
    clButtonText = -8,
    clHighLight = -9,
    clDisabledText = -10,
};

// Looks a colour up: a system colour in the current application palette, an RGB value as is.
QColor resolveColor(TColor c);

// The contrast of two colours as the web's accessibility guidelines reckon it, from 1 (alike)
// to 21 (black and white).
double contrastRatio(const QColor &a, const QColor &b);
// The contrast that a text needs on its background to be read, and the less that a disabled
// control's text gets, to look disabled and still be read (3:1, with room for the softer
// edges of small letters).
constexpr double MinTextContrast = 4.5;
constexpr double MinDisabledTextContrast = 3.5;
// A colour for text on `background` that can be read: `preferred` when its contrast is enough,
// else `preferred` mixed with white or black, towards the side away from the background, just
// as far as needed, so that its hue stays where it can.
QColor readableOn(const QColor &background, const QColor &preferred,
                  double minimum = MinTextContrast);
inline bool isSystemColor(TColor c)
{
    return c < 0;
}
inline TColor rgbColor(int r, int g, int b)
{
    return TColor((r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF));
}

// Texts the program handles are at most 255 characters; joining cuts at 255. A character is a
// code point: one outside the basic plane counts once, though a QString holds it in two units.
constexpr int MaxTextLength = 255;
// A byte buffer that holds any such text in UTF-8 (up to four bytes a character) and its NUL.
constexpr size_t MaxTextBytes = MaxTextLength * 4 + 1;
QString cutText(const QString &s, int max = MaxTextLength);
// The number of characters of a text, as cutText counts them.
qsizetype textLength(const QString &s);
inline QString joinText(const QString &a, const QString &b)
{
    return cutText(a + b);
}

// File names and paths are bytes that are mostly, not always, UTF-8 (a file from an old system
// or an unpacked archive may be named in another code page). A text holds them so that they
// come back byte for byte: well-formed UTF-8 as its characters, and each other byte B as the
// lone code unit U+DC00 + B, which no well-formed text holds; such a unit is drawn as a
// replacement character. hostBytes() writes the bytes back; a lone unit of any other value
// becomes "?" there, as Qt writes it.
QString hostText(const char *bytes, qsizetype size);
inline QString hostText(const QByteArray &bytes)
{
    return hostText(bytes.constData(), bytes.size());
}
QByteArray hostBytes(const QString &text);
// Whether a text holds a byte that hostText() could not read as UTF-8.
bool holdsHostBytes(const QString &text);
// The text as it is drawn, each such byte a replacement character: well-formed text, for what
// refuses any other (pattern matching, an accessibility bus).
QString shownText(const QString &text);
// What a path names, asked by its bytes: Qt's file classes cannot name every file that
// hostText() holds. Links are followed.
enum class THostEntry { None, Folder, File };
THostEntry hostEntry(const QString &path);

// Copies a text into a NUL-terminated byte buffer of `size` bytes, as hostBytes() writes it,
// cut on a character boundary so that it always fits.
void copyToBuffer(char *buf, size_t size, const QString &s);

// An error raised by the program or the class library; reaches the standard error report.
class EError : public std::runtime_error
{
public:
    explicit EError(const QString &text) : std::runtime_error(text.toStdString()) { }
    QString text() const { return QString::fromStdString(what()); }
};
