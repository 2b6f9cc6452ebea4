/*
 * Turns colour values into drawable colours, keeps text readable on its background, and carries
 * text between QString and the host's bytes. hostText() and hostBytes() share one rule: a byte
 * that is not part of well-formed UTF-8 lives in the text as a lone unit from U+DC80 to U+DCFF.
 * Cutting and counting step by whole characters through unitsAt(), and copyToBuffer() also relies
 * on hostLengthAt() matching what hostBytes() writes.
 */
#include "platform/classlib/ttypes.h"

#include "platform/os2/utf8.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

struct SystemColor
{
    TColor color;
    QPalette::ColorRole role;
};

// The desktop's system colours and the palette roles that stand for them here.
constexpr SystemColor systemColors[] = {
        {clDlgWindow, QPalette::Window},
        {clInactiveBorder, QPalette::Midlight},
        {clHighLightText, QPalette::HighlightedText},
        {clEntryField, QPalette::Base},
        {clWindow, QPalette::Base},
        {clWindowText, QPalette::WindowText},
        {clButton, QPalette::Button},
        {clButtonText, QPalette::ButtonText},
        {clHighLight, QPalette::Highlight},
        {clDisabledText, QPalette::PlaceholderText},
};

} // namespace

QColor resolveColor(TColor c)
{
    // This test must come first: the shifts would read clDlgWindow, -1, as white. An RGB value
    // splits into bytes, so 0xFF8000 gives 255, 128, 0.
    if (!isSystemColor(c))
        return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    const QPalette pal = QApplication::palette();
    for (const SystemColor &s : systemColors) {
        if (s.color == c)
            return pal.color(QPalette::Active, s.role);
    }
    // A negative value without a row in the table is drawn as the window background.
    return pal.color(QPalette::Active, QPalette::Window);
}

namespace {

double luminance(const QColor &c)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of arguments does not matter, and the 0.05
    // keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &background, const QColor &preferred, double minimum)
{
    if (contrastRatio(preferred, background) >= minimum)
        return preferred;
    // Away from the background: white on a dark one, black on a light one. Against a middle
    // grey the side with more contrast at its end.
    const QColor white(255, 255, 255), black(0, 0, 0);
    const QColor end
            = contrastRatio(white, background) >= contrastRatio(black, background) ? white : black;
    // Each step moves 5% further towards the end colour, and the first mix that passes is taken. A
    // channel at 0.2 stands at 0.4 after five steps towards white.
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(
                float(preferred.redF() + (end.redF() - preferred.redF()) * t),
                float(preferred.greenF() + (end.greenF() - preferred.greenF()) * t),
                float(preferred.blueF() + (end.blueF() - preferred.blueF()) * t));
        if (contrastRatio(mixed, background) >= minimum)
            return mixed;
    }
    // Reached only when even pure white or black misses the minimum, which a middle grey can cause
    // once the minimum exceeds about 4.58.
    return end;
}

namespace {

// The number of units of a surrogate pair's first half, or of any other unit.
qsizetype unitsAt(const QString &s, qsizetype i)
{
    return s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate() ? 2 : 1;
}

} // namespace

QString cutText(const QString &s, int max)
{
    // Never fewer units than characters: most texts need no count.
    if (s.size() <= max)
        return s;
    qsizetype units = 0;
    for (int chars = 0; chars < max && units < s.size(); ++chars)
        units += unitsAt(s, units);
    // units stops on a character's edge, so left() never splits a pair: "a", a pair and "b" cut to
    // 2 characters keep 3 units.
    return units >= s.size() ? s : s.left(units);
}

qsizetype textLength(const QString &s)
{
    qsizetype chars = 0;
    for (qsizetype units = 0; units < s.size(); units += unitsAt(s, units))
        ++chars;
    return chars;
}

namespace {

// The range starts at 0x80 because a byte below that is well-formed UTF-8 by itself.
constexpr char16_t kFirstByteUnit = 0xDC80;
constexpr char16_t kLastByteUnit = 0xDCFF;

bool isByteUnit(char16_t u)
{
    // Looks at one unit only. The second half of a proper pair can fall in this range too, so
    // hostBytes() and shownText() also check the unit before it.
    return u >= kFirstByteUnit && u <= kLastByteUnit;
}

// The bytes hostBytes() writes for the character at `i`, which is `units` long.
qsizetype hostLengthAt(const QString &s, qsizetype i, qsizetype units)
{
    const char16_t u = s.at(i).unicode();
    if (units == 2)
        return 4;
    // A lone half is written as one byte, either the byte it stands for or "?".
    if (u < 0x80 || QChar::isSurrogate(u))
        return 1;
    return u < 0x800 ? 2 : 3;
}

} // namespace

QString hostText(const char *bytes, qsizetype size)
{
    const std::string_view all(bytes, size_t(size));
    QString text;
    text.reserve(size);
    size_t i = 0;
    while (i < all.size()) {
        // Runs of well-formed UTF-8 are decoded together.
        size_t end = i;
        size_t n = 0;
        while (end < all.size() && (n = os2host::utf8SequenceAt(all, end)) != 0)
            end += n;
        if (end > i)
            text.append(QString::fromUtf8(bytes + i, qsizetype(end - i)));
        if (end < all.size()) {
            // Byte 0xE9 becomes U+DCE9. Without the cast, a signed char would be negative and give
            // a wrong unit.
            text.append(QChar(char16_t(0xDC00 + static_cast<unsigned char>(all[end]))));
            ++end;
        }
        i = end;
    }
    return text;
}

QByteArray hostBytes(const QString &text)
{
    if (!holdsHostBytes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (!isByteUnit(u))
            continue;
        // A unit of a pair is never one of these: a lone low half is what stands here.
        if (i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        bytes.append(QStringView(text).mid(from, i - from).toUtf8());
        bytes.append(char(u - 0xDC00));
        from = i + 1;
    }
    bytes.append(QStringView(text).mid(from).toUtf8());
    return bytes;
}

bool holdsHostBytes(const QString &text)
{
    for (const QChar c : text) {
        if (isByteUnit(c.unicode()))
            return true;
    }
    return false;
}

QString shownText(const QString &text)
{
    if (!holdsHostBytes(text))
        return text;
    QString shown = text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // One unit replaces one unit, so positions in the shown text match the original.
        if (isByteUnit(shown.at(i).unicode()) && !(i > 0 && shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

THostEntry hostEntry(const QString &path)
{
    struct stat st;
    // Any failure of stat() counts as None, so an entry that cannot be reached looks the same as a
    // missing one.
    if (path.isEmpty() || ::stat(hostBytes(path).constData(), &st) != 0)
        return THostEntry::None;
    return S_ISDIR(st.st_mode) ? THostEntry::Folder : THostEntry::File;
}

void copyToBuffer(char *buf, size_t size, const QString &s)
{
    if (size == 0)
        return;
    const QByteArray bytes = hostBytes(s);
    // An equal size is too long as well, because the NUL needs a byte of its own.
    if (size_t(bytes.size()) >= size) {
        // Cut after the last whole character that fits.
        size_t n = 0;
        for (qsizetype i = 0; i < s.size();) {
            const qsizetype units = unitsAt(s, i);
            const size_t length = size_t(hostLengthAt(s, i, units));
            // With size 5, "abc" takes 3 bytes and a following euro sign needs 3 more; 6 exceeds
            // the 4 available, so n stays 3.
            if (n + length > size - 1)
                break;
            n += length;
            i += units;
        }
        std::memcpy(buf, bytes.constData(), n);
        buf[n] = '\0';
        return;
    }
    std::memcpy(buf, bytes.constData(), size_t(bytes.size()));
    buf[bytes.size()] = '\0';
}
