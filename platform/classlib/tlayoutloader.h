// Reads a window's layout: a JSON document with the window's settings, its controls as a tree
// (kind, name, settings, named data blocks, links from events to handlers) and its own blocks.
//
//   { "kind": "TForm1", "name": "Form1",
//     "properties": { "Caption": "...", ... },
//     "blocks": { "rnFont": "8.Helv", "rnIcon": { "file": "icon.ico" } },
//     "events": { "OnCreate": "Form1OnCreate" },
//     "children": [ { "kind": "TPanel", "name": "Panel1", ... } ] }
//
// A block is a text or a file beside the layout. Controls are created parents before children,
// siblings in order; each gets its kind's standard settings, then its listed ones.
#pragma once

#include <QString>

class TForm;

namespace TLayoutLoader {
// Throws EError naming the file, the control and the item when anything is amiss.
void Load(TForm *form, const QString &path);
// The same from bytes; `baseDir` resolves block files.
void LoadFromData(TForm *form, const QByteArray &data, const QString &source,
                  const QString &baseDir);
} // namespace TLayoutLoader
