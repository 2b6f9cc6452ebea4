#include "platform/classlib/topendialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QScreen>
#include <QTreeView>
#include <QWidget>

namespace {

TOpenDialog::ExecuteHook &executeHook()
{
    static TOpenDialog::ExecuteHook hook;
    return hook;
}

// Puts a dialog in the middle of its screen as it is shown, once its size is known.
class TScreenCentre : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            QWidget *w = static_cast<QWidget *>(obj);
            if (QScreen *s = w->screen()) {
                const QRect avail = s->availableGeometry();
                QRect frame(QPoint(), w->frameGeometry().size());
                frame.moveCenter(avail.center());
                w->move(frame.topLeft());
            }
        }
        return false;
    }
};

// The file list's icons and type column without looking into the files. Qt's own provider asks
// the MIME database for every file's type, which opens the file and matches its name against
// every pattern the database knows, and the desktop's theme for every file's icon; all on the
// window's thread: seconds for a folder of 100,000 images, during which the dialog takes no
// keystroke. A child of the dialog made after its file model, so it outlives the model.
class TFileTypes : public QObject, public QFileIconProvider
{
public:
    using QObject::QObject;

    QIcon icon(const QFileInfo &info) const override
    {
        // Links keep their own look; they are few.
        if (info.isSymLink())
            return QFileIconProvider::icon(info);
        if (info.isFile())
            return QFileIconProvider::icon(File);
        if (info.isDir())
            return QFileIconProvider::icon(info.isRoot() ? Drive : Folder);
        return QFileIconProvider::icon(info);
    }
    using QFileIconProvider::icon;

    QString type(const QFileInfo &info) const override
    {
        // Drives and folders never need the MIME database.
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("File")
                                : QStringLiteral("%1 File").arg(suffix.toUpper());
    }
};

// Deletes a closed dialog once the window has handled what the choice brought, its paints
// among them: the dialog's file model lets go of every file of the folder as it goes, which
// takes a while for a large one. Two rounds through the event queue at the lowest priority:
// the first comes after every event posted before the dialog closed, the second after every
// event posted until then. Meanwhile the model takes no more of the work its reader thread
// still sends, nor sorts what it has.
class TDialogDisposal : public QObject
{
public:
    explicit TDialogDisposal(QFileDialog *dialog) : QObject(dialog)
    {
        if (auto *model = dialog->findChild<QFileSystemModel *>())
            model->installEventFilter(this);
        // The name completion's list may still be up, and would take the next click.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            if (QCompleter *completer = name->completer())
                if (QAbstractItemView *list = completer->popup())
                    list->hide();
        post();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::MetaCall;
    }

    void customEvent(QEvent *) override
    {
        if (++m_rounds < 2)
            post();
        else
            parent()->deleteLater();
    }

private:
    void post()
    {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority);
    }

    int m_rounds = 0;
};

} // namespace

TOpenDialog::TOpenDialog(QWidget *parent) : QObject(parent) { }

TOpenDialog::~TOpenDialog()
{
    delete m_closing;
}

TOpenDialog::ExecuteHook TOpenDialog::SetExecuteHook(ExecuteHook hook)
{
    ExecuteHook old = std::move(executeHook());
    executeHook() = std::move(hook);
    return old;
}

QString TOpenDialog::InitialDir() const
{
    if (!m_fileName.isEmpty()) {
        const QFileInfo info(m_fileName);
        const QString dir = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
        if (QFileInfo(dir).isDir())
            return QDir::cleanPath(dir);
    }
    return QDir::currentPath();
}

QStringList TOpenDialog::nameFilters() const
{
    QStringList filters;
    const QStringList parts = m_filter.split(u'|');
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts.at(i).trimmed();
        const QString patternPart = i + 1 < parts.size() ? parts.at(i + 1) : QString();
        QStringList patterns;
        for (const QString &p : patternPart.split(u';')) {
            if (!p.trimmed().isEmpty())
                patterns.append(p.trimmed());
        }
        if (patterns.isEmpty()) {
            if (description.isEmpty())
                continue;
            // A description without a pattern offers every file.
            patterns.append(QStringLiteral("*"));
        }
        const QString list = patterns.join(u' ');
        filters.append(description.isEmpty() ? list
                                             : QStringLiteral("%1 (%2)").arg(description, list));
    }
    return filters;
}

std::unique_ptr<QFileDialog> TOpenDialog::createDialog(QWidget *parent) const
{
    auto dlg = std::make_unique<QFileDialog>(parent, m_title, InitialDir());
    // Qt's own dialog, not the desktop's: its file list compares names with the patterns
    // regardless of case, so "*.?dk" also offers XR_M015.1DK.
    dlg->setOption(QFileDialog::DontUseNativeDialog);
    dlg->setIconProvider(new TFileTypes(dlg.get()));
    // Every row is one line high. Without this the detail view adds up the heights of all
    // rows above one to find it, for each file name typed that selects a file.
    if (auto *details = dlg->findChild<QTreeView *>(QStringLiteral("treeView")))
        details->setUniformRowHeights(true);
    dlg->setAcceptMode(QFileDialog::AcceptOpen);
    dlg->setFileMode(QFileDialog::ExistingFile);
    dlg->setFilter(dlg->filter() & ~QDir::CaseSensitive);
    const QStringList filters = nameFilters();
    if (!filters.isEmpty())
        dlg->setNameFilters(filters);
    dlg->setDirectory(InitialDir());
    const QFileInfo preset(m_fileName);
    if (!m_fileName.isEmpty() && preset.isFile())
        dlg->selectFile(preset.fileName());
    return dlg;
}

bool TOpenDialog::Execute()
{
    if (const ExecuteHook &hook = executeHook()) {
        const std::optional<QString> answer = hook(*this);
        if (!answer)
            return false;
        m_fileName = *answer;
        return true;
    }
    delete m_closing;
    QWidget *owner = qobject_cast<QWidget *>(parent());
    std::unique_ptr<QFileDialog> dlg = createDialog(owner ? owner->window() : nullptr);
    if (m_position == poScreenCenter)
        dlg->installEventFilter(new TScreenCentre(dlg.get()));
    const bool accepted = dlg->exec() == QDialog::Accepted;
    const QStringList files = accepted ? dlg->selectedFiles() : QStringList();
    m_closing = dlg.get();
    new TDialogDisposal(dlg.release());
    if (files.isEmpty())
        return false;
    m_fileName = files.first();
    return true;
}
