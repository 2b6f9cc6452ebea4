#include "tests/support/inprocess.h"

#include "app/tform1.h"
#include "controls/modules.h"
#include "platform/classlib/tapplication.h"

#include <QDir>
#include <QFile>

#include <string>

namespace testsupport {

bool prepareProgram(const QString &dir, const QString &driveMap)
{
    FDEditInitialize();
    TILEMAPInitialize();
    PakmuleInitialize();
    qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(driveMap));
    // As the program does first thing: its places on this host, from the environment.
    PakmuleConfigureHost();
    return QDir::setCurrent(dir);
}

TApplication *newApplication(const char *name)
{
    // The application keeps the command line for its whole life.
    static std::string arg0;
    static char *argv[] = {nullptr, nullptr};
    static int argc = 1;
    arg0 = name;
    argv[0] = arg0.data();
    return new TApplication(argc, argv);
}

TForm1 *showMainWindow(TApplication &app)
{
    app.CreateForm(Form1);
    if (Form1)
        Form1->show();
    return Form1;
}

} // namespace testsupport
