/*
 * Serves a provider list to QML as rows and updates it in place, so that delegates survive a
 * reload. setProviders() first overwrites the positions both lists share, then removes or appends
 * the tail. Sorting is separate: providersInDisplayOrder() orders a list before it is handed over.
 */
#include "VeltranaPhone/ui/signin/LoginProviderListModel.h"

#include <algorithm>

namespace veltrana {

namespace {
// Compares just what the roles expose; isNVIDIA derives from idpId and needs no check of its own.
bool sameRow(const LoginProvider &a, const LoginProvider &b)
{
    return a.idpId == b.idpId && a.displayName == b.displayName;
}
} // namespace

LoginProviderListModel::LoginProviderListModel(QString nvidiaIdpId, QObject *parent)
    : QAbstractListModel(parent), m_nvidiaIdpId(std::move(nvidiaIdpId))
{
}

int LoginProviderListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_providers.size());
}

QVariant LoginProviderListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LoginProvider &provider = m_providers.at(index.row());
    switch (role) {
    case idpIdRole:
        return provider.idpId;
    case Qt::DisplayRole:
    case displayNameRole:
        return provider.displayName;
    case isNVIDIARole:
        return provider.idpId == m_nvidiaIdpId;
    default:
        return {};
    }
}

QHash<int, QByteArray> LoginProviderListModel::roleNames() const
{
    return {{idpIdRole, "idpId"}, {displayNameRole, "displayName"}, {isNVIDIARole, "isNVIDIA"}};
}

void LoginProviderListModel::setProviders(const QList<LoginProvider> &providers)
{
    const int common = int(std::min(providers.size(), m_providers.size()));
    // Rows are matched by position, not identity: going from A, B, C to B, C signals rows 0 and 1
    // as changed and then removes row 2.
    for (int row = 0; row < common; ++row) {
        // The row takes the new provider whole, as signing in with it needs its address, but
        // the delegate hears of it only where something it shows changed.
        const bool shownTheSame = sameRow(m_providers.at(row), providers.at(row));
        m_providers[row] = providers.at(row);
        if (!shownTheSame)
            Q_EMIT dataChanged(index(row), index(row));
    }
    if (providers.size() < m_providers.size()) {
        // The last row is inclusive, and the list must change between the begin and end calls, or
        // attached views lose track of the row count.
        beginRemoveRows({}, common, int(m_providers.size()) - 1);
        m_providers.resize(common);
        endRemoveRows();
    } else if (providers.size() > m_providers.size()) {
        beginInsertRows({}, common, int(providers.size()) - 1);
        m_providers.append(providers.mid(common));
        endInsertRows();
    }
}

QList<LoginProvider> providersInDisplayOrder(QList<LoginProvider> providers)
{
    std::stable_sort(providers.begin(), providers.end(),
                     [](const LoginProvider &a, const LoginProvider &b) { return a.priority < b.priority; });
    return providers;
}

} // namespace veltrana
