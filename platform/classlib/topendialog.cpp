#include "platform/classlib/topendialog.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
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

} // namespace

TOpenDialog::TOpenDialog(QWidget *parent) : QObject(parent) { }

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
    auto dlg = std::make_unique<QFileDialog>(parent, m_title);
    // Qt's own dialog, not the desktop's: its file list compares names with the patterns
    // regardless of case, so "*.?dk" also offers XR_M015.1DK.
    dlg->setOption(QFileDialog::DontUseNativeDialog);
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
    QWidget *owner = qobject_cast<QWidget *>(parent());
    std::unique_ptr<QFileDialog> dlg = createDialog(owner ? owner->window() : nullptr);
    if (m_position == poScreenCenter)
        dlg->installEventFilter(new TScreenCentre(dlg.get()));
    if (dlg->exec() != QDialog::Accepted)
        return false;
    const QStringList files = dlg->selectedFiles();
    if (files.isEmpty())
        return false;
    m_fileName = files.first();
    return true;
}
