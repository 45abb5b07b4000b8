/*
 * Drives the sign-in screen: it discovers login providers, starts a login with the chosen one and
 * mirrors the auth manager's login phase for display. The manager holds the phase, code, addresses
 * and failure text, so those getters read through to it and keep no copy. Discovery runs as a
 * detached coroutine whose result returns through applyDiscovery(), where a generation number
 * rejects results that a later load or stop() has overtaken.
 */
#include "VeltranaPhone/ui/signin/PhoneLoginModel.h"

#include "VeltranaPhone/core/Logging.h"

#include <QMetaEnum>

#include <exception>
#include <utility>

namespace veltrana {

PhoneLoginModel::PhoneLoginModel(AuthManager *authManager, std::shared_ptr<ExternalURLOpener> opener, QObject *parent)
    : QObject(parent), m_authManager(authManager), m_opener(std::move(opener)),
      m_list(authManager ? authManager->builtInProvider().idpId : QString())
{
    // Without a manager the model stays idle: the getters answer with empty values and the login
    // calls do nothing.
    if (m_authManager)
        connect(m_authManager, &AuthManager::loginPhaseChanged, this, &PhoneLoginModel::loginPhaseChanged);
}

PhoneLoginModel::~PhoneLoginModel()
{
    m_discoveryCancel.cancel();
}

PhoneLoginModel::Phase PhoneLoginModel::phase() const
{
    if (!m_authManager)
        return Phase::idle;
    switch (m_authManager->loginPhase().kind) {
    case LoginPhase::Kind::idle:
        return Phase::idle;
    case LoginPhase::Kind::showingPIN:
        return Phase::showingPIN;
    case LoginPhase::Kind::exchangingTokens:
        return Phase::exchangingTokens;
    case LoginPhase::Kind::failed:
        return Phase::failed;
    }
    return Phase::idle;
}

QString PhoneLoginModel::phaseName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(phase())));
}

QString PhoneLoginModel::code() const
{
    return m_authManager ? m_authManager->loginPhase().code : QString();
}

QString PhoneLoginModel::verificationAddress() const
{
    return m_authManager ? m_authManager->loginPhase().url : QString();
}

QString PhoneLoginModel::completeVerificationAddress() const
{
    return m_authManager ? m_authManager->loginPhase().urlComplete : QString();
}

bool PhoneLoginModel::canOpenOnThisPhone() const
{
    // Both this test and openOnThisPhone() parse in StrictMode, so the address tested is the
    // address opened.
    return phase() == Phase::showingPIN
        && isOpenableWebAddress(QUrl(completeVerificationAddress(), QUrl::StrictMode));
}

QString PhoneLoginModel::failureMessage() const
{
    return m_authManager ? m_authManager->loginPhase().message : QString();
}

void PhoneLoginModel::prepareProviders()
{
    if (m_discovering)
        return;
    // The stamp is written after this call because loadProviders() consumes it; set beforehand, it
    // would make the call skip its own discovery.
    loadProviders();
    m_discoveryPreparedAt = std::chrono::steady_clock::now();
}

void PhoneLoginModel::loadProviders()
{
    constexpr std::chrono::seconds preparedFor{5};
    // Taking the stamp makes it good for one skip. Prepared at 0 s, a load at 3 s relies on that
    // discovery and another at 4 s starts afresh; a first load at 5 s or later also starts one.
    const auto prepared = std::exchange(m_discoveryPreparedAt, std::nullopt);
    if (!m_authManager || (prepared && std::chrono::steady_clock::now() - *prepared < preparedFor))
        return;
    m_discoveryCancel.cancel();
    m_discoveryCancel = CancellationSource();
    // Cancelling cannot call back a result already on its way; the raised number makes
    // applyDiscovery() drop it.
    const quint64 generation = ++m_discoveryGeneration;
    setDiscovering(true);
    QCoro::Task<> discovery =
        discover(QPointer(this), m_authManager->currentAPI(), generation, m_discoveryCancel.token());
    // Runs on by itself; stop(), a newer load and the QPointer end it with the screen.
    static_cast<void>(discovery);
}

// The shared pointer keeps the client alive through the await even if the model goes first.
QCoro::Task<> PhoneLoginModel::discover(QPointer<PhoneLoginModel> self, std::shared_ptr<NVIDIAAuthAPIClient> api,
                                        quint64 generation, CancellationToken token)
{
    QList<LoginProvider> providers;
    try {
        QCoro::Task<QList<LoginProvider>> discovering = api->discoverProviders(token);
        providers = co_await discovering;
    } catch (const std::exception &error) {
        // Shown as the built-in provider and a retry, not as an error text.
        qCInfo(lcAuth).noquote() << "[Auth] provider discovery failed:" << error.what();
        // An empty list stands for failure. A cancelled discovery that throws also lands here, and
        // its outdated generation or null self then discards it.
        providers.clear();
    }
    if (self)
        self->applyDiscovery(generation, std::move(providers));
}

void PhoneLoginModel::applyDiscovery(quint64 generation, QList<LoginProvider> providers)
{
    // An outdated result must leave before setDiscovering(false), or it would end the busy state
    // of a newer load.
    if (generation != m_discoveryGeneration)
        return;
    setDiscovering(false);
    // Copied before the move below: m_providers keeps what was discovered, even if empty, while
    // m_list holds what is shown.
    m_providers = providers;
    // Nothing discovered is no dead end: the built-in NVIDIA provider can still sign in.
    QList<LoginProvider> shown = providers.isEmpty() && m_authManager
                                     ? QList<LoginProvider>{m_authManager->builtInProvider()}
                                     : providersInDisplayOrder(std::move(providers));
    m_list.setProviders(shown);
    Q_EMIT providersChanged();
}

void PhoneLoginModel::stop()
{
    // Without the stamp the next loadProviders() discovers again, rather than relying on the
    // discovery cancelled here.
    m_discoveryPreparedAt.reset();
    m_discoveryCancel.cancel();
    ++m_discoveryGeneration;
    setDiscovering(false);
}

void PhoneLoginModel::setDiscovering(bool discovering)
{
    if (m_discovering == discovering)
        return;
    m_discovering = discovering;
    Q_EMIT discoveringChanged();
}

void PhoneLoginModel::chooseProvider(int row)
{
    if (row < 0 || row >= m_list.providers().size())
        return;
    // Remembered for tryAgain(), which passes on an empty optional if nothing was chosen yet.
    m_selectedProvider = m_list.providers().at(row);
    startLogin(m_selectedProvider);
}

void PhoneLoginModel::tryAgain()
{
    startLogin(m_selectedProvider);
}

void PhoneLoginModel::startLogin(std::optional<LoginProvider> provider)
{
    if (!m_authManager)
        return;
    // The manager owns the attempt and ends an earlier one itself; its task is not kept here.
    static_cast<void>(m_authManager->startLogin(std::move(provider)));
}

void PhoneLoginModel::cancel()
{
    if (m_authManager)
        m_authManager->cancelLogin();
}

void PhoneLoginModel::openOnThisPhone()
{
    // Checked again at the moment of opening, since the phase may have moved on since the screen
    // last read it.
    if (!canOpenOnThisPhone() || !m_opener)
        return;
    m_opener->open(QUrl(completeVerificationAddress(), QUrl::StrictMode));
}

} // namespace veltrana
