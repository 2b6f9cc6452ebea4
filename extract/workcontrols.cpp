/*
 * Passes the calls of the list code and the extraction run on to the bound controls, which hold
 * all the state: a read gives what the control has at that moment. The control pointers start as
 * null and only the dialog's is checked, so binding must come first.
 */
#include "extract/workcontrols.h"

#include "extract/worklist.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/topendialog.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"

int TWorkControls::ImageCount() const
{
    return FControls.list->Count();
}

QString TWorkControls::FirstImage() const
{
    return FControls.list->Item(0);
}

void TWorkControls::AddImages(const QStringList &images)
{
    FControls.list->AddMany(images);
}

void TWorkControls::RemoveImage(const QString &image)
{
    // Looked up by text, not position, because the list may have changed during the run; after a
    // Reset the image is gone, and nothing is deleted.
    const int at = FControls.list->IndexOf(image);
    if (at >= 0)
        FControls.list->Delete(at);
}

void TWorkControls::ClearImages()
{
    FControls.list->Clear();
}

void TWorkControls::SetListColor(TColor color)
{
    FControls.list->setColor(color);
}

void TWorkControls::ShowCount(const QString &digits)
{
    FControls.count->setDigits(digits);
}

void TWorkControls::SetLamp(bool lit)
{
    FControls.lamp->setLedCondition(lit);
    // Paints at once instead of at the next pass of the event loop.
    FControls.lamp->repaint();
}

void TWorkControls::ShowStatus(const QString &text)
{
    FControls.status->setSimpleText(text);
    FControls.status->repaint();
}

bool TWorkControls::FindEnabled() const
{
    return FControls.find->isEnabled();
}

void TWorkControls::SetFindEnabled(bool enabled)
{
    FControls.find->setEnabled(enabled);
}

void TWorkControls::SetExtractEnabled(bool enabled)
{
    FControls.extract->setEnabled(enabled);
}

QString TWorkControls::DriveText() const
{
    return FControls.drive->text();
}

void TWorkControls::FocusDrive()
{
    FControls.drive->setFocus();
}

std::optional<QString> TWorkControls::ChooseImageFile(const QString &fileName)
{
    // A missing dialog counts as a cancelled one, so FindImages leaves the window unchanged.
    if (!FControls.dialog)
        return std::nullopt;
    FControls.dialog->setFileName(fileName);
    if (!FControls.dialog->Execute())
        return std::nullopt;
    return FControls.dialog->FileName();
}

void TWorkControls::Reset()
{
    ResetImages(*this);
}
