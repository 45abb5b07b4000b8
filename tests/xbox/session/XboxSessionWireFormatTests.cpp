/*
 * Pins down the JSON bodies, the device header, the reply decoding and the error texts of the
 * cloud session protocol, without any network traffic. Outgoing data is built from three small
 * fixtures and compared byte for byte, so key order and spacing count as well as values. Incoming
 * data is passed to the decoders as literal text, with limits tested on both sides of the edge.
 * Refusals arrive as thrown APIError values, which a helper turns into optionals that can be
 * compared. Each test builds its own values, so the tests share no state and can run in any order.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSessionWireFormat.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace veltrana::xbox {
namespace {

using APIError = XboxCloudSessionAPIError;
using Operation = XboxCloudSessionAPIOperation;

// Valid baseline that the tests copy and then alter one field at a time. The values are
// positional, so they must follow the field order of the struct.
XboxCloudSessionLaunchSettings launchSettings()
{
    // The SDK type "linux-sdk" differs from the "web" of sessionProfile(), which lets the create
    // body test tell which of the two was written. The OS name is "linux" in both places and
    // cannot show that.
    return {QStringLiteral("2.0"), false, false, 0, QStringLiteral("en-US"), true, 60, QStringLiteral("linux-sdk"),
            QStringLiteral("linux"), true};
}

// Leaves deviceIdentity unset, so a header built with this profile reports the values from
// device(). The header test sets that field itself to exercise the override.
XboxCloudSessionCompatibilityProfile sessionProfile()
{
    XboxCloudSessionCompatibilityProfile profile;
    profile.identifier = QStringLiteral("desktop");
    profile.launchSDKType = QStringLiteral("web");
    profile.launchOSName = QStringLiteral("linux");
    return profile;
}

// Positional again, with seventeen values. The last three are width, height and pixel density;
// width comes first here, while the header writes the height first.
XboxCloudDeviceInformation device()
{
    return {QStringLiteral("com.veltrana.desktop"), QStringLiteral("browser"), QStringLiteral("29.19.17"), QStringLiteral("10.6.57"),
            QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), QStringLiteral("Generic"), QStringLiteral("Desktop"),
            QStringLiteral("smarttv"), QStringLiteral("web"), QStringLiteral("Linux"), QStringLiteral("6.1"),
            QStringLiteral("x86_64"), QStringLiteral("Veltrana"), QStringLiteral("1.0"), 1920, 1080, 96};
}

// Runs the action and hands back a copy of the APIError it threw, or nullopt if it returned
// normally. An exception of another type is not caught here and fails the test through GoogleTest.
// Comparing the result directly with an expected error also fails when nothing was thrown, because
// an empty optional never equals a value.
std::optional<APIError> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const APIError &error) {
        return error;
    }
    return std::nullopt;
}

// Compares raw bytes rather than parsed JSON, so reordering keys or adding a space in the encoder
// breaks this test even though the JSON would mean the same.
TEST(SessionWireFormatTest, CreateBodyIsByteExactAndSendsTheProfilesLaunchValues)
{
    XboxCloudSessionLaunchSettings settings = launchSettings();
    XboxCloudCreateSessionBody body{QStringLiteral("TITLE1"), QString(), settings, sessionProfile(), {}, QStringLiteral("abc123")};
    // The magnifier key is left out while the setting is false, whereas enableTextToSpeech is
    // written as false. The sdkType is the profile's "web", not the "linux-sdk" in the settings.
    // Empty strings and the empty region list are still written.
    EXPECT_EQ(body.encode(),
              QByteArray(R"({"titleId":"TITLE1","systemUpdateGroup":"","settings":{"nanoVersion":"2.0","enableTextToSpeech":false,)"
                         R"("highContrast":0,"locale":"en-US","useIceConnection":true,"timezoneOffsetMinutes":60,"sdkType":"web",)"
                         R"("osName":"linux"},"serverId":"","fallbackRegionNames":[],"clientSessionId":"abc123"})"));
    // Once true, the magnifier key appears between enableTextToSpeech and highContrast, not at the
    // end. The region names keep the order in which they were given.
    body.settings.magnifier = true;
    body.fallbackRegionNames = {QStringLiteral("WestUS"), QStringLiteral("EastUS")};
    body.systemUpdateGroup = QStringLiteral("g1");
    EXPECT_EQ(body.encode(),
              QByteArray(R"({"titleId":"TITLE1","systemUpdateGroup":"g1","settings":{"nanoVersion":"2.0","enableTextToSpeech":false,)"
                         R"("magnifier":true,"highContrast":0,"locale":"en-US","useIceConnection":true,"timezoneOffsetMinutes":60,)"
                         R"("sdkType":"web","osName":"linux"},"serverId":"","fallbackRegionNames":["WestUS","EastUS"],)"
                         R"("clientSessionId":"abc123"})"));
    // A quote inside the token has to be escaped, or it would end the JSON string early: t"k is
    // sent as t\"k.
    EXPECT_EQ(encodeConnectBody(QStringLiteral("t\"k")), QByteArray(R"({"userToken":"t\"k"})"));
}

// Covers both sources of the header values: the device information alone, then a profile whose
// identity replaces most of it.
TEST(SessionWireFormatTest, DeviceHeaderLayoutAndTheProfilesIdentityOverride)
{
    // The single density of 96 fills both dpiX and dpiY and is written without a fraction. The
    // "prod" environment comes from neither fixture.
    EXPECT_EQ(deviceInformationHeader(device(), sessionProfile()),
              QByteArray(R"({"appInfo":{"env":{"clientAppId":"com.veltrana.desktop","clientAppType":"browser",)"
                         R"("clientAppVersion":"29.19.17","clientSdkVersion":"10.6.57","httpEnvironment":"prod",)"
                         R"("sdkInstallId":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}},"dev":{"displayInfo":{"dimensions":)"
                         R"({"heightInPixels":1080,"widthInPixels":1920},"pixelDensity":{"dpiX":96,"dpiY":96}},"browser":)"
                         R"({"browserName":"Veltrana","browserVersion":"1.0"},"hw":{"make":"Generic","model":"Desktop",)"
                         R"("platformType":"smarttv","sdkType":"web"},"os":{"name":"Linux","ver":"6.1","platform":"x86_64"}}})"));

    XboxCloudSessionCompatibilityProfile profile = sessionProfile();
    // Every entry is distinct, so two swapped fields show up in the output. A to D fill the app
    // block, E and F the browser, G to J the hardware and K to M the system; 2 is the width, 3 the
    // height and 1.5 the density.
    profile.deviceIdentity = XboxCloudSessionDeviceIdentity{
        QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F"),
        QStringLiteral("G"), QStringLiteral("H"), QStringLiteral("I"), QStringLiteral("J"), QStringLiteral("K"), QStringLiteral("L"),
        QStringLiteral("M"), 2, 3, 1.5};
    // The install ID still comes from device(), since the override replaces the values around it
    // but not that one.
    EXPECT_EQ(deviceInformationHeader(device(), profile),
              QByteArray(R"({"appInfo":{"env":{"clientAppId":"A","clientAppType":"B","clientAppVersion":"C","clientSdkVersion":"D",)"
                         R"("httpEnvironment":"prod","sdkInstallId":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}},"dev":{"displayInfo":)"
                         R"({"dimensions":{"heightInPixels":3,"widthInPixels":2},"pixelDensity":{"dpiX":1.5,"dpiY":1.5}},)"
                         R"("browser":{"browserName":"E","browserVersion":"F"},"hw":{"make":"G","model":"H","platformType":"I",)"
                         R"("sdkType":"J"},"os":{"name":"K","ver":"L","platform":"M"}}})"));
}

// The header may be at most 16384 bytes, counted on the finished JSON and not on a single field.
TEST(SessionWireFormatTest, DeviceHeaderLimitAndUnwritableDensity)
{
    XboxCloudDeviceInformation big = device();
    // Measuring the unpadded header first keeps the test correct when the fixture changes. Each
    // added "m" is one byte in the JSON, so a base of 600, for example, would need 15784 letters
    // to land exactly on the limit.
    const qsizetype base = deviceInformationHeader(big, sessionProfile()).size();
    big.model += QString(16384 - base, QLatin1Char('m'));
    EXPECT_EQ(deviceInformationHeader(big, sessionProfile()).size(), 16384);
    // One more letter makes 16385 bytes, the smallest size that is refused.
    big.model += QLatin1Char('m');
    const auto tooLarge = failureOf([&] { (void)deviceInformationHeader(big, sessionProfile()); });
    // Has to be an ASSERT, because the next lines dereference the optional and must not run when
    // it is empty.
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(*tooLarge, APIError::invalidAccessContext(APIError::deviceInformationTooLargeMessage));
    EXPECT_EQ(tooLarge->text(), QStringLiteral("Xbox Cloud device information is too large."));

    XboxCloudDeviceInformation nan = device();
    // JSON has no way to write NaN, so the header cannot be encoded. This is reported as an
    // invalid create payload, a different error from the size limit.
    nan.pixelDensity = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(failureOf([&] { (void)deviceInformationHeader(nan, sessionProfile()); }), APIError::invalidPayload(Operation::create));
}

// Tests each limit with the last accepted value and the first refused one, then the JSON round
// trips of the settings and the device information.
TEST(SessionWireFormatTest, LaunchSettingsChecks)
{
    // The time zone offset may run from -1440 to 1440 minutes, which is one day either way, and 2
    // is the highest contrast level accepted. Text is limited to 64 characters as a reader sees
    // them: one flag is 8 bytes in UTF-8 and 4 UTF-16 units, so 64 flags take 512 bytes or 256
    // units and still pass.
    const struct
    {
        const char *name;
        std::function<void(XboxCloudSessionLaunchSettings &)> change;
        bool valid;
    } cases[] = {
        {"offset-1440", [](auto &s) { s.timezoneOffsetMinutes = -1440; }, true},
        {"offset1440", [](auto &s) { s.timezoneOffsetMinutes = 1440; }, true},
        {"offset-1441", [](auto &s) { s.timezoneOffsetMinutes = -1441; }, false},
        {"offset1441", [](auto &s) { s.timezoneOffsetMinutes = 1441; }, false},
        {"contrast2", [](auto &s) { s.highContrast = 2; }, true},
        {"contrast3", [](auto &s) { s.highContrast = 3; }, false},
        {"locale64", [](auto &s) { s.locale = QString(64, QLatin1Char('a')); }, true},
        {"locale65", [](auto &s) { s.locale = QString(65, QLatin1Char('a')); }, false},
        // Characters, not bytes or UTF-16 units: 64 flags are 64 characters.
        {"locale64Flags", [](auto &s) { s.locale = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA").repeated(64); }, true},
        {"nanoVersionLineFeed", [](auto &s) { s.nanoVersion = QStringLiteral("2\n0"); }, false},
        {"sdkTypeEmpty", [](auto &s) { s.sdkType.clear(); }, false},
        {"osName65", [](auto &s) { s.osName = QString(65, QLatin1Char('o')); }, false},
    };
    for (const auto &c : cases) {
        // A fresh baseline for each case, so a bad value from one case cannot cause the refusal
        // seen in the next.
        XboxCloudSessionLaunchSettings settings = launchSettings();
        c.change(settings);
        const auto error = failureOf([&] { settings.validate(); });
        // The case name is printed on failure, since the loop would otherwise not tell which entry
        // went wrong.
        EXPECT_EQ(!error, c.valid) << c.name;
        if (error) {
            EXPECT_EQ(error->text(), QStringLiteral("Xbox Cloud launch settings are invalid.")) << c.name;
        }
    }
    const XboxCloudSessionLaunchSettings settings = launchSettings();
    // Equality after writing and reading back shows that the two directions agree on key names and
    // types.
    EXPECT_EQ(XboxCloudSessionLaunchSettings::fromJson(settings.toJson()), settings);
    EXPECT_EQ(XboxCloudDeviceInformation::fromJson(device().toJson()), device());
    // The count catches a key that is added or dropped on the writing side. Adding a field to the
    // device information means updating this number.
    EXPECT_EQ(device().toJson().keys().size(), 17);
    // The stored form spells the key with a capital "ID", while the request header uses
    // "sdkInstallId". The two spellings are not interchangeable.
    EXPECT_TRUE(device().toJson().contains(QStringLiteral("sdkInstallID")));
}

// A path is returned without its outer slashes, or as nullopt when it breaks a rule. No exception
// is involved here, unlike in the decoders.
TEST(SessionWireFormatTest, SessionPathRule)
{
    // Seventeen one-letter segments with sixteen slashes make 33 characters, far below the length
    // limit of 128, so a refusal can be due to the segment count alone.
    const QString piece17 = QStringList(17, QStringLiteral("a")).join(QLatin1Char('/'));
    const QString piece16 = QStringList(16, QStringLiteral("a")).join(QLatin1Char('/'));
    // Slashes are trimmed at the ends, but an empty segment in the middle is refused, and so are
    // dot segments, colons and spaces. "///" is refused too, as nothing remains after trimming.
    const struct
    {
        QString path;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("/v5/sessions/cloud/ABC-1/"), QStringLiteral("v5/sessions/cloud/ABC-1")},
        {piece16, piece16},
        {piece17, std::nullopt},
        {QString(128, QLatin1Char('p')), QString(128, QLatin1Char('p'))},
        {QString(129, QLatin1Char('p')), std::nullopt},
        {QStringLiteral("a/./b"), std::nullopt},
        {QStringLiteral("a/../b"), std::nullopt},
        {QStringLiteral("a//b"), std::nullopt},
        {QStringLiteral("a:b"), std::nullopt},
        {QStringLiteral("a b"), std::nullopt},
        {QStringLiteral("///"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizedSessionPath(c.path), c.expected) << c.path.toStdString();
}

// Values from the service end up in messages, so unknown states and error codes are shortened or
// cleaned instead of being passed through as they came.
TEST(SessionWireFormatTest, ServiceValuesStatesAndErrorCodes)
{
    EXPECT_EQ(XboxCloudSessionState::fromServiceValue(QStringLiteral("Provisioned")).kind, XboxCloudSessionState::Kind::provisioned);
    // State names are matched with their exact case. Another spelling does not throw: it becomes
    // the unknown kind, which keeps the received text for its description.
    const XboxCloudSessionState lower = XboxCloudSessionState::fromServiceValue(QStringLiteral("waitingforresources"));
    EXPECT_EQ(lower.kind, XboxCloudSessionState::Kind::unknown);
    EXPECT_EQ(lower.description(), QStringLiteral("Unknown(waitingforresources)"));
    EXPECT_EQ(lower.name(), QStringLiteral("Unknown"));
    // An unknown name of 200 characters is cut to 128.
    EXPECT_EQ(XboxCloudSessionState::fromServiceValue(QString(200, QLatin1Char('x'))).unknownValue.size(), 128);
    // Each character that is not permitted turns into one underscore and spaces are not trimmed,
    // so two spaces and two exclamation marks give four underscores.
    EXPECT_EQ(sanitizedServiceValue(QStringLiteral("  !!")), QStringLiteral("____"));
    // Without any text there is nothing to clean, so a fixed word stands in and messages never
    // show a blank.
    EXPECT_EQ(sanitizedServiceValue(QString()), QStringLiteral("unrecognized"));
    EXPECT_EQ(sanitizedServiceValue(QStringLiteral("Err:a/b.c-d_e")), QStringLiteral("Err:a/b.c-d_e"));

    // The code inside errorDetails wins over the outer one. The outer code is the fallback, and it
    // goes through the same cleaning, as the next line shows.
    EXPECT_EQ(sessionServiceErrorCode(R"({"code":"Outer","errorDetails":{"code":"Inner"}})"), QStringLiteral("Inner"));
    EXPECT_EQ(sessionServiceErrorCode(R"({"code":"Has Space"})"), QStringLiteral("Has_Space"));
    EXPECT_EQ(sessionServiceErrorCode(R"({"errorDetails":{}})"), std::nullopt);
    EXPECT_EQ(sessionServiceErrorCode("<html>"), std::nullopt);
    EXPECT_EQ(sessionServiceErrorCode(R"({"code":7})"), std::nullopt) << "a listed key of another type fails the body";
}

// Covers the decoding of state replies: the limits of the wait time, wrong types, and nulls.
TEST(SessionWireFormatTest, StateReplies)
{
    // 86400 seconds, one day, is the longest wait accepted; half a second more is refused below.
    EXPECT_EQ(decodeStateResponse(R"({"state":"Provisioning","estimatedTotalWaitTimeInSeconds":86400})").estimatedTotalWaitTimeInSeconds,
              86400.0);
    // Numbers in quotes are not converted, key names are case-sensitive, and an optional field of
    // the wrong type fails the whole reply instead of being ignored. A root that is not an object
    // is refused as well.
    for (const QByteArray &body : {QByteArray(R"({"state":"Provisioning","estimatedTotalWaitTimeInSeconds":86400.5})"),
                                  QByteArray(R"({"state":"Provisioning","estimatedTotalWaitTimeInSeconds":-1})"),
                                  QByteArray(R"({"state":"Provisioning","estimatedTotalWaitTimeInSeconds":"5"})"),
                                  QByteArray(R"({"state":""})"), QByteArray(R"({"State":"Provisioned"})"),
                                  QByteArray(R"({"state":"Provisioned","transferUri":5})"), QByteArray("[]")})
        EXPECT_EQ(failureOf([&] { (void)decodeStateResponse(body); }), APIError::invalidPayload(Operation::state)) << body.toStdString();
    // A null counts as an absent field and unknown keys are skipped. "Failed" is still a
    // well-formed reply, so decoding does not throw and the caller has to look at the state.
    const auto nulls = decodeStateResponse(R"({"state":"Failed","code":null,"errorDetails":null,"extra":1})");
    EXPECT_EQ(nulls.code, std::nullopt);
    EXPECT_EQ(nulls.errorDetailsCode, std::nullopt);
}

// Covers the rule that turns a transfer address into a base URL. Scheme and host are put in lower
// case, and https is added to a bare host name.
TEST(SessionWireFormatTest, TransferURIsBecomeBaseURLsWithoutTheDefaultPort)
{
    // Port 443 is dropped because it is the https default, and a lone trailing slash disappears
    // too. Any other port, host domain or scheme here is refused, as are credentials, a path, a
    // query or a fragment.
    const struct
    {
        const char *text;
        const char *expected; // nullptr: refused
    } cases[] = {
        {"eastus.gssv-play-prod.xboxlive.com", "https://eastus.gssv-play-prod.xboxlive.com"},
        {"HTTPS://EastUS.XboxLive.com/", "https://eastus.xboxlive.com"},
        {"https://eastus.xboxlive.com:443", "https://eastus.xboxlive.com"},
        {"https://eastus.xboxlive.com:8443", nullptr},
        {"http://eastus.xboxlive.com", nullptr},
        {"https://eastus.example.com", nullptr},
        {"https://u:p@eastus.xboxlive.com", nullptr},
        {"https://eastus.xboxlive.com/path", nullptr},
        {"https://eastus.xboxlive.com/?q", nullptr},
        {"https://eastus.xboxlive.com/#f", nullptr},
    };
    for (const auto &c : cases) {
        // A refusal leaves the lambda before the comparison is reached, so the text check inside
        // runs just for accepted addresses. The check after the lambda confirms that the refusal
        // was expected.
        const auto error = failureOf([&] {
            const QUrl url = normalizedServiceBaseURL(QString::fromLatin1(c.text));
            EXPECT_EQ(url.toString(), QString::fromLatin1(c.expected ? c.expected : "")) << c.text;
        });
        EXPECT_EQ(error.has_value(), c.expected == nullptr) << c.text;
        if (error) {
            EXPECT_EQ(error->text(), QStringLiteral("Xbox Cloud service URL is invalid."));
        }
    }
}

// Covers accepted replies first, then a list of bodies that each break one rule of the
// configuration format.
TEST(SessionWireFormatTest, ConfigurationReplies)
{
    // The overrides arrive here as a string that itself contains JSON, and they are decoded to the
    // inner value. The reply carries an IPv6 address without an IPv4 one, which is enough.
    const auto configuration = decodeConfigurationResponse(
        R"({"serverDetails":{"ipV6Address":"::1","ipV6Port":1,"srtp":{"key":"SECRET"}},"keepAlivePulseInSeconds":3600,)"
        R"("clientStreamingConfigOverrides":"{\"a\":[1,true]}"})");
    EXPECT_EQ(configuration.keepAlivePulse, 3600);
    EXPECT_EQ(configuration.clientStreamingConfigOverrides,
              XboxCloudJSONValue(QJsonObject{{QStringLiteral("a"), QJsonArray{1, true}}}));
    // The description says whether an address is present without printing it, and hides the SRTP
    // key and the overrides. This keeps key material out of logs that print a configuration.
    EXPECT_EQ(configuration.description(),
              QStringLiteral("XboxCloudSessionConfiguration(serverDetails: XboxCloudServerDetails(ipV4: nil, ipV6: present, "
                             "srtp: <redacted>, stunServers: 0), keepAlivePulse: 3600, clientStreamingConfigOverrides: <redacted>)"));
    EXPECT_FALSE(configuration.description().contains(QStringLiteral("SECRET")));
    // The same field may also be a plain JSON object. A pulse of 1 second is the lower limit,
    // matching the 3600 accepted above.
    EXPECT_EQ(decodeConfigurationResponse(R"({"serverDetails":{"ipV4Address":"1.2.3.4"},"keepAlivePulseInSeconds":1,)"
                                          R"("clientStreamingConfigOverrides":{"k":2}})")
                  .clientStreamingConfigOverrides,
              XboxCloudJSONValue(QJsonObject{{QStringLiteral("k"), 2}}));

    // The pulse is required and must lie between 1 and 3600. At least one address is needed, and
    // it must not be empty. Ports must be whole numbers from 1 to 65535, and a bad IPv6 port is
    // refused even when no IPv6 address is given. An empty SRTP key, an empty STUN entry or
    // override text that is not JSON also fails the reply.
    const char *refused[] = {
        R"({"serverDetails":{"ipV4Address":"1.2.3.4"},"keepAlivePulseInSeconds":0})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4"},"keepAlivePulseInSeconds":3600.5})",
        R"({"serverDetails":{},"keepAlivePulseInSeconds":30})",
        R"({"serverDetails":{"ipV4Address":""},"keepAlivePulseInSeconds":30})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4","ipV4Port":0},"keepAlivePulseInSeconds":30})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4","ipV6Port":65536},"keepAlivePulseInSeconds":30})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4","ipV4Port":1.5},"keepAlivePulseInSeconds":30})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4","srtp":{"key":""}},"keepAlivePulseInSeconds":30})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4","stunServerAddresses":[""]},"keepAlivePulseInSeconds":30})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4"},"keepAlivePulseInSeconds":30,"clientStreamingConfigOverrides":"not json"})",
        R"({"serverDetails":{"ipV4Address":"1.2.3.4"}})",
    };
    for (const char *body : refused)
        EXPECT_EQ(failureOf([&] { (void)decodeConfigurationResponse(body); }), APIError::invalidPayload(Operation::configuration)) << body;
}

// Fixes the exact wording of messages and descriptions, so a change of text has to be made here as
// well.
TEST(SessionWireFormatTest, ErrorTextsAndRedactedDescriptions)
{
    // With a service code the HTTP status moves into brackets; without one the status stands
    // alone, as in the next check.
    EXPECT_EQ(APIError::httpFailure(Operation::state, 503, QStringLiteral("Busy")).text(),
              QStringLiteral("Xbox Cloud state failed with Busy (HTTP 503)."));
    EXPECT_EQ(APIError::httpFailure(Operation::deleteSession, 404, std::nullopt).text(),
              QStringLiteral("Xbox Cloud delete failed with HTTP 404."));
    EXPECT_EQ(APIError::invalidPayload(Operation::keepAlive).text(), QStringLiteral("Xbox Cloud keepAlive returned an invalid response payload."));
    EXPECT_EQ(APIError::responseTooLarge(Operation::create).text(), QStringLiteral("Xbox Cloud create returned an oversized response."));
    EXPECT_EQ(APIError::invalidResponse(Operation::connect).text(), QStringLiteral("Xbox Cloud connect returned an invalid HTTP response."));
    EXPECT_EQ(APIError::transportFailure(Operation::configuration).text(), QStringLiteral("Xbox Cloud configuration could not be completed."));
    EXPECT_EQ(APIError::sessionFailed(QStringLiteral("X")).text(), QStringLiteral("Xbox Cloud session provisioning failed with X."));
    // Without a reason the sentence ends early, so no dangling "with" is left behind.
    EXPECT_EQ(APIError::sessionFailed(std::nullopt).text(), QStringLiteral("Xbox Cloud session provisioning failed."));
    EXPECT_EQ(APIError::pollingTimedOut(300).text(), QStringLiteral("Xbox Cloud session provisioning did not finish after 300 state requests."));
    EXPECT_EQ(APIError::unsupportedState(QStringLiteral("Odd")).text(), QStringLiteral("Xbox Cloud returned unsupported session state Odd."));
    EXPECT_EQ(APIError::unknownSession().text(), QStringLiteral("Xbox Cloud session is no longer active."));
    EXPECT_EQ(APIError::transferTokenUnavailable().text(), QStringLiteral("Xbox Cloud could not obtain the Microsoft session transfer token."));
    EXPECT_EQ(APIError::invalidPollingPolicy().text(), QStringLiteral("Xbox Cloud polling policy is invalid."));
    // Reads back the raw name that the error texts use: deleteSession is written as "delete", not
    // by its enumerator name.
    EXPECT_EQ(sessionAPIOperationFromRawValue(QStringLiteral("delete")), Operation::deleteSession);

    EXPECT_EQ(XboxCloudSessionHandle{QStringLiteral("secret/path")}.description(), QStringLiteral("XboxCloudSessionHandle(sessionPath: <redacted>)"));
    EXPECT_EQ(XboxCloudSRTPDetails{QStringLiteral("k")}.description(), QStringLiteral("XboxCloudSRTPDetails(key: <redacted>)"));
    EXPECT_EQ(device().description(), QStringLiteral("XboxCloudDeviceInformation(app: com.veltrana.desktop, platform: smarttv, model: Desktop)"));
    // Only the IPv4 address and two STUN servers are set. The unset parts print as nil, and the
    // round trip below shows that they stay unset after being written and read.
    XboxCloudServerDetails details;
    details.ipV4Address = QStringLiteral("1.2.3.4");
    details.stunServerAddresses = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(details.description(), QStringLiteral("XboxCloudServerDetails(ipV4: present, ipV6: nil, srtp: nil, stunServers: 2)"));
    EXPECT_EQ(XboxCloudServerDetails::fromJson(details.toJson()), details);
}

// Accepts any JSON value at the top level, including bare numbers, strings and null, not just
// objects and arrays.
TEST(SessionWireFormatTest, JSONValuesOfEveryKind)
{
    // A parsed null is a real value and differs from nullopt, which means that the text could not
    // be parsed.
    EXPECT_EQ(parseJSONValue("null"), XboxCloudJSONValue(QJsonValue::Null));
    EXPECT_EQ(parseJSONValue("2.5"), XboxCloudJSONValue(2.5));
    EXPECT_EQ(parseJSONValue("\"s\""), XboxCloudJSONValue(QStringLiteral("s")));
    EXPECT_EQ(parseJSONValue("[1]"), XboxCloudJSONValue(QJsonArray{1}));
    EXPECT_EQ(parseJSONValue(""), std::nullopt);
    // "1,2" would be valid between array brackets, so a parser that wraps its input to read bare
    // values must still insist on exactly one element.
    EXPECT_EQ(parseJSONValue("1,2"), std::nullopt);
    EXPECT_EQ(parseJSONValue("{"), std::nullopt);
}

} // namespace
} // namespace veltrana::xbox
