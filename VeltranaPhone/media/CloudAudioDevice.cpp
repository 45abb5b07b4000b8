/*
 * Connects the WebRTC layer to the audio session through one engine that holds an optional output
 * stream and an optional input stream. The start calls move to the audio thread, build the stream
 * they need, start the shared engine and set the playing or recording flag. The output's render
 * callback pulls decoded audio from the transport, while captured audio is pushed to it through a
 * capture context. Totals and the playout format reach other threads through atomics. When capture
 * fails, the engine is rebuilt with playout alone, and several paths then ask for route recovery.
 * initialize() must come first, because the graphs need its transport.
 */
#include "VeltranaPhone/media/CloudAudioDevice.h"

#include "VeltranaPhone/core/Logging.h"

#include <QStringList>

#include <algorithm>

namespace veltrana {

namespace {
constexpr int playoutSampleRate = 48000;
// In seconds: at 48000 Hz this asks for periods of 480 frames. It is a preference, and the render
// callback works with whatever frame count it is handed.
constexpr double preferredIOBufferDuration = 0.01;
} // namespace

// Opens no stream and registers no observer. Observers come with initialize(), streams with the
// first start or initialise step.
CloudAudioDevice::CloudAudioDevice(std::shared_ptr<AudioSession> session, CloudAudioDeviceThreads threads,
                                   UptimeFunction uptime)
    : m_session(std::move(session)), m_threads(std::move(threads)), m_telemetry(std::move(uptime))
{
}

// Clearing the flag first turns observer callbacks that arrive from now on into no-ops. The task
// captures this, so the destructor relies on runOnAudioThread returning only once the task has
// finished.
CloudAudioDevice::~CloudAudioDevice()
{
    *m_alive = false;
    // The streams belong to the audio thread: they are stopped and released there.
    runOnAudioThread([this] {
        if (m_routeObserver)
            m_session->removeRouteChangeObserver(*m_routeObserver);
        if (m_streamFailureObserver)
            m_session->removeStreamFailureObserver(*m_streamFailureObserver);
        m_engine.reset();
    });
}

// Callers pass tasks that capture this and, in the start calls, a local result by reference, so a
// supplied run function must not return before the task is done. Without one, the task runs
// directly on the calling thread.
void CloudAudioDevice::runOnAudioThread(const AudioTask &task)
{
    if (m_threads.run)
        m_threads.run(task);
    else
        task();
}

std::optional<PlayoutFormat> CloudAudioDevice::playoutFormat() const
{
    // The channel count is read first because publishPlayoutFormat stores it last: a reader that
    // sees a newly published count also sees the rate stored before it.
    const int channels = m_publishedChannels.load(std::memory_order_acquire);
    if (channels == 0)
        return std::nullopt;
    return PlayoutFormat{channels, m_publishedSampleRate.load(std::memory_order_acquire)};
}

AudioPlayoutTotals CloudAudioDevice::playoutTotals() const
{
    // The counters are read one by one with relaxed order, so a render period running at the same
    // time may show in one total and not yet in another.
    const PlayoutCounters &counters = *m_playoutCounters;
    AudioPlayoutTotals totals;
    totals.playedSamples = counters.played.load(std::memory_order_relaxed);
    totals.concealedSamples = counters.concealed.load(std::memory_order_relaxed);
    totals.discardedSamples = counters.discarded.load(std::memory_order_relaxed);
    // The products are in frames times frames, so one division by the rate gives sample-seconds. A
    // period of 480 frames taken with 960 waiting adds 460800, or 9.6 sample-seconds; spread over
    // its 480 samples that is 0.02 s each.
    totals.totalPlayoutDelaySeconds =
        double(counters.delayFrameProducts.load(std::memory_order_relaxed)) / double(playoutSampleRate);
    return totals;
}

// Falls back to stereo, and outputSampleRate() to 48000 Hz, while no format is published, so the
// layer gets usable numbers before the first playout graph exists.
int CloudAudioDevice::outputChannels() const
{
    const int channels = m_publishedChannels.load(std::memory_order_acquire);
    return channels == 0 ? 2 : channels;
}

int CloudAudioDevice::outputSampleRate() const
{
    const int rate = m_publishedSampleRate.load(std::memory_order_acquire);
    return rate == 0 ? playoutSampleRate : rate;
}

// An absent format is stored as zeros, which the readers above take as "none". The channel count
// must stay the last store, since its release is what makes the rate visible to a reader that
// acquires it.
void CloudAudioDevice::publishPlayoutFormat(std::optional<PlayoutFormat> format)
{
    m_publishedSampleRate.store(format ? format->sampleRate : 0, std::memory_order_release);
    m_publishedChannels.store(format ? format->channels : 0, std::memory_order_release);
}

bool CloudAudioDevice::isInitialized() const { return m_delegate != nullptr; }
bool CloudAudioDevice::isPlayoutInitialized() const { return m_playoutInitialized; }
bool CloudAudioDevice::isPlaying() const { return m_playing; }
bool CloudAudioDevice::isRecordingInitialized() const { return m_recordingInitialized; }
bool CloudAudioDevice::isRecording() const { return m_recording; }
bool CloudAudioDevice::hasCaptureGraph() const { return m_engine && m_engine->input; }
bool CloudAudioDevice::isEngineRunning() const
{
    // A stream the sound server dropped leaves the engine started but not running.
    return m_engine && m_engine->running && (!m_engine->output || m_engine->output->isRunning())
        && (!m_engine->input || m_engine->input->isRunning());
}

// Reports mono while no capture format is known and caps the rest at stereo: a 4-channel
// microphone is reported as 2.
int CloudAudioDevice::inputNumberOfChannels() const
{
    if (!m_captureFormat || m_captureFormat->channels == 0)
        return 1;
    return std::min(m_captureFormat->channels, 2);
}

int CloudAudioDevice::deviceInputSampleRate() const
{
    return m_captureFormat ? int(m_captureFormat->sampleRate) : playoutSampleRate;
}

// All three checks are needed before capture starts: input must be available, the current route
// must list an input port, and the session must give it at least one channel.
bool CloudAudioDevice::hasUsableInputRoute() const
{
    return m_session->isInputAvailable() && !m_session->currentInputs().empty() && m_session->inputNumberOfChannels() >= 1;
}

// Rounds down to a layout the playout path supports. With 8 wanted and 6 granted, usable is 6 and
// the result 6; with 8 wanted and 4 granted, usable 4 gives 2. Mono is chosen only when fewer than
// two channels are granted.
int CloudAudioDevice::playoutChannelsFor(int usable, int granted)
{
    if (usable >= 8)
        return 8;
    if (usable >= 6)
        return 6;
    return granted >= 2 ? 2 : 1;
}

// Negotiates the channel count, opens the output into the given engine and publishes the format.
// It neither stops nor starts the engine; the callers do that around it. On failure it returns
// false with nothing published.
bool CloudAudioDevice::buildPlayoutGraph(CloudAudioEngine &engine, rtc::AudioTransport *delegate)
{
    // A request below 2 is raised to stereo, and a route maximum of 0 or less is treated as 1, so
    // the preferred count passed on is at least 1.
    const int wanted = std::max(requestedOutputChannels.load(), 2);
    const int routeMax = std::max(m_session->maximumOutputNumberOfChannels(), 1);
    try {
        m_session->setPreferredOutputNumberOfChannels(std::min(routeMax, wanted));
        m_session->setPreferredIOBufferDuration(preferredIOBufferDuration);
    } catch (const AudioSessionError &error) {
        // A refused preference does not end the build: the channel count is taken from what the
        // session reports as granted afterwards.
        qCCritical(lcAudioDevice).noquote() << "preferred output configuration failed:" << logging::privateValue(error.detail());
    }
    const int granted = std::max(m_session->outputNumberOfChannels(), 1);
    const int usable = std::min(granted, wanted);
    const int channels = playoutChannelsFor(usable, m_session->outputNumberOfChannels());

    // The render path is one call into the layer per period and a few relaxed atomic adds; it
    // captures only fixed values. What waits in the layer when the device takes a period is
    // how long that period's audio waited (near enough: the period's first sample waited exactly
    // that, the later ones a little longer).
    AudioRenderFunction render = [delegate, channels, counters = m_playoutCounters,
                                  heard = false](std::int16_t *out, std::size_t frames) mutable {
        // The backlog has to be read before the pull, because getPlayoutData takes frames out of
        // it and the wait of this period would be understated.
        const rtc::PlayoutBacklog backlog = delegate->playoutBacklog();
        const std::size_t real = delegate->getPlayoutData(out, frames, channels, playoutSampleRate);
        counters->played.fetch_add(frames, std::memory_order_relaxed);
        counters->delayFrameProducts.fetch_add(std::uint64_t(frames) * backlog.bufferedFrames, std::memory_order_relaxed);
        // Stored, not added, because the layer's figure is already a running total.
        counters->discarded.store(backlog.discardedFrames, std::memory_order_relaxed);
        // The silence before a stream's first audio is waiting, not concealment.
        heard = heard || real > 0;
        // If 480 frames are asked for and 300 are real, 180 count as concealed. The heard flag
        // belongs to this callback, so a rebuilt graph again ignores its leading silence, while
        // the shared counters carry on from their earlier totals.
        if (heard && real < frames)
            counters->concealed.fetch_add(frames - real, std::memory_order_relaxed);
    };
    try {
        engine.output = m_session->openOutput(channels, playoutSampleRate, std::move(render));
    } catch (const AudioSessionError &) {
        qCCritical(lcAudioDevice, "could not create Int16 playout format (%ldch)", long(channels));
        return false;
    }
    // Published only after the output has opened, so readers do not see a format for a stream that
    // could not be made.
    publishPlayoutFormat(PlayoutFormat{channels, playoutSampleRate});

    const AudioHardwareFormat hardware = m_session->outputHardwareFormat();
    const QByteArray layout = hardware.channelLayoutTag ? QByteArray::number(*hardware.channelLayoutTag) : "none";
    qCInfo(lcAudioDevice, "output hw: %uch @%fHz layoutTag=%s", unsigned(std::max(hardware.channels, 0)),
           hardware.sampleRate, layout.constData());

    QStringList names;
    for (const AudioPort &port : m_session->currentOutputs())
        names << port.name;
    const auto outputs = m_session->currentOutputs();
    const long portChannels = outputs.empty() ? 0 : outputs.front().channels;
    qCInfo(lcAudioDevice, "playout: %ldch @48kHz (wanted %ld, route max %ld, granted %ld, port %ld) | route [%s]",
           long(channels), long(wanted), long(routeMax), long(granted), portChannels, qUtf8Printable(names.join(QStringLiteral(", "))));
    return true;
}

// Opens the input into the given engine, which must be stopped. Failure returns false and leaves
// the engine's input and this object's capture members as they were; the caller decides whether to
// fall back.
bool CloudAudioDevice::buildCaptureGraph(CloudAudioEngine &engine, rtc::AudioTransport *delegate)
{
    if (!m_session->isInputAvailable()) {
        qCInfo(lcAudioDevice, "capture unavailable: no input route");
        return false;
    }
    if (engine.running) {
        qCCritical(lcAudioDevice, "capture graph mutation rejected while engine is running");
        return false;
    }
    const AudioStreamFormat hardware = m_session->inputHardwareFormat();
    // Written as a negated comparison so that a NaN rate is rejected along with zero and negative
    // ones.
    if (!(hardware.sampleRate > 0) || hardware.channels == 0) {
        qCInfo(lcAudioDevice, "capture unavailable: invalid input format (%uch @%fHz)", unsigned(hardware.channels),
               hardware.sampleRate);
        return false;
    }
    // The generation ties the context to this arming of the telemetry, and the same writer is kept
    // below so that setCaptureActive can address it.
    const MicrophoneTelemetry::Writer writer = m_telemetry.arm();
    // Holds the transport as a raw pointer, so the transport must outlive the input stream that
    // calls this.
    RecordedDataDelivery delivery = [delegate](const std::int16_t *samples, std::size_t frames, int channels, int rate) {
        delegate->deliverRecordedData(samples, frames, channels, rate);
        return 0;
    };
    auto context = std::make_shared<CaptureContext>(&m_telemetry, writer.generation, hardware.channels,
                                                    int(hardware.sampleRate), std::move(delivery));
    const int channels = context->channels;
    try {
        // The receiver owns its context: the sound server may still deliver while the graph goes.
        engine.input = m_session->openInput([context](std::size_t frames, std::span<const AudioBufferView> buffers) {
            deliverCapturedAudio(*context, frames, buffers);
        });
    } catch (const AudioSessionError &) {
        qCInfo(lcAudioDevice, "capture unavailable: no input route");
        return false;
    }
    // The engine shares ownership of the context with the receiver. The writer and format are
    // recorded only now, when the input has opened.
    engine.capture = std::move(context);
    m_captureWriter = writer;
    m_captureFormat = hardware;
    qCInfo(lcAudioDevice, "capture: %ldch @%ldHz (input enabled %d)", long(channels), long(hardware.sampleRate), 1);
    return true;
}

// Returns false without an engine. If the engine already counts as running it is not restarted,
// but the route fingerprint is still refreshed, so the stored one matches the route of the latest
// successful call.
bool CloudAudioDevice::startEngineIfNeeded()
{
    if (!m_engine)
        return false;
    if (!m_engine->running) {
        try {
            m_engine->start();
        } catch (const AudioSessionError &error) {
            qCCritical(lcAudioDevice).noquote() << "engine start failed:" << logging::privateValue(error.detail());
            return false;
        }
    }
    storeFingerprint();
    return true;
}

void CloudAudioDevice::stopEngine()
{
    if (m_engine)
        m_engine->stop();
}

// Drops both streams and all that describes them, but leaves the initialised, playing and
// recording flags alone. fallBackToPlayoutOnly depends on that: it reads m_playoutInitialized
// afterwards to decide whether to rebuild the output.
void CloudAudioDevice::tearDownGraph()
{
    m_telemetry.clear();
    if (m_engine)
        m_engine->stop();
    m_engine.reset();
    m_captureWriter.reset();
    m_captureFormat.reset();
    m_activeRouteFingerprint.reset();
    publishPlayoutFormat(std::nullopt);
}

// Discards the whole engine and rebuilds only the output, and that only if playout was
// initialised. Otherwise no engine remains: the call then returns true when no start was asked
// for, and false when one was.
bool CloudAudioDevice::fallBackToPlayoutOnly(bool startEngine)
{
    if (!m_delegate)
        return false;
    qCCritical(lcAudioDevice, "microphone graph failed; rebuilding playout-only engine");
    tearDownGraph();
    if (m_playoutInitialized) {
        m_engine = std::make_unique<CloudAudioEngine>();
        if (!buildPlayoutGraph(*m_engine, m_delegate)) {
            qCCritical(lcAudioDevice, "playout-only recovery graph failed");
            return false;
        }
    }
    if (startEngine)
        return startEngineIfNeeded();
    storeFingerprint();
    return true;
}

// The return value tells the caller whether to start the engine again once the graph has been
// changed; streams are replaced only while it is stopped.
bool CloudAudioDevice::stopRunningEngineForRebuild()
{
    const bool wasRunning = m_engine && m_engine->running;
    if (wasRunning)
        m_engine->stop();
    return wasRunning;
}

// Without a writer there is no capture graph to mark, so the telemetry is cleared whichever value
// is passed.
void CloudAudioDevice::setCaptureActive(bool active)
{
    if (m_captureWriter)
        m_telemetry.setActive(*m_captureWriter, active);
    else
        m_telemetry.clear();
}

void CloudAudioDevice::storeFingerprint() { m_activeRouteFingerprint.emplace(*m_session); }

void CloudAudioDevice::clearAcquisitionState()
{
    m_acquisitionDeviceName.reset();
    m_acquisitionAttempts = 0;
    m_acquisitionAttemptSnapshot.store(0, std::memory_order_relaxed);
}

// Begins a new lifetime on the audio thread. It may be called again without terminate(): earlier
// observers are removed first, so notifications are not handled twice.
bool CloudAudioDevice::initialize(rtc::AudioTransport *transport)
{
    runOnAudioThread([this, transport] {
        // fetch_add returns the old value, so the 1 added makes this the new generation: the first
        // call gives lifetime 1. The observers keep it by value, so a later initialize() or
        // terminate() leaves them with a number that no longer matches.
        const int lifetime = m_lifetimeGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
        m_routeRecoveryGeneration.fetch_add(1, std::memory_order_relaxed);
        m_acquisitionResetLifetime.store(0, std::memory_order_relaxed);
        clearAcquisitionState();
        m_delegate = transport;
        if (m_routeObserver)
            m_session->removeRouteChangeObserver(*m_routeObserver);
        // The callbacks hold the flag weakly and test it before touching this, so a notification
        // that comes after destruction has begun is dropped.
        std::weak_ptr<bool> alive = m_alive;
        m_routeObserver = m_session->addRouteChangeObserver([this, alive, lifetime, transport](AudioRouteChangeReason reason) {
            if (auto strong = alive.lock(); strong && *strong)
                handleRouteChange(reason, lifetime, transport);
        });
        if (m_streamFailureObserver)
            m_session->removeStreamFailureObserver(*m_streamFailureObserver);
        m_streamFailureObserver = m_session->addStreamFailureObserver([this, alive, lifetime, transport] {
            if (auto strong = alive.lock(); strong && *strong)
                handleEngineConfigurationChange(lifetime, transport);
        });
    });
    return true;
}

bool CloudAudioDevice::terminate()
{
    runOnAudioThread([this] {
        // Advancing both generations makes the numbers held by earlier callbacks and recovery
        // requests out of date before the graph is taken apart.
        m_lifetimeGeneration.fetch_add(1, std::memory_order_relaxed);
        m_routeRecoveryGeneration.fetch_add(1, std::memory_order_relaxed);
        m_acquisitionResetLifetime.store(0, std::memory_order_relaxed);
        clearAcquisitionState();
        if (m_routeObserver)
            m_session->removeRouteChangeObserver(*m_routeObserver);
        m_routeObserver.reset();
        if (m_streamFailureObserver)
            m_session->removeStreamFailureObserver(*m_streamFailureObserver);
        m_streamFailureObserver.reset();
        tearDownGraph();
        (void)restorePlaybackSession();
        m_playoutInitialized = m_recordingInitialized = m_playing = m_recording = false;
        // With the delegate gone, the initialise steps and the fallback refuse to work until
        // initialize() supplies a transport again.
        m_delegate = nullptr;
    });
    return true;
}

// Replaces the output while keeping an existing input, and restarts the engine if it was running.
// If the new output cannot be built, the engine is restarted with what is left and the call fails.
bool CloudAudioDevice::initializePlayout()
{
    if (!m_delegate)
        return false;
    m_playoutInitialized = false;
    const bool wasRunning = stopRunningEngineForRebuild();
    if (m_engine && m_engine->output) {
        m_engine->output.reset();
        publishPlayoutFormat(std::nullopt);
    }
    if (!m_engine)
        m_engine = std::make_unique<CloudAudioEngine>();
    if (buildPlayoutGraph(*m_engine, m_delegate)) {
        // Must be set before the restart: if that fails, fallBackToPlayoutOnly rebuilds the output
        // only when this flag is true.
        m_playoutInitialized = true;
        setCaptureActive(m_recording);
        storeFingerprint();
        if (wasRunning && !startEngineIfNeeded()) {
            // The fallback drops the input and is told not to start the engine; starting is left
            // to a later call or to the recovery requested here.
            if (!fallBackToPlayoutOnly(false))
                return false;
            requestRouteRecovery(QStringLiteral("playoutInitialization"));
        }
        return true;
    }
    if (m_recordingInitialized)
        setCaptureActive(m_recording);
    if (wasRunning)
        (void)startEngineIfNeeded();
    return false;
}

// Replaces the input and keeps the output. True does not prove that a capture graph exists: when
// the input cannot be built but playout could be kept, initialisation is deferred and still
// succeeds. hasCaptureGraph() tells the two apart.
bool CloudAudioDevice::initializeRecording()
{
    if (!m_delegate)
        return false;
    m_recordingInitialized = false;
    setCaptureActive(false);
    const bool wasRunning = stopRunningEngineForRebuild();
    if (m_engine && m_engine->input) {
        // The input goes before the context, writer and format that describe it, so a failed
        // rebuild does not leave the old microphone's format behind.
        m_engine->input.reset();
        m_engine->capture.reset();
        m_captureWriter.reset();
        m_captureFormat.reset();
    }
    if (!m_engine)
        m_engine = std::make_unique<CloudAudioEngine>();
    if (buildCaptureGraph(*m_engine, m_delegate)) {
        m_recordingInitialized = true;
        setCaptureActive(m_recording);
        storeFingerprint();
        if (wasRunning && !startEngineIfNeeded()) {
            // Here the input was built but the engine would not start with it, so this is a real
            // failure and not a deferral. Playout is restored, and started only if it was playing.
            m_recordingInitialized = false;
            (void)fallBackToPlayoutOnly(m_playing);
            return false;
        }
        return true;
    }
    // When nothing is playing the fallback is not asked to start, so it can succeed without any
    // engine, and recording still counts as initialised.
    if (fallBackToPlayoutOnly(m_playing)) {
        m_recordingInitialized = true;
        requestRouteRecovery(QStringLiteral("recordingInitializationDeferred"));
        qCInfo(lcAudioDevice, "recording initialization deferred until input route settles");
        return true;
    }
    return false;
}

bool CloudAudioDevice::startPlayout()
{
    bool result = false;
    runOnAudioThread([this, &result] {
        // The layer has no separate initialisation step: the first start initialises.
        if (!m_playoutInitialized && !initializePlayout())
            return;
        // A failed start is final when recording is not initialised, as there is no input to drop.
        // Otherwise the engine is rebuilt without the microphone and started once more.
        if (!startEngineIfNeeded()) {
            if (!m_recordingInitialized)
                return;
            if (!fallBackToPlayoutOnly(false) || !startEngineIfNeeded())
                return;
        }
        m_playing = true;
        // Recording was asked for earlier but has no input yet, so the start of playout is used to
        // ask for it again.
        if (m_recording && !hasCaptureGraph() && m_delegate)
            requestRouteRecovery(QStringLiteral("playoutStart"));
        result = true;
    });
    return result;
}

bool CloudAudioDevice::stopPlayout()
{
    runOnAudioThread([this] {
        m_playing = false;
        // Both directions share one engine, so it keeps running while recording is on;
        // stopRecording does the same for playout.
        if (!m_recording)
            stopEngine();
    });
    return true;
}

// True means recording is wanted and initialised, not that samples already flow. If the input is
// missing or the engine fails to start, the call still succeeds and recovery is requested.
bool CloudAudioDevice::startRecording()
{
    bool result = false;
    runOnAudioThread([this, &result] {
        if (!m_recordingInitialized && m_delegate)
            (void)initializeRecording();
        if (!m_recordingInitialized) {
            qCInfo(lcAudioDevice, "recording start rejected: capture graph is unavailable");
            return;
        }
        m_recording = true;
        result = true;
        if (hasCaptureGraph() && hasUsableInputRoute()) {
            // Capture is marked active before the engine starts, so the first buffers already find
            // it active; the mark is taken back if the start fails.
            setCaptureActive(true);
            if (startEngineIfNeeded())
                return;
            setCaptureActive(false);
            (void)fallBackToPlayoutOnly(m_playing);
            if (m_delegate)
                requestRouteRecovery(QStringLiteral("recordingStartFailure"));
            return;
        }
        setCaptureActive(false);
        if (m_delegate)
            requestRouteRecovery(QStringLiteral("recordingStart"));
    });
    return result;
}

bool CloudAudioDevice::stopRecording()
{
    runOnAudioThread([this] {
        // The flag is cleared before the session is restored and recovery requested, so the work
        // that follows finds recording off. The engine stops last, and only if playout does not
        // need it.
        m_recording = false;
        clearAcquisitionState();
        setCaptureActive(false);
        (void)restorePlaybackSession();
        if (m_delegate)
            requestRouteRecovery(QStringLiteral("recordingStop"));
        if (!m_playing)
            stopEngine();
    });
    return true;
}

QString currentAudioOutputPortNames() { return outputPortNames(*sharedAudioSession()); }

} // namespace veltrana
