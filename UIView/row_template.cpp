/*
 * Copies a row layout into a tree of Node values once, then rebuilds rows from that tree. describe
 * walks the loaded pattern depth first. For each widget it keeps the factory, the properties that
 * differ from a fresh widget of the same class, the dynamic properties, three attributes, the
 * widget children and, through describeLayout and describeItem, its box layout, which refers to
 * children by index. build and buildLayout replay the tree, creating children before the layout
 * that places them. Build describes on its first call and uses ui::LoadLayout for every call when
 * no tree could be made.
 */
#include "UIView/row_template.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVariant>
#include <functional>
#include <map>
#include <vector>

#include "platform/ui/ui_kit.h"

namespace {

using Factory = QWidget* (*)(QWidget*);

// The classes row layouts use; a file with any other class is loaded the
// usual way.
const std::map<QString, Factory>& factories()
{
    // A function-local static, so it is filled on the first call. A class missing here makes
    // describe fail, which sends the whole pattern back to ui::LoadLayout. Labels are made through
    // ui::NewLabel, not by plain construction.
    static const std::map<QString, Factory> table = {
        {QStringLiteral("QWidget"), [](QWidget* p) -> QWidget* { return new QWidget(p); }},
        {QStringLiteral("QFrame"), [](QWidget* p) -> QWidget* { return new QFrame(p); }},
        {QStringLiteral("QLabel"), [](QWidget* p) -> QWidget* { return ui::NewLabel(p); }},
        {QStringLiteral("QPushButton"), [](QWidget* p) -> QWidget* { return new QPushButton(p); }},
        {QStringLiteral("QToolButton"), [](QWidget* p) -> QWidget* { return new QToolButton(p); }},
        {QStringLiteral("QCheckBox"), [](QWidget* p) -> QWidget* { return new QCheckBox(p); }},
        {QStringLiteral("QRadioButton"), [](QWidget* p) -> QWidget* { return new QRadioButton(p); }},
        {QStringLiteral("QLineEdit"), [](QWidget* p) -> QWidget* { return new QLineEdit(p); }},
        {QStringLiteral("QProgressBar"), [](QWidget* p) -> QWidget* { return new QProgressBar(p); }},
    };
    return table;
}

// Properties never copied: the ones the style sheet or the window owns.
bool skipped(const char* name)
{
    static const char* const names[] = {"palette", "font", "locale", "windowTitle", "windowIcon", "windowIconText",
                                        "windowFilePath", "windowModality", "windowOpacity", "windowModified",
                                        "layoutDirection", "inputMethodHints", "visible", "objectName"};
    // qstrcmp compares characters, so a property name from any meta-object matches, whatever its
    // pointer.
    for (const char* n : names) {
        if (qstrcmp(n, name) == 0) return true;
    }
    return false;
}

}  // namespace

// Children and nested layouts are owned through unique_ptr, so destroying the root frees the whole
// tree.
struct RowTemplate::Node {
    struct LayoutNode;
    // describeItem fills only one of child, spacer or layout for an item. buildLayout tests them
    // in that order.
    struct LayoutItem {
        int child = -1;  // index into children, or -1
        std::unique_ptr<LayoutNode> layout;
        // The spacer's size hint, passed back to QSpacerItem as its width and height.
        QSize spacerSize;
        QSizePolicy::Policy spacerH = QSizePolicy::Minimum;
        QSizePolicy::Policy spacerV = QSizePolicy::Minimum;
        bool spacer = false;
        int stretch = 0;
        Qt::Alignment alignment;
    };
    struct LayoutNode {
        QBoxLayout::Direction direction = QBoxLayout::LeftToRight;
        QMargins margins;
        // describeLayout always overwrites this with the box's own spacing.
        int spacing = -1;
        QString name;
        std::vector<LayoutItem> items;
    };

    Factory make = nullptr;
    QString name;
    // The indexes are valid only for the same class's meta-object. build gets that meta-object by
    // making the same class through make.
    std::vector<std::pair<int, QVariant>> props;  // property index, value
    std::vector<std::pair<QByteArray, QVariant>> dynamic;
    bool hidden = false;
    bool styled = false;
    bool transparent = false;
    std::vector<std::unique_ptr<Node>> children;
    std::unique_ptr<LayoutNode> layout;
};

namespace {

using Node = RowTemplate::Node;

std::unique_ptr<Node::LayoutNode> describeLayout(QLayout* layout, const std::map<QWidget*, int>& childIndex, bool& ok);

// Stretch and alignment are stored for every kind of item. It returns false for a widget that is
// not a described child, for a nested layout that cannot be copied, and for any other kind of
// item.
bool describeItem(QLayoutItem* item, int stretch, const std::map<QWidget*, int>& childIndex, Node::LayoutItem& out)
{
    out.stretch = stretch;
    out.alignment = item->alignment();
    if (QWidget* w = item->widget()) {
        auto it = childIndex.find(w);
        if (it == childIndex.end()) return false;
        out.child = it->second;
        return true;
    }
    if (QSpacerItem* s = item->spacerItem()) {
        out.spacer = true;
        out.spacerSize = s->sizeHint();
        out.spacerH = s->sizePolicy().horizontalPolicy();
        out.spacerV = s->sizePolicy().verticalPolicy();
        return true;
    }
    // A nested layout places widgets owned by the same widget, so it uses the same childIndex.
    if (QLayout* l = item->layout()) {
        bool ok = true;
        out.layout = describeLayout(l, childIndex, ok);
        return ok && out.layout;
    }
    return false;
}

// Only a QBoxLayout can be copied. Any other layout class sets ok to false and returns null, which
// makes Build fall back to loading the file. Items are taken in index order, so the rebuilt box
// keeps their order.
std::unique_ptr<Node::LayoutNode> describeLayout(QLayout* layout, const std::map<QWidget*, int>& childIndex, bool& ok)
{
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (!box) {
        ok = false;
        return nullptr;
    }
    auto out = std::make_unique<Node::LayoutNode>();
    out->direction = box->direction();
    out->margins = box->contentsMargins();
    out->spacing = box->spacing();
    out->name = box->objectName();
    for (int i = 0; i < box->count(); ++i) {
        Node::LayoutItem item;
        if (!describeItem(box->itemAt(i), box->stretch(i), childIndex, item)) {
            ok = false;
            return nullptr;
        }
        out->items.push_back(std::move(item));
    }
    return out;
}

// Pictures have no equality; an empty one equals the default.
bool same(const QVariant& a, const QVariant& b)
{
    if (a.metaType() == QMetaType::fromType<QPixmap>()) return a.value<QPixmap>().isNull() && b.value<QPixmap>().isNull();
    if (a.metaType() == QMetaType::fromType<QIcon>()) return a.value<QIcon>().isNull() && b.value<QIcon>().isNull();
    return a == b;
}

// Plain widgets of each class, to copy only what the layout file changed;
// kept while one pattern is read.
using Defaults = std::map<QString, std::unique_ptr<QWidget>>;

// Makes a parentless plain widget for a class on first request and reuses it after that. cls must
// be a key of factories(), which describe checks before calling. The widgets are deleted when the
// Defaults map in Build goes out of scope.
QWidget* defaultsOf(Defaults& defaults, const QString& cls)
{
    auto& slot = defaults[cls];
    if (!slot) slot.reset(factories().at(cls)(nullptr));
    return slot.get();
}

// ok is shared by the whole recursion. The first unknown class or uncopyable layout anywhere in
// the subtree sets it to false, and every level then returns null. Only widget children are kept,
// in children() order.
std::unique_ptr<Node> describe(QWidget* w, Defaults& defaults, bool& ok)
{
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    auto f = factories().find(cls);
    if (f == factories().end()) {
        ok = false;
        return nullptr;
    }
    auto node = std::make_unique<Node>();
    node->make = f->second;
    node->name = w->objectName();
    // Every child of a tree never shown counts as hidden; only an explicit
    // hide in the file is copied.
    node->hidden = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden);
    node->styled = w->testAttribute(Qt::WA_StyledBackground);
    node->transparent = w->testAttribute(Qt::WA_TransparentForMouseEvents);
    const QMetaObject* mo = w->metaObject();
    QWidget* plain = defaultsOf(defaults, cls);
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // Only properties a designer file could set are compared. A value equal to the plain
        // widget's is dropped, so a label with empty text stores no text entry.
        if (!p.isWritable() || !p.isStored() || !p.isDesignable() || skipped(p.name())) continue;
        const QVariant value = p.read(w);
        if (same(value, p.read(plain))) continue;
        node->props.emplace_back(i, value);
    }
    for (const QByteArray& name : w->dynamicPropertyNames()) {
        // Names starting with _q_ and the one named here are not copied.
        if (name.startsWith("_q_") || name == "ombrixWired") continue;
        node->dynamic.emplace_back(name, w->property(name.constData()));
    }
    std::map<QWidget*, int> childIndex;
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child) continue;
        auto c = describe(child, defaults, ok);
        if (!ok) return nullptr;
        // The index is taken before the push, so it equals the child's position in children and in
        // build's kids.
        childIndex[child] = int(node->children.size());
        node->children.push_back(std::move(c));
    }
    // The layout is described after the children because it needs childIndex to refer to them.
    if (QLayout* l = w->layout()) {
        node->layout = describeLayout(l, childIndex, ok);
        if (!ok) return nullptr;
    }
    return node;
}

QWidget* build(const Node& node, QWidget* parent);

// With an owner, the box becomes that widget's layout. Nested boxes are made without an owner and
// handed to addLayout. kids holds the widgets built in describe's order, so item.child indexes it
// directly.
QBoxLayout* buildLayout(const Node::LayoutNode& ln, const std::vector<QWidget*>& kids, QWidget* owner)
{
    auto* box = owner ? new QBoxLayout(ln.direction, owner) : new QBoxLayout(ln.direction);
    box->setObjectName(ln.name);
    box->setContentsMargins(ln.margins);
    box->setSpacing(ln.spacing);
    for (const Node::LayoutItem& item : ln.items) {
        if (item.child >= 0) {
            box->addWidget(kids[size_t(item.child)], item.stretch, item.alignment);
        } else if (item.spacer) {
            box->addSpacerItem(new QSpacerItem(item.spacerSize.width(), item.spacerSize.height(), item.spacerH, item.spacerV));
            // addSpacerItem takes no stretch, so the stretch is set on the item just added, at
            // count() - 1.
            if (item.stretch) box->setStretch(box->count() - 1, item.stretch);
        } else if (item.layout) {
            box->addLayout(buildLayout(*item.layout, kids, nullptr), item.stretch);
        }
    }
    return box;
}

// Properties are written by stored index on the new widget's meta-object, then dynamic properties
// and attributes are set. Children are built with w as parent before the layout that places them,
// and hiding comes last.
QWidget* build(const Node& node, QWidget* parent)
{
    QWidget* w = node.make(parent);
    w->setObjectName(node.name);
    const QMetaObject* mo = w->metaObject();
    for (const auto& [index, value] : node.props) mo->property(index).write(w, value);
    for (const auto& [name, value] : node.dynamic) w->setProperty(name.constData(), value);
    if (node.styled) w->setAttribute(Qt::WA_StyledBackground);
    if (node.transparent) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    std::vector<QWidget*> kids;
    kids.reserve(node.children.size());
    for (const auto& child : node.children) kids.push_back(build(*child, w));
    if (node.layout) buildLayout(*node.layout, kids, w);
    if (node.hidden) w->hide();
    return w;
}

}  // namespace

RowTemplate::RowTemplate(QString layout) : m_layout(std::move(layout)) {}

RowTemplate::~RowTemplate() = default;

// The first call loads the file into a parentless pattern, describes it and deletes it when
// pattern leaves scope. m_tried keeps a failing file from being described again. Later calls build
// from m_root, or load the file under parent each time when no tree was made.
QWidget* RowTemplate::Build(QWidget* parent)
{
    if (!m_tried) {
        m_tried = true;
        std::unique_ptr<QWidget> pattern(ui::LoadLayout(m_layout, nullptr));
        if (!pattern) return nullptr;
        bool ok = true;
        Defaults defaults;
        m_root = describe(pattern.get(), defaults, ok);
        // A partial tree from a failed description is dropped, so m_root is either complete or
        // null.
        if (!ok) m_root.reset();
        // The pattern's root is a top-level widget and hidden; a row is not.
        if (m_root) m_root->hidden = false;
    }
    if (!m_root) return ui::LoadLayout(m_layout, parent);
    return build(*m_root, parent);
}
