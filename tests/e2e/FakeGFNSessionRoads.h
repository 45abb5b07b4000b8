#pragma once

#include "tests/e2e/FakeHTTPSServer.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace veltrana::e2e {

struct FakeSessionRoadOptions
{
    // A creation is refused with the session-limit status while the account already runs one.
    bool limitOneSession = false;
    // Queued replies carry a required queue advert with its media, served by the fake.
    bool queueAdverts = false;
};

// What the stream screen's start roads need of the session service beyond create, poll, list and
// delete: listed sessions with their addresses (to resume or claim them), the session-limit
// refusal, queue adverts with their media, and the advert report (PUT with action 6). The service
// calls in here from its session routes.
class FakeGFNSessionRoads
{
public:
    struct AdReport
    {
        QString sessionId;
        QString adId;
        int adAction = 0;
        std::optional<qint64> watchedTimeInMs;
    };

    FakeGFNSessionRoads(FakeHTTPSServer &https, FakeSessionRoadOptions options, std::function<QString()> baseURL,
                        QString serverAddress);

    // The refusal of a creation, or nothing when it may go ahead.
    [[nodiscard]] std::optional<HTTPSResponse> refuseCreation(int runningSessions) const;
    // Answers a session PUT that is an advert report; nothing for any other request.
    [[nodiscard]] std::optional<HTTPSResponse> answerSessionUpdate(const HTTPSRequest &request, const QString &sessionId);
    // Adds the queue advert to a queued session's reply.
    void addQueueAdvert(QJsonObject &session, const QString &sessionId) const;
    // Adds the server address a listed ready session carries.
    void addListedAddress(QJsonObject &entry) const;

    [[nodiscard]] const QList<AdReport> &adReports() const { return m_adReports; }
    [[nodiscard]] int refusedCreations() const { return m_refused; }
    [[nodiscard]] int advertMediaRequests() const { return m_mediaRequests; }

private:
    FakeSessionRoadOptions m_options;
    std::function<QString()> m_baseURL;
    QString m_serverAddress;
    QList<AdReport> m_adReports;
    mutable int m_refused = 0;
    int m_mediaRequests = 0;
};

} // namespace veltrana::e2e
