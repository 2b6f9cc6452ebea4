// Message boxes, with a seam so that tests answer them instead of a person.
#pragma once

#include <QString>

#include <functional>

enum class TMsgButtons { Ok, YesNo };
enum class TMsgIcon { Error, Question, Information };
enum class TMsgResult { Ok, Yes, No };

struct TMsgRequest
{
    QString title;
    QString text;
    TMsgButtons buttons = TMsgButtons::Ok;
    TMsgIcon icon = TMsgIcon::Information;
};

using TMsgHandler = std::function<TMsgResult(const TMsgRequest &)>;

// Replaces the interactive box; an empty handler restores it. Returns the previous handler.
TMsgHandler SetMessageBoxHandler(TMsgHandler handler);

// A moveable, application-modal box centred on the desktop.
TMsgResult MessageBox(const TMsgRequest &request);
// The box itself, past the seam: for a test's handler that lets the box show.
TMsgResult ShowMessageBox(const TMsgRequest &request);
// Answers every box shown now, as when nobody is there to answer it: No, or OK where that is
// its only button. Boxes that a handler answers are not shown, so not answered here.
void CancelMessageBoxes();

// The platform's error message box: a beep, then the text under the title "Error" with the error
// icon and a single OK button.
void ErrorBox(const QString &text);
