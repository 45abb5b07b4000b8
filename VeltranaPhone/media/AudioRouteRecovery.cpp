// Route recovery of the custom audio device: route changes are followed with paced attempts
// that bring the session into the category the stream needs and confirm, refresh or rebuild
// the graph; the microphone route is acquired while the layer records.
#include "VeltranaPhone/media/CloudAudioDevice.h"

#include "VeltranaPhone/core/Logging.h"

#include <array>

namespace veltrana {

namespace {

// Indexed by the attempt number, 0 to 5, for 3.85 s of delay in all. The attempt limit in
// scheduleRouteRecovery must change together with the length of this table.
constexpr std::array<std::chrono::milliseconds, 6> recoveryDelays{
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
// The checks against 3 in acquireMicrophoneRoute and performRouteRecovery express the same limit
// and must change with it.
constexpr int maximumAcquisitionAttempts = 4;
constexpr std::uint32_t bluetoothOptions = AudioSessionOption::allowBluetooth | AudioSessionOption::allowBluetoothA2DP;

struct SessionStepFailure
{
    QString step;
    QString detail;
};

// Only AudioSessionError is translated, with the name of the failing step attached for the log;
// other exceptions pass through unchanged.
template<typename Call>
void step(const QString &name, Call call)
{
    try {
        call();
    } catch (const AudioSessionError &error) {
        throw SessionStepFailure{name, error.detail()};
    }
}

} // namespace

// Category changes are ignored because recovery sets the category itself and could otherwise keep
// triggering itself. Arriving or departing devices also mark the acquisition count for a fresh
// start, since an earlier failure says little about the new set of devices.
void CloudAudioDevice::handleRouteChange(AudioRouteChangeReason reason, int lifetime, rtc::AudioTransport *delegate)
{
    if (reason == AudioRouteChangeReason::categoryChange)
        return;
    const QString text = QStringLiteral("routeChange:%1").arg(unsigned(reason));
    if (lifetime != m_lifetimeGeneration.load(std::memory_order_relaxed))
        return;
    if (reason == AudioRouteChangeReason::newDeviceAvailable || reason == AudioRouteChangeReason::oldDeviceUnavailable) {
        int current = m_acquisitionResetLifetime.load(std::memory_order_relaxed);
        // Raises the mark to this lifetime but never lowers it: a stored 3 becomes 5 for lifetime
        // 5, while a stored 7 stays. A failed exchange reloads current, so the loop condition is
        // tested against the newest value.
        while (current < lifetime
               && !m_acquisitionResetLifetime.compare_exchange_weak(current, lifetime, std::memory_order_relaxed)) {
        }
    }
    if (lifetime == m_lifetimeGeneration.load(std::memory_order_relaxed))
        requestRouteRecovery(text, delegate, lifetime);
}

void CloudAudioDevice::handleEngineConfigurationChange(int lifetime, rtc::AudioTransport *delegate)
{
    if (lifetime == m_lifetimeGeneration.load(std::memory_order_relaxed))
        requestRouteRecovery(QStringLiteral("engineConfigurationChange"), delegate, lifetime);
}

void CloudAudioDevice::requestRouteRecovery(const QString &reason)
{
    requestRouteRecovery(reason, m_delegate, m_lifetimeGeneration.load(std::memory_order_relaxed));
}

// Taking a new generation makes every request scheduled earlier stale, so a burst of notifications
// ends in one recovery. The first delay follows the acquisition attempts already made: after two
// of them the request starts at attempt 2 and waits 500 ms. A pending reset for this lifetime
// starts at 0 instead.
void CloudAudioDevice::requestRouteRecovery(const QString &reason, rtc::AudioTransport *delegate, int lifetime)
{
    const int generation = m_routeRecoveryGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    const int attempt = m_acquisitionResetLifetime.load(std::memory_order_relaxed) == lifetime
        ? 0
        : int(std::min<std::uint32_t>(m_acquisitionAttemptSnapshot.load(std::memory_order_relaxed), 5));
    scheduleRouteRecovery({reason, delegate, lifetime, generation, attempt});
}

void CloudAudioDevice::scheduleRouteRecovery(Request request)
{
    if (request.attempt > 5) {
        qCCritical(lcAudioDevice, "route recovery paused after %ld attempts; intent retained until the next route event (%s)",
                   long(request.attempt), qUtf8Printable(request.reason));
        return;
    }
    // The callbacks may outlive the device, so the weak flag has to be locked and read before any
    // member is touched; the order of the conditions matters.
    std::weak_ptr<bool> alive = m_alive;
    const auto current = [this, alive, request] {
        auto strong = alive.lock();
        return strong && *strong && m_lifetimeGeneration.load(std::memory_order_relaxed) == request.lifetime
            && m_routeRecoveryGeneration.load(std::memory_order_relaxed) == request.generation;
    };
    m_threads.after(recoveryDelays[std::size_t(request.attempt)], [this, current, request] {
        if (!current())
            return;
        // The request is checked again after the dispatch, because a newer one or a new lifetime
        // can come in between the timer and this call. The delegate is compared only here.
        m_threads.dispatch([this, current, request] {
            if (current() && m_delegate == request.delegate)
                performRouteRecovery(request);
        });
    });
}

// Brings the session into shape first, then compares the resulting route with the one the graph
// was built for and picks the cheapest sufficient action: keep the graph, wait for an input,
// refresh the fingerprint or rebuild. Retries carry the same generation, so any newer request ends
// the chain.
void CloudAudioDevice::performRouteRecovery(const Request &request)
{
    if (!m_playoutInitialized && !m_recordingInitialized)
        return;
    // Swapping the mark for 0 consumes the reset once. If a later lifetime has raised the mark
    // meanwhile, the exchange fails and the mark is left for that lifetime.
    int expected = request.lifetime;
    if (m_acquisitionResetLifetime.load(std::memory_order_relaxed) == request.lifetime
        && m_acquisitionResetLifetime.compare_exchange_strong(expected, 0, std::memory_order_relaxed))
        clearAcquisitionState();

    Request next = request;
    ++next.attempt;
    const bool sessionReady = m_recording ? acquireMicrophoneRoute() : restorePlaybackSession();
    if (!sessionReady) {
        scheduleRouteRecovery(next);
        return;
    }

    // Taken only after the session step, which may change the category and stop the engine; an
    // earlier reading would describe a route that no longer exists.
    const AudioRouteFingerprint fingerprint(*m_session);
    const bool hasInput = hasUsableInputRoute();
    const bool running = isEngineRunning();
    const bool playoutMissing = m_playoutInitialized && !(m_engine && m_engine->output);
    const bool captureReady = !m_recordingInitialized || (hasCaptureGraph() && m_captureFormat);
    // Amounts to: not recording, or a capture graph and a usable input are both there. When
    // recording without playout and without an input, the engine is therefore not expected to run,
    // and a stopped one counts as steady.
    const bool captureSatisfied = captureReady ? (hasInput || !m_recording) : !m_recording;
    const bool expectRunning = m_playing || (m_recording && captureSatisfied);
    const bool same = m_activeRouteFingerprint && *m_activeRouteFingerprint == fingerprint;
    const bool similar = m_activeRouteFingerprint && m_activeRouteFingerprint->isSimilar(fingerprint);
    const bool steady = running == expectRunning && !playoutMissing;
    const QString summary = fingerprint.summary();
    const auto graphCurrent = [&] {
        // An earlier acquisition pass may have switched capture off, so a graph that is kept needs
        // it switched on again.
        if (m_recording && hasInput)
            setCaptureActive(true);
        qCInfo(lcAudioDevice, "route notification ignored; graph is current (%s) | %s", qUtf8Printable(request.reason),
               qUtf8Printable(summary));
    };
    const auto acquisitionMayGoOn = [this] {
        return m_acquisitionAttempts <= 3 && microphoneRoutePolicy().shouldAttemptAcquisition();
    };

    if (same && steady && captureSatisfied) {
        graphCurrent();
        return;
    }
    // Rebuilding would gain nothing here, as the capture side is only built when an input is
    // usable. Further tries are left to the acquisition limit.
    if (same && steady && m_recording && !captureReady && !hasInput) {
        setCaptureActive(false);
        qCInfo(lcAudioDevice, "route settled without microphone; waiting for input (%s) | %s", qUtf8Printable(request.reason),
               qUtf8Printable(summary));
        if (acquisitionMayGoOn())
            scheduleRouteRecovery(next);
        return;
    }
    // Similarity ignores outputs, so they are compared separately. What remains different is
    // buffer duration or latency, for which storing the new fingerprint is enough.
    if (similar && !same && m_activeRouteFingerprint->outputs == fingerprint.outputs && steady && captureSatisfied) {
        m_activeRouteFingerprint = fingerprint;
        qCInfo(lcAudioDevice, "audio parameters refreshed without graph rebuild (%s) | %s", qUtf8Printable(request.reason),
               qUtf8Printable(summary));
        graphCurrent();
        return;
    }
    qCInfo(lcAudioDevice, "route recovery attempt %ld (%s) running=%d | %s", long(request.attempt + 1),
           qUtf8Printable(request.reason), int(running), qUtf8Printable(summary));
    // A failed rebuild is retried until the delays run out, whereas a graph that lacks only its
    // capture side is retried just while acquisition may go on.
    switch (rebuildGraphForRoute(request.delegate)) {
    case RebuildResult::failed:
        scheduleRouteRecovery(next);
        break;
    case RebuildResult::capturePending:
        if (acquisitionMayGoOn())
            scheduleRouteRecovery(next);
        break;
    case RebuildResult::done:
        break;
    }
}

// True means the session is settled enough to continue, not that a microphone is there: it is also
// returned while waiting for an input and after falling back to playback. False comes only from a
// failed playback restoration.
bool CloudAudioDevice::acquireMicrophoneRoute()
{
    if (!m_recording)
        return true;
    if (hasUsableInputRoute()) {
        clearAcquisitionState();
        return true;
    }
    setCaptureActive(false);
    const std::optional<AudioPort> bluetooth = bluetoothOutputPort();
    // A Bluetooth output's name takes precedence over the remembered one, so that the microphone
    // of the same headset is sought.
    const std::optional<QString> wanted = bluetooth ? std::optional<QString>(bluetooth->name) : m_acquisitionDeviceName;
    std::optional<AudioPort> candidate = preferredInputPort(wanted);
    const std::optional<QString> aim = candidate ? std::optional<QString>(candidate->name)
                                                 : (bluetooth ? std::optional<QString>(bluetooth->name) : std::nullopt);
    // A new target gets its own full set of attempts: after three tries for one device, a
    // different name starts again at 0. Without any target the remembered name and the count stay.
    if (aim && m_acquisitionDeviceName != aim) {
        m_acquisitionDeviceName = aim;
        m_acquisitionAttempts = 0;
        m_acquisitionAttemptSnapshot.store(0, std::memory_order_relaxed);
    }
    if (!microphoneRoutePolicy().shouldAttemptAcquisition()) {
        clearAcquisitionState();
        return restorePlaybackSession();
    }
    // The count is deliberately left standing, otherwise the next pass would begin acquiring
    // again.
    if (m_acquisitionAttempts > 3)
        return restorePlaybackSession();
    ++m_acquisitionAttempts;
    m_acquisitionAttemptSnapshot.store(std::uint32_t(m_acquisitionAttempts), std::memory_order_relaxed);
    qCInfo(lcAudioDevice, "microphone route acquisition attempt %ld/%ld", long(m_acquisitionAttempts),
           long(maximumAcquisitionAttempts));
    try {
        const bool configured = m_session->category() == AudioSessionCategory::playAndRecord
            && m_session->mode() == AudioSessionMode::voiceChat && (m_session->options() & bluetoothOptions) == bluetoothOptions;
        if (!configured) {
            stopEngine();
            // Set before the first step that can throw. If deactivation fails while the category
            // is still playback, restorePlaybackSession would otherwise return early and leave the
            // session without a new activation.
            m_playbackSessionActivationPending = true;
            step(QStringLiteral("setActive(false)"), [this] { m_session->setActive(false); });
            step(QStringLiteral("setCategory(playAndRecord/voiceChat)"), [this] {
                m_session->setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::voiceChat, bluetoothOptions);
            });
        }
        step(QStringLiteral("setPreferredIOBufferDuration(0.01)"), [this] { m_session->setPreferredIOBufferDuration(0.01); });
        step(QStringLiteral("setActive(true)"), [this] { m_session->setActive(true); });
        m_playbackSessionActivationPending = false;
        // Inputs can appear once the session is in a recording category and active, so the search
        // is repeated rather than relying on the earlier candidate.
        candidate = preferredInputPort(m_acquisitionDeviceName);
        const auto preferred = m_session->preferredInput();
        // Compared by uid, so an input that is already preferred is not set again.
        if (candidate && (!preferred || preferred->uid != candidate->uid)) {
            if (!m_acquisitionDeviceName)
                m_acquisitionDeviceName = candidate->name;
            step(QStringLiteral("setPreferredInput(%1)").arg(candidate->type), [this, &candidate] {
                m_session->setPreferredInput(candidate);
            });
        }
    } catch (const SessionStepFailure &failure) {
        qCCritical(lcAudioDevice).noquote() << "microphone route" << failure.step << "failed:" << logging::privateValue(failure.detail);
        return restorePlaybackSession();
    }
    if (hasUsableInputRoute()) {
        clearAcquisitionState();
        qCInfo(lcAudioDevice, "microphone route reacquisition requested | %s",
               qUtf8Printable(AudioRouteFingerprint(*m_session).summary()));
        return true;
    }
    // Attempts 1 to 3 leave the session in the recording category, giving the input time to
    // appear; the fourth gives up and returns to playback.
    if (m_acquisitionAttempts < maximumAcquisitionAttempts) {
        qCInfo(lcAudioDevice, "microphone route acquisition is waiting for an input");
        return true;
    }
    qCCritical(lcAudioDevice, "microphone route acquisition paused after %ld attempts", long(m_acquisitionAttempts));
    return restorePlaybackSession();
}

// Does nothing when the session is already in standard playback with no activation outstanding.
// Otherwise the category is changed only with the engine stopped and the session inactive.
bool CloudAudioDevice::restorePlaybackSession()
{
    try {
        const bool isPlayback = m_session->category() == AudioSessionCategory::playback
            && m_session->mode() == AudioSessionMode::standard;
        if (isPlayback && !m_playbackSessionActivationPending)
            return true;
        if (!isPlayback) {
            m_playbackSessionActivationPending = true;
            stopEngine();
            m_session->setActive(false);
            m_session->setCategory(AudioSessionCategory::playback, AudioSessionMode::standard, 0);
        }
        m_session->setPreferredIOBufferDuration(0.01);
        m_session->setActive(true);
    } catch (const AudioSessionError &error) {
        qCCritical(lcAudioDevice).noquote() << "playback audio session restoration failed:" << logging::privateValue(error.detail());
        return false;
    }
    // Cleared only after activation succeeded. After a failure the next call thus activates again,
    // even if the category is already playback.
    m_playbackSessionActivationPending = false;
    qCInfo(lcAudioDevice, "microphone input unavailable; restored playback audio session");
    return true;
}

// Replaces the whole engine, playout first. A capture problem costs only the capture side when the
// playout-only fallback works, and is reported as capturePending; a playout problem fails the
// rebuild.
CloudAudioDevice::RebuildResult CloudAudioDevice::rebuildGraphForRoute(rtc::AudioTransport *delegate)
{
    tearDownGraph();
    m_engine = std::make_unique<CloudAudioEngine>();
    if (m_playoutInitialized && !buildPlayoutGraph(*m_engine, delegate)) {
        qCCritical(lcAudioDevice, "playout rebuild after route change failed");
        return RebuildResult::failed;
    }
    bool captureBuilt = false;
    if (m_recordingInitialized && hasUsableInputRoute()) {
        if (!buildCaptureGraph(*m_engine, delegate))
            return fallBackToPlayoutOnly(m_playing) ? RebuildResult::capturePending : RebuildResult::failed;
        captureBuilt = true;
    }
    setCaptureActive(captureBuilt && m_recording);
    const RebuildResult result = m_recordingInitialized && !captureBuilt ? RebuildResult::capturePending : RebuildResult::done;
    // Nothing needs the engine to run, so the fingerprint is stored without starting it, and later
    // notifications can recognise the graph as current.
    if (!m_playing && !(captureBuilt && m_recording)) {
        storeFingerprint();
        return result;
    }
    if (startEngineIfNeeded())
        return result;
    // The start may have failed because of the capture side, so playout alone is tried if capture
    // was built. Without capture there is nothing left to drop.
    setCaptureActive(false);
    if (captureBuilt)
        return fallBackToPlayoutOnly(m_playing) ? RebuildResult::capturePending : RebuildResult::failed;
    return RebuildResult::failed;
}

// Built afresh from the session and the attempt count on each call, so answers before and after an
// acquisition step can differ.
CloudMicrophoneRoutePolicy CloudAudioDevice::microphoneRoutePolicy() const
{
    CloudMicrophoneRoutePolicy policy;
    policy.hasCaptureIntent = m_recording;
    policy.hasUsableInputRoute = hasUsableInputRoute();
    policy.hasDiscoverableInput = !m_session->availableInputs().empty();
    policy.hasBluetoothOutput = bluetoothOutputPort().has_value();
    policy.requiresInputDiscovery = m_session->category() != AudioSessionCategory::playAndRecord;
    policy.isAcquisitionInProgress = m_acquisitionAttempts > 0;
    return policy;
}

// The first match in the session's order wins.
std::optional<AudioPort> CloudAudioDevice::bluetoothOutputPort() const
{
    for (const AudioPort &port : m_session->currentOutputs())
        if (port.type == AudioPortType::bluetoothA2DP || port.type == AudioPortType::bluetoothHFP)
            return port;
    return std::nullopt;
}

std::optional<AudioPort> CloudAudioDevice::preferredInputPort(const std::optional<QString> &wantedName) const
{
    const std::vector<AudioPort> inputs = m_session->availableInputs();
    // Kept parallel to inputs, one entry per port in the same order, because the chosen index is
    // used to look up the port below.
    std::vector<CloudMicrophoneRoutePolicy::InputCandidate> candidates;
    for (const AudioPort &port : inputs) {
        CloudMicrophoneRoutePolicy::InputCandidate candidate;
        if (port.type == AudioPortType::continuityMicrophone)
            candidate.kind = CloudMicrophoneRoutePolicy::InputKind::continuityMicrophone;
        else if (port.type == AudioPortType::bluetoothHFP)
            candidate.kind = CloudMicrophoneRoutePolicy::InputKind::bluetoothHandsFree;
        // Names are the only link between an output and its microphone here; without a wanted name
        // no candidate matches.
        candidate.matchesSelectedOutput = wantedName && wantedName->compare(port.name, Qt::CaseInsensitive) == 0;
        candidates.push_back(candidate);
    }
    const auto index = CloudMicrophoneRoutePolicy::preferredCandidateIndex(candidates);
    if (!index)
        return std::nullopt;
    return inputs[*index];
}

} // namespace veltrana
