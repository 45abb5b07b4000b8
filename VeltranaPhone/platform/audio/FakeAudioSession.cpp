/*
 * A scripted audio session that keeps its state in plain fields and logs calls as text, so a test
 * can check their order and choose which of them fail. Configuration setters go through record()
 * before they touch any state. Opened streams belong to the caller, while the session keeps plain
 * pointers to the latest output and input, which the stream's destructor clears. Route changes and
 * stream failures are raised by hand and reach observers synchronously.
 */
#include "VeltranaPhone/platform/audio/FakeAudioSession.h"

namespace veltrana {

namespace {

QString categoryName(AudioSessionCategory category)
{
    return category == AudioSessionCategory::playAndRecord ? QStringLiteral("playAndRecord") : QStringLiteral("playback");
}

} // namespace

// The call is logged before the check, so a refused call still shows in the log. Matching is on
// the whole text with its arguments: listing "setActive(true)" makes activation throw while
// "setActive(false)" still works.
void FakeAudioSession::record(const QString &call)
{
    calls << call;
    if (failingCalls.contains(call))
        throw AudioSessionError(AudioSessionError::Kind::configurationRejected, call);
}

void FakeAudioSession::setCategory(AudioSessionCategory category, AudioSessionMode mode, std::uint32_t options)
{
    // Recording comes first because it may throw, and a refused category must leave the previous
    // category, mode and options in place.
    record(QStringLiteral("setCategory(%1)").arg(categoryName(category)));
    currentCategory = category;
    currentMode = mode;
    currentOptions = options;
    // Imitates a device whose inputs appear only once recording is part of the category; an empty
    // list leaves the offered inputs alone.
    if (category == AudioSessionCategory::playAndRecord && !inputsUnderPlayAndRecord.empty()) {
        offeredInputs = inputsUnderPlayAndRecord;
        inputAvailable = true;
    }
}

void FakeAudioSession::setActive(bool value)
{
    record(value ? QStringLiteral("setActive(true)") : QStringLiteral("setActive(false)"));
    active = value;
}

void FakeAudioSession::setPreferredOutputNumberOfChannels(int channels)
{
    record(QStringLiteral("setPreferredOutputNumberOfChannels(%1)").arg(channels));
    preferredOutputChannels = channels;
}

void FakeAudioSession::setPreferredIOBufferDuration(double seconds)
{
    record(QStringLiteral("setPreferredIOBufferDuration(%1)").arg(seconds));
    bufferDuration = seconds;
}

void FakeAudioSession::setPreferredInput(std::optional<AudioPort> port)
{
    // Clearing the preference is logged as "setPreferredInput()", with nothing between the
    // brackets.
    record(QStringLiteral("setPreferredInput(%1)").arg(port ? port->name : QString()));
    preferred = port;
    // The route follows the preference only while the category can record; under playback the port
    // is just remembered, and a later setCategory() does not apply it.
    if (port && currentCategory == AudioSessionCategory::playAndRecord) {
        inputs = {*port};
        // Keeps the count at one or two channels: a port with 0 gives 1, and one with 4 gives 2.
        inputChannels = std::max(1, std::min(port->channels, 2));
        hardwareInput = {inputChannels, 48000};
        inputAvailable = true;
    }
}

void FakeAudioSession::requestRecordPermission(std::function<void(bool granted)> completion)
{
    // Logged directly instead of through record(), so failingCalls cannot make it throw. The
    // completion runs before this method returns.
    calls << QStringLiteral("requestRecordPermission");
    completion(permission);
}

std::unique_ptr<AudioStream> FakeAudioSession::openOutput(int channels, int sampleRate, AudioRenderFunction render)
{
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->streamFormat = {channels, double(sampleRate)};
    stream->render = std::move(render);
    // Does not own the stream; opening another output points this at the newer one.
    output = stream.get();
    return stream;
}

std::unique_ptr<AudioStream> FakeAudioSession::openInput(AudioCaptureFunction receiver)
{
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->streamFormat = hardwareInput;
    stream->capture = std::move(receiver);
    input = stream.get();
    return stream;
}

FakeAudioSession::Stream::~Stream()
{
    // Clears the pointer only if it still refers to this stream, so destroying an older stream
    // does not lose track of a newer one. The session must outlive its streams, since owner is
    // read here.
    if (owner && owner->output == this)
        owner->output = nullptr;
    if (owner && owner->input == this)
        owner->input = nullptr;
}

void FakeAudioSession::Stream::start()
{
    // failStreamStart stops both directions, while failInputStart affects only streams that have a
    // capture function. A failed start leaves the stream not running and uncounted.
    if (owner->failStreamStart || (capture && owner->failInputStart))
        throw AudioSessionError(AudioSessionError::Kind::streamFailed, QStringLiteral("scripted"));
    running = true;
    ++owner->streamsStarted;
}

AudioSession::ObserverId FakeAudioSession::addRouteChangeObserver(RouteChangeObserver observer)
{
    const ObserverId id = m_next++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void FakeAudioSession::removeRouteChangeObserver(ObserverId id) { m_observers.erase(id); }

void FakeAudioSession::postRouteChange(AudioRouteChangeReason reason)
{
    // Iterates over a copy, so an observer may remove itself or add another without invalidating
    // the loop.
    auto observers = m_observers;
    for (auto &[id, observer] : observers)
        observer(reason);
}

void FakeAudioSession::failStream(Stream &stream)
{
    // Marked as stopped before the observers run, so they already find the stream in its failed
    // state.
    stream.running = false;
    notifyStreamFailure();
}

void FakeAudioSession::setUsableInput(bool usable)
{
    if (usable) {
        const AudioPort microphone{AudioPortType::builtInMicrophone, QStringLiteral("mic"), QStringLiteral("Built-In Microphone"), 1};
        inputAvailable = true;
        inputs = {microphone};
        offeredInputs = {microphone};
        inputChannels = 1;
        hardwareInput = {1, 48000};
    } else {
        // The route, the offered list and the format are cleared together; zero channels in the
        // hardware format is how callers learn that there is nothing to capture from.
        inputAvailable = false;
        inputs.clear();
        offeredInputs.clear();
        inputChannels = 0;
        hardwareInput = {0, 0};
    }
}

} // namespace veltrana
