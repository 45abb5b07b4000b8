/*
 * Prepares one game's detail page from two inputs, the game handed in and the view model that
 * knows the user's store choice and favourites. redraw() merges them into a displayed copy, from
 * which the texts, artwork and store picker are read. User actions write to the view model alone;
 * the page follows when its change signals come back. The helpers in detail are pure functions of
 * their arguments.
 */
#include "VeltranaPhone/ui/screens/PhoneGameDetailModel.h"

#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/ui/screens/HomeSections.h"

#include <QRegularExpression>

namespace veltrana {

namespace detail {

QString makersLine(const GameInfo &game)
{
    QStringList names;
    for (const std::optional<QString> &name : {game.developer, game.publisher}) {
        // The comparison is exact: "Acme" and "Acme" give one name, "Acme" and "ACME" give two.
        if (name && !name->isEmpty() && !names.contains(*name))
            names.append(*name);
    }
    return names.join(QStringLiteral(" · "));
}

QString storeSegmentLabel(const GameVariant &variant)
{
    static const QRegularExpression word(QStringLiteral("\\S+"));
    QString label = variant.appStore.toLower();
    // Upper-casing a QChar keeps the string's length, so later match positions stay valid. "EPIC
    // GAMES" becomes "Epic Games", while "EPIC_GAMES" has no whitespace, counts as one word and
    // becomes "Epic_games".
    for (auto match = word.globalMatch(label); match.hasNext();) {
        const qsizetype at = match.next().capturedStart();
        label[at] = label.at(at).toUpper();
    }
    return variant.isOwned ? label + QStringLiteral(" ✓") : label;
}

bool wideLayoutFits(double availableWidth, double descriptionLineWidth)
{
    constexpr double leftColumn = 420;
    constexpr double gap = 24;
    constexpr double minimumDescription = 260;
    // The least width that fits is 420 + 24 + 260 = 704. A description line of 400 raises it to
    // 844, while one of 100 leaves it at 704.
    return leftColumn + gap + std::max(minimumDescription, descriptionLineWidth) <= availableWidth;
}

} // namespace detail

PhoneGameDetailModel::PhoneGameDetailModel(QObject *parent) : QObject(parent) {}

PhoneGameDetailModel::~PhoneGameDetailModel() = default;

QObject *PhoneGameDetailModel::viewModelObject() const
{
    return m_viewModel;
}

void PhoneGameDetailModel::setViewModelObject(QObject *object)
{
    auto *model = qobject_cast<GamesViewModel *>(object);
    if (model == m_viewModel)
        return;
    // The previous view model may live on, and its signals must no longer redraw this page.
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_viewModel = model;
    if (model) {
        m_connections.append(connect(model, &GamesViewModel::preferredStoreIdsChanged, this, &PhoneGameDetailModel::redraw));
        m_connections.append(
            connect(model, &GamesViewModel::favoriteIdsChanged, this, &PhoneGameDetailModel::favoriteChanged));
    }
    redraw();
    emit viewModelChanged();
    emit favoriteChanged();
}

QVariant PhoneGameDetailModel::game() const
{
    return m_game ? QVariant::fromValue(*m_game) : QVariant();
}

void PhoneGameDetailModel::setGame(const QVariant &game)
{
    std::optional<GameInfo> value;
    // A variant that holds no GameInfo leaves value empty, which clears the page.
    if (game.canConvert<GameInfo>())
        value = game.value<GameInfo>();
    if (value == m_game)
        return;
    m_game = std::move(value);
    // m_displayed is rebuilt before gameChanged goes out, so a handler that reads the page sees
    // the new game's texts.
    redraw();
    emit gameChanged();
    emit favoriteChanged();
}

void PhoneGameDetailModel::redraw()
{
    // Every redraw asks for the chosen store first again: the choice lives in the view model.
    m_displayed = m_game ? (m_viewModel ? m_viewModel->preferredVariant(*m_game) : *m_game) : GameInfo();
    emit displayChanged();
}

QVariant PhoneGameDetailModel::displayedGame() const
{
    // Without a game m_displayed is a default GameInfo; the caller gets an invalid QVariant
    // instead of that blank.
    return m_game ? QVariant::fromValue(m_displayed) : QVariant();
}

QString PhoneGameDetailModel::makers() const
{
    return detail::makersLine(m_displayed);
}

QString PhoneGameDetailModel::genres() const
{
    return m_displayed.displayGenres().join(QStringLiteral(" · "));
}

QString PhoneGameDetailModel::description() const
{
    return m_displayed.longDescription.value_or(QString());
}

QString PhoneGameDetailModel::heroArtworkUrl() const
{
    return home::heroArtworkUrl(m_displayed);
}

QString PhoneGameDetailModel::boxArtUrl() const
{
    return m_displayed.boxArtUrl.value_or(QString());
}

bool PhoneGameDetailModel::isFavorite() const
{
    // Favourites are looked up by the id of the game that was set, the same id toggleFavorite()
    // passes on.
    return m_game && m_viewModel && m_viewModel->favoriteIds().contains(m_game->id);
}

QStringList PhoneGameDetailModel::storeLabels() const
{
    QStringList labels;
    if (m_displayed.variants.size() < 2)
        return labels;
    // Labels keep the order of the displayed variants, because selectStore() takes a label's
    // position as its index.
    for (const GameVariant &variant : m_displayed.variants)
        labels.append(detail::storeSegmentLabel(variant));
    return labels;
}

void PhoneGameDetailModel::toggleFavorite()
{
    if (m_game && m_viewModel)
        m_viewModel->toggleFavorite(m_game->id);
}

void PhoneGameDetailModel::selectStore(int index)
{
    if (!m_game || !m_viewModel || index < 0 || index >= m_displayed.variants.size())
        return;
    // The index is resolved against the displayed order, which can differ from the order in
    // m_game. Nothing is redrawn here: redraw() runs when preferredStoreIdsChanged arrives.
    m_viewModel->setPreferredStore(m_game->id, m_displayed.variants.at(index).id);
}

bool PhoneGameDetailModel::wideLayoutFits(double availableWidth, double descriptionLineWidth) const
{
    return detail::wideLayoutFits(availableWidth, descriptionLineWidth);
}

} // namespace veltrana
