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

QString cutText(const QString &s, int max)
{
    if (s.size() <= max)
        return s;
    int n = max;
    // Never split a surrogate pair.
    if (n > 0 && s.at(n - 1).isHighSurrogate())
        --n;
    return s.left(n);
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
