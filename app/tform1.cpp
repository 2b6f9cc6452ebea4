#include "app/tform1.h"

#include "extract/extraction.h"
#include "extract/worklist.h"
#include "hostenv/hostenv.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tregistry.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

TForm1 *Form1 = nullptr;

void PakmuleConfigureHost()
{
    hostenv::configureHost();
    SetCommandNoteFile(QString::fromStdString(hostenv::offerNoteFile()));
}

void PakmuleInitialize()
{
    // The layout and its pictures are linked in from a static library: pull them in.
    Q_INIT_RESOURCE(layout);
    TClassRegistry::RegisterClass(
            QStringLiteral("TForm1"), [](QWidget *) -> QObject * { return new TForm1(); },
            &TForm1::staticMetaObject);
    RegisterClass<TPanel>(QStringLiteral("TPanel"));
    RegisterClass<TListBox>(QStringLiteral("TListBox"));
    RegisterClass<TBitBtn>(QStringLiteral("TBitBtn"));
    RegisterClass<TOpenDialog>(QStringLiteral("TOpenDialog"));
    RegisterClass<TLed>(QStringLiteral("TLed"));
    RegisterClass<TSevenSegDisplay>(QStringLiteral("TSevenSegDisplay"));
    RegisterClass<TBalloonHint>(QStringLiteral("TBalloonHint"));
    RegisterClass<TOnOffSwitch>(QStringLiteral("TOnOffSwitch"));
    RegisterClass<TStatusBar>(QStringLiteral("TStatusBar"));
    RegisterClass<TFadeEdit>(QStringLiteral("TFadeEdit"));
    RegisterClass<TTiledBitmap>(QStringLiteral("TTiledBitmap"));
}

TForm1::TForm1(const QString &layoutPath)
{
    // The creation event relies on Form1 from here on.
    Form1 = this;
    try {
        LoadLayout(layoutPath);
        BindWorkControls({ListBox1, BTN_Find, BTN_Extract, Led1, SevenSegDisplay1, StatusBar1,
                          Edit1, OpenDialog1});
        // The second click of a double click on Extract must not load a second diskette.
        if (BTN_Extract)
            BTN_Extract->installEventFilter(this);
        DoCreate();
    } catch (...) {
        Form1 = nullptr;
        throw;
    }
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Form1OnCreate(TObject *)
{
    const TSettings s = FSettings.Load();
    setShowHint(s.showHint);
    setBottom(s.bottom);
    setLeft(s.left);
    Edit1->setText(s.drive);
    LastPath = s.lastPath;
    OnOffSwitch1->setDown(!ShowHint());
}

void TForm1::Form1OnDestroy(TObject *)
{
    SaveSettings();
}

void TForm1::SaveSettings()
{
    FSettings.Save({ShowHint(), Bottom(), Left(), Edit1->text(), LastPath});
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The program ends with this window: a run under way stops before the child sessions end.
    EndExtraction();
    TForm::closeEvent(event);
}

void TForm1::BTN_FindOnClick(TObject *)
{
    FindImages(*this);
}

void TForm1::BTN_ResetOnClick(TObject *)
{
    ResetImages(*this);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The toolkit turns the second press of a double click into this event, which a button
    // takes for a press: the release after it would click again. A quick run has ended by
    // then, so that click would start a second one.
    if (watched == BTN_Extract && event->type() == QEvent::MouseButtonDblClick)
        return true;
    return TForm::eventFilter(watched, event);
}

void TForm1::BTN_ExtractOnClick(TObject *)
{
    // Extract disables itself while the run works, and the focus leaves it for a control
    // where Space and Return press nothing. When the run ends with the focus still there, it
    // goes back to Extract, so that the next Space takes the next diskette.
    QPointer<QWidget> landing;
    bool moved = false;
    const QMetaObject::Connection watch
            = connect(qApp, &QApplication::focusChanged, this, [&](QWidget *old, QWidget *now) {
                  if (!landing && !moved && old == BTN_Extract && !BTN_Extract->isEnabled())
                      landing = now;
                  else if (now && now != landing)
                      moved = true;
              });
    ExtractFirstImage(*this);
    disconnect(watch);
    if (landing && !moved && BTN_Extract->isEnabled() && focusWidget() == landing)
        BTN_Extract->setFocus(Qt::OtherFocusReason);
}

void TForm1::BTN_ExitOnClick(TObject *)
{
    Application->Terminate();
}

void TForm1::OnOffSwitch1OnClick(TObject *)
{
    // Down (the red mark) means hints off.
    setShowHint(!OnOffSwitch1->Down());
}

void TForm1::Reset()
{
    BTN_ResetOnClick(this);
}
