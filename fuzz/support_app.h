// One Qt application for the whole fuzzing run, on the offscreen platform.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// Fontconfig keeps what it reads about a font family it was asked for, unreachable from Qt; a
// font name in a layout is new input, so that is no finding of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Without this, every leak check lists the suppression again.
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

namespace fuzz {

// The application object lives until the process ends; libFuzzer never returns from its loop.
template<class App>
void startApplication(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's warnings about the inputs (bad sizes, geometry) would flood the fuzzer's output.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    static std::unique_ptr<App> app(new App(*argc, *argv));
}

} // namespace fuzz
