/*
 * Keeps a label's shown image text and its requested box path as byte-array dynamic properties,
 * and draws the image on it. Names under "drawable/" come from the skin and anything else is
 * loaded as a file, then centre-cropped to the label's size. Apply is the step that shows a
 * finished picture result, and only when IsCurrentResult accepts it for the path stored on the
 * label.
 */
#include "media/label_picture_target.h"

#include <QPixmap>
#include <QVariant>

#include "platform/ui/ui_kit.h"

namespace {
constexpr const char* kImageProperty = "bkimage";
constexpr const char* kPathProperty = "picpaht";

std::string property(const QLabel* label, const char* name)
{
    // A missing label and an unset property both read as an empty string.
    return label ? label->property(name).toByteArray().toStdString() : std::string();
}
}  // namespace

std::string LabelPictureTarget::BackgroundImage() const { return property(m_label, kImageProperty); }

std::string LabelPictureTarget::PicturePath() const { return property(m_label, kPathProperty); }

void LabelPictureTarget::SetPicturePath(const std::string& path)
{
    if (m_label) m_label->setProperty(kPathProperty, QByteArray::fromStdString(path));
}

void LabelPictureTarget::SetBackgroundImage(const std::string& image)
{
    if (!m_label) return;
    m_label->setProperty(kImageProperty, QByteArray::fromStdString(image));
    if (image.empty()) {
        m_label->clear();
        return;
    }
    const QString text = QString::fromStdString(image);
    QPixmap pixmap = text.startsWith(QStringLiteral("drawable/")) ? ui::SkinPixmap(text) : QPixmap(text);
    const QSize box = m_label->size();
    if (!pixmap.isNull() && !box.isEmpty()) {
        // Centre crop: the label filled, the middle of the picture kept.
        pixmap = pixmap.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Example: a 400×200 picture for a 100×100 label scales to 200×100 and is copied from x
        // 50, y 0.
        pixmap =
            pixmap.copy(QRect(QPoint((pixmap.width() - box.width()) / 2, (pixmap.height() - box.height()) / 2), box));
    }
    m_label->setPixmap(pixmap);
}

bool LabelPictureTarget::Apply(const PictureResult& result, uint64_t currentStamp)
{
    if (!m_label || !result.ready || !IsCurrentResult(result, currentStamp, PicturePath())) return false;
    // What gets shown is the ".tmp" file beside the result's local path, not localPath itself.
    SetBackgroundImage(result.localPath + ".tmp");
    return true;
}
