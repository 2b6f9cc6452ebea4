// A single-line entry field.
#pragma once

#include "platform/classlib/tcontrol.h"

#include <QLineEdit>

class TEdit : public QLineEdit, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(QString Text READ text WRITE setText)
    Q_PROPERTY(int MaxLength READ maxLength WRITE setMaxLength)
public:
    explicit TEdit(QWidget *parent = nullptr);

    // Design mode: hosted by a form designer, the field only does the platform's reactions.
    bool Designing() const { return m_designing; }
    void setDesigning(bool on) { m_designing = on; }

signals:
    void OnEnter(TObject *sender);
    void OnExit(TObject *sender);
    void OnChange(TObject *sender);
    void OnResize(TObject *sender);
    // X and Y in pixels from the field's lower-left corner.
    void OnMouseMove(TObject *sender, Qt::KeyboardModifiers shift, int x, int y);

protected:
    // The platform's reactions; each raises its event. Overrides end by calling these.
    virtual void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    virtual void Resized();
    virtual void FocusGained();
    virtual void FocusLost();
    // The reason of the focus change being reacted to.
    Qt::FocusReason FocusEventReason() const;

    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    QPalette::ColorRole colorRole() const override { return QPalette::Base; }

private:
    bool m_designing = false;
    QFocusEvent *m_focusEvent = nullptr;
};
