/*
 * Keeps the value as given for the property and a QImage beside it for drawing; setting one
 * schedules a repaint.
 */
#include "qr_code_image.h"

#include <QPainter>

namespace corvane::launcher {

QrCodeImage::QrCodeImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  setSmooth(false);
  setMipmap(false);
}

void QrCodeImage::setImage(const QVariant& image) {
  image_ = image;
  // Any other type leaves a null image: hasImage() is false and nothing is painted.
  pixels_ = image.typeId() == QMetaType::QImage ? image.value<QImage>() : QImage();
  emit imageChanged();
  update();
}

void QrCodeImage::paint(QPainter* painter) {
  if (pixels_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->setRenderHint(QPainter::Antialiasing, false);
  // Stretched to the item's bounds, so only a square item keeps a square code square.
  painter->drawImage(boundingRect(), pixels_);
}

}  // namespace corvane::launcher
