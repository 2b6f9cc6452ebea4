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
class TOpenDialogModel;
class TOpenDialogWatch;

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
    void activate(const QModelIndex &index);
    void placeChosen(QListWidgetItem *item);
    void showListed();
    void fitColumns();
    void growBy(int more);
    void updateControls();
    void say(const QString &text);
    void folderChanged();
    int textWidth(const QStringList &texts) const;

    TOpenDialogModel *m_model;
    QComboBox *m_lookIn;
    QToolButton *m_back;
    QToolButton *m_forward;
    QToolButton *m_up;
    QListWidget *m_places;
    QLabel *m_message;
    QTreeView *m_view;
    QLineEdit *m_name;
    QComboBox *m_types;
    QPushButton *m_open;
    QPushButton *m_cancel;
    TOpenDialogWatch *m_watch;
    QTimer m_refresh;
    bool m_refreshWaiting = false;

    QString m_directory;
    QString m_selected;
    QStringList m_backList;
    QStringList m_forwardList;
    // The entry to make current once the folder lists it, and where the list was scrolled.
    QString m_wanted;
    int m_scroll = 0;
    // Widths that the columns other than the name need.
    int m_columnWidths[4] = {};
};
