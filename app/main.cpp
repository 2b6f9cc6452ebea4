/*
 * Sets up the host and control classes first, then creates the main window and runs it.
 */
#include "app/endrequests.h"
#include "app/tform1.h"
#include "controls/modules.h"
#include "platform/classlib/tapplication.h"

int main(int argc, char **argv)
{
    PakmuleConfigureHost();
    FDEditInitialize();
    TILEMAPInitialize();
    PakmuleInitialize();
    {
        TApplication app(argc, argv);
        // Installs nothing while qGuiApp is null, so app must come first.
        InstallEndRequests();
        app.CreateForm(Form1);
        app.Run();
    }
    return 0;
}
