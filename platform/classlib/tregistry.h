// The registry of control kinds: a layout names each control's kind by its class name, and the
// loader creates it through the factory registered under that name.
#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;
struct QMetaObject;

using TControlFactory = std::function<QObject *(QWidget *parent)>;

namespace TClassRegistry {
// `meta` is the class the factory makes, where known: the loader then refuses a window kind as a
// control before making one.
void RegisterClass(const QString &kind, TControlFactory factory, const QMetaObject *meta = nullptr);
bool IsRegistered(const QString &kind);
// The class registered with the kind; nullptr when unknown.
const QMetaObject *MetaObjectOf(const QString &kind);
// Creates a control of a registered kind; nullptr for an unknown kind.
QObject *Create(const QString &kind, QWidget *parent);
} // namespace TClassRegistry

template<class T>
void RegisterClass(const QString &kind)
{
    TClassRegistry::RegisterClass(
            kind, [](QWidget *parent) -> QObject * { return new T(parent); }, &T::staticMetaObject);
}
