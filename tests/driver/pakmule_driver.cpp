// The real program, driven line by line from standard input, for tests that run Pakmule as a
// child process. It starts exactly as pakmule does; only the open dialog and the message boxes
// are answered by the driver instead of a person. Every line it writes starts with "@@ ", so
// anything else on standard output (a child session's text) cannot be mistaken for it.
//
// Commands:
//   find PATH        the open dialog returns PATH, then "Find" is clicked ("find -" cancels)
//   click NAME       clicks the button NAME (BTN_Find, BTN_Extract, BTN_Reset, BTN_Exit)
//   drive TEXT       types TEXT into the drive field (replacing what is there)
//   switch on|off    sets the hint switch
//   close            closes the window from its frame
//   move LEFT BOTTOM moves the window as a drag on its title bar would (screen position
//                    measured from the lower-left corner)
//   cd DIR           changes the current directory
//   dialog hold      the next "find" keeps its dialog open (the window's events flow, as under
//                    a modal dialog) until "dialog answer"; it says "@@ dialog" once open
//   quit             sends the application the quit event that the desktop session's end
//                    sends
//   state            prints "@@ state " and one JSON object of what the window shows
// Message boxes print "@@ box " and a JSON object; YesNo boxes are answered with
// PAKMULE_DRIVER_ANSWER (yes or no, default no); with "hold" every box is shown as it is to a
// person and waits, unanswered, for whatever ends it. With PAKMULE_DRIVER_HOLD set, the driver
// stays after "@@ exit" until standard input ends, so that a test can look at what the
// process sees (its mounts, through /proc) after the program's end.
#include "app/endrequests.h"
#include "app/tform1.h"
#include "controls/fdedit.h"
#include "controls/modules.h"
#include "extract/worklist.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/classlib/tonoffswitch.h"
#include "platform/classlib/topendialog.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

void say(const char *kind, const QJsonObject &o)
{
    const QByteArray line = QByteArray("@@ ") + kind + ' '
            + QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

std::optional<QString> g_chosen;
bool g_holdDialog = false;
QEventLoop *g_openDialog = nullptr;

QJsonObject state()
{
    QJsonObject o;
    if (!Form1) {
        o[QStringLiteral("window")] = false;
        return o;
    }
    o[QStringLiteral("window")] = true;
    o[QStringLiteral("items")] = QJsonArray::fromStringList(Form1->ListBox1->Items());
    o[QStringLiteral("count")] = Form1->SevenSegDisplay1->Digits();
    o[QStringLiteral("lamp")] = Form1->Led1->LedCondition();
    o[QStringLiteral("status")] = Form1->StatusBar1->SimpleText();
    o[QStringLiteral("drive")] = Form1->Edit1->text();
    o[QStringLiteral("find")] = Form1->BTN_Find->isEnabled();
    o[QStringLiteral("extract")] = Form1->BTN_Extract->isEnabled();
    o[QStringLiteral("reset")] = Form1->BTN_Reset->isEnabled();
    o[QStringLiteral("exit")] = Form1->BTN_Exit->isEnabled();
    o[QStringLiteral("hints")] = Form1->OnOffSwitch1->Down();
    o[QStringLiteral("showHint")] = Form1->ShowHint();
    o[QStringLiteral("left")] = Form1->Left();
    o[QStringLiteral("bottom")] = Form1->Bottom();
    o[QStringLiteral("lastPath")] = LastPath;
    return o;
}

void error(const QString &text)
{
    say("error", QJsonObject {{QStringLiteral("text"), text}});
}

void command(const QString &line)
{
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString arg = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("state")) {
        say("state", state());
        return;
    }
    if (verb == QLatin1String("cd")) {
        if (!QDir::setCurrent(arg))
            error(QStringLiteral("cannot change to ") + arg);
        say("done", QJsonObject {{QStringLiteral("command"), line}});
        return;
    }
    if (verb == QLatin1String("dialog")) {
        if (arg == QLatin1String("hold"))
            g_holdDialog = true;
        else if (arg == QLatin1String("answer") && g_openDialog)
            g_openDialog->quit();
        else
            error(QStringLiteral("no dialog to answer"));
        say("done", QJsonObject {{QStringLiteral("command"), line}});
        return;
    }
    if (verb == QLatin1String("quit")) {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        say("done", QJsonObject {{QStringLiteral("command"), line}});
        return;
    }
    if (!Form1) {
        error(QStringLiteral("no window"));
        return;
    }
    if (verb == QLatin1String("find")) {
        g_chosen = arg == QLatin1String("-") ? std::nullopt : std::optional<QString>(arg);
        Form1->BTN_Find->click();
    } else if (verb == QLatin1String("click")) {
        if (auto *b = Form1->findChild<TBitBtn *>(arg))
            b->click();
        else
            error(QStringLiteral("no button ") + arg);
    } else if (verb == QLatin1String("drive")) {
        Form1->Edit1->setText(arg);
    } else if (verb == QLatin1String("switch")) {
        if ((arg == QLatin1String("on")) != Form1->OnOffSwitch1->Down())
            Form1->OnOffSwitch1->click();
    } else if (verb == QLatin1String("move")) {
        // The frame moves; the form's own position setters are not involved.
        const int left = arg.section(QLatin1Char(' '), 0, 0).toInt();
        const int bottom = arg.section(QLatin1Char(' '), 1, 1).toInt();
        Form1->move(left, Form1->y() + Form1->Bottom() - bottom);
    } else if (verb == QLatin1String("close")) {
        Form1->close();
    } else if (!verb.isEmpty()) {
        error(QStringLiteral("unknown command ") + verb);
    }
    say("done", QJsonObject {{QStringLiteral("command"), line}});
}

} // namespace

int main(int argc, char **argv)
{
    PakmuleConfigureHost();
    FDEditInitialize();
    TILEMAPInitialize();
    PakmuleInitialize();

    const QByteArray answer = qgetenv("PAKMULE_DRIVER_ANSWER");
    const bool yes = answer == "yes";
    const bool hold = answer == "hold";
    SetMessageBoxHandler([yes, hold](const TMsgRequest &r) {
        say("box",
            QJsonObject {{QStringLiteral("title"), r.title}, {QStringLiteral("text"), r.text}});
        if (hold)
            return ShowMessageBox(r);
        if (r.buttons == TMsgButtons::YesNo)
            return yes ? TMsgResult::Yes : TMsgResult::No;
        return TMsgResult::Ok;
    });
    TOpenDialog::SetExecuteHook([](const TOpenDialog &) {
        if (g_holdDialog) {
            g_holdDialog = false;
            QEventLoop open;
            g_openDialog = &open;
            say("dialog", {});
            open.exec();
            g_openDialog = nullptr;
        }
        return g_chosen;
    });

    {
        TApplication app(argc, argv);
        InstallEndRequests();
        QByteArray pending;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                input.setEnabled(false);
                return;
            }
            pending.append(buf, n);
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(nl));
                pending.remove(0, nl + 1);
                // Each line from the event loop, in order: a line that came in together with a
                // click is still carried out while that click's run waits for a command.
                QMetaObject::invokeMethod(
                        &input, [line] { command(line); }, Qt::QueuedConnection);
            }
        });
        app.CreateForm(Form1);
        say("ready", state());
        app.Run();
    }
    say("exit", {});
    if (qEnvironmentVariableIsSet("PAKMULE_DRIVER_HOLD")) {
        char buf[256];
        while (read(STDIN_FILENO, buf, sizeof buf) > 0) { }
    }
    return 0;
}
