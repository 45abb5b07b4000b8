#include "VeltranaPhone/platform/audio/MicrophonePermission.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QMediaDevices>
#include <QPointer>

namespace veltrana {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString deviceInterface = QStringLiteral("org.freedesktop.portal.Device");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Receives the one Response signal of a portal request.
class PortalResponse final : public QObject
{
    Q_OBJECT

public:
    explicit PortalResponse(AsyncResult<bool> answer) : m_answer(std::move(answer)) {}

public Q_SLOTS:
    void respond(uint response, const QVariantMap &)
    {
        // 0 is "granted"; 1 (the user cancelled) and 2 (anything else) are refusals.
        m_answer.setValue(response == 0);
    }

private:
    AsyncResult<bool> m_answer;
};

} // namespace

MicrophonePermission::~MicrophonePermission() = default;

DesktopMicrophonePermission::DesktopMicrophonePermission(QDBusConnection bus, bool viaPortal,
                                                         std::function<bool()> hasInputDevice)
    : m_bus(std::move(bus)), m_viaPortal(viaPortal), m_hasInputDevice(std::move(hasInputDevice))
{
}

DesktopMicrophonePermission::~DesktopMicrophonePermission() = default;

bool DesktopMicrophonePermission::isSandboxed()
{
    return QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}

MicrophonePermission::Status DesktopMicrophonePermission::status() const
{
    if (m_viaPortal) {
        if (!m_portalAnswer)
            return Status::undetermined;
        if (!*m_portalAnswer)
            return Status::denied;
    }
    return m_hasInputDevice() ? Status::granted : Status::denied;
}

QCoro::Task<bool> DesktopMicrophonePermission::request()
{
    if (m_viaPortal && !m_portalAnswer) {
        QCoro::Task<bool> asking = askPortal();
        m_portalAnswer = co_await std::move(asking);
    }
    co_return status() == Status::granted;
}

QCoro::Task<bool> DesktopMicrophonePermission::askPortal()
{
    // The request object's path follows from our bus name and a token of our choosing, so the
    // answer is listened for before the question is asked and cannot slip past.
    const QString token = QStringLiteral("veltrana_microphone_%1").arg(++m_requestCount);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString requestPath = portalPath + QStringLiteral("/request/") + sender + u'/' + token;

    AsyncResult<bool> answer;
    auto response = std::make_unique<PortalResponse>(answer);
    if (!m_bus.connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), response.get(),
                       SLOT(respond(uint, QVariantMap))))
        co_return false;

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, deviceInterface,
                                                       QStringLiteral("AccessDevice"));
    call << static_cast<uint>(QCoreApplication::applicationPid()) << QStringList{QStringLiteral("microphone")}
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    const QDBusPendingCall pending = m_bus.asyncCall(call);
    auto *watcher = new QDBusPendingCallWatcher(pending, response.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, response.get(), [answer](QDBusPendingCallWatcher *w) {
        // No portal, or it refused the call: nobody will answer, which counts as a refusal.
        if (QDBusPendingReply<QDBusObjectPath>(*w).isError())
            AsyncResult<bool>(answer).setValue(false);
    });
    const bool granted = co_await answer;
    m_bus.disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"), response.get(),
                     SLOT(respond(uint, QVariantMap)));
    co_return granted;
}

std::shared_ptr<MicrophonePermission> MicrophonePermission::system()
{
    return std::make_shared<DesktopMicrophonePermission>(QDBusConnection::sessionBus(),
                                                         DesktopMicrophonePermission::isSandboxed(),
                                                         [] { return !QMediaDevices::audioInputs().isEmpty(); });
}

QCoro::Task<bool> FakeMicrophonePermission::request()
{
    ++requests;
    m_pending.emplace_back();
    const AsyncResult<bool> answer = m_pending.back();
    co_return co_await answer;
}

void FakeMicrophonePermission::answer(bool granted)
{
    if (m_pending.empty())
        return;
    auto next = m_pending.front();
    m_pending.pop_front();
    current = granted ? Status::granted : Status::denied;
    next.setValue(granted);
}

} // namespace veltrana

#include "MicrophonePermission.moc"
