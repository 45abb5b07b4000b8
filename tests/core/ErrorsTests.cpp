/*
 * Checks how replies from a service are sorted and how log values are hidden. Status codes map to
 * classes, Retry-After headers become a wait in seconds measured from a given time, and private
 * log values show only while a process-wide setting is on.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Logging.h"

#include <gtest/gtest.h>

using namespace veltrana;

TEST(HTTPStatus, KeepsTheStatusesThatNeedDifferentHandlingApart)
{
    // 401, 403 and 429 must not fall into the general client error class, where 404 goes. A
    // redirect and 0, which is no HTTP status, both count as other.
    const std::pair<int, HTTPStatusClass> cases[] = {
        {200, HTTPStatusClass::success},       {204, HTTPStatusClass::success},
        {401, HTTPStatusClass::unauthorized},  {403, HTTPStatusClass::forbidden},
        {429, HTTPStatusClass::rateLimited},   {404, HTTPStatusClass::clientError},
        {500, HTTPStatusClass::serverError},   {503, HTTPStatusClass::serverError},
        {302, HTTPStatusClass::other},         {0, HTTPStatusClass::other},
    };
    for (const auto &[status, expected] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(classifyHTTPStatus(status), expected);
    }
}

TEST(RetryAfter, ReadsSecondsAndHTTPDates)
{
    // A fixed now makes the date cases exact: 07:28:30 less 07:27:00 is 90 seconds.
    const QDateTime now(QDate(2015, 10, 21), QTime(7, 27, 0), Qt::UTC);
    const struct
    {
        const char *header;
        // Empty means the header is refused, which differs from 0, a valid wait of no time.
        std::optional<qint64> seconds;
    } cases[] = {
        {"120", 120},
        {" 0 ", 0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
        {"Wednesday, 21-Oct-15 07:28:30 GMT", 90},
        {"Wed Oct 21 07:29:00 2015", 120},
        {"Wed, 21 Oct 2015 07:00:00 GMT", 0}, // in the past: retry now
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        const auto parsed = parseRetryAfter(QString::fromLatin1(c.header), now);
        // Has to be an ASSERT: it stops the test before an empty expected value could be
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->count(), *c.seconds);
        }
    }
}

TEST(Logging, PrivateValuesHideUnlessTheDebugSettingIsOn)
{
    logging::setPrivateValuesVisible(false);
    EXPECT_EQ(logging::privateValue(QStringLiteral("eu-west")), QStringLiteral("<private>"));
    logging::setPrivateValuesVisible(true);
    EXPECT_EQ(logging::privateValue(QStringLiteral("eu-west")), QStringLiteral("eu-west"));
    // Turned off again because the setting would otherwise carry over into later tests in the same
    // process.
    logging::setPrivateValuesVisible(false);
    EXPECT_EQ(logging::redacted(), QStringLiteral("<redacted>"));
    EXPECT_STREQ(lcAuth().categoryName(), "com.brenhallow.Veltrana2.Auth");
}
