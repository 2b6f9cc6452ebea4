// Names in bytes that are no UTF-8 (a folder unpacked from an old system's archive, a file
// named in another code page) through the open dialog: it starts in such a folder, lists such
// names, enters such a folder and opens such a file, each by the path's own bytes.
#include "platform/classlib/opendialog/topendialogmodel.h"
#include "platform/classlib/opendialog/topendialogwindow.h"
#include "platform/classlib/topendialog.h"
#include "platform/classlib/ttypes.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whatever Qt keeps in its own settings file goes into a folder of the tests' own.
QTemporaryDir qtSettings;
const bool qtSettingsMoved = qputenv("XDG_CONFIG_HOME", QFile::encodeName(qtSettings.path()));

bool makeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

QStringList listedNames(const TOpenDialogWindow &dialog)
{
    QStringList names;
    for (int i = 0; i < dialog.model()->rowCount(); ++i)
        names.append(dialog.model()->entry(i).name);
    names.sort();
    return names;
}

// "é" in Latin-1, a byte that begins no UTF-8 sequence here.
const QByteArray kE = "\xE9";

} // namespace

class TestHostNames : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(qtSettingsMoved);
        QVERIFY(m_dir.isValid());
        m_root = QFile::encodeName(m_dir.path()) + "/fix" + kE;
        QCOMPARE(::mkdir(m_root.constData(), 0755), 0);
        QCOMPARE(::mkdir((m_root + "/sub" + kE).constData(), 0755), 0);
        for (const QByteArray &name : {QByteArray("/XR_S001.1DK"), "/XR_S001" + kE + ".2DK",
                                       "/sub" + kE + "/XR_S002" + kE + ".1DK"})
            QVERIFY(makeFile(m_root + name));
    }

    void cleanup()
    {
        // QTemporaryDir cannot name these.
        for (const QByteArray &name : {QByteArray("/XR_S001.1DK"), "/XR_S001" + kE + ".2DK",
                                       "/sub" + kE + "/XR_S002" + kE + ".1DK"})
            ::unlink((m_root + name).constData());
        ::rmdir((m_root + "/sub" + kE).constData());
        ::rmdir(m_root.constData());
    }

    void dialogListsAndOpens()
    {
        TOpenDialog dialog;
        dialog.setFilter(QStringLiteral("|*.?dk"));
        // LastPath as Find keeps it: the folder with its separator.
        dialog.setFileName(hostText(m_root + '/'));
        QCOMPARE(dialog.InitialDir(), hostText(m_root));
        const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
        QCOMPARE(dlg->directory(), hostText(m_root));
        const QStringList here = {hostText("sub" + kE), QStringLiteral("XR_S001.1DK"),
                                  hostText("XR_S001" + kE + ".2DK")};
        QTRY_COMPARE_WITH_TIMEOUT(listedNames(*dlg), (QStringList {here[1], here[2], here[0]}),
                                  10000);
        QVERIFY(dlg->message().isEmpty());

        // Into the folder by its row, as a double click or Return takes it.
        dlg->view()->setCurrentIndex(dlg->model()->index(dlg->model()->rowOf(here[0]), 0));
        QTest::keyClick(dlg->view(), Qt::Key_Return);
        QCOMPARE(dlg->directory(), hostText(m_root + "/sub" + kE));
        QTRY_COMPARE_WITH_TIMEOUT(listedNames(*dlg),
                                  QStringList {hostText("XR_S002" + kE + ".1DK")}, 10000);
        QVERIFY2(dlg->message().isEmpty(), qPrintable(dlg->message()));

        // Back up, and the file opened by its name in the field.
        dlg->up();
        QCOMPARE(dlg->directory(), hostText(m_root));
        dlg->nameField()->setText(here[2]);
        QTest::keyClick(dlg->nameField(), Qt::Key_Return);
        QVERIFY2(dlg->message().isEmpty(), qPrintable(dlg->message()));
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(hostBytes(dlg->selectedFile()), m_root + "/XR_S001" + kE + ".2DK");
    }

    void dialogPresetWithSuchAFile()
    {
        // The file chosen last time is preset in its folder.
        TOpenDialog dialog;
        dialog.setFileName(hostText(m_root + "/XR_S001" + kE + ".2DK"));
        QCOMPARE(dialog.InitialDir(), hostText(m_root));
        const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
        QCOMPARE(dlg->nameField()->text(), hostText("XR_S001" + kE + ".2DK"));
        QTest::keyClick(dlg->nameField(), Qt::Key_Return);
        QCOMPARE(hostBytes(dlg->selectedFile()), m_root + "/XR_S001" + kE + ".2DK");
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_root;
};

QTEST_MAIN(TestHostNames)
#include "tst_hostnames.moc"
