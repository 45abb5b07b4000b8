/*
 * Routes incoming data channel messages by channel label and starts input once the server's
 * handshake arrives. Frame rate reports go to the statistics, while control messages can update
 * the time warning, the countdown and the HDR mode, or end the session. Messages on other labels
 * are taken as input traffic: a handshake leads to startInput(), and rumble goes on through
 * m_inputSendPath. startInput() prepares and starts a new sender before it takes the place of the
 * one in m_inputSender.
 */
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/input/ServerRumble.h"
#include "VeltranaPhone/gfn/stream/DataChannelMessageParsing.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"

#include <QStringDecoder>

namespace veltrana {

void GFNStreamController::onMessage(rtc::DataChannel &channel, const std::vector<std::uint8_t> &bytes, bool)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    const std::string label = channel.label();
    if (label == "stats_channel")
        handleFrameRateReport(channel, data);
    else if (label == "control_channel")
        handleControlMessage(channel, data);
    else
        handleInputChannelMessage(channelOf(channel), data);
}

void GFNStreamController::handleFrameRateReport(const rtc::DataChannel &channel, const QByteArray &data)
{
    const auto fps = parseGameFrameRateReport(data);
    // Compared by address, so a late report from a replaced channel can't overwrite the current
    // figure.
    if (!fps || !m_statsChannel || m_statsChannel.get() != &channel)
        return;
    m_statistics->setGameFps(*fps);
}

void GFNStreamController::handleControlMessage(const rtc::DataChannel &channel, const QByteArray &data)
{
    // The stored ID is only compared, never dereferenced. While it is null, control messages are
    // dropped.
    if (!m_controlChannelID || m_controlChannelID != &channel)
        return;
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily. Storing into a QString runs the conversion, which hasError() below
    // depends on. The text serves only the log; the parsers read the raw bytes.
    const QString text = decoder.decode(data);
    const QString logText = decoder.hasError() ? QStringLiteral("<binary %1B>").arg(data.size()) : text;
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[ControlChannel] Message: %1").arg(logging::privateValue(logText));

    if (const auto warning = StreamTimeWarning::parse(data)) {
        // Taken before the warning is announced, so time spent in slots doesn't push the countdown
        // back.
        const QDateTime receivedAt = m_environment.time.now();
        write(m_timeWarning, warning, &GFNStreamController::timeWarningChanged);
        // Code 2, or a warning without a time, leaves the countdown alone. Otherwise 300 seconds
        // received at 12:00:00 give an end at 12:05:00.
        if (warning->code != 2 && warning->secondsLeft) {
            // A notice replaces the countdown whatever it held.
            m_sessionCountdown = GFNSessionCountdown{receivedAt.addSecs(*warning->secondsLeft)};
            Q_EMIT sessionCountdownChanged();
        }
    }
    // These checks aren't exclusive: one message may carry a warning, an HDR mode and an exit.
    if (const auto hdrMode = parseGameSessionHdrMode(data))
        applyNegotiatedHdrMode(*hdrMode);
    if (hasExitMessage(data)) {
        qCInfo(lcGFNStream) << "control channel exitMessage received — server ended stream, not reconnecting";
        // Set before the state changes, so code reacting to the new state already sees that the
        // server ended the stream.
        m_serverStopped = true;
        setState(StreamState::sessionEnded());
    }
}

void GFNStreamController::handleInputChannelMessage(const std::shared_ptr<rtc::DataChannel> &channel,
                                                    const QByteArray &data)
{
    if (data.size() < 2)
        return;
    // Low byte first: 0e 02 gives 0x020e, or 526. The quint8 casts keep bytes from 0x80 up from
    // turning negative where char is signed.
    const int firstWord = quint8(data[0]) | (quint8(data[1]) << 8);
    if (const auto version = parseInputHandshakeVersion(data)) {
        // Affects only the log line; either form of handshake starts input.
        if (firstWord == 0x020e)
            qCDebug(lcGFNStream).noquote()
                << QStringLiteral("[DataChannel] Handshake: firstWord=526 (0x020e), version=%1").arg(*version);
        else
            qCDebug(lcGFNStream).noquote()
                << QStringLiteral("[DataChannel] Handshake: byte[0]=0x0e, version=%1").arg(*version);
        startInput(channel, *version);
        return;
    }
    if (const auto rumble = parseServerRumbleMessage(data)) {
        if (channel)
            m_inputSendPath->forwardRumble(channel, *rumble);
        return;
    }
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[DataChannel] Non-handshake message on %1: firstWord=%2 (0x%3)")
                                          .arg(channel ? QString::fromStdString(channel->label()) : QString())
                                          .arg(firstWord)
                                          .arg(firstWord, 0, 16);
}

std::shared_ptr<InputSender> GFNStreamController::makeInputSender()
{
    // Weak, so a sender doesn't by itself keep the send path alive.
    std::weak_ptr<DataChannelSender> sink = m_inputSendPath;
    if (m_environment.makeInputSender)
        return m_environment.makeInputSender(sink);
    return std::make_shared<InputSender>(InputSender::Dependencies{.channel = sink,
                                                                   .controllers = nullptr,
                                                                   .sampler = nullptr,
                                                                   .uptime = m_environment.uptime,
                                                                   .timestamp = nullptr,
                                                                   .scheduler = nullptr});
}

void GFNStreamController::applyRemoteMode(RemoteInputMode mode)
{
    // Stored before the view check, so the mode is remembered even with no view attached.
    m_remoteMode = mode;
    if (!m_videoView)
        return;
    const bool gamepadMode = mode != RemoteInputMode::gamepadMouse;
    m_videoView->setGamepadModeActive(gamepadMode);
    if (gamepadMode)
        m_videoView->resetRemoteTouch();
}

void GFNStreamController::startInput(const std::shared_ptr<rtc::DataChannel> &channel, int version)
{
    // A repeated handshake, or one on a channel of an earlier connection, changes nothing.
    if (!channel || m_inputDataChannel != channel || m_inputReady)
        return;
    // Set before the sender is built, so another handshake arriving during the set-up is turned
    // away.
    m_inputReady = true;
    m_protocolVersion = version;
    qCInfo(lcGFNStream).noquote()
        << QStringLiteral("[DataChannel] Input ready — starting InputSender (protocol v%1)").arg(version);

    std::shared_ptr<InputSender> sender = makeInputSender();
    // All three conditions must hold. A mask of 0x6 contains bit 0x4 and passes, 0x3 doesn't, and
    // version 2 rules it out whatever the mask.
    const bool sony = version >= 3 && m_gameSupportsDualShock && (m_serverHidMask & 0x4u) != 0;
    sender->configure(InputSenderConfiguration::from(m_settings, version, m_settings.defaultRemoteInputMode, sony));
    applyRemoteMode(m_settings.defaultRemoteInputMode);

    QPointer<GFNStreamController> self(this);
    // The sender keeps the handlers below, so a strong reference in them would make it own itself
    // and never be freed.
    std::weak_ptr<InputSender> weakSender = sender;
    // True only while the controller exists and still uses this sender. Handlers of a replaced
    // sender do nothing, nor do those of the new one until m_inputSender is assigned below.
    const auto isCurrent = [self, weakSender] {
        const auto held = weakSender.lock();
        return self && held && self->m_inputSender == held;
    };
    sender->setMenuToggleHandler([self, isCurrent] {
        if (!isCurrent())
            return;
        ++self->m_menuPressCount;
        Q_EMIT self->menuPressCountChanged();
    });
    sender->setControllerKeyboardShortcutHandler([self, isCurrent] {
        if (isCurrent())
            self->beginControllerTextEntry();
    });
    // While an overlay holds the input, the pads drive it through the video surface.
    sender->setControllerInterfaceHandler([self, isCurrent](std::uint16_t pressed) {
        if (isCurrent() && self->m_videoView)
            self->m_videoView->navigateWithController(pressed);
    });
    sender->start();
    // Passes on the virtual gamepad state the controller already holds, so the new sender doesn't
    // begin without it.
    sender->setVirtualGamepadState(m_virtualGamepadState);

    // Text entry is cancelled and the old sender stopped while m_inputSender still points to it.
    if (m_inputSender && m_inputSender != sender) {
        cancelControllerTextEntry();
        m_inputSender->stop();
    }
    m_inputSender = sender;
    // This capture is strong, so the sender lives at least as long as the rumble sink holding it.
    m_inputSendPath->setRumbleSink(channel, [sender](const ServerRumble &rumble) {
        sender->applyServerRumble(rumble.slot, rumble.firstMagnitude, rumble.secondMagnitude);
    });
    if (m_videoView)
        m_videoView->setInputHandler(m_inputSender);
    // Comes last, once the new sender is the current one and the view has its handler.
    updateInputPause();
}

} // namespace veltrana
