#include "platform/classlib/ttypes.h"

#include <QApplication>
#include <QPalette>

#include <cstring>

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
    if (!isSystemColor(c))
        return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    const QPalette pal = QApplication::palette();
    for (const SystemColor &s : systemColors) {
        if (s.color == c)
            return pal.color(QPalette::Active, s.role);
    }
    return pal.color(QPalette::Active, QPalette::Window);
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
    return units >= s.size() ? s : s.left(units);
}

qsizetype textLength(const QString &s)
{
    qsizetype chars = 0;
    for (qsizetype units = 0; units < s.size(); units += unitsAt(s, units))
        ++chars;
    return chars;
}

void copyToBuffer(char *buf, size_t size, const QString &s)
{
    if (size == 0)
        return;
    const QByteArray bytes = s.toLocal8Bit();
    size_t n = qMin(size - 1, size_t(bytes.size()));
    // Cut on a character boundary: back off over UTF-8 continuation bytes.
    if (n < size_t(bytes.size())) {
        while (n > 0 && (uchar(bytes.at(qsizetype(n))) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buf, bytes.constData(), n);
    buf[n] = '\0';
}
