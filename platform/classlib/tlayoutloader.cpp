/*
 * Turns a JSON layout into the live settings, controls and event links of a window. The bytes are
 * parsed, the window's own entries are applied, and then the children are built depth first, each
 * one configured, bound to the window's property of the same name and filled with its own
 * children. Two passes need the finished tree: one checks that the window got the controls it
 * declares, the other sets the tab order. Problems found on the way end in one throwing helper,
 * and nothing is rolled back, so controls made before an error stay with the window.
 */
#include "platform/classlib/tlayoutloader.h"

#include "platform/classlib/tapplication.h"
#include "platform/classlib/tform.h"
#include "platform/classlib/tregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Calls a window's handler for a control's event; an error that leaves the handler goes to the
// error report here, before it could unwind through the toolkit.
class THandlerLink : public QObject
{
    Q_OBJECT
public:
    // The link is a child of the control whose event it serves, so it goes away together with that
    // control and needs no other owner.
    THandlerLink(QObject *owner, TForm *form, QMetaMethod handler)
        : QObject(owner), m_form(form), m_handler(handler)
    { }

public slots:
    void fire(TObject *sender)
    {
        // The direct connection runs the handler before fire returns, so capturing the local
        // sender by reference is fine.
        auto call
                = [&] { m_handler.invoke(m_form, Qt::DirectConnection, Q_ARG(QObject *, sender)); };
        // With no application object there is no RunHandler to go through, and the handler is
        // called directly.
        if (Application)
            Application->RunHandler(call);
        else
            call();
    }

private:
    TForm *m_form;
    QMetaMethod m_handler;
};

// Bounds the recursion of build. The window's children are depth 1, so a control at depth 32 may
// exist but may not carry a "children" list, not even an empty one, since that list would be depth
// 33.
constexpr int maxDepth = 32;
// Well above the largest picture the decoders take (64 M pixels of at most 4 bytes).
constexpr qint64 maxBlockFile = qint64(512) << 20;

// Works on one layout and one window: m_names gathers the names as the tree grows, so a second
// load through the same object would meet the names of the first.
class Loader
{
public:
    Loader(TForm *form, QString source, QString baseDir)
        : m_form(form), m_source(std::move(source)), m_baseDir(std::move(baseDir))
    { }

    void load(const QByteArray &data)
    {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
        if (err.error != QJsonParseError::NoError)
            fail(QString(), QStringLiteral("offset %1").arg(err.offset), err.errorString());
        if (!doc.isObject())
            fail(QString(), QString(), QStringLiteral("the layout is not an object"));
        const QJsonObject root = doc.object();
        const QString name = root.value(QLatin1String("name")).toString();
        const QString kind = root.value(QLatin1String("kind")).toString();
        // The comparison is with the window's actual class, not a base class, and a missing kind
        // reads as an empty text and fails here too.
        if (kind != QLatin1String(m_form->metaObject()->className()))
            fail(name, QStringLiteral("kind"),
                 QStringLiteral("\"%1\" is not this window's kind \"%2\"")
                         .arg(kind, QLatin1String(m_form->metaObject()->className())));
        checkKeys(root, name);
        if (!name.isEmpty())
            m_form->setObjectName(name);
        // The window is set up before its children, so they are created inside a parent that
        // already has its listed settings.
        apply(m_form, m_form, root, name);
        build(m_form, root.value(QLatin1String("children")), name, 1);
        // Has to wait for the whole tree, because a control the window needs may sit at any depth.
        checkMembers();
        QList<QWidget *> chain;
        collectTabChain(m_form, chain);
        // Each call places the second widget after the first, so the pairs must run front to back:
        // A, B, C gives A to B, then B to C. A chain of one or none sets nothing.
        for (qsizetype i = 1; i < chain.size(); ++i)
            QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
    }

    // Joins the parts that are not empty, for example "main.json: Edit1: Width: not a whole
    // number". Being noreturn, it lets callers such as blockData end without a return value.
    [[noreturn]] void fail(const QString &control, const QString &item, const QString &what) const
    {
        QString msg = m_source;
        if (!control.isEmpty())
            msg += QStringLiteral(": ") + control;
        if (!item.isEmpty())
            msg += QStringLiteral(": ") + item;
        throw EError(msg + QStringLiteral(": ") + what);
    }

private:
    void checkKeys(const QJsonObject &o, const QString &name) const
    {
        static const QStringList known
                = {QStringLiteral("kind"),   QStringLiteral("name"),   QStringLiteral("properties"),
                   QStringLiteral("blocks"), QStringLiteral("events"), QStringLiteral("children")};
        // Unknown keys are refused rather than skipped, so a misspelt "propertys" is reported
        // instead of silently losing its settings.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!known.contains(it.key()))
                fail(name, it.key(), QStringLiteral("unknown item"));
        }
    }

    void build(QWidget *parent, const QJsonValue &children, const QString &parentName, int depth)
    {
        // Only an absent key means no children; an explicit null is not undefined and is refused
        // as not a list.
        if (children.isUndefined())
            return;
        if (!children.isArray())
            fail(parentName, QStringLiteral("children"), QStringLiteral("not a list"));
        if (depth > maxDepth)
            fail(parentName, QStringLiteral("children"), QStringLiteral("nested too deeply"));
        QList<QWidget *> created;
        for (const QJsonValue &v : children.toArray()) {
            if (!v.isObject())
                fail(parentName, QStringLiteral("children"),
                     QStringLiteral("a child is not an object"));
            const QJsonObject o = v.toObject();
            const QString name = o.value(QLatin1String("name")).toString();
            const QString kind = o.value(QLatin1String("kind")).toString();
            if (name.isEmpty())
                fail(parentName, QStringLiteral("name"), QStringLiteral("a child has no name"));
            checkKeys(o, name);
            // The set spans the whole window, not just the siblings. Two controls of one name
            // would otherwise be written to the same window property by bindMember, the later
            // replacing the earlier.
            if (m_names.contains(name))
                fail(name, QStringLiteral("name"), QStringLiteral("used twice"));
            m_names.insert(name);
            // A window made as a control would run its own creation and outlive this one.
            const QMetaObject *meta = TClassRegistry::MetaObjectOf(kind);
            // A null meta passes this test; the check on the result of Create deals with that
            // case.
            if (meta && meta->inherits(&TForm::staticMetaObject))
                fail(name, QStringLiteral("kind"),
                     QStringLiteral("\"%1\" is a window, not a control").arg(kind));
            QObject *obj = TClassRegistry::Create(kind, parent);
            if (!obj)
                fail(name, QStringLiteral("kind"), QStringLiteral("unknown kind \"%1\"").arg(kind));
            // A control that does not belong to the window would be left behind with it.
            if (obj->parent() != parent) {
                // Deleted before fail, which throws and would leave no one here to release it.
                delete obj;
                fail(name, QStringLiteral("kind"),
                     QStringLiteral("\"%1\" is not made as a control").arg(kind));
            }
            obj->setObjectName(name);
            // Settings come before binding, so a property setter of the window receives a control
            // that is already configured, though its children are not yet made.
            apply(obj, m_form, o, name);
            bindMember(obj, name);
            if (QWidget *w = qobject_cast<QWidget *>(obj)) {
                nameForAccessibility(w);
                created.append(w);
                // The subtree is completed before the next sibling is created.
                build(w, o.value(QLatin1String("children")), name, depth + 1);
            } else if (o.contains(QLatin1String("children"))) {
                fail(name, QStringLiteral("children"),
                     QStringLiteral("this kind holds no controls"));
            }
        }
        // Controls made earlier lie beneath those made later; a client-aligned one lies beneath
        // all.
        for (QWidget *w : std::as_const(created)) {
            // Runs after the loop because lower only passes beneath siblings that already exist.
            // Several client-aligned controls end up in reverse: with A and C both client-aligned
            // and B not, the stack from the bottom is C, A, B.
            if (TControl *c = TControl::of(w); c && c->Align() == alClient)
                w->lower();
        }
    }

    // Properties go first, then blocks, then events, so signals a control sends while its own
    // properties and blocks are set do not reach handlers listed for it here.
    void apply(QObject *obj, TForm *form, const QJsonObject &o, const QString &name)
    {
        const QJsonValue props = o.value(QLatin1String("properties"));
        if (!props.isUndefined()) {
            if (!props.isObject())
                fail(name, QStringLiteral("properties"), QStringLiteral("not an object"));
            const QJsonObject p = props.toObject();
            // QJsonObject iterates by sorted key, not in file order, so "Height" is set before
            // "Width" however the layout lists them. Settings must not rely on their written
            // order.
            for (auto it = p.begin(); it != p.end(); ++it)
                setProperty(obj, name, it.key(), it.value());
        }
        const QJsonValue blocks = o.value(QLatin1String("blocks"));
        if (!blocks.isUndefined()) {
            if (!blocks.isObject())
                fail(name, QStringLiteral("blocks"), QStringLiteral("not an object"));
            // Stays null for objects that are not widgets and for widgets without a TControl. That
            // is an error only if a block is actually listed; an empty "blocks" object passes.
            TControl *control = qobject_cast<QWidget *>(obj)
                    ? TControl::of(static_cast<QWidget *>(obj))
                    : nullptr;
            const QJsonObject b = blocks.toObject();
            for (auto it = b.begin(); it != b.end(); ++it) {
                if (!control)
                    fail(name, it.key(), QStringLiteral("this kind reads no data blocks"));
                const QByteArray data = blockData(name, it.key(), it.value());
                // The error is caught to be thrown again with the source, control and block name
                // in front.
                try {
                    control->ReadSCUResource(it.key(), data);
                } catch (const EError &e) {
                    fail(name, it.key(), e.text());
                }
            }
        }
        const QJsonValue events = o.value(QLatin1String("events"));
        if (!events.isUndefined()) {
            if (!events.isObject())
                fail(name, QStringLiteral("events"), QStringLiteral("not an object"));
            const QJsonObject e = events.toObject();
            for (auto it = e.begin(); it != e.end(); ++it)
                link(obj, form, name, it.key(), it.value());
        }
    }

    // Screen readers and UI tests find a control by its caption, else its hint, else its name,
    // unless the layout names it itself.
    static void nameForAccessibility(QWidget *w)
    {
        if (!w->accessibleName().isEmpty())
            return;
        // A widget without a Caption property yields an invalid variant, which reads as an empty
        // text and leads on to the hint.
        QString label = w->property("Caption").toString().trimmed();
        if (label.isEmpty())
            if (TControl *c = TControl::of(w))
                label = c->Hint().trimmed();
        w->setAccessibleName(label.isEmpty() ? w->objectName() : label);
    }

    // Checks the JSON type against the property's type first, then converts and writes, so a text
    // "5" is refused for an integer property rather than quietly converted.
    void setProperty(QObject *obj, const QString &name, const QString &prop,
                     const QJsonValue &value)
    {
        const QMetaObject *mo = obj->metaObject();
        const int index = mo->indexOfProperty(prop.toLatin1().constData());
        if (index < 0)
            fail(name, prop, QStringLiteral("unknown property"));
        const QMetaProperty mp = mo->property(index);
        if (!mp.isWritable())
            fail(name, prop, QStringLiteral("read-only property"));
        QVariant v;
        switch (mp.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong: {
            // JSON numbers arrive as doubles, so 3.0 counts as whole and 3.5 does not.
            if (!value.isDouble() || value.toDouble() != std::trunc(value.toDouble()))
                fail(name, prop, QStringLiteral("not a whole number"));
            // Beyond 2^63 the number has no 64-bit integer to convert to.
            const double d = value.toDouble();
            if (!(d >= -0x1p63 && d < 0x1p63))
                fail(name, prop, QStringLiteral("out of range"));
            v = QVariant(qint64(d));
            break;
        }
        case QMetaType::Bool:
            if (!value.isBool())
                fail(name, prop, QStringLiteral("not true or false"));
            v = value.toBool();
            break;
        case QMetaType::QString:
            if (!value.isString())
                fail(name, prop, QStringLiteral("not a text"));
            v = cutText(value.toString());
            break;
        // Other types take the variant that JSON gives; the conversion below decides whether it
        // fits.
        default:
            v = value.toVariant();
            break;
        }
        // Tested while the value still has 64 bits, since narrowing comes next: 2147483647 passes,
        // 2147483648 fails.
        if (mp.metaType().id() == QMetaType::Int
            && (v.toLongLong() < INT32_MIN || v.toLongLong() > INT32_MAX))
            fail(name, prop, QStringLiteral("out of range"));
        if (!v.convert(mp.metaType()) || !mp.write(obj, v))
            fail(name, prop, QStringLiteral("cannot take the value"));
    }

    QByteArray blockData(const QString &name, const QString &block, const QJsonValue &value) const
    {
        if (value.isString())
            return value.toString().toUtf8();
        if (value.isObject()) {
            const QString file = value.toObject().value(QLatin1String("file")).toString();
            // Exactly one key is accepted, so an extra entry beside "file" is an error.
            if (file.isEmpty() || value.toObject().size() != 1)
                fail(name, block, QStringLiteral("a block is a text or { \"file\": name }"));
            // A device or a pipe may never end: only a file's own size is read.
            const QFileInfo info(QDir(m_baseDir).filePath(file));
            // A missing file passes this test and is reported when opening it fails.
            if (info.exists() && !info.isFile())
                fail(name, block, QStringLiteral("\"%1\" is not a file").arg(file));
            if (info.size() > maxBlockFile)
                fail(name, block,
                     QStringLiteral("\"%1\" is larger than %2 MB")
                             .arg(file)
                             .arg(maxBlockFile >> 20));
            QFile f(info.filePath());
            if (!f.open(QIODevice::ReadOnly))
                fail(name, block, QStringLiteral("cannot read \"%1\"").arg(file));
            // A file that shrank since its size was taken gives a short read and fails; an empty
            // file gives an empty block.
            const QByteArray data = f.read(info.size());
            if (data.size() != info.size())
                fail(name, block, QStringLiteral("cannot read \"%1\"").arg(file));
            return data;
        }
        fail(name, block, QStringLiteral("a block is a text or { \"file\": name }"));
    }

    void link(QObject *obj, TForm *form, const QString &name, const QString &event,
              const QJsonValue &value)
    {
        if (!value.isString())
            fail(name, event, QStringLiteral("the handler is not a name"));
        const QString handlerName = value.toString();
        const QMetaObject *fmo = form->metaObject();
        QMetaMethod handler;
        // Inherited methods have the lower indexes, so they are tried first, and the first match
        // wins.
        for (int i = 0; i < fmo->methodCount(); ++i) {
            const QMetaMethod m = fmo->method(i);
            if (QString::fromLatin1(m.name()) == handlerName && m.parameterCount() == 1
                && m.methodType() != QMetaMethod::Signal) {
                handler = m;
                break;
            }
        }
        if (!handler.isValid())
            fail(name, event, QStringLiteral("unknown handler \"%1\"").arg(handlerName));

        // The window's own events go through LinkFormEvent instead of a signal connection.
        if (obj == form) {
            try {
                form->LinkFormEvent(event, handler);
            } catch (const EError &e) {
                fail(name, event, e.text());
            }
            return;
        }
        const QMetaObject *mo = obj->metaObject();
        QMetaMethod signal;
        for (int i = 0; i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            // At least one parameter is required because fire takes the sender from the first; Qt
            // drops further ones.
            if (m.methodType() == QMetaMethod::Signal && QString::fromLatin1(m.name()) == event
                && m.parameterCount() >= 1) {
                signal = m;
                break;
            }
        }
        if (!signal.isValid())
            fail(name, event, QStringLiteral("unknown event"));
        auto *l = new THandlerLink(obj, form, handler);
        const QMetaMethod slot
                = l->metaObject()->method(l->metaObject()->indexOfSlot("fire(TObject*)"));
        if (!QObject::connect(obj, signal, l, slot))
            fail(name, event, QStringLiteral("cannot link to \"%1\"").arg(handlerName));
    }

    void bindMember(QObject *obj, const QString &name)
    {
        const QMetaObject *fmo = m_form->metaObject();
        const int index = fmo->indexOfProperty(name.toLatin1().constData());
        // Binding is optional from this side: a control without a matching window property is
        // simply left unbound.
        if (index < 0)
            return;
        const QMetaProperty mp = fmo->property(index);
        if (!(mp.metaType().flags() & QMetaType::PointerToQObject))
            return;
        const QMetaObject *want = mp.metaType().metaObject();
        if (want && !obj->metaObject()->inherits(want))
            fail(name, QStringLiteral("kind"),
                 QStringLiteral("the window expects a %1").arg(QLatin1String(want->className())));
        QVariant v = QVariant::fromValue(obj);
        if (!v.convert(mp.metaType()) || !mp.write(m_form, v))
            fail(name, QStringLiteral("kind"), QStringLiteral("cannot bind the control"));
    }

    void checkMembers() const
    {
        const QMetaObject *fmo = m_form->metaObject();
        // Starting at propertyOffset limits the check to properties declared by the window's own
        // class, leaving out those it inherits.
        for (int i = fmo->propertyOffset(); i < fmo->propertyCount(); ++i) {
            const QMetaProperty mp = fmo->property(i);
            if (!(mp.metaType().flags() & QMetaType::PointerToQObject))
                continue;
            if (!mp.read(m_form).value<QObject *>())
                fail(QString::fromLatin1(mp.name()), QString(),
                     QStringLiteral("the window needs this control"));
        }
    }

    // The focus visits the controls of one parent in their tab order, a container's controls
    // at the container's place.
    static void collectTabChain(QWidget *parent, QList<QWidget *> &chain)
    {
        QList<QWidget *> kids;
        for (QObject *o : parent->children()) {
            QWidget *w = qobject_cast<QWidget *>(o);
            if (w && !w->isWindow() && TControl::of(w))
                kids.append(w);
        }
        std::stable_sort(kids.begin(), kids.end(), [](QWidget *a, QWidget *b) {
            const int ta = TControl::of(a)->TabOrderIndex(), tb = TControl::of(b)->TabOrderIndex();
            // A negative index sorts last: 2, -1, 0 becomes 0, 2, -1. The stable sort keeps equal
            // indexes in child-list order.
            return (ta < 0 ? INT_MAX : ta) < (tb < 0 ? INT_MAX : tb);
        });
        for (QWidget *w : std::as_const(kids)) {
            if (w->focusPolicy() & Qt::TabFocus)
                chain.append(w);
            // Runs even if the container itself takes no tab focus, so a plain panel still
            // contributes its controls.
            collectTabChain(w, chain);
        }
    }

    TForm *m_form;
    QString m_source;
    QString m_baseDir;
    QSet<QString> m_names;
};

} // namespace

namespace TLayoutLoader {

void Load(TForm *form, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("%1: cannot read the layout").arg(path));
    // Block files are looked up from the layout's own folder, not the current directory.
    LoadFromData(form, f.readAll(), QFileInfo(path).fileName(), QFileInfo(path).absolutePath());
}

void LoadFromData(TForm *form, const QByteArray &data, const QString &source,
                  const QString &baseDir)
{
    Loader(form, source, baseDir).load(data);
}

} // namespace TLayoutLoader

#include "tlayoutloader.moc"
