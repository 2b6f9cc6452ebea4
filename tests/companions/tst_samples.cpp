// The committed sample FixPack set is what the generator makes, byte for byte, and nothing
// else: Pakmule's Find lists every file of the folder.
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
};

QTEST_GUILESS_MAIN(TestSamples)
#include "tst_samples.moc"
