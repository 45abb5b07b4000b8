#pragma once

#include "VeltranaPhone/ui/screens/GameCardsModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace veltrana {

class GamesAccount;
class GamesViewModel;

// The library and store screens' one page: the view model's searched list as a grid, a progress
// indicator while a load could still fill an empty list, or a message. The search text lives in
// the view model, so each tab keeps its own.
class PhoneCatalogScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(QObject *account READ accountObject WRITE setAccountObject NOTIFY accountChanged)
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(GameCardsModel *games READ games CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(Content content READ content NOTIFY stateChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY kindChanged)
    Q_PROPERTY(bool refreshable READ isRefreshable NOTIFY kindChanged)
    Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshingChanged)

public:
    enum class Kind { Library, Store };
    Q_ENUM(Kind)
    enum class Content { Grid, Loading, Message };
    Q_ENUM(Content)

    explicit PhoneCatalogScreenModel(QObject *parent = nullptr);
    ~PhoneCatalogScreenModel() override;

    [[nodiscard]] QObject *viewModelObject() const;
    void setViewModelObject(QObject *object);
    [[nodiscard]] QObject *accountObject() const;
    void setAccountObject(QObject *object);
    [[nodiscard]] Kind kind() const { return m_kind; }
    void setKind(Kind kind);

    [[nodiscard]] GameCardsModel *games() { return &m_games; }
    [[nodiscard]] QString searchText() const;
    void setSearchText(const QString &text);
    [[nodiscard]] Content content() const { return m_content; }
    [[nodiscard]] QString emptyText() const { return m_emptyText; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool isRefreshable() const { return m_kind == Kind::Library; }
    [[nodiscard]] bool isRefreshing() const { return m_refreshing; }

    // The library's pull-to-refresh: the view model's reload, which declines at once while other
    // library work runs. The store has none.
    Q_INVOKABLE void refresh();

    // Columns and card width of the grid for the width it has and the metrics' minimum.
    Q_INVOKABLE [[nodiscard]] int columnsFor(double width, double gridMinimum) const;
    Q_INVOKABLE [[nodiscard]] double cellWidthFor(double width, double gridMinimum) const;

Q_SIGNALS:
    void viewModelChanged();
    void accountChanged();
    void kindChanged();
    void searchTextChanged();
    void stateChanged();
    void refreshingChanged();

private:
    void rewire();
    void update();
    static QCoro::Task<> runRefresh(QPointer<PhoneCatalogScreenModel> self);

    QPointer<GamesViewModel> m_viewModel;
    QPointer<GamesAccount> m_account;
    Kind m_kind = Kind::Library;
    GameCardsModel m_games;
    QList<QMetaObject::Connection> m_connections;
    Content m_content = Content::Loading;
    QString m_emptyText;
    bool m_refreshing = false;
};

} // namespace veltrana
