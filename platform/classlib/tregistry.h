// The registry of control kinds: a layout names each control's kind by its class name, and the
// loader creates it through the factory registered under that name.
#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

using TControlFactory = std::function<QObject *(QWidget *parent)>;

namespace TClassRegistry {
void RegisterClass(const QString &kind, TControlFactory factory);
bool IsRegistered(const QString &kind);
// Creates a control of a registered kind; nullptr for an unknown kind.
QObject *Create(const QString &kind, QWidget *parent);
} // namespace TClassRegistry

template<class T>
void RegisterClass(const QString &kind)
{
    TClassRegistry::RegisterClass(kind, [](QWidget *parent) -> QObject * { return new T(parent); });
}
