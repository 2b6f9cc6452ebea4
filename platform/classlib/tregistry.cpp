#include "platform/classlib/tregistry.h"

#include <QHash>

namespace {
QHash<QString, TControlFactory> &kinds()
{
    static QHash<QString, TControlFactory> k;
    return k;
}
} // namespace

namespace TClassRegistry {

void RegisterClass(const QString &kind, TControlFactory factory)
{
    kinds().insert(kind, std::move(factory));
}

bool IsRegistered(const QString &kind)
{
    return kinds().contains(kind);
}

QObject *Create(const QString &kind, QWidget *parent)
{
    const auto it = kinds().constFind(kind);
    return it == kinds().constEnd() ? nullptr : (*it)(parent);
}

} // namespace TClassRegistry
