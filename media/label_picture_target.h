// A QLabel as the target of picture requests: its "bkimage" (the image
// text shown) and "picpaht" (the box path last asked for) are dynamic
// properties, so any label in a layout can take part. UI thread only. The
// label belongs to its layout; this object only watches it (a label gone
// meanwhile makes every call a no-op).
#pragma once

#include <QLabel>
#include <QPointer>

#include "media/picture_loader.h"

class LabelPictureTarget : public PictureTarget {
public:
    explicit LabelPictureTarget(QLabel* label) : m_label(label) {}

    std::string BackgroundImage() const override;
    // "drawable/..." from the skin; any other text is a local picture file,
    // shown filling the label (cut at the sides, aspect kept). Empty clears.
    void SetBackgroundImage(const std::string& image) override;
    std::string PicturePath() const override;
    void SetPicturePath(const std::string& path) override;

    // Shows the result's displayable copy when it is still current for
    // this label (stamp and path). True when shown.
    bool Apply(const PictureResult& result, uint64_t currentStamp);

    QLabel* label() const { return m_label; }

private:
    QPointer<QLabel> m_label;
};
