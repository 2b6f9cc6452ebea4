// A window whose controls, settings and event links come from a layout file.
#pragma once

#include "platform/classlib/tbitmap.h"
#include "platform/classlib/tcontrol.h"

#include <QMetaMethod>

enum TBorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

class TForm : public QWidget, public TControl
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ windowTitle WRITE setWindowTitle)
    // The frame's position on the screen, from the screen's lower-left corner.
    Q_PROPERTY(int Left READ Left WRITE setLeft)
    Q_PROPERTY(int Bottom READ Bottom WRITE setBottom)
    // Outer size, frame included; the position is reckoned with it.
    Q_PROPERTY(int Width READ FrameWidth WRITE setFrameWidth)
    Q_PROPERTY(int Height READ FrameHeight WRITE setFrameHeight)
    Q_PROPERTY(int ClientWidth READ ClientWidth WRITE setClientWidth)
    Q_PROPERTY(int ClientHeight READ ClientHeight WRITE setClientHeight)
    Q_PROPERTY(int MinTrackWidth MEMBER m_minTrackWidth)
    Q_PROPERTY(int MinTrackHeight MEMBER m_minTrackHeight)
    Q_PROPERTY(int MaxTrackWidth MEMBER m_maxTrackWidth)
    Q_PROPERTY(int MaxTrackHeight MEMBER m_maxTrackHeight)
    Q_PROPERTY(int BorderIcons READ BorderIcons WRITE setBorderIcons)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE setShowHint)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(int Color READ Color WRITE setColor)
public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    int Left() const;
    void setLeft(int v);
    int Bottom() const;
    void setBottom(int v);
    int FrameWidth() const { return m_frameWidth; }
    void setFrameWidth(int v) { m_frameWidth = v; }
    int FrameHeight() const { return m_frameHeight; }
    void setFrameHeight(int v);
    int ClientWidth() const { return width(); }
    void setClientWidth(int v);
    int ClientHeight() const { return height(); }
    void setClientHeight(int v);
    int BorderIcons() const { return m_borderIcons; }
    void setBorderIcons(int icons);

    // Reads the layout: the window's settings, then its controls, parents before children.
    // Throws EError naming the file, the control and the item when anything is amiss.
    void LoadLayout(const QString &path);

    // Runs the creation event (errors propagate to whoever creates the window) and the
    // destruction event (at most once).
    void DoCreate();
    void DoDestroy();

    void ReadSCUResource(const QString &name, const QByteArray &data) override;

    // Links an event to a handler method of this window; used by the layout loader.
    void LinkFormEvent(const QString &event, const QMetaMethod &handler);

    const TBitmap &IconBitmap() const { return m_icon; }

signals:
    void OnClose(TObject *sender);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Also asked when the control with the focus is disabled: see the definition.
    bool focusNextPrevChild(bool next) override;

private:
    void applyTrackLimits();
    void applyPosition();
    int shownBottom() const;
    void invokeFormEvent(const QMetaMethod &m);

    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_minTrackWidth = 0, m_minTrackHeight = 0, m_maxTrackWidth = 0, m_maxTrackHeight = 0;
    int m_borderIcons = biSystemMenu | biMinimize | biMaximize;
    int m_left = 0;
    int m_bottom = 0;
    bool m_destroyed = false;
    QMetaMethod m_onCreate;
    QMetaMethod m_onDestroy;
    TBitmap m_icon;
};
