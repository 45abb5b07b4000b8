/*
 * Backs one page that shows either the library or the store list out of a shared GamesViewModel.
 * Setting the view model or the kind runs rewire(), which drops the old connections, points the
 * card model at the matching filtered list and ends in update(). update() reduces the load phase
 * and the card count to a content state and a text for the empty page, and signals when either
 * differs. The search text passes straight through to the view model, and a guarded coroutine
 * reloads the library.
 */
#include "VeltranaPhone/ui/screens/PhoneCatalogScreenModel.h"

#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/screens/AdaptiveGrid.h"

namespace veltrana {

PhoneCatalogScreenModel::PhoneCatalogScreenModel(QObject *parent) : QObject(parent)
{
    // The card count decides between grid, spinner and message, so a search that empties or fills
    // the list has to run update() too. This connection stays out of m_connections and so survives
    // rewire().
    connect(&m_games, &GameCardsModel::countChanged, this, &PhoneCatalogScreenModel::update);
}

PhoneCatalogScreenModel::~PhoneCatalogScreenModel() = default;

QObject *PhoneCatalogScreenModel::viewModelObject() const
{
    return m_viewModel;
}

void PhoneCatalogScreenModel::setViewModelObject(QObject *object)
{
    // Null, or an object of another type, casts to null and detaches the page from its view model.
    auto *model = qobject_cast<GamesViewModel *>(object);
    if (model == m_viewModel)
        return;
    m_viewModel = model;
    rewire();
    emit viewModelChanged();
    // searchText() reads from the view model, so swapping it can change the text without the view
    // model signalling anything.
    emit searchTextChanged();
}

QObject *PhoneCatalogScreenModel::accountObject() const
{
    return m_account;
}

void PhoneCatalogScreenModel::setAccountObject(QObject *object)
{
    auto *account = qobject_cast<GamesAccount *>(object);
    if (account == m_account)
        return;
    m_account = account;
    emit accountChanged();
}

void PhoneCatalogScreenModel::setKind(Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    rewire();
    emit kindChanged();
    emit searchTextChanged();
}

void PhoneCatalogScreenModel::rewire()
{
    // Old connections go first: after a switch from library to store, a library phase change would
    // otherwise still reach this page, and repeated switches would stack up duplicates.
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    GamesViewModel *model = m_viewModel;
    const bool library = m_kind == Kind::Library;
    m_games.setSources(model ? (library ? model->filteredLibraryGamesModel() : model->filteredStoreGamesModel()) : nullptr,
                       model);
    if (model) {
        const auto changed = [this] { update(); };
        if (library) {
            m_connections.append(connect(model, &GamesViewModel::libraryLoadPhaseChanged, this, changed));
            m_connections.append(connect(model, &GamesViewModel::librarySearchTextChanged, this,
                                         &PhoneCatalogScreenModel::searchTextChanged));
        } else {
            m_connections.append(connect(model, &GamesViewModel::catalogLoadPhaseChanged, this, changed));
            // The store counts as loading only while mainGames() is empty, so a change of that
            // list can end the spinner.
            m_connections.append(connect(model, &GamesViewModel::mainGamesChanged, this, changed));
            m_connections.append(connect(model, &GamesViewModel::storeSearchTextChanged, this,
                                         &PhoneCatalogScreenModel::searchTextChanged));
        }
    }
    update();
}

QString PhoneCatalogScreenModel::searchText() const
{
    if (!m_viewModel)
        return {};
    return m_kind == Kind::Library ? m_viewModel->librarySearchText() : m_viewModel->storeSearchText();
}

void PhoneCatalogScreenModel::setSearchText(const QString &text)
{
    if (!m_viewModel)
        return;
    if (m_kind == Kind::Library)
        m_viewModel->setLibrarySearchText(text);
    else
        m_viewModel->setStoreSearchText(text);
}

void PhoneCatalogScreenModel::update()
{
    // Without a view model the page settles on Message with an empty text.
    Content content = Content::Message;
    QString emptyText;
    if (m_viewModel) {
        const bool library = m_kind == Kind::Library;
        const DatasetLoadPhase &phase = library ? m_viewModel->libraryLoadPhase() : m_viewModel->catalogLoadPhase();
        // The store's reload of a catalog it already holds cannot fill the list: a search that
        // matches nothing says so instead of spinning.
        const bool loading = library ? phase.isLoading() : m_viewModel->mainGames().isEmpty() && phase.isLoading();
        // Cards win over the load phase: with three cards and a reload running or failed, the grid
        // stays. The text below is still worked out then, ready for when the list empties.
        if (m_games.count() > 0)
            content = Content::Grid;
        else if (loading)
            content = Content::Loading;
        if (phase.kind == DatasetLoadPhase::Kind::failed)
            emptyText = phase.message;
        else
            emptyText = library ? localizedString(QStringLiteral("no_games_in_library_yet")) : localizedString(QStringLiteral("no_games_found"));
    }
    if (content == m_content && emptyText == m_emptyText)
        return;
    m_content = content;
    m_emptyText = emptyText;
    emit stateChanged();
}

QString PhoneCatalogScreenModel::title() const
{
    return m_kind == Kind::Library ? localizedString(QStringLiteral("library")) : localizedString(QStringLiteral("store"));
}

void PhoneCatalogScreenModel::refresh()
{
    if (!isRefreshable() || m_refreshing || !m_viewModel)
        return;
    // The flag is set before the coroutine starts, because runRefresh() runs at once up to its
    // first suspension and may even finish and clear the flag inside the call below.
    m_refreshing = true;
    emit refreshingChanged();
    QCoro::Task<> running = runRefresh(QPointer(this));
    // Dropping the task handle does not cancel the coroutine; it carries on by itself.
    Q_UNUSED(running);
}

QCoro::Task<> PhoneCatalogScreenModel::runRefresh(QPointer<PhoneCatalogScreenModel> self)
{
    // self is still alive here, as refresh() calls this directly. After the await the page may
    // have been destroyed, hence the check before the flag is touched.
    QPointer<GamesViewModel> model = self->m_viewModel;
    if (model) {
        QCoro::Task<> reload = model->reloadLibrary(self->m_account);
        co_await std::move(reload);
    }
    if (self) {
        self->m_refreshing = false;
        emit self->refreshingChanged();
    }
}

int PhoneCatalogScreenModel::columnsFor(double width, double gridMinimum) const
{
    return AdaptiveGrid::forWidth(width, gridMinimum).columns;
}

double PhoneCatalogScreenModel::cellWidthFor(double width, double gridMinimum) const
{
    return AdaptiveGrid::forWidth(width, gridMinimum).cellWidth;
}

} // namespace veltrana
