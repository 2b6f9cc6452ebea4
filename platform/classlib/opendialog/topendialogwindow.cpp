#include "platform/classlib/opendialog/topendialogwindow.h"

#include "platform/classlib/opendialog/taccessiblecombobox.h"
#include "platform/classlib/opendialog/topendialogmodel.h"
#include "platform/classlib/opendialog/topendialogwatch.h"
#include "platform/classlib/opendialog/tpathcompleter.h"
#include "platform/classlib/ttypes.h"
#include "platform/os2/os2host.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStringListModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace {

// A folder's changes are read again after this long, so that a folder that fills is read
// a few times a second, not once per file.
constexpr int kRefreshDelayMs = 300;
// The name column's room at the start, in characters: a long image name.
constexpr int kNameRoom = 36;

QString parentOf(const QString &path)
{
    if (path == u'/')
        return QString();
    const qsizetype cut = path.lastIndexOf(u'/');
    return cut <= 0 ? QStringLiteral("/") : path.left(cut);
}

QString nameIn(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString quoted(const QString &text)
{
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

// The name column's hint: the whole name where the column shows it cut, and where a link
// leads; no hint for a name that shows whole.
class TNameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() == QEvent::ToolTip && index.column() == TOpenDialogModel::NameColumn) {
            const bool cut = sizeHint(option, index).width() > option.rect.width();
            const bool link = !index.data(Qt::AccessibleDescriptionRole).toString().isEmpty();
            if (!cut && !link) {
                QToolTip::hideText();
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
};

// A name pasted from a terminal comes with its line end, which no name typed has.
QString withoutLineEnds(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\r'))
        --end;
    return text.left(end);
}

} // namespace

TOpenDialogWindow::TOpenDialogWindow(QWidget *parent, const QString &title,
                                     const QStringList &filters, const QString &directory,
                                     const QString &fileName)
    : QDialog(parent),
      m_model(new TOpenDialogModel(this)),
      m_typed(new TOpenDialogModel(this)),
      m_back(new QToolButton(this)),
      m_forward(new QToolButton(this)),
      m_up(new QToolButton(this)),
      m_places(new QListWidget(this)),
      m_view(new QTreeView(this)),
      m_name(new QLineEdit(this)),
      m_open(new QPushButton(QStringLiteral("&Open"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_watch(new TOpenDialogWatch(this))
{
    setWindowTitle(title);
    setSizeGripEnabled(true);
    // Before the boxes exist: a screen reader may ask for them as soon as they do.
    TAccessibleComboBox::install();
    m_lookIn = new QComboBox(this);
    m_types = new QComboBox(this);

    m_lookIn->setObjectName(QStringLiteral("lookInCombo"));
    m_lookIn->setMinimumContentsLength(24);
    m_lookIn->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_lookIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const struct
    {
        QToolButton *button;
        const char *name;
        QStyle::StandardPixmap icon;
        const char *tip;
        QKeySequence key;
    } buttons[] = {
            {m_back, "backButton", QStyle::SP_ArrowBack, "Back", QKeySequence::Back},
            {m_forward, "forwardButton", QStyle::SP_ArrowForward, "Forward", QKeySequence::Forward},
            {m_up, "toParentButton", QStyle::SP_FileDialogToParent, "Parent folder",
             QKeySequence(Qt::ALT | Qt::Key_Up)},
    };
    for (const auto &b : buttons) {
        b.button->setObjectName(QLatin1String(b.name));
        b.button->setIcon(style()->standardIcon(b.icon, nullptr, this));
        b.button->setToolTip(QStringLiteral("%1 (%2)").arg(
                QLatin1String(b.tip), b.key.toString(QKeySequence::NativeText)));
        b.button->setAccessibleName(QLatin1String(b.tip));
        b.button->setShortcut(b.key);
        b.button->setAutoRaise(true);
    }
    connect(m_back, &QToolButton::clicked, this, &TOpenDialogWindow::back);
    connect(m_forward, &QToolButton::clicked, this, &TOpenDialogWindow::forward);
    connect(m_up, &QToolButton::clicked, this, &TOpenDialogWindow::up);
    // Queued: going there fills the combo box anew, which it must not do under the box's feet.
    connect(
            m_lookIn, &QComboBox::activated, this,
            [this](int i) { goTo(m_lookIn->itemData(i).toString()); }, Qt::QueuedConnection);

    // Places: the home folder, the root, and each letter of the drive map.
    m_places->setObjectName(QStringLiteral("sidebar"));
    m_places->setAccessibleName(QStringLiteral("Places"));
    // The style's icons come in different sizes (home up to 32, the drives 16 only): one small
    // size for all, so that the rows are of one height and the names line up.
    const int placeIcon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_places);
    m_places->setIconSize(QSize(placeIcon, placeIcon));
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const auto place = [&](const QString &text, const QString &path, const QIcon &icon) {
        auto *item = new QListWidgetItem(icon, text, m_places);
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
    };
    place(QStringLiteral("Home"), QDir::homePath(), style()->standardIcon(QStyle::SP_DirHomeIcon));
    place(QStringLiteral("/"), QStringLiteral("/"), style()->standardIcon(QStyle::SP_DriveHDIcon));
    ULONG current = 0, drives = 0;
    if (DosQueryCurrentDisk(&current, &drives) == NO_ERROR) {
        for (int i = 0; i < 26; ++i) {
            if (!(drives & (1u << i)))
                continue;
            const std::string letter {char('A' + i), ':'};
            std::string host;
            // Where the letter leads, as every other path names it.
            if (os2host::resolveDrivePath(letter, host) == NO_ERROR)
                place(QString::fromLatin1(letter.c_str()),
                      QFileInfo(QFile::decodeName(host.c_str())).canonicalFilePath(),
                      style()->standardIcon(QStyle::SP_DriveFDIcon));
        }
    }
    // The widest entry as the view lays it out (its icon, spacing and the style's margins),
    // with room for the frame and a scroll bar, so that no name is cut.
    const int placesRoom = m_places->sizeHintForColumn(0) + 2 * m_places->frameWidth()
            + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_places) + 8;
    m_places->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_places->setMinimumWidth(placesRoom);
    connect(m_places, &QListWidget::itemClicked, this, &TOpenDialogWindow::placeChosen);
    connect(m_places, &QListWidget::itemActivated, this, &TOpenDialogWindow::placeChosen);

    m_view->setObjectName(QStringLiteral("treeView"));
    m_view->setAccessibleName(QStringLiteral("Files"));
    m_view->setModel(m_model);
    // Every row is one line high, so the view never adds up the rows' heights.
    m_view->setUniformRowHeights(true);
    m_view->setRootIsDecorated(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A name longer than the column shows its beginning and its end, which tell images of a
    // set apart; the whole name is its hint.
    m_view->setTextElideMode(Qt::ElideMiddle);
    m_view->setItemDelegate(new TNameDelegate(m_view));
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionsMovable(false);
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->installEventFilter(this);
    auto *hidden = new QAction(QStringLiteral("Show &hidden files"), this);
    hidden->setCheckable(true);
    hidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hidden->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(hidden, &QAction::toggled, this, [this](bool show) {
        // A typed path's folder offers what the list would show of it.
        m_model->setShowHidden(show);
        m_typed->setShowHidden(show);
    });
    m_view->addAction(hidden);
    addAction(hidden);
    connect(m_view, &QTreeView::activated, this, &TOpenDialogWindow::activate);
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &index) {
                // A file picked in the list is what Open takes; not when the list moves by
                // itself (a folder read again) while the name is being typed.
                if (index.isValid() && m_view->hasFocus() && !m_model->entry(index.row()).folder)
                    m_name->setText(m_model->entry(index.row()).name);
            });

    m_name->setObjectName(QStringLiteral("fileNameEdit"));
    m_completer = new TPathCompleter(m_model->completionModel(), this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    // One line per name: a list of every name of a large folder is laid out without
    // measuring each.
    if (auto *list = qobject_cast<QListView *>(m_completer->popup()))
        list->setUniformItemSizes(true);
    m_name->setCompleter(m_completer);
    // Before the field's own completion looks at the text.
    connect(m_name, &QLineEdit::textEdited, this, &TOpenDialogWindow::nameEdited);
    connect(m_name, &QLineEdit::returnPressed, this, &TOpenDialogWindow::confirm);
    connect(
            m_completer, qOverload<const QString &>(&QCompleter::activated), this,
            [this] {
                if (std::exchange(m_confirmCompletion, false))
                    confirm();
            },
            Qt::QueuedConnection);
    // The names of a typed path's folder, once read, are offered while that is still typed.
    connect(m_typed, &TOpenDialogModel::listed, this, [this] {
        if (!m_name->hasFocus() || completionSource() != m_typed
            || TPathCompleter::folderPart(m_name->text()) != m_completionPart)
            return;
        m_completer->setCompletionPrefix(m_name->text());
        m_completer->complete();
    });

    m_types->setObjectName(QStringLiteral("fileTypeCombo"));
    m_types->addItems(filters.isEmpty() ? QStringList {QStringLiteral("*")} : filters);
    setNameFilters(patternsOf(m_types->currentText()));
    connect(m_types, &QComboBox::currentIndexChanged, this,
            [this] { setNameFilters(patternsOf(m_types->currentText())); });

    for (QPushButton *b : {m_open, m_cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_open, &QPushButton::clicked, this, &TOpenDialogWindow::confirm);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *lookInLabel = new QLabel(QStringLiteral("Look &in:"), this);
    lookInLabel->setBuddy(m_lookIn);
    auto *nameLabel = new QLabel(QStringLiteral("File &name:"), this);
    nameLabel->setBuddy(m_name);
    auto *typesLabel = new QLabel(QStringLiteral("Files of &type:"), this);
    typesLabel->setBuddy(m_types);
    auto *placesLabel = new QLabel(QStringLiteral("&Places"), this);
    placesLabel->setBuddy(m_places);

    auto *top = new QHBoxLayout;
    top->addWidget(lookInLabel);
    top->addWidget(m_lookIn, 1);
    top->addWidget(m_back);
    top->addWidget(m_forward);
    top->addWidget(m_up);
    auto *side = new QWidget(this);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(placesLabel);
    sideLayout->addWidget(m_places);
    auto *main = new QWidget(this);
    m_listLayout = new QVBoxLayout(main);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->addWidget(m_view, 1);
    auto *split = new QSplitter(this);
    split->setObjectName(QStringLiteral("splitter"));
    split->setAccessibleName(QStringLiteral("Places and files"));
    split->addWidget(side);
    split->addWidget(main);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    // The first handle is never shown; the second parts the places from the files.
    split->handle(1)->setAccessibleName(QStringLiteral("Divider between places and files"));
    if (auto *grip = findChild<QSizeGrip *>())
        grip->setAccessibleName(QStringLiteral("Resize the dialog"));
    auto *bottom = new QGridLayout;
    bottom->addWidget(nameLabel, 0, 0);
    bottom->addWidget(m_name, 0, 1);
    bottom->addWidget(m_open, 0, 2);
    bottom->addWidget(typesLabel, 1, 0);
    bottom->addWidget(m_types, 1, 1);
    bottom->addWidget(m_cancel, 1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    setTabOrder(m_name, m_open);
    setTabOrder(m_open, m_types);
    setTabOrder(m_types, m_cancel);
    setTabOrder(m_cancel, m_lookIn);
    setTabOrder(m_lookIn, m_places);
    setTabOrder(m_places, m_view);

    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // The entry and the place the user is at stay when the folder is read again.
        const QModelIndex current = m_view->currentIndex();
        if (current.isValid())
            m_wanted = m_model->entry(current.row()).name;
        m_scroll = m_view->verticalScrollBar()->value();
    });
    connect(m_model, &TOpenDialogModel::listed, this, &TOpenDialogWindow::showListed);
    connect(m_model, &TOpenDialogModel::finished, this, [this] {
        if (m_refreshWaiting) {
            m_refreshWaiting = false;
            m_refresh.start();
        }
    });
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshDelayMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] {
        if (m_model->isLoading()) {
            m_refreshWaiting = true;
            return;
        }
        m_model->refresh();
    });
    connect(m_watch, &TOpenDialogWatch::changed, this, &TOpenDialogWindow::folderChanged);

    // Room for every column at the start: the name, and the others as wide as their texts.
    for (int c = TOpenDialogModel::SizeColumn; c < TOpenDialogModel::ColumnCount; ++c) {
        QStringList samples = m_model->widthSamples(c);
        if (c == TOpenDialogModel::TypeColumn)
            samples.append(QStringLiteral("1DK File"));
        m_columnWidths[c] = textWidth(samples);
    }
    const int nameRoom = QFontMetrics(m_view->font()).horizontalAdvance(QString(kNameRoom, u'X'))
            + m_view->iconSize().width() + 16;
    int width = placesRoom + split->handleWidth() + nameRoom
            + m_view->verticalScrollBar()->sizeHint().width() + 2 * m_view->frameWidth()
            + layout->contentsMargins().left() + layout->contentsMargins().right() + 8;
    for (int c = TOpenDialogModel::SizeColumn; c < TOpenDialogModel::ColumnCount; ++c)
        width += m_columnWidths[c];
    resize(width, 480);
    split->setSizes({placesRoom, width - placesRoom});

    m_wanted = fileName;
    m_name->setText(fileName);
    enter(QDir::cleanPath(QDir(directory).absolutePath()), false);
    m_wanted = fileName;
    m_name->setFocus();
}

TOpenDialogWindow::~TOpenDialogWindow() = default;

QString TOpenDialogWindow::message() const
{
    return m_message ? m_message->text() : QString();
}

TOpenDialogModel *TOpenDialogWindow::completionSource() const
{
    return m_completer->model() == m_typed->completionModel() ? m_typed : m_model;
}

QStringList TOpenDialogWindow::patternsOf(const QString &filter)
{
    QString list = filter;
    const qsizetype open = filter.lastIndexOf(u'(');
    if (open >= 0 && filter.endsWith(u')'))
        list = filter.mid(open + 1, filter.size() - open - 2);
    return list.split(u' ', Qt::SkipEmptyParts);
}

bool TOpenDialogWindow::goTo(const QString &path)
{
    return enter(QDir::cleanPath(QDir(m_directory).absoluteFilePath(path)), true);
}

bool TOpenDialogWindow::enter(const QString &path, bool remember)
{
    if (hostEntry(path) != THostEntry::Folder) {
        say(QStringLiteral("Cannot open the folder %1: it does not exist (any more).")
                    .arg(quoted(path)));
        return false;
    }
    if (remember && !m_directory.isEmpty() && path != m_directory) {
        m_backList.append(m_directory);
        m_forwardList.clear();
    }
    m_directory = path;
    m_refresh.stop();
    m_refreshWaiting = false;
    m_model->setDirectory(path);
    m_wanted.clear();
    m_scroll = 0;
    m_watch->setFolder(path);
    say(QString());
    updateControls();
    // A path typed from here on is read from here.
    m_completionStale = true;
    followTypedFolder(m_name->text());
    return true;
}

void TOpenDialogWindow::setNameFilters(const QStringList &patterns)
{
    m_model->setNameFilters(patterns);
    m_typed->setNameFilters(patterns);
}

void TOpenDialogWindow::back()
{
    stepThrough(m_backList, m_forwardList);
}

void TOpenDialogWindow::forward()
{
    stepThrough(m_forwardList, m_backList);
}

void TOpenDialogWindow::stepThrough(QStringList &ahead, QStringList &behind)
{
    if (ahead.isEmpty())
        return;
    const QString from = m_directory;
    if (enter(ahead.last(), false)) {
        ahead.removeLast();
        behind.append(from);
        updateControls();
    }
}

void TOpenDialogWindow::up()
{
    const QString from = m_directory;
    const QString parent = parentOf(from);
    if (parent.isEmpty())
        return;
    // The folder left behind is the current entry of its parent.
    if (enter(parent, true))
        m_wanted = nameIn(from);
}

void TOpenDialogWindow::placeChosen(QListWidgetItem *item)
{
    // A double-click comes as a click too.
    if (item && item->data(Qt::UserRole).toString() != m_directory)
        goTo(item->data(Qt::UserRole).toString());
}

void TOpenDialogWindow::updateControls()
{
    m_back->setEnabled(!m_backList.isEmpty());
    m_forward->setEnabled(!m_forwardList.isEmpty());
    m_up->setEnabled(m_directory != u'/');
    m_lookIn->clear();
    for (QString p = m_directory; !p.isEmpty(); p = parentOf(p))
        m_lookIn->addItem(style()->standardIcon(QStyle::SP_DirIcon), p, p);
    m_lookIn->setCurrentIndex(0);
}

void TOpenDialogWindow::say(const QString &text)
{
    if (text.isEmpty()) {
        delete m_message;
        m_message = nullptr;
        return;
    }
    if (!m_message) {
        m_message = new QLabel(this);
        m_message->setObjectName(QStringLiteral("message"));
        m_message->setWordWrap(true);
        m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_listLayout->insertWidget(0, m_message);
        m_message->show();
    }
    m_message->setText(text);
}

void TOpenDialogWindow::folderChanged()
{
    if (m_model->isLoading())
        m_refreshWaiting = true;
    else if (!m_refresh.isActive())
        m_refresh.start();
}

void TOpenDialogWindow::showListed()
{
    if (!m_wanted.isEmpty()) {
        const int row = m_model->rowOf(m_wanted);
        if (row >= 0) {
            m_view->selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                                      QItemSelectionModel::ClearAndSelect
                                                              | QItemSelectionModel::Rows);
            if (m_scroll == 0)
                m_view->scrollTo(m_model->index(row, 0));
        }
    }
    m_view->verticalScrollBar()->setValue(m_scroll);
    if (!m_model->isLoading())
        m_wanted.clear();
    const QString error = m_model->error();
    if (!error.isEmpty())
        say(QStringLiteral("%1\n%2").arg(m_directory, error));
    else if (message().startsWith(m_directory + u'\n'))
        say(QString());
    fitColumns();
}

int TOpenDialogWindow::textWidth(const QStringList &texts) const
{
    const QFontMetrics fm(m_view->font());
    int widest = 0;
    for (const QString &t : texts)
        widest = std::max(widest, fm.horizontalAdvance(t));
    // The item's own margins on both sides, and a little air.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    return widest + 2 * margin + 12;
}

void TOpenDialogWindow::fitColumns()
{
    QHeaderView *header = m_view->header();
    const QFontMetrics headerFm(header->font());
    const int headerMargin
            = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 12;
    int others = 0;
    for (int c = TOpenDialogModel::SizeColumn; c < TOpenDialogModel::ColumnCount; ++c) {
        const QString title = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        m_columnWidths[c] = std::max({m_columnWidths[c], textWidth(m_model->widthSamples(c)),
                                      headerFm.horizontalAdvance(title) + headerMargin});
        header->resizeSection(c, m_columnWidths[c]);
        others += m_columnWidths[c];
    }
    // The name takes the rest of the width: a longer one shows cut in its middle, whole in its
    // hint, and the dialog keeps its size.
    const int room = m_view->viewport()->width() - others;
    header->resizeSection(
            TOpenDialogModel::NameColumn,
            std::max(room, headerFm.horizontalAdvance(QStringLiteral("Name")) + headerMargin));
}

void TOpenDialogWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitColumns();
}

void TOpenDialogWindow::activate(const QModelIndex &index)
{
    // A broken link is nothing to open; the tree view passes on a double click on it.
    if (!index.isValid() || !(m_model->flags(index) & Qt::ItemIsEnabled))
        return;
    const int row = index.row();
    const QString path = m_model->filePath(row);
    if (m_model->entry(row).folder) {
        goTo(path);
        return;
    }
    m_selected = path;
    accept();
}

QString TOpenDialogWindow::typedPath(const QString &text, QString *error) const
{
    QString path;
    if (text == u'~' || text.startsWith(QStringLiteral("~/"))) {
        path = QDir::homePath() + text.mid(1);
    } else if (text.size() >= 2 && text[1] == u':' && text[0].isLetter()
               && text[0].unicode() < 128) {
        // A drive letter of the drive map, as the drive's programs name it.
        std::string host;
        const APIRET rc = os2host::resolveDrivePath(hostBytes(text).toStdString(), host);
        if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) {
            if (error)
                *error = QStringLiteral("%1: no such drive or folder.").arg(quoted(text));
            return QString();
        }
        path = hostText(host.c_str(), qsizetype(host.size()));
        if (rc == NO_ERROR)
            path = QFileInfo(path).canonicalFilePath();
    } else {
        path = QDir(m_directory).absoluteFilePath(text);
    }
    return QDir::cleanPath(path);
}

void TOpenDialogWindow::nameEdited(const QString &text)
{
    m_confirmCompletion = false;
    const QString name = withoutLineEnds(text);
    if (name.size() != text.size()) {
        const int cursor = m_name->cursorPosition();
        m_name->setText(name);
        m_name->setCursorPosition(std::min(cursor, int(name.size())));
    }
    followTypedFolder(name);
}

void TOpenDialogWindow::followTypedFolder(const QString &text)
{
    const QString part = TPathCompleter::folderPart(text);
    // Each key typed within one folder costs nothing more than this.
    if (!m_completionStale && part == m_completionPart)
        return;
    m_completionStale = false;
    m_completionPart = part;
    m_completionFolder = part.isEmpty() ? m_directory : typedPath(part);
    TOpenDialogModel *source = m_model;
    if (m_completionFolder.isEmpty() || m_completionFolder == m_directory) {
        m_typed->clear();
    } else {
        source = m_typed;
        if (m_typed->directory() != m_completionFolder)
            m_typed->setDirectory(m_completionFolder);
    }
    if (m_completer->model() != source->completionModel())
        m_completer->setModel(source->completionModel());
}

void TOpenDialogWindow::confirm()
{
    // Return on a completion the list highlights takes it, once the completion has put it
    // into the field, and then what it names: the completion comes after the field's own
    // Return, and would otherwise fill the field again after a folder had been entered.
    if (QAbstractItemView *list = m_completer->popup();
        list->isVisible() && list->currentIndex().isValid()) {
        m_confirmCompletion = true;
        return;
    }
    const QString text = withoutLineEnds(m_name->text());
    if (text.isEmpty()) {
        activate(m_view->currentIndex());
        return;
    }
    QString error;
    const QString path = typedPath(text, &error);
    if (path.isEmpty()) {
        say(error);
        return;
    }
    // Asked by its bytes: a name in another code page is opened as the file it is.
    const QFileInfo info(path);
    const THostEntry entry = hostEntry(path);
    if (entry == THostEntry::Folder) {
        if (goTo(path))
            m_name->clear();
        return;
    }
    if (entry == THostEntry::File) {
        m_selected = path;
        accept();
        return;
    }
    if (info.isSymLink()) {
        // It is there, but leads nowhere.
        struct stat st;
        const bool loop = ::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ELOOP;
        say(loop ? QStringLiteral("%1 is a link that leads round in a loop. Choose another file.")
                            .arg(quoted(text))
                 : QStringLiteral("%1 is a link to %2, which does not exist. Choose another file.")
                            .arg(quoted(text), quoted(info.symLinkTarget())));
        return;
    }
    if (text.contains(u'*') || text.contains(u'?')) {
        // A pattern typed lists what it matches.
        say(QString());
        setNameFilters(text.split(u' ', Qt::SkipEmptyParts));
        return;
    }
    say(QStringLiteral(
                "%1: no such file or folder. Check the name, or choose a file from the list.")
                .arg(quoted(text)));
}

bool TOpenDialogWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            activate(m_view->currentIndex());
            return true;
        }
        if (key->key() == Qt::Key_Backspace) {
            up();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TOpenDialogWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The name field (returnPressed) and the places' list (their item's activation) have
        // handled it already.
        if (m_name->hasFocus() || m_places->hasFocus())
            return;
        if (m_lookIn->hasFocus()) {
            goTo(m_lookIn->currentData().toString());
        } else if (m_cancel->hasFocus()) {
            reject();
        } else {
            confirm();
        }
        return;
    case Qt::Key_Backspace:
        if (!m_name->hasFocus()) {
            up();
            return;
        }
        break;
    default:
        break;
    }
    QDialog::keyPressEvent(event);
}
