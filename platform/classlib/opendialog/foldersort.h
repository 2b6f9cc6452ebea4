// The open dialog's order: folders first, then names as a person reads them. A large folder is
// sorted on a few threads, its entries and its completion side by side.
#pragma once

#include "platform/classlib/opendialog/folderlisting.h"

#include <QString>

#include <atomic>

// Without regard to case, and runs of digits by their value, so "XR_2" comes before "XR_10".
// Names that compare equal so are ordered exactly.
bool naturalLess(const QString &a, const QString &b);
// Folders first, then by naturalLess.
bool entryLess(const FolderEntry &a, const FolderEntry &b);

// Sorts the listing's entries and fills its completion with every name but the broken links',
// sorted as QCompleter::CaseInsensitivelySortedModel searches it. Throws ListingCancelled once
// `cancelled` is set.
void sortListing(FolderListing &listing, const std::atomic<bool> &cancelled);
