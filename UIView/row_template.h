// Row widgets of the file lists, built from their layout files without
// reading a layout file per row: the file is loaded once into a hidden
// pattern, and each row is a copy of that pattern made by a small builder
// (widgets of the same classes, the properties the file set, the same box
// layouts). The layout file stays the only description of a row's look.
#pragma once

#include <QString>
#include <memory>

class QWidget;

class RowTemplate {
public:
    explicit RowTemplate(QString layout);
    ~RowTemplate();
    RowTemplate(const RowTemplate&) = delete;
    RowTemplate& operator=(const RowTemplate&) = delete;

    // A new row tree under `parent` (null when the layout file cannot be
    // read). A file the builder cannot copy is loaded the usual way.
    QWidget* Build(QWidget* parent);
    const QString& Layout() const { return m_layout; }
    struct Node;  // one widget of the pattern (defined with the builder)

private:
    QString m_layout;
    bool m_tried = false;
    std::unique_ptr<Node> m_root;  // null when the pattern could not be copied
};
