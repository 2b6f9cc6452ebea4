#include "support_machine.h"

#include "support_companions.h"

namespace comptest {

QString sample(int number)
{
    return sourcePath(QStringLiteral("samples/XR_S001.%1DK").arg(number));
}

Result attach(const World &w, const QString &drive, const QString &binding,
              const RunOptions &options)
{
    return w.run(QStringLiteral("svdc.exe"), {QStringLiteral("/attach"), drive, binding}, options);
}

QString attachAndLoad(const World &w, const Qemu &qemu)
{
    Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + qemu.socket());
    if (r.code == 0)
        r = w.run(QStringLiteral("loaddskf.exe"),
                  {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")});
    return r.code == 0 ? QString() : QStringLiteral("exit code %1: %2").arg(r.code).arg(r.err);
}

QByteArray modelDisk(const QByteArray &image)
{
    if (image.size() < 0x28 || uchar(image[0]) != 0xAA)
        return image;
    const int form = uchar(image[1]);
    const int bps = word(image, 0x04);
    const qsizetype total
            = qsizetype(bps) * word(image, 0x18) * word(image, 0x1A) * word(image, 0x1C);
    const int dataOffset = form == 0x58 ? 0x200 : word(image, 0x26);
    const qsizetype stored = qsizetype(word(image, 0x22)) * bps;
    QByteArray data;
    if (form == 0x5A) {
        const ModelResult model = modelDecompress(image.mid(dataOffset), stored);
        if (!model.ok)
            return {};
        data = model.data;
    } else {
        data = image.mid(dataOffset, stored);
    }
    if (data.size() != stored || stored > total)
        return {};
    return data + QByteArray(total - stored, '\0');
}

} // namespace comptest
