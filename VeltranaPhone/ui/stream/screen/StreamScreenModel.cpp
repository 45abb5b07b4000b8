/*
 * Turns the backend's state into the strings and flags the stream screen shows, and turns the
 * user's actions into backend calls. Little is cached: getters read the backend when called, and
 * the shared changed() signal tells bindings to read again. Backend changes enter through
 * handleBackendChange(), which deals with new menu presses and text entry requests before it
 * refreshes the progress bar, clock and advert. Overlay moves go through setOverlay(), so the
 * backend, the video surface and the clock stay in step. The backend must not be null, as it is
 * used without a check from the constructor on.
 */
#include "VeltranaPhone/ui/stream/screen/StreamScreenModel.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenText.h"

#include <QHash>
#include <QQuickItem>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrana {

namespace {

// A scheme is required on top of Qt's own check, because a relative reference is a valid QUrl too:
// "images/a.png" parses, but is refused here.
bool isValidURL(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return false;
    const QUrl url(*text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

} // namespace

StreamScreenModel::StreamScreenModel(std::unique_ptr<StreamScreenBackend> backend, Now now, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); }))
    , m_progress(m_now)
    , m_textEntry(
          [this](QString text, StreamTextEntryModel::Completion completion) {
              m_backend->submitControllerTextEntry(std::move(text), std::move(completion));
          },
          [this] { setOverlay(StreamOverlayState::none); },
          [this] {
              m_backend->cancelControllerTextEntry();
              setOverlay(StreamOverlayState::none);
          })
    , m_typing(StreamTyping::Sink{[this](int usage) { m_backend->sendKey(usage); },
                                  [this](QString text, std::function<void()> done) {
                                      m_backend->submitTypedText(std::move(text), std::move(done));
                                  }})
{
    // Presses and requests counted before this model existed are taken as already seen, so they
    // open nothing when the first change arrives.
    m_seenMenuPresses = m_backend->menuPressCount();
    m_seenTextEntryRequests = m_backend->textEntryRequestCount();
    m_backend->changed = [this] { handleBackendChange(); };
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &StreamScreenModel::tickClock);
    updateClock();
    updateProgressInput();
}

// m_backend is the first member declared and so the last destroyed: its callback is cleared first,
// or a late change would run handleBackendChange() on members already gone. The pending question
// is answered directly, since answerSessionLimit() would also emit changed() from an object being
// destroyed. hasAdvert() is tested because advert() would make a player just to disconnect it.
StreamScreenModel::~StreamScreenModel()
{
    m_backend->changed = nullptr;
    // Nobody is left to say yes.
    if (m_sessionLimitAnswer)
        std::exchange(m_sessionLimitAnswer, std::nullopt)->setValue(false);
    // The advert's last reports (a pause as its player stops) would reach a half-gone screen.
    if (m_layers && m_layers->hasAdvert())
        disconnect(m_layers->advert(), nullptr, this, nullptr);
}

void StreamScreenModel::setLayers(std::unique_ptr<StreamScreenLayers> layers)
{
    if (m_layers)
        disconnect(m_layers.get(), nullptr, this, nullptr);
    m_layers = std::move(layers);
    if (m_layers) {
        // The player is made when a queue first shows an advert, by the screen or by QML.
        connect(m_layers.get(), &StreamScreenLayers::advertMade, this, &StreamScreenModel::followAdvert);
        // advertMade is emitted when a player is made, so one that already exists must be followed
        // by hand. Both ways are in place before refreshAdvert(), which can make the player and
        // give it an advert in the same call.
        if (m_layers->hasAdvert())
            followAdvert(m_layers->advert());
        refreshAdvert();
    }
    Q_EMIT layersChanged();
}

void StreamScreenModel::followAdvert(QueueAdPlayerModel *player)
{
    // The reports use the identifier the player sends, not advertId(), so a late finish still
    // names the advert that was played after the queue has moved on to another.
    const auto report = [this](AdAction action) {
        return [this, action](const QString &adId) { m_backend->reportAdAction(adId, action, std::nullopt); };
    };
    connect(player, &QueueAdPlayerModel::started, this, report(AdAction::start));
    connect(player, &QueueAdPlayerModel::paused, this, report(AdAction::pause));
    connect(player, &QueueAdPlayerModel::resumed, this, report(AdAction::resume));
    connect(player, &QueueAdPlayerModel::finished, this, [this](const QString &adId, qint64 watchedMs) {
        m_backend->reportAdAction(adId, AdAction::finish, watchedMs);
    });
}

void StreamScreenModel::refreshAdvert()
{
    // The advert test comes before advert() is called, because that call makes the player. It also
    // vouches for the session, its adState and a non-empty list, which the lines below dereference
    // unchecked.
    if (!m_layers || !showsAdvert())
        return;
    QueueAdPlayerModel *player = m_layers->advert();
    // Taken by value: createdSession() returns a temporary, and a reference into its list would
    // dangle after this statement.
    const SessionAdInfo first = m_backend->createdSession()->adState->ads.first();
    // Each poll repeats the advert: only a new one starts the player over.
    if (player->adId() != first.adId)
        player->setAd(first);
    // Set on every refresh, since the message can change while the advert stays the same.
    player->setMessage(advertMessage());
}

QString StreamScreenModel::disconnectReason() const
{
    const StreamState state = m_backend->state();
    return state.is(StreamState::Case::disconnected) ? state.text() : QString();
}

QString StreamScreenModel::failureText() const
{
    const StreamState state = m_backend->state();
    return state.is(StreamState::Case::failed) ? streamFailureText(state.text(), gameTitle()) : QString();
}

QString StreamScreenModel::artworkUrl() const
{
    const GameInfo game = m_backend->game();
    const std::optional<QString> url = game.heroImageUrl ? game.heroImageUrl : game.heroBannerUrl;
    return isValidURL(url) ? *url : QString();
}

// QML receives these names as plain strings, so renaming one here means changing the layouts that
// compare it. A kind outside the list reads as "finding".
QString StreamScreenModel::loadingPhase() const
{
    switch (m_backend->loadingPhase().kind) {
    case LoadingPhase::Kind::inQueue: return QStringLiteral("inQueue");
    case LoadingPhase::Kind::finding: return QStringLiteral("finding");
    case LoadingPhase::Kind::cleaningUp: return QStringLiteral("cleaningUp");
    case LoadingPhase::Kind::preparing: return QStringLiteral("preparing");
    case LoadingPhase::Kind::connecting: return QStringLiteral("connecting");
    case LoadingPhase::Kind::timedOut: return QStringLiteral("timedOut");
    }
    return QStringLiteral("finding");
}

bool StreamScreenModel::showsAdvert() const
{
    const auto session = m_backend->createdSession();
    return session && session->adState && session->adState->isAdsRequired && !session->adState->ads.isEmpty();
}

QString StreamScreenModel::advertMessage() const
{
    const auto session = m_backend->createdSession();
    return showsAdvert() ? session->adState->message.value_or(QString()) : QString();
}

QString StreamScreenModel::advertId() const
{
    return showsAdvert() ? m_backend->createdSession()->adState->ads.first().adId : QString();
}

void StreamScreenModel::reportAdvertAction(const QString &action, qint64 watchedTimeMs)
{
    static const QHash<QString, AdAction> actions = {{QStringLiteral("start"), AdAction::start},
                                                     {QStringLiteral("pause"), AdAction::pause},
                                                     {QStringLiteral("resume"), AdAction::resume},
                                                     {QStringLiteral("finish"), AdAction::finish}};
    // The action is credited to the advert that the session lists first at this moment. Without an
    // advert, or with an unknown action name, nothing is reported.
    const QString id = advertId();
    const auto found = actions.constFind(action);
    if (id.isEmpty() || found == actions.constEnd())
        return;
    // A negative time, the default argument, means that no time is known and is sent as no value;
    // 0 is sent as a real measurement.
    m_backend->reportAdAction(id, *found, watchedTimeMs >= 0 ? std::optional<qint64>(watchedTimeMs) : std::nullopt);
}

QStringList StreamScreenModel::loadingBadges() const
{
    if (m_backend->loadingPhase().kind == LoadingPhase::Kind::timedOut)
        return {};
    QStringList badges;
    for (const GameFeature feature : m_backend->loadingBadges()) {
        switch (feature) {
        case GameFeature::rtx: badges.append(QStringLiteral("RTX")); break;
        case GameFeature::hdr: badges.append(QStringLiteral("HDR")); break;
        case GameFeature::reflex: badges.append(QStringLiteral("Reflex")); break;
        }
    }
    return badges;
}

QString StreamScreenModel::overlay() const
{
    switch (m_overlay) {
    case StreamOverlayState::none: return QStringLiteral("none");
    case StreamOverlayState::pauseMenu: return QStringLiteral("pauseMenu");
    case StreamOverlayState::textEntry: return QStringLiteral("textEntry");
    }
    return QStringLiteral("none");
}

QString StreamScreenModel::statsMode() const
{
    switch (m_backend->statsMode()) {
    case StreamStatsMode::off: return QStringLiteral("off");
    case StreamStatsMode::compact: return QStringLiteral("compact");
    case StreamStatsMode::standard: return QStringLiteral("standard");
    }
    return QStringLiteral("off");
}

// The names from statsMode() double as localisation keys here: compact mode looks up "compact" and
// puts the result in place of "%@". A renamed mode needs its key renamed as well.
QString StreamScreenModel::statisticsLabel() const
{
    return localizedString(QStringLiteral("statistics_level"))
        .replace(QLatin1String("%@"), localizedString(statsMode()));
}

QString StreamScreenModel::countdownText() const
{
    const auto countdown = m_backend->sessionCountdown();
    const int warningMinutes = m_backend->sessionEndWarningMinutes();
    if (!countdown || m_overlay != StreamOverlayState::none || warningMinutes < 1
        || !m_backend->state().is(StreamState::Case::streaming))
        return QString();
    const QDateTime now = m_now();
    // Rounded up, so a started second counts as whole. With a warning of 1 minute, 59,200 ms left
    // gives 60 and the pill shows; 60,001 ms gives 61 and it stays hidden. At 0 ms or past the end
    // the result is not positive and the text is empty.
    const auto remaining = qint64(std::ceil(double(now.msecsTo(countdown->endsAt)) / 1000.0));
    if (remaining <= 0 || remaining > qint64(warningMinutes) * 60)
        return QString();
    return localizedString(QStringLiteral("session_ends_in")).replace(QLatin1String("%@"), countdown->remainingText(now));
}

QString StreamScreenModel::warningText() const
{
    const auto warning = m_backend->timeWarning();
    if (!warning || m_overlay != StreamOverlayState::none || !m_backend->state().is(StreamState::Case::streaming))
        return QString();
    // A warning that carries its seconds left gives way to the session countdown when there is
    // one, so the two do not both announce time. Code 2 is exempt and shows either way.
    if (warning->code != 2 && warning->secondsLeft && m_backend->sessionCountdown())
        return QString();
    return timeWarningContent(*warning).text;
}

// The icon and the colour do not repeat the hiding rules of warningText(), so they can be set
// while the banner is hidden. The view has to go by the text.
QString StreamScreenModel::warningIcon() const
{
    const auto warning = m_backend->timeWarning();
    return warning ? timeWarningContent(*warning).icon : QString();
}

QString StreamScreenModel::warningColour() const
{
    const auto warning = m_backend->timeWarning();
    return warning ? timeWarningContent(*warning).colour : QString();
}

QString StreamScreenModel::remainingTimeText() const
{
    const auto subscription = m_backend->subscription();
    if (!subscription || subscription->isUnlimited || !subscription->remainingMinutes)
        return QString();
    // The namespace is needed: the unqualified name would find this member function, which takes
    // no argument, and hide the free function.
    return veltrana::remainingTimeText(*subscription->remainingMinutes);
}

bool StreamScreenModel::remainingTimeIsLow() const
{
    const auto subscription = m_backend->subscription();
    // 29 minutes is low and 30 is not; an unknown amount is not low either.
    return subscription && subscription->remainingMinutes && *subscription->remainingMinutes <= 29;
}

QString StreamScreenModel::text(const QString &key) const
{
    return localizedString(key);
}

void StreamScreenModel::updateClock()
{
    // The clock only counts a session's end down, which is shown only over the live picture: a
    // paused stream, or one without an end, keeps the main thread asleep.
    const bool counting = !m_disappeared && m_backend->sessionCountdown() && m_backend->sessionEndWarningMinutes() >= 1
                          && m_overlay == StreamOverlayState::none
                          && m_backend->state().is(StreamState::Case::streaming);
    // An active timer is left alone, because starting it again on each backend change would keep
    // pushing its next tick back. The direct tick brings the pill up to date without a second's
    // wait.
    if (counting && !m_clock.isActive()) {
        m_clock.start();
        tickClock();
    } else if (!counting) {
        m_clock.stop();
    }
}

void StreamScreenModel::tickClock()
{
    // The text is compared rather than the time, so bindings are woken only when the pill would
    // read differently, including when it turns empty.
    const QString countdown = countdownText();
    if (countdown == m_shownCountdown)
        return;
    m_shownCountdown = countdown;
    Q_EMIT changed();
}

void StreamScreenModel::begin()
{
    m_backend->begin();
}

void StreamScreenModel::retry()
{
    m_backend->restartAttempt();
}

void StreamScreenModel::endSession()
{
    // The confirmation closes before the backend is called, so a change reported from inside that
    // call already finds it gone.
    m_showExitConfirmation = false;
    m_backend->endSession();
    Q_EMIT changed();
}

void StreamScreenModel::requestEndSession()
{
    if (m_showExitConfirmation)
        return;
    m_showExitConfirmation = true;
    Q_EMIT changed();
}

void StreamScreenModel::keepPlaying()
{
    if (!m_showExitConfirmation)
        return;
    m_showExitConfirmation = false;
    Q_EMIT changed();
}

AsyncResult<bool> StreamScreenModel::askToEndSessions(const QList<ActiveSessionInfo> &sessions,
                                                      const GameTitleLookup &titleOf)
{
    // Only one question can be open. The slot is emptied before the old answer is given, so code
    // that runs on that answer does not find the old question still pending.
    if (m_sessionLimitAnswer)
        std::exchange(m_sessionLimitAnswer, std::nullopt)->setValue(false);
    AsyncResult<bool> answer;
    m_sessionLimitAnswer = answer;
    m_sessionLimitGames.clear();
    const GameInfo game = m_backend->game();
    for (const ActiveSessionInfo &session : sessions) {
        // A session without an app identifier is never taken for this game. One matching any
        // variant of the game gets its title without a catalog lookup.
        const bool ours = session.appId && std::any_of(game.variants.begin(), game.variants.end(), [&](const GameVariant &v) {
            return v.appId == session.appId;
        });
        std::optional<QString> title = ours ? std::optional(game.title) : std::nullopt;
        if (!title && session.appId && titleOf)
            title = titleOf(*session.appId);
        // The name falls back in steps: this game's title, the catalog's title, the app
        // identifier, and last the session identifier, so each session adds one entry to the list.
        m_sessionLimitGames.append(title.value_or(session.appId.value_or(session.sessionId)));
    }
    Q_EMIT changed();
    return answer;
}

void StreamScreenModel::answerSessionLimit(bool endSessions)
{
    if (!m_sessionLimitAnswer)
        return;
    // The prompt is taken down and announced before the value is set. Whoever waits for the answer
    // then sees a closed prompt, and may ask a new question without having it cleared here.
    AsyncResult<bool> answer = *std::exchange(m_sessionLimitAnswer, std::nullopt);
    m_sessionLimitGames.clear();
    Q_EMIT changed();
    answer.setValue(endSessions);
}

void StreamScreenModel::leaveGame()
{
    m_backend->leaveGame();
}

void StreamScreenModel::resume()
{
    // An open text entry has to be cancelled at the backend as well; closing the overlay alone
    // does not tell it that no text will come.
    if (m_overlay == StreamOverlayState::textEntry)
        m_backend->cancelControllerTextEntry();
    setOverlay(StreamOverlayState::none);
}

void StreamScreenModel::cycleStatistics()
{
    StreamStatsMode next = StreamStatsMode::off;
    switch (m_backend->statsMode()) {
    case StreamStatsMode::off: next = StreamStatsMode::compact; break;
    case StreamStatsMode::compact: next = StreamStatsMode::standard; break;
    case StreamStatsMode::standard: next = StreamStatsMode::off; break;
    }
    // The first call changes the running stream, the second keeps the choice as the user's level.
    m_backend->setStatsMode(next);
    m_backend->saveStatsMode(next);
    Q_EMIT changed();
}

void StreamScreenModel::menuPress()
{
    // From text entry the key leads back to the pause menu, not straight to the game, so a second
    // press is needed to close everything.
    switch (m_overlay) {
    case StreamOverlayState::textEntry:
        m_backend->cancelControllerTextEntry();
        setOverlay(StreamOverlayState::pauseMenu);
        break;
    case StreamOverlayState::pauseMenu: setOverlay(StreamOverlayState::none); break;
    case StreamOverlayState::none: setOverlay(StreamOverlayState::pauseMenu); break;
    }
}

void StreamScreenModel::disappear()
{
    answerSessionLimit(false);
    // Set before the backend is told, because updateClock() checks it: changes that arrive from
    // here on cannot start the countdown again.
    m_disappeared = true;
    m_clock.stop();
    m_progress.setRunning(false);
    m_backend->handleDisappear();
}

void StreamScreenModel::attachVideoSurface(QQuickItem *surface)
{
    // Remembered so that setOverlay() can attach it again with a new overlay flag. The QPointer
    // turns null when the item is deleted, and setOverlay() then skips that step.
    m_videoSurface = surface;
    m_backend->attachVideoSurface(surface, m_overlay != StreamOverlayState::none);
}

void StreamScreenModel::handleTextEntryRequest()
{
    // A request that cannot be shown is cancelled rather than left waiting, for instance when the
    // pause menu is open or the stream is not streaming.
    if (m_backend->state().is(StreamState::Case::streaming) && m_overlay == StreamOverlayState::none)
        setOverlay(StreamOverlayState::textEntry);
    else
        m_backend->cancelControllerTextEntry();
}

void StreamScreenModel::setOverlay(StreamOverlayState state)
{
    // Cleared only on entry from another overlay, so setting textEntry again while it is open
    // keeps what the user has typed.
    if (state == StreamOverlayState::textEntry && m_overlay != StreamOverlayState::textEntry)
        m_textEntry.reset();
    m_overlay = state;
    m_backend->setOverlay(state);
    if (m_videoSurface)
        m_backend->attachVideoSurface(m_videoSurface, state != StreamOverlayState::none);
    updateClock();
    Q_EMIT changed();
}

void StreamScreenModel::updateProgressInput()
{
    const auto session = m_backend->createdSession();
    std::optional<double> eta;
    // Milliseconds become seconds: 90,000 gives 90.0. Without a session or an estimate the value
    // stays unset, which is different from 0.
    if (session && session->seatSetupEtaMs)
        eta = double(*session->seatSetupEtaMs) / 1000.0;
    m_progress.setInput(m_backend->loadingPhase(), eta);
    const StreamState state = m_backend->state();
    const auto kind = m_backend->loadingPhase().kind;
    // Both conditions must hold: a backend still in the preparing phase does not keep the bar
    // running once the stream is live or has failed.
    const bool barShown = (state.is(StreamState::Case::idle) || state.is(StreamState::Case::connecting))
        && (kind == LoadingPhase::Kind::inQueue || kind == LoadingPhase::Kind::preparing);
    m_progress.setRunning(barShown);
}

void StreamScreenModel::handleBackendChange()
{
    const int presses = m_backend->menuPressCount();
    if (presses != m_seenMenuPresses) {
        const bool pressed = presses > m_seenMenuPresses;
        // Stored before menuPress(), which calls the backend and could bring another change in
        // here; the same press would then count twice. A rise from 3 to 5 acts as one press, and a
        // drop to 0 is only noted, so that a later 1 counts as new.
        m_seenMenuPresses = presses;
        if (pressed)
            menuPress();
    }
    // Handled after the menu key: if both arrive together over the bare picture, the pause menu
    // opens first and the text request is cancelled.
    const int requests = m_backend->textEntryRequestCount();
    if (requests != m_seenTextEntryRequests) {
        const bool requested = requests > m_seenTextEntryRequests;
        m_seenTextEntryRequests = requests;
        if (requested)
            handleTextEntryRequest();
    }
    updateProgressInput();
    updateClock();
    refreshAdvert();
    Q_EMIT changed();
}

} // namespace veltrana
