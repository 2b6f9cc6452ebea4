// The main window.
#pragma once

#include "app/settings.h"
#include "controls/fdedit.h"
#include "controls/tilemap.h"
#include "extract/workwindow.h"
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

// The work list and the extraction run act on the window through TWorkWindow.
class TForm1 : public TForm, public TWorkWindow
{
    Q_OBJECT
    // The controls, bound by name when the layout is read.
    Q_PROPERTY(TListBox *ListBox1 MEMBER ListBox1)
    Q_PROPERTY(TBitBtn *BTN_Find MEMBER BTN_Find)
    Q_PROPERTY(TBitBtn *BTN_Extract MEMBER BTN_Extract)
    Q_PROPERTY(TBitBtn *BTN_Exit MEMBER BTN_Exit)
    Q_PROPERTY(TBitBtn *BTN_Reset MEMBER BTN_Reset)
    Q_PROPERTY(TLed *Led1 MEMBER Led1)
    Q_PROPERTY(TSevenSegDisplay *SevenSegDisplay1 MEMBER SevenSegDisplay1)
    Q_PROPERTY(TOnOffSwitch *OnOffSwitch1 MEMBER OnOffSwitch1)
    Q_PROPERTY(TFadeEdit *Edit1 MEMBER Edit1)
    Q_PROPERTY(TOpenDialog *OpenDialog1 MEMBER OpenDialog1)
    Q_PROPERTY(TStatusBar *StatusBar1 MEMBER StatusBar1)
    Q_PROPERTY(TTiledBitmap *PaintBox1 MEMBER PaintBox1)
    Q_PROPERTY(TBalloonHint *BalloonHint1 MEMBER BalloonHint1)
    Q_PROPERTY(TPanel *Panel1 MEMBER Panel1)
    Q_PROPERTY(TPanel *Panel2 MEMBER Panel2)
    Q_PROPERTY(TPanel *Panel3 MEMBER Panel3)
    Q_PROPERTY(TPanel *Panel5 MEMBER Panel5)
public:
    // Reads the window's layout from `layoutPath` and runs the creation event.
    explicit TForm1(const QString &layoutPath = QStringLiteral(":/layout/pakmule.json"));
    ~TForm1() override;

    TListBox *ListBox1 = nullptr;
    TBitBtn *BTN_Find = nullptr;
    TBitBtn *BTN_Extract = nullptr;
    TBitBtn *BTN_Exit = nullptr;
    TBitBtn *BTN_Reset = nullptr;
    TLed *Led1 = nullptr;
    TSevenSegDisplay *SevenSegDisplay1 = nullptr;
    TOnOffSwitch *OnOffSwitch1 = nullptr;
    TFadeEdit *Edit1 = nullptr;
    TOpenDialog *OpenDialog1 = nullptr;
    TStatusBar *StatusBar1 = nullptr;
    TTiledBitmap *PaintBox1 = nullptr;
    TBalloonHint *BalloonHint1 = nullptr;
    TPanel *Panel1 = nullptr;
    TPanel *Panel2 = nullptr;
    TPanel *Panel3 = nullptr;
    TPanel *Panel5 = nullptr;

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
    // What the work list and the run do to the window.
    int ImageCount() const override;
    QString FirstImage() const override;
    void AddImages(const QStringList &images) override;
    void RemoveImage(const QString &image) override;
    void ClearImages() override;
    void SetListColor(TColor color) override;
    void ShowCount(const QString &digits) override;
    void SetLamp(bool lit) override;
    void ShowStatus(const QString &text) override;
    bool FindEnabled() const override;
    void SetFindEnabled(bool enabled) override;
    void SetExtractEnabled(bool enabled) override;
    QString DriveText() const override;
    void FocusDrive() override;
    std::optional<QString> ChooseImageFile(const QString &fileName) override;
    void Reset() override;

    TSettingsFile FSettings;
};

extern TForm1 *Form1;

// The window's module: registers the control kinds that its layout names.
void PakmuleInitialize();
