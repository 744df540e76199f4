// A QR code image drawn at the item's size without smoothing, so that every module stays a sharp
// square at any scale.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>

namespace corvane::launcher {

class QrCodeImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

  // A QImage, or null for none.
  Q_PROPERTY(QVariant image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

 public:
  explicit QrCodeImage(QQuickItem* parent = nullptr);

  [[nodiscard]] QVariant image() const { return image_; }
  void setImage(const QVariant& image);
  [[nodiscard]] bool hasImage() const { return !pixels_.isNull(); }

  void paint(QPainter* painter) override;

 signals:
  void imageChanged();

 private:
  QVariant image_;
  QImage pixels_;
};

}  // namespace corvane::launcher
