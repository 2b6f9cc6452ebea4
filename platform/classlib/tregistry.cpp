/*
 * Keeps one process-wide table from kind name to factory and meta-object, which registration fills
 * and the other functions read.
 */
#include "platform/classlib/tregistry.h"

#include <QHash>

namespace {
struct Kind
{
    TControlFactory factory;
    const QMetaObject *meta = nullptr;
};

QHash<QString, Kind> &kinds()
{
    // Built on the first call, so a registration made during static initialisation finds the table
    // ready.
    static QHash<QString, Kind> k;
    return k;
}
} // namespace

namespace TClassRegistry {

void RegisterClass(const QString &kind, TControlFactory factory, const QMetaObject *meta)
{
    // Registering a kind again replaces its earlier factory and meta-object.
    kinds().insert(kind, Kind {std::move(factory), meta});
}

bool IsRegistered(const QString &kind)
{
    return kinds().contains(kind);
}

const QMetaObject *MetaObjectOf(const QString &kind)
{
    const auto it = kinds().constFind(kind);
    return it == kinds().constEnd() ? nullptr : it->meta;
}

QObject *Create(const QString &kind, QWidget *parent)
{
    const auto it = kinds().constFind(kind);
    return it == kinds().constEnd() ? nullptr : it->factory(parent);
}

} // namespace TClassRegistry
