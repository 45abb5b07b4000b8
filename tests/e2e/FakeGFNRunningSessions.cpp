#include "tests/e2e/FakeGFNService.h"

namespace veltrana::e2e {

QString FakeGFNService::addRunningSession(const QString &appId)
{
    Session session;
    session.id = QStringLiteral("fake-session-") + QString::number(m_sessions.size() + 1);
    session.appId = appId;
    // Listed as still being set up, without a server address: its stop then goes to the session
    // service itself.
    session.polls = 0;
    m_sessions[session.id] = session;
    return session.id;
}

} // namespace veltrana::e2e
