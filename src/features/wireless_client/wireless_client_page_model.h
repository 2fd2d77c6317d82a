// The Wi-Fi Connect page's own logic: the address and PIN fields, and "Find", which fills the
// address field from the phones heard on the network (asking the user to choose when there
// are several). The connection itself lives in WirelessConnectionController.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include "data/wireless/discovery.h"

namespace velomere {

class WirelessConnectionController;

class WirelessClientPageModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(
        QString addressText READ addressText WRITE setAddressText NOTIFY addressTextChanged FINAL)
    Q_PROPERTY(QString pinText READ pinText WRITE setPinText NOTIFY pinTextChanged FINAL)
    // The certificate's SHA-256 of an encrypted phone reached by a typed address (optional:
    // "Find" brings it along, and a phone met before is remembered).
    Q_PROPERTY(QString fingerprintText READ fingerprintText WRITE setFingerprintText NOTIFY
                   fingerprintTextChanged FINAL)
    // The options of the "Phones found" dialog: name + "  ·  " + address:port, and
    // "  ·  Not encrypted" for a phone app that speaks only plain HTTP.
    Q_PROPERTY(QStringList foundOptions READ foundOptions NOTIFY phonesFound FINAL)
    // The last "Find" heard no phone (and the search itself worked).
    Q_PROPERTY(bool foundNone READ foundNone NOTIFY foundNoneChanged FINAL)

public:
    // The fields start with the address and PIN the controller keeps (the app's connection,
    // which the app layer passes).
    explicit WirelessClientPageModel(WirelessConnectionController *controller,
                                     QObject *parent = nullptr);

    QString addressText() const { return m_addressText; }
    void setAddressText(const QString &text);
    QString pinText() const { return m_pinText; }
    void setPinText(const QString &text);
    QString fingerprintText() const { return m_fingerprintText; }
    void setFingerprintText(const QString &text);
    QStringList foundOptions() const;
    bool foundNone() const { return m_foundNone; }

    // "Find": listens for phones; one phone fills the address field, several ask the page to
    // show the "Phones found" dialog (phonesFound).
    Q_INVOKABLE void find();
    // The phone the user chose in the dialog.
    Q_INVOKABLE void choosePhone(int index);
    // "Connect" / "Reconnect" with the fields' texts.
    Q_INVOKABLE void connectToPhone();
    // "Upload a file here" with the file the picker gave; anything but a local file is ignored.
    Q_INVOKABLE void uploadFile(const QUrl &file);

    static QString optionText(const DiscoveredDevice &device);

Q_SIGNALS:
    void addressTextChanged();
    void pinTextChanged();
    void fingerprintTextChanged();
    void phonesFound();
    void foundNoneChanged();

protected:
    // For a model whose dependencies arrive once it is made (a page model that QML creates and
    // that finds its engine's registry only then): `attach` gives them, once, before use.
    explicit WirelessClientPageModel(QObject *parent) : QObject(parent) {}
    void attach(WirelessConnectionController *controller);

private:
    void take(const DiscoveredDevice &device);
    void setFoundNone(bool none);

    QPointer<WirelessConnectionController> m_controller;
    QString m_addressText;
    QString m_pinText;
    QString m_fingerprintText;
    QList<DiscoveredDevice> m_found;
    bool m_foundNone = false;
};

}  // namespace velomere
