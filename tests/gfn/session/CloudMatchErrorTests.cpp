/*
 * Pins the message text of the CloudMatchError factories and the rule that tells a session limit
 * from other refusals. Both tests walk a table of errors built through the factories, with no
 * client or transport involved, so a change in wording or in the limit rule shows up here
 * directly.
 */
#include "VeltranaPhone/gfn/session/CloudMatchError.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// The factory's argument is not always the whole message: it may be a reason, a subject or the
// name of the operation. For apiStatus the text joins operation, code and description, so code 5
// with no description still ends in the space that would precede it.
TEST(CloudMatchError, EveryCaseHasItsFixedText)
{
    const struct
    {
        CloudMatchError error;
        const char *text;
    } cases[] = {
        {CloudMatchError::sessionCreateFailed(QStringLiteral("Invalid resume URL")),
         "Session creation failed: Invalid resume URL"},
        {CloudMatchError::missingSession(QStringLiteral("CloudMatch response")),
         "CloudMatch response missing session data."},
        {CloudMatchError::requestFailed(QStringLiteral("pollSession"), QStringLiteral("(empty)")),
         "pollSession failed: (empty)"},
        {CloudMatchError::apiStatus(QStringLiteral("createSession"), -1,
                                    QStringLiteral("Missing requestStatus")),
         "createSession rejected by CloudMatch: statusCode=-1 Missing requestStatus"},
        {CloudMatchError::apiStatus(QStringLiteral("stopSession"), 5, std::nullopt),
         "stopSession rejected by CloudMatch: statusCode=5 "},
        {CloudMatchError::sessionStopTimedOut(),
         "Previous session is still stopping. Please try again."},
        {CloudMatchError::missingServerIp(), "CloudMatch response missing server IP."},
        {CloudMatchError::invalidRequestURL(QStringLiteral("pollSession")),
         "pollSession failed: the request URL is not valid."},
        {CloudMatchError::untrustedServiceHost(QStringLiteral("createSession")),
         "createSession failed: the server is not part of the service."},
    };
    // Compares characters; EXPECT_EQ on two C strings would compare pointers.
    for (const auto &c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
}

// Two kinds are examined: an apiStatus whose context is createSession, and sessionCreateFailed. In
// those the marker may stand anywhere in the text, as "x ... y" shows, but its letter case must
// match. The same marker under pollSession, or in a requestFailed, does not count.
TEST(CloudMatchError, SessionLimitIsRecognisedOnlyForCreationRefusals)
{
    const struct
    {
        CloudMatchError error;
        bool limited;
    } cases[] = {
        {CloudMatchError::apiStatus(QStringLiteral("createSession"), 2,
                                    QStringLiteral("x SESSION_LIMIT_EXCEEDED_STATUS y")),
         true},
        {CloudMatchError::apiStatus(QStringLiteral("pollSession"), 2,
                                    QStringLiteral("SESSION_LIMIT_EXCEEDED_STATUS")),
         false},
        {CloudMatchError::apiStatus(QStringLiteral("createSession"), 2, std::nullopt), false},
        {CloudMatchError::apiStatus(QStringLiteral("createSession"), 2,
                                    QStringLiteral("session_limit_exceeded_status")),
         false},
        {CloudMatchError::sessionCreateFailed(QStringLiteral("{\"d\":\"SESSION_LIMIT_EXCEEDED_STATUS\"}")),
         true},
        // A rate limit is no session limit, in either case that is examined.
        {CloudMatchError::sessionCreateFailed(QStringLiteral("{\"d\":\"REQUEST_LIMIT_EXCEEDED_STATUS\"}")),
         false},
        {CloudMatchError::apiStatus(QStringLiteral("createSession"), 2,
                                    QStringLiteral("REQUEST_LIMIT_EXCEEDED_STATUS")),
         false},
        {CloudMatchError::requestFailed(QStringLiteral("createSession"),
                                        QStringLiteral("SESSION_LIMIT_EXCEEDED_STATUS")),
         false},
    };
    // Printing the message identifies the failing row, since the rows have no names.
    for (const auto &c : cases)
        EXPECT_EQ(c.error.isSessionLimitExceeded(), c.limited) << c.error.what();
}

} // namespace
} // namespace veltrana
