// The committed sample FixPack set is what the generator makes, byte for byte, and nothing
// else (Pakmule's Find lists every file of the folder); and each of its images is valid.
#include "support_companions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestSamples : public QObject
{
    Q_OBJECT

private slots:
    void generatedSetIsCommitted()
    {
        const QString samples = comptest::sourcePath(QStringLiteral("samples"));
        const QString disks = comptest::sourcePath(QStringLiteral("tools/samplegen/disks"));
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QProcess gen;
        gen.start(QStringLiteral(PAKMULE_SAMPLEGEN), {disks, out.path()});
        QVERIFY(gen.waitForFinished(120000));
        QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());

        const QStringList expected = {QStringLiteral("XR_S001.1DK"), QStringLiteral("XR_S001.2DK"),
                                      QStringLiteral("XR_S001.3DK")};
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        QCOMPARE(QDir(samples).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                         QDir::Name),
                 expected);
        for (const QString &name : expected) {
            QFile made(out.filePath(name));
            QFile committed(samples + u'/' + name);
            QVERIFY(made.open(QIODevice::ReadOnly) && committed.open(QIODevice::ReadOnly));
            const QByteArray bytes = made.readAll();
            // Stored only up to the last used sector: far less than the 1.44 MB disk.
            QVERIFY(bytes.size() < 64 * 1024);
            QVERIFY2(bytes == committed.readAll(),
                     qPrintable(name
                                + QStringLiteral(" differs from what samplegen makes now; "
                                                 "rebuild the target sample-images")));
        }
    }

    // Every header field is the boot sector's, the checksum is that of the data (summed here
    // on its own, the compressed one decoded by the model decoder), the comment is there; the
    // last diskette ships compressed, the others plain.
    void samplesAreValidImages_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("signature");
        QTest::newRow("diskette 1") << 1 << 0x59;
        QTest::newRow("diskette 2") << 2 << 0x59;
        QTest::newRow("diskette 3") << 3 << 0x5A;
    }

    void samplesAreValidImages()
    {
        using namespace comptest;
        QFETCH(int, number);
        QFETCH(int, signature);
        QFile f(sourcePath(QStringLiteral("samples/XR_S001.%1DK").arg(number)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray image = f.readAll();
        QCOMPARE(uchar(image[0]), 0xAA);
        QCOMPARE(uchar(image[1]), uchar(signature));

        const QByteArray comment
                = "Pakmule sample FixPack XR_S001, diskette " + QByteArray::number(number);
        QCOMPARE(word(image, 0x24), 0x28);
        QCOMPARE(image.mid(0x28, comment.size() + 1), comment + '\0');
        const int dataOffset = word(image, 0x26);
        QCOMPARE(dataOffset, 0x28 + comment.size() + 1);

        const int stored = word(image, 0x22);
        const int bps = word(image, 0x04);
        QByteArray data;
        if (signature == 0x59) {
            data = image.mid(dataOffset);
            QCOMPARE(data.size(), stored * bps);
        } else {
            const ModelResult model = modelDecompress(image.mid(dataOffset), stored * bps);
            QVERIFY2(model.ok, qPrintable(model.why));
            data = model.data;
        }
        QCOMPARE(doubleWord(image, 0x14), wordSum(data));

        // The boot sector's fields, and what follows from them.
        const int perCluster = uchar(data[13]);
        const int reserved = word(data, 14);
        const int fats = uchar(data[16]);
        const int rootEntries = word(data, 17);
        const int sectorsPerFat = word(data, 22);
        const int rootStart = reserved + fats * sectorsPerFat;
        const int dataStart = rootStart + (rootEntries * 32 + bps - 1) / bps;
        QCOMPARE(bps, word(data, 11));
        QCOMPARE(word(image, 0x02), uchar(data[reserved * bps])); // the FAT's first byte
        QCOMPARE(word(image, 0x02), uchar(data[21])); // the boot sector's media descriptor
        QCOMPARE(uchar(image[0x06]), perCluster - 1);
        QCOMPARE(1 << uchar(image[0x07]), perCluster);
        QCOMPARE(word(image, 0x08), reserved);
        QCOMPARE(uchar(image[0x0A]), fats);
        QCOMPARE(word(image, 0x0B), rootEntries);
        QCOMPARE(word(image, 0x0D), dataStart);
        QCOMPARE(word(image, 0x0F), (stored - dataStart + perCluster - 1) / perCluster);
        QCOMPARE(uchar(image[0x11]), sectorsPerFat);
        QCOMPARE(word(image, 0x12), rootStart);
        QCOMPARE(word(image, 0x1A), word(data, 26));
        QCOMPARE(word(image, 0x1C), word(data, 24));
        QCOMPARE(word(image, 0x18) * word(image, 0x1A) * word(image, 0x1C), word(data, 19));
    }
};

QTEST_GUILESS_MAIN(TestSamples)
#include "tst_samples.moc"
