// The window that TOpenDialog runs: a folder's subfolders and files in a detail view, a combo
// box of the folder and its parents, back, forward and up, places (home, the root, the drive
// letters), a file name field with completion and the filter. The list comes from
// TOpenDialogModel, read and sorted off the window's thread.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QTimer>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPushButton;
class QToolButton;
class QTreeView;
class QVBoxLayout;
class TOpenDialogModel;
class TOpenDialogWatch;
class TPathCompleter;

class TOpenDialogWindow : public QDialog
{
    Q_OBJECT
public:
    // `filters` in the form "Description (*.a *.b)" or "*.a *.b", one per entry of the filter
    // combo box; `fileName` a file to preselect in `directory`, or empty.
    TOpenDialogWindow(QWidget *parent, const QString &title, const QStringList &filters,
                      const QString &directory, const QString &fileName);
    ~TOpenDialogWindow() override;

    QString directory() const { return m_directory; }
    // The folder whose names the name field completes: the one shown, or the one that a typed
    // path names ("../data/" of "../data/se"); the model that reads it.
    QString completionFolder() const { return m_completionFolder; }
    TOpenDialogModel *completionSource() const;
    // The chosen file's full name once the dialog was accepted.
    QString selectedFile() const { return m_selected; }
    // What the dialog tells the user about the folder or the typed name; empty when nothing.
    QString message() const;

    // Shows `path` when it is a folder; otherwise says so and stays where it is.
    bool goTo(const QString &path);
    void back();
    void forward();
    void up();

    TOpenDialogModel *model() const { return m_model; }
    QTreeView *view() const { return m_view; }
    QLineEdit *nameField() const { return m_name; }
    QListWidget *places() const { return m_places; }

    // The patterns of one entry of the filter combo box: "Images (*.?dk *.dsk)" gives
    // "*.?dk" and "*.dsk".
    static QStringList patternsOf(const QString &filter);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool enter(const QString &path, bool remember);
    // Back or forward: the folder last put on `ahead` is entered, the one left goes on `behind`.
    void stepThrough(QStringList &ahead, QStringList &behind);
    void confirm();
    // The patterns of the list and of a typed path's folder.
    void setNameFilters(const QStringList &patterns);
    void activate(const QModelIndex &index);
    void placeChosen(QListWidgetItem *item);
    void showListed();
    void fitColumns();
    void updateControls();
    void say(const QString &text);
    void folderChanged();
    int textWidth(const QStringList &texts) const;
    // Where a typed name leads: "~" and "~/..." from the home folder, "A:..." through the drive
    // map, anything else from the folder shown. Empty, with `error` set, when it leads nowhere.
    QString typedPath(const QString &text, QString *error = nullptr) const;
    void nameEdited(const QString &text);
    // Points the completion at the folder that `text` types, reading it when it is another.
    void followTypedFolder(const QString &text);

    TOpenDialogModel *m_model;
    // The folder of a typed path, when it is not the one shown.
    TOpenDialogModel *m_typed;
    QComboBox *m_lookIn = nullptr;
    QToolButton *m_back;
    QToolButton *m_forward;
    QToolButton *m_up;
    QListWidget *m_places;
    // Only while there is something to say: a hidden label would still be read out.
    QLabel *m_message = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QTreeView *m_view;
    QLineEdit *m_name;
    TPathCompleter *m_completer = nullptr;
    QComboBox *m_types = nullptr;
    QPushButton *m_open;
    QPushButton *m_cancel;
    TOpenDialogWatch *m_watch;
    QTimer m_refresh;
    bool m_refreshWaiting = false;

    QString m_directory;
    QString m_selected;
    // The folder part of the typed text that the completion follows, and where it leads; stale
    // once the folder shown has changed.
    QString m_completionPart;
    QString m_completionFolder;
    bool m_completionStale = true;
    // Return came on a completion: what it names is taken once it is in the field.
    bool m_confirmCompletion = false;
    QStringList m_backList;
    QStringList m_forwardList;
    // The entry to make current once the folder lists it, and where the list was scrolled.
    QString m_wanted;
    int m_scroll = 0;
    // Widths that the columns other than the name need.
    int m_columnWidths[4] = {};
};
