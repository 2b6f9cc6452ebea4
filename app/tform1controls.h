// The main window's controls, each as X(kind, name), in one list: TForm1 binds them by name
// from its layout, and whatever else must know them (the fuzz target's stand-in window, the
// tests) takes them from here.
#pragma once

#define PAKMULE_FORM1_CONTROLS(X)                                                                  \
    X(TListBox, ListBox1)                                                                          \
    X(TBitBtn, BTN_Find)                                                                           \
    X(TBitBtn, BTN_Extract)                                                                        \
    X(TBitBtn, BTN_Exit)                                                                           \
    X(TBitBtn, BTN_Reset)                                                                          \
    X(TLed, Led1)                                                                                  \
    X(TSevenSegDisplay, SevenSegDisplay1)                                                          \
    X(TOnOffSwitch, OnOffSwitch1)                                                                  \
    X(TFadeEdit, Edit1)                                                                            \
    X(TOpenDialog, OpenDialog1)                                                                    \
    X(TStatusBar, StatusBar1)                                                                      \
    X(TTiledBitmap, PaintBox1)                                                                     \
    X(TBalloonHint, BalloonHint1)                                                                  \
    X(TPanel, Panel1)                                                                              \
    X(TPanel, Panel2)                                                                              \
    X(TPanel, Panel3)                                                                              \
    X(TPanel, Panel5)

// In a QObject class: each control a property that the layout loader binds by name (moc
// expands the list) ...
#define PAKMULE_FORM1_CONTROL_PROPERTY(Kind, Name) Q_PROPERTY(Kind *Name MEMBER Name)
// ... and the member behind it.
#define PAKMULE_FORM1_CONTROL_MEMBER(Kind, Name) Kind *Name = nullptr;
