#pragma once

#include "VeltranaPhone/gfn/auth/AuthSession.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// The login providers the sign-in screen offers, in the order it shows them.
class LoginProviderListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sign-in screen's model")

public:
    enum Role { idpIdRole = Qt::UserRole + 1, displayNameRole, isNVIDIARole };

    explicit LoginProviderListModel(QString nvidiaIdpId, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<LoginProvider> &providers() const { return m_providers; }
    // Changes only the rows that differ, so a list that comes back unchanged stays put on screen.
    void setProviders(const QList<LoginProvider> &providers);

private:
    QString m_nvidiaIdpId;
    QList<LoginProvider> m_providers;
};

// Lowest priority first; equal priorities keep the order discovery returned them in.
[[nodiscard]] QList<LoginProvider> providersInDisplayOrder(QList<LoginProvider> providers);

} // namespace veltrana
