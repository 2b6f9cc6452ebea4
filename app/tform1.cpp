#include "app/tform1.h"

#include "extract/extraction.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tasciiinifile.h"
#include "platform/classlib/tregistry.h"

TForm1 *Form1 = nullptr;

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

TWorkControls TForm1::workControls() const
{
    return {const_cast<TForm1 *>(this), ListBox1,    BTN_Find,   BTN_Extract, Led1,
            SevenSegDisplay1,           OpenDialog1, StatusBar1, Edit1};
}

void TForm1::BTN_FindOnClick(TObject *)
{
    FindImages(workControls());
}

void TForm1::BTN_ResetOnClick(TObject *)
{
    ResetImages(workControls());
}

void TForm1::BTN_ExtractOnClick(TObject *)
{
    ExtractFirstImage(workControls());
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
