// The application object: message loop, main window, the standard error report.
#pragma once

#include "platform/classlib/tform.h"

#include <QApplication>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>

class TApplication
{
public:
    // Uses the running QApplication, or makes one.
    TApplication(int &argc, char **argv);
    // Destroys every window still open, each running its destruction event first.
    ~TApplication();

    // Creates a window; the first one becomes the main window. An error while it is created
    // goes to the standard error report; on "No" `ref` is left empty.
    template<class F>
    void CreateForm(F *&ref)
    {
        try {
            F *form = new F();
            adopt(form);
            ref = form;
        } catch (const std::exception &e) {
            ref = nullptr;
            ShowException(e);
        }
    }

    // Shows the main window and dispatches messages until the quit message. Without a main
    // window there is nothing to run.
    void Run();

    // Asks the main window to close through the normal close path; the loop ends once control
    // is back in it, and related child sessions are ended.
    void Terminate();
    // Terminate() at the request of something other than a person (a signal, the desktop
    // session's end), when nobody may be there to answer: a question open now is answered No,
    // and from here on the error report writes to standard error and the session log instead
    // of asking.
    void TerminateUnattended();
    // The main window is closing: the message loop ends.
    void MainFormClosing();
    // The main window's close has begun.
    bool Ending() const { return m_terminating; }

    TForm *MainForm() const { return m_mainForm; }

    // The standard error report: "Critical Error" with the text and "Terminate program ?".
    // Yes stops the process at once; No goes on. Unattended (see TerminateUnattended), the
    // text goes to standard error and the session log, and the program goes on as after No.
    void ShowException(const std::exception &e);

    // Runs an event handler; an error that leaves it goes to the error report.
    void RunHandler(const std::function<void()> &handler);
    // The same where nobody may be there to answer (the desktop session asks for the program's
    // data at logout): an error is reported as when unattended.
    void RunUnattended(const std::function<void()> &handler);

    // Where "Yes" in the error report ends up; tests replace it.
    using TerminateFn = std::function<void(const QString &message)>;
    static TerminateFn SetTerminateHandler(TerminateFn fn);

private:
    void adopt(TForm *form);

    std::unique_ptr<QApplication> m_ownedApp;
    TForm *m_mainForm = nullptr;
    QList<QPointer<TForm>> m_forms;
    bool m_terminating = false;
    bool m_unattended = false;
    int m_unattendedHandlers = 0;
};

extern TApplication *Application;
