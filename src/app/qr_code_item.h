// A QR code drawn in the window: black modules on white with the four-module quiet zone, in
// both themes (a scanner needs the contrast), each module a whole number of pixels wide.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>

#include <optional>

#include "core/qr_code.h"

namespace velomere {

class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCodeView)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    // Whether `text` fit a symbol (at most version 10).
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged FINAL)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    bool valid() const { return m_code.has_value(); }
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    std::optional<qr::QrCode> m_code;
};

}  // namespace velomere
