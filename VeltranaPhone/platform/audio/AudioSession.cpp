/*
 * Holds the parts of the audio session that do not depend on a backend: error texts, the registry
 * of stream failure observers and the joined output names. A backend calls notifyStreamFailure(),
 * which runs the registered observers on the calling thread; one mutex guards the registry.
 */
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
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind lacks a text.
    return QStringLiteral("The audio session failed.");
}

} // namespace

AudioSessionError::AudioSessionError(Kind kind, QString detail)
    : Error(textFor(kind)), m_kind(kind), m_detail(std::move(detail))
{
}

AudioSession::ObserverId AudioSession::addStreamFailureObserver(StreamFailureObserver observer)
{
    const std::lock_guard guard(m_streamFailureLock);
    // Ids count up and are not reused after a removal, so a stale id cannot remove a later
    // observer.
    const ObserverId id = m_nextStreamFailureObserver++;
    m_streamFailureObservers.emplace(id, std::move(observer));
    return id;
}

void AudioSession::removeStreamFailureObserver(ObserverId id)
{
    const std::lock_guard guard(m_streamFailureLock);
    m_streamFailureObservers.erase(id);
}

void AudioSession::notifyStreamFailure()
{
    // Observers are copied under the lock and called after it is released, because std::mutex is
    // not recursive and an observer that adds or removes one would deadlock. An observer removed
    // after the copy is made can still be called once.
    std::vector<StreamFailureObserver> observers;
    {
        const std::lock_guard guard(m_streamFailureLock);
        for (const auto &[id, observer] : m_streamFailureObservers)
            observers.push_back(observer);
    }
    for (const StreamFailureObserver &observer : observers)
        observer();
}

QString outputPortNames(const AudioSession &session)
{
    QStringList names;
    for (const AudioPort &port : session.currentOutputs())
        names << port.name;
    return names.join(QStringLiteral(", "));
}

} // namespace veltrana
