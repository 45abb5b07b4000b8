#pragma once

#include "VeltranaPhone/model/GameInfo.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

class GamesViewModel;

namespace detail {
// The developer, then the publisher, without absent, empty or repeated names, joined with " · ".
[[nodiscard]] QString makersLine(const GameInfo &game);
// A store's segment: its code with each word capitalised, " ✓" when the variant is owned.
[[nodiscard]] QString storeSegmentLabel(const GameVariant &variant);
// The two columns only when their natural width fits: the fixed 420 column, the 24 gap and the
// description set on one line, but at least 260 wide.
[[nodiscard]] bool wideLayoutFits(double availableWidth, double descriptionLineWidth);
} // namespace detail

// One game's detail page as the screen draws it: the game with the user's chosen store first,
// its texts, the favourite flag and the store picker. Holds nothing the view model does not.
class PhoneGameDetailModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged)
    // The presenter's game, a GameInfo as the cards hand it out.
    Q_PROPERTY(QVariant game READ game WRITE setGame NOTIFY gameChanged)
    Q_PROPERTY(QVariant displayedGame READ displayedGame NOTIFY displayChanged)
    Q_PROPERTY(QString title READ title NOTIFY displayChanged)
    Q_PROPERTY(QString makers READ makers NOTIFY displayChanged)
    Q_PROPERTY(QString genres READ genres NOTIFY displayChanged)
    Q_PROPERTY(QString description READ description NOTIFY displayChanged)
    Q_PROPERTY(QString heroArtworkUrl READ heroArtworkUrl NOTIFY displayChanged)
    Q_PROPERTY(QString boxArtUrl READ boxArtUrl NOTIFY displayChanged)
    Q_PROPERTY(bool favorite READ isFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(QStringList storeLabels READ storeLabels NOTIFY displayChanged)
    Q_PROPERTY(int selectedStore READ selectedStore NOTIFY displayChanged)

public:
    explicit PhoneGameDetailModel(QObject *parent = nullptr);
    ~PhoneGameDetailModel() override;

    [[nodiscard]] QObject *viewModelObject() const;
    void setViewModelObject(QObject *object);
    [[nodiscard]] QVariant game() const;
    void setGame(const QVariant &game);

    [[nodiscard]] const GameInfo &displayed() const { return m_displayed; }
    [[nodiscard]] QVariant displayedGame() const;
    [[nodiscard]] QString title() const { return m_displayed.title; }
    [[nodiscard]] QString makers() const;
    [[nodiscard]] QString genres() const;
    [[nodiscard]] QString description() const;
    [[nodiscard]] QString heroArtworkUrl() const;
    [[nodiscard]] QString boxArtUrl() const;
    [[nodiscard]] bool isFavorite() const;
    // Empty for a game of fewer than two stores: no picker then.
    [[nodiscard]] QStringList storeLabels() const;
    [[nodiscard]] int selectedStore() const { return m_displayed.variants.size() > 1 ? 0 : -1; }

    Q_INVOKABLE void toggleFavorite();
    // The picker's choice, an index into storeLabels.
    Q_INVOKABLE void selectStore(int index);
    Q_INVOKABLE [[nodiscard]] bool wideLayoutFits(double availableWidth, double descriptionLineWidth) const;

Q_SIGNALS:
    void viewModelChanged();
    void gameChanged();
    void displayChanged();
    void favoriteChanged();

private:
    void redraw();

    QPointer<GamesViewModel> m_viewModel;
    QList<QMetaObject::Connection> m_connections;
    std::optional<GameInfo> m_game;
    GameInfo m_displayed;
};

} // namespace veltrana
