// The baseline of the start-up figures: a bare Qt window of the given client size. With "text",
// the window shows one line of text, which shows what the font set-up alone costs.
//
//   startup_bare WIDTH HEIGHT [text]
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

#include <cstdlib>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(argc > 2 ? std::atoi(argv[1]) : 277, argc > 2 ? std::atoi(argv[2]) : 333);
    if (argc > 3 && std::strcmp(argv[3], "text") == 0)
        (new QLabel(QStringLiteral("Working on..."), &window))->move(4, 4);
    window.show();
    return QApplication::exec();
}
