// The main window.
#pragma once

#include "app/settings.h"
#include "app/tform1controls.h"
#include "controls/fdedit.h"
#include "controls/tilemap.h"
#include "extract/workcontrols.h"
#include "platform/classlib/tballoonhint.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tform.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tonoffswitch.h"
#include "platform/classlib/topendialog.h"
#include "platform/classlib/tpanel.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"

// The work list and the extraction run act on the window through TWorkWindow, which the
// window's controls implement (TWorkControls).
class TForm1 : public TForm, public TWorkControls
{
    Q_OBJECT
    // The controls, bound by name when the layout is read.
    PAKMULE_FORM1_CONTROLS(PAKMULE_FORM1_CONTROL_PROPERTY)
public:
    // Reads the window's layout from `layoutPath` and runs the creation event.
    explicit TForm1(const QString &layoutPath = QStringLiteral(":/layout/pakmule.json"));
    ~TForm1() override;

    // ListBox1, BTN_Find, ... Panel5: one member for each control of the list.
    PAKMULE_FORM1_CONTROLS(PAKMULE_FORM1_CONTROL_MEMBER)

    Q_INVOKABLE void Form1OnCreate(TObject *Sender);
    Q_INVOKABLE void Form1OnDestroy(TObject *Sender);
    Q_INVOKABLE void BTN_FindOnClick(TObject *Sender);
    Q_INVOKABLE void BTN_ResetOnClick(TObject *Sender);
    Q_INVOKABLE void BTN_ExtractOnClick(TObject *Sender);
    Q_INVOKABLE void BTN_ExitOnClick(TObject *Sender);
    Q_INVOKABLE void OnOffSwitch1OnClick(TObject *Sender);

    // Writes the settings as the destruction event does; also when the desktop session ends.
    void SaveSettings();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The work list and the run reset the window as its Reset button does.
    void Reset() override;

    TSettingsFile FSettings;
};

extern TForm1 *Form1;

// The window's module: registers the control kinds that its layout names.
void PakmuleInitialize();
// What the program hands the OS layer and its run first thing, before any thread starts: its
// places on this host, and the file in which the commands it starts leave their notes.
void PakmuleConfigureHost();
