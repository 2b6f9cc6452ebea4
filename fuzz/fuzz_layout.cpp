// The layout loader on any bytes: a clear error (EError naming the layout) or a window that
// can be created, drawn and destroyed. The control kinds are registered as the program does; the
// windows are two small stand-ins for the main window: one with its handlers only, one that also
// binds its controls by name. Block files resolve against the program's own layout folder.

#include "app/tform1.h"
#include "controls/modules.h"
#include "platform/classlib/tlayoutloader.h"
#include "support_app.h"
#include "support_fuzz.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>

#include <cstdint>

namespace {

// Set while a stand-in window is alive: a handler that runs outside that time would run on a
// window that is not there.
bool g_windowAlive = false;

class TFuzzForm : public TForm
{
    Q_OBJECT
public:
    TFuzzForm() { g_windowAlive = true; }
    ~TFuzzForm() override { g_windowAlive = false; }

    Q_INVOKABLE void Form1OnCreate(TObject *s) { handler(s); }
    Q_INVOKABLE void Form1OnDestroy(TObject *s) { handler(s); }
    Q_INVOKABLE void BTN_FindOnClick(TObject *s) { handler(s); }
    Q_INVOKABLE void BTN_ResetOnClick(TObject *s) { handler(s); }
    Q_INVOKABLE void BTN_ExtractOnClick(TObject *s) { handler(s); }
    Q_INVOKABLE void BTN_ExitOnClick(TObject *s) { handler(s); }
    Q_INVOKABLE void OnOffSwitch1OnClick(TObject *s) { handler(s); }

private:
    void handler(TObject *sender)
    {
        fuzz::check(g_windowAlive, "a handler ran on a window that is gone");
        fuzz::check(sender != nullptr, "a handler got no sender");
    }
};

// The main window's controls, from its own list, bound by name as the main window binds them.
class TFuzzMainForm : public TFuzzForm
{
    Q_OBJECT
    PAKMULE_FORM1_CONTROLS(PAKMULE_FORM1_CONTROL_PROPERTY)
public:
    PAKMULE_FORM1_CONTROLS(PAKMULE_FORM1_CONTROL_MEMBER)
};

const QString Source = QStringLiteral("fuzz.json");

// Loads, shows off and destroys one window; false when the layout was refused.
bool runLayout(const QByteArray &bytes)
{
    std::unique_ptr<TFuzzForm> form;
    if (bytes.contains("TFuzzMainForm"))
        form = std::make_unique<TFuzzMainForm>();
    else
        form = std::make_unique<TFuzzForm>();
    try {
        TLayoutLoader::LoadFromData(form.get(), bytes, Source, QStringLiteral(":/layout"));
    } catch (const EError &e) {
        fuzz::check(e.text().startsWith(Source + QStringLiteral(": ")),
                    "an error does not name the layout");
        return false;
    }
    form->DoCreate();
    // Drawn as it would be shown; a window larger than any screen is not drawn whole.
    if (form->width() <= 2048 && form->height() <= 2048) {
        const QPixmap picture = form->grab();
        fuzz::check(!picture.isNull() || form->width() == 0 || form->height() == 0,
                    "the window cannot be drawn");
    }
    form->DoDestroy();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FDEditInitialize();
    TILEMAPInitialize();
    PakmuleInitialize();
    fuzz::startApplication<QApplication>(argc, argv);
    // The program's own layout must load into the stand-in; it also makes the caches (fonts,
    // styles) that later inputs would otherwise be charged for.
    QFile own(QStringLiteral(":/layout/pakmule.json"));
    if (!own.open(QIODevice::ReadOnly))
        fuzz::fail("the program's layout is not built in");
    QByteArray layout = own.readAll();
    layout.replace("\"TForm1\"", "\"TFuzzMainForm\"");
    fuzz::check(runLayout(layout), "the program's layout is refused");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    runLayout(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Whatever the layout made belongs to its window and went with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fuzz::check(QApplication::topLevelWidgets().isEmpty(), "a window outlived its layout");
    return 0;
}

#include "fuzz_layout.moc"
