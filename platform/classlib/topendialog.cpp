#include "platform/classlib/topendialog.h"

#include "platform/classlib/opendialog/topendialogwindow.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QScreen>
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

// Deletes a closed dialog once the window has handled what the choice brought, its paints
// among them: the dialog's list lets go of every file of the folder as it goes, which takes a
// moment for a large one. Two rounds through the event queue at the lowest priority: the first
// comes after every event posted before the dialog closed, the second after every event posted
// until then.
class TDialogDisposal : public QObject
{
public:
    explicit TDialogDisposal(TOpenDialogWindow *dialog) : QObject(dialog)
    {
        // The name completion's list may still be up, and would take the next click.
        if (QCompleter *completer = dialog->nameField()->completer())
            if (QAbstractItemView *list = completer->popup())
                list->hide();
        post();
    }

protected:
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
        const QString dir = hostEntry(m_fileName) == THostEntry::Folder ? info.absoluteFilePath()
                                                                        : info.absolutePath();
        if (hostEntry(dir) == THostEntry::Folder)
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

std::unique_ptr<TOpenDialogWindow> TOpenDialog::createDialog(QWidget *parent) const
{
    const QFileInfo preset(m_fileName);
    const bool file = hostEntry(m_fileName) == THostEntry::File;
    return std::make_unique<TOpenDialogWindow>(parent, m_title, nameFilters(), InitialDir(),
                                               file ? preset.fileName() : QString());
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
    std::unique_ptr<TOpenDialogWindow> dlg = createDialog(owner ? owner->window() : nullptr);
    if (m_position == poScreenCenter)
        dlg->installEventFilter(new TScreenCentre(dlg.get()));
    const bool accepted = dlg->exec() == QDialog::Accepted;
    const QString file = accepted ? dlg->selectedFile() : QString();
    m_closing = dlg.get();
    new TDialogDisposal(dlg.release());
    if (file.isEmpty())
        return false;
    m_fileName = file;
    return true;
}
