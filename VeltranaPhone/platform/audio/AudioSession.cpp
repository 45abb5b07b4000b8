#include "VeltranaPhone/platform/audio/AudioSession.h"

#include <QStringList>

namespace veltrana {

namespace {

QString textFor(AudioSessionError::Kind kind)
{
    switch (kind) {
    case AudioSessionError::Kind::configurationRejected:
        return QStringLiteral("The audio session refused the configuration.");
    case AudioSessionError::Kind::activationFailed:
        return QStringLiteral("The audio session could not be activated.");
    case AudioSessionError::Kind::deviceUnavailable:
        return QStringLiteral("The audio device is unavailable.");
    case AudioSessionError::Kind::streamFailed:
        return QStringLiteral("The audio stream could not be started.");
    }
    return QStringLiteral("The audio session failed.");
}

} // namespace

AudioSessionError::AudioSessionError(Kind kind, QString detail)
    : Error(textFor(kind)), m_kind(kind), m_detail(std::move(detail))
{
}

QString outputPortNames(const AudioSession &session)
{
    QStringList names;
    for (const AudioPort &port : session.currentOutputs())
        names << port.name;
    return names.join(QStringLiteral(", "));
}

} // namespace veltrana
