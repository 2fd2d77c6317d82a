/*
 * Encodes a text once, when it changes, and keeps the symbol, so that a repaint only draws what is
 * stored.
 */
#include "app/qr_code_item.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velomere {

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setOpaquePainting(false);
}

void QrCodeItem::setText(const QString &text) {
    if (text == m_text) return;
    m_text = text;
    // Without a symbol, for an empty text or one that does not fit, valid() is false and paint()
    // draws nothing.
    m_code = text.isEmpty() ? std::nullopt : qr::encode(text.toUtf8());
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter) {
    if (!m_code) return;
    const int modules = m_code->size + 2 * qr::kQuietZone;
    const qreal side = std::min(width(), height());
    // Whole pixels per module keep every edge sharp; a symbol too small for one is drawn at
    // the size it has anyway.
    const qreal unit = side >= modules ? std::floor(side / modules) : side / modules;
    // A 21-module symbol has 29 with its quiet zone: in a 100 by 100 item each takes 3 pixels, 87
    // are drawn, and the rounded margin of 7 keeps the edges on whole pixels.
    const qreal drawn = unit * modules;
    const qreal left = std::round((width() - drawn) / 2);
    const qreal top = std::round((height() - drawn) / 2);
    painter->setPen(Qt::NoPen);
    painter->fillRect(QRectF(left, top, drawn, drawn), Qt::white);
    for (int y = 0; y < m_code->size; ++y) {
        for (int x = 0; x < m_code->size; ++x) {
            if (!m_code->dark(x, y)) continue;
            painter->fillRect(QRectF(left + (x + qr::kQuietZone) * unit,
                                     top + (y + qr::kQuietZone) * unit, unit, unit),
                              Qt::black);
        }
    }
}

}  // namespace velomere
